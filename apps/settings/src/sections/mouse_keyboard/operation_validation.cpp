// The input and keyboard-source operations, which the root widget applies to the settings
// document itself.
#include <algorithm>
#include <optional>
#include <utility>

#include "operations/checks.h"
#include "sections/mouse_keyboard/choices.h"
#include "sections/mouse_keyboard/operation.h"
#include "settings/prefs/prefs.h"

namespace settings::sections::mouse_keyboard {

using checks::overloaded;

namespace {

// Goes from a visible name to an id, the reverse of display_name. The match is exact, and the
// first entry wins if two share a name. The pointer refers into `catalog`, so it is valid only
// while that vector lives unchanged; null means no such name.
const std::string* layout_id_for_label(const std::vector<LayoutEntry>& catalog,
                                       std::string_view label) {
    for (const auto& [id, entry_label] : catalog)
        if (entry_label == label) return &id;
    return nullptr;
}

// Shared by the two operations that look a layout up by name: SetActiveSource and Add.
constexpr std::string_view kNotInstalled = "keyboard input source is no longer installed";

}  // namespace

// Picks the case for the variant held and edits `input` in place. Cases that can refuse do so
// before their first assignment, so an error leaves `input` as it was.
AppliedOperation change_input_prefs(InputPrefs& input, const InputOperation& op,
                                    const std::vector<LayoutEntry>& catalog) {
    using I = InputOperation;
    using Result = AppliedOperation;
    // Returns Result rather than a string so that the cases without a declared return type deduce
    // the same type as the others, which std::visit requires.
    auto done = [](const char* message) -> Result { return std::string(message); };
    // A variant without a case here fails to compile, so new operations cannot be forgotten.
    return std::visit(
        overloaded{
            [&](const I::SetTouchpadNaturalScroll& v) {
                // Gives the touchpad a value of its own, which touchpad_natural_scroll then
                // prefers to the shared one.
                input.touchpad_natural_scroll = v.enabled;
                return done("touchpad natural scrolling updated");
            },
            [&](const I::SetMouseNaturalScroll& v) {
                input.mouse_natural_scroll = v.enabled;
                return done("mouse natural scrolling updated");
            },
            [&](const I::SetTapToClick& v) {
                input.tap_to_click = v.enabled;
                return done("tap to click updated");
            },
            [&](const I::SetTouchpadPointerSpeed& v) -> Result {
                // Only the checked value is stored; its error text is passed on as the refusal.
                auto value = check_unit_interval(v.value);
                if (!value) return std::unexpected(value.error());
                input.touchpad_pointer_speed = *value;
                return done("touchpad speed updated");
            },
            [&](const I::SetMousePointerSpeed& v) -> Result {
                auto value = check_unit_interval(v.value);
                if (!value) return std::unexpected(value.error());
                input.mouse_pointer_speed = *value;
                return done("mouse speed updated");
            },
            [&](const I::SetKeyRepeat& v) -> Result {
                auto value = check_unit_interval(v.value);
                if (!value) return std::unexpected(value.error());
                input.key_repeat = *value;
                // key_repeat_shown prefers an explicit delay and rate to key_repeat. If they
                // stayed, the slider would jump back to the old rate after the change.
                input.key_repeat_delay_ms.reset();
                input.key_repeat_rate_hz.reset();
                return done("key repeat updated");
            },
            [&](const I::SetTapDrag& v) {
                input.tap_drag = v.enabled;
                return done("tap and drag updated");
            },
            [&](const I::SetDisableWhileTyping& v) {
                input.disable_while_typing = v.enabled;
                return done("disable while typing updated");
            },
            [&](const I::SetMiddleEmulation& v) {
                input.middle_emulation = v.enabled;
                return done("middle-button emulation updated");
            },
            [&](const I::SetLeftHanded& v) {
                input.left_handed = v.enabled;
                return done("pointer handedness updated");
            },
            [&](const I::SetTouchpadGestures& v) {
                input.touchpad_gestures = v.enabled;
                return done("touchpad gestures updated");
            },
            [&](const I::SetAccelerationProfile& v) -> Result {
                const auto* profile = sections::mouse_keyboard::find_choice(
                    sections::mouse_keyboard::kAccelerationProfiles, v.profile);
                // Both current profiles have a stored value; the second test guards the
                // dereference below should an entry that clears the setting be added.
                if (!profile || !profile->stored)
                    return std::unexpected(std::string("unsupported acceleration profile"));
                input.accel_profile = std::string(*profile->stored);
                return done("pointer acceleration updated");
            },
            [&](const I::SetComposeKey& v) -> Result {
                const auto* key = sections::mouse_keyboard::find_choice(
                    sections::mouse_keyboard::kComposeKeys, v.key);
                // Unlike for the profile, an entry without a stored value is valid here: it is
                // "Disabled".
                if (!key) return std::unexpected(std::string("unsupported compose key"));
                // Choosing "Menu" stores "menu"; choosing "Disabled" leaves the optional empty,
                // which compose_label shows as "Disabled" again.
                input.compose_key =
                    key->stored ? std::optional<std::string>(*key->stored) : std::nullopt;
                return done("compose key updated");
            },
            [&](const I::SetActiveSource& v) -> Result {
                // Looked up first, so that a name absent from the catalogue gets a different
                // message from one that is merely not in the list.
                const std::string* id = layout_id_for_label(catalog, v.label);
                if (!id) return std::unexpected(std::string(kNotInstalled));
                // Keeps the active source a member of the list; without this test no row would be
                // marked active.
                if (std::ranges::find(input.keyboard_layouts, *id) == input.keyboard_layouts.end())
                    return std::unexpected(
                        std::string("keyboard input source is not active on this device"));
                input.keyboard_layout = *id;
                return done("active keyboard source updated");
            },
        },
        op.value);
}

// Edits the list and, where needed, the active source with it. The active source is stored by id
// and not by position, so moving entries does not change which one is active.
AppliedOperation change_keyboard_sources(InputPrefs& input, const KeyboardSourceOperation& op,
                                         const std::vector<LayoutEntry>& catalog) {
    using K = KeyboardSourceOperation;
    using Result = AppliedOperation;
    auto& list = input.keyboard_layouts;
    // The size before the change; the bounds checks below rely on it.
    const std::size_t n = list.size();
    return std::visit(
        overloaded{
            [&](const K::Add& v) -> Result {
                const std::string* id = layout_id_for_label(catalog, v.label);
                if (!id) return std::unexpected(std::string(kNotInstalled));
                // Compares ids, so a layout can be added only once.
                if (std::ranges::find(list, *id) != list.end())
                    return std::unexpected(std::string("keyboard input source is already active"));
                // With three sources a fourth still fits; with four the request is refused. This
                // is the limit kMaxInputSources sets for the add picker.
                if (n > 3)
                    return std::unexpected(std::string(
                        "the maximum number of keyboard input sources is already active"));
                // A source is added to be typed with: it becomes the active one.
                list.push_back(*id);
                // `id` points into the catalogue, not the list, so it survives a reallocation by
                // push_back.
                input.keyboard_layout = *id;
                return std::string("keyboard input source added");
            },
            [&](const K::MoveUp& v) -> Result {
                // Index 0 must be refused because v.index - 1 would wrap around. From [us, de,
                // fr], index 2 gives [us, fr, de].
                if (!(v.index > 0 && v.index < n))
                    return std::unexpected(
                        std::string("keyboard input source can no longer move up"));
                std::swap(list[v.index - 1], list[v.index]);
                return std::string("keyboard input source moved up");
            },
            [&](const K::MoveDown& v) -> Result {
                // The first test matters for the largest 64-bit index, where v.index + 1 wraps to
                // 0 and would pass the second test alone.
                if (!(v.index < n && v.index + 1 < n))
                    return std::unexpected(
                        std::string("keyboard input source can no longer move down"));
                std::swap(list[v.index], list[v.index + 1]);
                return std::string("keyboard input source moved down");
            },
            [&](const K::Remove& v) -> Result {
                // Requiring two sources means the list is never emptied here, so list.size() - 1
                // below cannot wrap.
                if (!(n >= 2 && v.index < n))
                    return std::unexpected(
                        std::string("keyboard input source can no longer be removed"));
                // Must be read before the erase, after which this position holds another source or
                // none.
                bool was_active = list[v.index] == input.keyboard_layout;
                list.erase(list.begin() + std::ptrdiff_t(v.index));
                // The source that slid into the gap takes over, or the new last one if the end was
                // removed. From [us, de, fr] with de active, removing index 1 makes fr active;
                // with fr active, removing index 2 gives min(2, 1) = 1, so de.
                if (was_active)
                    input.keyboard_layout = list[std::min<std::size_t>(v.index, list.size() - 1)];
                return std::string("keyboard input source removed");
            },
        },
        op.value);
}

namespace {

// Changes and normalises the input section as one edit of the current document; a refused
// change writes nothing. `persist_failure` prefixes a write error.
template <class Op>
AppliedOperation apply_to_input_section(
    const Op& op, const std::vector<LayoutEntry>& catalog, std::string_view persist_failure,
    AppliedOperation (*change)(InputPrefs&, const Op&, const std::vector<LayoutEntry>&)) {
    // Declared outside the callback so that the outcome, including a refusal, is still there after
    // the edit.
    AppliedOperation message;
    auto saved = Prefs::update_if([&](Prefs& prefs) {
        // Stored data may not be normalised yet. The model normalises before numbering its rows,
        // so doing the same here makes an index mean the same source.
        normalise_input_prefs(prefs.input);
        message = change(prefs.input, op, catalog);
        // Returning false cancels the write; the reason for the refusal stays in `message`.
        if (!message) return false;
        // A second pass, so that what is written is normalised after the change too.
        normalise_input_prefs(prefs.input);
        return true;
    });
    // A failed save takes precedence over the success text already in `message`, so a change that
    // was not stored is not reported as done.
    if (!saved) return std::unexpected(std::string(persist_failure) + saved.error().message);
    return message;
}

}  // namespace

// The type of the change function fixes the operation type for the shared template; only that
// function and the error prefix differ between the two apply functions.
AppliedOperation apply_input_operation(const InputOperation& op,
                                       const std::vector<LayoutEntry>& catalog) {
    return apply_to_input_section(op, catalog,
                                  "could not persist input preferences: ", &change_input_prefs);
}

AppliedOperation apply_keyboard_source_operation(const KeyboardSourceOperation& op,
                                                 const std::vector<LayoutEntry>& catalog) {
    return apply_to_input_section(
        op, catalog, "could not persist keyboard input sources: ", &change_keyboard_sources);
}

}  // namespace settings::sections::mouse_keyboard
