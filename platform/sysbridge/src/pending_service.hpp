#pragma once
// Components whose machine service this version does not use yet: device firmware (fwupd),
// camera and microphone use (PipeWire), account changes and automatic login (AccountsService). Each
// is the simulated device when that was chosen, else unavailable, saying what is missing: the
// service itself when it is not there, else that this version cannot use it yet. Never the
// simulated device by default.

#include <backends/backends.hpp>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace sysbridge::detail {

struct PendingService {
    const char* component;  // "firmware"
    const char* real_name;  // "fwupd"
    // What is missing when the service is there: "this version of Settings cannot ... yet".
    const char* not_yet;
};

// Whether the simulated device serves the component: known from the environment alone, so it
// asks nothing (the reason why it is unavailable otherwise needs pending_choice).
bool pending_simulated(const PendingService& service);

// `absent`: nothing when the service is there, else what is missing.
backends::Choice pending_choice(const PendingService& service, const backends::Probe& absent,
                                std::initializer_list<std::string_view> probe_env,
                                const backends::Announce& announce);

// Nothing when `name` has an owner on the system bus or can be started there; else
// "<label> is not running".
std::optional<std::string> bus_service_absent(const char* name, const char* label);

// Nothing when the PipeWire server's socket is there (PIPEWIRE_REMOTE in PIPEWIRE_RUNTIME_DIR or
// XDG_RUNTIME_DIR), else "PipeWire is not running".
std::optional<std::string> pipewire_absent();

}  // namespace sysbridge::detail
