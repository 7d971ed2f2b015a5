#pragma once
// Which applications use the camera or microphone now, and the kill-switch states.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sysbridge::privacy {

struct PrivacyUse {
    std::string name;
    std::uint8_t kind = 0;  // 0 microphone, 1 camera
};

// SwitchState: 0 none reported, 1 available, 2 blocked by software, 3 blocked by hardware.
struct PrivacyStatus {
    std::vector<PrivacyUse> active_uses;
    bool camera_present = false;
    std::uint8_t microphone_mute = 2;  // 0 allowed, 1 muted, 2 unavailable
    std::uint8_t microphone_switch = 0;
    std::uint8_t camera_switch = 0;
    // What is missing when none of the above can be read ("PipeWire is not running").
    std::optional<std::string> unavailable;
};

// Never fails: what cannot be read reads as absent or unavailable. Asks the service: call it
// off the UI thread.
PrivacyStatus get_privacy_status();

}  // namespace sysbridge::privacy
