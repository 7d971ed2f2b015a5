/*
 * Defines the requests that can be made of the Sound section as small value types joined in one
 * variant, AudioOperation. They carry only ids, levels and flags, so an operation can be encoded,
 * compared and stored without holding on to the audio graph. The ids are looked up both by
 * validate_operation and again when the Sound model writes the operation into its control
 * document, since a device or stream may go away in between.
 */
#pragma once
// The operations of the Sound section.

#include <cstdint>
#include <optional>
#include <string>

#include "settings/operations/operation.h"
#include "settings/operations/validation.h"

namespace settings::sections::sound {

// The variants of AudioOperation.
namespace audio_operation {
struct SetOutputVolume {
    // A fraction, not a percentage: validate_operation asks for 0 to 1, so 40 percent is 0.4.
    double value = 0.0;
    friend bool operator==(const SetOutputVolume&, const SetOutputVolume&) = default;
};
struct SetOutputMuted {
    // The state wanted, not a flip, so repeating the operation asks for the same result.
    bool muted = false;
    friend bool operator==(const SetOutputMuted&, const SetOutputMuted&) = default;
};
struct SetInputVolume {
    double value = 0.0;
    friend bool operator==(const SetInputVolume&, const SetInputVolume&) = default;
};
struct SetBalance {
    // Uses the same 0 to 1 range as the volumes, so it is not a signed offset around zero.
    double value = 0.0;
    friend bool operator==(const SetBalance&, const SetBalance&) = default;
};
struct SetMono {
    bool enabled = false;
    friend bool operator==(const SetMono&, const SetMono&) = default;
};
struct SetDeviceProfile {
    // Matched against the graph's cards, not its sinks or sources.
    std::uint32_t device_id = 0;
    // Compared with a profile's own index field, not with its position in the card's list.
    std::uint32_t profile_index = 0;
    friend bool operator==(const SetDeviceProfile&, const SetDeviceProfile&) = default;
};
struct RouteStream {
    std::uint32_t stream_id = 0;
    // Chooses both lists: true looks among playback streams and sinks, false among recording
    // streams and sources.
    bool playback = false;
    // Empty asks for the default route, and then no device is looked up. An id of 0 is not empty
    // and is looked up like other ids.
    std::optional<std::uint32_t> device_id;
    friend bool operator==(const RouteStream&, const RouteStream&) = default;
};
struct SetStreamVolume {
    // Looked up among playback and recording streams alike, as the operation does not say which
    // kind it means.
    std::uint32_t stream_id = 0;
    double value = 0.0;
    friend bool operator==(const SetStreamVolume&, const SetStreamVolume&) = default;
};
struct SetStreamMuted {
    std::uint32_t stream_id = 0;
    bool muted = false;
    friend bool operator==(const SetStreamMuted&, const SetStreamMuted&) = default;
};
// Carries no wanted state; the model writes true to the matching control whatever it held before.
struct ToggleDiagnostics {
    friend bool operator==(const ToggleDiagnostics&, const ToggleDiagnostics&) = default;
};
struct TestChannel {
    // True tests the left speaker, false the right.
    bool left = false;
    friend bool operator==(const TestChannel&, const TestChannel&) = default;
};
struct ToggleMicrophoneMeter {
    friend bool operator==(const ToggleMicrophoneMeter&, const ToggleMicrophoneMeter&) = default;
};
struct SelectOutput {
    // The id of a sink in the graph.
    std::uint32_t device_id = 0;
    friend bool operator==(const SelectOutput&, const SelectOutput&) = default;
};
struct SelectInput {
    // The id of a source in the graph.
    std::uint32_t device_id = 0;
    friend bool operator==(const SelectInput&, const SelectInput&) = default;
};
// The device is required here, so a return to the default route has to be asked for with
// RouteStream.
struct RoutePlayback {
    std::uint32_t stream_id = 0;
    std::uint32_t device_id = 0;
    friend bool operator==(const RoutePlayback&, const RoutePlayback&) = default;
};
struct RouteRecording {
    std::uint32_t stream_id = 0;
    std::uint32_t device_id = 0;
    friend bool operator==(const RouteRecording&, const RouteRecording&) = default;
};
}  // namespace audio_operation

// Carried under "settings.audio-operation".
struct AudioOperation
    : OperationOf<audio_operation::SetOutputVolume, audio_operation::SetOutputMuted,
                  audio_operation::SetInputVolume, audio_operation::SetBalance,
                  audio_operation::SetMono, audio_operation::SetDeviceProfile,
                  audio_operation::RouteStream, audio_operation::SetStreamVolume,
                  audio_operation::SetStreamMuted, audio_operation::ToggleDiagnostics,
                  audio_operation::TestChannel, audio_operation::ToggleMicrophoneMeter,
                  audio_operation::SelectOutput, audio_operation::SelectInput,
                  audio_operation::RoutePlayback, audio_operation::RouteRecording> {
    using OperationOf::OperationOf;
    using SetOutputVolume = audio_operation::SetOutputVolume;
    using SetOutputMuted = audio_operation::SetOutputMuted;
    using SetInputVolume = audio_operation::SetInputVolume;
    using SetBalance = audio_operation::SetBalance;
    using SetMono = audio_operation::SetMono;
    using SetDeviceProfile = audio_operation::SetDeviceProfile;
    using RouteStream = audio_operation::RouteStream;
    using SetStreamVolume = audio_operation::SetStreamVolume;
    using SetStreamMuted = audio_operation::SetStreamMuted;
    using ToggleDiagnostics = audio_operation::ToggleDiagnostics;
    using TestChannel = audio_operation::TestChannel;
    using ToggleMicrophoneMeter = audio_operation::ToggleMicrophoneMeter;
    using SelectOutput = audio_operation::SelectOutput;
    using SelectInput = audio_operation::SelectInput;
    using RoutePlayback = audio_operation::RoutePlayback;
    using RouteRecording = audio_operation::RouteRecording;
};

// Under its own type; a payload that cannot be written becomes an empty payload.
vyrn_actions::EncodedAction encode_audio_operation(const AudioOperation& op);

// Checks against the live device before the operation is handed to its pane; the
// error is the refusal text.
OperationCheck validate_operation(const AudioOperation& op);

}  // namespace settings::sections::sound

namespace settings {

// Must be declared before the first use of the traits for AudioOperation, or that use would pick
// the primary template.
template <>
struct OperationTraits<sections::sound::AudioOperation> {
    static constexpr std::string_view type_name = "settings.audio-operation";
    static constexpr bool has_status_key = true;
};

}  // namespace settings
