/*
 * Turns a small set of seed colours into a full palette and wraps it in a Theme, either from the
 * built-in table or from a user's theme.json. Contrast ratios computed here pick the label colour
 * on accent and destructive fills and the toggle track, so those follow when a seed changes.
 * ThemeBuilder writes the Theme fields, and the static factories and the with_ methods go through
 * it. The configured theme is found by path, read with a size limit and parsed. When the file
 * cannot be used, the light theme is returned instead of an error.
 */
#include "vyrn_ui/theme.h"

#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "safewrite/read.h"
#include "vyrn_rt/log.h"

namespace vyrn_ui {

namespace {

// The few colours a theme is designed from; the rest of the palette follows from them. Text,
// secondary text and the accent (links and flat buttons draw text in it) read at 4.5:1 or more
// on the window, the sidebar, cards and popovers.
struct Seed {
    // Points at a string literal, so a Seed can be copied freely without owning its name.
    const char* name;
    bool dark;
    // Colours are packed as 0xRRGGBB. The tables below fill this struct by position, so inserting
    // or reordering a field shifts every later colour in every theme.
    uint32_t window, sidebar, surface, raised, sunken, edge;
    uint32_t text, text_secondary;
    uint32_t accent;
    uint32_t positive, warning, critical;
};

// Undoes the sRGB curve for one channel in 0..1. Near black the curve is a straight line, hence
// the separate branch.
double channel_luminance(double c) {
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Relative luminance, 0 for black to 1 for white. Alpha is ignored, so the result only describes
// what is seen when the colour is opaque.
double luminance(const Color& c) {
    return 0.2126 * channel_luminance(c.r) + 0.7152 * channel_luminance(c.g) +
           0.0722 * channel_luminance(c.b);
}

// WCAG contrast ratio. The swap puts the lighter colour on top, so argument order does not matter
// and the result runs from 1 for equal luminance to 21 for black on white.
double contrast(const Color& a, const Color& b) {
    double la = luminance(a), lb = luminance(b);
    if (la < lb) std::swap(la, lb);
    return (la + 0.05) / (lb + 0.05);
}

// White on the fill when a label reads well in it, otherwise whichever of white and a
// near-black reads better.
Color text_on(const Color& fill) {
    // The light accent 0x3867cc gives white about 5.3:1, so white is used. The dark accent
    // 0x6c98f0 gives white only about 2.8:1 and the near-black about 6.5:1, so the near-black
    // wins.
    Color white = Color::hex(0xffffff);
    Color ink = Color::hex(0x111318);
    if (contrast(fill, white) >= 4.5) return white;
    return contrast(fill, white) >= contrast(fill, ink) ? white : ink;
}

// Sets every palette entry that depends on the accent, so a custom accent can be applied to a
// finished palette. The track is not among them, since it depends only on the card, the text and
// the knob.
void derive_accent(Palette& p, const Color& accent, bool dark) {
    p.accent = accent;
    p.accent_text = text_on(accent);
    // The knob of a switched-on toggle sits on an accent fill, so it needs the same contrast as a
    // label there.
    p.knob_on = p.accent_text;
    // Opaque: a translucent ring loses too much contrast on light cards.
    p.focus_ring = accent;
    p.selection = accent.with_alpha(dark ? 0.24 : 0.13);
    p.tone_accent = accent;
}

// The track between the card and the text colour that stands out from both the card and the
// knob by `least`; the lightest such step, so the track does not shout. Where no step reaches
// it, the step that does best.
void derive_track(Palette& p, double least) {
    // Needs p.surface and p.text to be set already. The knob is set here because each candidate is
    // measured against it.
    p.knob = Color::hex(0xffffff);
    Color best = p.text;
    // Below any real contrast ratio, so the first step always replaces the initial best.
    double best_score = -1;
    constexpr int kSteps = 400;
    // Starts at 1 because step 0 would be the card itself, with a contrast of 1:1.
    for (int i = 1; i <= kSteps; ++i) {
        Color c = p.surface.mix(p.text, double(i) / kSteps);
        // The contrast functions ignore alpha, so the candidate has to be opaque for its score to
        // hold.
        c.a = 1.0;
        // The weaker of the two contrasts counts. Moving away from the card's shade can bring the
        // track closer to the knob's.
        double score = std::min(contrast(c, p.surface), contrast(c, p.knob));
        if (score >= least) {
            p.track = c;
            return;
        }
        if (score > best_score) {
            best_score = score;
            best = c;
        }
    }
    p.track = best;
}

Palette palette_from(const Seed& s) {
    Palette p;
    p.window = Color::hex(s.window);
    p.sidebar = Color::hex(s.sidebar);
    p.surface = Color::hex(s.surface);
    p.surface_raised = Color::hex(s.raised);
    p.surface_sunken = Color::hex(s.sunken);
    p.edge = Color::hex(s.edge);
    p.text = Color::hex(s.text);
    p.text_secondary = Color::hex(s.text_secondary);
    // Blends the text towards the card, so both must be assigned first. Disabled text is not held
    // to the contrast of the other text colours.
    p.text_disabled = p.text.mix(p.surface, 0.55);
    Color ink = p.text;
    // Hover and pressed are translucent layers of the text colour, so one pair darkens light
    // surfaces and lightens dark ones.
    p.hover = ink.with_alpha(s.dark ? 0.07 : 0.05);
    p.pressed = ink.with_alpha(s.dark ? 0.12 : 0.09);
    p.destructive = Color::hex(s.critical);
    p.destructive_text = text_on(p.destructive);
    p.shadow = Color::hex(0x000000, s.dark ? 0.38 : 0.09);
    p.tone_neutral = p.text_secondary;
    p.tone_positive = Color::hex(s.positive);
    p.tone_warning = Color::hex(s.warning);
    p.tone_critical = Color::hex(s.critical);
    derive_accent(p, Color::hex(s.accent), s.dark);
    // Above 3:1 with room for the hover and pressed shades.
    derive_track(p, 3.3);
    return p;
}

// clang-format off
constexpr Seed kLight{"Light", false, 0xf6f7f9, 0xeef0f3, 0xffffff, 0xffffff, 0xeceef2, 0xe2e4e9,
                      0x1f2329, 0x5f6670, 0x3867cc, 0x1a7f46, 0xa15c00, 0xd63b3b};
constexpr Seed kDark{"Dark", true, 0x1c1d21, 0x202126, 0x26272c, 0x2e3036, 0x18191c, 0x35373d,
                     0xeceef2, 0xa0a5ad, 0x6c98f0, 0x3fb96f, 0xe0a030, 0xf0625b};

// The order here is the order builtin_names() reports. Names are matched exactly, including case,
// and a theme.json refers to them in "base", so renaming an entry makes such files fall back to
// light.
const Seed kNamed[] = {
    kDark,
    kLight,
    {"Vyrn Blue", true, 0x141b2d, 0x111726, 0x1c2640, 0x243050, 0x0f1522, 0x2c3858,
     0xe8edf7, 0x9fabc4, 0x6198fe, 0x43c07a, 0xe8b04a, 0xf06a6a},
    {"Catppuccin Mocha", true, 0x1e1e2e, 0x181825, 0x28283b, 0x313244, 0x181825, 0x3a3b50,
     0xcdd6f4, 0xa6adc8, 0x89b4fa, 0xa6e3a1, 0xf9e2af, 0xf38ba8},
    {"Catppuccin Latte", false, 0xeff1f5, 0xe6e9ef, 0xfbfbfd, 0xffffff, 0xe6e9ef, 0xdce0e8,
     0x4c4f69, 0x63667d, 0x2960d3, 0x2f7d1f, 0xa8620a, 0xd20f39},
    {"Dracula", true, 0x282a36, 0x21222c, 0x303241, 0x383a4a, 0x21222c, 0x44475a,
     0xf8f8f2, 0xa9b0cf, 0xbd93f9, 0x50fa7b, 0xffb86c, 0xff6e6e},
    {"Nord", true, 0x2e3440, 0x292e39, 0x3b4252, 0x434c5e, 0x272c36, 0x4c566a,
     0xeceff4, 0xb3bccb, 0x94c6d4, 0xa3be8c, 0xebcb8b, 0xe58d95},
    {"Gruvbox", true, 0x282828, 0x1d2021, 0x32302f, 0x3c3836, 0x1d2021, 0x504945,
     0xebdbb2, 0xb1a28a, 0xfabd2f, 0xb8bb26, 0xfe8019, 0xfb5c48},
    {"Gruvbox Light", false, 0xfbf1c7, 0xf2e5bc, 0xf9f5d7, 0xfffbe8, 0xebdbb2, 0xd5c4a1,
     0x3c3836, 0x665c54, 0x076678, 0x66620a, 0x94580c, 0x9d0006},
    {"Solarized", true, 0x002b36, 0x00252f, 0x073642, 0x0a404e, 0x00212a, 0x164b58,
     0xe4ddc8, 0x9ca8a5, 0x62b0ee, 0x9ab000, 0xcf9d00, 0xf0625d},
    {"OLED", true, 0x000000, 0x000000, 0x0e0e10, 0x17171a, 0x000000, 0x242428,
     0xf2f2f2, 0x9a9aa0, 0x4d8dff, 0x3fb96f, 0xe0a030, 0xf0625b},
    {"Beige", false, 0xf4efe6, 0xece5d8, 0xfbf8f2, 0xfffdf8, 0xe9e2d4, 0xddd3c2,
     0x2f2a24, 0x6e6559, 0x8b5a31, 0x3c7330, 0x92580e, 0xc0392b},
};
// clang-format on

std::optional<Color> parse_hex_colour(std::string_view s) {
    // Accepts exactly "#rrggbb" in either case. Short forms such as "#abc" and values with alpha
    // are refused by the length check, which also keeps v within 24 bits.
    if (s.size() != 7 || s[0] != '#') return std::nullopt;
    uint32_t v = 0;
    for (char ch : s.substr(1)) {
        int d;
        if (ch >= '0' && ch <= '9')
            d = ch - '0';
        else if (ch >= 'a' && ch <= 'f')
            d = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F')
            d = ch - 'A' + 10;
        else
            return std::nullopt;
        v = v * 16 + uint32_t(d);
    }
    return Color::hex(v);
}

// NaN, infinities, zero and negative values mean no usable scale and become 1.0. Other values are
// clamped: 0.1 becomes 0.5 and 10 becomes 4.0.
double sane_scale(double s) {
    if (!std::isfinite(s) || s <= 0.0) return 1.0;
    return std::clamp(s, 0.5, 4.0);
}

}  // namespace

struct ThemeBuilder {
    static Theme make(const Seed& s) {
        Theme t;
        t.name_ = s.name;
        t.dark_ = s.dark;
        t.palette_ = palette_from(s);
        return t;
    }
    // Filled in by hand rather than from a Seed, because several entries break the usual
    // derivation: the neutral tone is plain white, the accent tone differs from the accent, and
    // the shadow is fully transparent. Surface and text must be set before the track is derived.
    static Theme high_contrast() {
        Theme t;
        t.name_ = "High Contrast";
        t.dark_ = true;
        t.high_contrast_ = true;
        Palette& p = t.palette_;
        const Color black = Color::hex(0x000000), white = Color::hex(0xffffff);
        const Color yellow = Color::hex(0xffd500);
        p.window = black;
        p.sidebar = black;
        p.surface = black;
        p.surface_raised = Color::hex(0x0a0a0a);
        p.surface_sunken = black;
        p.edge = white;
        p.text = white;
        p.text_secondary = Color::hex(0xe8e8e8);
        p.text_disabled = Color::hex(0x9a9a9a);
        p.accent = yellow;
        p.accent_text = black;
        p.focus_ring = yellow;
        p.hover = white.with_alpha(0.16);
        p.pressed = white.with_alpha(0.26);
        p.selection = yellow.with_alpha(0.32);
        p.destructive = Color::hex(0xff6b6b);
        p.destructive_text = black;
        p.shadow = black.with_alpha(0.0);
        p.tone_neutral = white;
        p.tone_positive = Color::hex(0x5cff8a);
        p.tone_warning = yellow;
        p.tone_critical = Color::hex(0xff6b6b);
        p.tone_accent = Color::hex(0x8ab8ff);
        p.knob_on = black;
        // Between a black card and a white knob 4.5:1 each way is the most either can have.
        derive_track(p, 4.5);
        return t;
    }
    static void set_name(Theme& t, std::string name) { t.name_ = std::move(name); }
    // Uses the theme's own dark flag for the selection strength. On High Contrast this replaces
    // the 0.32 selection with 0.24 and the separate accent tone with the accent itself.
    static void set_accent(Theme& t, const Color& c) { derive_accent(t.palette_, c, t.dark_); }
    static void set_ui_scale(Theme& t, double s) { t.ui_scale_ = s; }
    static void set_text_scale(Theme& t, double s) { t.text_scale_ = s; }
    static void set_reduced_motion(Theme& t, bool r) { t.reduced_motion_ = r; }
};

Theme Theme::light() { return ThemeBuilder::make(kLight); }
Theme Theme::dark() { return ThemeBuilder::make(kDark); }
Theme Theme::high_contrast() { return ThemeBuilder::high_contrast(); }

// High Contrast is not in the table, so it yields nullopt here and is also absent from
// builtin_names().
std::optional<Theme> Theme::named(std::string_view name) {
    for (const Seed& s : kNamed)
        if (name == s.name) return ThemeBuilder::make(s);
    return std::nullopt;
}

const std::vector<std::string>& Theme::builtin_names() {
    // Built once on first use and kept for the life of the program, so callers may hold the
    // reference.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (const Seed& s : kNamed) v.emplace_back(s.name);
        return v;
    }();
    return names;
}

Theme Theme::from_config_json(std::string_view text) {
    nlohmann::ordered_json j;
    try {
        // parse() throws on malformed text. The catch turns that into a warning and the light
        // theme.
        j = nlohmann::ordered_json::parse(text);
    } catch (const std::exception& e) {
        vyrn_rt::log::warn("vyrn::ui", "custom theme ignored", {{"error", e.what()}});
        return light();
    }
    if (!j.is_object()) {
        vyrn_rt::log::warn("vyrn::ui", "custom theme ignored", {{"error", "not a JSON object"}});
        return light();
    }
    // From here on a bad field costs only itself: a missing, mistyped or unknown value keeps what
    // is already in t.
    Theme t = light();
    if (auto it = j.find("base"); it != j.end() && it->is_string()) {
        const std::string& base = it->get_ref<const std::string&>();
        if (auto named_theme = named(base))
            t = *named_theme;
        else if (base == "High Contrast")
            t = high_contrast();
    }
    // Applied after the base, which would otherwise overwrite it.
    if (auto it = j.find("accent"); it != j.end() && it->is_string()) {
        if (auto c = parse_hex_colour(it->get_ref<const std::string&>()))
            ThemeBuilder::set_accent(t, *c);
    }
    // The base's name is never kept: a file with "base": "Nord" and no name is called "Custom".
    std::string name = "Custom";
    if (auto it = j.find("name");
        it != j.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
        name = it->get_ref<const std::string&>();
    ThemeBuilder::set_name(t, std::move(name));
    return t;
}

Theme Theme::configured() {
    std::string dir;
    // Only an absolute XDG_CONFIG_HOME counts. An empty or relative one falls through to HOME.
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') {
        dir = x;
    } else if (const char* h = std::getenv("HOME"); h && *h) {
        dir = std::string(h) + "/.config";
    } else {
        return light();
    }
    // A theme file is a few lines; anything huge, or a FIFO in its place, is not one.
    auto text = safewrite::read_file(dir + "/vyrn/theme.json", 64 * 1024);
    if (!text) {
        // Having no theme file is the normal case and stays silent. Other read errors are logged.
        if (!safewrite::is_missing(text.error()))
            vyrn_rt::log::warn("vyrn::ui", "custom theme ignored",
                               {{"error", text.error().message}});
        return light();
    }
    return from_config_json(*text);
}

// Returns a changed copy and leaves this theme alone. The scale replaces the earlier one rather
// than multiplying it, so 2.0 followed by 1.5 gives 1.5.
Theme Theme::with_ui_scale(double scale) const {
    Theme t = *this;
    ThemeBuilder::set_ui_scale(t, sane_scale(scale));
    return t;
}

Theme Theme::with_text_scale(double scale) const {
    Theme t = *this;
    ThemeBuilder::set_text_scale(t, sane_scale(scale));
    return t;
}

Theme Theme::with_reduced_motion(bool reduced) const {
    Theme t = *this;
    ThemeBuilder::set_reduced_motion(t, reduced);
    return t;
}

Color Theme::tone(Tone t) const {
    // No default label, so compilers that check enum switches can point out a newly added tone.
    // Neutral, and any value outside the enum, reaches the return below.
    switch (t) {
        case Tone::Positive:
            return palette_.tone_positive;
        case Tone::Warning:
            return palette_.tone_warning;
        case Tone::Critical:
            return palette_.tone_critical;
        case Tone::Accent:
            return palette_.tone_accent;
        case Tone::Neutral:
            break;
    }
    return palette_.tone_neutral;
}

}  // namespace vyrn_ui
