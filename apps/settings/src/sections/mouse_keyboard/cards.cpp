// The Mouse & Keyboard pane's six cards.

#include "sections/mouse_keyboard/cards.h"

#include <string>
#include <utility>

#include "sections/mouse_keyboard/choices.h"
#include "sections/mouse_keyboard/pane.h"
#include "sections/mouse_keyboard/resources.h"
#include "settings/panes/bindings.h"
#include "settings/panes/controls.h"
#include "settings/resources/bindings.h"
#include "settings/row_builders.h"
#include "vyrn_ui/widget/button.h"
#include "vyrn_ui/widget/containers.h"
#include "vyrn_ui/widget/display.h"
#include "vyrn_ui/widget/dropdown.h"
#include "vyrn_ui/widget/slider.h"
#include "vyrn_ui/widget/toggle.h"

namespace settings::sections::mouse_keyboard {

using panes::expect_binding;
using vyrn_actions::Resource;
using vyrn_ui::WidgetPtr;
using vyrn_ui::widget::Button;
using vyrn_ui::widget::Dropdown;
using vyrn_ui::widget::Row;
using vyrn_ui::widget::Slider;
using vyrn_ui::widget::Spacer;
using vyrn_ui::widget::Text;
using vyrn_ui::widget::TextColor;
using vyrn_ui::widget::Toggle;

namespace {

// Passed along wherever a control's action has to exist in the section's resource. The action
// names written in these cards and the names the resource publishes must match, so rename them
// together.
constexpr const char* kPublished = "Mouse & Keyboard action must be published";

// A switch showing `on`, bound to the action. The spelling switches also follow their key in
// the control document (`key`), where a change from outside arrives.
std::unique_ptr<Toggle> toggle(const Resource& section, std::string_view action,
                               std::string_view id, std::string_view label, bool on,
                               std::string key = {}) {
    // Just the spelling card passes a key. The pointer and button cards leave it empty, so their
    // switches start from the `on` value read from the model when the card is built.
    return panes::bound(panes::toggle(std::string(label), std::string(id), on, std::move(key)),
                        bind_mouse_keyboard_toggle(section, action), kPublished);
}

// Looks up the number binding while the card is built, from the resource passed in, so the value
// shown and the action bound should come from the same state of the section.
std::unique_ptr<Slider> slider(const Resource& section, std::string_view action,
                               std::string_view id, std::string_view label, double value) {
    auto s = Slider::new_(value);
    s->with_id(std::string(id)).with_label(std::string(label));
    s->on_action(expect_binding(bind_mouse_keyboard_number(section, action), kPublished));
    return s;
}

// `selected` and `placeholder` are separate because the callers differ: the compose key and
// acceleration rows pass the current label as both, while the add-source picker passes an empty
// selection and a prompt.
std::unique_ptr<Dropdown> choice(const Resource& section, std::string_view action,
                                 std::string_view id, std::string_view label,
                                 std::vector<std::string> options, std::string selected,
                                 std::string placeholder) {
    return panes::bound(
        panes::choice(std::move(options), panes::ChoiceLook()
                                              .with_label(std::string(label))
                                              .with_placeholder(std::move(placeholder))
                                              .with_id(std::string(id))
                                              .with_selected(std::move(selected))),
        bind_mouse_keyboard_choice(section, action), kPublished);
}

// A row of one active input source: its name, "Active" for the active one, and the buttons
// that move and remove it (bound only where they can act).
WidgetPtr source_row(const SourceRow& s, const Resource& section) {
    auto row = Row::new_();
    row->with_spacing(8).with_align(vyrn_ui::layout::Align::Center);
    // The row shows the source's name, but its buttons are bound by the source's label further
    // down; the two fields are not interchangeable.
    auto name = Text::new_(s.name);
    name->with_size(kLabelTextSize);
    // The filling spacer takes the free width, which pushes the "Active" mark and the buttons to
    // the far end of the row.
    row->push(std::move(name)).push(Spacer::fill());
    if (s.active) {
        auto active = Text::new_("Active");
        active->with_size(kCaptionTextSize).with_color(TextColor::Accent);
        row->push(std::move(active));
    }
    // The index keeps ids distinct between rows: the source with index 2 gets "input.source.2.up",
    // "input.source.2.down" and "input.source.2.remove". The ids follow the position, so a source
    // that moves takes the ids of its new place.
    const std::string prefix = "input.source." + std::to_string(s.index) + ".";
    // Adds one button to the end of the row, so the order of the calls below is the order on
    // screen. A button that cannot act is still added, disabled, which keeps the buttons lined up
    // from row to row.
    auto button = [&](std::string_view what, std::string label, std::string_view action,
                      bool enabled, double width, std::string_view accessible) {
        auto b = panes::button(
            {}, std::move(label),
            panes::ButtonLook().with_enabled(enabled).with_id(prefix + std::string(what)));
        b->with_fixed_size(width, 34.0);
        // The arrows need a spoken name because their label is a bare symbol. "Remove" passes an
        // empty name and keeps its own text.
        if (!accessible.empty()) b->with_accessible_name(std::string(accessible));
        // The binding is demanded just for enabled buttons, so an action may be left unpublished
        // where the model says it cannot act. The model's can_move and can_remove flags must agree
        // with what the resource publishes for this source.
        if (enabled)
            b->on_action(expect_binding(bind_input_source_action(section, s.label, action),
                                        "keyboard source action must be published"));
        row->push(std::move(b));
    };
    button("up", "↑", "move-up", s.can_move_up, 36.0, "Move input source up");
    button("down", "↓", "move-down", s.can_move_down, 36.0, "Move input source down");
    button("remove", "Remove", "remove", s.can_remove, 84.0, "");
    return row;
}

}  // namespace

WidgetPtr keyboard_card(const MouseKeyboardModel& model, const Resource& section) {
    const InputPrefs& in = model.input();
    std::vector<WidgetPtr> rows;
    // The active-source action is published only while some active source is installed.
    {
        auto d = Dropdown::new_(model.source_names());
        const std::string active = model.active_source_name();
        d->with_id(std::string(control::kLayout)).with_label("Active input source");
        // The active name is both the selection and the placeholder, so the same text is supplied
        // for either way of showing it.
        d->with_selected(active).with_placeholder(active);
        // The binding is optional here, unlike the other controls of this card: when the action is
        // not published the drop-down is still shown, with no handler attached.
        if (auto b = bind_mouse_keyboard_choice(section, "active-source"))
            d->on_action(std::move(*b));
        rows.push_back(setting_row_with_gap("Active input source", std::move(d)));
    }
    // Taken once, so the description and the slider's position come from the same reading of the
    // preferences.
    const KeyRepeatShown repeat = key_repeat_shown(in);
    rows.push_back(described_setting_row(
        "Key repeat speed", repeat.description,
        slider(section, "key-repeat", control::kKeyRepeat, "Key repeat speed", repeat.value)));
    rows.push_back(
        caption_text("Changes apply to your session at once. With multiple sources, Alt+Shift "
                     "switches temporarily; Super+Space remains global search."));
    // The options come from the compose key table and the current label from compose_label, which
    // turns the stored value into its label. A new choice has to be known to both.
    rows.push_back(setting_row_with_gap(
        "Compose key", choice(section, "compose-key", control::kComposeKey, "Compose key",
                              mouse_keyboard::labels_of(mouse_keyboard::kComposeKeys),
                              std::string(compose_label(in.compose_key)),
                              std::string(compose_label(in.compose_key)))));
    return boxed_card("Keyboard", section_column(std::move(rows)));
}

// Needs no model, since the stored state reaches the switches through the control document; the
// constant `true` handed to both is not a reading of the settings. Each control constant serves
// twice, as the widget's id and as its key.
WidgetPtr spelling_card(const Resource& section) {
    std::vector<WidgetPtr> rows;
    // The switches show their keys in the control document, which the section's settings seed
    // from the stored section.
    rows.push_back(described_setting_row(
        "Check spelling while typing", "Underline possible misspellings in natural-language fields",
        toggle(section, "spell-checking", control::kCheckSpelling, "Check spelling while typing",
               true, std::string(control::kCheckSpelling))));
    rows.push_back(described_setting_row(
        "Auto-correct obvious misspellings",
        "Apply only high-confidence corrections after Space, punctuation, or Enter",
        toggle(section, "auto-correct", control::kAutoCorrect, "Auto-correct obvious misspellings",
               true, std::string(control::kAutoCorrect))));
    rows.push_back(
        caption_text("Press Backspace immediately to restore the original word. Passwords are "
                     "always excluded; other structured fields require an app to opt in."));
    return boxed_card("Spell checker", section_column(std::move(rows)));
}

// Lists the active sources in the model's order, then ends with exactly one of three rows: the
// picker, a caption while the catalogue is missing, or the caption about the limit on sources.
WidgetPtr input_sources_card(const MouseKeyboardModel& model, const Resource& section) {
    std::vector<WidgetPtr> rows;
    for (const SourceRow& s : model.source_rows()) rows.push_back(source_row(s, section));
    // The picker offers the sources the published action accepts (any label when it takes a
    // text), in catalogue order, so that every option works.
    std::vector<std::string> offered;
    if (model.offers_add()) {
        // An unpublished action gives no spec, and a spec without parameters has no front element
        // to read. Both cases leave the offer empty and fall through to the captions.
        if (const auto* spec = section.action("add-source"); spec && !spec->params.empty()) {
            const auto& accepted = spec->params.front().choices;
            // The outer loop runs over the catalogue, which is what keeps its order: with A, B, C
            // addable and C, A accepted, the picker offers A, C. A name is moved out after it has
            // been compared, so the search must stay ahead of the push.
            for (auto& name : model.addable_sources()) {
                if (accepted.empty() ||
                    std::find(accepted.begin(), accepted.end(), name) != accepted.end())
                    offered.push_back(std::move(name));
            }
        }
    }
    // The picker is decided by the filtered list, not by offers_add alone: addable sources that
    // the action does not accept would leave a drop-down with nothing in it.
    if (!offered.empty()) {
        // Nothing is chosen until the person picks a source: a first option shown as chosen
        // could not be picked.
        rows.push_back(setting_row_with_gap(
            "Add a language or layout",
            choice(section, "add-source", control::kAddPicker, "Add a language or layout",
                   std::move(offered), std::string(), "Choose a source")));
    } else if (model.catalog_missing()) {
        rows.push_back(caption_text(kReadingLayoutsCaption));
    } else {
        rows.push_back(caption_text(kFourSourcesCaption));
    }
    return boxed_card("Input sources", section_column(std::move(rows)));
}

WidgetPtr pointer_card(const MouseKeyboardModel& model, const Resource& section) {
    const InputPrefs& in = model.input();
    std::vector<WidgetPtr> rows;
    // Both speeds go through helper functions rather than raw fields of the preferences, as do the
    // two natural scrolling switches below.
    rows.push_back(
        setting_row("Touchpad speed", slider(section, "touchpad-speed", control::kTouchpadSpeed,
                                             "Touchpad speed", touchpad_speed(in))));
    rows.push_back(setting_row("Mouse speed", slider(section, "mouse-speed", control::kMouseSpeed,
                                                     "Mouse speed", mouse_speed(in))));
    // One row of the table below. The texts are pointers and views to constants, and `on` is
    // copied when the table is built, so a later change shows once the card is built again.
    struct Switch {
        const char* title;
        const char* description;
        const char* action;
        std::string_view id;
        bool on;
    };
    // Table order is screen order. A new switch takes one entry here, but its action must also be
    // published by the section, because the loop binds every entry.
    const Switch switches[] = {
        {"Touchpad natural scrolling", "Content tracks finger movement", "touchpad-natural-scroll",
         control::kTouchpadNaturalScroll, touchpad_natural_scroll(in)},
        {"Mouse natural scrolling", "Content moves in the wheel direction", "mouse-natural-scroll",
         control::kMouseNaturalScroll, mouse_natural_scroll(in)},
        {"Tap to click", "Tap the touchpad to register a click", "tap-to-click",
         control::kTapToClick, in.tap_to_click},
        {"Tap-and-drag", "Hold after a tap, then move to drag", "tap-drag", control::kTapDrag,
         in.tap_drag},
        {"Disable while typing", "Prevents accidental palm input", "disable-while-typing",
         control::kDisableWhileTyping, in.disable_while_typing},
        {"Touchpad gestures", "Three-finger navigation; app gestures still receive other gestures",
         "touchpad-gestures", control::kTouchpadGestures, in.touchpad_gestures},
    };
    for (const Switch& s : switches)
        rows.push_back(described_setting_row(s.title, s.description,
                                             toggle(section, s.action, s.id, s.title, s.on)));
    return boxed_card("Pointer", section_column(std::move(rows)));
}

WidgetPtr buttons_card(const MouseKeyboardModel& model, const Resource& section) {
    const InputPrefs& in = model.input();
    std::vector<WidgetPtr> rows;
    rows.push_back(described_setting_row(
        "Left-handed", "Swap primary and secondary buttons",
        toggle(section, "left-handed", control::kLeftHanded, "Left-handed", in.left_handed)));
    rows.push_back(described_setting_row(
        "Middle-button emulation", "Press left and right together for middle-click",
        toggle(section, "middle-emulation", control::kMiddleEmulation, "Middle-button emulation",
               in.middle_emulation)));
    // Made into one owned string because it is passed twice, as the selection and as the
    // placeholder.
    const std::string accel(acceleration_label(in.accel_profile));
    rows.push_back(setting_row_with_gap(
        "Acceleration",
        choice(section, "acceleration-profile", control::kAccelProfile, "Acceleration",
               mouse_keyboard::labels_of(mouse_keyboard::kAccelerationProfiles), accel, accel)));
    return boxed_card("Buttons & acceleration", section_column(std::move(rows)));
}

// Text alone: with no control to bind or value to show, it takes neither the model nor the
// section's resource.
WidgetPtr pen_card() {
    std::vector<WidgetPtr> rows;
    rows.push_back(
        caption_text("Absolute pen and tablet mapping follows the selected display connector. "
                     "Controls appear only when a tablet is attached; pressure curves and button "
                     "mappings are stored per device."));
    return boxed_card("Pen & tablet", section_column(std::move(rows)));
}

}  // namespace settings::sections::mouse_keyboard
