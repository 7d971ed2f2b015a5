// Built-in themes, the configured custom theme and palette comparison; the contrast of every
// control state in every theme, from the palette and from the drawn pixels.
#include "vyrn_ui/theme.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <tuple>
#include <utility>

#include "vyrn_ui/testing/harness.h"
#include "vyrn_ui/widget/button.h"
#include "vyrn_ui/widget/containers.h"
#include "vyrn_ui/widget/dropdown.h"
#include "vyrn_ui/widget/slider.h"
#include "vyrn_ui/widget/toggle.h"

namespace vyrn_ui {
namespace {

namespace fs = std::filesystem;

// Checks that themes stay readable, first on palette values and then on pixels read back from
// drawn controls, with the same contrast measure for both. This function is the WCAG relative
// luminance: each channel is made linear, then weighted, with green counting most. Between the two
// groups, a fixture points XDG_CONFIG_HOME at a temporary directory to test themes read from a
// JSON file. The pixel tests build a card of controls for each case, put one control into a state
// and sample points at fixed distances from its edges, so a change to a control's geometry can
// move those points onto another part.
double lum(const Color& c) {
    auto ch = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * ch(c.r) + 0.7152 * ch(c.g) + 0.0722 * ch(c.b);
}

// Divides the lighter by the darker, so the order of the arguments does not matter. The result
// runs from 1 for equal colours to 21 for black and white: 1.05 / 0.05. Alpha plays no part, so a
// translucent colour is judged as if it were opaque.
double contrast(const Color& a, const Color& b) {
    double x = lum(a), y = lum(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

TEST(Theme, NamedThemesResolveByExactName) {
    const std::vector<std::string> expected = {
        "Dark",    "Light", "Vyrn Blue", "Catppuccin Mocha", "Catppuccin Latte",
        "Dracula", "Nord",  "Gruvbox",   "Gruvbox Light",    "Solarized",
        "OLED",    "Beige"};
    // Compares whole lists, so the order of the names counts as well as the names.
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
    // Lookup does not fold case or trim spaces, so "dark" and "Nord " fail. "Custom" is the name a
    // configured theme gets by default, not one that can be looked up.
    for (const char* unknown : {"dark", "", "Custom", "custom:mine", "Nord ", "Solarized Light"})
        EXPECT_FALSE(Theme::named(unknown)) << unknown;
}

TEST(Theme, EveryPaletteIsReadable) {
    std::vector<Theme> all;
    for (const std::string& n : Theme::builtin_names()) all.push_back(*Theme::named(n));
    // High contrast is not among the built-in names and has to be added by hand.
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
        // Four backgrounds by three text colours give twelve pairs for each theme.
        for (const auto& [bg_name, bg] : backgrounds) {
            for (const auto& [fg_name, fg, least] : texts)
                EXPECT_GE(contrast(fg, bg), least)
                    << t.name() << ": " << fg_name << " on " << bg_name;
        }
        // Labels on accent and destructive buttons are text.
        EXPECT_GE(contrast(p.accent_text, p.accent), 4.5) << t.name();
        EXPECT_GE(contrast(p.destructive_text, p.destructive), 4.5) << t.name();
        // Switches, sliders and focus rings: 3:1 against the card and the window, and the knob
        // against the track under it.
        for (const auto& [bg_name, bg] : backgrounds) {
            EXPECT_GE(contrast(p.accent, bg), 3.0) << t.name() << ": on track on " << bg_name;
            // contrast() ignores alpha, so a see-through ring could pass here and still look
            // faint; the check of focus_ring.a below closes that gap by asking for an opaque
            // colour.
            EXPECT_GE(contrast(p.focus_ring.with_alpha(1.0), bg), 3.0)
                << t.name() << ": focus ring on " << bg_name;
            EXPECT_EQ(p.focus_ring.a, 1.0)
                << t.name() << ": a translucent ring fades on " << bg_name;
        }
        // The off track is held to 3:1 on the card colour alone, unlike the accent above, which is
        // checked on the four backgrounds.
        EXPECT_GE(contrast(p.track, p.surface), 3.0) << t.name() << ": off track";
        EXPECT_GE(contrast(p.knob, p.track), 3.0) << t.name() << ": knob on the off track";
        // The knob has one colour for each track, since the on track is the accent and one colour
        // need not stand out from both.
        EXPECT_GE(contrast(p.knob_on, p.accent), 3.0) << t.name() << ": knob on the on track";
        // Badge text is drawn in its tone on the card.
        for (Tone tone : {Tone::Neutral, Tone::Positive, Tone::Warning, Tone::Critical})
            EXPECT_GE(contrast(t.tone(tone), p.surface), 4.0) << t.name() << " tone " << int(tone);
        EXPECT_NE(p.surface, p.edge) << t.name() << ": cards need a visible edge";
        // Ties tone() to the palette, so a mixed-up mapping from tone to colour shows here even
        // when the contrast happens to be enough.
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
    // Pointers to members let one loop visit the fields. A colour added to Palette needs an entry
    // here, or this test says nothing about whether equality compares it.
    Color Palette::*fields[] = {&Palette::window,         &Palette::sidebar,
                                &Palette::surface,        &Palette::surface_raised,
                                &Palette::surface_sunken, &Palette::edge,
                                &Palette::text,           &Palette::text_secondary,
                                &Palette::text_disabled,  &Palette::accent,
                                &Palette::accent_text,    &Palette::focus_ring,
                                &Palette::track,          &Palette::knob,
                                &Palette::knob_on,        &Palette::hover,
                                &Palette::pressed,        &Palette::selection,
                                &Palette::destructive,    &Palette::destructive_text,
                                &Palette::shadow,         &Palette::tone_neutral,
                                &Palette::tone_positive,  &Palette::tone_warning,
                                &Palette::tone_critical,  &Palette::tone_accent};
    for (auto field : fields) {
        // Changes only the green of one field, to 1 - g + 0.01. That gives 1.01 for 0 and 0.01 for
        // 1. The extra 0.01 keeps a middle grey from mapping to itself: 0.5 becomes 0.51, and only
        // 0.505 would stay put, which no 8-bit channel value equals.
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
    // Scales and motion leave the colours alone, yet they count when whole themes are compared, as
    // the next line shows.
    EXPECT_EQ(t.palette(), Theme::dark().palette());
    EXPECT_NE(t, Theme::dark());
    // Values that make no sense as a scale, NaN or a negative number, fall back to 1.0, while one
    // that is merely too large is held at 4.0.
    EXPECT_DOUBLE_EQ(Theme::light().with_ui_scale(std::nan("")).ui_scale(), 1.0);
    EXPECT_DOUBLE_EQ(Theme::light().with_text_scale(-2.0).text_scale(), 1.0);
    EXPECT_DOUBLE_EQ(Theme::light().with_text_scale(100.0).text_scale(), 4.0);
}

// Gives each test its own empty configuration directory and puts the environment back afterwards.
// The variable belongs to the whole process, so leaving it changed would reach the tests that run
// later.
class ConfiguredTheme : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vyrn-theme-test-XXXXXX";
        // mkdtemp() writes the unique name over the X characters in tmpl, which is why that is a
        // local array and not a string literal.
        dir_ = mkdtemp(tmpl);
        // saved_ stays empty when the variable was not set. TearDown() needs the difference: it
        // then removes the variable, since setting it to an empty string would not restore the old
        // state.
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) saved_ = old;
        setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    }
    void TearDown() override {
        if (saved_)
            setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        // With an error code, a failed removal does not throw out of TearDown().
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void write(const std::string& text) {
        fs::create_directories(dir_ / "vyrn");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a test reads the theme. Writing again replaces the earlier content.
        std::ofstream(dir_ / "vyrn" / "theme.json") << text;
    }
    fs::path dir_;
    std::optional<std::string> saved_;
};

TEST_F(ConfiguredTheme, MissingOrBadFilesGiveTheLightTheme) {
    EXPECT_EQ(Theme::configured(), Theme::light());
    // Besides broken JSON this covers valid JSON that is not an object: an array, a string and
    // null.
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
    // Without a "name" key the theme is called "Custom", even though its base has a name.
    EXPECT_EQ(t.name(), "Custom");
    EXPECT_TRUE(t.is_dark());
    EXPECT_EQ(t.palette().accent, Color::hex(0xff8800));
    EXPECT_EQ(t.palette().tone_accent, Color::hex(0xff8800));
    EXPECT_GE(contrast(t.palette().accent_text, t.palette().accent), 3.0);
    // The accent replaces only what hangs on it; the window colour still comes from the base.
    EXPECT_EQ(t.palette().window, Theme::dark().palette().window);

    // The keys are judged one by one: the short accent is dropped, while the base and the name
    // still apply.
    write(R"({"base": "Nord", "accent": "#12", "name": "Mine"})");
    t = Theme::configured();
    EXPECT_EQ(t.name(), "Mine");
    EXPECT_EQ(t.palette(), Theme::named("Nord")->palette()) << "a malformed accent is ignored";

    // An unknown base falls back to Light, and the accent is still applied on top. Capital hex
    // digits are accepted.
    write(R"({"base": "Nowhere", "accent": "#2A7D4F"})");
    t = Theme::configured();
    EXPECT_FALSE(t.is_dark());
    EXPECT_EQ(t.palette().window, Theme::light().palette().window);
    EXPECT_EQ(t.palette().accent, Color::hex(0x2a7d4f));

    // Values of the wrong JSON type are passed over like missing ones, which leaves the plain
    // Light palette.
    write(R"({"base": 3, "accent": ["#ffffff"]})");
    EXPECT_EQ(Theme::configured().palette(), Theme::light().palette());

    // A pale custom accent gets a dark knob and dark labels.
    write(R"({"base": "Light", "accent": "#ffd84d"})");
    t = Theme::configured();
    // This bound is stricter than the 3:1 asked for the orange accent above, because the same
    // colour serves as the knob and as label text.
    EXPECT_GE(contrast(t.palette().knob_on, t.palette().accent), 4.5);
    EXPECT_EQ(t.palette().knob_on, t.palette().accent_text);
}

// ---- Controls on a card, measured on the drawn pixels ----

std::vector<Theme> every_theme() {
    // Thirteen themes: the twelve built-in ones and high contrast.
    std::vector<Theme> all;
    for (const std::string& n : Theme::builtin_names()) all.push_back(*Theme::named(n));
    all.push_back(Theme::high_contrast());
    return all;
}

// One of each control on a card, drawn in one theme.
class ControlsOnACard {
  public:
    // Lays the controls out in a column inside a padded card, inside a padded root. The theme is
    // set before settle(), so the rectangles and pixels read afterwards belong to it.
    explicit ControlsOnACard(const Theme& theme) {
        using namespace widget;
        auto col = Column::new_();
        // Aligning to the start keeps the controls from being stretched across the column; the
        // tests measure inward from their edges.
        col->with_spacing(18).with_align(layout::Align::Start);
        auto off = Toggle::new_("Off switch");
        off->with_id("off");
        auto on = Toggle::new_("On switch");
        on->with_id("on").with_value(true);
        auto slider = Slider::new_(0.5);
        slider->with_id("slider");
        slider->with_label("Level");
        col->push(std::move(off)).push(std::move(on)).push(std::move(slider));
        // The text of each button is its id plus " button", and bounds() and focus() look it up by
        // that text, as in "Default button".
        for (auto [id, variant] : {std::pair{"Default", ButtonVariant::Standard},
                                   std::pair{"Primary", ButtonVariant::Primary},
                                   std::pair{"Destructive", ButtonVariant::Destructive},
                                   std::pair{"Plain", ButtonVariant::Plain}}) {
            auto b = Button::new_(id, std::string(id) + " button");
            b->with_variant(variant);
            col->push(std::move(b));
        }
        auto dd = Dropdown::new_({"First choice", "Second choice", "Third choice"});
        dd->with_id("choice").with_label("Choice").with_selected("Second choice");
        col->push(std::move(dd));
        auto card = Card::new_(std::move(col));
        card->with_padding(24);
        auto root = Column::new_();
        root->with_padding(20).push(std::move(card));
        h = std::make_unique<testing::Harness>(std::move(root), Size{420, 700});
        h->driver().set_theme(theme);
        h->settle();
    }

    // Finds a control by its accessible name. A missing one is recorded as a failure and gives an
    // empty rectangle, so the caller goes on without reading an empty result.
    Rect bounds(std::string_view name) {
        auto e = h->find(name);
        EXPECT_TRUE(e) << name;
        return e ? e->rect : Rect{};
    }
    static double cy(const Rect& r) { return (r.y0 + r.y1) / 2; }
    // The card just left of a control, in the card's padding.
    Color card_beside(const Rect& r) { return h->pixel({r.x0 - 12, cy(r)}); }
    void hover(const Rect& r) {
        h->move({(r.x0 + r.x1) / 2, cy(r)});
        h->settle();
    }
    // The pointer is not released, so the pixels read afterwards show the control held down.
    void press(const Rect& r) {
        h->press({(r.x0 + r.x1) / 2, cy(r)});
        h->settle();
    }
    // Tab until the named control has the focus ring.
    void focus(std::string_view name) {
        // The card has eight controls: two switches, a slider, four buttons and a dropdown. Twelve
        // Tabs are more than one full round, and the limit keeps a control that takes no focus
        // from looping forever.
        for (int i = 0; i < 12; ++i) {
            h->key(Key::Tab);
            h->settle();
            auto e = h->find(name);
            if (e && e->node.focused) return;
        }
        ADD_FAILURE() << "Tab never reached " << name;
    }

    std::unique_ptr<testing::Harness> h;
};

enum class State { Rest, Hover, Press, Focus };
const char* state_name(State s) {
    switch (s) {
        case State::Rest:
            return "at rest";
        case State::Hover:
            return "hovered";
        case State::Press:
            return "pressed";
        case State::Focus:
            return "focused";
    }
    // Reached only by a value outside the enum, as each named state returns above.
    return "";
}

// Rest needs no input and falls through the three tests. The name matters only for Focus, which
// goes by Tab; the other states use the rectangle, so callers that never ask for Focus may pass an
// empty name.
void put_in(ControlsOnACard& c, State state, const Rect& r, std::string_view name) {
    if (state == State::Hover) c.hover(r);
    if (state == State::Press) c.press(r);
    if (state == State::Focus) c.focus(name);
}

TEST(ThemeControls, SwitchesAndSlidersStandOutFromTheirCardInEveryState) {
    for (const Theme& theme : every_theme()) {
        for (State state : {State::Rest, State::Hover, State::Press}) {
            const std::string where = theme.name() + ", " + state_name(state);
            for (bool on : {false, true}) {
                // A new card for each case, so that a hover or an unreleased press from the last
                // one cannot colour this one.
                ControlsOnACard c(theme);
                const Rect r = c.bounds(on ? "On switch" : "Off switch");
                put_in(c, state, r, "");
                const Color card = c.card_beside(r);
                // The knob sits at the start when off and at the end when on; the track shows
                // at the other end.
                const double knob_x = on ? r.x1 - 12 : r.x0 + 12;
                // Samples 4 px in from the end opposite the knob: near the right edge when off,
                // near the left when on.
                const double track_x = on ? r.x0 + 4 : r.x1 - 4;
                const Color track = c.h->pixel({track_x, ControlsOnACard::cy(r)});
                const Color knob = c.h->pixel({knob_x, ControlsOnACard::cy(r)});
                const char* what = on ? "on switch" : "off switch";
                EXPECT_GE(contrast(track, card), 3.0) << where << ": " << what << " track";
                EXPECT_GE(contrast(knob, track), 3.0) << where << ": " << what << " knob";
            }
            // The slider gets a card of its own, once per state, after both switches.
            ControlsOnACard c(theme);
            const Rect r = c.bounds("Level");
            put_in(c, state, r, "");
            const Color card = c.card_beside(r);
            const double y = ControlsOnACard::cy(r);
            // The slider stands at 0.5, so its knob covers the middle, the filled part lies to the
            // left and the bare rail to the right. Hover and press also aim at the middle, which
            // leaves the value where it is.
            const Color filled = c.h->pixel({r.x0 + 14, y});
            const Color rail = c.h->pixel({r.x1 - 14, y});
            const Color knob = c.h->pixel({(r.x0 + r.x1) / 2, y});
            EXPECT_GE(contrast(filled, card), 3.0) << where << ": slider's filled part";
            EXPECT_GE(contrast(rail, card), 3.0) << where << ": slider's rail";
            EXPECT_GE(contrast(knob, rail), 3.0) << where << ": slider's knob on the rail";
        }
    }
}

TEST(ThemeControls, LabelsReadOnEveryButtonAndDropdownState) {
    for (const Theme& theme : every_theme()) {
        const Palette& p = theme.palette();
        // Pairs each button with the palette colour of its label. The label colour is taken from
        // the palette because the smoothed edges of drawn letters blend with the fill; only the
        // fill is read from pixels.
        const std::pair<const char*, Color> buttons[] = {{"Default button", p.text},
                                                         {"Primary button", p.accent_text},
                                                         {"Destructive button", p.destructive_text},
                                                         {"Plain button", p.accent}};
        for (State state : {State::Rest, State::Hover, State::Press}) {
            const std::string where = theme.name() + ", " + state_name(state);
            for (const auto& [name, label] : buttons) {
                ControlsOnACard c(theme);
                const Rect r = c.bounds(name);
                put_in(c, state, r, name);
                // The fill beside the label, where nothing else is drawn.
                const Color fill = c.h->pixel({r.x0 + 5, ControlsOnACard::cy(r)});
                EXPECT_GE(contrast(label, fill), 4.5) << where << ": " << name << " label";
                if (theme.is_high_contrast()) {
                    // Outlined or filled, every button's shape shows on the card.
                    const Color rim = c.h->pixel({r.x0, ControlsOnACard::cy(r)});
                    // The rim is sampled right at the left edge and compared with the card 12 px
                    // outside it, so a button whose fill matches the card must still have a
                    // visible outline.
                    EXPECT_GE(contrast(rim, c.card_beside(r)), 3.0) << where << ": " << name;
                }
            }
            ControlsOnACard c(theme);
            const Rect r = c.bounds("Choice");
            put_in(c, state, r, "Choice");
            const Color fill = c.h->pixel({r.x0 + 5, ControlsOnACard::cy(r)});
            EXPECT_GE(contrast(p.text, fill), 4.5) << where << ": dropdown value";
            // The arrow is a shape and not text, so 3:1 is enough for it.
            EXPECT_GE(contrast(p.text_secondary, fill), 3.0) << where << ": dropdown arrow";
        }
        // The open list: the highlighted and the other options read on their rows.
        ControlsOnACard c(theme);
        // Opens the list with a full click, unlike press(), which leaves the button down.
        c.h->click(Point{(c.bounds("Choice").x0 + c.bounds("Choice").x1) / 2,
                         ControlsOnACard::cy(c.bounds("Choice"))});
        c.h->settle();
        // Counts the rows because a list that stayed closed would give the loop nothing to check
        // and let the test pass.
        int rows = 0;
        for (const auto& e : c.h->accessibility()) {
            // The tree also holds the other controls on the card; only the options count as rows.
            if (e.node.role != AccessibilityRole::ListItem) continue;
            ++rows;
            // Samples 4 px in from the row's left edge to read the row's fill instead of its text.
            const Color fill = c.h->pixel({e.rect.x0 + 4, ControlsOnACard::cy(e.rect)});
            EXPECT_GE(contrast(p.text, fill), 4.5)
                << theme.name() << ": option \"" << e.node.label << "\""
                << (e.node.selected ? " (highlighted)" : "");
        }
        EXPECT_EQ(rows, 3) << theme.name() << ": the list opened";
    }
}

TEST(ThemeControls, FocusRingsShowOnTheCard) {
    for (const Theme& theme : every_theme()) {
        for (const char* name : {"Off switch", "Default button", "Primary button", "Choice"}) {
            ControlsOnACard c(theme);
            const Rect r = c.bounds(name);
            // Samples the middle of where the ring will be, taking it to start 1 px outside the
            // control: for a 3 px ring that is 2.5 px left of the edge. Reading the spot before
            // focusing gives the very colour the ring is drawn over, so a ring that is missing or
            // too faint fails.
            const Color before =
                c.h->pixel({r.x0 - 1 - theme.focus_ring_width() / 2, ControlsOnACard::cy(r)});
            c.focus(name);
            const Color ring =
                c.h->pixel({r.x0 - 1 - theme.focus_ring_width() / 2, ControlsOnACard::cy(r)});
            EXPECT_GE(contrast(ring, before), 3.0) << theme.name() << ": ring around " << name;
        }
    }
}

}  // namespace
}  // namespace vyrn_ui
