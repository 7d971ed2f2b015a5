// The Notifications section through the whole window: the global switches, the focus schedule
// and the application cards change the settings file, and the window shows what was applied.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sections/notifications/pane.h"
#include "settings/control_document.h"
#include "settings/prefs/utility.h"
#include "vyrn_ui/wake.h"
#include "vyrn_ui/widget/dropdown.h"
#include "vyrn_ui/widget/toggle.h"
#include "window_test_env.h"
#include "xvfb_test_env.h"

namespace {

using vyrn_ui::AccessibilityRole;
using vyrn_ui::Key;
using vyrn_ui::testing::Window;
using vyrn_ui::widget::Dropdown;
using vyrn_ui::widget::Toggle;

class NotificationsWindow : public window_test::WindowEnv {
  protected:
    void SetUp() override {
        WindowEnv::SetUp();
        write_desktop_entries();
    }
    std::unique_ptr<Window> open_notifications() {
        auto w = window();
        w->settle();
        EXPECT_TRUE(w->click("Notifications", AccessibilityRole::SidebarRow));
        w->settle();
        return w;
    }
    nlohmann::json stored() const {
        auto doc = settings_json();
        if (!doc.is_object() || !doc.contains("notifications")) return nlohmann::json::object();
        return doc["notifications"];
    }
    // A control by its id, by keyboard: focused, then Space (a toggle) or the option chosen in
    // the open list (a dropdown). Works also below the fold.
    static void flip(Window& w, std::string_view id) {
        auto* t = find<Toggle>(w, id);
        ASSERT_NE(t, nullptr) << id;
        w.driver().focus(t);
        w.key(Key::Space);
        w.settle();
    }
    static void choose(Window& w, std::string_view id, std::string_view option) {
        auto* d = find<Dropdown>(w, id);
        ASSERT_NE(d, nullptr) << id;
        const auto& options = d->options();
        const auto at = std::find(options.begin(), options.end(), option);
        ASSERT_NE(at, options.end()) << option;
        w.driver().focus(d);
        w.key(Key::Enter);
        ASSERT_TRUE(d->is_open()) << id;
        w.key(Key::Home);
        for (auto i = options.begin(); i != at; ++i) w.key(Key::Down);
        w.key(Key::Enter);
        w.settle();
    }
};

TEST_F(NotificationsWindow, DoNotDisturbAndTheFocusScheduleAreShownAndSaved) {
    auto w = open_notifications();
    EXPECT_TRUE(w->find("Active"));
    // The program has woken for everything so far.
    vyrn_ui::wake_loop::take_pending_wakes();
    ASSERT_TRUE(w->click("Do Not Disturb", AccessibilityRole::Toggle));
    // The badge's change builds the pane again: with no further input, the window shows the
    // new tree's switches as stored (not as a new switch starts, off).
    auto on = [&](const char* name) {
        auto t = w->find(name, AccessibilityRole::Toggle);
        return t && t->node.checked == true;
    };
    w->rest();
    EXPECT_TRUE(on("Do Not Disturb"));
    EXPECT_TRUE(on("Show banners"));
    w->settle();
    EXPECT_EQ(stored()["do_not_disturb"], true);
    // The first save gives every listed application its default rule.
    for (const char* app : {"web-one", "web-two"})
        EXPECT_TRUE(stored()["per_app"].contains(app)) << app;
    EXPECT_TRUE(w->find("Silenced")) << "the delivery badge follows";
    EXPECT_FALSE(w->find("Active"));

    choose(*w, "notifications.focus.start", "07:00");
    choose(*w, "notifications.focus.days", "Weekends");
    EXPECT_EQ(stored()["focus"]["start_minute"], 420);
    EXPECT_EQ(stored()["focus"]["weekdays"], 96);
    EXPECT_EQ(w->find("From", AccessibilityRole::ComboBox)->node.value, "07:00");
    EXPECT_EQ(w->find("Days", AccessibilityRole::ComboBox)->node.value, "Weekends");
}

TEST_F(NotificationsWindow, OneCardPerAppWhoseRulesChangeOnlyWhenFlipped) {
    auto w = open_notifications();
    // The desktop entries' applications, by name, each with its verified id.
    auto& pane = [&]() -> settings::sections::notifications::NotificationsPane& {
        settings::sections::notifications::NotificationsPane* p = nullptr;
        walk(w->root(), [&](vyrn_ui::Widget& x) {
            if (auto* n = dynamic_cast<settings::sections::notifications::NotificationsPane*>(&x))
                p = n;
        });
        EXPECT_NE(p, nullptr);
        return *p;
    }();
    ASSERT_EQ(pane.apps().size(), 2u);
    EXPECT_EQ(pane.apps()[0].display_name, "Firefly");
    EXPECT_EQ(pane.apps()[1].app_id, "web-two");
    EXPECT_TRUE(find<Toggle>(*w, "notifications.app.web-two.banners"));

    flip(*w, "notifications.app.web-one.banners");
    auto rules = stored()["per_app"];
    EXPECT_EQ(rules["web-one"]["banners"], false);
    // An app left alone gains its default rule at this first save, and keeps following.
    ASSERT_TRUE(rules.contains("web-two"));
    for (const char* field : {"banners", "previews", "sounds", "badges", "muted_until"})
        EXPECT_TRUE(rules["web-two"][field].is_null()) << field;
    EXPECT_EQ(rules["web-two"]["priority"], false);

    // A global change leaves a rule without its own value alone.
    ASSERT_TRUE(w->click("Show banners", AccessibilityRole::Toggle));
    w->settle();
    EXPECT_EQ(stored()["show_banners"], false);
    EXPECT_TRUE(stored()["per_app"]
                    .value("web-two", nlohmann::json::object())
                    .value("banners", nlohmann::json())
                    .is_null());
    EXPECT_EQ(stored()["per_app"]["web-one"]["banners"], false);
    EXPECT_TRUE(w->find("Banners off"));
    // Lynxie's toggle shows the global choice it follows; flipped on, it holds its own.
    EXPECT_EQ(settings::doc_bool(w->document(), crdt::ROOT, "notifications.app.web-two.banners"),
              false);
    flip(*w, "notifications.app.web-two.banners");
    EXPECT_EQ(stored()["per_app"]["web-two"]["banners"], true);
    EXPECT_EQ(stored()["show_banners"], false);

    const int64_t before = int64_t(settings::unix_time_secs());
    choose(*w, "notifications.app.web-two.mute", "For 8 hours");
    const int64_t after = int64_t(settings::unix_time_secs());
    const int64_t until = stored()["per_app"]["web-two"]["muted_until"].get<int64_t>();
    EXPECT_GE(until, before + 28800);
    EXPECT_LE(until, after + 28800);
    EXPECT_EQ(w->find("Mute Lynxie", AccessibilityRole::ComboBox)->node.value, "For 8 hours");
}

}  // namespace

namespace {

// The real executable under Xvfb: a real click on the sidebar row and on Do Not Disturb.
TEST_F(NotificationsWindow, TheExecutableUnderXvfbTurnsOnDoNotDisturbOnARealClick) {
    if (auto why = xvfb_test::missing()) GTEST_SKIP() << *why;
    // Where the row and the toggle are, from the same window built in-process at the same size.
    vyrn_ui::Point row_at{}, toggle_at{};
    {
        Window w(settings::launch_descriptor(), {1280, 800});
        w.settle();
        row_at = Window::centre_of(*w.find("Notifications", AccessibilityRole::SidebarRow));
        ASSERT_TRUE(w.click("Notifications", AccessibilityRole::SidebarRow));
        w.settle();
        toggle_at = Window::centre_of(*w.find("Do Not Disturb", AccessibilityRole::Toggle));
    }
    xvfb_test::Program x(root() / "vyrn-settings.log");
    if (!x.started()) GTEST_SKIP() << "Xvfb did not start on " << x.display();
    auto dnd = [&] { return stored().value("do_not_disturb", false); };
    const bool on = x.open_and_click(row_at, toggle_at, dnd, 4);
    x.stop();
    ASSERT_TRUE(x.mapped()) << "the Settings window never mapped on " << x.display();
    EXPECT_TRUE(on) << "the program said:\n" << x.log();
}

}  // namespace
