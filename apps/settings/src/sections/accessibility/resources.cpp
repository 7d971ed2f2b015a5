// The Accessibility section: the assistive switches and choices, with the on-screen keyboard
// and the screen reader only where the device has them.
#include "sections/accessibility/resources.h"

#include "launcher/manifest.h"
#include "launcher/registry.h"
#include "settings/prefs/labels.h"
#include "settings/resources/bindings.h"
#include "settings/resources/kept.h"
#include "settings/sections/scales.h"

namespace settings::sections::accessibility {

using namespace settings::resources;

using vyrn_actions::Resource;

// Searches the installed packages for one that meets three conditions: the id, the kind "service"
// and a graphical program. A package with the right id but the wrong kind or no such program does
// not end the search.
bool on_screen_keyboard_installed() {
    for (const auto& package : *launcher::registry::installed_applications()) {
        const auto& m = package.manifest;
        // The test for a missing manifest must come first, because the id is read through it.
        if (!m || m->id != "so.vyrn.osk") continue;
        if (m->kind == "service" && launcher::manifest::Entrypoint::gui_bin(m->entrypoint))
            return true;
    }
    return false;
}

// Key gathers what the three-argument form reads: both availabilities, the accessibility
// preferences, the text scale and the document's revision. Whatever else that form comes to read
// must be added here too, or two different states would compare equal.
Resource accessibility_section_resource(const SectionInputs& in) {
    struct Key {
        bool osk_installed, reader_available;
        AccessibilityPrefs prefs;
        double text_scale;
        DocumentRevision document;
        bool operator==(const Key&) const = default;
    };
    // Both probes run on every call, before the kept resource is consulted, because their answers
    // are part of the key. An application installed meanwhile therefore changes the key.
    const bool osk = on_screen_keyboard_installed(), reader = screen_reader_available();
    static KeptResource<Key> kept;
    // The list fills Key by position, so it must follow the order of its members; the first two
    // are both booleans.
    return kept.get({osk, reader, in.prefs.accessibility, in.prefs.appearance.text_scale,
                     document_revision(in.document)},
                    [&] { return accessibility_section_resource(in, osk, reader); });
}

// Adds nine switches and six choices in every case, one more switch for the keyboard, and a switch
// and two choices for the reader. That is fifteen actions on a device with neither and nineteen
// with both, one for each settings key.
Resource accessibility_section_resource(const SectionInputs& in, bool osk_installed,
                                        bool reader_available) {
    const AccessibilityPrefs& a = in.prefs.accessibility;
    Resource r = bare_section_resource(Section::Accessibility);
    struct Switch {
        std::string_view id, title, key;
    };
    // Only switches that need nothing from the device belong in this table; those for the keyboard
    // and the screen reader are added below under their conditions.
    static constexpr Switch kSwitches[] = {
        {"high-contrast", "Set high contrast", "a11y.high_contrast"},
        {"reduce-motion", "Set reduced motion", "a11y.reduce_motion"},
        {"large-cursor", "Set large cursor", "a11y.large_cursor"},
        {"sticky-keys", "Set sticky keys", "a11y.sticky_keys"},
        {"slow-keys", "Set slow keys", "a11y.slow_keys"},
        {"visual-alerts", "Set visual alerts", "a11y.visual_alerts"},
        {"pointer-crosshair", "Set pointer crosshair", "a11y.cursor_crosshair"},
        {"thick-text-caret", "Set thicker text cursor", "a11y.thick_text_caret"},
        {"switch-control", "Set switch control", "a11y.switch_control"},
    };
    // with_action is called on the moved resource and its result is assigned back; without the
    // assignment the added action would be lost.
    for (const auto& s : kSwitches)
        r = std::move(r).with_action(setting_boolean_spec(s.id, s.title, s.key));
    if (osk_installed) {
        r = std::move(r).with_action(setting_boolean_spec(
            "on-screen-keyboard", "Set on-screen keyboard", "a11y.on_screen_keyboard"));
    }
    if (reader_available) {
        r = std::move(r).with_action(
            setting_boolean_spec("screen-reader", "Set screen reader", "a11y.screen_reader"));
    }
    struct Choice {
        std::string_view id, title, key;
        std::vector<std::string> choices;
        std::string fallback;
    };
    // Asks the control document for the key's current text and gives the label of the stored
    // preference as the fallback. The lambda changes r, so it serves both the table below and the
    // two reader choices.
    auto add = [&](const Choice& c) {
        r = std::move(r).with_action(
            setting_choice_spec(c.id, c.title, c.key, join_choices(c.choices), c.choices,
                                current_text(in.document, c.key, c.fallback)));
    };
    const Choice choices[] = {
        {"text-size", "Set text size", "a11y.text_size", sections::text_size_labels(),
         sections::text_size_label(in.prefs.appearance.text_scale)},
        {"cursor-size", "Set cursor size", "a11y.cursor_size", labels_of(kCursorSizes),
         cursor_size_label(a.cursor_size)},
        // The choices are the labels the section reads back, so every offered choice is kept.
        {"colour-filter", "Set colour filter", "a11y.color_filter", labels_of(kColorFilterLabels),
         color_filter_label(a.color_filter)},
        {"magnifier", "Set magnifier lens", "a11y.magnifier", magnifier_labels(),
         magnifier_label(a.magnifier_zoom)},
        {"switch-keys", "Set switch keys", "a11y.switch_keys", labels_of(kSwitchKeyLabels),
         switch_keys_label(a.switch_key_pair)},
        {"switch-scan", "Set automatic switch scan", "a11y.switch_scan", switch_scan_labels(),
         switch_scan_label(a.switch_scan_ms)},
    };
    for (const auto& c : choices) add(c);
    if (reader_available) {
        // The fallback is a label, not the raw number: a stored rate of 120 is passed on as
        // "Fast".
        add({"speech-rate", "Set screen-reader speech rate", "a11y.reader_rate",
             speech_rate_labels(), speech_rate_label(a.screen_reader_rate)});
        add({"speech-voice", "Set screen-reader voice", "a11y.reader_voice",
             labels_of(kScreenReaderVoiceLabels),
             screen_reader_voice_label(a.screen_reader_voice)});
    }
    return r;
}

// Over the default preferences: the switches and choices are bound to what they send, not to a
// stored state.
Resource accessibility_binding_resource(bool osk_installed, bool reader_available) {
    // A named local, so the preferences live through the whole call below however the inputs hold
    // them. The document is left at its default.
    const Prefs defaults = Prefs::defaults();
    // Calls the form with given availabilities directly, which skips the probes and the kept
    // resource of the one-argument form.
    return accessibility_section_resource({.section = Section::Accessibility, .prefs = defaults},
                                          osk_installed, reader_available);
}

// Goes through the whole section for a single action and gives nothing when that action is not
// published. A pane with many controls binds them to one accessibility_binding_resource instead,
// so the probes do not run for each control.
std::optional<BoolBinding> bind_accessibility_toggle(std::string_view action_id) {
    return bind_switch_action(section_for_binding(Section::Accessibility, Prefs::defaults()),
                              action_id);
}

// The counterpart for actions that take a label. Here too the speech choices can be bound only
// where an engine was found.
std::optional<TextBinding> bind_accessibility_choice(std::string_view action_id) {
    return bind_choice_action(section_for_binding(Section::Accessibility, Prefs::defaults()),
                              action_id);
}

}  // namespace settings::sections::accessibility
