// The Accessibility section's keys and store, and the probes of what the device offers.
#include "sections/accessibility/model.h"

#include <memory>

#include "sections/accessibility/resources.h"
#include "settings/prefs/labels.h"
#include "settings/sections/scales.h"

namespace settings::sections::accessibility {

// Builds the table in two styles: plain booleans go through the flag helper, labelled values
// through choice_key with an accessor, a value-to-label function and a label-to-value function.
// The key strings are the ones the pane's rows and the section resource use, and shown_value finds
// a key by exact comparison, so a changed spelling must be changed in those places too.
std::vector<SettingKey<AccessibilityRecord>> accessibility_keys() {
    using R = AccessibilityRecord;
    std::vector<SettingKey<R>> keys;
    // The accessors are generic lambdas that return a deduced reference, so one accessor can bind
    // to a const record for reading and to a mutable one for writing.
    auto flag = [&](std::string_view key, auto field) { keys.push_back(flag_key<R>(key, field)); };
    flag(
        "a11y.high_contrast", [](auto& r) -> auto& { return r.high_contrast; });
    flag(
        "a11y.reduce_motion", [](auto& r) -> auto& { return r.reduce_motion; });
    // From here the flags live in the nested AccessibilityPrefs; the two above sit directly in the
    // record because they are loaded from and saved to the appearance settings.
    flag(
        "a11y.large_cursor", [](auto& r) -> auto& { return r.a11y.large_cursor; });
    flag(
        "a11y.sticky_keys", [](auto& r) -> auto& { return r.a11y.sticky_keys; });
    flag(
        "a11y.slow_keys", [](auto& r) -> auto& { return r.a11y.slow_keys; });
    flag(
        "a11y.on_screen_keyboard", [](auto& r) -> auto& { return r.a11y.on_screen_keyboard; });
    flag(
        "a11y.visual_alerts", [](auto& r) -> auto& { return r.a11y.visual_alerts; });
    flag(
        "a11y.screen_reader", [](auto& r) -> auto& { return r.a11y.screen_reader; });
    flag(
        "a11y.cursor_crosshair", [](auto& r) -> auto& { return r.a11y.cursor_crosshair; });
    flag(
        "a11y.thick_text_caret", [](auto& r) -> auto& { return r.a11y.thick_text_caret; });
    flag(
        "a11y.switch_control", [](auto& r) -> auto& { return r.a11y.switch_control; });

    auto text_size = choice_key<R>(
        "a11y.text_size", [](auto& r) -> auto& { return r.text_scale; }, text_size_label,
        text_size_from_label);
    // Replaces the take step that choice_key set up, so the factor goes through take_factor. The
    // value must hold text here, since std::get throws std::bad_variant_access for a boolean.
    text_size.take = [](R& r, std::string_view, const SettingValue& v) {
        return take_factor(r.text_scale, text_size_from_label(std::get<std::string>(v)));
    };
    keys.push_back(std::move(text_size));
    keys.push_back(choice_key<R>(
        "a11y.cursor_size", [](auto& r) -> auto& { return r.a11y.cursor_size; }, cursor_size_label,
        label_in(kCursorSizes)));
    keys.push_back(choice_key<R>(
        "a11y.color_filter", [](auto& r) -> auto& { return r.a11y.color_filter; },
        color_filter_label, label_in(kColorFilterLabels)));
    // Every text has a meaning for these three: an unknown one is no magnification, manual
    // scanning and the normal rate.
    keys.push_back(choice_key<R>(
        "a11y.magnifier", [](auto& r) -> auto& { return r.a11y.magnifier_zoom; }, magnifier_label,
        [](std::string_view t) { return std::optional(magnifier_from_label(t)); }));
    keys.push_back(choice_key<R>(
        "a11y.switch_keys", [](auto& r) -> auto& { return r.a11y.switch_key_pair; },
        switch_keys_label, label_in(kSwitchKeyLabels)));
    keys.push_back(choice_key<R>(
        "a11y.switch_scan", [](auto& r) -> auto& { return r.a11y.switch_scan_ms; },
        switch_scan_label,
        [](std::string_view t) { return std::optional(switch_scan_from_label(t)); }));
    keys.push_back(choice_key<R>(
        "a11y.reader_rate", [](auto& r) -> auto& { return r.a11y.screen_reader_rate; },
        speech_rate_label,
        [](std::string_view t) { return std::optional(speech_rate_from_label(t)); }));
    keys.push_back(choice_key<R>(
        "a11y.reader_voice", [](auto& r) -> auto& { return r.a11y.screen_reader_voice; },
        screen_reader_voice_label, label_in(kScreenReaderVoiceLabels)));
    return keys;
}

// Walks the key table and lets the matching key produce its value from the current record. An
// unknown key gives an empty string, not a boolean, so a caller that tests for text would take it
// as an empty label.
SettingValue shown_value(const AccessibilitySettings& settings, std::string_view key) {
    for (const auto& k : settings.keys()) {
        if (k.key == key) return k.shown(settings.record(), key);
    }
    return std::string();
}

// Filled by position: the speech engine first, then the keyboard flag, in the order Assistive
// declares them.
Assistive Assistive::probe() { return {settings::speech_engine(), on_screen_keyboard_installed()}; }

std::shared_ptr<SectionSettings> accessibility_settings() {
    using R = AccessibilityRecord;
    return std::make_shared<AccessibilitySettings>(
        Section::Accessibility, accessibility_keys(),
        SectionStore<R>{
            .load =
                [] {
                    // The record is filled by position, so this order must follow
                    // AccessibilityRecord. The first two members are both booleans, and swapping
                    // them would still compile.
                    const auto p = Prefs::load_shared();
                    return R{p->appearance.high_contrast, p->appearance.reduce_motion,
                             p->appearance.text_scale, p->accessibility};
                },
            .save =
                [](const R& stored, const R& next) {
                    // Works on the preferences that Prefs::update hands in, not on the record
                    // loaded earlier, and passes the stored and the next value of each field. The
                    // lambda holds both records by reference, so it is valid only during this
                    // call.
                    return as_status(Prefs::update([&](Prefs& p) {
                        put_changed(p.appearance.high_contrast, stored.high_contrast,
                                    next.high_contrast);
                        put_changed(p.appearance.reduce_motion, stored.reduce_motion,
                                    next.reduce_motion);
                        put_changed(p.appearance.text_scale, stored.text_scale, next.text_scale);
                        using A = AccessibilityPrefs;
                        // The list names the sixteen fields that the a11y accessors above reach;
                        // with the three appearance fields that makes the nineteen keys. A key
                        // added for another field needs its member here as well, or its change is
                        // not handed to the save.
                        put_changed_record(p.accessibility, stored.a11y, next.a11y, [&](A& a) {
                            put_changed_fields(
                                a, stored.a11y, next.a11y, &A::large_cursor, &A::cursor_size,
                                &A::screen_reader, &A::on_screen_keyboard, &A::sticky_keys,
                                &A::slow_keys, &A::visual_alerts, &A::color_filter,
                                &A::magnifier_zoom, &A::cursor_crosshair, &A::thick_text_caret,
                                &A::switch_control, &A::switch_key_pair, &A::switch_scan_ms,
                                &A::screen_reader_rate, &A::screen_reader_voice);
                        });
                    }));
                },
            .failure = "failed to persist accessibility prefs",
            .op = "accessibility_save",
        });
}

}  // namespace settings::sections::accessibility
