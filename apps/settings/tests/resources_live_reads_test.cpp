// The Bluetooth and Printers resources and checks take the list the pane read: building the
// resource or checking an operation never calls the service on the calling thread, and a
// service that is slow to answer leaves them with the older read, or none, at once.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "action_host_e2e_env.h"
#include "live_read_fake.h"
#include "resources_device_test_env.h"
#include "sections/bluetooth/model.h"
#include "sections/bluetooth/operation.h"
#include "sections/bluetooth/resources.h"
#include "sections/printers/model.h"
#include "sections/printers/operation.h"
#include "sections/printers/resources.h"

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

}  // namespace
