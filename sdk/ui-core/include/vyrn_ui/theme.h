#pragma once
// Colours, sizes and fonts of the window. Widgets read everything visual from here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vyrn_ui/geometry.h"

namespace vyrn_ui {

// Named badge tones: 0 neutral, 1 positive, 2 warning, 3 critical, 4 accent.
enum class Tone : uint8_t { Neutral = 0, Positive = 1, Warning = 2, Critical = 3, Accent = 4 };

struct Palette {
    Color window;          // window background behind everything
    Color sidebar;         // navigation column background
    Color surface;         // cards
    Color surface_raised;  // popovers, dropdown lists
    Color surface_sunken;  // text fields, slider tracks
    Color edge;            // hairlines and card outlines
    Color text;            // primary text
    Color text_secondary;  // captions, descriptions
    Color text_disabled;
    Color accent;       // selection, toggles on, slider fill
    Color accent_text;  // text on accent
    Color focus_ring;
    // Switches and sliders: the track of an off switch and a slider's rail stand out from the
    // card, and the knob from the track, at 3:1 or more.
    Color track;
    Color knob;       // knob of an off switch and of a slider
    Color knob_on;    // knob on the accent (an on switch)
    Color hover;      // overlay on hovered rows and buttons
    Color pressed;    // overlay on pressed rows and buttons
    Color selection;  // selected sidebar row fill
    Color destructive;
    Color destructive_text;
    Color shadow;
    Color tone_neutral, tone_positive, tone_warning, tone_critical, tone_accent;

    friend bool operator==(const Palette&, const Palette&) = default;
};

class Theme {
  public:
    static Theme light();
    static Theme dark();
    static Theme high_contrast();
    // The built-in themes by display name ("Dark", "Light", "Vyrn Blue", "Catppuccin Mocha",
    // "Catppuccin Latte", "Dracula", "Nord", "Gruvbox", "Gruvbox Light", "Solarized", "OLED",
    // "Beige"); nothing for an unknown name.
    static std::optional<Theme> named(std::string_view name);
    // The person's custom theme ($XDG_CONFIG_HOME/vyrn/theme.json), else the light theme.
    // The file is a JSON object: {"base": "Dark" | "Light" | a built-in name,
    // "accent": "#rrggbb", "name": display name (optional, default "Custom")}. An unreadable
    // or malformed file gives the light theme; an unknown base gives the light palette; a
    // malformed accent is ignored. Never throws.
    static Theme configured();
    // The same from the file's text (what configured() uses after reading the file).
    static Theme from_config_json(std::string_view json);
    // The display names named() knows, in the order the Appearance pane lists them.
    static const std::vector<std::string>& builtin_names();

    Theme with_ui_scale(double scale) const;
    Theme with_text_scale(double scale) const;
    Theme with_reduced_motion(bool reduced) const;

    const std::string& name() const { return name_; }
    bool is_dark() const { return dark_; }
    bool is_high_contrast() const { return high_contrast_; }
    double ui_scale() const { return ui_scale_; }
    double text_scale() const { return text_scale_; }
    bool reduced_motion() const { return reduced_motion_; }
    const Palette& palette() const { return palette_; }
    Color tone(Tone t) const;

    // Sizes in logical pixels (before the UI scale, which the scene applies).
    double control_radius() const { return 8.0; }
    double card_radius() const { return 12.0; }
    double focus_ring_width() const { return high_contrast_ ? 3.0 : 2.0; }
    double body_size() const { return 14.0; }
    double caption_size() const { return 12.5; }
    const std::string& font_family() const { return font_family_; }

    friend bool operator==(const Theme&, const Theme&) = default;

  private:
    std::string name_;
    bool dark_ = false;
    bool high_contrast_ = false;
    double ui_scale_ = 1.0;
    double text_scale_ = 1.0;
    bool reduced_motion_ = false;
    std::string font_family_ = "Inter, Cantarell, DejaVu Sans, sans-serif";
    Palette palette_{};
    friend struct ThemeBuilder;
};

// What the Appearance pane previews live.
struct ThemePreview {
    Theme theme;
    double text_scale = 1.0;
    double ui_scale = 1.0;
    bool high_contrast = false;
    bool reduce_motion = false;
};

// The theme is also reachable as vyrn_ui::theme::Theme.
namespace theme {
using ::vyrn_ui::Theme;
}

}  // namespace vyrn_ui
