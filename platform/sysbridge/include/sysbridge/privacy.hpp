#pragma once
// Which applications use the camera or microphone now, and the kill-switch states.
//
// On PipeWire, read from one `pw-dump` of the graph (run through timedexec, bounded in time):
//   - a microphone is there when a node of class "Audio/Source" or "Audio/Duplex" exists (a
//     virtual source is not a microphone); its mute is the default source's "mute" property;
//   - a camera is there when a node of class "Video/Source" exists, or when the kernel lists a
//     video capture device (a /sys/class/video4linux entry whose index is 0: a camera's first
//     node, the others being its metadata nodes);
//   - the active uses are the capture streams ("Stream/Input/Audio", "Stream/Input/Video") with
//     their application's name; streams that record what a speaker plays (stream.monitor) are
//     not microphone uses.
// No kill switch is exposed to a user program by PipeWire or the kernel's video devices: the
// switch states read 0 (none reported).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sysbridge::privacy {

struct PrivacyUse {
    std::string name;
    std::uint8_t kind = 0;  // 0 microphone, 1 camera
    bool operator==(const PrivacyUse&) const = default;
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

// Where the kernel lists video devices.
inline constexpr const char* kVideoDevices = "/sys/class/video4linux";

// Never fails: what cannot be read reads as absent or unavailable. Asks the service: call it
// off the UI thread. `video_devices` is read for capture devices PipeWire does not list.
PrivacyStatus get_privacy_status(const std::filesystem::path& video_devices = kVideoDevices);

// The status in a `pw-dump` object list (uses in graph order, each application and kind once);
// an error when the text is not such a list.
std::expected<PrivacyStatus, std::string> status_from_dump(std::string_view json);

// Whether `video_devices` (laid out as /sys/class/video4linux) lists a capture device.
bool video_capture_device(const std::filesystem::path& video_devices);

}  // namespace sysbridge::privacy
