/*
 * Builds the backend choice for a component whose probe can never succeed: it returns either what
 * the absent check reports or the not_yet text. A real choice can therefore come only from
 * forcing, and pending_choice turns it into Unavailable. The two absent checks look at the system
 * bus and at a socket path.
 */
#include "pending_service.hpp"

#include <filesystem>

#include "system_bus.hpp"

namespace sysbridge::detail {

backends::Choice pending_choice(const PendingService& service, const backends::Probe& absent,
                                std::initializer_list<std::string_view> probe_env,
                                const backends::Announce& announce) {
    const std::string not_yet = service.not_yet;
    auto c = backends::choose(
        service.component, service.real_name,
        [&]() -> std::optional<std::string> {
            // An empty absent function is allowed and leads straight to not_yet.
            if (auto missing = absent ? absent() : std::nullopt) return missing;
            return not_yet;
        },
        probe_env, announce);
    if (c.real()) {
        // Forced to a service this version cannot use: nothing is read from anywhere.
        c.backend = backends::Backend::Unavailable;
        c.why = not_yet;
    }
    return c;
}

bool pending_simulated(const PendingService& service) {
    return backends::named(service.component, service.real_name) == backends::Backend::Simulated;
}

std::optional<std::string> bus_service_absent(const char* name, const char* label) {
    constexpr std::uint64_t kProbeUsec = 1'000'000;
    auto bus = SystemBus::open(SystemBus::Service{name, label}, kProbeUsec);
    // A name that can be activated counts as present even with no owner.
    if (bus && (bus->name_has_owner(name) || bus->name_activatable(name))) return std::nullopt;
    return std::string(label) + " is not running";
}

std::optional<std::string> pipewire_absent() {
    std::error_code ec;
    // A lookup error also counts as absent, since exists then returns false.
    if (std::filesystem::exists(backends::pipewire_socket(), ec)) return std::nullopt;
    return "PipeWire is not running";
}

}  // namespace sysbridge::detail
