#include <gtest/gtest.h>

#include <fstream>
#include <prefbase/desktop_controls.hpp>
#include <prefbase/shortcuts.hpp>
#include <set>

#include "hw_test_env.hpp"

using namespace prefbase::hardware;

namespace {

TEST(KeyChordParse, CanonicalFormsAndAliases) {
    struct Case {
        const char* text;
        const char* display;
    };
    const Case cases[] = {
        {"Ctrl+Alt+T", "Ctrl+Alt+T"},     {"super+alt+ctrl+shift+k", "Ctrl+Alt+Shift+Super+K"},
        {"Control+Mod1+t", "Ctrl+Alt+T"}, {"Win+Left", "Super+Left"},
        {"Meta+pgup", "Super+Page_Up"},   {"<Control><Alt>Delete", "Ctrl+Alt+Delete"},
        {"<Super>space", "Super+space"},  {"Ctrl + Shift + esc", "Ctrl+Shift+Escape"},
        {"Ctrl++", "Ctrl+plus"},          {"Ctrl+plus", "Ctrl+plus"},
        {"Super+slash", "Super+/"},       {"Super+-", "Super+-"},
        {"Super+equal", "Super+="},       {"f5", "F5"},
        {"Alt+F35", "Alt+F35"},           {"XF86AudioMute", "XF86AudioMute"},
        {"Super+ö", "Super+ö"},           {"  Ctrl+Return  ", "Ctrl+Return"},
        {"Ctrl+enter", "Ctrl+Return"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto chord = KeyChord::parse(c.text);
        ASSERT_TRUE(chord) << chord.error();
        EXPECT_EQ(KeyChord::display(*chord), c.display);
        auto again = KeyChord::parse(KeyChord::display(*chord));
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *chord);
    }
}

TEST(KeyChordParse, RefusesMalformedChords) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"", "empty chord"},
        {"   ", "empty chord"},
        {"Ctrl+", "a chord needs a key besides its modifiers"},
        {"Super", "a chord needs a key besides its modifiers"},
        {"Ctrl+Ctrl+K", "modifier \"Ctrl\" given twice"},
        {"Hyper+K", "unknown modifier \"Hyper\""},
        {"Ctrl++K", "empty modifier in chord"},
        {"Ctrl+Banana", "unknown key \"Banana\""},
        {"Ctrl+F0", "unknown key \"F0\""},
        {"Ctrl+F36", "unknown key \"F36\""},
        {"<Control>", "a chord needs a key besides its modifiers"},
        {"<Control", "unclosed '<' in chord"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto chord = KeyChord::parse(c.text);
        ASSERT_FALSE(chord) << KeyChord::display(*chord);
        EXPECT_EQ(chord.error(), c.error);
    }
}

TEST(ShortcutConfigSet, RefusesBareKeysDuplicatesAndUnknownActions) {
    auto cfg = ShortcutConfig::defaults();
    auto chord = [](const char* t) { return *KeyChord::parse(t); };
    EXPECT_EQ(cfg.set(2, chord("K")).error(), ShortcutRefusal::MissingModifier);
    EXPECT_EQ(cfg.set(2, chord("Shift+K")).error(), ShortcutRefusal::MissingModifier);
    EXPECT_EQ(cfg.set(2, chord("Return")).error(), ShortcutRefusal::MissingModifier);
    EXPECT_EQ(static_cast<int>(ShortcutRefusal::MissingModifier), 1);
    EXPECT_EQ(cfg.set(2, chord("Super+W")).error(), ShortcutRefusal::InUse);  // the overview's
    EXPECT_EQ(static_cast<int>(ShortcutRefusal::InUse), 2);
    EXPECT_EQ(cfg.set(21, chord("Ctrl+Alt+L")).error(), ShortcutRefusal::UnknownAction);
    EXPECT_EQ(cfg, ShortcutConfig::defaults());  // refusals change nothing

    EXPECT_TRUE(cfg.set(2, chord("F12")));
    EXPECT_TRUE(cfg.set(3, chord("XF86Tools")));
    EXPECT_TRUE(cfg.set(1, chord("Super+W")));  // its own chord again
    EXPECT_TRUE(cfg.set(0, chord("Ctrl+Alt+L")));
    EXPECT_EQ(KeyChord::display(cfg.chords.at(0)), "Ctrl+Alt+L");
}

TEST(ShortcutConfigDefaults, CoverEveryActionWithDistinctAcceptedChords) {
    const auto defaults = ShortcutConfig::defaults();
    ASSERT_EQ(defaults.chords.size(), kShortcutActionCount);
    std::set<std::string> seen;
    ShortcutConfig rebuilt;
    for (const auto& [action, chord] : defaults.chords) {
        EXPECT_TRUE(seen.insert(KeyChord::display(chord)).second) << KeyChord::display(chord);
        EXPECT_TRUE(rebuilt.set(action, chord)) << int(action);
    }
}

class ShortcutFiles : public HwTestEnv {};

TEST_F(ShortcutFiles, SaveAndLoadRoundTrip) {
    EXPECT_EQ(ShortcutConfig::load(), ShortcutConfig::defaults());  // no file yet
    auto cfg = ShortcutConfig::defaults();
    ASSERT_TRUE(cfg.set(4, *KeyChord::parse("Ctrl+Alt+H")));
    cfg.chords.erase(19);
    ASSERT_TRUE(cfg.save());
    EXPECT_EQ(ShortcutConfig::load(), cfg);
    EXPECT_EQ(shortcuts_path(), dir_ / "config" / "vyrn" / "shortcuts.json");
}

TEST_F(ShortcutFiles, DamagedFileGivesDefaultsAndBadEntriesAreSkipped) {
    std::filesystem::create_directories(dir_ / "config" / "vyrn");
    { std::ofstream(*shortcuts_path()) << "{not json"; }
    EXPECT_EQ(ShortcutConfig::load(), ShortcutConfig::defaults());
    {
        std::ofstream(*shortcuts_path())
            << R"({"chords": {"2": "Super+L", "3": "Ctrl+Banana", "99": "Ctrl+K", "x": "Ctrl+J"}})";
    }
    auto cfg = ShortcutConfig::load();
    ASSERT_EQ(cfg.chords.size(), 1u);
    EXPECT_EQ(KeyChord::display(cfg.chords.at(2)), "Super+L");
}

TEST_F(ShortcutFiles, SavingWithoutConfigDirFails) {
    unsetenv("XDG_CONFIG_HOME");
    const char* home = getenv("HOME");
    std::string saved = home ? home : "";
    unsetenv("HOME");
    EXPECT_EQ(ShortcutConfig::defaults().save().error(), "no config dir");
    EXPECT_EQ(DesktopControlsConfig{}.save().error(), "no config dir");
    EXPECT_EQ(ShortcutConfig::load(), ShortcutConfig::defaults());
    if (home) setenv("HOME", saved.c_str(), 1);
}

TEST_F(ShortcutFiles, DesktopControlsRoundTrip) {
    EXPECT_FALSE(DesktopControlsConfig::load().vim_navigation);
    ASSERT_TRUE((DesktopControlsConfig{true}).save());
    EXPECT_TRUE(DesktopControlsConfig::load().vim_navigation);
    { std::ofstream(*desktop_controls_path()) << "[]"; }
    EXPECT_FALSE(DesktopControlsConfig::load().vim_navigation);
}

}  // namespace
