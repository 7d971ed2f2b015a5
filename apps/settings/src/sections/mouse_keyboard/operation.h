/*
 * Declares the changes the Mouse & Keyboard section can request, as two closed sets of small value
 * types, with the functions that carry them out. A control's request travels as an InputOperation
 * or KeyboardSourceOperation under the type name given by its OperationTraits. The change
 * functions edit an InputPrefs held in memory and return a message or an error; the apply
 * functions run the same change inside one edit of the settings document. Choices and layouts are
 * carried by their visible label and translated to stored values only when applied.
 */
#pragma once
// The operations of the Mouse & Keyboard section.

#include <cstdint>
#include <string>
#include <vector>

#include "settings/operations/operation.h"
#include "settings/operations/validation.h"
#include "settings/prefs/keyboard_layouts.h"

namespace settings {
// A forward declaration is enough, since InputPrefs appears below only by reference.
struct InputPrefs;
}

namespace settings::sections::mouse_keyboard {

// The variants of InputOperation.
namespace input_operation {
// Sets the touchpad's own value; the older shared natural_scroll is left as it is.
struct SetTouchpadNaturalScroll {
    bool enabled = false;
    friend bool operator==(const SetTouchpadNaturalScroll&,
                           const SetTouchpadNaturalScroll&) = default;
};
// Sets the mouse's own value, independent of the touchpad's.
struct SetMouseNaturalScroll {
    bool enabled = false;
    friend bool operator==(const SetMouseNaturalScroll&, const SetMouseNaturalScroll&) = default;
};
struct SetTapToClick {
    bool enabled = false;
    friend bool operator==(const SetTapToClick&, const SetTapToClick&) = default;
};
// The number is passed through check_unit_interval when applied; if that refuses it, the stored
// speed stays.
struct SetTouchpadPointerSpeed {
    double value = 0.0;
    friend bool operator==(const SetTouchpadPointerSpeed&,
                           const SetTouchpadPointerSpeed&) = default;
};
// Checked like the touchpad speed, but stored separately, so the two devices can differ.
struct SetMousePointerSpeed {
    double value = 0.0;
    friend bool operator==(const SetMousePointerSpeed&, const SetMousePointerSpeed&) = default;
};
// Applying this also clears any explicit delay and rate, which would otherwise go on deciding what
// the slider shows.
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
// Holds a label from kAccelerationProfiles, matched exactly: "Flat" is accepted and stored as
// "flat", while "flat" itself is refused.
struct SetAccelerationProfile {
    std::string profile;
    friend bool operator==(const SetAccelerationProfile&, const SetAccelerationProfile&) = default;
};
// Holds a label from kComposeKeys: "Right Alt" is stored as "ralt", and "Disabled" clears the
// setting.
struct SetComposeKey {
    std::string key;
    friend bool operator==(const SetComposeKey&, const SetComposeKey&) = default;
};
// Holds the catalogue's name of a layout, not its id. The layout must already be in the list of
// active sources; this operation only switches between them.
struct SetActiveSource {
    std::string label;
    friend bool operator==(const SetActiveSource&, const SetActiveSource&) = default;
};
}  // namespace input_operation

// Carried under "settings.input-operation".
struct InputOperation
    : OperationOf<input_operation::SetTouchpadNaturalScroll, input_operation::SetMouseNaturalScroll,
                  input_operation::SetTapToClick, input_operation::SetTouchpadPointerSpeed,
                  input_operation::SetMousePointerSpeed, input_operation::SetKeyRepeat,
                  input_operation::SetTapDrag, input_operation::SetDisableWhileTyping,
                  input_operation::SetMiddleEmulation, input_operation::SetLeftHanded,
                  input_operation::SetTouchpadGestures, input_operation::SetAccelerationProfile,
                  input_operation::SetComposeKey, input_operation::SetActiveSource> {
    using OperationOf::OperationOf;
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
};

// The variants of KeyboardSourceOperation.
namespace keyboard_source_operation {
// Holds the catalogue's name of a layout that is not yet in the list. Applying it appends the
// source and makes it the active one; a fifth source is refused.
struct Add {
    std::string label;
    friend bool operator==(const Add&, const Add&) = default;
};
// The index is zero-based and checked against the list as it stands when the operation is applied.
// The default of 0 is refused, since the first source has nothing above it.
struct MoveUp {
    std::uint64_t index = 0;
    friend bool operator==(const MoveUp&, const MoveUp&) = default;
};
// Swaps the source with the one after it, so the last index is refused.
struct MoveDown {
    std::uint64_t index = 0;
    friend bool operator==(const MoveDown&, const MoveDown&) = default;
};
// Refused when only one source is left. If the active source is removed, a neighbour takes over.
struct Remove {
    std::uint64_t index = 0;
    friend bool operator==(const Remove&, const Remove&) = default;
};
}  // namespace keyboard_source_operation

// Carried under "settings.keyboard-source-operation".
struct KeyboardSourceOperation
    : OperationOf<keyboard_source_operation::Add, keyboard_source_operation::MoveUp,
                  keyboard_source_operation::MoveDown, keyboard_source_operation::Remove> {
    using OperationOf::OperationOf;
    using Add = keyboard_source_operation::Add;
    using MoveUp = keyboard_source_operation::MoveUp;
    using MoveDown = keyboard_source_operation::MoveDown;
    using Remove = keyboard_source_operation::Remove;
};

// Under its own type; a payload that cannot be written becomes an empty payload.
vyrn_actions::EncodedAction encode_input_operation(const InputOperation& op);

// The root widget applies these itself. `catalog` is the keyboard layout catalogue (id, label).

// The change of one input operation to the input section, without reading or writing the
// document.
AppliedOperation change_input_prefs(InputPrefs& input, const InputOperation& op,
                                    const std::vector<LayoutEntry>& catalog);
// The change of one keyboard-source operation to the input section's layout list.
AppliedOperation change_keyboard_sources(InputPrefs& input, const KeyboardSourceOperation& op,
                                         const std::vector<LayoutEntry>& catalog);

// Change the input section and normalise it in one edit of the settings document; a refused
// change writes nothing.
AppliedOperation apply_input_operation(const InputOperation& op,
                                       const std::vector<LayoutEntry>& catalog);
// Both apply functions normalise the section before the change as well, so an index counts
// positions in the normalised list, the same list the model builds its rows from.
AppliedOperation apply_keyboard_source_operation(const KeyboardSourceOperation& op,
                                                 const std::vector<LayoutEntry>& catalog);

}  // namespace settings::sections::mouse_keyboard

namespace settings {

// A specialisation must be declared in the template's own namespace and before anything uses it
// for this type, so it sits beside the operation in the header.
template <>
struct OperationTraits<sections::mouse_keyboard::InputOperation> {
    // Identifies the payload's type, so it must differ from the name of the other operation type.
    static constexpr std::string_view type_name = "settings.input-operation";
    static constexpr bool has_status_key = true;
};

template <>
struct OperationTraits<sections::mouse_keyboard::KeyboardSourceOperation> {
    // Separate from the input operations, so that Add or Remove is decoded against its own set of
    // variants.
    static constexpr std::string_view type_name = "settings.keyboard-source-operation";
    static constexpr bool has_status_key = true;
};

}  // namespace settings
