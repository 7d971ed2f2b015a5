#pragma once
// Operations: the values that carry changes to live device state.
//
// Each of the sixteen enumerations travels under its own operation type
// ("settings." + area + "-operation") with the operation as compact JSON: a variant without
// fields is its name as a string ("Refresh"), a variant with fields is a one-key object
// ({"SetStreamVolume":{"stream_id":7,"value":0.5}}). Readers take the fields in any order or as
// an array in declaration order and ignore keys a variant does not have. Numbers are 64-bit
// floats written in their shortest exact form (1.0, 0.35; null when not finite), so a payload
// re-encoded after a round trip is byte-identical, and so is its status key.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "prefbase/hardware.hpp"
#include "records/records.h"
#include "vyrn_actions/encoded.h"
#include "vyrn_actions/error.h"

namespace settings {

using prefbase::hardware::OutputMode;
using prefbase::hardware::OutputTransform;

// The variants of AudioOperation.
namespace audio_operation {
struct SetOutputVolume {
    double value = 0.0;
    friend bool operator==(const SetOutputVolume&, const SetOutputVolume&) = default;
};
struct SetOutputMuted {
    bool muted = false;
    friend bool operator==(const SetOutputMuted&, const SetOutputMuted&) = default;
};
struct SetInputVolume {
    double value = 0.0;
    friend bool operator==(const SetInputVolume&, const SetInputVolume&) = default;
};
struct SetBalance {
    double value = 0.0;
    friend bool operator==(const SetBalance&, const SetBalance&) = default;
};
struct SetMono {
    bool enabled = false;
    friend bool operator==(const SetMono&, const SetMono&) = default;
};
struct SetDeviceProfile {
    std::uint32_t device_id = 0;
    std::uint32_t profile_index = 0;
    friend bool operator==(const SetDeviceProfile&, const SetDeviceProfile&) = default;
};
struct RouteStream {
    std::uint32_t stream_id = 0;
    bool playback = false;
    std::optional<std::uint32_t> device_id;
    friend bool operator==(const RouteStream&, const RouteStream&) = default;
};
struct SetStreamVolume {
    std::uint32_t stream_id = 0;
    double value = 0.0;
    friend bool operator==(const SetStreamVolume&, const SetStreamVolume&) = default;
};
struct SetStreamMuted {
    std::uint32_t stream_id = 0;
    bool muted = false;
    friend bool operator==(const SetStreamMuted&, const SetStreamMuted&) = default;
};
struct ToggleDiagnostics {
    friend bool operator==(const ToggleDiagnostics&, const ToggleDiagnostics&) = default;
};
struct TestChannel {
    bool left = false;
    friend bool operator==(const TestChannel&, const TestChannel&) = default;
};
struct ToggleMicrophoneMeter {
    friend bool operator==(const ToggleMicrophoneMeter&, const ToggleMicrophoneMeter&) = default;
};
struct SelectOutput {
    std::uint32_t device_id = 0;
    friend bool operator==(const SelectOutput&, const SelectOutput&) = default;
};
struct SelectInput {
    std::uint32_t device_id = 0;
    friend bool operator==(const SelectInput&, const SelectInput&) = default;
};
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
struct AudioOperation {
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
    using Variant =
        std::variant<SetOutputVolume, SetOutputMuted, SetInputVolume, SetBalance, SetMono,
                     SetDeviceProfile, RouteStream, SetStreamVolume, SetStreamMuted,
                     ToggleDiagnostics, TestChannel, ToggleMicrophoneMeter, SelectOutput,
                     SelectInput, RoutePlayback, RouteRecording>;
    Variant value;

    AudioOperation() = default;
    template <class V>
    requires(!std::is_same_v<std::remove_cvref_t<V>, AudioOperation> &&
             std::is_constructible_v<Variant, V&&>) AudioOperation(V&& v)
        : value(std::forward<V>(v)) {}
    friend bool operator==(const AudioOperation&, const AudioOperation&) = default;
};

// The variants of DisplayOperation.
namespace display_operation {
struct SetBrightness {
    double value = 0.0;
    friend bool operator==(const SetBrightness&, const SetBrightness&) = default;
};
struct SetAutoBrightness {
    bool enabled = false;
    friend bool operator==(const SetAutoBrightness&, const SetAutoBrightness&) = default;
};
struct SetNightLight {
    bool enabled = false;
    friend bool operator==(const SetNightLight&, const SetNightLight&) = default;
};
struct SetNightLightTemperature {
    std::string label;
    friend bool operator==(const SetNightLightTemperature&,
                           const SetNightLightTemperature&) = default;
};
struct SetScale {
    std::string label;
    friend bool operator==(const SetScale&, const SetScale&) = default;
};
struct SetPrimary {
    std::string connector;
    bool primary = false;
    friend bool operator==(const SetPrimary&, const SetPrimary&) = default;
};
struct SetOutputScale {
    std::string connector;
    std::string label;
    friend bool operator==(const SetOutputScale&, const SetOutputScale&) = default;
};
struct SetPosition {
    std::string connector;
    std::string label;
    friend bool operator==(const SetPosition&, const SetPosition&) = default;
};
struct SetMirror {
    std::string connector;
    std::string label;
    friend bool operator==(const SetMirror&, const SetMirror&) = default;
};
struct SetModeLabel {
    std::string connector;
    std::string label;
    friend bool operator==(const SetModeLabel&, const SetModeLabel&) = default;
};
struct SetTransformLabel {
    std::string connector;
    std::string label;
    friend bool operator==(const SetTransformLabel&, const SetTransformLabel&) = default;
};
struct SetColorProfileLabel {
    std::string connector;
    std::string label;
    friend bool operator==(const SetColorProfileLabel&, const SetColorProfileLabel&) = default;
};
struct SetEnabled {
    std::string connector;
    bool enabled = false;
    friend bool operator==(const SetEnabled&, const SetEnabled&) = default;
};
struct SetMode {
    std::string connector;
    OutputMode mode;
    friend bool operator==(const SetMode&, const SetMode&) = default;
};
struct SetTransform {
    std::string connector;
    OutputTransform transform = OutputTransform::Normal;
    friend bool operator==(const SetTransform&, const SetTransform&) = default;
};
struct SetHdr {
    std::string connector;
    bool enabled = false;
    friend bool operator==(const SetHdr&, const SetHdr&) = default;
};
struct SetVrr {
    std::string connector;
    bool enabled = false;
    friend bool operator==(const SetVrr&, const SetVrr&) = default;
};
struct SetColorProfile {
    std::string connector;
    std::optional<std::string> profile;
    friend bool operator==(const SetColorProfile&, const SetColorProfile&) = default;
};
struct Apply {
    friend bool operator==(const Apply&, const Apply&) = default;
};
struct Confirm {
    friend bool operator==(const Confirm&, const Confirm&) = default;
};
struct Revert {
    friend bool operator==(const Revert&, const Revert&) = default;
};
}  // namespace display_operation

// Carried under "settings.display-operation".
struct DisplayOperation {
    using SetBrightness = display_operation::SetBrightness;
    using SetAutoBrightness = display_operation::SetAutoBrightness;
    using SetNightLight = display_operation::SetNightLight;
    using SetNightLightTemperature = display_operation::SetNightLightTemperature;
    using SetScale = display_operation::SetScale;
    using SetPrimary = display_operation::SetPrimary;
    using SetOutputScale = display_operation::SetOutputScale;
    using SetPosition = display_operation::SetPosition;
    using SetMirror = display_operation::SetMirror;
    using SetModeLabel = display_operation::SetModeLabel;
    using SetTransformLabel = display_operation::SetTransformLabel;
    using SetColorProfileLabel = display_operation::SetColorProfileLabel;
    using SetEnabled = display_operation::SetEnabled;
    using SetMode = display_operation::SetMode;
    using SetTransform = display_operation::SetTransform;
    using SetHdr = display_operation::SetHdr;
    using SetVrr = display_operation::SetVrr;
    using SetColorProfile = display_operation::SetColorProfile;
    using Apply = display_operation::Apply;
    using Confirm = display_operation::Confirm;
    using Revert = display_operation::Revert;
    using Variant =
        std::variant<SetBrightness, SetAutoBrightness, SetNightLight, SetNightLightTemperature,
                     SetScale, SetPrimary, SetOutputScale, SetPosition, SetMirror, SetModeLabel,
                     SetTransformLabel, SetColorProfileLabel, SetEnabled, SetMode, SetTransform,
                     SetHdr, SetVrr, SetColorProfile, Apply, Confirm, Revert>;
    Variant value;

    DisplayOperation() = default;
    template <class V>
    requires(!std::is_same_v<std::remove_cvref_t<V>, DisplayOperation> &&
             std::is_constructible_v<Variant, V&&>) DisplayOperation(V&& v)
        : value(std::forward<V>(v)) {}
    friend bool operator==(const DisplayOperation&, const DisplayOperation&) = default;
};

// The variants of PowerOperation.
namespace power_operation {
struct SetChargeLimit {
    std::uint32_t percent = 0;
    friend bool operator==(const SetChargeLimit&, const SetChargeLimit&) = default;
};
struct SetProfile {
    std::string profile;
    friend bool operator==(const SetProfile&, const SetProfile&) = default;
};
struct SetAutoSuspend {
    bool enabled = false;
    friend bool operator==(const SetAutoSuspend&, const SetAutoSuspend&) = default;
};
struct SetBlankTimeout {
    std::string label;
    friend bool operator==(const SetBlankTimeout&, const SetBlankTimeout&) = default;
};
struct SetLockTimeout {
    std::string label;
    friend bool operator==(const SetLockTimeout&, const SetLockTimeout&) = default;
};
struct SetSuspendTimeout {
    std::string profile;
    std::string label;
    friend bool operator==(const SetSuspendTimeout&, const SetSuspendTimeout&) = default;
};
struct SetLidAction {
    std::string action;
    friend bool operator==(const SetLidAction&, const SetLidAction&) = default;
};
struct SetPowerKeyAction {
    std::string action;
    friend bool operator==(const SetPowerKeyAction&, const SetPowerKeyAction&) = default;
};
struct SetCriticalAction {
    std::string action;
    friend bool operator==(const SetCriticalAction&, const SetCriticalAction&) = default;
};
}  // namespace power_operation

// Carried under "settings.power-operation".
struct PowerOperation {
    using SetChargeLimit = power_operation::SetChargeLimit;
    using SetProfile = power_operation::SetProfile;
    using SetAutoSuspend = power_operation::SetAutoSuspend;
    using SetBlankTimeout = power_operation::SetBlankTimeout;
    using SetLockTimeout = power_operation::SetLockTimeout;
    using SetSuspendTimeout = power_operation::SetSuspendTimeout;
    using SetLidAction = power_operation::SetLidAction;
    using SetPowerKeyAction = power_operation::SetPowerKeyAction;
    using SetCriticalAction = power_operation::SetCriticalAction;
    using Variant =
        std::variant<SetChargeLimit, SetProfile, SetAutoSuspend, SetBlankTimeout, SetLockTimeout,
                     SetSuspendTimeout, SetLidAction, SetPowerKeyAction, SetCriticalAction>;
    Variant value;

    PowerOperation() = default;
    template <class V>
    requires(!std::is_same_v<std::remove_cvref_t<V>, PowerOperation> &&
             std::is_constructible_v<Variant, V&&>) PowerOperation(V&& v)
        : value(std::forward<V>(v)) {}
    friend bool operator==(const PowerOperation&, const PowerOperation&) = default;
};

// The variants of NetworkOperation.
namespace network_operation {
struct Refresh {
    friend bool operator==(const Refresh&, const Refresh&) = default;
};
struct SetWifiEnabled {
    bool enabled = false;
    friend bool operator==(const SetWifiEnabled&, const SetWifiEnabled&) = default;
};
struct SetWiredEnabled {
    bool enabled = false;
    friend bool operator==(const SetWiredEnabled&, const SetWiredEnabled&) = default;
};
struct SetAirplaneMode {
    bool enabled = false;
    friend bool operator==(const SetAirplaneMode&, const SetAirplaneMode&) = default;
};
struct SetHotspot {
    bool enabled = false;
    friend bool operator==(const SetHotspot&, const SetHotspot&) = default;
};
struct SetMobileBroadband {
    bool enabled = false;
    friend bool operator==(const SetMobileBroadband&, const SetMobileBroadband&) = default;
};
struct RunDiagnostics {
    friend bool operator==(const RunDiagnostics&, const RunDiagnostics&) = default;
};
}  // namespace network_operation

// Carried under "settings.network-operation".
struct NetworkOperation {
    using Refresh = network_operation::Refresh;
    using SetWifiEnabled = network_operation::SetWifiEnabled;
    using SetWiredEnabled = network_operation::SetWiredEnabled;
    using SetAirplaneMode = network_operation::SetAirplaneMode;
    using SetHotspot = network_operation::SetHotspot;
    using SetMobileBroadband = network_operation::SetMobileBroadband;
    using RunDiagnostics = network_operation::RunDiagnostics;
    using Variant = std::variant<Refresh, SetWifiEnabled, SetWiredEnabled, SetAirplaneMode,
                                 SetHotspot, SetMobileBroadband, RunDiagnostics>;
    Variant value;

    NetworkOperation() = default;
    template <class V>
    requires(!std::is_same_v<std::remove_cvref_t<V>, NetworkOperation> &&
             std::is_constructible_v<Variant, V&&>) NetworkOperation(V&& v)
        : value(std::forward<V>(v)) {}
    friend bool operator==(const NetworkOperation&, const NetworkOperation&) = default;
};

// The variants of BluetoothOperation.
namespace bluetooth_operation {
struct SetPowered {
    bool enabled = false;
    friend bool operator==(const SetPowered&, const SetPowered&) = default;
};
struct StartScan {
    friend bool operator==(const StartScan&, const StartScan&) = default;
};
struct Refresh {
    friend bool operator==(const Refresh&, const Refresh&) = default;
};
struct Pair {
    std::string path;
    friend bool operator==(const Pair&, const Pair&) = default;
};
struct Connect {
    std::string path;
    friend bool operator==(const Connect&, const Connect&) = default;
};
struct Disconnect {
    std::string path;
    friend bool operator==(const Disconnect&, const Disconnect&) = default;
};
struct Forget {
    std::string path;
    friend bool operator==(const Forget&, const Forget&) = default;
};
}  // namespace bluetooth_operation

// Carried under "settings.bluetooth-operation".
struct BluetoothOperation {
    using SetPowered = bluetooth_operation::SetPowered;
    using StartScan = bluetooth_operation::StartScan;
    using Refresh = bluetooth_operation::Refresh;
    using Pair = bluetooth_operation::Pair;
    using Connect = bluetooth_operation::Connect;
    using Disconnect = bluetooth_operation::Disconnect;
    using Forget = bluetooth_operation::Forget;
    using Variant = std::variant<SetPowered, StartScan, Refresh, Pair, Connect, Disconnect, Forget>;
    Variant value;

    BluetoothOperation() = default;
    template <class V>
    requires(!std::is_same_v<std::remove_cvref_t<V>, BluetoothOperation> &&
             std::is_constructible_v<Variant, V&&>) BluetoothOperation(V&& v)
        : value(std::forward<V>(v)) {}
    friend bool operator==(const BluetoothOperation&, const BluetoothOperation&) = default;
};

// The variants of PrinterOperation.
namespace printer_operation {
struct Refresh {
    friend bool operator==(const Refresh&, const Refresh&) = default;
};
struct Discover {
    friend bool operator==(const Discover&, const Discover&) = default;
};
struct SetDefault {
    std::string name;
    friend bool operator==(const SetDefault&, const SetDefault&) = default;
};
struct SetEnabled {
    std::string name;
    bool enabled = false;
    friend bool operator==(const SetEnabled&, const SetEnabled&) = default;
};
struct Remove {
    std::string name;
    friend bool operator==(const Remove&, const Remove&) = default;
};
struct CancelJob {
    std::string id;
    friend bool operator==(const CancelJob&, const CancelJob&) = default;
};
struct RetryJob {
    std::string id;
    friend bool operator==(const RetryJob&, const RetryJob&) = default;
};
}  // namespace printer_operation

// Carried under "settings.printer-operation".
struct PrinterOperation {
    using Refresh = printer_operation::Refresh;
    using Discover = printer_operation::Discover;
    using SetDefault = printer_operation::SetDefault;
    using SetEnabled = printer_operation::SetEnabled;
    using Remove = printer_operation::Remove;
    using CancelJob = printer_operation::CancelJob;
    using RetryJob = printer_operation::RetryJob;
    using Variant =
        std::variant<Refresh, Discover, SetDefault, SetEnabled, Remove, CancelJob, RetryJob>;
    Variant value;

    PrinterOperation() = default;
    template <class V>
    requires(!std::is_same_v<std::remove_cvref_t<V>, PrinterOperation> &&
             std::is_constructible_v<Variant, V&&>) PrinterOperation(V&& v)
        : value(std::forward<V>(v)) {}
    friend bool operator==(const PrinterOperation&, const PrinterOperation&) = default;
};

// The variants of InputOperation.
namespace input_operation {
struct SetTouchpadNaturalScroll {
    bool enabled = false;
    friend bool operator==(const SetTouchpadNaturalScroll&,
                           const SetTouchpadNaturalScroll&) = default;
};
struct SetMouseNaturalScroll {
    bool enabled = false;
    friend bool operator==(const SetMouseNaturalScroll&, const SetMouseNaturalScroll&) = default;
};
struct SetTapToClick {
    bool enabled = false;
    friend bool operator==(const SetTapToClick&, const SetTapToClick&) = default;
};
struct SetTouchpadPointerSpeed {
    double value = 0.0;
    friend bool operator==(const SetTouchpadPointerSpeed&,
                           const SetTouchpadPointerSpeed&) = default;
};
struct SetMousePointerSpeed {
    double value = 0.0;
    friend bool operator==(const SetMousePointerSpeed&, const SetMousePointerSpeed&) = default;
};
struct SetKeyRepeat {
    double value = 0.0;
    friend bool operator==(const SetKeyRepeat&, const SetKeyRepeat&) = default;
};
struct SetTapDrag {
    bool enabled = false;
    friend bool operator==(const SetTapDrag&, const SetTapDrag&) = default;
};
struct SetDisableWhileTyping {
    bool enabled = false;
    friend bool operator==(const SetDisableWhileTyping&, const SetDisableWhileTyping&) = default;
};
struct SetMiddleEmulation {
    bool enabled = false;
    friend bool operator==(const SetMiddleEmulation&, const SetMiddleEmulation&) = default;
};
struct SetLeftHanded {
    bool enabled = false;
    friend bool operator==(const SetLeftHanded&, const SetLeftHanded&) = default;
};
struct SetTouchpadGestures {
    bool enabled = false;
    friend bool operator==(const SetTouchpadGestures&, const SetTouchpadGestures&) = default;
};
struct SetAccelerationProfile {
    std::string profile;
    friend bool operator==(const SetAccelerationProfile&, const SetAccelerationProfile&) = default;
};
struct SetComposeKey {
    std::string key;
    friend bool operator==(const SetComposeKey&, const SetComposeKey&) = default;
};
struct SetActiveSource {
    std::string label;
    friend bool operator==(const SetActiveSource&, const SetActiveSource&) = default;
};
}  // namespace input_operation

// Carried under "settings.input-operation".
struct InputOperation {
    using SetTouchpadNaturalScroll = input_operation::SetTouchpadNaturalScroll;
    using SetMouseNaturalScroll = input_operation::SetMouseNaturalScroll;
    using SetTapToClick = input_operation::SetTapToClick;
    using SetTouchpadPointerSpeed = input_operation::SetTouchpadPointerSpeed;
    using SetMousePointerSpeed = input_operation::SetMousePointerSpeed;
    using SetKeyRepeat = input_operation::SetKeyRepeat;
    using SetTapDrag = input_operation::SetTapDrag;
    using SetDisableWhileTyping = input_operation::SetDisableWhileTyping;
    using SetMiddleEmulation = input_operation::SetMiddleEmulation;
    using SetLeftHanded = input_operation::SetLeftHanded;
    using SetTouchpadGestures = input_operation::SetTouchpadGestures;
    using SetAccelerationProfile = input_operation::SetAccelerationProfile;
    using SetComposeKey = input_operation::SetComposeKey;
    using SetActiveSource = input_operation::SetActiveSource;
    using Variant =
        std::variant<SetTouchpadNaturalScroll, SetMouseNaturalScroll, SetTapToClick,
                     SetTouchpadPointerSpeed, SetMousePointerSpeed, SetKeyRepeat, SetTapDrag,
                     SetDisableWhileTyping, SetMiddleEmulation, SetLeftHanded, SetTouchpadGestures,
                     SetAccelerationProfile, SetComposeKey, SetActiveSource>;
    Variant value;

    InputOperation() = default;
    template <class V>
    requires(!std::is_same_v<std::remove_cvref_t<V>, InputOperation> &&
             std::is_constructible_v<Variant, V&&>) InputOperation(V&& v)
        : value(std::forward<V>(v)) {}
    friend bool operator==(const InputOperation&, const InputOperation&) = default;
};

// The variants of KeyboardSourceOperation.
namespace keyboard_source_operation {
struct Add {
    std::string label;
    friend bool operator==(const Add&, const Add&) = default;
};
struct MoveUp {
    std::uint64_t index = 0;
    friend bool operator==(const MoveUp&, const MoveUp&) = default;
};
struct MoveDown {
    std::uint64_t index = 0;
    friend bool operator==(const MoveDown&, const MoveDown&) = default;
};
struct Remove {
    std::uint64_t index = 0;
    friend bool operator==(const Remove&, const Remove&) = default;
};
}  // namespace keyboard_source_operation

// Carried under "settings.keyboard-source-operation".
struct KeyboardSourceOperation {
    using Add = keyboard_source_operation::Add;
    using MoveUp = keyboard_source_operation::MoveUp;
    using MoveDown = keyboard_source_operation::MoveDown;
    using Remove = keyboard_source_operation::Remove;
    using Variant = std::variant<Add, MoveUp, MoveDown, Remove>;
    Variant value;

    KeyboardSourceOperation() = default;
    template <class V>
    requires(!std::is_same_v<std::remove_cvref_t<V>, KeyboardSourceOperation> &&
             std::is_constructible_v<Variant, V&&>) KeyboardSourceOperation(V&& v)
        : value(std::forward<V>(v)) {}
    friend bool operator==(const KeyboardSourceOperation&,
                           const KeyboardSourceOperation&) = default;
};

// The variants of TimeDateOperation.
namespace time_date_operation {
struct SetAutomaticTime {
    bool enabled = false;
    friend bool operator==(const SetAutomaticTime&, const SetAutomaticTime&) = default;
};
struct SetTimezone {
    std::string timezone;
    friend bool operator==(const SetTimezone&, const SetTimezone&) = default;
};
struct SetHourCycle {
    bool h24 = false;
    friend bool operator==(const SetHourCycle&, const SetHourCycle&) = default;
};
}  // namespace time_date_operation

// Carried under "settings.time-date-operation".
struct TimeDateOperation {
    using SetAutomaticTime = time_date_operation::SetAutomaticTime;
    using SetTimezone = time_date_operation::SetTimezone;
    using SetHourCycle = time_date_operation::SetHourCycle;
    using Variant = std::variant<SetAutomaticTime, SetTimezone, SetHourCycle>;
    Variant value;

    TimeDateOperation() = default;
    template <class V>
    requires(!std::is_same_v<std::remove_cvref_t<V>, TimeDateOperation> &&
             std::is_constructible_v<Variant, V&&>) TimeDateOperation(V&& v)
        : value(std::forward<V>(v)) {}
    friend bool operator==(const TimeDateOperation&, const TimeDateOperation&) = default;
};

// The variants of UpdateOperation.
namespace update_operation {
struct Check {
    friend bool operator==(const Check&, const Check&) = default;
};
struct Restart {
    friend bool operator==(const Restart&, const Restart&) = default;
};
struct ReviewRollback {
    friend bool operator==(const ReviewRollback&, const ReviewRollback&) = default;
};
struct Rollback {
    friend bool operator==(const Rollback&, const Rollback&) = default;
};
struct RefreshFirmware {
    friend bool operator==(const RefreshFirmware&, const RefreshFirmware&) = default;
};
struct InstallFirmware {
    friend bool operator==(const InstallFirmware&, const InstallFirmware&) = default;
};
struct SetAutomatic {
    bool enabled = false;
    friend bool operator==(const SetAutomatic&, const SetAutomatic&) = default;
};
struct SetSchedule {
    std::string schedule;
    friend bool operator==(const SetSchedule&, const SetSchedule&) = default;
};
struct SetMetered {
    bool allowed = false;
    friend bool operator==(const SetMetered&, const SetMetered&) = default;
};
}  // namespace update_operation

// Carried under "settings.update-operation".
struct UpdateOperation {
    using Check = update_operation::Check;
    using Restart = update_operation::Restart;
    using ReviewRollback = update_operation::ReviewRollback;
    using Rollback = update_operation::Rollback;
    using RefreshFirmware = update_operation::RefreshFirmware;
    using InstallFirmware = update_operation::InstallFirmware;
    using SetAutomatic = update_operation::SetAutomatic;
    using SetSchedule = update_operation::SetSchedule;
    using SetMetered = update_operation::SetMetered;
    using Variant = std::variant<Check, Restart, ReviewRollback, Rollback, RefreshFirmware,
                                 InstallFirmware, SetAutomatic, SetSchedule, SetMetered>;
    Variant value;

    UpdateOperation() = default;
    template <class V>
    requires(!std::is_same_v<std::remove_cvref_t<V>, UpdateOperation> &&
             std::is_constructible_v<Variant, V&&>) UpdateOperation(V&& v)
        : value(std::forward<V>(v)) {}
    friend bool operator==(const UpdateOperation&, const UpdateOperation&) = default;
};

// The variants of StorageOperation.
namespace storage_operation {
struct CleanupCaches {
    friend bool operator==(const CleanupCaches&, const CleanupCaches&) = default;
};
struct FreeSyncedFiles {
    friend bool operator==(const FreeSyncedFiles&, const FreeSyncedFiles&) = default;
};
struct OpenDisks {
    friend bool operator==(const OpenDisks&, const OpenDisks&) = default;
};
struct OpenBackups {
    friend bool operator==(const OpenBackups&, const OpenBackups&) = default;
};
}  // namespace storage_operation

// Carried under "settings.storage-operation".
struct StorageOperation {
    using CleanupCaches = storage_operation::CleanupCaches;
    using FreeSyncedFiles = storage_operation::FreeSyncedFiles;
    using OpenDisks = storage_operation::OpenDisks;
    using OpenBackups = storage_operation::OpenBackups;
    using Variant = std::variant<CleanupCaches, FreeSyncedFiles, OpenDisks, OpenBackups>;
    Variant value;

    StorageOperation() = default;
    template <class V>
    requires(!std::is_same_v<std::remove_cvref_t<V>, StorageOperation> &&
             std::is_constructible_v<Variant, V&&>) StorageOperation(V&& v)
        : value(std::forward<V>(v)) {}
    friend bool operator==(const StorageOperation&, const StorageOperation&) = default;
};

// The variants of UserOperation.
namespace user_operation {
struct SetAdmin {
    std::string username;
    bool admin = false;
    friend bool operator==(const SetAdmin&, const SetAdmin&) = default;
};
struct SetAutologin {
    std::string username;
    bool enabled = false;
    friend bool operator==(const SetAutologin&, const SetAutologin&) = default;
};
struct Remove {
    std::string username;
    bool remove_files = false;
    friend bool operator==(const Remove&, const Remove&) = default;
};
}  // namespace user_operation

// Carried under "settings.user-operation".
struct UserOperation {
    using SetAdmin = user_operation::SetAdmin;
    using SetAutologin = user_operation::SetAutologin;
    using Remove = user_operation::Remove;
    using Variant = std::variant<SetAdmin, SetAutologin, Remove>;
    Variant value;

    UserOperation() = default;
    template <class V>
    requires(!std::is_same_v<std::remove_cvref_t<V>, UserOperation> &&
             std::is_constructible_v<Variant, V&&>) UserOperation(V&& v)
        : value(std::forward<V>(v)) {}
    friend bool operator==(const UserOperation&, const UserOperation&) = default;
};

// The variants of DeviceMeshOperation.
namespace device_mesh_operation {
struct SetRole {
    std::string role;
    friend bool operator==(const SetRole&, const SetRole&) = default;
};
struct SetReplication {
    std::string replication;
    friend bool operator==(const SetReplication&, const SetReplication&) = default;
};
struct SetService {
    std::string service;
    bool enabled = false;
    friend bool operator==(const SetService&, const SetService&) = default;
};
struct SetWorkspace {
    std::uint64_t id = 0;
    bool enabled = false;
    friend bool operator==(const SetWorkspace&, const SetWorkspace&) = default;
};
}  // namespace device_mesh_operation

// Carried under "settings.device-mesh-operation".
struct DeviceMeshOperation {
    using SetRole = device_mesh_operation::SetRole;
    using SetReplication = device_mesh_operation::SetReplication;
    using SetService = device_mesh_operation::SetService;
    using SetWorkspace = device_mesh_operation::SetWorkspace;
    using Variant = std::variant<SetRole, SetReplication, SetService, SetWorkspace>;
    Variant value;

    DeviceMeshOperation() = default;
    template <class V>
    requires(!std::is_same_v<std::remove_cvref_t<V>, DeviceMeshOperation> &&
             std::is_constructible_v<Variant, V&&>) DeviceMeshOperation(V&& v)
        : value(std::forward<V>(v)) {}
    friend bool operator==(const DeviceMeshOperation&, const DeviceMeshOperation&) = default;
};

// The variants of AgentModelOperation.
namespace agent_model_operation {
struct StageAccelerator {
    friend bool operator==(const StageAccelerator&, const StageAccelerator&) = default;
};
struct Install {
    std::string id;
    std::string revision;
    friend bool operator==(const Install&, const Install&) = default;
};
struct Start {
    std::string id;
    friend bool operator==(const Start&, const Start&) = default;
};
struct Stop {
    std::string id;
    friend bool operator==(const Stop&, const Stop&) = default;
};
struct Retry {
    std::string id;
    std::string revision;
    friend bool operator==(const Retry&, const Retry&) = default;
};
struct Remove {
    std::string id;
    friend bool operator==(const Remove&, const Remove&) = default;
};
}  // namespace agent_model_operation

// Carried under "settings.agent-model-operation".
struct AgentModelOperation {
    using StageAccelerator = agent_model_operation::StageAccelerator;
    using Install = agent_model_operation::Install;
    using Start = agent_model_operation::Start;
    using Stop = agent_model_operation::Stop;
    using Retry = agent_model_operation::Retry;
    using Remove = agent_model_operation::Remove;
    using Variant = std::variant<StageAccelerator, Install, Start, Stop, Retry, Remove>;
    Variant value;

    AgentModelOperation() = default;
    template <class V>
    requires(!std::is_same_v<std::remove_cvref_t<V>, AgentModelOperation> &&
             std::is_constructible_v<Variant, V&&>) AgentModelOperation(V&& v)
        : value(std::forward<V>(v)) {}
    friend bool operator==(const AgentModelOperation&, const AgentModelOperation&) = default;
};

// The variants of AccountOperation.
namespace account_operation {
struct Add {
    std::string kind;
    friend bool operator==(const Add&, const Add&) = default;
};
struct Open {
    std::string id;
    friend bool operator==(const Open&, const Open&) = default;
};
struct Edit {
    std::string id;
    friend bool operator==(const Edit&, const Edit&) = default;
};
struct Reauthenticate {
    std::string id;
    friend bool operator==(const Reauthenticate&, const Reauthenticate&) = default;
};
struct SubmitForm {
    friend bool operator==(const SubmitForm&, const SubmitForm&) = default;
};
struct CancelForm {
    friend bool operator==(const CancelForm&, const CancelForm&) = default;
};
struct SubmitReauthentication {
    friend bool operator==(const SubmitReauthentication&, const SubmitReauthentication&) = default;
};
struct CancelReauthentication {
    friend bool operator==(const CancelReauthentication&, const CancelReauthentication&) = default;
};
struct Test {
    std::string id;
    friend bool operator==(const Test&, const Test&) = default;
};
struct Remove {
    std::string id;
    friend bool operator==(const Remove&, const Remove&) = default;
};
}  // namespace account_operation

// Carried under "settings.account-operation".
struct AccountOperation {
    using Add = account_operation::Add;
    using Open = account_operation::Open;
    using Edit = account_operation::Edit;
    using Reauthenticate = account_operation::Reauthenticate;
    using SubmitForm = account_operation::SubmitForm;
    using CancelForm = account_operation::CancelForm;
    using SubmitReauthentication = account_operation::SubmitReauthentication;
    using CancelReauthentication = account_operation::CancelReauthentication;
    using Test = account_operation::Test;
    using Remove = account_operation::Remove;
    using Variant = std::variant<Add, Open, Edit, Reauthenticate, SubmitForm, CancelForm,
                                 SubmitReauthentication, CancelReauthentication, Test, Remove>;
    Variant value;

    AccountOperation() = default;
    template <class V>
    requires(!std::is_same_v<std::remove_cvref_t<V>, AccountOperation> &&
             std::is_constructible_v<Variant, V&&>) AccountOperation(V&& v)
        : value(std::forward<V>(v)) {}
    friend bool operator==(const AccountOperation&, const AccountOperation&) = default;
};

// The variants of AgentProviderOperation.
namespace agent_provider_operation {
struct Add {
    std::string protocol;
    friend bool operator==(const Add&, const Add&) = default;
};
struct SetProtocol {
    std::string id;
    std::string protocol;
    friend bool operator==(const SetProtocol&, const SetProtocol&) = default;
};
struct SetEnabled {
    std::string id;
    bool enabled = false;
    friend bool operator==(const SetEnabled&, const SetEnabled&) = default;
};
struct Remove {
    std::string id;
    friend bool operator==(const Remove&, const Remove&) = default;
};
struct SetDefault {
    std::string id;
    friend bool operator==(const SetDefault&, const SetDefault&) = default;
};
struct SetDetails {
    std::string id;
    std::string label;
    std::string endpoint;
    std::optional<std::string> model;
    friend bool operator==(const SetDetails&, const SetDetails&) = default;
};
}  // namespace agent_provider_operation

// Carried under "settings.agent-provider-operation".
struct AgentProviderOperation {
    using Add = agent_provider_operation::Add;
    using SetProtocol = agent_provider_operation::SetProtocol;
    using SetEnabled = agent_provider_operation::SetEnabled;
    using Remove = agent_provider_operation::Remove;
    using SetDefault = agent_provider_operation::SetDefault;
    using SetDetails = agent_provider_operation::SetDetails;
    using Variant = std::variant<Add, SetProtocol, SetEnabled, Remove, SetDefault, SetDetails>;
    Variant value;

    AgentProviderOperation() = default;
    template <class V>
    requires(!std::is_same_v<std::remove_cvref_t<V>, AgentProviderOperation> &&
             std::is_constructible_v<Variant, V&&>) AgentProviderOperation(V&& v)
        : value(std::forward<V>(v)) {}
    friend bool operator==(const AgentProviderOperation&, const AgentProviderOperation&) = default;
};

// The operation type and whether an operation of the enumeration has a status key (the
// account and agent-provider operations are not device-local and have none).
template <class Op>
struct OperationTraits;

template <>
struct OperationTraits<AudioOperation> {
    static constexpr std::string_view type_name = "settings.audio-operation";
    static constexpr bool has_status_key = true;
};
template <>
struct OperationTraits<DisplayOperation> {
    static constexpr std::string_view type_name = "settings.display-operation";
    static constexpr bool has_status_key = true;
};
template <>
struct OperationTraits<PowerOperation> {
    static constexpr std::string_view type_name = "settings.power-operation";
    static constexpr bool has_status_key = true;
};
template <>
struct OperationTraits<NetworkOperation> {
    static constexpr std::string_view type_name = "settings.network-operation";
    static constexpr bool has_status_key = true;
};
template <>
struct OperationTraits<BluetoothOperation> {
    static constexpr std::string_view type_name = "settings.bluetooth-operation";
    static constexpr bool has_status_key = true;
};
template <>
struct OperationTraits<PrinterOperation> {
    static constexpr std::string_view type_name = "settings.printer-operation";
    static constexpr bool has_status_key = true;
};
template <>
struct OperationTraits<InputOperation> {
    static constexpr std::string_view type_name = "settings.input-operation";
    static constexpr bool has_status_key = true;
};
template <>
struct OperationTraits<KeyboardSourceOperation> {
    static constexpr std::string_view type_name = "settings.keyboard-source-operation";
    static constexpr bool has_status_key = true;
};
template <>
struct OperationTraits<TimeDateOperation> {
    static constexpr std::string_view type_name = "settings.time-date-operation";
    static constexpr bool has_status_key = true;
};
template <>
struct OperationTraits<UpdateOperation> {
    static constexpr std::string_view type_name = "settings.update-operation";
    static constexpr bool has_status_key = true;
};
template <>
struct OperationTraits<StorageOperation> {
    static constexpr std::string_view type_name = "settings.storage-operation";
    static constexpr bool has_status_key = true;
};
template <>
struct OperationTraits<UserOperation> {
    static constexpr std::string_view type_name = "settings.user-operation";
    static constexpr bool has_status_key = true;
};
template <>
struct OperationTraits<DeviceMeshOperation> {
    static constexpr std::string_view type_name = "settings.device-mesh-operation";
    static constexpr bool has_status_key = true;
};
template <>
struct OperationTraits<AgentModelOperation> {
    static constexpr std::string_view type_name = "settings.agent-model-operation";
    static constexpr bool has_status_key = true;
};
template <>
struct OperationTraits<AccountOperation> {
    static constexpr std::string_view type_name = "settings.account-operation";
    static constexpr bool has_status_key = false;
};
template <>
struct OperationTraits<AgentProviderOperation> {
    static constexpr std::string_view type_name = "settings.agent-provider-operation";
    static constexpr bool has_status_key = false;
};

template <class Op>
concept Operation = requires {
    { OperationTraits<Op>::type_name } -> std::convertible_to<std::string_view>;
};
template <class Op>
concept DeviceLocalOperation = Operation<Op> && OperationTraits<Op>::has_status_key;

template <Operation Op>
constexpr std::string_view operation_type_name() {
    return OperationTraits<Op>::type_name;
}

// The sixteen operation types, and the fourteen device-local ones that have a status key.
inline constexpr std::string_view kOperationTypes[] = {
    "settings.audio-operation",       "settings.display-operation",
    "settings.power-operation",       "settings.network-operation",
    "settings.bluetooth-operation",   "settings.printer-operation",
    "settings.input-operation",       "settings.keyboard-source-operation",
    "settings.time-date-operation",   "settings.update-operation",
    "settings.storage-operation",     "settings.user-operation",
    "settings.device-mesh-operation", "settings.agent-model-operation",
    "settings.account-operation",     "settings.agent-provider-operation",
};
bool is_device_local_operation_type(std::string_view type);

// The records codec of an operation enumeration: the tagged form of its variant.
template <class Op>
class OperationCodec {
  public:
    explicit OperationCodec(const records::Tagged<typename Op::Variant>& tagged)
        : tagged_(tagged) {}
    records::Status read(const records::json& j, Op& out) const {
        return tagged_.read(j, out.value);
    }
    records::json write(const Op& op) const { return tagged_.write(op.value); }
    std::string description() const { return tagged_.description(); }
    const std::string& name_of(const Op& op) const { return tagged_.name_of(op.value); }

  private:
    const records::Tagged<typename Op::Variant>& tagged_;
};

const OperationCodec<AudioOperation>& describe(records::tag<AudioOperation>);
const OperationCodec<DisplayOperation>& describe(records::tag<DisplayOperation>);
const OperationCodec<PowerOperation>& describe(records::tag<PowerOperation>);
const OperationCodec<NetworkOperation>& describe(records::tag<NetworkOperation>);
const OperationCodec<BluetoothOperation>& describe(records::tag<BluetoothOperation>);
const OperationCodec<PrinterOperation>& describe(records::tag<PrinterOperation>);
const OperationCodec<InputOperation>& describe(records::tag<InputOperation>);
const OperationCodec<KeyboardSourceOperation>& describe(records::tag<KeyboardSourceOperation>);
const OperationCodec<TimeDateOperation>& describe(records::tag<TimeDateOperation>);
const OperationCodec<UpdateOperation>& describe(records::tag<UpdateOperation>);
const OperationCodec<StorageOperation>& describe(records::tag<StorageOperation>);
const OperationCodec<UserOperation>& describe(records::tag<UserOperation>);
const OperationCodec<DeviceMeshOperation>& describe(records::tag<DeviceMeshOperation>);
const OperationCodec<AgentModelOperation>& describe(records::tag<AgentModelOperation>);
const OperationCodec<AccountOperation>& describe(records::tag<AccountOperation>);
const OperationCodec<AgentProviderOperation>& describe(records::tag<AgentProviderOperation>);

// The compact JSON of an operation; the error is the writer's (only invalid UTF-8 in a text).
template <Operation Op>
std::expected<std::string, std::string> operation_json(const Op& op);

// "SetOutputVolume", "Refresh": the variant name of an operation.
template <Operation Op>
std::string_view operation_variant_name(const Op& op);

// The encoded action of `op` under `type`, or the writer's error.
template <Operation Op>
std::expected<vyrn_actions::EncodedAction, vyrn_actions::ActionError> encode_operation_action(
    std::string_view type, const Op& op);

// Fixed-type encoders; a payload that cannot be written becomes an empty payload.
vyrn_actions::EncodedAction encode_audio_operation(const AudioOperation& op);
vyrn_actions::EncodedAction encode_input_operation(const InputOperation& op);
vyrn_actions::EncodedAction encode_power_operation(const PowerOperation& op);
vyrn_actions::EncodedAction encode_update_operation(const UpdateOperation& op);
vyrn_actions::EncodedAction encode_display_operation(const DisplayOperation& op);
vyrn_actions::EncodedAction encode_time_date_operation(const TimeDateOperation& op);
vyrn_actions::EncodedAction encode_device_mesh_operation(const DeviceMeshOperation& op);

// Reads one operation from a payload: one JSON value with nothing but white space after it.
// The error is the reader's message ("unknown variant `X`, expected ...", "missing field `x`").
template <Operation Op>
std::expected<Op, std::string> decode_operation(std::string_view payload);

// The status key: the type, ":" and the operation as compact JSON (empty JSON part when the
// operation cannot be written).
template <DeviceLocalOperation Op>
std::string operation_status_key(std::string_view type, const Op& op);

// Decodes `payload` as the operation of `type` and gives its status key, which holds the
// operation re-encoded (fields in declaration order, numbers in the writer's form). Errors:
// "unknown device-local operation type" for a type without a status key, else the reader's
// message.
std::expected<std::string, std::string> device_local_operation_status_key(std::string_view type,
                                                                          std::string_view payload);

}  // namespace settings
