// The Keyboard Shortcuts settings kept in step with the control document: a chord recorded at a
// shortcut's state key or set from outside at its control key is stored, or refused with the
// previous chord back under both keys and the row's error flag set; nothing that could not be
// saved stays in the configuration.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <prefbase/desktop_controls.hpp>
#include <prefbase/shortcuts.hpp>

#include "sections/keyboard_shortcuts/model.h"
#include "settings/control_document.h"
#include "settings/sections/section_settings.h"
#include "settings/settings_action.h"
#include "window_test_env.h"

namespace {

using settings::doc_bool;
using settings::doc_text;
using settings::SetSetting;

class ShortcutSync : public window_test::WindowEnv {
  protected:
    std::filesystem::path config(const char* name) const {
        return root() / "config" / "vyrn" / name;
    }
    static std::string stored_lock() {
        auto chords = prefbase::hardware::ShortcutConfig::load().chords;
        return chords.contains(2) ? chords[2].display() : std::string();
    }
};

TEST_F(ShortcutSync, ChordsAndTheVimSwitch) {
    auto record = [](const char* chord) {
        return [=](crdt::Document& d) {
            ASSERT_TRUE(d.put(crdt::ROOT, "shortcuts.lock.edit", std::string(chord)));
        };
    };
    auto from_outside = [](const char* chord) {
        return [=](crdt::Document& d) {
            ASSERT_TRUE(settings::apply_settings_action(
                SetSetting{"shortcuts.lock", std::string(chord)}, d));
        };
    };
    struct Case {
        const char* name;
        // A directory where this file belongs, so that its save fails.
        const char* blocked;
        std::function<void(crdt::Document&)> change;
        const char* shown;  // under the control key and the state key
        bool error;
        const char* stored;
        uint64_t saves;
    };
    const Case cases[] = {
        {"recorded", nullptr, record("Ctrl+Alt+T"), "Ctrl+Alt+T", false, "Ctrl+Alt+T", 1},
        {"does not parse", nullptr, record("Ctrl+"), "Super+L", true, "Super+L", 0},
        {"another action holds it", nullptr, record("Super+W"), "Super+L", true, "Super+L", 0},
        {"a letter without a modifier", nullptr, record("L"), "Super+L", true, "Super+L", 0},
        {"the save fails", "shortcuts.json", record("Ctrl+Alt+T"), "Super+L", true, "Super+L", 0},
        {"from outside", nullptr, from_outside("Ctrl+Alt+L"), "Ctrl+Alt+L", false, "Ctrl+Alt+L", 1},
        {"from outside, refused", nullptr, from_outside("Super+S"), "Super+L", true, "Super+L", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(root() / "config");
        if (c.blocked) std::filesystem::create_directories(config(c.blocked));
        auto settings = settings::sections::keyboard_shortcuts::shortcut_settings();
        crdt::Document doc;
        settings->seed(doc);
        settings->sync(doc);
        EXPECT_EQ(doc_text(doc, crdt::ROOT, "shortcuts.lock"), "Super+L");
        EXPECT_EQ(doc_bool(doc, crdt::ROOT, "shortcuts.lock.error"), false);
        c.change(doc);
        settings->sync(doc);
        EXPECT_EQ(doc_text(doc, crdt::ROOT, "shortcuts.lock"), c.shown);
        EXPECT_EQ(doc_text(doc, crdt::ROOT, "shortcuts.lock.edit"), c.shown);
        EXPECT_EQ(doc_bool(doc, crdt::ROOT, "shortcuts.lock.error"), c.error);
        EXPECT_EQ(settings->saves(), c.saves);
        if (c.saves == 0)
            EXPECT_FALSE(std::filesystem::is_regular_file(config("shortcuts.json")))
                << "nothing was written";
        else
            EXPECT_EQ(stored_lock(), c.stored);
    }
}

// A chord whose save failed is not kept: the next save, of another shortcut, does not store it.
TEST_F(ShortcutSync, AChordThatWasNotSavedIsNotSavedLater) {
    std::filesystem::create_directories(config("shortcuts.json"));
    auto settings = settings::sections::keyboard_shortcuts::shortcut_settings();
    crdt::Document doc;
    settings->seed(doc);
    ASSERT_TRUE(doc.put(crdt::ROOT, "shortcuts.lock.edit", std::string("Ctrl+Alt+T")));
    settings->sync(doc);
    EXPECT_TRUE(settings->last_save_failed());

    std::filesystem::remove(config("shortcuts.json"));
    ASSERT_TRUE(doc.put(crdt::ROOT, "shortcuts.search.edit", std::string("Ctrl+Alt+S")));
    settings->sync(doc);
    EXPECT_FALSE(settings->last_save_failed());
    auto chords = prefbase::hardware::ShortcutConfig::load().chords;
    EXPECT_EQ(chords[0].display(), "Ctrl+Alt+S");
    EXPECT_EQ(chords[2].display(), "Super+L");
}

// Another program changes the shortcuts file after the section read it: a chord recorded here
// is written over the file as it is now, so the other program's chord stays; one that program
// gave meanwhile to another action is refused rather than stored twice.
TEST_F(ShortcutSync, ASaveKeepsAnotherProgramsChangeOfOtherChords) {
    struct Case {
        const char* name;
        const char* search;  // the other program's chord for search
        const char* lock;    // recorded here for locking the screen
        bool saved;
        const char* stored_lock;
    };
    const Case cases[] = {
        {"another action's chord", "Ctrl+Alt+S", "Ctrl+Alt+T", true, "Ctrl+Alt+T"},
        {"the chord recorded here", "Ctrl+Alt+T", "Ctrl+Alt+T", false, "Super+L"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(root() / "config");
        auto settings = settings::sections::keyboard_shortcuts::shortcut_settings();
        crdt::Document doc;
        settings->seed(doc);
        settings->sync(doc);
        auto other = prefbase::hardware::ShortcutConfig::load();
        ASSERT_TRUE(other.set(0, *prefbase::hardware::KeyChord::parse(c.search)));
        ASSERT_TRUE(other.save());
        ASSERT_TRUE(doc.put(crdt::ROOT, "shortcuts.lock.edit", std::string(c.lock)));
        settings->sync(doc);
        EXPECT_EQ(settings->last_save_failed(), !c.saved);
        auto chords = prefbase::hardware::ShortcutConfig::load().chords;
        EXPECT_EQ(chords[0].display(), c.search);
        EXPECT_EQ(chords[2].display(), c.stored_lock);
    }
}

TEST_F(ShortcutSync, TheVimSwitchIsStoredOrPutBack) {
    for (bool blocked : {true, false}) {
        SCOPED_TRACE(blocked ? "cannot be saved" : "saved");
        std::filesystem::remove_all(root() / "config");
        if (blocked) std::filesystem::create_directories(config("desktop-controls.json"));
        auto settings = settings::sections::keyboard_shortcuts::shortcut_settings();
        crdt::Document doc;
        settings->seed(doc);
        ASSERT_TRUE(doc.put(crdt::ROOT, "shortcuts.vim_mode.edit", true));
        settings->sync(doc);
        EXPECT_EQ(doc_bool(doc, crdt::ROOT, "shortcuts.vim_mode"), !blocked);
        EXPECT_EQ(doc_bool(doc, crdt::ROOT, "shortcuts.vim_mode.edit"), !blocked);
        if (!blocked) {
            EXPECT_TRUE(prefbase::hardware::DesktopControlsConfig::load().vim_navigation);
        }
    }
}

}  // namespace
