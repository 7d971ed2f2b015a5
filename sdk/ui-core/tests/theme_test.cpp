// Built-in themes, the configured custom theme and palette comparison.
#include "vyrn_ui/theme.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <tuple>
#include <utility>

namespace vyrn_ui {
namespace {

namespace fs = std::filesystem;

double lum(const Color& c) {
    auto ch = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * ch(c.r) + 0.7152 * ch(c.g) + 0.0722 * ch(c.b);
}

double contrast(const Color& a, const Color& b) {
    double x = lum(a), y = lum(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

TEST(Theme, NamedThemesResolveByExactName) {
    const std::vector<std::string> expected = {
        "Dark",    "Light", "Vyrn Blue", "Catppuccin Mocha", "Catppuccin Latte",
        "Dracula", "Nord",  "Gruvbox",   "Gruvbox Light",    "Solarized",
        "OLED",    "Beige"};
    EXPECT_EQ(Theme::builtin_names(), expected);
    for (const std::string& name : expected) {
        auto t = Theme::named(name);
        ASSERT_TRUE(t) << name;
        EXPECT_EQ(t->name(), name);
    }
    EXPECT_EQ(*Theme::named("Dark"), Theme::dark());
    EXPECT_EQ(*Theme::named("Light"), Theme::light());
    EXPECT_TRUE(Theme::named("Dark")->is_dark());
    EXPECT_FALSE(Theme::named("Light")->is_dark());
    for (const char* unknown : {"dark", "", "Custom", "custom:mine", "Nord ", "Solarized Light"})
        EXPECT_FALSE(Theme::named(unknown)) << unknown;
}

TEST(Theme, EveryPaletteIsReadable) {
    std::vector<Theme> all;
    for (const std::string& n : Theme::builtin_names()) all.push_back(*Theme::named(n));
    all.push_back(Theme::high_contrast());
    for (const Theme& t : all) {
        const Palette& p = t.palette();
        double need = t.is_high_contrast() ? 7.0 : 4.5;
        // Every text colour on every background text is drawn on: primary text (7:1 in high
        // contrast), secondary text and the accent (links, flat buttons) at 4.5:1.
        const std::pair<const char*, Color> backgrounds[] = {{"window", p.window},
                                                             {"sidebar", p.sidebar},
                                                             {"surface", p.surface},
                                                             {"raised", p.surface_raised}};
        const std::tuple<const char*, Color, double> texts[] = {
            {"text", p.text, need},
            {"secondary text", p.text_secondary, 4.5},
            {"accent", p.accent, 4.5}};
        for (const auto& [bg_name, bg] : backgrounds) {
            for (const auto& [fg_name, fg, least] : texts)
                EXPECT_GE(contrast(fg, bg), least)
                    << t.name() << ": " << fg_name << " on " << bg_name;
        }
        EXPECT_GE(contrast(p.accent_text, p.accent), 3.0) << t.name();
        EXPECT_GE(contrast(p.accent, p.surface), 3.0) << t.name() << ": toggles and focus rings";
        EXPECT_GE(contrast(p.destructive_text, p.destructive), 3.0) << t.name();
        // Badge text is drawn in its tone on the card.
        for (Tone tone : {Tone::Neutral, Tone::Positive, Tone::Warning, Tone::Critical})
            EXPECT_GE(contrast(t.tone(tone), p.surface), 4.0) << t.name() << " tone " << int(tone);
        EXPECT_NE(p.surface, p.edge) << t.name() << ": cards need a visible edge";
        EXPECT_EQ(t.tone(Tone::Accent), p.tone_accent);
        EXPECT_EQ(t.tone(Tone::Critical), p.tone_critical);
        EXPECT_EQ(t.tone(Tone::Neutral), p.tone_neutral);
    }
    Theme hc = Theme::high_contrast();
    EXPECT_TRUE(hc.is_high_contrast());
    EXPECT_EQ(hc.focus_ring_width(), 3.0);
    EXPECT_EQ(hc.palette().window, Color::hex(0x000000));
    EXPECT_EQ(hc.palette().text, Color::hex(0xffffff));
}

TEST(Theme, PaletteEqualityComparesEveryField) {
    const Palette base = Theme::light().palette();
    Color Palette::*fields[] = {
        &Palette::window,         &Palette::sidebar,          &Palette::surface,
        &Palette::surface_raised, &Palette::surface_sunken,   &Palette::edge,
        &Palette::text,           &Palette::text_secondary,   &Palette::text_disabled,
        &Palette::accent,         &Palette::accent_text,      &Palette::focus_ring,
        &Palette::hover,          &Palette::pressed,          &Palette::selection,
        &Palette::destructive,    &Palette::destructive_text, &Palette::shadow,
        &Palette::tone_neutral,   &Palette::tone_positive,    &Palette::tone_warning,
        &Palette::tone_critical,  &Palette::tone_accent};
    for (auto field : fields) {
        Palette changed = base;
        (changed.*field).g = 1.0 - (changed.*field).g + 0.01;
        EXPECT_FALSE(changed == base);
    }
    EXPECT_TRUE(Palette(base) == base);
}

TEST(Theme, ScalesAndMotionAreCarriedAndKeptSane) {
    Theme t = Theme::dark().with_ui_scale(1.25).with_text_scale(1.15).with_reduced_motion(true);
    EXPECT_DOUBLE_EQ(t.ui_scale(), 1.25);
    EXPECT_DOUBLE_EQ(t.text_scale(), 1.15);
    EXPECT_TRUE(t.reduced_motion());
    EXPECT_EQ(t.palette(), Theme::dark().palette());
    EXPECT_NE(t, Theme::dark());
    EXPECT_DOUBLE_EQ(Theme::light().with_ui_scale(std::nan("")).ui_scale(), 1.0);
    EXPECT_DOUBLE_EQ(Theme::light().with_text_scale(-2.0).text_scale(), 1.0);
    EXPECT_DOUBLE_EQ(Theme::light().with_text_scale(100.0).text_scale(), 4.0);
}

class ConfiguredTheme : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vyrn-theme-test-XXXXXX";
        dir_ = mkdtemp(tmpl);
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) saved_ = old;
        setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    }
    void TearDown() override {
        if (saved_)
            setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void write(const std::string& text) {
        fs::create_directories(dir_ / "vyrn");
        std::ofstream(dir_ / "vyrn" / "theme.json") << text;
    }
    fs::path dir_;
    std::optional<std::string> saved_;
};

TEST_F(ConfiguredTheme, MissingOrBadFilesGiveTheLightTheme) {
    EXPECT_EQ(Theme::configured(), Theme::light());
    for (const char* bad : {"", "{", "not json", "[1, 2]", "\"Dark\"", "null"}) {
        write(bad);
        EXPECT_EQ(Theme::configured(), Theme::light()) << bad;
    }
    write("{\"base\": \"Dark\"," + std::string(70 * 1024, ' ') + "}");
    EXPECT_EQ(Theme::configured(), Theme::light()) << "oversized file";
}

TEST_F(ConfiguredTheme, BaseAndAccentAreApplied) {
    write(R"({"base": "Dark", "accent": "#ff8800"})");
    Theme t = Theme::configured();
    EXPECT_EQ(t.name(), "Custom");
    EXPECT_TRUE(t.is_dark());
    EXPECT_EQ(t.palette().accent, Color::hex(0xff8800));
    EXPECT_EQ(t.palette().tone_accent, Color::hex(0xff8800));
    EXPECT_GE(contrast(t.palette().accent_text, t.palette().accent), 3.0);
    EXPECT_EQ(t.palette().window, Theme::dark().palette().window);

    write(R"({"base": "Nord", "accent": "#12", "name": "Mine"})");
    t = Theme::configured();
    EXPECT_EQ(t.name(), "Mine");
    EXPECT_EQ(t.palette(), Theme::named("Nord")->palette()) << "a malformed accent is ignored";

    write(R"({"base": "Nowhere", "accent": "#2A7D4F"})");
    t = Theme::configured();
    EXPECT_FALSE(t.is_dark());
    EXPECT_EQ(t.palette().window, Theme::light().palette().window);
    EXPECT_EQ(t.palette().accent, Color::hex(0x2a7d4f));

    write(R"({"base": 3, "accent": ["#ffffff"]})");
    EXPECT_EQ(Theme::configured().palette(), Theme::light().palette());
}

}  // namespace
}  // namespace vyrn_ui
