/*
 * Tests the firmware calls against the simulated device document: pending updates, history,
 * metadata refresh and installation. Starting an installation either refuses at once or returns a
 * receiver, through which a separate thread sends Preparing, Progress events and a closing
 * Finished or Failed. The tests drain that channel before they look at updates and history again,
 * because the installation changes both. The faults "firmware.start_firmware_install" and
 * "firmware.install" hit the two stages separately.
 */
#include <stdlib.h>

#include <sysbridge/firmware.hpp>

#include "device_fixture.hpp"

namespace sysbridge::firmware {
namespace {

using device::Json;

class FirmwareTest : public sysbridge::testing::DeviceTest {
  protected:
    // Every event until the channel closes.
    std::vector<FirmwareInstallEvent> drain(InstallReceiver& rx) {
        // The receiver comes in by reference, so a test can still query it after the channel has
        // closed.
        std::vector<FirmwareInstallEvent> out;
        while (auto e = rx.recv()) out.push_back(std::move(*e));
        return out;
    }
};

TEST_F(FirmwareTest, ReadsUpdatesAndHistoryAndRefreshesMetadata) {
    auto updates = get_firmware_updates();
    ASSERT_TRUE(updates) << updates.error();
    ASSERT_EQ(updates->size(), 1u);
    EXPECT_EQ(updates->at(0).name, "System Firmware");
    EXPECT_EQ(updates->at(0).new_version, "3.19");
    EXPECT_EQ(updates->at(0).requirements.size(), 2u);
    auto history = get_firmware_history();
    ASSERT_TRUE(history);
    ASSERT_EQ(history->size(), 1u);
    EXPECT_EQ(history->at(0).state, "success");
    EXPECT_FALSE(history->at(0).error);

    // Null before the call and an integer after it shows that the refresh itself wrote the field.
    EXPECT_TRUE(doc()["firmware"]["metadata_refreshed"].is_null());
    ASSERT_TRUE(refresh_firmware_metadata());
    EXPECT_TRUE(doc()["firmware"]["metadata_refreshed"].is_number_integer());
}

TEST_F(FirmwareTest, InstallReportsProgressAndMovesTheUpdateIntoHistory) {
    auto rx = start_firmware_install(*get_firmware_updates());
    ASSERT_TRUE(rx) << rx.error();
    auto events = drain(*rx);
    ASSERT_GE(events.size(), 3u);
    ASSERT_TRUE(std::holds_alternative<Preparing>(events.front()));
    EXPECT_EQ(std::get<Preparing>(events.front()).count, 1u);
    std::uint32_t last = 0;
    // Walks the events between the first and the last: with five events, indexes 1 to 3. Writing
    // the bound as i + 1 < size avoids a subtraction on an unsigned size.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        ASSERT_TRUE(std::holds_alternative<Progress>(events[i]));
        const auto& p = std::get<Progress>(events[i]);
        // Percentages may repeat but must not fall, and after the loop the last one must be 100.
        EXPECT_GE(p.percent, last);
        EXPECT_EQ(p.label, "Installing System Firmware 3.19…");
        last = p.percent;
    }
    EXPECT_EQ(last, 100u);
    ASSERT_TRUE(std::holds_alternative<Finished>(events.back()));
    EXPECT_TRUE(std::get<Finished>(events.back()).restart_required);
    // Once drained, the receiver reports Empty and does not repeat the final event.
    EXPECT_TRUE(std::holds_alternative<InstallReceiver::Empty>(rx->try_recv()));

    EXPECT_TRUE(get_firmware_updates()->empty());
    auto history = *get_firmware_history();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history.back().name, "System Firmware");
    EXPECT_EQ(history.back().old_version, "3.17");
    EXPECT_EQ(history.back().new_version, "3.19");
    // The installation raises the version on the device entry as well as adding to the history.
    EXPECT_EQ(doc()["firmware"]["devices"][0]["version"], "3.19");
}

TEST_F(FirmwareTest, StaleOrEmptyRequestsAreRefused) {
    EXPECT_FAILS_UNCHANGED(start_firmware_install({}), "there are no firmware updates to install");
    // Only the version is changed, to 3.18 where 3.19 is on offer. The request is refused by the
    // start call, before there is a channel.
    auto stale = *get_firmware_updates();
    stale[0].new_version = "3.18";
    EXPECT_FAILS_UNCHANGED(start_firmware_install(stale),
                           "the update for \"System Firmware\" is no longer available");
}

TEST_F(FirmwareTest, FailureDuringInstallIsReportedAndRecorded) {
    // This fault belongs to the installation stage, so the start call still succeeds and the text
    // arrives in the Failed event.
    set_fault("firmware.install", "device refused the image signature");
    auto rx = start_firmware_install(*get_firmware_updates());
    ASSERT_TRUE(rx) << rx.error();
    auto events = drain(*rx);
    ASSERT_TRUE(std::holds_alternative<Failed>(events.back()));
    EXPECT_EQ(std::get<Failed>(events.back()).error, "device refused the image signature");
    EXPECT_EQ(get_firmware_updates()->size(), 1u);  // still pending
    auto history = *get_firmware_history();
    EXPECT_EQ(history.back().state, "failed");
    EXPECT_EQ(history.back().error, "device refused the image signature");
}

TEST_F(FirmwareTest, OneInstallationAtATime) {
    unsetenv("VYRN_DEVICE_FAST");  // let the first one take its simulated time
    auto first = start_firmware_install(*get_firmware_updates());
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(start_firmware_install(*get_firmware_updates()).error(),
              "a firmware installation is already running");
    // Draining waits for the first installation to end, which also frees the way for the next
    // request.
    EXPECT_TRUE(std::holds_alternative<Finished>(drain(*first).back()));
    // Only now: the environment must not change while the install thread reads it.
    setenv("VYRN_DEVICE_FAST", "1", 1);
    // The same update is now installed, so the request is out of date. Getting this text and not
    // "already running" shows that the finished installation no longer blocks new ones.
    EXPECT_TRUE(start_firmware_install({FirmwareUpdate{"System Firmware", {}, "3.17", "3.19", {}}})
                    .error()
                    .find("no longer available") != std::string::npos);
}

TEST_F(FirmwareTest, FaultsFailTheCalls) {
    set_fault("firmware.refresh_firmware_metadata", "metadata signature invalid");
    EXPECT_FAILS_UNCHANGED(refresh_firmware_metadata(), "metadata signature invalid");
    set_fault("firmware.get_firmware_updates", "fwupd not running");
    EXPECT_EQ(get_firmware_updates().error(), "fwupd not running");
    set_fault("firmware.get_firmware_history", "fwupd not running");
    EXPECT_EQ(get_firmware_history().error(), "fwupd not running");
    set_fault("firmware.start_firmware_install", "on battery power");
    // The request is written out by hand because get_firmware_updates() is still under the fault
    // set above and has no list to give.
    EXPECT_FAILS_UNCHANGED(
        start_firmware_install({FirmwareUpdate{"System Firmware", {}, "3.17", "3.19", {}}}),
        "on battery power");
    // Without its section in the document the firmware service counts as not running, for reads
    // and for changes alike.
    edit([](Json& d) {
        d["faults"] = Json::object();
        d.erase("firmware");
    });
    EXPECT_EQ(get_firmware_updates().error(), "the firmware service is not running");
    EXPECT_FAILS_UNCHANGED(refresh_firmware_metadata(), "the firmware service is not running");
}

}  // namespace
}  // namespace sysbridge::firmware
