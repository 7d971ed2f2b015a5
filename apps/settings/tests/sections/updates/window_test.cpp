// The Updates section used as a person uses it: the whole window over fake systemctl, bootc
// and journalctl first on PATH (each records its arguments), the simulated device's firmware,
// clicks aimed at the controls by name, and operations sent through the root widget.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "device_pane_window_env.h"
#include "keyboard_test_util.h"
#include "sections/sound/test_env.h"
#include "sections/updates/pane.h"
#include "sections/updates/test_env.h"
#include "settings/prefs/locale.h"
#include "settings/settings_action.h"
#include "sysbridge/testing/fwupd_mock.hpp"
#include "xvfb_test_env.h"

namespace {

using device_pane_test::DevicePaneWindow;
using device_pane_test::Window;
using settings::sections::updates::UpdatesPane;
using updates_test::FakeCommands;
using vyrn_ui::AccessibilityRole;
namespace fs = std::filesystem;

constexpr const char* kOp = "settings.update-operation";

class UpdatesWindow : public DevicePaneWindow {
  protected:
    void SetUp() override {
        DevicePaneWindow::SetUp();
        fakes_.emplace();
        policy_ = fakes_->dir() / "update-policy";
        saved_policy_ = std::getenv("VYRN_UPDATE_POLICY_FILE")
                            ? std::optional<std::string>(std::getenv("VYRN_UPDATE_POLICY_FILE"))
                            : std::nullopt;
        ::setenv("VYRN_UPDATE_POLICY_FILE", policy_.c_str(), 1);
        // The device file is set, which would choose the simulated updates: these tests drive
        // the system backend against the fakes.
        saved_backend_ = std::getenv("VYRN_UPDATES_BACKEND")
                             ? std::optional<std::string>(std::getenv("VYRN_UPDATES_BACKEND"))
                             : std::nullopt;
        ::setenv("VYRN_UPDATES_BACKEND", "systemd", 1);
        // A machine with a staged update, a previous image and the units: the policy units
        // rewrite the policy file as the real ones do; "failing" makes every unit fail quietly.
        fakes_->program("systemctl", R"(case "$1" in
is-enabled) echo enabled ;;
start)
  [ -f ")" + (fakes_->dir() / "failing").string() +
                                         R"(" ] && exit 1
  case "$3" in
  vyrn-update-policy@schedule-daily.service) echo schedule=daily > ")" +
                                         policy_.string() + R"(" ;;
  vyrn-update-policy@schedule-weekly.service) echo schedule=weekly > ")" +
                                         policy_.string() + R"(" ;;
  vyrn-update-policy@metered-allow.service) echo metered=allow > ")" +
                                         policy_.string() + R"(" ;;
  esac ;;
esac
exit 0)");
        fakes_->program("bootc",
                        std::string("cat <<'EOF'\n") + updates_test::kBootcStatus + "\nEOF");
        fakes_->program("journalctl", "echo '2026-12-01T03:00:00+0000 host bootc[9]: Queued'");
    }
    void TearDown() override {
        fakes_.reset();
        if (saved_policy_)
            ::setenv("VYRN_UPDATE_POLICY_FILE", saved_policy_->c_str(), 1);
        else
            ::unsetenv("VYRN_UPDATE_POLICY_FILE");
        if (saved_backend_)
            ::setenv("VYRN_UPDATES_BACKEND", saved_backend_->c_str(), 1);
        else
            ::unsetenv("VYRN_UPDATES_BACKEND");
        DevicePaneWindow::TearDown();
    }

    // Tall enough that every card is on screen without scrolling.
    static std::unique_ptr<Window> updates_window() {
        auto w = std::make_unique<Window>(settings::launch_descriptor(), vyrn_ui::Size{1280, 2000});
        w->settle();
        EXPECT_TRUE(w->click("Updates", AccessibilityRole::SidebarRow));
        EXPECT_TRUE(w->run_until(
            [&] {
                auto* p = pane_of<UpdatesPane>(w->root());
                return p && p->model().loaded();
            },
            std::chrono::seconds(15)))
            << "Updates did not open";
        w->settle();
        return w;
    }
    static UpdatesPane& pane(Window& w) { return *pane_of<UpdatesPane>(w.root()); }
    static bool idle(Window& w) {
        const auto& m = pane(w).model();
        return !m.call_in_flight() && !m.checking() && !m.refreshing_firmware();
    }
    static bool installed(Window& w) {
        return std::holds_alternative<settings::sections::updates::InstallFinished>(
            pane(w).model().firmware_install());
    }
    // `line` said twice: in the status card, and once just under the card's button of that id.
    static bool said_twice_once_under(Window& w, const std::string& line, const char* button) {
        auto b = w.find(button, AccessibilityRole::Button);
        if (!b) return false;
        int lines = 0, beside = 0;
        for (const auto& e : w.accessibility()) {
            if (e.node.label != line) continue;
            ++lines;
            if (e.rect.y0 >= b->rect.y1 && e.rect.y0 - b->rect.y1 < 40) ++beside;
        }
        return lines == 2 && beside == 1;
    }
    bool ran(const std::string& line) const {
        for (const auto& c : fakes_->calls())
            if (c == line) return true;
        return false;
    }
    void expect_fake_systemctl() const {
        ASSERT_EQ(FakeCommands::resolved("systemctl"), fakes_->dir() / "systemctl")
            << "a test that can restart or roll back runs only against the fake systemctl";
    }

    std::optional<FakeCommands> fakes_;
    sound_test::SavedEnv sound_env_;
    fs::path policy_;
    std::optional<std::string> saved_policy_;
    std::optional<std::string> saved_backend_;
};

TEST_F(UpdatesWindow, ShowsTheImageTheSettingsAndTheRecovery) {
    auto w = updates_window();
    for (const char* text :
         {"Update staged · restart required", "Update ready: 42.20261201.0", "Restart & update",
          "Previous image: quay.io/vyrn/os:40", "Roll back…",
          "Protected · fallback available: quay.io/vyrn/os:40", "https://vyrn.example/notes/42",
          "2026-12-01T03:00:00+0000 host bootc[9]: Queued", "Check for updates", "Never"})
        EXPECT_TRUE(w->find(text)) << text;
    EXPECT_TRUE(w->find("settings.updates.auto", AccessibilityRole::Toggle));
    EXPECT_TRUE(w->find("Download schedule", AccessibilityRole::ComboBox));
    EXPECT_FALSE(w->find("unavailable on this machine"));
    // With VYRN_SHOTS_DIR set, the pane in each theme as PNGs there, to look at.
    if (auto shots = window_test::shots_dir()) {
        for (const char* theme : {"Light", "Dark"}) {
            ASSERT_TRUE(settings::apply_settings_action(
                settings::SetSetting{"appearance.theme",
                                     settings::SettingValue(std::string(theme))},
                w->document()));
            w->settle();
            EXPECT_TRUE(
                w->screenshot((*shots / ("updates-" + std::string(theme) + ".png")).string()));
        }
    }
}

TEST_F(UpdatesWindow, ScheduleAndMeteredPolicyChangeInTheWindow) {
    auto w = updates_window();
    ASSERT_TRUE(w->click("Download schedule", AccessibilityRole::ComboBox));
    w->settle();
    ASSERT_TRUE(w->click("Daily", AccessibilityRole::ListItem));
    EXPECT_TRUE(w->run_until([&] { return pane(*w).model().schedule() == "Daily"; }));
    EXPECT_TRUE(ran("systemctl start --wait vyrn-update-policy@schedule-daily.service"));

    ASSERT_TRUE(w->run_until([&] { return idle(*w); }));
    w->settle();
    ASSERT_TRUE(w->click("settings.updates.metered", AccessibilityRole::Toggle));
    EXPECT_TRUE(w->run_until([&] { return pane(*w).model().metered_allowed() == true; }));
    EXPECT_TRUE(ran("systemctl start --wait vyrn-update-policy@metered-allow.service"));
}

TEST_F(UpdatesWindow, OperationsThroughTheRootWidget) {
    auto w = updates_window();
    EXPECT_EQ(through_root(*w, kOp, R"("Check")"), "completed: update check finished");
    EXPECT_TRUE(ran("systemctl start --wait vyrn-deployment-update.service"));
    EXPECT_NE(pane(*w).model().prefs().last_checked, "Never");
    EXPECT_TRUE(w->run_until([&] { return !w->find("Never"); }));

    EXPECT_EQ(through_root(*w, kOp, R"({"SetSchedule":{"schedule":"Daily"}})"),
              "completed: update schedule changed");
    EXPECT_TRUE(ran("systemctl start --wait vyrn-update-policy@schedule-daily.service"));
    EXPECT_EQ(through_root(*w, kOp, R"({"SetSchedule":{"schedule":"Daily"}})"),
              "completed: update schedule was already selected");
    EXPECT_EQ(through_root(*w, kOp, R"({"SetSchedule":{"schedule":"Hourly"}})"),
              "refused: unsupported update schedule");

    // A unit that fails without a word: its name says what failed, the old value comes back.
    std::ofstream(fakes_->dir() / "failing") << "1";
    EXPECT_EQ(through_root(*w, kOp, R"({"SetSchedule":{"schedule":"Weekly"}})"),
              "failed: Download schedule could not be changed: "
              "vyrn-update-policy@schedule-weekly.service failed");
    EXPECT_EQ(pane(*w).model().schedule(), "Daily");
    EXPECT_TRUE(w->run_until([&] {
        return w
            ->find(
                "Download schedule could not be changed: "
                "vyrn-update-policy@schedule-weekly.service failed")
            .has_value();
    }));
    EXPECT_EQ(through_root(*w, kOp, R"({"SetMetered":{"allowed":true}})"),
              "failed: Metered-network policy could not be changed: "
              "vyrn-update-policy@metered-allow.service failed");
    EXPECT_EQ(pane(*w).model().metered_allowed(), false);
}

// A check pressed in the window: its time is stamped in the person's own date and time formats,
// its answer shows beside the button, and neither an answer nor a failure moves the button from
// under the pointer (the status card keeps its place while empty).
TEST_F(UpdatesWindow, ACheckIsStampedInThePersonsFormatAndMovesNothing) {
    settings::Locale us;
    us.date_format = settings::DateFormat::US;
    us.time_format = settings::TimeFormat::H12;
    ASSERT_TRUE(settings::save_locale(us));
    auto w = updates_window();
    auto button = [&] {
        auto b = w->find("settings.updates.check", AccessibilityRole::Button);
        EXPECT_TRUE(b);
        return b ? b->rect : vyrn_ui::Rect{};
    };
    // The answer sits in the button's row (the status card may say the same at the top).
    auto beside_button = [&](const std::string& text) {
        const vyrn_ui::Rect b = button();
        for (const auto& a : w->accessibility())
            if (a.node.label == text && a.rect.x0 > b.x1 && Window::centre_of(a).y > b.y0 &&
                Window::centre_of(a).y < b.y1)
                return true;
        return false;
    };
    const vyrn_ui::Rect before = button();

    ASSERT_TRUE(w->click("settings.updates.check", AccessibilityRole::Button));
    ASSERT_TRUE(
        w->run_until([&] { return idle(*w) && pane(*w).model().prefs().last_checked != "Never"; }));
    w->settle();
    const std::string stamped = pane(*w).model().prefs().last_checked;
    EXPECT_TRUE(std::regex_match(stamped, std::regex(R"(\d\d/\d\d/\d{4} \d{1,2}:\d\d (AM|PM))")))
        << stamped;
    EXPECT_TRUE(w->find(stamped)) << "the Details row";
    EXPECT_TRUE(beside_button("A newer system image is ready."));
    EXPECT_EQ(button(), before);

    std::ofstream(fakes_->dir() / "failing") << "1";
    ASSERT_TRUE(w->click("settings.updates.check", AccessibilityRole::Button));
    ASSERT_TRUE(w->run_until([&] { return idle(*w) && pane(*w).model().status_line(); }));
    w->settle();
    const std::string failure = *pane(*w).model().status_line();
    EXPECT_TRUE(failure.starts_with("Updates could not be checked: ")) << failure;
    EXPECT_TRUE(w->find("That did not work"));
    EXPECT_TRUE(beside_button(failure)) << "echoed where the person pressed";
    EXPECT_EQ(button(), before);
    EXPECT_EQ(pane(*w).model().prefs().last_checked, stamped) << "a failed check stamps nothing";
}

// A check whose time cannot be saved shows the stored time again, and the status line says why
// and names the file, so the window never shows what it would not show after a restart.
TEST_F(UpdatesWindow, ACheckTimeThatCannotBeSavedShowsTheStoredTime) {
    auto w = updates_window();
    const fs::path file = root() / "config" / "vyrn" / "settings.json";
    fs::remove(file);
    fs::create_directories(file);  // cannot be replaced now
    ASSERT_TRUE(w->click("settings.updates.check", AccessibilityRole::Button));
    ASSERT_TRUE(w->run_until([&] { return idle(*w) && pane(*w).model().status_line(); }));
    w->settle();
    EXPECT_EQ(pane(*w).model().prefs().last_checked, "Never");
    EXPECT_TRUE(w->find("Never")) << "the Details row shows the stored time";
    const std::string status = *pane(*w).model().status_line();
    EXPECT_TRUE(status.starts_with("Update preferences could not be saved: ")) << status;
    EXPECT_NE(status.find(file.string()), std::string::npos) << status;
    EXPECT_TRUE(w->find(status)) << status;
}

TEST_F(UpdatesWindow, RestartIsRequestedOnceAndTheReviewOpens) {
    expect_fake_systemctl();
    auto w = updates_window();
    EXPECT_EQ(through_root(*w, kOp, R"("Restart")"),
              "completed: restart command accepted by the system");
    EXPECT_TRUE(ran("systemctl reboot"));
    EXPECT_EQ(through_root(*w, kOp, R"("Restart")"), "failed: a restart was already requested");

    // The review another program asks for opens in the pane.
    auto& app = dynamic_cast<settings::SettingsApp&>(w->root());
    vyrn_ui::ResourceOperationRequest req;
    req.effect = 2;
    req.operation_type = kOp;
    req.payload = R"("ReviewRollback")";
    EXPECT_EQ(app.execute_resource_operation(req), true);
    EXPECT_TRUE(
        w->run_until([&] { return w->find("Roll back to quay.io/vyrn/os:40?").has_value(); }));
    EXPECT_TRUE(w->find("Roll back and restart later"));
    EXPECT_FALSE(ran("systemctl start --wait vyrn-deployment-rollback.service"));
}

// A restart closes every other program with its unsaved work, a rollback changes the image the
// machine boots: the window asks first, with the keyboard on Cancel; Escape or Cancel takes the
// question back; only the confirming button acts.
TEST_F(UpdatesWindow, RestartAndRollBackAskFirstAndEscapeOrCancelTakesThemBack) {
    using keyboard_test::focused_is;
    using keyboard_test::press;
    using vyrn_ui::Key;
    expect_fake_systemctl();
    auto w = updates_window();
    struct Case {
        const char* name;
        const char* ask;
        const char* question;
        const char* cancel;
        bool by_escape;
    };
    const Case cases[] = {
        {"restart, Escape", "settings.updates.restart", "Restart this computer now?",
         "settings.updates.restart.cancel", true},
        {"restart, Cancel", "settings.updates.restart", "Restart this computer now?",
         "settings.updates.restart.cancel", false},
        {"rollback, Escape", "settings.updates.rollback", "Roll back to quay.io/vyrn/os:40?",
         "settings.updates.rollback.cancel", true},
        {"rollback, Cancel", "settings.updates.rollback", "Roll back to quay.io/vyrn/os:40?",
         "settings.updates.rollback.cancel", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(keyboard_test::tab_to(*w, c.ask));
        press(*w, Key::Enter);
        ASSERT_TRUE(w->run_until([&] { return w->find(c.question).has_value(); }));
        EXPECT_TRUE(focused_is(*w, c.cancel)) << "the focus is on " << keyboard_test::focused(*w);
        if (c.by_escape)
            press(*w, Key::Escape);
        else
            press(*w, Key::Enter);
        EXPECT_TRUE(w->run_until([&] { return !w->find(c.question) && w->find(c.ask); }));
    }
    EXPECT_FALSE(ran("systemctl reboot"));
    EXPECT_FALSE(ran("systemctl start --wait vyrn-deployment-rollback.service"));

    // The question says what is at stake; its confirming button restarts.
    ASSERT_TRUE(keyboard_test::tab_to(*w, "settings.updates.restart"));
    press(*w, Key::Enter);
    ASSERT_TRUE(w->run_until([&] {
        return w
            ->find(
                "Every open program is closed. Work not saved in other programs is lost: "
                "save it first.")
            .has_value();
    }));
    ASSERT_TRUE(keyboard_test::tab_to(*w, "settings.updates.restart.confirm", true));
    press(*w, Key::Enter);
    EXPECT_TRUE(w->run_until([&] { return ran("systemctl reboot"); }));
}

// The outcome, a failure and then the rollback done, is said in the rollback card too, under
// its buttons: the status card that says it first is far above.
TEST_F(UpdatesWindow, RollBackIsReviewedAndConfirmedWithClicks) {
    expect_fake_systemctl();
    auto w = updates_window();
    ASSERT_TRUE(w->click("settings.updates.rollback", AccessibilityRole::Button));
    ASSERT_TRUE(w->run_until([&] { return w->find("Roll back and restart later").has_value(); }));
    w->settle();
    std::ofstream(fakes_->dir() / "failing") << "";
    ASSERT_TRUE(w->click("settings.updates.rollback.confirm", AccessibilityRole::Button));
    std::string failed;
    ASSERT_TRUE(w->run_until([&] {
        for (const auto& e : w->accessibility())
            if (e.node.label.starts_with("Rolling back failed: ")) failed = e.node.label;
        return !failed.empty() && idle(*w);
    }));
    w->settle();
    EXPECT_TRUE(said_twice_once_under(*w, failed, "settings.updates.rollback.confirm"))
        << "the question stays open with the failure under it";

    fs::remove(fakes_->dir() / "failing");
    ASSERT_TRUE(w->click("settings.updates.rollback.confirm", AccessibilityRole::Button));
    const std::string done =
        "Done. The previous image is what this machine will boot next. Restart when you are "
        "ready — nothing has been removed, so this is reversible.";
    EXPECT_TRUE(w->run_until([&] { return w->find(done).has_value(); }));
    w->settle();
    EXPECT_TRUE(said_twice_once_under(*w, done, "settings.updates.rollback"));
    EXPECT_FALSE(w->find(failed));
    EXPECT_TRUE(ran("systemctl start --wait vyrn-deployment-rollback.service"));
}

// bootc is there but reports nothing (a system not booted from an image), the units are missing.
TEST_F(UpdatesWindow, AMachineWithoutImagesShowsEveryFallback) {
    fakes_->program("bootc", "echo 'error: not booted from a bootc image' >&2; exit 1");
    fakes_->program("systemctl", updates_test::kMissingUnitIsEnabled);
    fakes_->program("journalctl", updates_test::kNoJournalEntries);
    auto w = updates_window();
    for (const char* text : {"No staged update", "Not checked yet.", "unavailable on this machine",
                             "Rollback protection state is not reported",
                             "The image does not publish a documentation URL",
                             "No update history has been recorded on this computer yet.",
                             "There is no previous image on this machine yet."})
        EXPECT_TRUE(w->find(text)) << text;
    EXPECT_FALSE(w->find("settings.updates.auto", AccessibilityRole::Toggle));
    EXPECT_FALSE(w->find("Roll back…"));
}

// Plain Debian: no bootc at all. The image part says so in place of controls that could only
// fail; the version comes from os-release, firmware still works.
TEST_F(UpdatesWindow, WithoutBootcTheImagePartSaysWhatIsMissing) {
    fakes_->remove("bootc");
    if (FakeCommands::resolved("bootc")) GTEST_SKIP() << "this machine has bootc installed";
    const fs::path sysroot = fakes_->dir() / "sysroot";
    fs::create_directories(sysroot / "usr/lib");
    std::ofstream(sysroot / "usr/lib/os-release") << "NAME=Fixture\nPRETTY_NAME=\"Fixture OS 7\"\n";
    sound_env_.set("VYRN_SYSTEM_ROOT", sysroot.string());
    auto w = updates_window();
    for (const char* text : {"Image updates not available",
                             "System image updates are not available here: bootc is not installed.",
                             "Fixture OS 7", "Device firmware"})
        EXPECT_TRUE(w->find(text)) << text;
    for (const char* gone :
         {"Check for updates", "Roll back…", "Restart & update", "Go back to the previous image",
          "How updates work", "Vyrn (Fedora bootc)"})
        EXPECT_FALSE(w->find(gone)) << gone;
    EXPECT_FALSE(w->find("settings.updates.auto", AccessibilityRole::Toggle));
    EXPECT_EQ(through_root(*w, kOp, R"("Check")"),
              "failed: System image updates are not available on this machine: bootc is not "
              "installed");
    EXPECT_TRUE(w->run_until([&] { return w->find("That did not work").has_value(); }));
    EXPECT_FALSE(ran("bootc status --format json"));
    EXPECT_TRUE(w->find("settings.updates.firmware.install", AccessibilityRole::Button));
}

TEST_F(UpdatesWindow, FirmwareIsInstalledFromTheWindow) {
    auto w = updates_window();
    ASSERT_FALSE(device_part("firmware")["updates"].empty());
    ASSERT_TRUE(w->click("settings.updates.firmware.install", AccessibilityRole::Button));
    EXPECT_TRUE(w->run_until([&] { return installed(*w); }, std::chrono::seconds(20)));
    EXPECT_TRUE(device_part("firmware")["updates"].empty());
}

// A failed installation is said in the firmware card too, under the button that asked: the
// status card that says it first is far above, out of view once the person scrolled down to
// the firmware. The next outcome that is not a firmware failure takes it away.
TEST_F(UpdatesWindow, AFailedFirmwareInstallIsSaidBesideItsButton) {
    auto w = updates_window();
    set_fault("firmware.install", "the device refused the image");
    ASSERT_TRUE(w->click("settings.updates.firmware.install", AccessibilityRole::Button));
    const std::string said = "Firmware installation failed: the device refused the image";
    ASSERT_TRUE(w->run_until([&] { return w->find(said).has_value(); }, std::chrono::seconds(20)));
    w->settle();
    ASSERT_TRUE(w->find("settings.updates.firmware.install", AccessibilityRole::Button))
        << "the installation can be tried again";
    EXPECT_TRUE(said_twice_once_under(*w, said, "settings.updates.firmware.install"))
        << "the status card, and the firmware card under the button";

    // Installed the next time: the card says so itself, and the failure goes from it.
    device::store().update([](device::Json& d) { d["faults"].erase("firmware.install"); });
    ASSERT_TRUE(w->click("settings.updates.firmware.install", AccessibilityRole::Button));
    EXPECT_TRUE(w->run_until([&] { return installed(*w); }, std::chrono::seconds(20)));
    EXPECT_TRUE(w->run_until([&] { return !w->find(said); }));
}

// Device firmware on fwupd (our template of it on a private bus): the upgrade shows with its
// notes and conditions, an installation shows fwupd's progress and then its result, and a
// refusal is the status line.
class UpdatesOnFwupd : public UpdatesWindow {
  protected:
    void start(bool dock_upgrade) {
        if (!bus_.available()) GTEST_SKIP() << bus_.reason();
        if (auto why = backends::testing::PrivateBus::dbusmock_unavailable(); !why.empty())
            GTEST_SKIP() << why;
        const fs::path archive = bus_.dir() / "system.cab";
        std::ofstream(archive, std::ios::binary) << "MSCF test firmware\n";
        ASSERT_EQ(sysbridge::testing::start_fwupd_mock(bus_, archive, 300, {}, dock_upgrade), "");
        env_.emplace(bus_.use(backends::testing::PrivateBus::As::System));
        env_->set("VYRN_FIRMWARE_BACKEND", std::string("fwupd"));
    }
    backends::testing::PrivateBus bus_;
    std::optional<backends::testing::ScopedEnv> env_;
};

TEST_F(UpdatesOnFwupd, AnUpgradeIsInstalledWithFwupdsProgress) {
    ASSERT_NO_FATAL_FAILURE(start(false));
    if (IsSkipped()) return;
    auto w = updates_window();
    EXPECT_TRUE(w->find("System Firmware"));
    EXPECT_TRUE(w->find("1.2.0 → 1.3.0"));
    EXPECT_TRUE(w->find("This release fixes: • Fan noise & heat • Battery <5% wake"));
    EXPECT_TRUE(
        w->find("Before installing: the power adapter is connected, a restart finishes "
                "the update, Keep the lid open"));
    EXPECT_FALSE(w->find("Touchpad")) << "fwupd has nothing for it";
    EXPECT_TRUE(w->find("1.9 → 2.0 · failed")) << "the history";

    ASSERT_TRUE(w->click("settings.updates.firmware.install", AccessibilityRole::Button));
    // fwupd's steps show while it writes.
    EXPECT_TRUE(w->run_until(
        [&] {
            auto* p = std::get_if<settings::sections::updates::InstallInProgress>(
                &pane(*w).model().firmware_install());
            return p && p->percent > 0 && p->percent < 100 &&
                   w->find("Installing System Firmware 1.3.0…").has_value();
        },
        std::chrono::seconds(20)));
    // The lists are read again after it: nothing is left to install, a restart finishes it.
    EXPECT_TRUE(w->run_until(
        [&] {
            return idle(*w) && w->find("Device firmware is up to date").has_value() &&
                   w->find("1.2.0 → 1.3.0 · success").has_value();
        },
        std::chrono::seconds(20)));
    EXPECT_TRUE(w->find("Restart now"));
}

TEST_F(UpdatesOnFwupd, WhatFwupdRefusesIsTheStatusLine) {
    ASSERT_NO_FATAL_FAILURE(start(true));
    if (IsSkipped()) return;
    auto w = updates_window();
    ASSERT_TRUE(w->find("2.0 → 2.1"));
    ASSERT_TRUE(w->click("settings.updates.firmware.install", AccessibilityRole::Button));
    EXPECT_TRUE(w->run_until(
        [&] {
            return w->find("Firmware installation failed: Firmware signature invalid").has_value();
        },
        std::chrono::seconds(20)));
    EXPECT_TRUE(w->find("settings.updates.firmware.install", AccessibilityRole::Button))
        << "the installation can be tried again";
}

TEST_F(UpdatesWindow, TheExecutableUnderXvfbChecksOnARealClick) {
    if (auto why = xvfb_test::missing()) GTEST_SKIP() << *why;
    // Nothing staged: the software card is one line and the firmware card's button is on
    // screen without scrolling.
    fakes_->program("bootc", R"(echo '{"status":{"staged":null,"rollback":null}}')");
    vyrn_ui::Point search_at{}, control_at{};
    {
        Window w(settings::launch_descriptor(), {1280, 800});
        w.settle();
        auto at = xvfb_test::open_by_search(w, "Updates");
        ASSERT_TRUE(at);
        search_at = *at;
        w.run_until([&] {
            auto* p = pane_of<UpdatesPane>(w.root());
            return p && p->model().loaded();
        });
        w.settle();
        ASSERT_TRUE(pane_of<UpdatesPane>(w.root()) && pane(w).model().loaded())
            << "the search opened the section";
        auto control = w.find("settings.updates.firmware.install", AccessibilityRole::Button);
        ASSERT_TRUE(control);
        ASSERT_LT(control->rect.y1, 800.0);
        control_at = Window::centre_of(*control);
    }
    fakes_->clear_calls();
    xvfb_test::Program program(
        root() / "vyrn-settings.log",
        {"PATH=" + fakes_->dir().string() + ":/usr/bin:/bin",
         "VYRN_UPDATE_POLICY_FILE=" + policy_.string(), "VYRN_UPDATES_BACKEND=systemd"});
    if (!program.started()) GTEST_SKIP() << "Xvfb did not start on " << program.display();
    // The opened pane read the system through the fakes; the click installs the firmware of the
    // simulated device.
    auto opened = [&] { return ran("bootc status --format json"); };
    auto changed = [&] {
        auto fw = device_part("firmware");
        return fw["updates"].empty() || fw["history"].size() > 1;
    };
    bool clicked = false;
    if (program.mapped() && program.click(search_at) && program.type("Updates") &&
        program.keys({"Return"})) {
        xvfb_test::within(std::chrono::seconds(4), opened);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        clicked = program.click(control_at) && xvfb_test::within(std::chrono::seconds(8), changed);
        if (!clicked && !changed())
            clicked =
                program.click(control_at) && xvfb_test::within(std::chrono::seconds(8), changed);
    }
    program.stop();
    ASSERT_TRUE(program.mapped()) << "the Settings window never mapped on " << program.display();
    EXPECT_TRUE(opened()) << "the program said:\n" << program.log();
    EXPECT_TRUE(clicked) << "the program said:\n" << program.log();
}

}  // namespace
