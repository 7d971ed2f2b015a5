/*
 * Turns settings operations into JSON texts and back, and derives the keys that tell device-local
 * operations apart. Each describe overload owns the table that ties one operation type's
 * alternatives to their names and fields, and the function templates hand the JSON work to the
 * records layer. A status key can be had from an operation in hand, or from a type name and
 * payload by way of kStatusKeyTypes; both routes end in operation_status_key. The template bodies
 * live here, so a new operation type needs a describe overload, a block of explicit instantiations
 * and, when it is device-local, a row in that table.
 */
#include "settings/actions/operations.h"

#include <algorithm>
#include <cctype>

namespace settings {

namespace {

using records::json;

// The record is a function-local static: it is built on the first call, once even when several
// threads arrive together, and the returned reference stays good for later calls. The quoted names
// are literals of their own, so renaming a member of OutputMode leaves the JSON field names as
// they were.
const records::Record<OutputMode>& output_mode_record() {
    static const records::Record<OutputMode> r{
        "OutputMode",
        records::lenient,
        {
            records::field("width", &OutputMode::width),
            records::field("height", &OutputMode::height),
            records::field("refresh_mhz", &OutputMode::refresh_mhz),
        }};
    return r;
}

// Adapts the OutputMode record to the static read, write and expecting functions that
// records::field takes as a codec argument. SetMode needs it because its mode is a nested
// structure and not a plain value. Each function forwards to the one shared record, so reading,
// writing and the description cannot drift apart.
struct OutputModeCodec {
    static records::Status read(const json& j, OutputMode& out) {
        return output_mode_record().read(j, out);
    }
    static json write(const OutputMode& m) { return output_mode_record().write(m); }
    static std::string expecting() { return output_mode_record().description(); }
};

// Pairs each transform with the text that stands for it in JSON, so Rotate90 is written as
// "rotate90" and not as a number. Reordering the enumerators therefore leaves stored or sent texts
// unchanged. The same table serves both directions, which means an enumerator added to
// OutputTransform needs its pair here before it has a text.
const records::Enum<OutputTransform>& output_transform_enum() {
    static const records::Enum<OutputTransform> e{"OutputTransform",
                                                  {
                                                      {OutputTransform::Normal, "normal"},
                                                      {OutputTransform::Rotate90, "rotate90"},
                                                      {OutputTransform::Rotate180, "rotate180"},
                                                      {OutputTransform::Rotate270, "rotate270"},
                                                  }};
    return e;
}

// The counterpart of OutputModeCodec for an enumeration: SetTransform names it in its field so
// that the transform goes through the text pairs above. write takes the value by copy because it
// is a bare enumerator.
struct OutputTransformCodec {
    static records::Status read(const json& j, OutputTransform& out) {
        return output_transform_enum().read(j, out);
    }
    static json write(OutputTransform t) { return output_transform_enum().write(t); }
    static std::string expecting() { return output_transform_enum().description(); }
};

}  // namespace

// The tag parameter carries no data; it only selects the overload, so generic code holding a type
// Op can write describe(records::tag<Op>{}) and reach the right table. Every overload below has
// this same shape. An alternative with data is listed by struct_variant with its fields, and one
// without data by unit. The toggles here are units, so their payload says that something flips but
// not which state is wanted, whereas SetMono and the mute operations carry the state itself.
const OperationCodec<AudioOperation>& describe(records::tag<AudioOperation>) {
    using O = AudioOperation;
    // The quoted names are kept apart from the C++ names on purpose of the format: they identify
    // the alternative in text, and operation_variant_name reports names from this table.
    // RouteStream, which holds a playback flag, stands beside RoutePlayback and RouteRecording,
    // which have no such flag. They are separate alternatives, so routing stream 7 to a device
    // through RouteStream and through RoutePlayback gives two different texts, and thus two
    // different status keys.
    static const records::Tagged<O::Variant> tagged{
        "AudioOperation",
        records::struct_variant<O::SetOutputVolume>(
            "SetOutputVolume", records::lenient,
            {records::field("value", &O::SetOutputVolume::value)}),
        records::struct_variant<O::SetOutputMuted>(
            "SetOutputMuted", records::lenient,
            {records::field("muted", &O::SetOutputMuted::muted)}),
        records::struct_variant<O::SetInputVolume>(
            "SetInputVolume", records::lenient,
            {records::field("value", &O::SetInputVolume::value)}),
        records::struct_variant<O::SetBalance>("SetBalance", records::lenient,
                                               {records::field("value", &O::SetBalance::value)}),
        records::struct_variant<O::SetMono>("SetMono", records::lenient,
                                            {records::field("enabled", &O::SetMono::enabled)}),
        records::struct_variant<O::SetDeviceProfile>(
            "SetDeviceProfile", records::lenient,
            {records::field("device_id", &O::SetDeviceProfile::device_id),
             records::field("profile_index", &O::SetDeviceProfile::profile_index)}),
        records::struct_variant<O::RouteStream>(
            "RouteStream", records::lenient,
            {records::field("stream_id", &O::RouteStream::stream_id),
             records::field("playback", &O::RouteStream::playback),
             records::field("device_id", &O::RouteStream::device_id)}),
        records::struct_variant<O::SetStreamVolume>(
            "SetStreamVolume", records::lenient,
            {records::field("stream_id", &O::SetStreamVolume::stream_id),
             records::field("value", &O::SetStreamVolume::value)}),
        records::struct_variant<O::SetStreamMuted>(
            "SetStreamMuted", records::lenient,
            {records::field("stream_id", &O::SetStreamMuted::stream_id),
             records::field("muted", &O::SetStreamMuted::muted)}),
        records::unit<O::ToggleDiagnostics>("ToggleDiagnostics"),
        records::struct_variant<O::TestChannel>("TestChannel", records::lenient,
                                                {records::field("left", &O::TestChannel::left)}),
        records::unit<O::ToggleMicrophoneMeter>("ToggleMicrophoneMeter"),
        records::struct_variant<O::SelectOutput>(
            "SelectOutput", records::lenient,
            {records::field("device_id", &O::SelectOutput::device_id)}),
        records::struct_variant<O::SelectInput>(
            "SelectInput", records::lenient,
            {records::field("device_id", &O::SelectInput::device_id)}),
        records::struct_variant<O::RoutePlayback>(
            "RoutePlayback", records::lenient,
            {records::field("stream_id", &O::RoutePlayback::stream_id),
             records::field("device_id", &O::RoutePlayback::device_id)}),
        records::struct_variant<O::RouteRecording>(
            "RouteRecording", records::lenient,
            {records::field("stream_id", &O::RouteRecording::stream_id),
             records::field("device_id", &O::RouteRecording::device_id)})};
    // The codec is built from the table, so the table must be declared first. Both are static,
    // which keeps them alive together after the function returns; a table with automatic storage
    // would be gone by the time a caller used the returned reference.
    static const OperationCodec<O> codec(tagged);
    return codec;
}

// Three settings come in two forms: mode, transform and colour profile each have an alternative
// that takes a label and one that takes the value itself. The forms are distinct alternatives with
// distinct names, so code that handles one does not thereby handle the other. SetScale has no
// connector, while SetOutputScale names one. Apply, Confirm and Revert carry nothing, so whoever
// runs them must already know which changes are meant.
const OperationCodec<DisplayOperation>& describe(records::tag<DisplayOperation>) {
    using O = DisplayOperation;
    // Two fields here name a codec explicitly. OutputMode and OutputTransform go through the
    // adapters at the top, one as a nested record and the other as a text; the remaining fields
    // rely on the handling that records::field has for their member types.
    static const records::Tagged<O::Variant> tagged{
        "DisplayOperation",
        records::struct_variant<O::SetBrightness>(
            "SetBrightness", records::lenient, {records::field("value", &O::SetBrightness::value)}),
        records::struct_variant<O::SetAutoBrightness>(
            "SetAutoBrightness", records::lenient,
            {records::field("enabled", &O::SetAutoBrightness::enabled)}),
        records::struct_variant<O::SetNightLight>(
            "SetNightLight", records::lenient,
            {records::field("enabled", &O::SetNightLight::enabled)}),
        records::struct_variant<O::SetNightLightTemperature>(
            "SetNightLightTemperature", records::lenient,
            {records::field("label", &O::SetNightLightTemperature::label)}),
        records::struct_variant<O::SetScale>("SetScale", records::lenient,
                                             {records::field("label", &O::SetScale::label)}),
        records::struct_variant<O::SetPrimary>(
            "SetPrimary", records::lenient,
            {records::field("connector", &O::SetPrimary::connector),
             records::field("primary", &O::SetPrimary::primary)}),
        records::struct_variant<O::SetOutputScale>(
            "SetOutputScale", records::lenient,
            {records::field("connector", &O::SetOutputScale::connector),
             records::field("label", &O::SetOutputScale::label)}),
        records::struct_variant<O::SetPosition>(
            "SetPosition", records::lenient,
            {records::field("connector", &O::SetPosition::connector),
             records::field("label", &O::SetPosition::label)}),
        records::struct_variant<O::SetMirror>(
            "SetMirror", records::lenient,
            {records::field("connector", &O::SetMirror::connector),
             records::field("label", &O::SetMirror::label)}),
        records::struct_variant<O::SetModeLabel>(
            "SetModeLabel", records::lenient,
            {records::field("connector", &O::SetModeLabel::connector),
             records::field("label", &O::SetModeLabel::label)}),
        records::struct_variant<O::SetTransformLabel>(
            "SetTransformLabel", records::lenient,
            {records::field("connector", &O::SetTransformLabel::connector),
             records::field("label", &O::SetTransformLabel::label)}),
        records::struct_variant<O::SetColorProfileLabel>(
            "SetColorProfileLabel", records::lenient,
            {records::field("connector", &O::SetColorProfileLabel::connector),
             records::field("label", &O::SetColorProfileLabel::label)}),
        records::struct_variant<O::SetEnabled>(
            "SetEnabled", records::lenient,
            {records::field("connector", &O::SetEnabled::connector),
             records::field("enabled", &O::SetEnabled::enabled)}),
        records::struct_variant<O::SetMode>(
            "SetMode", records::lenient,
            {records::field("connector", &O::SetMode::connector),
             records::field<OutputModeCodec>("mode", &O::SetMode::mode)}),
        records::struct_variant<O::SetTransform>(
            "SetTransform", records::lenient,
            {records::field("connector", &O::SetTransform::connector),
             records::field<OutputTransformCodec>("transform", &O::SetTransform::transform)}),
        records::struct_variant<O::SetHdr>("SetHdr", records::lenient,
                                           {records::field("connector", &O::SetHdr::connector),
                                            records::field("enabled", &O::SetHdr::enabled)}),
        records::struct_variant<O::SetVrr>("SetVrr", records::lenient,
                                           {records::field("connector", &O::SetVrr::connector),
                                            records::field("enabled", &O::SetVrr::enabled)}),
        records::struct_variant<O::SetColorProfile>(
            "SetColorProfile", records::lenient,
            {records::field("connector", &O::SetColorProfile::connector),
             records::field("profile", &O::SetColorProfile::profile)}),
        records::unit<O::Apply>("Apply"),
        records::unit<O::Confirm>("Confirm"),
        records::unit<O::Revert>("Revert")};
    // Function-local statics also avoid depending on the initialisation order between source
    // files: a caller that runs during static initialisation elsewhere still finds the table and
    // codec built, because the call itself builds them.
    static const OperationCodec<O> codec(tagged);
    return codec;
}

// SetSuspendTimeout carries a profile next to its label, while the blank and lock timeouts carry a
// label alone. Two suspend changes with the same label but different profiles are therefore
// different operations with different status keys. The three action settings share the field name
// "action"; it is the alternative's name that tells the lid, the power key and the critical action
// apart.
const OperationCodec<PowerOperation>& describe(records::tag<PowerOperation>) {
    using O = PowerOperation;
    static const records::Tagged<O::Variant> tagged{
        "PowerOperation",
        records::struct_variant<O::SetChargeLimit>(
            "SetChargeLimit", records::lenient,
            {records::field("percent", &O::SetChargeLimit::percent)}),
        records::struct_variant<O::SetProfile>(
            "SetProfile", records::lenient, {records::field("profile", &O::SetProfile::profile)}),
        records::struct_variant<O::SetAutoSuspend>(
            "SetAutoSuspend", records::lenient,
            {records::field("enabled", &O::SetAutoSuspend::enabled)}),
        records::struct_variant<O::SetBlankTimeout>(
            "SetBlankTimeout", records::lenient,
            {records::field("label", &O::SetBlankTimeout::label)}),
        records::struct_variant<O::SetLockTimeout>(
            "SetLockTimeout", records::lenient,
            {records::field("label", &O::SetLockTimeout::label)}),
        records::struct_variant<O::SetSuspendTimeout>(
            "SetSuspendTimeout", records::lenient,
            {records::field("profile", &O::SetSuspendTimeout::profile),
             records::field("label", &O::SetSuspendTimeout::label)}),
        records::struct_variant<O::SetLidAction>(
            "SetLidAction", records::lenient, {records::field("action", &O::SetLidAction::action)}),
        records::struct_variant<O::SetPowerKeyAction>(
            "SetPowerKeyAction", records::lenient,
            {records::field("action", &O::SetPowerKeyAction::action)}),
        records::struct_variant<O::SetCriticalAction>(
            "SetCriticalAction", records::lenient,
            {records::field("action", &O::SetCriticalAction::action)})};
    static const OperationCodec<O> codec(tagged);
    return codec;
}

// The five switches carry the wanted state in "enabled", so turning Wi-Fi on and turning it off
// are two operations with two texts and two status keys. Refresh and RunDiagnostics carry nothing,
// so every request for one of them encodes alike and a second Refresh cannot be told from the
// first by its key.
const OperationCodec<NetworkOperation>& describe(records::tag<NetworkOperation>) {
    using O = NetworkOperation;
    static const records::Tagged<O::Variant> tagged{
        "NetworkOperation",
        records::unit<O::Refresh>("Refresh"),
        records::struct_variant<O::SetWifiEnabled>(
            "SetWifiEnabled", records::lenient,
            {records::field("enabled", &O::SetWifiEnabled::enabled)}),
        records::struct_variant<O::SetWiredEnabled>(
            "SetWiredEnabled", records::lenient,
            {records::field("enabled", &O::SetWiredEnabled::enabled)}),
        records::struct_variant<O::SetAirplaneMode>(
            "SetAirplaneMode", records::lenient,
            {records::field("enabled", &O::SetAirplaneMode::enabled)}),
        records::struct_variant<O::SetHotspot>(
            "SetHotspot", records::lenient, {records::field("enabled", &O::SetHotspot::enabled)}),
        records::struct_variant<O::SetMobileBroadband>(
            "SetMobileBroadband", records::lenient,
            {records::field("enabled", &O::SetMobileBroadband::enabled)}),
        records::unit<O::RunDiagnostics>("RunDiagnostics")};
    static const OperationCodec<O> codec(tagged);
    return codec;
}

// Pair, Connect, Disconnect and Forget name their device by "path", so the same action on two
// devices gives two different status keys. SetPowered, StartScan and Refresh name no device.
const OperationCodec<BluetoothOperation>& describe(records::tag<BluetoothOperation>) {
    using O = BluetoothOperation;
    static const records::Tagged<O::Variant> tagged{
        "BluetoothOperation",
        records::struct_variant<O::SetPowered>(
            "SetPowered", records::lenient, {records::field("enabled", &O::SetPowered::enabled)}),
        records::unit<O::StartScan>("StartScan"),
        records::unit<O::Refresh>("Refresh"),
        records::struct_variant<O::Pair>("Pair", records::lenient,
                                         {records::field("path", &O::Pair::path)}),
        records::struct_variant<O::Connect>("Connect", records::lenient,
                                            {records::field("path", &O::Connect::path)}),
        records::struct_variant<O::Disconnect>("Disconnect", records::lenient,
                                               {records::field("path", &O::Disconnect::path)}),
        records::struct_variant<O::Forget>("Forget", records::lenient,
                                           {records::field("path", &O::Forget::path)})};
    static const OperationCodec<O> codec(tagged);
    return codec;
}

// Printers are addressed by "name" and print jobs by "id". Remove takes a printer name, so it must
// not be mixed up with CancelJob, which takes the id of a job. SetEnabled needs both a name and a
// flag, since the flag alone would not say which printer is meant.
const OperationCodec<PrinterOperation>& describe(records::tag<PrinterOperation>) {
    using O = PrinterOperation;
    static const records::Tagged<O::Variant> tagged{
        "PrinterOperation",
        records::unit<O::Refresh>("Refresh"),
        records::unit<O::Discover>("Discover"),
        records::struct_variant<O::SetDefault>("SetDefault", records::lenient,
                                               {records::field("name", &O::SetDefault::name)}),
        records::struct_variant<O::SetEnabled>(
            "SetEnabled", records::lenient,
            {records::field("name", &O::SetEnabled::name),
             records::field("enabled", &O::SetEnabled::enabled)}),
        records::struct_variant<O::Remove>("Remove", records::lenient,
                                           {records::field("name", &O::Remove::name)}),
        records::struct_variant<O::CancelJob>("CancelJob", records::lenient,
                                              {records::field("id", &O::CancelJob::id)}),
        records::struct_variant<O::RetryJob>("RetryJob", records::lenient,
                                             {records::field("id", &O::RetryJob::id)})};
    static const OperationCodec<O> codec(tagged);
    return codec;
}

// Natural scrolling and pointer speed have separate touchpad and mouse alternatives, so a change
// to one device kind never stands for the other. The remaining alternatives name no device kind in
// their fields. SetActiveSource identifies its source by label, whereas KeyboardSourceOperation
// below moves and removes sources by index.
const OperationCodec<InputOperation>& describe(records::tag<InputOperation>) {
    using O = InputOperation;
    static const records::Tagged<O::Variant> tagged{
        "InputOperation",
        records::struct_variant<O::SetTouchpadNaturalScroll>(
            "SetTouchpadNaturalScroll", records::lenient,
            {records::field("enabled", &O::SetTouchpadNaturalScroll::enabled)}),
        records::struct_variant<O::SetMouseNaturalScroll>(
            "SetMouseNaturalScroll", records::lenient,
            {records::field("enabled", &O::SetMouseNaturalScroll::enabled)}),
        records::struct_variant<O::SetTapToClick>(
            "SetTapToClick", records::lenient,
            {records::field("enabled", &O::SetTapToClick::enabled)}),
        records::struct_variant<O::SetTouchpadPointerSpeed>(
            "SetTouchpadPointerSpeed", records::lenient,
            {records::field("value", &O::SetTouchpadPointerSpeed::value)}),
        records::struct_variant<O::SetMousePointerSpeed>(
            "SetMousePointerSpeed", records::lenient,
            {records::field("value", &O::SetMousePointerSpeed::value)}),
        records::struct_variant<O::SetKeyRepeat>(
            "SetKeyRepeat", records::lenient, {records::field("value", &O::SetKeyRepeat::value)}),
        records::struct_variant<O::SetTapDrag>(
            "SetTapDrag", records::lenient, {records::field("enabled", &O::SetTapDrag::enabled)}),
        records::struct_variant<O::SetDisableWhileTyping>(
            "SetDisableWhileTyping", records::lenient,
            {records::field("enabled", &O::SetDisableWhileTyping::enabled)}),
        records::struct_variant<O::SetMiddleEmulation>(
            "SetMiddleEmulation", records::lenient,
            {records::field("enabled", &O::SetMiddleEmulation::enabled)}),
        records::struct_variant<O::SetLeftHanded>(
            "SetLeftHanded", records::lenient,
            {records::field("enabled", &O::SetLeftHanded::enabled)}),
        records::struct_variant<O::SetTouchpadGestures>(
            "SetTouchpadGestures", records::lenient,
            {records::field("enabled", &O::SetTouchpadGestures::enabled)}),
        records::struct_variant<O::SetAccelerationProfile>(
            "SetAccelerationProfile", records::lenient,
            {records::field("profile", &O::SetAccelerationProfile::profile)}),
        records::struct_variant<O::SetComposeKey>("SetComposeKey", records::lenient,
                                                  {records::field("key", &O::SetComposeKey::key)}),
        records::struct_variant<O::SetActiveSource>(
            "SetActiveSource", records::lenient,
            {records::field("label", &O::SetActiveSource::label)})};
    static const OperationCodec<O> codec(tagged);
    return codec;
}

// Add takes a label because the source is not yet in the list; the other three take an index into
// it. An index means something only for the list as it stood when the operation was made. With
// sources A, B and C, removing index 1 drops B, and the same operation sent again would then refer
// to C. Both requests also encode to the same text, so their status keys are equal.
const OperationCodec<KeyboardSourceOperation>& describe(records::tag<KeyboardSourceOperation>) {
    using O = KeyboardSourceOperation;
    static const records::Tagged<O::Variant> tagged{
        "KeyboardSourceOperation",
        records::struct_variant<O::Add>("Add", records::lenient,
                                        {records::field("label", &O::Add::label)}),
        records::struct_variant<O::MoveUp>("MoveUp", records::lenient,
                                           {records::field("index", &O::MoveUp::index)}),
        records::struct_variant<O::MoveDown>("MoveDown", records::lenient,
                                             {records::field("index", &O::MoveDown::index)}),
        records::struct_variant<O::Remove>("Remove", records::lenient,
                                           {records::field("index", &O::Remove::index)})};
    static const OperationCodec<O> codec(tagged);
    return codec;
}

// SetHourCycle keeps a flag named "h24" where SetAutomaticTime uses "enabled", so the payload of
// one cannot stand in for the other even though each holds a single field. SetTimezone passes its
// zone along as given: nothing in this table checks it against a list of zones.
const OperationCodec<TimeDateOperation>& describe(records::tag<TimeDateOperation>) {
    using O = TimeDateOperation;
    static const records::Tagged<O::Variant> tagged{
        "TimeDateOperation",
        records::struct_variant<O::SetAutomaticTime>(
            "SetAutomaticTime", records::lenient,
            {records::field("enabled", &O::SetAutomaticTime::enabled)}),
        records::struct_variant<O::SetTimezone>(
            "SetTimezone", records::lenient,
            {records::field("timezone", &O::SetTimezone::timezone)}),
        records::struct_variant<O::SetHourCycle>("SetHourCycle", records::lenient,
                                                 {records::field("h24", &O::SetHourCycle::h24)})};
    static const OperationCodec<O> codec(tagged);
    return codec;
}

// ReviewRollback and Rollback are separate units, as are RefreshFirmware and InstallFirmware, so
// the step that looks and the step that acts cannot be confused by a missing field. The units
// carry no version or device. The three settings each use a field name of their own: "enabled",
// "schedule" and "allowed".
const OperationCodec<UpdateOperation>& describe(records::tag<UpdateOperation>) {
    using O = UpdateOperation;
    static const records::Tagged<O::Variant> tagged{
        "UpdateOperation",
        records::unit<O::Check>("Check"),
        records::unit<O::Restart>("Restart"),
        records::unit<O::ReviewRollback>("ReviewRollback"),
        records::unit<O::Rollback>("Rollback"),
        records::unit<O::RefreshFirmware>("RefreshFirmware"),
        records::unit<O::InstallFirmware>("InstallFirmware"),
        records::struct_variant<O::SetAutomatic>(
            "SetAutomatic", records::lenient,
            {records::field("enabled", &O::SetAutomatic::enabled)}),
        records::struct_variant<O::SetSchedule>(
            "SetSchedule", records::lenient,
            {records::field("schedule", &O::SetSchedule::schedule)}),
        records::struct_variant<O::SetMetered>(
            "SetMetered", records::lenient, {records::field("allowed", &O::SetMetered::allowed)})};
    static const OperationCodec<O> codec(tagged);
    return codec;
}

// Each alternative is a unit, so the payload holds no more than which of the four was chosen. It
// follows that this type has four possible status keys under one type name, and that repeated
// requests of one kind share a key.
const OperationCodec<StorageOperation>& describe(records::tag<StorageOperation>) {
    using O = StorageOperation;
    static const records::Tagged<O::Variant> tagged{
        "StorageOperation", records::unit<O::CleanupCaches>("CleanupCaches"),
        records::unit<O::FreeSyncedFiles>("FreeSyncedFiles"),
        records::unit<O::OpenDisks>("OpenDisks"), records::unit<O::OpenBackups>("OpenBackups")};
    static const OperationCodec<O> codec(tagged);
    return codec;
}

// Each alternative names its user, which keeps operations on different accounts apart in their
// status keys. For Remove, "remove_files" is part of the operation, so removing a user with the
// files and without them are two different requests, and a key made for one does not match the
// other.
const OperationCodec<UserOperation>& describe(records::tag<UserOperation>) {
    using O = UserOperation;
    static const records::Tagged<O::Variant> tagged{
        "UserOperation",
        records::struct_variant<O::SetAdmin>("SetAdmin", records::lenient,
                                             {records::field("username", &O::SetAdmin::username),
                                              records::field("admin", &O::SetAdmin::admin)}),
        records::struct_variant<O::SetAutologin>(
            "SetAutologin", records::lenient,
            {records::field("username", &O::SetAutologin::username),
             records::field("enabled", &O::SetAutologin::enabled)}),
        records::struct_variant<O::Remove>(
            "Remove", records::lenient,
            {records::field("username", &O::Remove::username),
             records::field("remove_files", &O::Remove::remove_files)})};
    static const OperationCodec<O> codec(tagged);
    return codec;
}

// SetService and SetWorkspace pair an identifier with a flag, so one alternative covers every
// service or workspace and a new one needs no change here. SetRole and SetReplication hold a
// single value each and name no target.
const OperationCodec<DeviceMeshOperation>& describe(records::tag<DeviceMeshOperation>) {
    using O = DeviceMeshOperation;
    static const records::Tagged<O::Variant> tagged{
        "DeviceMeshOperation",
        records::struct_variant<O::SetRole>("SetRole", records::lenient,
                                            {records::field("role", &O::SetRole::role)}),
        records::struct_variant<O::SetReplication>(
            "SetReplication", records::lenient,
            {records::field("replication", &O::SetReplication::replication)}),
        records::struct_variant<O::SetService>(
            "SetService", records::lenient,
            {records::field("service", &O::SetService::service),
             records::field("enabled", &O::SetService::enabled)}),
        records::struct_variant<O::SetWorkspace>(
            "SetWorkspace", records::lenient,
            {records::field("id", &O::SetWorkspace::id),
             records::field("enabled", &O::SetWorkspace::enabled)})};
    static const OperationCodec<O> codec(tagged);
    return codec;
}

// Install and Retry carry a revision beside the id; Start, Stop and Remove carry the id alone.
// Retrying one model at two revisions thus gives two status keys, while starting it gives the same
// key whatever revision is present. StageAccelerator names no model.
const OperationCodec<AgentModelOperation>& describe(records::tag<AgentModelOperation>) {
    using O = AgentModelOperation;
    static const records::Tagged<O::Variant> tagged{
        "AgentModelOperation",
        records::unit<O::StageAccelerator>("StageAccelerator"),
        records::struct_variant<O::Install>("Install", records::lenient,
                                            {records::field("id", &O::Install::id),
                                             records::field("revision", &O::Install::revision)}),
        records::struct_variant<O::Start>("Start", records::lenient,
                                          {records::field("id", &O::Start::id)}),
        records::struct_variant<O::Stop>("Stop", records::lenient,
                                         {records::field("id", &O::Stop::id)}),
        records::struct_variant<O::Retry>(
            "Retry", records::lenient,
            {records::field("id", &O::Retry::id), records::field("revision", &O::Retry::revision)}),
        records::struct_variant<O::Remove>("Remove", records::lenient,
                                           {records::field("id", &O::Remove::id)})};
    static const OperationCodec<O> codec(tagged);
    return codec;
}

// The form steps are units: SubmitForm and SubmitReauthentication carry none of what was typed, so
// the code that runs them has to take the entries from elsewhere, and these payloads hold no
// credentials. Add names a kind because there is no account id yet, while Open, Edit,
// Reauthenticate, Test and Remove refer to an existing account by id.
const OperationCodec<AccountOperation>& describe(records::tag<AccountOperation>) {
    using O = AccountOperation;
    static const records::Tagged<O::Variant> tagged{
        "AccountOperation",
        records::struct_variant<O::Add>("Add", records::lenient,
                                        {records::field("kind", &O::Add::kind)}),
        records::struct_variant<O::Open>("Open", records::lenient,
                                         {records::field("id", &O::Open::id)}),
        records::struct_variant<O::Edit>("Edit", records::lenient,
                                         {records::field("id", &O::Edit::id)}),
        records::struct_variant<O::Reauthenticate>("Reauthenticate", records::lenient,
                                                   {records::field("id", &O::Reauthenticate::id)}),
        records::unit<O::SubmitForm>("SubmitForm"),
        records::unit<O::CancelForm>("CancelForm"),
        records::unit<O::SubmitReauthentication>("SubmitReauthentication"),
        records::unit<O::CancelReauthentication>("CancelReauthentication"),
        records::struct_variant<O::Test>("Test", records::lenient,
                                         {records::field("id", &O::Test::id)}),
        records::struct_variant<O::Remove>("Remove", records::lenient,
                                           {records::field("id", &O::Remove::id)})};
    static const OperationCodec<O> codec(tagged);
    return codec;
}

// Add takes a protocol, and the other alternatives take the id of an existing provider. SetDetails
// carries the label, endpoint and model together, so an editor that changes one of them still
// sends the other two along with it, and the receiver gets one consistent set instead of three
// separate changes.
const OperationCodec<AgentProviderOperation>& describe(records::tag<AgentProviderOperation>) {
    using O = AgentProviderOperation;
    static const records::Tagged<O::Variant> tagged{
        "AgentProviderOperation",
        records::struct_variant<O::Add>("Add", records::lenient,
                                        {records::field("protocol", &O::Add::protocol)}),
        records::struct_variant<O::SetProtocol>(
            "SetProtocol", records::lenient,
            {records::field("id", &O::SetProtocol::id),
             records::field("protocol", &O::SetProtocol::protocol)}),
        records::struct_variant<O::SetEnabled>(
            "SetEnabled", records::lenient,
            {records::field("id", &O::SetEnabled::id),
             records::field("enabled", &O::SetEnabled::enabled)}),
        records::struct_variant<O::Remove>("Remove", records::lenient,
                                           {records::field("id", &O::Remove::id)}),
        records::struct_variant<O::SetDefault>("SetDefault", records::lenient,
                                               {records::field("id", &O::SetDefault::id)}),
        records::struct_variant<O::SetDetails>(
            "SetDetails", records::lenient,
            {records::field("id", &O::SetDetails::id),
             records::field("label", &O::SetDetails::label),
             records::field("endpoint", &O::SetDetails::endpoint),
             records::field("model", &O::SetDetails::model)})};
    static const OperationCodec<O> codec(tagged);
    return codec;
}

// Encodes through the records layer and cuts its error down to the message, so callers deal with
// plain strings on both sides. The other encoders in this file are built on it, which makes it the
// one place where an operation becomes text.
template <Operation Op>
std::expected<std::string, std::string> operation_json(const Op& op) {
    auto text = records::encode_text(op);
    // The records error is an object with more than one possible use, while this function promises
    // a string, so the result cannot be returned as it is; the message and the text are each moved
    // into a new expected.
    if (!text) return std::unexpected(std::move(text.error().message));
    return std::move(*text);
}

// Asks the static codec for the name of the alternative that op holds now. That is the quoted name
// from the describe table, for example "SetMono" for an AudioOperation holding SetMono, without
// the field values. No JSON is produced, so this has no failure to report.
template <Operation Op>
std::string_view operation_variant_name(const Op& op) {
    return describe(records::tag<Op>{}).name_of(op);
}

// Joins the type name with the encoded operation to form an action. The type name comes from the
// caller and is not compared with Op, so the caller must pass the name that belongs to the
// operation; a receiver has nothing else to tell it which decoder to use. An encoding failure is
// returned as an ActionError, unlike encode_fixed below, which has no error result.
template <Operation Op>
std::expected<vyrn_actions::EncodedAction, vyrn_actions::ActionError> encode_operation_action(
    std::string_view type, const Op& op) {
    auto text = operation_json(op);
    if (!text) return std::unexpected(vyrn_actions::ActionError::encode(std::move(text.error())));
    return vyrn_actions::EncodedAction{std::string(type), std::move(*text)};
}

// The reverse of operation_json, again with the error reduced to its message. The payload does not
// say which operation type it belongs to, so the caller has to choose Op from the action's type
// name first. This matters because some names occur in several types: "Remove" is an alternative
// of the printer, user and account operations, among others.
template <Operation Op>
std::expected<Op, std::string> decode_operation(std::string_view payload) {
    auto op = records::decode<Op>(payload);
    if (!op) return std::unexpected(std::move(op.error().message));
    return std::move(*op);
}

// Makes the key by which one operation is recognised: the type name, a colon, and the JSON text of
// the operation. Since the text includes the field values, setting the output volume to two
// different values gives two keys, while the same request made twice gives one. The type name
// keeps types apart whose texts would be equal, such as Refresh for the network and Refresh for
// Bluetooth, which start with "settings.network-operation:" and "settings.bluetooth-operation:".
template <DeviceLocalOperation Op>
std::string operation_status_key(std::string_view type, const Op& op) {
    std::string key(type);
    key += ':';
    // The key is always returned, even when encoding fails; it then ends after the colon.
    // Operations of one type that fail to encode therefore share the key made of the type name and
    // the colon, for example "settings.audio-operation:".
    if (auto text = operation_json(op)) key += *text;
    return key;
}

// Other source files see the templates' declarations but not their bodies, so they link against
// the instantiations listed from here on. Leaving one out shows up as an undefined symbol at link
// time and not as a compile error here. The blocks must follow the template definitions above. A
// device-local type has five lines: JSON text, encoded action, decoder, alternative name and
// status key.
template std::expected<std::string, std::string> operation_json<AudioOperation>(
    const AudioOperation&);
template std::expected<vyrn_actions::EncodedAction, vyrn_actions::ActionError>
encode_operation_action<AudioOperation>(std::string_view, const AudioOperation&);
template std::expected<AudioOperation, std::string> decode_operation<AudioOperation>(
    std::string_view);
template std::string_view operation_variant_name<AudioOperation>(const AudioOperation&);
template std::string operation_status_key<AudioOperation>(std::string_view, const AudioOperation&);
template std::expected<std::string, std::string> operation_json<DisplayOperation>(
    const DisplayOperation&);
template std::expected<vyrn_actions::EncodedAction, vyrn_actions::ActionError>
encode_operation_action<DisplayOperation>(std::string_view, const DisplayOperation&);
template std::expected<DisplayOperation, std::string> decode_operation<DisplayOperation>(
    std::string_view);
template std::string_view operation_variant_name<DisplayOperation>(const DisplayOperation&);
template std::string operation_status_key<DisplayOperation>(std::string_view,
                                                            const DisplayOperation&);
template std::expected<std::string, std::string> operation_json<PowerOperation>(
    const PowerOperation&);
template std::expected<vyrn_actions::EncodedAction, vyrn_actions::ActionError>
encode_operation_action<PowerOperation>(std::string_view, const PowerOperation&);
template std::expected<PowerOperation, std::string> decode_operation<PowerOperation>(
    std::string_view);
template std::string_view operation_variant_name<PowerOperation>(const PowerOperation&);
template std::string operation_status_key<PowerOperation>(std::string_view, const PowerOperation&);
template std::expected<std::string, std::string> operation_json<NetworkOperation>(
    const NetworkOperation&);
template std::expected<vyrn_actions::EncodedAction, vyrn_actions::ActionError>
encode_operation_action<NetworkOperation>(std::string_view, const NetworkOperation&);
template std::expected<NetworkOperation, std::string> decode_operation<NetworkOperation>(
    std::string_view);
template std::string_view operation_variant_name<NetworkOperation>(const NetworkOperation&);
// The status key line stands last in each block that has one. It is subject to the
// DeviceLocalOperation constraint, so adding it for a type that does not satisfy the concept is
// refused by the compiler.
template std::string operation_status_key<NetworkOperation>(std::string_view,
                                                            const NetworkOperation&);
template std::expected<std::string, std::string> operation_json<BluetoothOperation>(
    const BluetoothOperation&);
template std::expected<vyrn_actions::EncodedAction, vyrn_actions::ActionError>
encode_operation_action<BluetoothOperation>(std::string_view, const BluetoothOperation&);
template std::expected<BluetoothOperation, std::string> decode_operation<BluetoothOperation>(
    std::string_view);
template std::string_view operation_variant_name<BluetoothOperation>(const BluetoothOperation&);
template std::string operation_status_key<BluetoothOperation>(std::string_view,
                                                              const BluetoothOperation&);
template std::expected<std::string, std::string> operation_json<PrinterOperation>(
    const PrinterOperation&);
template std::expected<vyrn_actions::EncodedAction, vyrn_actions::ActionError>
encode_operation_action<PrinterOperation>(std::string_view, const PrinterOperation&);
template std::expected<PrinterOperation, std::string> decode_operation<PrinterOperation>(
    std::string_view);
template std::string_view operation_variant_name<PrinterOperation>(const PrinterOperation&);
template std::string operation_status_key<PrinterOperation>(std::string_view,
                                                            const PrinterOperation&);
template std::expected<std::string, std::string> operation_json<InputOperation>(
    const InputOperation&);
template std::expected<vyrn_actions::EncodedAction, vyrn_actions::ActionError>
encode_operation_action<InputOperation>(std::string_view, const InputOperation&);
template std::expected<InputOperation, std::string> decode_operation<InputOperation>(
    std::string_view);
template std::string_view operation_variant_name<InputOperation>(const InputOperation&);
template std::string operation_status_key<InputOperation>(std::string_view, const InputOperation&);
// KeyboardSourceOperation is a type of its own and not part of InputOperation, so it needs its own
// block here, its own describe overload and its own row in kStatusKeyTypes.
template std::expected<std::string, std::string> operation_json<KeyboardSourceOperation>(
    const KeyboardSourceOperation&);
template std::expected<vyrn_actions::EncodedAction, vyrn_actions::ActionError>
encode_operation_action<KeyboardSourceOperation>(std::string_view, const KeyboardSourceOperation&);
template std::expected<KeyboardSourceOperation, std::string>
    decode_operation<KeyboardSourceOperation>(std::string_view);
template std::string_view operation_variant_name<KeyboardSourceOperation>(
    const KeyboardSourceOperation&);
template std::string operation_status_key<KeyboardSourceOperation>(std::string_view,
                                                                   const KeyboardSourceOperation&);
template std::expected<std::string, std::string> operation_json<TimeDateOperation>(
    const TimeDateOperation&);
template std::expected<vyrn_actions::EncodedAction, vyrn_actions::ActionError>
encode_operation_action<TimeDateOperation>(std::string_view, const TimeDateOperation&);
template std::expected<TimeDateOperation, std::string> decode_operation<TimeDateOperation>(
    std::string_view);
template std::string_view operation_variant_name<TimeDateOperation>(const TimeDateOperation&);
template std::string operation_status_key<TimeDateOperation>(std::string_view,
                                                             const TimeDateOperation&);
template std::expected<std::string, std::string> operation_json<UpdateOperation>(
    const UpdateOperation&);
template std::expected<vyrn_actions::EncodedAction, vyrn_actions::ActionError>
encode_operation_action<UpdateOperation>(std::string_view, const UpdateOperation&);
template std::expected<UpdateOperation, std::string> decode_operation<UpdateOperation>(
    std::string_view);
template std::string_view operation_variant_name<UpdateOperation>(const UpdateOperation&);
template std::string operation_status_key<UpdateOperation>(std::string_view,
                                                           const UpdateOperation&);
template std::expected<std::string, std::string> operation_json<StorageOperation>(
    const StorageOperation&);
template std::expected<vyrn_actions::EncodedAction, vyrn_actions::ActionError>
encode_operation_action<StorageOperation>(std::string_view, const StorageOperation&);
template std::expected<StorageOperation, std::string> decode_operation<StorageOperation>(
    std::string_view);
template std::string_view operation_variant_name<StorageOperation>(const StorageOperation&);
template std::string operation_status_key<StorageOperation>(std::string_view,
                                                            const StorageOperation&);
template std::expected<std::string, std::string> operation_json<UserOperation>(
    const UserOperation&);
template std::expected<vyrn_actions::EncodedAction, vyrn_actions::ActionError>
encode_operation_action<UserOperation>(std::string_view, const UserOperation&);
template std::expected<UserOperation, std::string> decode_operation<UserOperation>(
    std::string_view);
template std::string_view operation_variant_name<UserOperation>(const UserOperation&);
template std::string operation_status_key<UserOperation>(std::string_view, const UserOperation&);
template std::expected<std::string, std::string> operation_json<DeviceMeshOperation>(
    const DeviceMeshOperation&);
template std::expected<vyrn_actions::EncodedAction, vyrn_actions::ActionError>
encode_operation_action<DeviceMeshOperation>(std::string_view, const DeviceMeshOperation&);
template std::expected<DeviceMeshOperation, std::string> decode_operation<DeviceMeshOperation>(
    std::string_view);
template std::string_view operation_variant_name<DeviceMeshOperation>(const DeviceMeshOperation&);
template std::string operation_status_key<DeviceMeshOperation>(std::string_view,
                                                               const DeviceMeshOperation&);
template std::expected<std::string, std::string> operation_json<AgentModelOperation>(
    const AgentModelOperation&);
template std::expected<vyrn_actions::EncodedAction, vyrn_actions::ActionError>
encode_operation_action<AgentModelOperation>(std::string_view, const AgentModelOperation&);
template std::expected<AgentModelOperation, std::string> decode_operation<AgentModelOperation>(
    std::string_view);
template std::string_view operation_variant_name<AgentModelOperation>(const AgentModelOperation&);
template std::string operation_status_key<AgentModelOperation>(std::string_view,
                                                               const AgentModelOperation&);
// This block and the one for AgentProviderOperation have four instantiations each and no
// operation_status_key. In step with that, neither type has a row in kStatusKeyTypes, so their
// type names are not reported as device-local and no key can be looked up for them. Moving either
// type to the device-local side means changing both places together.
template std::expected<std::string, std::string> operation_json<AccountOperation>(
    const AccountOperation&);
template std::expected<vyrn_actions::EncodedAction, vyrn_actions::ActionError>
encode_operation_action<AccountOperation>(std::string_view, const AccountOperation&);
template std::expected<AccountOperation, std::string> decode_operation<AccountOperation>(
    std::string_view);
template std::string_view operation_variant_name<AccountOperation>(const AccountOperation&);
template std::expected<std::string, std::string> operation_json<AgentProviderOperation>(
    const AgentProviderOperation&);
template std::expected<vyrn_actions::EncodedAction, vyrn_actions::ActionError>
encode_operation_action<AgentProviderOperation>(std::string_view, const AgentProviderOperation&);
template std::expected<AgentProviderOperation, std::string>
    decode_operation<AgentProviderOperation>(std::string_view);
template std::string_view operation_variant_name<AgentProviderOperation>(
    const AgentProviderOperation&);

namespace {

// Encodes an operation for callers that need an EncodedAction outright, such as those filling a
// spec through encoded_fixed_spec. The type name comes from OperationTraits and not from a
// parameter, so it cannot disagree with Op. The template is local to this file; the named
// functions further down are the way to reach it from outside.
template <Operation Op>
vyrn_actions::EncodedAction encode_fixed(const Op& op) {
    // Being constexpr, this makes the build fail when an operation type has no constant type name
    // in its traits, instead of producing an action with a wrong type at run time.
    constexpr std::string_view type = OperationTraits<Op>::type_name;
    auto text = operation_json(op);
    // The result type leaves no room for an error, so a failed encoding yields an action with the
    // right type name and an empty payload. Callers that must tell failure from success use
    // encode_operation_action. The name is copied into a string because the action holds its own
    // text.
    return vyrn_actions::EncodedAction{std::string(type), text ? std::move(*text) : std::string()};
}

// Computes a key from encoded text by decoding it and encoding it again. The detour brings the
// text to one form: two payloads that differ only in spacing decode to equal operations and so
// give the same key, which joining the raw payload to the type name would not do. The result also
// matches the key made directly from the operation, provided the same type name is used.
template <DeviceLocalOperation Op>
std::expected<std::string, std::string> status_key_of(std::string_view type,
                                                      std::string_view payload) {
    auto op = decode_operation<Op>(payload);
    // A payload that does not decode ends here with the decoder's message. Without this check the
    // next line would read a value that is not there.
    if (!op) return std::unexpected(std::move(op.error()));
    return operation_status_key(type, *op);
}

using StatusKeyFn = std::expected<std::string, std::string> (*)(std::string_view, std::string_view);

// One row of the lookup from a type name known at run time to code compiled for one operation
// type. Each instance of status_key_of has a different Op inside but the same signature, which is
// what lets them share one function pointer type.
struct StatusKeyEntry {
    std::string_view type;
    StatusKeyFn fn;
};

// Lists the fourteen device-local types, and serves both as the membership test and as the
// dispatch table, so the two answers cannot disagree. The names are written out here and are not
// taken from OperationTraits, so a changed type name has to be changed in this table as well;
// otherwise the lookup treats the new name as unknown. The names are unique, so the order of the
// rows has no effect on the result.
constexpr StatusKeyEntry kStatusKeyTypes[] = {
    {"settings.audio-operation", &status_key_of<AudioOperation>},
    {"settings.display-operation", &status_key_of<DisplayOperation>},
    {"settings.power-operation", &status_key_of<PowerOperation>},
    {"settings.network-operation", &status_key_of<NetworkOperation>},
    {"settings.bluetooth-operation", &status_key_of<BluetoothOperation>},
    {"settings.printer-operation", &status_key_of<PrinterOperation>},
    {"settings.input-operation", &status_key_of<InputOperation>},
    {"settings.keyboard-source-operation", &status_key_of<KeyboardSourceOperation>},
    {"settings.time-date-operation", &status_key_of<TimeDateOperation>},
    {"settings.update-operation", &status_key_of<UpdateOperation>},
    {"settings.storage-operation", &status_key_of<StorageOperation>},
    {"settings.user-operation", &status_key_of<UserOperation>},
    {"settings.device-mesh-operation", &status_key_of<DeviceMeshOperation>},
    {"settings.agent-model-operation", &status_key_of<AgentModelOperation>},
};

}  // namespace

// This function and the six after it give encode_fixed an ordinary name for one operation type
// each. Callers outside this file cannot reach the template itself. They share its handling of
// failure: the action comes back with its type name and an empty payload.
vyrn_actions::EncodedAction encode_audio_operation(const AudioOperation& op) {
    return encode_fixed(op);
}
vyrn_actions::EncodedAction encode_input_operation(const InputOperation& op) {
    return encode_fixed(op);
}
// These wrappers exist for seven of the sixteen operation types. The other types are encoded from
// outside through encode_operation_action, where the caller supplies the type name and receives
// any error.
vyrn_actions::EncodedAction encode_power_operation(const PowerOperation& op) {
    return encode_fixed(op);
}
vyrn_actions::EncodedAction encode_update_operation(const UpdateOperation& op) {
    return encode_fixed(op);
}
vyrn_actions::EncodedAction encode_display_operation(const DisplayOperation& op) {
    return encode_fixed(op);
}
vyrn_actions::EncodedAction encode_time_date_operation(const TimeDateOperation& op) {
    return encode_fixed(op);
}
vyrn_actions::EncodedAction encode_device_mesh_operation(const DeviceMeshOperation& op) {
    return encode_fixed(op);
}

// Looks at the name alone, so true means that a decoder is known for the type, not that a given
// payload will decode. "settings.user-operation" is found; an empty name or one that differs in
// letter case is not, because the comparison is exact.
bool is_device_local_operation_type(std::string_view type) {
    // A linear scan is enough for a table this short, and it spares the rows from having to be
    // kept sorted.
    return std::any_of(std::begin(kStatusKeyTypes), std::end(kStatusKeyTypes),
                       [&](const StatusKeyEntry& e) { return e.type == type; });
}

// The route to a status key for a caller that has an encoded action and not the operation itself.
// It can fail in two ways: an unlisted type gives the fixed message at the end, and a listed type
// with a payload that does not decode gives the decoder's message. Calling
// is_device_local_operation_type first rules out the first case but not the second.
std::expected<std::string, std::string> device_local_operation_status_key(
    std::string_view type, std::string_view payload) {
    for (const auto& entry : kStatusKeyTypes) {
        // The first row with an equal name settles the matter, and its failure is returned as it
        // is; a payload is never tried against another type's decoder. For
        // "settings.power-operation" the third row matches and the payload is read as a
        // PowerOperation. The type is passed along because it becomes the front part of the key.
        if (entry.type == type) return entry.fn(type, payload);
    }
    // Reached when no row matched, which includes the account and agent provider operations as
    // well as names that belong to no operation at all.
    return std::unexpected(std::string("unknown device-local operation type"));
}

}  // namespace settings
