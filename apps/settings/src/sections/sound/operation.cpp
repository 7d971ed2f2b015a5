/*
 * Binds each Sound operation variant to the name and field names it is encoded and decoded with.
 * The table is built once, inside describe, and encode_audio_operation passes an operation to the
 * shared encoder. The explicit instantiations at the end emit the JSON, decoding and variant-name
 * functions for AudioOperation here, so other source files can link to them.
 */
#include "sections/sound/operation.h"

#include "operations/codec.h"

namespace settings::sections::sound {

// The tag argument is unnamed and unread; its type alone selects this overload. The reference
// returned is to a static, so it stays valid after the call and callers share one codec.
const OperationCodec<AudioOperation>& describe(records::tag<AudioOperation>) {
    using O = AudioOperation;
    // The quoted names are the encoded form and the member pointers say where each value lives, so
    // changing a string changes the format, while renaming a member does not. A new variant of
    // AudioOperation needs an entry here with a field for each member: TestChannel pairs "left"
    // with its bool, while the two toggles are units because they carry no data.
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
    // Declared after the table it is built from: statics in a function are initialised in order on
    // the first call and destroyed in reverse.
    static const OperationCodec<O> codec(tagged);
    return codec;
}

vyrn_actions::EncodedAction encode_audio_operation(const AudioOperation& op) {
    return encode_fixed_operation(op);
}

}  // namespace settings::sections::sound

namespace settings {

template std::expected<std::string, std::string> operation_json<sections::sound::AudioOperation>(
    const sections::sound::AudioOperation&);
// Decoding can fail, so the error side of the result carries text in place of an operation.
template std::expected<sections::sound::AudioOperation, std::string>
    decode_operation<sections::sound::AudioOperation>(std::string_view);
template std::string_view operation_variant_name<sections::sound::AudioOperation>(
    const sections::sound::AudioOperation&);

}  // namespace settings
