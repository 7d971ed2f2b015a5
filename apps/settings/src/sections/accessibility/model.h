#pragma once
// The Accessibility section without widgets: its record (the "accessibility" section of the
// settings document with the three vision comforts it shares with Appearance), its keys, and
// what the device offers (a speech engine, the on-screen keyboard).

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/prefs/prefs.h"
#include "settings/sections/section_settings.h"

namespace settings::sections::accessibility {

struct AccessibilityRecord {
    bool high_contrast = false;
    bool reduce_motion = false;
    double text_scale = 1.0;
    AccessibilityPrefs a11y;
    bool operator==(const AccessibilityRecord&) const = default;
};

using AccessibilitySettings = SectionModel<AccessibilityRecord>;

// The section's nineteen keys. A label is taken only when it names another value than the
// stored one shows, so a stored value between the labels (a rate of 120, shown as "Fast") stays
// until the person picks another label.
std::vector<SettingKey<AccessibilityRecord>> accessibility_keys();

// What the key shows for the record: the boolean, or the label of the value.
SettingValue shown_value(const AccessibilitySettings& settings, std::string_view key);

// What the device offers, found once per pane.
struct Assistive {
    // "Speech Dispatcher" or "eSpeak NG"; nothing without an engine on PATH.
    std::optional<std::string> speech_engine;
    bool on_screen_keyboard = false;

    static Assistive probe();
};

// The section's settings over the stored appearance and accessibility choices; each call makes
// a new object, which reads the stored file on first use.
std::shared_ptr<SectionSettings> accessibility_settings();

}  // namespace settings::sections::accessibility
