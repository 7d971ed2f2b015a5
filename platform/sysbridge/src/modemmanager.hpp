#pragma once
// SIM cards through ModemManager on the system bus, beside NetworkManager.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "sysbridge/modem.hpp"

namespace sysbridge::modemmanager {

// One entry per modem with a SIM; the identifier is the SIM's object path.
std::expected<std::vector<modem::MobileSim>, std::string> list_mobile_sims();
// SendPin on the SIM with that identifier, only when ModemManager lists it; a wrong PIN says
// how many attempts are left.
std::expected<void, std::string> unlock_mobile_sim_on(std::string_view identifier,
                                                      std::string_view pin);

}  // namespace sysbridge::modemmanager
