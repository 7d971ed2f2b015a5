/*
 * Covers key chords as text, the table that gives each action its chord, and the files that store
 * shortcuts and desktop controls. Text is parsed to a KeyChord and displayed in one canonical
 * form; set() decides whether an action may take a chord, and save() and load() carry the table
 * through its file. The load() calls here return a config rather than an error, so trouble with a
 * file shows only in defaults, in recovered chords and in ".bad" copies beside it. Later checks in
 * a test often depend on copies left by earlier ones.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <prefbase/desktop_controls.hpp>
#include <prefbase/shortcuts.hpp>
#include <set>

#include "hw_test_env.hpp"
#include "safewrite/testing/damage.hpp"

using namespace prefbase::hardware;

namespace {

TEST(KeyChordParse, CanonicalFormsAndAliases) {
    struct Case {
        const char* text;
        const char* display;
    };
    // Modifiers come out as Ctrl, Alt, Shift, Super whatever their order in the input, and aliases
    // collapse to one name. Punctuation is shown as its character (slash becomes /), except plus,
    // which stays a word because + is the separator. A + directly after the separator is still
    // read as that key, so "Ctrl++" is accepted.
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
        // The displayed form must parse back to the same chord, as the shortcuts file holds chords
        // as text.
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
    // F0 and F36 lie just outside the accepted function keys; F35 is accepted in the test above.
    // "Ctrl++K" differs from "Ctrl++" in that a key follows, which leaves an empty modifier
    // between the two separators.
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
        // The message is evaluated only when the assertion fails, which is when the chord holds a
        // value to display.
        ASSERT_FALSE(chord) << KeyChord::display(*chord);
        EXPECT_EQ(chord.error(), c.error);
    }
}

TEST(ShortcutConfigSet, RefusesBareKeysDuplicatesAndUnknownActions) {
    auto cfg = ShortcutConfig::defaults();
    // Dereferences the parse result unchecked, so it may be given only valid chord texts.
    auto chord = [](const char* t) { return *KeyChord::parse(t); };
    EXPECT_EQ(cfg.set(2, chord("K")).error(), ShortcutRefusal::MissingModifier);
    // Shift does not count as the required modifier: Shift+K is refused just as a bare K is.
    EXPECT_EQ(cfg.set(2, chord("Shift+K")).error(), ShortcutRefusal::MissingModifier);
    EXPECT_EQ(cfg.set(2, chord("Return")).error(), ShortcutRefusal::MissingModifier);
    // The numbers are pinned along with the names, so reordering the enumerators fails here.
    EXPECT_EQ(static_cast<int>(ShortcutRefusal::MissingModifier), 1);
    EXPECT_EQ(cfg.set(2, chord("Super+W")).error(), ShortcutRefusal::InUse);  // the overview's
    EXPECT_EQ(static_cast<int>(ShortcutRefusal::InUse), 2);
    // The chord is not the reason for this refusal: action 0 is given the same one below.
    EXPECT_EQ(cfg.set(21, chord("Ctrl+Alt+L")).error(), ShortcutRefusal::UnknownAction);
    EXPECT_EQ(cfg, ShortcutConfig::defaults());  // refusals change nothing

    // Function keys and XF86 keys are accepted without a modifier, unlike letters and Return.
    EXPECT_TRUE(cfg.set(2, chord("F12")));
    EXPECT_TRUE(cfg.set(3, chord("XF86Tools")));
    // The search for a chord in use has to leave out the action being set, or setting an unchanged
    // chord would be refused.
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
        // Passing each default through set() holds the defaults to the rules for custom chords: a
        // known action, a modifier where one is needed, and no chord already taken.
        EXPECT_TRUE(rebuilt.set(action, chord)) << int(action);
    }
}

class ShortcutFiles : public HwTestEnv {};

TEST_F(ShortcutFiles, SaveAndLoadRoundTrip) {
    EXPECT_EQ(ShortcutConfig::load(), ShortcutConfig::defaults());  // no file yet
    auto cfg = ShortcutConfig::defaults();
    ASSERT_TRUE(cfg.set(4, *KeyChord::parse("Ctrl+Alt+H")));
    // An action without a chord must still have none after loading. In a sound file a missing
    // entry is respected; defaults fill gaps only when the file was damaged.
    cfg.chords.erase(19);
    ASSERT_TRUE(cfg.save());
    EXPECT_EQ(ShortcutConfig::load(), cfg);
    EXPECT_EQ(shortcuts_path(), dir_ / "config" / "vyrn" / "shortcuts.json");
}

TEST_F(ShortcutFiles, BadEntriesOfASoundFileAreSkipped) {
    std::filesystem::create_directories(dir_ / "config" / "vyrn");
    {
        // Each refused entry fails for its own reason: an unknown key, an action number out of
        // range, and an action that is not a number. As the file itself is sound, the lost entries
        // are not replaced by defaults and a single chord remains.
        std::ofstream(*shortcuts_path())
            << R"({"chords": {"2": "Super+L", "3": "Ctrl+Banana", "99": "Ctrl+K", "x": "Ctrl+J"}})";
    }
    auto cfg = ShortcutConfig::load();
    ASSERT_EQ(cfg.chords.size(), 1u);
    EXPECT_EQ(KeyChord::display(cfg.chords.at(2)), "Super+L");
}

// A damaged shortcuts file is kept aside byte for byte, and the chords it still holds survive
// the next change: the defaults fill in only what it lost.
TEST_F(ShortcutFiles, ADamagedFileKeepsItsCopyAndTheOtherChords) {
    const std::filesystem::path file = dir_ / "config" / "vyrn" / "shortcuts.json";
    struct Case {
        const char* name;
        std::string text;
        std::map<std::uint8_t, std::string> kept;  // custom chords that must survive
        std::size_t count = kShortcutActionCount;  // actions with a chord afterwards
    };
    // The chord cut off inside its string is dropped, and action 6 gets its default. The number 42
    // makes the file damaged although it is valid JSON, whereas an unknown key name in a string,
    // as in the test above, only loses its entry.
    const std::vector<Case> cases = {
        {"cut short",
         R"({"version":1,"chords":{"0":"Ctrl+Alt+Y","5":"Super+F2","6":"Ctrl+Al)",
         {{0, "Ctrl+Alt+Y"}, {5, "Super+F2"}}},
        {"a chord that is not text",
         R"({"chords":{"0":"Ctrl+Alt+Y","3":42,"7":"Alt+F9"}})",
         {{0, "Ctrl+Alt+Y"}, {7, "Alt+F9"}}},
        {"not JSON at all", "\x01\x02 garbage", {}},
        // Action 1 was lost, and its default is the chord action 0 still has: it stays without.
        {"a kept chord another action has by default",
         R"({"chords":{"0":"Super+W","1":)",
         {{0, "Super+W"}},
         kShortcutActionCount - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the copies of the previous case too, which would otherwise take the ".bad" name
        // checked below.
        std::filesystem::remove_all(file.parent_path());
        std::filesystem::create_directories(file.parent_path());
        { std::ofstream(file, std::ios::binary) << c.text; }

        auto cfg = ShortcutConfig::load();
        for (const auto& [action, chord] : c.kept)
            EXPECT_EQ(KeyChord::display(cfg.chords.at(action)), chord) << int(action);
        // The defaults fill in what was lost, and no two actions share a chord.
        EXPECT_EQ(cfg.chords.size(), c.count);
        // Counting distinct chords finds a default that was filled in although a recovered chord
        // already uses it.
        std::set<KeyChord> distinct;
        for (const auto& [action, chord] : cfg.chords) distinct.insert(chord);
        EXPECT_EQ(distinct.size(), cfg.chords.size());

        // The next change: the copy stays as it was, the kept chords stay in the file.
        ASSERT_TRUE(cfg.set(4, *KeyChord::parse("Ctrl+Alt+H")));
        ASSERT_TRUE(cfg.save());
        std::ifstream copy(file.string() + ".bad", std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), c.text);
        auto after = ShortcutConfig::load();
        EXPECT_EQ(after, cfg);
        for (const auto& [action, chord] : c.kept)
            EXPECT_EQ(KeyChord::display(after.chords.at(action)), chord) << int(action);
        // One damaged file leaves one copy: what stands in its place after the first load is sound
        // and is not set aside again by the save or the second load.
        EXPECT_FALSE(std::filesystem::exists(file.string() + ".bad.1"));
    }
}

// A FIFO or a huge file in the shortcuts file's place is refused without waiting or reading,
// kept aside, and the defaults are used; a change then saves normally.
TEST_F(ShortcutFiles, AFifoOrAHugeFileIsKeptAsideWithoutWaiting) {
    const std::filesystem::path file = dir_ / "config" / "vyrn" / "shortcuts.json";
    {
        // The block ends the helper's life before the huge file is made at the same path.
        safewrite::testing::FifoInPlace fifo(file);
        ASSERT_TRUE(fifo.made());
        EXPECT_EQ(ShortcutConfig::load(), ShortcutConfig::defaults());
        EXPECT_TRUE(std::filesystem::is_fifo(file.string() + ".bad"));
        EXPECT_FALSE(fifo.was_waited_on());
    }
    // 1 GiB is far over the 4 MiB limit for stored files. Its copy goes to ".bad.1" because the
    // FIFO above still has the first name.
    ASSERT_TRUE(safewrite::testing::make_sparse(file, std::uintmax_t{1} << 30));
    EXPECT_EQ(ShortcutConfig::load(), ShortcutConfig::defaults());
    EXPECT_EQ(std::filesystem::file_size(file.string() + ".bad.1"), std::uintmax_t{1} << 30);
    ASSERT_TRUE(ShortcutConfig::defaults().save());
    EXPECT_EQ(ShortcutConfig::load(), ShortcutConfig::defaults());
}

TEST_F(ShortcutFiles, SavingWithoutConfigDirFails) {
    // Both variables have to be gone before there is no config directory to find.
    unsetenv("XDG_CONFIG_HOME");
    const char* home = getenv("HOME");
    std::string saved = home ? home : "";
    unsetenv("HOME");
    EXPECT_EQ(ShortcutConfig::defaults().save().error(), "no config dir");
    EXPECT_EQ(DesktopControlsConfig{}.save().error(), "no config dir");
    // Loading does not report the missing directory as saving does; it falls back to the defaults.
    EXPECT_EQ(ShortcutConfig::load(), ShortcutConfig::defaults());
    if (home) setenv("HOME", saved.c_str(), 1);
}

TEST_F(ShortcutFiles, DesktopControlsRoundTrip) {
    EXPECT_FALSE(DesktopControlsConfig::load().vim_navigation);
    ASSERT_TRUE((DesktopControlsConfig{true}).save());
    EXPECT_TRUE(DesktopControlsConfig::load().vim_navigation);
    // Damaged: kept aside; what it still says ("vim_navigation" whole before the cut) stays.
    { std::ofstream(*desktop_controls_path()) << R"({"vim_navigation": true, "ot)"; }
    EXPECT_TRUE(DesktopControlsConfig::load().vim_navigation);
    EXPECT_TRUE(std::filesystem::exists(desktop_controls_path()->string() + ".bad"));
    EXPECT_TRUE(DesktopControlsConfig::load().vim_navigation) << "written back";
    // Nothing whole to keep: the default, and the copy beside the first.
    { std::ofstream(*desktop_controls_path()) << R"({"vim_navigation": "yes"})"; }
    // A string is not taken for a boolean, so the member is dropped and the flag goes back to
    // false, even though the file held true before.
    EXPECT_FALSE(DesktopControlsConfig::load().vim_navigation);
    EXPECT_TRUE(std::filesystem::exists(desktop_controls_path()->string() + ".bad.1"));
}

}  // namespace
