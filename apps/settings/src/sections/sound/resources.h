#pragma once
// The Sound section's published resource: the fixed output and input actions, the speaker and
// microphone diagnostics, and one item per output, input, configurable device and stream of the
// live audio graph; and the bindings of the Sound pane's controls to those very actions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "media/audio.hpp"
#include "sections/sound/operation.h"
#include "settings/panes/live_snapshot.h"
#include "settings/resources/readers.h"
#include "vyrn_actions/binding.h"
#include "vyrn_actions/resource.h"

namespace settings::sections::sound {

// The audio graph, kept by a worker for the resource and the checks of operations (see
// panes::LiveSnapshot).
panes::LiveSnapshot<media::audio::AudioGraph>& kept_graph();
// With `newer`, only a read that came in a moment ago.
std::optional<media::audio::AudioGraph> current_graph(bool newer = false);

// Device labels with their ids, as the device choice actions take them.
using DeviceNamedList = resources::NamedNumbers;

// Reads the audio graph when called.
vyrn_actions::Resource sound_section_resource();

// "settings.section:sound" holding only `spec`.
vyrn_actions::Resource sound_section_with_action(vyrn_actions::ActionSpec spec);
// "settings.audio-playback:<id>" or "settings.audio-recording:<id>" titled `label`.
vyrn_actions::Resource audio_stream_resource(std::uint32_t stream_id, bool playback,
                                             std::string label, vyrn_actions::ActionSpec first);

// Each builds the same spec as the tree, places it in a one-action resource (or searches the
// section resource) and binds it; nothing for an id it does not accept or a list out of bounds.
std::optional<vyrn_actions::ActionBinding<vyrn_actions::Unit>> bind_sound_action(
    std::string_view action_id);
std::optional<vyrn_actions::ActionBinding<bool>> bind_sound_toggle(std::string_view action_id);
std::optional<vyrn_actions::ActionBinding<double>> bind_audio_level(std::string_view action_id);
std::optional<vyrn_actions::ActionBinding<std::string>> bind_audio_device_choice(
    std::string_view action_id, DeviceNamedList devices);
std::optional<vyrn_actions::ActionBinding<std::string>> bind_audio_device_profile(
    std::uint32_t device_id, DeviceNamedList profiles);
std::optional<vyrn_actions::ActionBinding<bool>> bind_audio_stream_mute(std::uint32_t stream_id,
                                                                        bool playback,
                                                                        std::string label);
std::optional<vyrn_actions::ActionBinding<double>> bind_audio_stream_volume(std::uint32_t stream_id,
                                                                            bool playback,
                                                                            std::string label);
std::optional<vyrn_actions::ActionBinding<std::string>> bind_audio_stream_route(
    std::uint32_t stream_id, bool playback, std::string label, DeviceNamedList devices);

// An audio operation's action: marker2 yes, the operation contract of the three tags.
std::optional<vyrn_actions::ActionSpec> audio_operation_spec(
    std::string_view id, std::string_view title, const AudioOperation& op, std::string_view tag1,
    std::string_view tag2, std::string_view tag3);

}  // namespace settings::sections::sound
