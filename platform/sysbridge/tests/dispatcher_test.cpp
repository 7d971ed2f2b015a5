/*
 * Checks that each dispatcher operation reaches the matching device function, by running one table
 * of operations twice: once to see the stored document change, once with a planted fault to see
 * the error passed back and the file left alone. The document is reset to the seed before each
 * row, so rows do not depend on their order. A last test covers the choice between a dispatcher
 * that is handed in and the default one.
 */
#include <functional>
#include <sysbridge/dispatcher.hpp>

#include "device_fixture.hpp"

namespace sysbridge {
namespace {

using device::Json;
using Status = std::expected<void, std::string>;

class DispatcherTest : public sysbridge::testing::DeviceTest {};

// The seed holds this device at index 1 and the headphones at index 0; the table's checks read
// them by those positions.
constexpr const char* kMouse = "/org/bluez/hci0/dev_F4_73_35_9C_20_02";
constexpr const char* kHeadphones = "/org/bluez/hci0/dev_38_18_4C_AA_10_01";

// Each operation: the fault key of the function it reaches, the call, and a check
// of the device state after it succeeded.
struct Op {
    const char* name;
    // The full key under "faults", which can differ from the operation's name: set_bluetooth
    // reaches bluez.set_powered.
    const char* fault;
    std::function<Status(Dispatcher&)> call;
    // Has to be false for the seed and true after the call, or the row proves nothing.
    std::function<bool(const Json&)> changed;
};

// Many checks use fixed positions in the seed's lists, such as the first sink or the second
// network, so reordering the seed breaks them.
std::vector<Op> operations() {
    return {
        {"set_brightness", "display.set_brightness",
         [](Dispatcher& d) { return d.set_brightness(30); },
         [](const Json& j) {
             // Looks for the built-in output instead of trusting its position. The call takes
             // percent and the document stores a fraction, so 30 is stored as 0.3, compared with a
             // small tolerance for rounding.
             for (const auto& o : j["displays"]["outputs"])
                 if (o.value("builtin", false))
                     return std::abs(o["brightness"].get<double>() - 0.3) < 1e-6;
             // Without a built-in output nothing counts as changed, so the check after the call
             // fails.
             return false;
         }},
        {"set_volume", "audio.set_volume", [](Dispatcher& d) { return d.set_volume(20); },
         [](const Json& j) {
             // The same scale as brightness: 20 is stored as 0.2.
             return std::abs(j["audio"]["sinks"][0]["volume"].get<double>() - 0.2) < 1e-6;
         }},
        {"set_wifi", "network.set_wifi", [](Dispatcher& d) { return d.set_wifi(false); },
         [](const Json& j) { return !j["network"]["wifi"]["enabled"].get<bool>(); }},
        {"set_bluetooth", "bluez.set_powered", [](Dispatcher& d) { return d.set_bluetooth(false); },
         [](const Json& j) { return !j["bluetooth"]["adapter"]["powered"].get<bool>(); }},
        {"connect_bluetooth", "bluez.connect",
         [](Dispatcher& d) { return d.connect_bluetooth(kMouse); },
         [](const Json& j) { return j["bluetooth"]["devices"][1]["connected"].get<bool>(); }},
        {"disconnect_bluetooth", "bluez.disconnect",
         [](Dispatcher& d) { return d.disconnect_bluetooth(kHeadphones); },
         [](const Json& j) { return !j["bluetooth"]["devices"][0]["connected"].get<bool>(); }},
        {"set_wired", "network.set_wired", [](Dispatcher& d) { return d.set_wired(false); },
         [](const Json& j) { return !j["network"]["wired"]["enabled"].get<bool>(); }},
        {"set_airplane_mode", "network.set_airplane_mode",
         [](Dispatcher& d) { return d.set_airplane_mode(true); },
         [](const Json& j) { return j["network"]["airplane_mode"].get<bool>(); }},
        {"set_hotspot", "network.set_hotspot", [](Dispatcher& d) { return d.set_hotspot(true); },
         [](const Json& j) { return j["network"]["hotspot"]["active"].get<bool>(); }},
        {"set_mobile_broadband", "network.set_mobile_broadband",
         [](Dispatcher& d) { return d.set_mobile_broadband(true); },
         [](const Json& j) { return j["network"]["mobile_broadband"]["enabled"].get<bool>(); }},
        {"set_vpn_connection", "network.set_vpn_connection",
         [](Dispatcher& d) { return d.set_vpn_connection("Office VPN", true); },
         [](const Json& j) { return j["network"]["vpn"][0]["active"].get<bool>(); }},
        {"connect_wifi", "network.connect_wifi",
         [](Dispatcher& d) {
             // The name has to be that of the seed's second network, whose connected flag is read
             // below.
             return d.connect_wifi("Harbor Home 5G", std::string_view("lighthouse-42"));
         },
         [](const Json& j) {
             return j["network"]["wifi"]["networks"][1]["connected"].get<bool>();
         }},
        {"set_power_profile", "power.set_power_profile",
         [](Dispatcher& d) { return d.set_power_profile(power::PowerProfile::Performance); },
         [](const Json& j) { return j["power"]["profile"] == "performance"; }},
        {"toggle_mute", "audio.toggle_mute", [](Dispatcher& d) { return d.toggle_mute(); },
         [](const Json& j) { return j["audio"]["sinks"][0]["muted"].get<bool>(); }},
        {"set_mute", "audio.set_mute", [](Dispatcher& d) { return d.set_mute(true); },
         [](const Json& j) { return j["audio"]["sinks"][0]["muted"].get<bool>(); }},
    };
}

TEST_F(DispatcherTest, EveryOperationReachesTheDevice) {
    auto ops = operations();
    // One row for each of the fifteen operations that Recording overrides further down. A new
    // operation needs a row here and a new count.
    ASSERT_EQ(ops.size(), 15u);
    for (const auto& op : ops) {
        SCOPED_TRACE(op.name);
        // Each case starts from the seed so the operations do not interfere.
        ASSERT_TRUE(device::store().replace(device::seed_document()).has_value());
        RealDispatcher d;
        // Rules out a pass by an operation that does nothing. The toggle_mute row, for one, needs
        // a sink that starts unmuted.
        EXPECT_FALSE(op.changed(doc())) << "the seed already has the state the operation sets";
        auto r = op.call(d);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_TRUE(op.changed(doc()));
    }
}

TEST_F(DispatcherTest, EveryOperationReportsItsFault) {
    for (const auto& op : operations()) {
        SCOPED_TRACE(op.name);
        // Faults are stored in the document too, so going back to the seed also removes the one
        // planted for the previous row.
        ASSERT_TRUE(device::store().replace(device::seed_document()).has_value());
        // The text contains the key, so a row that reached another function could not match by
        // chance.
        set_fault(op.fault, std::string("refused by ") + op.fault);
        RealDispatcher d;
        // The file is compared as well, so an operation may not store part of its change before it
        // reports the fault.
        EXPECT_FAILS_UNCHANGED(op.call(d), std::string("refused by ") + op.fault);
    }
}

TEST_F(DispatcherTest, DefaultOnlyWhenNoneIsGiven) {
    // Does nothing but succeed. It only has to be a type other than RealDispatcher, so the test
    // can tell which object comes back.
    class Recording final : public Dispatcher {
      public:
        Status set_brightness(float) override { return {}; }
        Status set_volume(float) override { return {}; }
        Status set_wifi(bool) override { return {}; }
        Status set_bluetooth(bool) override { return {}; }
        Status connect_bluetooth(std::string_view) override { return {}; }
        Status disconnect_bluetooth(std::string_view) override { return {}; }
        Status set_wired(bool) override { return {}; }
        Status set_airplane_mode(bool) override { return {}; }
        Status set_hotspot(bool) override { return {}; }
        Status set_mobile_broadband(bool) override { return {}; }
        Status set_vpn_connection(std::string_view, bool) override { return {}; }
        Status connect_wifi(std::string_view, std::optional<std::string_view>) override {
            return {};
        }
        Status set_power_profile(power::PowerProfile) override { return {}; }
        Status toggle_mute() override { return {}; }
        Status set_mute(bool) override { return {}; }
    };
    std::shared_ptr<Dispatcher> mine = std::make_shared<Recording>();
    // Compares pointers: the very object handed in has to come back, not a copy or a wrapper.
    EXPECT_EQ(os_dispatcher_or_default(mine), mine);
    auto real = os_dispatcher_or_default();
    ASSERT_NE(real, nullptr);
    EXPECT_NE(dynamic_cast<RealDispatcher*>(real.get()), nullptr);
    // An empty shared_ptr passed explicitly counts as none given and also yields the default. The
    // raw pointer is used only inside this expression, while the returned owner is still alive.
    EXPECT_NE(dynamic_cast<RealDispatcher*>(
                  os_dispatcher_or_default(std::shared_ptr<Dispatcher>()).get()),
              nullptr);
}

}  // namespace
}  // namespace sysbridge
