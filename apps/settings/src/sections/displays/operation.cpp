/*
 * Maps display operations to and from their encoded form through one table, which pairs each
 * variant with a written name and its fields with written keys. describe() builds the table on
 * first use and returns a codec made from it. encode_display_operation passes an operation to the
 * shared encoder, and the instantiations at the end provide the JSON, decoding and variant-name
 * functions for DisplayOperation. The names and keys are string literals, separate from the C++
 * identifiers: renaming a struct leaves the encoded form alone, while editing a string changes it.
 */
#include "sections/displays/operation.h"

#include "operations/codec.h"
#include "prefbase/hardware_json.hpp"

namespace settings::sections::displays {

// The tag parameter is unnamed and unread; its type alone selects this overload for
// DisplayOperation. The returned reference stays valid until the program's statics are destroyed,
// so callers need no copy.
const OperationCodec<DisplayOperation>& describe(records::tag<DisplayOperation>) {
    using O = DisplayOperation;
    // Entries stand in the same order as the arguments of OperationOf in the header. A new variant
    // needs an entry here as well as its struct, its place in that list and its alias. Each field
    // pairs a key with a pointer to member: SetPrimary{"DP-1", true} takes its "connector" key
    // from one member and "primary" from the other. Apply, Confirm and Revert have no members and
    // are therefore units.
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
        records::struct_variant<O::SetMode>("SetMode", records::lenient,
                                            {records::field("connector", &O::SetMode::connector),
                                             records::field("mode", &O::SetMode::mode)}),
        records::struct_variant<O::SetTransform>(
            "SetTransform", records::lenient,
            {records::field("connector", &O::SetTransform::connector),
             records::field("transform", &O::SetTransform::transform)}),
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
    // Declared after the table because it is constructed from it; function statics are also
    // destroyed in reverse order, so the codec goes first. Initialisation of both runs once, even
    // when several threads make the first call.
    static const OperationCodec<O> codec(tagged);
    return codec;
}

// Returns an EncodedAction rather than an expected, so a caller gets no error to inspect.
vyrn_actions::EncodedAction encode_display_operation(const DisplayOperation& op) {
    return encode_fixed_operation(op);
}

}  // namespace settings::sections::displays

namespace settings {

// Explicit instantiation emits the template's code in this translation unit, so other units can
// link to it without seeing the template's body.
template std::expected<std::string, std::string>
operation_json<sections::displays::DisplayOperation>(const sections::displays::DisplayOperation&);
// Decoding reports failure through the string side of the expected. It yields an operation only;
// the check against the live outputs is the separate validate_operation.
template std::expected<sections::displays::DisplayOperation, std::string>
    decode_operation<sections::displays::DisplayOperation>(std::string_view);
// The result is a view, so it owns no characters of its own.
template std::string_view operation_variant_name<sections::displays::DisplayOperation>(
    const sections::displays::DisplayOperation&);

}  // namespace settings
