// The Time & Date section as a person uses it: the whole window from the program's launch
// descriptor over the simulated device and a small tz database (TZDIR), clicks and keys aimed
// at the controls by name; operations through the root widget; and the same on
// systemd-timedated (python3-dbusmock on a private bus).

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "device_pane_window_env.h"
#include "safewrite/safewrite.h"
#include "sections/time_date/pane.h"
#include "sections/time_date/test_env.h"
#include "sections/time_date/zone_map.h"
#include "settings/panes/section_pane.h"
#include "settings/settings_action.h"
#include "sysbridge/testing/time_services.hpp"
#include "xvfb_test_env.h"

namespace {

using device_pane_test::DevicePaneWindow;
using settings::sections::time_date::TimeZoneMap;
using vyrn_ui::AccessibilityRole;
using vyrn_ui::Key;
using vyrn_ui::testing::Window;

// Operation type put on each request these tests start at the root widget. The payload that goes
// with it is a JSON object whose one key names the change, as in
// {"SetTimezone":{"timezone":"Asia/Tokyo"}}.
constexpr const char* kType = "settings.time-date-operation";

// Helpers read from two sides: value_of and shows look at what the window displays, while
// device_zone and stored_time_format look at the device and the settings file. A test compares
// both, so a pane that only redraws itself does not pass. Faults and mock services have to be set
// up before time_window(), because the pane does its first read in there.
class TimeDateWindow : public DevicePaneWindow {
  protected:
    void SetUp() override {
        DevicePaneWindow::SetUp();
        // Comes after the base SetUp because the zone files are placed under root(). When the
        // machine's tzdata lacks a zone the tests need, the skip here keeps the test body from
        // running.
        tz_ = std::make_unique<time_date_test::TzFixture>(root() / "zoneinfo");
        if (!tz_->missing().empty()) GTEST_SKIP() << "tzdata lacks " << tz_->missing();
    }
    void TearDown() override {
        // Reverse order of SetUp: the zone fixture goes while the directory above it is still the
        // base's to clean up.
        tz_.reset();
        DevicePaneWindow::TearDown();
    }

    // The window, tall enough for the whole pane, with Time & Date read and shown.
    static std::unique_ptr<Window> time_window() {
        auto w = std::make_unique<Window>(settings::launch_descriptor(), vyrn_ui::Size{1280, 1400});
        w->settle();
        // EXPECT and not ASSERT here, since ASSERT returns without a value and this function
        // returns the window. A failure is recorded and the caller still gets a window.
        EXPECT_TRUE(w->click("Time & Date", AccessibilityRole::SidebarRow));
        // The map's appearance is taken as the sign that the section has been read; until then its
        // controls can't be looked up.
        EXPECT_TRUE(w->run_until(
            [&] { return w->find("Time-zone map", AccessibilityRole::Map).has_value(); },
            std::chrono::seconds(15)));
        w->settle();
        return w;
    }
    static TimeZoneMap* map_of(Window& w) { return pane_of<TimeZoneMap>(w.root()); }
    // Reads the device's own state, not the window's. A missing timezone gives an empty string,
    // which equals no zone name.
    static std::string device_zone() { return device_part("time").value("timezone", ""); }
    // Empty both when no such control exists and when the control has no value. Comparing an empty
    // optional with a string is simply false, so this can be polled in run_until while the pane is
    // being rebuilt.
    static std::optional<std::string> value_of(Window& w, std::string_view label,
                                               AccessibilityRole role) {
        auto e = w.find(label, role);
        return e ? e->node.value : std::nullopt;
    }
    // Whether a text of the window matches.
    static bool shows(Window& w, const std::regex& re) {
        // regex_match needs the whole label to fit: a pattern for "14:05" does not accept a longer
        // sentence containing that time.
        for (const auto& e : w.accessibility())
            if (std::regex_match(e.node.label, re)) return true;
        return false;
    }
    std::filesystem::path settings_path() const {
        return root() / "config" / "vyrn" / "settings.json";
    }
    std::string stored_time_format() const {
        std::ifstream in(settings_path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        // Parsing with exceptions off turns a missing, empty or half-written file into a discarded
        // value, reported as an empty string. An absent locale or time_format gives the same
        // result.
        auto doc = nlohmann::json::parse(text.str(), nullptr, false);
        if (doc.is_discarded()) return {};
        return doc.value("locale", nlohmann::json::object()).value("time_format", "");
    }

    std::unique_ptr<time_date_test::TzFixture> tz_;
};

TEST_F(TimeDateWindow, TheFourCardsShowWhatTheDeviceReports) {
    auto w = time_window();
    for (const char* card : {"Clock", "Time-zone map", "Automatic time source", "Display"})
        EXPECT_TRUE(w->find(card)) << card;
    EXPECT_EQ(w->find("Set time automatically", AccessibilityRole::Toggle)->node.checked, true);
    EXPECT_EQ(w->find("24-hour clock", AccessibilityRole::Toggle)->node.checked, true);
    EXPECT_EQ(value_of(*w, "Time zone", AccessibilityRole::ComboBox), "Europe/Berlin");
    EXPECT_EQ(value_of(*w, "Time-zone map", AccessibilityRole::Map), "Europe/Berlin");
    EXPECT_TRUE(w->find("Synchronized"));
    EXPECT_TRUE(w->find("ntp.example.org"));
    EXPECT_TRUE(w->find("24-hour"));
    EXPECT_TRUE(
        w->find("Showing 6 installed zones with coordinates published by tzdata. This "
                "chooses a zone; it does not detect your location. Aliases remain in "
                "the selector."));
    // Patterns, because the clock runs on during the test. "09:05" fits and "9:05" or "24:00" does
    // not; the date pattern below takes, for example, "Wednesday 5 March 2025".
    EXPECT_TRUE(shows(*w, std::regex(R"(([01]\d|2[0-3]):[0-5]\d)"))) << "the current time";
    EXPECT_TRUE(shows(*w, std::regex(R"([A-Z][a-z]+day \d{1,2} [A-Z][a-z]+ \d{4})")));
    auto* map = map_of(*w);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->zones().size(), 6u) << "UTC has no place on the map";

    // With VYRN_SHOTS_DIR set, the pane in the light and the dark theme, to look at.
    if (auto shots = window_test::shots_dir()) {
        for (const char* theme : {"Light", "Dark"}) {
            // The theme is applied straight to the window's document, then settled so that the
            // picture shows it. This is the last step of the test, so nothing after it depends on
            // the theme left behind.
            ASSERT_TRUE(settings::apply_settings_action(
                settings::SetSetting{"appearance.theme", std::string(theme)}, w->document()));
            w->settle();
            EXPECT_TRUE(
                w->screenshot((*shots / ("time-date-" + std::string(theme) + ".png")).string()));
        }
    }
}

TEST_F(TimeDateWindow, TheSwitchesChangeTheDeviceAndTheClockFormat) {
    auto w = time_window();
    ASSERT_TRUE(w->click("Set time automatically", AccessibilityRole::Toggle));
    EXPECT_TRUE(w->run_until([&] { return w->find("Automatic time is disabled").has_value(); }));
    // The fallback is the opposite of the expected value, so a device state without ntp_enabled
    // fails the check instead of passing by default.
    EXPECT_EQ(device_part("time").value("ntp_enabled", true), false);
    EXPECT_TRUE(w->find("Automatic time updated."));
    EXPECT_EQ(w->find("Set time automatically", AccessibilityRole::Toggle)->node.checked, false);

    ASSERT_TRUE(w->click("24-hour clock", AccessibilityRole::Toggle));
    EXPECT_TRUE(w->run_until([&] { return w->find("12-hour").has_value(); }));
    EXPECT_EQ(stored_time_format(), "H12");
    // Hours run from 1 to 12 with no leading zero: "9:05 AM" and "12:30 PM" fit, "09:05 AM" and
    // "0:15 AM" do not.
    EXPECT_TRUE(
        w->run_until([&] { return shows(*w, std::regex(R"((1[0-2]|[1-9]):[0-5]\d (AM|PM))")); }));
}

// The clock format is kept in the settings file. A write the disk could not take is said under
// the pane, and the switch shows the stored format again; the next press saves.
TEST_F(TimeDateWindow, AClockFormatTheDiskCouldNotTakeIsSaid) {
    auto w = time_window();
    // May be empty if no format has been stored yet; the later comparison only asks that the
    // failed write left it as it was.
    const std::string before = stored_time_format();
    // Looks the switch up afresh at each call, so it reports the state after the latest redraw and
    // not an earlier snapshot.
    auto checked = [&] {
        return w->find("24-hour clock", AccessibilityRole::Toggle)->node.checked;
    };
    ASSERT_EQ(checked(), true);
    safewrite::set_commit_fault([](const std::filesystem::path&) { return ENOSPC; });
    // Removes the fault on any way out, including an ASSERT that returns early; otherwise it would
    // still be set for later writes in this process.
    struct Clear {
        ~Clear() { safewrite::set_commit_fault(nullptr); }
    } clear;
    ASSERT_TRUE(w->click("24-hour clock", AccessibilityRole::Toggle));
    // Built from the same pieces as the message in the pane: the file's path and the system's text
    // for ENOSPC. The notice is matched as a whole.
    const std::string notice = settings::panes::not_saved_text(
        "could not write " + settings_path().string() + ": " + std::strerror(ENOSPC));
    EXPECT_TRUE(w->run_until([&] { return w->find(notice, AccessibilityRole::Label).has_value(); }))
        << notice;
    w->settle();
    EXPECT_EQ(stored_time_format(), before);
    EXPECT_EQ(checked(), true) << "the stored format is shown again";

    // Lifted before the second press, which must succeed. The switch is back on 24-hour, so
    // pressing it asks for 12-hour again and H12 reaches the file.
    safewrite::set_commit_fault(nullptr);
    ASSERT_TRUE(w->click("24-hour clock", AccessibilityRole::Toggle));
    EXPECT_TRUE(w->run_until([&] { return stored_time_format() == "H12"; }));
    w->settle();
    EXPECT_EQ(checked(), false);
    EXPECT_FALSE(w->find(notice, AccessibilityRole::Label));
}

TEST_F(TimeDateWindow, AZoneFoundByTypingInTheDropDown) {
    auto w = time_window();
    ASSERT_TRUE(w->click("Time zone", AccessibilityRole::ComboBox));
    w->settle();
    // Lower-case "tok" has to find "Asia/Tokyo", so the filter must ignore case.
    w->type("tok");
    w->settle();
    // Only the zone that contains the text is listed, and it is highlighted.
    std::vector<std::string> listed;
    for (const auto& e : w->accessibility())
        if (e.node.role == AccessibilityRole::ListItem) listed.push_back(e.node.label);
    EXPECT_EQ(listed, (std::vector<std::string>{"Asia/Tokyo"}));
    w->key(Key::Enter);
    // The device and the map are waited for separately: the zone changes on the device first, and
    // the map shows it once the pane has been read again.
    EXPECT_TRUE(w->run_until([&] { return device_zone() == "Asia/Tokyo"; }));
    EXPECT_TRUE(w->run_until(
        [&] { return value_of(*w, "Time-zone map", AccessibilityRole::Map) == "Asia/Tokyo"; }));
    EXPECT_TRUE(w->find("Time zone updated."));
}

TEST_F(TimeDateWindow, AZoneChosenOnTheMapByClickAndByKeys) {
    auto w = time_window();
    // Good only until the pane is next read. Applying a zone replaces the widget, so the pointer
    // is fetched anew after the click.
    auto* map = map_of(*w);
    ASSERT_TRUE(map);
    const auto& zones = map->zones();
    const auto ny =
        std::ranges::find(zones, "America/New_York", &settings::sections::time_date::ZoneEntry::id);
    ASSERT_NE(ny, zones.end());
    // project() takes an index into zones(), hence the distance from the start of the list, and
    // gives the point of that zone's dot in the window.
    w->click_at(map->project(static_cast<std::size_t>(ny - zones.begin())));
    EXPECT_TRUE(w->run_until([&] { return device_zone() == "America/New_York"; }));
    w->settle();

    // The pane was read again: the map is a new widget that keeps the focus.
    map = map_of(*w);
    ASSERT_TRUE(map);
    EXPECT_TRUE(map->is_focused());
    EXPECT_EQ(w->find("Time-zone map", AccessibilityRole::Map)->node.focused, true);
    // East of New York along the equator's weighting: London.
    w->key(Key::Right);
    EXPECT_EQ(value_of(*w, "Time-zone map", AccessibilityRole::Map), "Europe/London");
    EXPECT_EQ(device_zone(), "America/New_York") << "stepping applies nothing";
    // Enter applies the zone the arrow key stepped to; up to here only the map's own value had
    // moved.
    w->key(Key::Enter);
    EXPECT_TRUE(w->run_until([&] { return device_zone() == "Europe/London"; }));
}

TEST_F(TimeDateWindow, FailuresAreSaidAndChangeNothing) {
    // Set before the window opens and left on for the whole test, so the drop-down and the root
    // widget's SetTimezone meet the same refusal.
    set_fault("time.set_timezone", "permission denied");
    auto w = time_window();
    ASSERT_TRUE(w->click("Time zone", AccessibilityRole::ComboBox));
    w->type("london");
    w->key(Key::Enter);
    EXPECT_TRUE(w->run_until(
        [&] { return w->find("Time zone could not be changed: permission denied.").has_value(); }));
    EXPECT_EQ(device_zone(), "Europe/Berlin");
    EXPECT_TRUE(w->run_until([&] {
        return value_of(*w, "Time zone", AccessibilityRole::ComboBox) == "Europe/Berlin";
    })) << "the drop-down shows the zone in force again";

    // The first case fails on the name itself: ids must match exactly, and its message differs
    // from the fault's although the fault is on. The second gets past that check and meets the
    // fault. The third shows that the fault touches only the time zone.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"SetTimezone":{"timezone":"europe/berlin"}})",
         "failed: time zone is not available on this device"},
        {R"({"SetTimezone":{"timezone":"Asia/Tokyo"}})",
         "failed: time zone could not be changed: permission denied"},
        {R"({"SetAutomaticTime":{"enabled":false}})", "completed: automatic time updated"},
    };
    for (const auto& [payload, outcome] : cases)
        EXPECT_EQ(through_root(*w, kType, payload), outcome);
    EXPECT_EQ(device_zone(), "Europe/Berlin");
}

// ---- On systemd-timedated --------------------------------------------------------------------

TEST_F(TimeDateWindow, OnTheTimeService) {
    // Declared before env and the windows, so it is destroyed after them and the bus outlives
    // whatever was built on it.
    sysbridge::testing::TimeServices services("Europe/Berlin");
    if (!services.ready()) GTEST_SKIP() << services.reason();
    auto env = services.use();
    auto w = time_window();
    EXPECT_EQ(value_of(*w, "Time zone", AccessibilityRole::ComboBox), "Europe/Berlin");
    EXPECT_TRUE(w->find(sysbridge::testing::TimeServices::kServer));
    EXPECT_TRUE(w->find("Synchronized"));

    // Through the root widget as another program sends it.
    EXPECT_EQ(through_root(*w, kType, R"({"SetTimezone":{"timezone":"Asia/Tokyo"}})"),
              "completed: time zone updated");
    EXPECT_EQ(services.property("Timezone"), "Asia/Tokyo");
    const std::string calls = services.calls();
    EXPECT_NE(calls.find("SetTimezone"), std::string::npos) << calls;
    // The log spreads the arguments over several lines, which the whitespace matches bridge. The
    // boolean after the zone name is timedated's interactive flag.
    EXPECT_TRUE(std::regex_search(
        calls,
        std::regex(
            R"(SetTimezone"\s*array \[\s*variant\s+string "Asia/Tokyo"\s*variant\s+boolean true)")))
        << "the change allows interactive authorisation:\n"
        << calls;
    EXPECT_TRUE(w->run_until(
        [&] { return value_of(*w, "Time-zone map", AccessibilityRole::Map) == "Asia/Tokyo"; }));

    EXPECT_EQ(through_root(*w, kType, R"({"SetTimezone":{"timezone":"europe/berlin"}})"),
              "failed: time zone is not available on this device");
    EXPECT_EQ(services.calls().find("europe/berlin"), std::string::npos) << "no call is made";

    // ASSERT, because the refusal expected next means nothing if the service still claims to
    // support NTP.
    ASSERT_TRUE(services.set_property("CanNTP", "boolean:false"));
    EXPECT_EQ(through_root(*w, kType, R"({"SetAutomaticTime":{"enabled":true}})"),
              "failed: automatic time could not be changed: NTP not supported");

    // The service goes away: the pane shows dashes and the window stays responsive.
    services.bus().stop_mocks();
    // A second window, so that its first read takes place with no time service answering.
    auto again = time_window();
    // The zone comes from this machine's zone files now: only that one is offered.
    EXPECT_TRUE(value_of(*again, "Time zone", AccessibilityRole::ComboBox));
    EXPECT_TRUE(again->find("Not reported by the time service"));
    int dashes = 0;
    // Counts labels that are exactly one em dash, each comparison adding 0 or 1.
    for (const auto& e : again->accessibility()) dashes += e.node.label == "\u2014";
    EXPECT_EQ(dashes, 2) << "the current time and date";
    EXPECT_TRUE(again->click("Sound", AccessibilityRole::SidebarRow));
    EXPECT_LT(again->settle(), 60);
}

// A change the service holds (as while it asks the person to authorise it) keeps the operation
// pending without holding the window, and ends as failed when its time is up.
TEST_F(TimeDateWindow, AChangeTheServiceHoldsIsBoundedInTime) {
    sysbridge::testing::TimeServices services("Europe/Berlin");
    if (!services.ready()) GTEST_SKIP() << services.reason();
    // Replaces the mock's SetTimezone with one that takes a string and a boolean, returns nothing
    // and sleeps for 3 seconds before it answers.
    ASSERT_TRUE(services.bus()
                    .call(sysbridge::testing::TimeServices::kTimedate,
                          sysbridge::testing::TimeServices::kPath,
                          "org.freedesktop.DBus.Mock.AddMethod",
                          {"string:org.freedesktop.timedate1", "string:SetTimezone", "string:sb",
                           "string:", "string:import time; time.sleep(3)"})
                    .ok());
    auto env = services.use();
    auto w = time_window();
    auto& app = dynamic_cast<settings::SettingsApp&>(w->root());
    // The operation clock stands still until the test moves it. It is shared because the app's
    // copy of the lambda outlives this variable, which is destroyed before the window.
    auto now =
        std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    app.with_operation_clock([now] { return *now; });

    // Starting and polling must use the same id; that is how the poll finds this operation.
    vyrn_ui::OperationId id{};
    id[0] = 0x31;
    vyrn_ui::ResourceOperationRequest req;
    req.effect = 1;
    req.operation_type = kType;
    req.payload = R"({"SetTimezone":{"timezone":"Asia/Tokyo"}})";
    auto started = app.start_resource_operation_with_document(id, req, nullptr);
    ASSERT_TRUE(std::holds_alternative<vyrn_ui::OperationOutcome>(started));
    auto poll = [&] {
        return app.poll_resource_operation(id, false, vyrn_actions::ActionContext{});
    };
    // Measured on the real clock, not the one given to the app. The limit of 500 ms lies well
    // below the mock's 3 seconds, so a turn that waited for the reply would exceed it.
    const auto turn_started = std::chrono::steady_clock::now();
    w->turn();
    EXPECT_LT(std::chrono::steady_clock::now() - turn_started, std::chrono::milliseconds(500))
        << "the window does not wait for the service";
    EXPECT_EQ(poll()->kind, vyrn_actions::OperationOutcome::Kind::Pending);
    EXPECT_TRUE(w->find("Changing the time zone\u2026"));

    *now += std::chrono::minutes(3);
    auto o = poll();
    ASSERT_TRUE(o);
    EXPECT_EQ(o->kind, vyrn_actions::OperationOutcome::Kind::Failed);
    EXPECT_EQ(o->message, "device-local Settings operation timed out after 120 s");
}

// ---- The real executable under Xvfb ------------------------------------------------------------

TEST_F(TimeDateWindow, TheExecutableUnderXvfbSetsTheZoneOnARealClick) {
    if (auto why = xvfb_test::missing()) GTEST_SKIP() << *why;
    // Where the search field and Tokyo's dot are, from the same window built in-process at the
    // same size over the same device file. The section is opened by searching: in an 800-high
    // window the sidebar shows its row only further down.
    vyrn_ui::Point search_at{}, dot_at{};
    {
        // Lives only in this block, so it is closed before the executable starts; just the two
        // points are carried out.
        Window w(settings::launch_descriptor(), {1280, 800});
        w.settle();
        auto at = xvfb_test::open_by_search(w, "zone");
        ASSERT_TRUE(at);
        search_at = *at;
        ASSERT_TRUE(w.run_until(
            [&] { return w.find("Time-zone map", AccessibilityRole::Map).has_value(); }));
        w.settle();
        auto* map = map_of(w);
        ASSERT_TRUE(map);
        const auto& zones = map->zones();
        auto tokyo =
            std::ranges::find(zones, "Asia/Tokyo", &settings::sections::time_date::ZoneEntry::id);
        ASSERT_NE(tokyo, zones.end());
        dot_at = map->project(static_cast<std::size_t>(tokyo - zones.begin()));
        // A dot below the window's 800 pixels could not be reached by the real click.
        ASSERT_LT(dot_at.y, 800) << "the map is in view";
    }
    // The starting zone must not be Tokyo, or the check below would succeed without a click.
    ASSERT_EQ(device_zone(), "Europe/Berlin");
    // Given the fixture's zone files through TZDIR, so the program draws the same map and the dot
    // lies where it was measured.
    xvfb_test::Program app(root() / "vyrn-settings.log",
                           {"VYRN_AUDIO_BACKEND=simulated", "TZDIR=" + tz_->dir().string()});
    if (!app.started()) GTEST_SKIP() << "Xvfb did not start on " << app.display();
    // The program is a separate process, so its effect is read from the device and not from a
    // widget.
    auto moved = [] { return device_zone() == "Asia/Tokyo"; };
    bool done = false;
    if (app.mapped() && app.click(search_at) && app.type("zone") && app.keys({"Return"})) {
        // The pane shows on the next frames, once its reads answered; a click that came before
        // it was drawn is tried once more.
        for (int attempt = 0; attempt < 2 && !done; ++attempt) {
            // Each attempt waits a second before clicking and up to five for the change, so two
            // attempts take about 12 seconds at most. A second click on the same dot asks for the
            // same zone.
            std::this_thread::sleep_for(std::chrono::seconds(1));
            done = app.click(dot_at) && xvfb_test::within(std::chrono::seconds(5), moved);
        }
    }
    const std::string log = app.log();
    app.stop();
    // Checked ahead of the result, so a window that never appeared is reported as such and not as
    // a click that missed.
    ASSERT_TRUE(app.mapped()) << "the Settings window never mapped on " << app.display();
    EXPECT_TRUE(done) << "search at " << search_at.x << "," << search_at.y << ", Tokyo at "
                      << dot_at.x << "," << dot_at.y << "; the program said:\n"
                      << log;
}

}  // namespace
