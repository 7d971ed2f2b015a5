#pragma once
// The Appearance section without widgets: its keys, the one home of the theme names (the
// text-size and UI-scale tables are in settings/sections/scales.h), theme resolution, and the
// section's settings (the "appearance" section of the settings document kept in step with the
// window's control document), from which the window takes its theme.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/prefs/labels.h"
#include "settings/prefs/prefs.h"
#include "settings/sections/scales.h"
#include "settings/sections/section_settings.h"
#include "vyrn_ui/theme.h"

namespace settings::sections::appearance {

inline constexpr std::string_view kThemeKey = "appearance.theme";
inline constexpr std::string_view kUiScaleKey = "appearance.ui_scale";
inline constexpr std::string_view kTextSizeKey = "appearance.text_size";
inline constexpr std::string_view kHighContrastKey = "appearance.high_contrast";
inline constexpr std::string_view kReduceMotionKey = "appearance.reduce_motion";

// The theme names offered, in order: the toolkit's built-in themes.
const std::vector<std::string>& theme_names();
bool is_listed_theme(std::string_view name);

// The toolkit theme for a stored name: "custom:..." is the configured custom theme, a built-in
// name is that theme, anything else is the dark theme.
vyrn_ui::Theme resolve_theme(std::string_view name);
// The theme the section gives: the high-contrast theme when that is on, with the scales and
// the reduced-motion flag applied.
vyrn_ui::Theme theme_from_appearance(const AppearancePrefs& appearance);

// The section's keys: the theme (only a listed name is taken), the text size and UI scale
// (labels; a label moves the factor only when it names another one), high contrast and
// reduced motion.
std::vector<SettingKey<AppearancePrefs>> appearance_keys();

class AppearanceSettings final : public SectionModel<AppearancePrefs> {
  public:
    AppearanceSettings();

    // What the window previews: the chosen theme (not the high-contrast one: the toolkit
    // substitutes that from the flag), the scales and both flags.
    vyrn_ui::ThemePreview preview() const;
    // The window follows the preview, from the first frame on.
    std::optional<vyrn_ui::ThemePreview> window_theme() const override { return preview(); }
    // The theme the section gives (theme_from_appearance of the record).
    vyrn_ui::Theme applied_theme() const;

  private:
    // The resolved theme of the record's name: a custom theme is read from its file once per
    // name, not on every frame.
    const vyrn_ui::Theme& base_theme() const;
    mutable std::optional<std::pair<std::string, vyrn_ui::Theme>> resolved_;
};

}  // namespace settings::sections::appearance
