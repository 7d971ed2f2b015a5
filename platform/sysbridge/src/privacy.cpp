#include <sysbridge/privacy.hpp>

#include "device_call.hpp"
#include "pending_service.hpp"

namespace sysbridge::privacy {

using detail::Json;

namespace {

std::uint8_t code(const Json& obj, const char* key, std::uint8_t max, std::uint8_t fallback) {
    auto v = detail::opt_uint(obj, key);
    return v && *v <= max ? static_cast<std::uint8_t>(*v) : fallback;
}

}  // namespace

PrivacyStatus get_privacy_status() {
    const auto c = detail::pending_choice(
        {"privacy", "pipewire",
         "this version of Settings cannot read camera and microphone use from PipeWire yet"},
        detail::pipewire_absent, {"XDG_RUNTIME_DIR", "PIPEWIRE_RUNTIME_DIR", "PIPEWIRE_REMOTE"},
        backends::Announce{{}, {backends::pipewire_socket()}});
    if (c.unavailable()) {
        // Nothing is known: no camera, no microphone, no use of either is claimed.
        PrivacyStatus none;
        none.unavailable = c.missing();
        return none;
    }
    auto r = detail::read_op("privacy.get_privacy_status", [](const Json& doc) {
        PrivacyStatus s;
        auto p = doc.find("privacy");
        if (p == doc.end() || !p->is_object()) return s;
        if (auto uses = p->find("active_uses"); uses != p->end() && uses->is_array())
            for (const auto& u : *uses) {
                if (!u.is_object()) continue;
                auto kind = detail::opt_uint(u, "kind");
                auto name = detail::str_or(u, "name");
                if (name.empty() || !kind || *kind > 1) continue;
                s.active_uses.push_back({name, static_cast<std::uint8_t>(*kind)});
            }
        s.camera_present = detail::bool_or(*p, "camera_present");
        s.microphone_mute = code(*p, "microphone_mute", 2, 2);
        s.microphone_switch = code(*p, "microphone_switch", 3, 0);
        s.camera_switch = code(*p, "camera_switch", 3, 0);
        return s;
    });
    // What cannot be read counts as unavailable.
    return r ? std::move(*r) : PrivacyStatus{};
}

}  // namespace sysbridge::privacy
