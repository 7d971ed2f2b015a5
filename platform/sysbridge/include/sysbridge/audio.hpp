#pragma once
// Volume and mute of the default output.

#include <expected>
#include <string>

namespace sysbridge::audio {

struct VolumeState {
    float volume = 0.5f;  // 0-1
    bool muted = false;
};

std::expected<VolumeState, std::string> get_volume_state();
std::expected<void, std::string> set_mute(bool muted);
// Percent 0-100.
std::expected<void, std::string> set_volume(float percent);
std::expected<void, std::string> toggle_mute();

}  // namespace sysbridge::audio
