#pragma once
// Mobile broadband modem: its SIM cards and PIN unlock.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sysbridge::modem {

struct MobileSim {
    std::string identifier;
    std::string label;
    std::optional<std::string> operator_name;
    bool locked = false;
    std::optional<std::uint32_t> pin_attempts_left;  // while locked
};

std::expected<std::vector<MobileSim>, std::string> list_mobile_sims();

// Wrong PINs count down the SIM's attempts; the PIN itself is never logged or stored.
std::expected<void, std::string> unlock_mobile_sim_on(std::string_view identifier,
                                                      std::string_view pin);

}  // namespace sysbridge::modem
