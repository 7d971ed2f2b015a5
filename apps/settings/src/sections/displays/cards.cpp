// The Displays cards: the list of displays, Brightness and Night Light, one card per output,
// and the configuration card of the staged layout and its safety test.

#include "sections/displays/cards.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "sections/displays/choices.h"
#include "sections/displays/resources.h"
#include "settings/level_row.h"
#include "settings/panes/bindings.h"
#include "settings/panes/control_keys.h"
#include "settings/panes/controls.h"
#include "settings/row_builders.h"
#include "vyrn_ui/widget/button.h"
#include "vyrn_ui/widget/containers.h"
#include "vyrn_ui/widget/display.h"
#include "vyrn_ui/widget/dropdown.h"
#include "vyrn_ui/widget/toggle.h"

namespace settings::sections::displays {

using panes::expect_binding;
using prefbase::hardware::DisplayTransaction;
using prefbase::hardware::OutputConfig;
using prefbase::hardware::OutputTransform;
using vyrn_ui::WidgetPtr;
using vyrn_ui::widget::Button;
using vyrn_ui::widget::ButtonVariant;
using vyrn_ui::widget::Dropdown;
using vyrn_ui::widget::Text;
using vyrn_ui::widget::Toggle;

namespace {

// The three transaction actions carry no live data: bound once per process (building the
// section resource reads the hardware snapshot).
struct TransactionBindings {
    // Each stays optional because binding can yield nothing; `button` passes that state on to
    // `panes::bound` unchanged.
    std::optional<vyrn_actions::UnitBinding> apply, confirm, revert;
};
const TransactionBindings& transaction_bindings() {
    // A function-local static is initialised on the first call, and later calls return the same
    // object. An empty result is therefore kept for the life of the process as well.
    static const TransactionBindings bindings{bind_display_action("apply"),
                                              bind_display_action("confirm"),
                                              bind_display_action("revert")};
    return bindings;
}

WidgetPtr toggle(std::string label, std::string widget_id, std::string key, bool value,
                 std::optional<vyrn_actions::ActionBinding<bool>> binding, const char* message) {
    return panes::bound(
        panes::toggle(std::move(label), std::move(widget_id), value, std::move(key)),
        std::move(binding), message);
}

// A dropdown over the choices, bound to its action when the action can hold them (1 to 128).
WidgetPtr choice(std::string label, std::string key, std::vector<std::string> options,
                 std::string placeholder,
                 std::optional<vyrn_actions::ActionBinding<std::string>> binding) {
    // Copied before `key` is moved into the look below. The widget id and the control key of a
    // dropdown are thus the same text, whereas `toggle` takes them separately.
    std::string id = key;
    // The placeholder doubles as the selected text, so a value that is not among the options is
    // still shown. It is copied first and moved only in the last call of the chain.
    auto dd = panes::choice(std::move(options), panes::ChoiceLook()
                                                    .with_label(std::move(label))
                                                    .with_placeholder(placeholder)
                                                    .with_key(std::move(key))
                                                    .with_id(std::move(id))
                                                    .with_selected(std::move(placeholder)));
    // Without a binding the dropdown still shows its options and selection but gets no action
    // here.
    if (binding) dd->on_action(std::move(*binding));
    return dd;
}

// `trigger` becomes the button's key. For Apply, Keep and Revert it is the same control key that a
// handed-over operation sets to true, so a press and an outside call meet at one entry.
WidgetPtr button(std::string id, std::string label, std::string_view trigger,
                 const std::optional<vyrn_actions::UnitBinding>& binding, const char* message,
                 ButtonVariant variant, bool autofocus = false) {
    // The binding is copied, not moved, because callers pass references into the process-wide
    // `transaction_bindings()`, which must still be intact when the card is built again.
    return panes::bound(
        panes::button(std::string(trigger), std::move(label),
                      panes::ButtonLook().with_variant(variant).with_autofocus(autofocus).with_id(
                          std::move(id))),
        std::optional<vyrn_actions::UnitBinding>(binding), message);
}

// `live` receives a plain pointer into the widget that the returned `WidgetPtr` holds, so it must
// not be used after that widget is gone. It is null if the caption turns out not to be a `Text`.
WidgetPtr status_line(const std::string& text, Text*& live) {
    auto line = caption_text(text);
    live = dynamic_cast<Text*>(line.get());
    return line;
}

// A note on the output itself replaces the general wording, whatever the display reports.
std::string capability_note(bool supported_by_display, const std::optional<std::string>& note) {
    if (note) return *note;
    return supported_by_display ? "This display supports HDR; the desktop cannot use it yet"
                                : "Not supported by this display";
}

}  // namespace

// Gives the opening text of the question. `configuration_card` keeps a pointer to the line that
// shows it, so the seconds can be rewritten without building the card again.
std::string countdown_text(std::uint64_t seconds) {
    return fmt::format(
        "Every display should be visible. Restoring the previous layout in {} seconds unless you "
        "keep this one.",
        seconds);
}

// Two empty cases are kept apart: an unavailable model gives a card with its reason, while a model
// that was read but holds no outputs gives an ordinary card with a single caption.
WidgetPtr displays_card(const DisplayModel& model) {
    if (model.unavailable())
        return unavailable_card("Displays unavailable", *model.unavailable(),
                                "Resolution, arrangement, scale and brightness are read from the "
                                "display server. Night light below keeps working.");
    std::vector<WidgetPtr> rows;
    const auto& outputs = model.outputs();
    if (outputs.empty()) {
        rows.push_back(caption_text("No displays detected on this device."));
    } else {
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            // The name comes from the output and the state from the configuration entry at the
            // same index, so both lookups must use one `i`.
            const OutputConfig e = model.entry_of(i);
            // Disabled is tested first, so an output that is both disabled and marked primary
            // reads "Disabled".
            rows.push_back(label_value_row(outputs[i].name, !e.enabled  ? "Disabled"
                                                            : e.primary ? "Active · primary"
                                                                        : "Active"));
        }
        // An invitation only while there is one display to extend.
        if (outputs.size() == 1)
            rows.push_back(
                caption_text("Connect a second display to extend or mirror your screen."));
    }
    return boxed_card("Displays", section_column(std::move(rows)));
}

// The card has two shapes. With a readable model it shows automatic brightness, the level and
// Night Light; with an unavailable one only the Night Light rows remain, and the caption and title
// change to match.
WidgetPtr brightness_card(const DisplayModel& model, LiveTexts& live) {
    // The switches and the warmth show these stored preferences, whereas the brightness level
    // below shows the model's applied value.
    const DisplayPrefs& prefs = model.stored_prefs();
    std::vector<WidgetPtr> rows;
    const bool readable = !model.unavailable();
    if (!readable) {
        // Nothing of the screen is known: only the desktop's night light is offered.
    } else if (model.has_ambient_light_sensor())
        rows.push_back(
            setting_row("Automatic brightness",
                        toggle("Automatic brightness", "settings.display.auto_brightness",
                               std::string(control::kAutoBrightness), prefs.auto_brightness,
                               bind_display_toggle("auto_brightness"),
                               "automatic brightness is part of the static resource contract")));
    else
        rows.push_back(label_value_row("Automatic brightness", "No ambient-light sensor detected"));
    // Both branches require a readable model. Without that test an unavailable display would be
    // described as having no adjustable panel, or would get a slider.
    if (readable && model.no_backlight())
        rows.push_back(
            label_value_row("Brightness", "No built-in panel with an adjustable backlight"));
    else if (readable)
        rows.push_back(setting_row(
            "Brightness",
            level_row(model.applied_brightness(), std::string(control::kBrightness),
                      "settings.display.brightness", "Brightness", bind_brightness("brightness"),
                      "brightness is part of the static resource contract")));
    // Added outside the readable checks, since night light is offered even when nothing is known
    // about the screen.
    rows.push_back(setting_row(
        "Night light",
        toggle("Night light", "settings.display.night_light", std::string(control::kNightLight),
               prefs.night_light, bind_display_toggle("night_light"),
               "Night Light is part of the static resource contract")));
    // The options come from the same table that `night_light_from_label` searches, so each label
    // offered here converts back to a number.
    std::vector<std::string> warmths;
    for (auto w : kNightLightWarmths) warmths.emplace_back(w);
    // The selection is the nearest table entry, not the stored number. A stored 4000 is 500 from
    // 4500 and 300 from 3700, so "Warm · 3700 K" is shown.
    auto warmth = choice("Night light warmth", std::string(control::kNightLightTemperature),
                         std::move(warmths), night_light_label(prefs.night_light_temperature),
                         expect_binding(bind_night_light_temperature("night_light_temperature"),
                                        "Night Light warmth is part of the static resource "
                                        "contract"));
    rows.push_back(setting_row_with_gap("Night light warmth", std::move(warmth)));
    rows.push_back(caption_text(
        readable ? "Night Light warms the colours of the whole screen, easier on the eyes at "
                   "night. Automatic brightness follows the light around you, without "
                   "flickering at every small change."
                 : "Night Light warms the colours of the whole screen, easier on the eyes at "
                   "night."));
    // Kept in place while empty, so the output cards below never move under the pointer.
    rows.push_back(status_line(model.brightness_status().value_or(""), live.brightness_status));
    // The title follows the same flag as the rows, so a card without brightness controls is not
    // headed "Brightness".
    return boxed_card(readable ? "Brightness" : "Night light", section_column(std::move(rows)));
}

// `index` must be below `outputs().size()`, as the element access is unchecked. Settings the
// output cannot offer become plain text rows in the same place, so the order of the rows stays the
// same from one output to the next.
WidgetPtr output_card(const DisplayModel& model, std::size_t index) {
    const DisplayOutput& o = model.outputs()[index];
    const OutputConfig e = model.entry_of(index);
    // A reference into the model's output, captured by the lambdas below; they are used only while
    // this function runs.
    const std::string& c = o.connector;
    // Builds the control-document key with the same helper that the inbox uses, so a handed-over
    // operation writes the entry this control writes.
    auto id = [&](std::string_view f) { return output_control_id(c, f); };
    // Widget ids use a different prefix from the control keys, so a toggle has two names for the
    // same connector and field.
    auto widget_id = [&](std::string_view f) {
        return panes::named_key("settings.display.", c, f);
    };
    // The list given here must be the one shown in the dropdown. Both come from one vector at each
    // call below, which keeps the bound choices and the visible ones equal.
    auto bound = [&](std::string_view action, const std::vector<std::string>& options) {
        return bind_display_output_choice(action, c, options);
    };
    std::vector<WidgetPtr> rows;
    rows.push_back(
        setting_row("Use this display",
                    toggle("Use this display", widget_id(field::kEnabled), id(field::kEnabled),
                           e.enabled, bind_display_output_toggle("enabled", c),
                           "output enabled action is part of the resource contract")));
    rows.push_back(
        setting_row("Primary display",
                    toggle("Primary display", widget_id(field::kPrimary), id(field::kPrimary),
                           e.primary, bind_display_output_toggle("primary", c),
                           "primary output action is part of the resource contract")));

    // A note about scale replaces the dropdown altogether, so no scale action is bound for such an
    // output.
    if (o.scale_note) {
        rows.push_back(label_value_row("Scale", *o.scale_note));
    } else {
        // The list is passed below by copy rather than moved. The order in which the arguments are
        // evaluated is unspecified, so a move could empty it before `bound` reads it. The same
        // holds for the other lists in this function.
        std::vector<std::string> scales(kScales.begin(), kScales.end());
        rows.push_back(setting_row_with_gap(
            "Scale", choice("Scale", id(field::kScale), scales, display_scale_label(e.scale),
                            bound("scale", scales))));
    }

    // The neutral choice comes first and each other output adds four positions and one mirror
    // entry. Three outputs give 1 + 4 × 2 = 9 positions and 3 mirror choices. At 33 outputs the
    // positions reach 129, past the limit noted at `choice`.
    std::vector<std::string> positions{std::string(kAutomaticPosition)};
    std::vector<std::string> mirrors{std::string(kExtendWorkspace)};
    std::string mirrored(kExtendWorkspace);
    for (const auto& other : model.outputs()) {
        // An output cannot be placed beside itself or mirror itself. The connector identifies it,
        // while the name is only used for the labels.
        if (other.connector == c) continue;
        for (auto side : kSides) positions.push_back(position_label(side, other.name));
        mirrors.push_back(mirror_label(other.name));
        // The configuration holds the connector of the mirrored output but the dropdown shows a
        // name. If that connector is not among the other outputs, the selection stays at "Extend
        // workspace".
        if (e.mirror == other.connector) mirrored = mirror_label(other.name);
    }
    rows.push_back(setting_row_with_gap(
        "Position", choice("Position", id(field::kPosition), positions,
                           std::string(kAutomaticPosition), bound("position", positions))));
    rows.push_back(setting_row_with_gap(
        "Mirroring",
        choice("Mirroring", id(field::kMirror), mirrors, mirrored, bound("mirror", mirrors))));

    if (o.modes.empty()) {
        rows.push_back(
            label_value_row("Resolution & refresh rate", "Compositor capability data unavailable"));
    } else {
        std::vector<std::string> modes;
        // The inbox compares an operation's text with this same `label()`, so the wording offered
        // here is the wording accepted there.
        for (const auto& m : o.modes) modes.push_back(m.label());
        // The configured mode comes first, then the one now running. With neither, "Preferred" is
        // displayed although it is not one of the options.
        const auto shown = e.mode ? e.mode : o.current_mode;
        rows.push_back(setting_row_with_gap(
            "Resolution & refresh rate",
            choice("Resolution & refresh rate", id(field::kMode), modes,
                   shown ? shown->label() : std::string("Preferred"), bound("mode", modes))));
    }
    // An empty `transforms` list counts as no restriction and offers all four orientations. A list
    // holding only Normal and Rotate180 offers "Landscape" and "Upside down".
    std::vector<std::string> orientations;
    for (auto t : {OutputTransform::Normal, OutputTransform::Rotate90, OutputTransform::Rotate180,
                   OutputTransform::Rotate270})
        if (o.transforms.empty() || std::ranges::find(o.transforms, t) != o.transforms.end())
            orientations.push_back(orientation_label(t));
    // With one orientation or none there is nothing to choose, so the present one is shown as
    // text.
    if (orientations.size() <= 1) {
        rows.push_back(label_value_row(
            "Rotation",
            orientation_label(e.transform) + " · the display driver cannot rotate this display"));
    } else {
        rows.push_back(setting_row_with_gap(
            "Rotation", choice("Rotation", id(field::kTransform), orientations,
                               orientation_label(e.transform), bound("transform", orientations))));
    }
    if (o.supports_hdr)
        rows.push_back(setting_row("HDR", toggle("HDR", widget_id(field::kHdr), id(field::kHdr),
                                                 e.hdr, bind_display_output_toggle("hdr", c),
                                                 "HDR action is part of the resource contract")));
    else
        rows.push_back(label_value_row("HDR", capability_note(o.display_reports_hdr, o.hdr_note)));
    if (o.supports_vrr)
        rows.push_back(
            setting_row("Variable refresh rate",
                        toggle("Variable refresh rate", widget_id(field::kVrr), id(field::kVrr),
                               e.vrr, bind_display_output_toggle("vrr", c),
                               "VRR action is part of the resource contract")));
    else
        rows.push_back(label_value_row("Variable refresh rate",
                                       capability_note(o.display_reports_vrr, o.vrr_note)));
    // Without profile ids the only choice would be the system default, so a text row takes the
    // dropdown's place.
    if (o.color_profile_ids.empty()) {
        rows.push_back(
            label_value_row("Colour profile", "System default · no valid ICC profiles detected"));
    } else {
        std::vector<std::string> profiles{std::string(kSystemDefaultProfile)};
        // The ids set the order and the map supplies the descriptions. An id that has no
        // description in the map is left out.
        for (const auto& pid : o.color_profile_ids)
            if (auto it = o.color_profiles.find(pid); it != o.color_profiles.end())
                profiles.push_back(colour_profile_label(it->second, pid));
        rows.push_back(setting_row_with_gap(
            "Colour profile",
            choice("Colour profile", id(field::kColorProfile), profiles,
                   o.profile_label(e.color_profile), bound("color-profile", profiles))));
    }
    // The heading is the output's name, whereas its keys and bindings use the connector.
    return boxed_card(o.name, section_column(std::move(rows)));
}

// The first matching case decides the title and buttons: an open question, work in progress, a
// rejection, nothing staged, then a staged layout. An earlier transaction state therefore hides
// whatever is staged.
WidgetPtr configuration_card(const DisplayModel& model, LiveTexts& live) {
    const TransactionBindings& bound = transaction_bindings();
    const auto& tx = model.transaction();
    std::vector<WidgetPtr> rows;
    std::string title;
    // -1 stands for no transaction and must not become a real state value: the question and
    // rejection branches compare `state` alone, and the latter then reads through `tx`.
    const int state = tx ? tx->state : -1;
    // Tested before `in_progress()`, so a waiting transaction gets its question even if that call
    // is true for it too.
    if (state == DisplayTransaction::kAwaitingUser) {
        title = "Keep this display configuration?";
        // A missing countdown is shown as 0 seconds.
        auto caption = caption_text(countdown_text(model.countdown().value_or(0)));
        // The pointer has to be taken before the caption is moved into the rows, because the move
        // leaves `caption` null. The widget itself does not change address.
        live.countdown = dynamic_cast<Text*>(caption.get());
        rows.push_back(std::move(caption));
        rows.push_back(setting_row(
            "Everything looks correct",
            // The test runs out in seconds: the keyboard is taken straight to Keep.
            button(std::string(kKeepButtonId), "Keep", control::kKeep, bound.confirm,
                   "display confirm action is published", ButtonVariant::Primary, true)));
        // The id of this button is also the cancel target of the form built at the end, so the two
        // must stay the same.
        rows.push_back(setting_row(
            "Something is wrong",
            button(std::string(kRevertButtonId), "Revert now", control::kRevert, bound.revert,
                   "display revert action is published", ButtonVariant::Standard)));
    } else if (tx && tx->in_progress()) {
        // No button is offered in this state, so this card cannot start a second transaction while
        // one is running.
        title = "Applying display configuration";
        rows.push_back(caption_text(tx->message.value_or("Checking and applying the new layout…")));
    } else if (state == DisplayTransaction::kRejected) {
        // This case comes before the staged check, so a rejection and its message are shown even
        // when nothing is staged.
        title = "Display change was not applied";
        rows.push_back(
            caption_text(tx->message.value_or("The displays did not accept this layout.")));
        // "Try again" has the id, trigger and binding of "Apply"; only the label differs, so both
        // start the same action.
        rows.push_back(setting_row(
            "Test the newly edited layout",
            button(std::string(kApplyButtonId), "Try again", control::kApply, bound.apply,
                   "display apply action is published", ButtonVariant::Primary)));
    } else if (!model.staged_config()) {
        // Reached when there is no transaction, or when its state matched none of the cases above.
        title = "Display configuration";
        rows.push_back(caption_text("No unapplied display changes."));
    } else {
        title = "Apply display changes";
        rows.push_back(caption_text(
            "The layout is staged, not active. Applying it starts a 15-second safety test; closing "
            "Settings cannot cancel the automatic restore."));
        rows.push_back(
            setting_row("Test staged layout",
                        button(std::string(kApplyButtonId), "Apply", control::kApply, bound.apply,
                               "display apply action is published", ButtonVariant::Primary)));
    }
    // Unlike the brightness status, this row exists only while there is text. Otherwise
    // `live.layout_status` is left as the caller passed it.
    if (model.layout_status())
        rows.push_back(status_line(*model.layout_status(), live.layout_status));
    if (state != DisplayTransaction::kAwaitingUser)
        return boxed_card(title, section_column(std::move(rows)));
    // Escape while the question is open goes back to the old layout, as Revert now does.
    auto form = vyrn_ui::widget::Form::new_(section_column(std::move(rows)));
    // Cancel refers to the button by id, so this works only while the Revert button is among the
    // form's rows, as it is in the awaiting state.
    form->with_cancel(std::string(kRevertButtonId));
    return boxed_card(title, std::move(form));
}

}  // namespace settings::sections::displays
