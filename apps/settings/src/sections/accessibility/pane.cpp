/*
 * Draws the accessibility settings as five cards of toggles, dropdowns and plain text rows, and
 * keeps the dropdown texts in step with the settings model. The constructor fixes what the device
 * offers and builds one resource from it; the first layout pass builds the tree, and the row
 * helpers bind each control to an action of that resource. The tree owns the dropdowns while the
 * pane remembers them by key, so a sync can renew their placeholders when the model's revision has
 * moved. Tree, remembered pointers and noted revision belong together: replacing the tree means
 * refilling the pointers and clearing the revision.
 */
#include "sections/accessibility/pane.h"

#include <utility>

#include "sections/accessibility/resources.h"
#include "settings/prefs/labels.h"
#include "settings/resources/bindings.h"
#include "settings/row_builders.h"
#include "settings/sections/scales.h"
#include "vyrn_ui/widget/dropdown.h"
#include "vyrn_ui/widget/toggle.h"

namespace settings::sections::accessibility {

using vyrn_ui::WidgetPtr;
using vyrn_ui::widget::Dropdown;
using vyrn_ui::widget::Toggle;

// Members are initialised in the order the class declares them, and resource_ reads assistive_, so
// assistive_ must stay declared before it. The cast succeeds for the pane's own settings because
// accessibility_settings makes an AccessibilitySettings and returns it as its base type.
AccessibilityPane::AccessibilityPane(std::shared_ptr<AccessibilitySettings> settings,
                                     std::optional<Assistive> assistive)
    : settings_(settings
                    ? std::move(settings)
                    : std::dynamic_pointer_cast<AccessibilitySettings>(accessibility_settings())),
      assistive_(assistive ? std::move(*assistive) : Assistive::probe()),
      resource_(accessibility_binding_resource(assistive_.on_screen_keyboard,
                                               assistive_.speech_engine.has_value())) {}

// The section is synced first so that show_settings compares against the revision that results
// from it. This may run before the first layout; show_settings then returns without doing
// anything.
void AccessibilityPane::sync(vyrn_ui::SyncContext& ctx) {
    sync_section(ctx, *settings_);
    show_settings();
}

// Returns early without a tree, when there are no dropdowns to fill, and when the noted revision
// equals the model's. The early return without a tree leaves the revision unnoted, so the first
// call after the build still fills the placeholders.
void AccessibilityPane::show_settings() {
    if (!root_ || shown_revision_ == settings_->revision()) return;
    shown_revision_ = settings_->revision();
    for (auto& [key, dropdown] : choices_) {
        const SettingValue shown = shown_value(*settings_, key);
        if (const auto* label = std::get_if<std::string>(&shown))
            dropdown->with_placeholder(*label);
    }
}

// Key and action are separate because their spellings differ: "a11y.cursor_crosshair" goes with
// the action "pointer-crosshair". Both must agree with the pair in the section resource, or the
// toggle shows one setting and changes another.
WidgetPtr AccessibilityPane::toggle_row(std::string_view key, std::string_view action,
                                        std::string_view title, std::string_view description) {
    auto t = Toggle::new_(std::string(key), std::string(key));
    t->with_id(std::string(key)).with_label(std::string(title));
    // An action the resource does not publish leaves the toggle unbound, still shown.
    if (auto b = resources::bind_switch_action(resource_, action)) t->on_action(std::move(*b));
    return described_setting_row(title, description, std::move(t));
}

// Builds a dropdown row and remembers the dropdown, since its placeholder is how the current value
// is shown. As with the toggles, an action that is not published leaves the control visible but
// unbound.
WidgetPtr AccessibilityPane::choice_row(std::string_view key, std::string_view action,
                                        std::string_view title, std::vector<std::string> options) {
    auto d = Dropdown::new_(std::move(options), std::string(key));
    d->with_id(std::string(key)).with_label(std::string(title));
    if (auto b = resources::bind_choice_action(resource_, action)) d->on_action(std::move(*b));
    // The pointer is taken before the next line gives the dropdown away. Moving d passes on
    // ownership and leaves the dropdown at the same address, so the pointer holds for as long as
    // the tree does.
    choices_.emplace_back(std::string(key), d.get());
    return setting_row_with_gap(title, std::move(d));
}

WidgetPtr AccessibilityPane::build_tree() {
    // Pointers from an earlier tree would dangle once that tree is replaced; choice_row fills the
    // list again below.
    choices_.clear();
    std::vector<WidgetPtr> vision;
    vision.push_back(toggle_row("a11y.high_contrast", "high-contrast", "High contrast",
                                "Maximise contrast for low-vision comfort"));
    vision.push_back(toggle_row("a11y.reduce_motion", "reduce-motion", "Reduce motion",
                                "Skip animations and transitions"));
    vision.push_back(choice_row("a11y.text_size", "text-size", "Text size", text_size_labels()));
    // The action id is spelled "colour-filter" while the settings key says "color_filter". The
    // options come from the same label table that the resource publishes, so what is listed here
    // is what the action offers.
    vision.push_back(choice_row("a11y.color_filter", "colour-filter", "Colour filter",
                                labels_of(kColorFilterLabels)));
    vision.push_back(
        choice_row("a11y.magnifier", "magnifier", "Magnifier lens", magnifier_labels()));

    std::vector<WidgetPtr> pointer;
    pointer.push_back(toggle_row("a11y.large_cursor", "large-cursor", "Large cursor",
                                 "Enlarge the mouse pointer so it is easy to find"));
    pointer.push_back(
        choice_row("a11y.cursor_size", "cursor-size", "Cursor size", labels_of(kCursorSizes)));
    pointer.push_back(toggle_row("a11y.cursor_crosshair", "pointer-crosshair", "Pointer crosshair",
                                 "Draw high-contrast guide lines through the pointer"));
    pointer.push_back(toggle_row("a11y.thick_text_caret", "thick-text-caret", "Thicker text cursor",
                                 "Use a wider insertion caret in Vyrn applications"));

    std::vector<WidgetPtr> typing;
    typing.push_back(toggle_row("a11y.sticky_keys", "sticky-keys", "Sticky keys",
                                "Type shortcuts one key at a time instead of holding a chord"));
    typing.push_back(toggle_row("a11y.slow_keys", "slow-keys", "Slow keys",
                                "Ignore brief, accidental key presses"));
    // Tests the same flag that resource_ was built with, so the toggle appears exactly when its
    // action is published. Otherwise a plain text row takes its place.
    if (assistive_.on_screen_keyboard) {
        typing.push_back(toggle_row("a11y.on_screen_keyboard", "on-screen-keyboard",
                                    "On-screen keyboard",
                                    "Show the keyboard automatically for focused text fields"));
    } else {
        typing.push_back(label_value_row(
            "On-screen keyboard", "Not installed — add the signed so.vyrn.osk system package"));
    }
    typing.push_back(
        toggle_row("a11y.switch_control", "switch-control", "Switch control",
                   "Translate a hardware switch pair into standard Tab and Enter actions"));
    typing.push_back(choice_row("a11y.switch_keys", "switch-keys", "Switch keys (next / activate)",
                                labels_of(kSwitchKeyLabels)));
    typing.push_back(
        choice_row("a11y.switch_scan", "switch-scan", "Automatic scan", switch_scan_labels()));

    std::vector<WidgetPtr> more;
    // The four speech rows depend on one engine being found, and the resource publishes their
    // actions under the same condition. Without an engine the rate and voice dropdowns are not
    // made, so choices_ holds no entry for them.
    if (assistive_.speech_engine) {
        more.push_back(toggle_row("a11y.screen_reader", "screen-reader", "Screen reader",
                                  "Read focused controls and live announcements aloud"));
        more.push_back(label_value_row("Speech engine", *assistive_.speech_engine));
        more.push_back(
            choice_row("a11y.reader_rate", "speech-rate", "Speech rate", speech_rate_labels()));
        more.push_back(choice_row("a11y.reader_voice", "speech-voice", "Voice",
                                  labels_of(kScreenReaderVoiceLabels)));
    } else {
        more.push_back(label_value_row("Screen reader",
                                       "Unavailable — install Speech Dispatcher or eSpeak NG"));
    }
    // Stands outside the test above because this switch's action is published whether or not a
    // speech engine exists.
    more.push_back(toggle_row("a11y.visual_alerts", "visual-alerts", "Visual alerts",
                              "Flash a clear screen-edge alert when a notification arrives"));
    more.push_back(label_value_row("Application focus highlight",
                                   "Not yet available for non-Vyrn applications"));
    more.push_back(label_value_row("Live captions",
                                   "Unavailable — no local speech-to-text engine is installed"));

    std::vector<WidgetPtr> shared;
    shared.push_back(caption_text(
        "Vision comforts are the same settings the Appearance pane offers — changing them here "
        "or there updates one shared value. Every app and the whole desktop follow these "
        "settings as soon as you change them. What this computer cannot provide yet is marked "
        "unavailable instead of being offered as a switch that does nothing."));

    // The cards appear in the order they are added. Each list of rows is moved into its card, so
    // no row can be added to it after this point.
    std::vector<WidgetPtr> cards;
    cards.push_back(boxed_card("Vision", section_column(std::move(vision))));
    cards.push_back(boxed_card("Pointer", section_column(std::move(pointer))));
    cards.push_back(boxed_card("Typing", section_column(std::move(typing))));
    cards.push_back(boxed_card("More assistive technology", section_column(std::move(more))));
    cards.push_back(boxed_card("Shared with your apps", section_column(std::move(shared))));
    return section_column_wide(std::move(cards));
}

void AccessibilityPane::build_layout(vyrn_ui::LayoutPass& pass) {
    // What the pane offers is found once, so the structure never changes: built once.
    if (!root_) {
        replace_root(build_tree());
        // The new dropdowns do not show the stored values yet. With an equal revision still noted,
        // show_settings would return early and leave them that way, so the note is cleared first.
        shown_revision_.reset();
        show_settings();
    }
    // Needed in every layout pass, also when the tree was built in an earlier one.
    register_root_layout(pass);
}

std::optional<vyrn_ui::PreferencePaneRecord> AccessibilityPane::editing_record() {
    return section_record("accessibility", "Accessibility", "Change accessibility preferences");
}

}  // namespace settings::sections::accessibility
