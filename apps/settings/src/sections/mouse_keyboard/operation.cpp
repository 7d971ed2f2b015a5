/*
 * Defines how the section's two operation types are written to and read from their serialised
 * form. Each describe overload maps every variant to a tag name and its one field, and builds a
 * codec from that table on first use. The explicit instantiations at the end emit the shared JSON,
 * decoding and variant-name templates for both types. A new variant therefore has to be added to
 * the OperationOf list in the header and to the table here.
 */
#include "sections/mouse_keyboard/operation.h"

#include "operations/codec.h"

namespace settings::sections::mouse_keyboard {

// The parameter is unnamed because only its type matters: it selects the overload for this
// operation type.
const OperationCodec<InputOperation>& describe(records::tag<InputOperation>) {
    using O = InputOperation;
    // The quoted tags and field names are the serialised form, so renaming one changes which
    // payloads can be decoded, even though the C++ still compiles. A SetTapToClick, for example,
    // is described by its tag and the single field "enabled". The entries stand in the same order
    // as the alternatives of InputOperation.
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
    // Built from the table above, so it must be declared after it. Both are function-local
    // statics: initialised once, on the first call, even when several threads arrive together.
    static const OperationCodec<O> codec(tagged);
    // The reference stays valid after the call because the codec has static storage.
    return codec;
}

// Works like the overload for InputOperation. Add carries a catalogue name, while the other three
// carry a position in the source list.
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
    // Depends on the table above, as in the other overload.
    static const OperationCodec<O> codec(tagged);
    return codec;
}

// An ordinary function over the shared template, so that callers can encode an input operation
// through its declaration in operation.h.
vyrn_actions::EncodedAction encode_input_operation(const InputOperation& op) {
    return encode_fixed_operation(op);
}

}  // namespace settings::sections::mouse_keyboard

namespace settings {

// These stand in namespace settings because an explicit instantiation must be placed in a
// namespace that encloses its template. Each operation type needs the same three: to JSON, from
// JSON and the variant's name.
template std::expected<std::string, std::string> operation_json<
    sections::mouse_keyboard::InputOperation>(const sections::mouse_keyboard::InputOperation&);
template std::expected<sections::mouse_keyboard::InputOperation, std::string>
    decode_operation<sections::mouse_keyboard::InputOperation>(std::string_view);
template std::string_view operation_variant_name<sections::mouse_keyboard::InputOperation>(
    const sections::mouse_keyboard::InputOperation&);
// The same three for the keyboard-source operations.
template std::expected<std::string, std::string>
operation_json<sections::mouse_keyboard::KeyboardSourceOperation>(
    const sections::mouse_keyboard::KeyboardSourceOperation&);
template std::expected<sections::mouse_keyboard::KeyboardSourceOperation, std::string>
    decode_operation<sections::mouse_keyboard::KeyboardSourceOperation>(std::string_view);
template std::string_view operation_variant_name<sections::mouse_keyboard::KeyboardSourceOperation>(
    const sections::mouse_keyboard::KeyboardSourceOperation&);

}  // namespace settings
