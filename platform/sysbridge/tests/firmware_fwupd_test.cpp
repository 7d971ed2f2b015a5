// Device firmware through fwupd: our dbusmock template of the service on a private bus
// (sysbridge/testing/fwupd_mock.hpp). Upgrades show with their notes and conditions, an
// installation reports fwupd's progress and its result, and what fwupd refuses is the error.

#include <gtest/gtest.h>

#include <backends/testing/process.hpp>
#include <fstream>
#include <string>
#include <sysbridge/firmware.hpp>
#include <sysbridge/testing/fwupd_mock.hpp>
#include <variant>
#include <vector>

namespace {
namespace fwupd_test {

using backends::testing::PrivateBus;
using backends::testing::ScopedEnv;
namespace fw = sysbridge::firmware;
namespace fs = std::filesystem;

// Runs the firmware calls against a mocked fwupd on a private bus. SetUp only checks that the bus
// and dbusmock can be used and writes the archive. Each test calls start() itself, because the
// checksum that the mock's release names is chosen there.
class Fwupd : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip inside SetUp also keeps the test body from running, so machines without the bus
        // or dbusmock report a skip with its reason, not a failure.
        if (!bus_.available()) GTEST_SKIP() << bus_.reason();
        if (auto why = PrivateBus::dbusmock_unavailable(); !why.empty()) GTEST_SKIP() << why;
        archive_ = bus_.dir() / "system-1.3.0.cab";
        // The stream is a temporary that closes at the end of the statement, so the contents are
        // written out before start() passes the path to the mock.
        std::ofstream(archive_, std::ios::binary) << "MSCF firmware archive for the test\n";
    }
    void start(const std::string& expected_sha256 = {}) {
        // The mock's starter returns an empty string on success and otherwise the reason, which
        // the comparison then prints.
        ASSERT_EQ(sysbridge::testing::start_fwupd_mock(bus_, archive_, 300, expected_sha256), "");
        // The environment is set after the mock is up and before the first firmware call. The two
        // VYRN variables get no value, so whatever the calling shell had in them does not steer
        // the test.
        env_.emplace(bus_.use(PrivateBus::As::System));
        // No fwupdmgr: a refresh reads fwupd again.
        env_->set("VYRN_FIRMWARE_BACKEND", std::nullopt)
            .set("VYRN_DEVICE_STATE", std::nullopt)
            .set("PATH", (bus_.dir() / "no-tools").string());
    }
    // Every event of an installation, until its channel closes.
    static std::vector<fw::FirmwareInstallEvent> events(fw::InstallReceiver rx) {
        // recv() blocks for the next event and yields nothing once the channel is closed, so this
        // returns only when the installation is over.
        std::vector<fw::FirmwareInstallEvent> out;
        while (auto e = rx.recv()) out.push_back(std::move(*e));
        return out;
    }

    PrivateBus bus_;
    // Declared after bus_ and therefore destroyed before it, so the environment stops pointing at
    // the bus while the bus still exists.
    std::optional<ScopedEnv> env_;
    fs::path archive_;
};

// Serves both as the expected listing and as the install request. The conditions are readable
// phrases in a fixed order, and the notes are a single line with a bullet before each point and
// plain & and < characters.
const fw::FirmwareUpdate kSystem{
    "System Firmware",
    {"the power adapter is connected", "a restart finishes the update", "Keep the lid open"},
    "1.2.0",
    "1.3.0",
    "This release fixes: • Fan noise & heat • Battery <5% wake"};
const fw::FirmwareUpdate kDock{"Dock", {}, "2.0", "2.1", "Dock firmware"};

TEST_F(Fwupd, UpgradesShowWithTheirNotesAndConditionsBesideTheHistory) {
    start();
    EXPECT_EQ(fw::unavailable(), std::nullopt);
    ASSERT_TRUE(fw::refresh_firmware_metadata().has_value());
    auto updates = fw::get_firmware_updates();
    ASSERT_TRUE(updates) << updates.error();
    // The touchpad, which fwupd has nothing for, is not listed.
    EXPECT_EQ(*updates, (std::vector<fw::FirmwareUpdate>{kSystem, kDock}));
    auto history = fw::get_firmware_history();
    ASSERT_TRUE(history) << history.error();
    // The mock starts with this one failed entry. The other tests count from it: two entries after
    // a successful installation, still one when fwupd was never asked.
    ASSERT_EQ(history->size(), 1u);
    EXPECT_EQ((*history)[0].name, "Dock");
    EXPECT_EQ((*history)[0].state, "failed");
    EXPECT_EQ((*history)[0].old_version, "1.9");
    EXPECT_EQ((*history)[0].new_version, "2.0");
    EXPECT_EQ((*history)[0].error, "the dock was unplugged");
}

TEST_F(Fwupd, AnInstallationReportsFwupdsProgressAndItsResult) {
    start();
    auto rx = fw::start_firmware_install({kSystem});
    ASSERT_TRUE(rx) << rx.error();
    const auto seen = events(std::move(*rx));
    // The least a successful run can show is Preparing, one Progress and Finished.
    ASSERT_GE(seen.size(), 3u);
    ASSERT_TRUE(std::holds_alternative<fw::Preparing>(seen.front()));
    EXPECT_EQ(std::get<fw::Preparing>(seen.front()).count, 1u);
    auto* finished = std::get_if<fw::Finished>(&seen.back());
    ASSERT_NE(finished, nullptr) << "the last event is the result";
    EXPECT_TRUE(finished->restart_required);
    // fwupd's own steps come through, in order, under the installing label.
    std::vector<std::uint32_t> installing;
    // Only events with the installing label are collected, since other phases may report under
    // labels of their own. Equal neighbours count as sorted. A value strictly between 0 and 100
    // shows that real intermediate steps arrive, not just a start and an end.
    for (const auto& e : seen)
        if (auto* p = std::get_if<fw::Progress>(&e);
            p && p->label == "Installing System Firmware 1.3.0…")
            installing.push_back(p->percent);
    EXPECT_TRUE(std::is_sorted(installing.begin(), installing.end()));
    EXPECT_TRUE(std::any_of(installing.begin(), installing.end(), [](std::uint32_t p) {
        return p > 0 && p < 100;
    })) << "fwupd's percentage while it wrote";

    auto updates = fw::get_firmware_updates();
    ASSERT_TRUE(updates) << updates.error();
    EXPECT_EQ(*updates, std::vector<fw::FirmwareUpdate>{kDock});
    auto history = fw::get_firmware_history();
    ASSERT_TRUE(history) << history.error();
    // One entry was there before, and the new one is added after it at index 1.
    ASSERT_EQ(history->size(), 2u);
    EXPECT_EQ((*history)[1].name, "System Firmware");
    EXPECT_EQ((*history)[1].state, "success");
    EXPECT_EQ((*history)[1].old_version, "1.2.0");
    EXPECT_EQ((*history)[1].new_version, "1.3.0");
}

TEST_F(Fwupd, WhatFwupdRefusesAndWhatDoesNotMatchEndTheInstallation) {
    start();
    // Turns an attempt into one string that also tells the stage: "not started: " for a refusal by
    // the call itself, the bare text for a Failed event at the end of the channel, and "(no
    // failure)" for anything else.
    auto last_error = [&](const std::vector<fw::FirmwareUpdate>& wanted) -> std::string {
        auto rx = fw::start_firmware_install(wanted);
        if (!rx) return "not started: " + rx.error();
        const auto seen = events(std::move(*rx));
        auto* failed = seen.empty() ? nullptr : std::get_if<fw::Failed>(&seen.back());
        return failed ? failed->error : "(no failure)";
    };
    EXPECT_EQ(last_error({kDock}), "Firmware signature invalid");
    // The name still matches an offered update and only the version differs, so the version has to
    // be part of the match.
    fw::FirmwareUpdate gone = kSystem;
    gone.new_version = "9.9";
    // fwupd is asked on the installer's thread, so what it no longer offers ends the installation.
    EXPECT_EQ(last_error({gone}), "the update for \"System Firmware\" is no longer available");
    EXPECT_EQ(last_error({}), "not started: there are no firmware updates to install");
    // Nothing was installed.
    auto updates = fw::get_firmware_updates();
    ASSERT_TRUE(updates) << updates.error();
    EXPECT_EQ(updates->size(), 2u);
}

// 64 hex digits is the length of a SHA-256, so the checksum is well formed and can only fail in
// the comparison.
TEST_F(Fwupd, AnArchiveThatDoesNotMatchItsChecksumNeverReachesFwupd) {
    // The release names another checksum than the archive's.
    start(std::string(64, 'a'));
    auto rx = fw::start_firmware_install({kSystem});
    // The call itself succeeds. The archive is checked later, during the installation, so the
    // mismatch arrives as an event.
    ASSERT_TRUE(rx) << rx.error();
    // Stays empty if no Failed event comes, which makes the comparison below fail.
    std::string error;
    while (auto e = rx->recv())
        if (auto* f = std::get_if<fw::Failed>(&*e)) error = f->error;
    EXPECT_EQ(error, "the firmware archive does not match its checksum");
    auto history = fw::get_firmware_history();
    ASSERT_TRUE(history) << history.error();
    EXPECT_EQ(history->size(), 1u);
}

}  // namespace fwupd_test
}  // namespace
