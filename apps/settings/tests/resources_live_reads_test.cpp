// The Bluetooth and Printers resources and checks take the list the pane read: building the
// resource or checking an operation never calls the service on the calling thread, and a
// service that is slow to answer leaves them with the older read, or none, at once.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "action_host_e2e_env.h"
#include "live_read_fake.h"
#include "modelhosts/modelhosts.hpp"
#include "resources_device_test_env.h"
#include "sections/agent_models/resources.h"
#include "sections/bluetooth/model.h"
#include "sections/bluetooth/operation.h"
#include "sections/bluetooth/resources.h"
#include "sections/devices_sync/resources.h"
#include "sections/printers/model.h"
#include "sections/printers/operation.h"
#include "sections/printers/resources.h"
#include "vyrn_rt/watchdog.h"

namespace {

using namespace device_resources_test;
using live_read_test::CountingReader;
namespace bt = settings::sections::bluetooth;
namespace pr = settings::sections::printers;
using B = settings::sections::bluetooth::BluetoothOperation;
using P = settings::sections::printers::PrinterOperation;

constexpr const char* kMouse = "/org/bluez/hci0/dev_F4_73_35_9C_20_02";

// What a check answered: "ok" or its refusal.
template <class Op>
std::string checked(const Op& op) {
    auto r = validate_operation(op);  // found in the operation's own namespace
    return r ? std::string("ok") : r.error();
}

class LiveReads : public DeviceEnv {
  protected:
    void SetUp() override {
        DeviceEnv::SetUp();
        // The device file exists before the pane reads it, so that read is of its state now.
        edit_device([](device::Json&) {});
    }
    // The fakes a test set end with it.
    void TearDown() override {
        bt::live_devices().reset_reader();
        pr::live_lists().reset_reader();
        DeviceEnv::TearDown();
    }
};

TEST_F(LiveReads, BluetoothResourceAndChecksTakeThePanesReadAndNeverCallTheServiceHere) {
    // The service as the resource would reach it: an adapter without devices.
    CountingReader<bt::DeviceRead> service(bt::DeviceRead{});
    bt::live_devices().set_reader([&] { return service(); });
    // The pane reads through its backend; that read is the one shared.
    const auto pane_read = bt::system_backend()->devices();
    ASSERT_TRUE(pane_read && pane_read->size() == 5u);

    struct Case {
        B op;
        std::string answer;
    };
    const std::vector<Case> with_devices{
        {B::Connect{kMouse}, "ok"},
        {B::Pair{kMouse}, "Bluetooth device state changed; refresh and try again"},
        {B::Forget{"/org/bluez/hci0/dev_00"}, "Bluetooth device is no longer available"},
        {B::SetPowered{false}, "ok"},
    };
    auto expect_checks = [](const std::vector<Case>& cases) {
        for (const auto& c : cases)
            EXPECT_EQ(checked(c.op), c.answer) << settings::operation_json(c.op).value_or("");
    };
    EXPECT_EQ(settings::sections::bluetooth::bluetooth_section_resource().children().size(), 5u);
    expect_checks(with_devices);
    EXPECT_EQ(service.calls(), 0);

    // After a change made here the service is asked again, off this thread; while it has not
    // answered, the pane's read stands.
    service.hold();
    bt::live_devices().mark_stale();
    EXPECT_EQ(settings::sections::bluetooth::bluetooth_section_resource().children().size(), 5u);
    expect_checks(with_devices);
    EXPECT_EQ(service.calls_once(1), 1);
    service.release();
    EXPECT_TRUE(settings_e2e::eventually([] {
        return settings::sections::bluetooth::bluetooth_section_resource().children().empty();
    }));
    expect_checks({{B::Connect{kMouse}, "Bluetooth device is no longer available"}});

    // Nothing read yet and the service silent: no devices, and a check asks to try again.
    service.hold();
    bt::live_devices().set_reader([&] { return service(); });
    EXPECT_TRUE(settings::sections::bluetooth::bluetooth_section_resource().children().empty());
    expect_checks(
        {{B::Connect{kMouse}, "Bluetooth devices are still being read; try again in a moment"},
         {B::StartScan{}, "ok"}});
    EXPECT_EQ(service.calls_on(std::this_thread::get_id()), 0);
}

TEST_F(LiveReads, PrintersResourceAndChecksTakeThePanesReadAndNeverCallTheServiceHere) {
    CountingReader<pr::PrinterLists> service(
        pr::PrinterLists{std::vector<pr::PrintQueue>{}, std::vector<pr::PrintJob>{}});
    pr::live_lists().set_reader([&] { return service(); });
    const auto pane_read = pr::system_backend()->lists();
    ASSERT_TRUE(pane_read.queues && pane_read.jobs);
    const std::size_t listed = pane_read.queues->size() + pane_read.jobs->size();
    ASSERT_EQ(listed, 5u);

    struct Case {
        P op;
        std::string answer;
    };
    const std::vector<Case> with_queues{
        {P::SetEnabled{"Home_Inkjet", true}, "ok"},
        {P::SetEnabled{"Home_Inkjet", false}, "printer queue state changed; refresh and try again"},
        {P::Remove{"Nowhere"}, "printer queue is no longer available"},
        {P::CancelJob{"Home_Inkjet-7"}, "ok"},
        {P::RetryJob{"Home_Inkjet-999"}, "print job is no longer available"},
    };
    auto expect_checks = [](const std::vector<Case>& cases) {
        for (const auto& c : cases)
            EXPECT_EQ(checked(c.op), c.answer) << settings::operation_json(c.op).value_or("");
    };
    EXPECT_EQ(settings::sections::printers::printers_section_resource().children().size(), listed);
    expect_checks(with_queues);
    EXPECT_EQ(service.calls(), 0);

    service.hold();
    pr::live_lists().mark_stale();
    EXPECT_EQ(settings::sections::printers::printers_section_resource().children().size(), listed);
    expect_checks(with_queues);
    EXPECT_EQ(service.calls_once(1), 1);
    service.release();
    EXPECT_TRUE(settings_e2e::eventually([] {
        return settings::sections::printers::printers_section_resource().children().empty();
    }));
    expect_checks({{P::CancelJob{"Home_Inkjet-7"}, "print job is no longer available"}});

    service.hold();
    pr::live_lists().set_reader([&] { return service(); });
    EXPECT_TRUE(settings::sections::printers::printers_section_resource().children().empty());
    expect_checks({{P::SetDefault{"Home_Inkjet"},
                    "the print service is still being read; try again in a moment"},
                   {P::Refresh{}, "ok"}});
    EXPECT_EQ(service.calls_on(std::this_thread::get_id()), 0);
}

// Files a section's resource lists from are kept reads too: a build in a window's turn never
// reads them there (the first gives none and starts the read), the items come once the read has
// landed, and a changed file is read again.
TEST_F(LiveReads, FilesAResourceListsFromAreNeverReadInTheWindowsTurn) {
    namespace watchdog = vyrn_rt::watchdog;
    auto providers = [](std::vector<std::string> ids) {
        modelhosts::ProviderConfig config;
        for (auto& id : ids) {
            auto p = modelhosts::ProviderProfile::hosted(modelhosts::ProviderProtocol::anthropic);
            p.id = std::move(id);
            config.profiles.push_back(std::move(p));
        }
        ASSERT_TRUE(modelhosts::ProviderConfig::save(config).has_value());
    };
    struct Case {
        std::string name;
        std::function<vyrn_actions::Resource()> build;
        std::function<void(int)> write;
        std::vector<std::vector<std::string>> items;
    };
    const std::vector<Case> cases = {
        {"the workspaces Devices & Sync lists",
         settings::sections::devices_sync::devices_sync_section_resource,
         [&](int version) {
             write_file(root() / "config" / "vyrn" / "state.json",
                        version == 0
                            ? R"({"workspaces":[{"id":3,"name":"c"}]})"
                            : R"({"workspaces":[{"id":4,"name":"d"},{"id":3,"name":"c"}]})");
         },
         {{"settings.device-mesh-workspace:3"},
          {"settings.device-mesh-workspace:3", "settings.device-mesh-workspace:4"}}},
        {"the providers of Agent Models",
         [] { return settings::sections::agent_models::agent_models_section_resource(); },
         [&](int version) {
             providers(version == 0 ? std::vector<std::string>{"alpha"}
                                    : std::vector<std::string>{"alpha", "beta"});
         },
         {{"settings.agent-provider:alpha"},
          {"settings.agent-provider:alpha", "settings.agent-provider:beta"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<watchdog::Report> reports;
        auto old = watchdog::set_handler([&](const watchdog::Report& r) { reports.push_back(r); });
        auto built_in_turn = [&] {
            watchdog::Turn turn;
            return child_ids(c.build());
        };
        auto until_built = [&](const std::vector<std::string>& want) {
            for (int i = 0; i < 1000; ++i) {
                if (built_in_turn() == want) return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return false;
        };
        c.write(0);
        EXPECT_TRUE(built_in_turn().empty()) << "nothing read yet: the read was started";
        EXPECT_TRUE(until_built(c.items[0]));
        c.write(1);
        EXPECT_TRUE(until_built(c.items[1]));
        watchdog::set_handler(std::move(old));
        for (const auto& r : reports) EXPECT_TRUE(r.service_calls.empty()) << r.text();
    }
}

}  // namespace
