// The Keyboard Shortcuts section used as a person uses it: a chord recorded with real key
// events is stored in the shortcut file, a chord another action holds is refused and said in
// its row, and the Vim switch is stored in the desktop controls file.
#include <gtest/gtest.h>

#include <prefbase/desktop_controls.hpp>
#include <prefbase/shortcuts.hpp>

#include "sections/keyboard_shortcuts/pane.h"
#include "settings/control_document.h"
#include "vyrn_ui/widget/shortcut_recorder.h"
#include "window_test_env.h"
#include "xvfb_test_env.h"

namespace {

using namespace settings::sections::keyboard_shortcuts;
using vyrn_ui::AccessibilityRole;
using vyrn_ui::Key;
using vyrn_ui::Modifiers;
using vyrn_ui::testing::Window;
using vyrn_ui::widget::ShortcutRecorder;

class ShortcutsWindow : public window_test::WindowEnv {
  protected:
    std::unique_ptr<Window> open_pane() {
        auto w = window();
        w->settle();
        EXPECT_TRUE(w->click("Keyboard Shortcuts", AccessibilityRole::SidebarRow));
        w->settle();
        return w;
    }
    std::filesystem::path shortcuts_file() const {
        return root() / "config" / "vyrn" / "shortcuts.json";
    }
    // Records a chord on the shortcut's recorder with key events.
    static void record(Window& w, std::string_view id, Key key, Modifiers mods,
                       std::string keysym) {
        auto* r = find<ShortcutRecorder>(w, id);
        ASSERT_NE(r, nullptr) << id;
        w.driver().focus(r);
        w.key(Key::Enter);
        ASSERT_TRUE(r->recording());
        w.key(key, mods, std::move(keysym));
        w.settle();
    }
    static ShortcutPane* pane(Window& w) {
        ShortcutPane* found = nullptr;
        walk(w.root(), [&](vyrn_ui::Widget& x) {
            if (auto* p = dynamic_cast<ShortcutPane*>(&x)) found = p;
        });
        return found;
    }
};

TEST_F(ShortcutsWindow, ARecordedChordIsStoredOnce) {
    auto w = open_pane();
    ASSERT_NE(pane(*w), nullptr);
    const uint64_t saves = pane(*w)->settings().saves();
    Modifiers mods;
    mods.ctrl = true;
    mods.alt = true;
    record(*w, "shortcuts.lock", Key::Character, mods, "t");
    auto chords = prefbase::hardware::ShortcutConfig::load().chords;
    ASSERT_TRUE(chords.contains(2));
    EXPECT_EQ(chords[2].display(), "Ctrl+Alt+T");
    EXPECT_EQ(pane(*w)->settings().saves(), saves + 1);
    EXPECT_EQ(settings::doc_text(w->document(), crdt::ROOT, "shortcuts.lock"), "Ctrl+Alt+T")
        << "published under the control key";
    EXPECT_EQ(find<ShortcutRecorder>(*w, "shortcuts.lock")->current_label(), "Ctrl+Alt+T");
    EXPECT_FALSE(w->find(kRefusedChord, AccessibilityRole::Label));
}

TEST_F(ShortcutsWindow, AChordAnotherActionHoldsIsRefusedAndSaidInItsRow) {
    auto w = open_pane();
    Modifiers super;
    super.super = true;
    // Super+W opens the workspace overview.
    record(*w, "shortcuts.lock", Key::Character, super, "w");
    EXPECT_FALSE(std::filesystem::exists(shortcuts_file())) << "nothing was written";
    EXPECT_EQ(find<ShortcutRecorder>(*w, "shortcuts.lock")->current_label(), "Super+L");
    EXPECT_EQ(settings::doc_bool(w->document(), crdt::ROOT, "shortcuts.lock.error"), true);
    EXPECT_TRUE(w->find(kRefusedChord, AccessibilityRole::Label));

    // A chord that is free clears the flag and the line.
    Modifiers mods;
    mods.ctrl = true;
    mods.alt = true;
    record(*w, "shortcuts.lock", Key::Character, mods, "k");
    EXPECT_EQ(settings::doc_bool(w->document(), crdt::ROOT, "shortcuts.lock.error"), false);
    EXPECT_FALSE(w->find(kRefusedChord, AccessibilityRole::Label));
}

TEST_F(ShortcutsWindow, TheVimSwitchIsStoredInTheDesktopControls) {
    auto w = open_pane();
    ASSERT_TRUE(w->click("Vim navigation (H J K L)", AccessibilityRole::Toggle));
    w->settle();
    EXPECT_TRUE(prefbase::hardware::DesktopControlsConfig::load().vim_navigation);
}

// The real executable under Xvfb: a click on the recorder and a chord typed as real X key events
// are stored in the shortcut file.
TEST_F(ShortcutsWindow, TheExecutableUnderXvfbRecordsARealChord) {
    if (auto why = xvfb_test::missing()) GTEST_SKIP() << *why;
    vyrn_ui::Point row_at{}, recorder_at{};
    {
        Window w(settings::launch_descriptor(), {1280, 800});
        w.settle();
        row_at = Window::centre_of(*w.find("Keyboard Shortcuts", AccessibilityRole::SidebarRow));
        ASSERT_TRUE(w.click("Keyboard Shortcuts", AccessibilityRole::SidebarRow));
        w.settle();
        auto recorder = w.find("shortcuts.lock", AccessibilityRole::Button);
        ASSERT_TRUE(recorder);
        recorder_at = Window::centre_of(*recorder);
    }
    xvfb_test::Program program(root() / "vyrn-settings.log");
    if (!program.started()) GTEST_SKIP() << "Xvfb did not start on " << program.display();
    auto recorded = [] {
        auto chords = prefbase::hardware::ShortcutConfig::load().chords;
        return chords.contains(2) && chords[2].display() == "Ctrl+Alt+T";
    };
    // The click starts recording; the chord follows as real key presses, Ctrl and Alt first as
    // a person presses them.
    bool stored = false;
    if (program.mapped() && program.click(row_at)) {
        for (int attempt = 0; attempt < 3 && !stored; ++attempt) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            stored = program.click(recorder_at) && program.keys({"ctrl+alt+t"}) &&
                     xvfb_test::within(std::chrono::seconds(4), recorded);
        }
    }
    program.stop();
    ASSERT_TRUE(program.mapped()) << "the Settings window never mapped on " << program.display();
    EXPECT_TRUE(stored) << "the program said:\n" << program.log();
}

}  // namespace
