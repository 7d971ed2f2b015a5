// The Updates section over the simulated device: each call reads or changes the "updates"
// member of the device file, a fault fails the call with its text and changes nothing, and with
// VYRN_DEVICE_STATE set the section's platform is this one, so no systemctl or bootc runs.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "device/json.hpp"
#include "device/store.hpp"
#include "device/testing.hpp"
#include "sections/updates/backend.h"
#include "sections/updates/model.h"
#include "sections/updates/test_env.h"

namespace {

using namespace settings::sections::updates;
using device::Json;
using updates_test::FakeCommands;

// Runs the simulated updates backend, power control and probes against a temporary device file and
// checks them through that file. A test writes the seeded document, with its own edits, into the
// shared store, makes a call, then reads the "updates" member back. The fixture clears
// VYRN_UPDATES_BACKEND before each test, because that variable overrides the choice of platform,
// and puts the earlier value back afterwards. The last test goes through the platform the section
// itself picks and uses logging fakes to show that no system command ran.
class UpdatesSimulated : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* forced = std::getenv("VYRN_UPDATES_BACKEND");
        // Copied into a string because the pointer from getenv may not outlive the unsetenv below.
        // The empty optional keeps "not set" apart from "set to nothing", so TearDown can restore
        // either.
        saved_forced_ = forced ? std::optional<std::string>(forced) : std::nullopt;
        ::unsetenv("VYRN_UPDATES_BACKEND");
    }
    void TearDown() override {
        if (saved_forced_)
            ::setenv("VYRN_UPDATES_BACKEND", saved_forced_->c_str(), 1);
        else
            ::unsetenv("VYRN_UPDATES_BACKEND");
    }
    // The seeded document with `edit` applied to its "updates" member.
    static void set_updates(const std::function<void(Json&)>& edit) {
        // Starts from the seed and not from the current file, so earlier changes and faults are
        // dropped with each call.
        Json doc = device::seed_document();
        edit(doc["updates"]);
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(device::store().replace(doc).has_value());
    }
    static Json updates() {
        auto snap = device::store().snapshot();
        // EXPECT and not ASSERT, because ASSERT needs a function returning void. When the snapshot
        // fails, the caller gets a null Json.
        EXPECT_TRUE(snap.has_value());
        return snap ? (**snap)["updates"] : Json();
    }

    device::testing::TempDevice device_;
    std::optional<std::string> saved_forced_;
};

TEST_F(UpdatesSimulated, EachCallChangesTheDeviceFileOrFailsWithItsFault) {
    auto backend = simulated_updates_backend();
    auto power = simulated_power();
    struct Case {
        // Used both as the key under "faults" and as the trace label, so it must match the name
        // the simulated call looks up.
        const char* fault;
        std::function<Status()> call;
        std::function<void(const Json&)> expect;
    };
    const Case cases[] = {
        {"updates.set_automatic_timer", [&] { return backend->set_automatic_timer(false); },
         [](const Json& u) { EXPECT_EQ(u["automatic"].dump(), "false"); }},
        {"updates.set_schedule", [&] { return backend->set_schedule("Weekly"); },
         [](const Json& u) { EXPECT_EQ(u["schedule"].dump(), R"("Weekly")"); }},
        {"updates.set_metered_allowed", [&] { return backend->set_metered_allowed(true); },
         [](const Json& u) { EXPECT_EQ(u["metered_allowed"].dump(), "true"); }},
        {"updates.run_deployment_update", [&] { return backend->run_deployment_update(); },
         [](const Json& u) {
             // The available image moves to staged, which empties available, and the one history
             // line names it.
             EXPECT_EQ(u["staged"].dump(), R"("quay.io/vyrn/os:43")");
             EXPECT_TRUE(u["available"].is_null());
             EXPECT_EQ(u["history"].dump(),
                       R"(["Update quay.io/vyrn/os:43 staged for next boot"])");
         }},
        {"updates.rollback", [&] { return backend->rollback(); },
         [](const Json& u) {
             // The seed keeps os:41 as its rollback image. Rolling back stages os:41 and puts
             // os:42 in its place as the image to return to.
             EXPECT_EQ(u["staged"].dump(), R"("quay.io/vyrn/os:41")");
             EXPECT_EQ(u["rollback_image"].dump(), R"("quay.io/vyrn/os:42")");
             EXPECT_EQ(u["history"].dump(), R"(["Rollback to quay.io/vyrn/os:41 staged"])");
         }},
        {"updates.reboot", [&] { return power->reboot(); },
         [](const Json& u) { EXPECT_EQ(u["reboot_requests"].dump(), "1"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // The pass before left its fault in the file; writing the plain seed removes it, so the
        // first call of each case runs without one.
        set_updates([](Json&) {});
        auto done = c.call();
        ASSERT_TRUE(done.has_value()) << done.error();
        c.expect(updates());

        // Taken from the seed because the successful call has just changed the file. The faulty
        // document below has the same "updates" member, so any difference after the failed call
        // was made by that call.
        const Json before = device::seed_document()["updates"];
        Json doc = device::seed_document();
        doc["faults"][c.fault] = "the unit is masked";
        ASSERT_TRUE(device::store().replace(doc).has_value());
        auto failed = c.call();
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error(), "the unit is masked");
        // Comparing the dumped text covers every field of the member, not only the one this call
        // would set.
        EXPECT_EQ(updates().dump(), before.dump());
    }
}

TEST_F(UpdatesSimulated, RefusalsChangeNothing) {
    auto backend = simulated_updates_backend();
    // One setup serves both halves: the null rollback image makes the rollback fail, and the null
    // available image gives the later check nothing to stage.
    set_updates([](Json& u) {
        u["rollback_image"] = nullptr;
        u["available"] = nullptr;
    });
    const Json before = updates();
    auto rollback = backend->rollback();
    ASSERT_FALSE(rollback.has_value());
    EXPECT_EQ(rollback.error(), "no previous image is retained");
    auto schedule = backend->set_schedule("Hourly");
    ASSERT_FALSE(schedule.has_value());
    EXPECT_EQ(schedule.error(), "unknown update schedule");
    // Has to come before the check below, which does write a history line.
    EXPECT_EQ(updates().dump(), before.dump());

    // A check with nothing new stages nothing and says so in the history.
    ASSERT_TRUE(backend->run_deployment_update().has_value());
    EXPECT_TRUE(updates()["staged"].is_null());
    // Exactly one entry, so the two refusals above logged nothing.
    EXPECT_EQ(updates()["history"].dump(), R"(["No update available"])");
}

TEST_F(UpdatesSimulated, ReadingsComeFromTheDeviceFile) {
    auto backend = simulated_updates_backend();
    set_updates([](Json& u) {
        u["automatic"] = false;
        u["schedule"] = "Daily";
        u["metered_allowed"] = true;
        u["os_name"] = "Vyrn 43 (Test)";
        u["staged"] = "43.1";
        u["release_notes"] = "https://vyrn.example/notes/43";
        // Eight entries, of which the health reading keeps the last six in file order: "one" and
        // the empty one drop out, "two" to "seven" stay.
        u["history"] = Json::array({"one", "", "two", "three", "four", "five", "six", "seven"});
    });
    // An empty optional does not equal false, so this proves that the timer was read as off and
    // not as unknown.
    EXPECT_EQ(backend->automatic_timer_enabled(), false);
    // Not edited above, so this is the seed's own value.
    EXPECT_EQ(backend->rollback_image(), "quay.io/vyrn/os:41");
    EXPECT_EQ(backend->schedule(), "Daily");
    EXPECT_TRUE(backend->metered_allowed());
    EXPECT_EQ(simulated_os_image_status(), (OsImageStatus{"Vyrn 43 (Test)", "43.1"}));
    // The caller passes the rollback image in, and the protection line below names it.
    const UpdateHealth health = simulated_update_health("quay.io/vyrn/os:41");
    EXPECT_EQ(health.history,
              (std::vector<std::string>{"two", "three", "four", "five", "six", "seven"}));
    EXPECT_EQ(health.release_notes, "https://vyrn.example/notes/43");
    EXPECT_EQ(health.protection, "Protected · fallback available: quay.io/vyrn/os:41");

    // A device without the member, or with an unknown schedule, reads as the fallbacks.
    set_updates([](Json& u) { u["schedule"] = "Hourly"; });
    // "Hourly" was written straight into the file, past the check in set_schedule; the reading
    // does not pass the unknown text through.
    EXPECT_EQ(backend->schedule(), "System schedule");
    Json doc = device::seed_document();
    doc.erase("updates");
    ASSERT_TRUE(device::store().replace(doc).has_value());
    // Without the member the timer is unknown, not off, while the metered policy below simply
    // reads as not allowed.
    EXPECT_EQ(backend->automatic_timer_enabled(), std::nullopt);
    EXPECT_EQ(backend->rollback_image(), std::nullopt);
    EXPECT_FALSE(backend->metered_allowed());
    EXPECT_EQ(simulated_os_image_status(),
              (OsImageStatus{std::string(kDefaultOsName), std::nullopt}));
    // No rollback image gives two different lines: this one when the device has no "updates"
    // member, and the "no previous image retained yet" one in the next test when it has.
    EXPECT_EQ(simulated_update_health(std::nullopt).protection,
              "Rollback protection state is not reported");
    // Readings fall back when the member is gone, but a change fails.
    EXPECT_FALSE(backend->set_automatic_timer(true).has_value());
}

TEST_F(UpdatesSimulated, TheDeviceStateChoosesTheSimulatedPlatform) {
    struct Case {
        const char* forced;
        bool system;
    };
    // A null entry means the variable is unset. Of these three, only "systemd" selects the real
    // system.
    const Case cases[] = {{nullptr, false}, {"simulated", false}, {"systemd", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.forced ? c.forced : "(not set)");
        if (c.forced)
            ::setenv("VYRN_UPDATES_BACKEND", c.forced, 1);
        else
            ::unsetenv("VYRN_UPDATES_BACKEND");
        EXPECT_EQ(system_updates_chosen().real(), c.system);
    }
    ::unsetenv("VYRN_UPDATES_BACKEND");

    // Fake commands first on PATH would log any run: the platform must run none of them.
    FakeCommands fakes;
    // The fakes exit 0, so a stray run would look like success; only the empty log at the end
    // rules it out.
    for (const char* name : {"systemctl", "bootc", "journalctl"}) fakes.program(name, "exit 0");
    // The loop's last case set "systemd", which is why the variable is unset before this call: the
    // reboot below is meant for the simulated device.
    const UpdatesPlatform platform = UpdatesPlatform::real();
    ASSERT_TRUE(platform.backend->set_automatic_timer(false).has_value());
    ASSERT_TRUE(platform.power->reboot().has_value());
    EXPECT_EQ(platform.os_image_probe().os_name, "Vyrn (Fedora bootc)");
    EXPECT_EQ(platform.health_probe(std::nullopt).protection,
              "Boot confirmation active · no previous image retained yet");
    // The platform's changes land in the same device file that updates() reads, with the reboot
    // recorded as a count.
    EXPECT_EQ(updates()["automatic"].dump(), "false");
    EXPECT_EQ(updates()["reboot_requests"].dump(), "1");
    EXPECT_TRUE(fakes.calls().empty());
}

}  // namespace
