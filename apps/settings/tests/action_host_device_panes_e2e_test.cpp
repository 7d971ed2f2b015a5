// The Bluetooth and Printers sections driven from another program: the real vyrn-settings,
// headless, and vyrn-actions invoking their actions over the socket, on the simulated device
// and on a private CUPS scheduler.

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "action_host_e2e_env.h"
#include "backends/testing/private_bus.hpp"
#include "sysbridge/testing/bluez_mock.hpp"
#include "sysbridge/testing/private_cups.hpp"

namespace settings_e2e {
namespace {

// The parser is told not to throw, so a missing or broken file gives an empty object. A list
// looked up in that is null, find_in() then finds nothing, and the check falls back to the default
// named at the call.
nlohmann::json device(const fs::path& file) {
    auto j = nlohmann::json::parse(read_all(file), nullptr, false);
    return j.is_discarded() ? nlohmann::json::object() : j;
}

// Gives a copy of the first element whose field equals `value`, or an empty object. A null list
// has no elements and ends the same way. An element without the field counts as having "".
nlohmann::json find_in(const nlohmann::json& list, const char* field, const std::string& value) {
    for (const auto& x : list)
        if (x.value(field, "") == value) return x;
    return nlohmann::json::object();
}

// Used in two ways: as the tail of the action subject "settings.bluetooth-device:" and as the
// "path" value that finds the device in the file.
constexpr const char* kMouse = "/org/bluez/hci0/dev_F4_73_35_9C_20_02";

TEST_F(ActionHostEndToEnd, BluetoothAndPrinterActionsChangeTheDeviceAndRawOperationsAreRefused) {
    start_serving();
    ASSERT_EQ(tool({"list"}).status, 0);

    auto power = tool({"invoke", "settings.section:bluetooth", "bluetooth", "value=false"});
    EXPECT_EQ(power.status, 0) << power.output;
    // The default is the opposite of what is expected, here and in the checks below, so a missing
    // field fails the test and cannot pass for the right state.
    EXPECT_FALSE(device(device_file())["bluetooth"]["adapter"].value("powered", true));
    power = tool({"invoke", "settings.section:bluetooth", "bluetooth", "value=true"});
    EXPECT_EQ(power.status, 0) << power.output;

    auto connect = tool({"invoke", std::string("settings.bluetooth-device:") + kMouse, "connect"});
    EXPECT_EQ(connect.status, 0) << connect.output;
    EXPECT_TRUE(find_in(device(device_file())["bluetooth"]["devices"], "path", kMouse)
                    .value("connected", false));

    auto enable = tool({"invoke", "settings.printer:Home_Inkjet", "enable"});
    EXPECT_EQ(enable.status, 0) << enable.output;
    EXPECT_EQ(find_in(device(device_file())["printing"]["queues"], "name", "Home_Inkjet")["state"],
              "ready");

    auto cancel = tool({"invoke", "settings.print-job:Office_LaserJet-119", "cancel"});
    EXPECT_EQ(cancel.status, 0) << cancel.output;
    EXPECT_EQ(
        find_in(device(device_file())["printing"]["jobs"], "id", "Office_LaserJet-119")["state"],
        "canceled");

    // Forget and remove need the person's confirmation, also when sent as raw operations.
    const std::string before = read_all(device_file());
    // The vector type is written out for each element because a loop over bare nested braces has
    // no type to deduce. The snapshot above is taken after the permitted changes, so the
    // comparison at the end covers these four calls alone.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"invoke", std::string("settings.bluetooth-device:") + kMouse,
                                   "forget"},
          std::vector<std::string>{"invoke", "settings.printer:Office_LaserJet", "remove"},
          std::vector<std::string>{"operation", "settings.bluetooth-operation",
                                   std::string(R"({"Forget":{"path":")") + kMouse + R"("}})"},
          std::vector<std::string>{"operation", "settings.printer-operation",
                                   R"({"Remove":{"name":"Office_LaserJet"}})"}}) {
        auto r = tool(args);
        EXPECT_EQ(r.status, 1) << args[1] << ": " << r.output;
        EXPECT_NE(r.err.find("refused"), std::string::npos) << r.err;
    }
    EXPECT_EQ(read_all(device_file()), before);
}

TEST_F(ActionHostEndToEnd, TrustedForgetAndRemoveActAtOnceAndBadInputChangesNothing) {
    // Has to be set before start_serving(): the environment is put together when a process is
    // started, and the running program would not see a later change.
    extra_env_ = {"VYRN_ACTIONS_TRUST_CALLERS=1"};
    start_serving();
    ASSERT_EQ(tool({"list"}).status, 0);

    auto forget = tool({"invoke", std::string("settings.bluetooth-device:") + kMouse, "forget"});
    EXPECT_EQ(forget.status, 0) << forget.output;
    // A forgotten device keeps its entry with "paired" false. Were the entry gone, the empty
    // object would give the default true and fail the check. A removed printer, below, is expected
    // to have no entry at all.
    EXPECT_FALSE(find_in(device(device_file())["bluetooth"]["devices"], "path", kMouse)
                     .value("paired", true));
    auto remove = tool({"invoke", "settings.printer:Office_LaserJet", "remove"});
    EXPECT_EQ(remove.status, 0) << remove.output;
    EXPECT_TRUE(
        find_in(device(device_file())["printing"]["queues"], "name", "Office_LaserJet").empty());

    // Taken after the forget and the removal, so that only the refused operations are measured
    // against it.
    const std::string before = read_all(device_file());
    struct Case {
        std::vector<std::string> args;
        std::string refusal;
    };
    // The first names a device path that is not in the list. The second asks to disable
    // Home_Inkjet, which nothing in this test has enabled, and is answered as a request made on an
    // outdated state.
    const std::vector<Case> cases{
        {{"operation", "settings.bluetooth-operation",
          R"({"Connect":{"path":"/org/bluez/hci0/dev_00_00"}})"},
         "Bluetooth device is no longer available"},
        {{"operation", "settings.printer-operation",
          R"({"SetEnabled":{"name":"Home_Inkjet","enabled":false}})"},
         "printer queue state changed; refresh and try again"},
    };
    for (const auto& c : cases) {
        auto r = tool(c.args);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
    }
    EXPECT_EQ(read_all(device_file()), before);
}

// One scheduler for the whole test program.
class PrintersOnCupsEndToEnd : public ActionHostEndToEnd {
  protected:
    static void SetUpTestSuite() { cups_ = std::make_unique<sysbridge::testing::PrivateCups>(); }
    static void TearDownTestSuite() { cups_.reset(); }
    void SetUp() override {
        ActionHostEndToEnd::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be asked for here
        // before going on.
        if (IsSkipped()) return;
        if (!cups_->ok()) GTEST_SKIP() << cups_->skip_reason();
        extra_env_ = cups_->environment();
    }
    // What `lpstat` says, over the private scheduler.
    static std::string lpstat(std::vector<std::string> args) {
        // Both streams are joined, so a search finds the text whichever one lpstat wrote it to.
        args.insert(args.begin(), "lpstat");
        auto r = cups_->tool(args);
        return r.out + r.err;
    }
    // Static because SetUpTestSuite runs before any fixture object exists. Released in
    // TearDownTestSuite, not left to the end of the program.
    static std::unique_ptr<sysbridge::testing::PrivateCups> cups_;
};
std::unique_ptr<sysbridge::testing::PrivateCups> PrintersOnCupsEndToEnd::cups_;

TEST_F(PrintersOnCupsEndToEnd, InvokedActionsEnableTheRealQueueAndCancelItsJob) {
    // An empty string means the queue was added; anything else is shown as the reason.
    ASSERT_EQ(cups_->add_queue("Lab"), "");
    ASSERT_TRUE(cups_->tool({"cupsdisable", "Lab"}).ok());
    const auto held = cups_->hold_raw_job("Lab");
    ASSERT_TRUE(held) << held.error();
    const std::string job = *held;
    // Makes sure the queue starts out disabled, as otherwise the "is idle" check after the enable
    // action would prove nothing.
    ASSERT_NE(lpstat({"-p", "Lab"}).find("disabled"), std::string::npos);

    start_serving();
    // The program reads the scheduler off its UI thread: the queue is published once that read
    // has come in.
    ASSERT_TRUE(eventually([&] {
        return tool({"show", "settings.printer:Lab"}).status == 0;
    })) << read_all(root_ / "settings.log");
    auto enable = tool({"invoke", "settings.printer:Lab", "enable"});
    EXPECT_EQ(enable.status, 0) << enable.output;
    EXPECT_NE(lpstat({"-p", "Lab"}).find("is idle"), std::string::npos) << lpstat({"-p", "Lab"});

    // The job is published separately from the queue, so it gets its own wait. With job "7" the
    // subject is "settings.print-job:7", while lpstat lists it as "Lab-7".
    ASSERT_TRUE(eventually([&] {
        return tool({"show", "settings.print-job:" + job}).status == 0;
    }));
    auto cancel = tool({"invoke", "settings.print-job:" + job, "cancel"});
    EXPECT_EQ(cancel.status, 0) << cancel.output;
    EXPECT_EQ(lpstat({"-o", "Lab"}).find("Lab-" + job), std::string::npos) << lpstat({"-o", "Lab"});

    // The scheduler outlives this test, so the queue is taken away again.
    ASSERT_TRUE(cups_->tool({"lpadmin", "-x", "Lab"}).ok());
}

// One private bus with the BlueZ mock for the whole test program.
class BluetoothOnBlueZEndToEnd : public ActionHostEndToEnd {
  protected:
    using PrivateBus = backends::testing::PrivateBus;
    static void SetUpTestSuite() {
        bus_ = std::make_unique<PrivateBus>();
        // An empty `why_` means the bus and the mock's tools are there. Only then is the mock
        // started, and its own result goes to `started_`: what is not available skips the tests,
        // but a mock that fails to start fails them.
        why_ = bus_->available() ? PrivateBus::dbusmock_unavailable() : bus_->reason();
        if (why_.empty()) started_ = sysbridge::testing::start_bluez_mock(*bus_);
    }
    static void TearDownTestSuite() { bus_.reset(); }
    void SetUp() override {
        ActionHostEndToEnd::SetUp();
        if (IsSkipped()) return;
        if (!why_.empty()) GTEST_SKIP() << why_;
        ASSERT_EQ(started_, "");
        // Both entries are needed: one selects the BlueZ backend, the other makes the private bus
        // stand in for the system bus.
        extra_env_ = {"VYRN_BLUETOOTH_BACKEND=bluez", "DBUS_SYSTEM_BUS_ADDRESS=" + bus_->address()};
    }
    // A property of a mock object, as dbus-send prints it ("boolean true").
    static bool flag(const char* path, const char* iface, const char* name) {
        // Get takes the interface and the property name as typed arguments, such as
        // "string:Powered". A failed call also reads as false, so the checks for true are the ones
        // that show the property was really read.
        auto r = bus_->call("org.bluez", path, "org.freedesktop.DBus.Properties.Get",
                            {std::string("string:") + iface, std::string("string:") + name});
        return r.ok() && r.out.find("boolean true") != std::string::npos;
    }
    static std::unique_ptr<PrivateBus> bus_;
    static std::string why_, started_;
};
std::unique_ptr<backends::testing::PrivateBus> BluetoothOnBlueZEndToEnd::bus_;
std::string BluetoothOnBlueZEndToEnd::why_;
// Differs from the empty string that means success, so SetUp cannot take a mock that was never
// started for a running one.
std::string BluetoothOnBlueZEndToEnd::started_ = "not started";

TEST_F(BluetoothOnBlueZEndToEnd, InvokedActionsPowerTheAdapterAndConnectADevice) {
    using sysbridge::testing::kBlueZAdapter;
    using sysbridge::testing::kBlueZMouse;
    start_serving();
    const std::string mouse = std::string("settings.bluetooth-device:") + kBlueZMouse;
    // The devices are published once the program's own read of BlueZ has come in.
    ASSERT_TRUE(eventually([&] {
        return tool({"show", mouse}).status == 0;
    })) << read_all(root_ / "settings.log");

    auto off = tool({"invoke", "settings.section:bluetooth", "bluetooth", "value=false"});
    EXPECT_EQ(off.status, 0) << off.output;
    // Read from the mock over the bus, not from the program, so it shows that the change reached
    // BlueZ's side.
    EXPECT_FALSE(flag(kBlueZAdapter, "org.bluez.Adapter1", "Powered"));
    auto on = tool({"invoke", "settings.section:bluetooth", "bluetooth", "value=true"});
    EXPECT_EQ(on.status, 0) << on.output;
    EXPECT_TRUE(flag(kBlueZAdapter, "org.bluez.Adapter1", "Powered"));

    auto connect = tool({"invoke", mouse, "connect"});
    EXPECT_EQ(connect.status, 0) << connect.output;
    EXPECT_TRUE(flag(kBlueZMouse, "org.bluez.Device1", "Connected"));
}

}  // namespace
}  // namespace settings_e2e
