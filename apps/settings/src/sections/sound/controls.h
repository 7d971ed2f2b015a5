#pragma once
// The Sound section's names: the ids under which its controls keep their values in the pane
// control document, the widget ids and published keys of its controls, and the actions of the
// Sound resource they are bound to.

#include <cstdint>
#include <string>
#include <string_view>

namespace settings::sections::sound {

// Control ids in the pane control document.
namespace control {
inline constexpr std::string_view kVolume = "audio.volume";
inline constexpr std::string_view kMuted = "audio.muted";
inline constexpr std::string_view kBalance = "audio.balance";
inline constexpr std::string_view kMono = "audio.mono";
inline constexpr std::string_view kInputVolume = "audio.input_volume";
inline constexpr std::string_view kOutputDevice = "audio.output_device";
inline constexpr std::string_view kInputDevice = "audio.input_device";
// One-shot triggers: true asks for the action, the pane writes false back at once.
inline constexpr std::string_view kAdvanced = "audio.advanced";
inline constexpr std::string_view kTestLeft = "audio.test.left";
inline constexpr std::string_view kTestRight = "audio.test.right";
inline constexpr std::string_view kMicTest = "audio.mic_test";
}  // namespace control

// Widget ids that differ from the control id.
namespace widget_id {
inline constexpr std::string_view kMute = "audio.mute";
inline constexpr std::string_view kProfilePrefix = "audio.profile.";
inline constexpr std::string_view kRouteSuffix = ".dd";
inline constexpr std::string_view kSliderSuffix = ".sl";
inline constexpr std::string_view kToggleSuffix = ".tg";
}  // namespace widget_id

// The keys under which the controls are published.
namespace published {
inline constexpr std::string_view kVolume = "settings.audio.volume";
inline constexpr std::string_view kMute = "settings.audio.mute";
inline constexpr std::string_view kBalance = "settings.audio.balance";
inline constexpr std::string_view kMono = "settings.audio.mono";
inline constexpr std::string_view kInputVolume = "settings.audio.input_volume";
inline constexpr std::string_view kAdvanced = "settings.audio.advanced";
inline constexpr std::string_view kTestLeft = "settings.audio.test.left";
inline constexpr std::string_view kTestRight = "settings.audio.test.right";
inline constexpr std::string_view kMicTest = "settings.audio.mic_test";
}  // namespace published

// Actions of the Sound resource.
namespace action {
inline constexpr std::string_view kVolume = "volume";
inline constexpr std::string_view kMuted = "muted";
inline constexpr std::string_view kBalance = "balance";
inline constexpr std::string_view kMono = "mono";
inline constexpr std::string_view kInputVolume = "input-volume";
inline constexpr std::string_view kOutputDevice = "output-device";
inline constexpr std::string_view kInputDevice = "input-device";
inline constexpr std::string_view kDiagnostics = "diagnostics";
inline constexpr std::string_view kTestLeft = "test-left";
inline constexpr std::string_view kTestRight = "test-right";
inline constexpr std::string_view kMicrophoneMeter = "microphone-meter";
}  // namespace action

// Per stream and per card: "audio.stream.<id>.sink" (route), ".volume", ".muted", and
// "audio.device.<id>.profile".
std::string stream_route_control_id(std::uint32_t stream_id);
std::string stream_volume_control_id(std::uint32_t stream_id);
std::string stream_muted_control_id(std::uint32_t stream_id);
std::string device_profile_control_id(std::uint32_t card_id);
// "audio.profile.<id>".
std::string profile_widget_id(std::uint32_t card_id);

// The route a stream shows when it follows the default device.
inline constexpr std::string_view kDefaultRoute = "Default";

}  // namespace settings::sections::sound
