// The Network model without a window, over a platform of its own: snapshots, the rules for
// switches and handed-over operations, every outcome, superseded refreshes and secret buffers.

#include "sections/network/model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "settings/control_document.h"
#include "vyrn_ui/widget/control.h"

namespace network_model_test {

using namespace settings::sections::network;
// Named apart: another file of the same batch may see another section's `control`.
namespace network_control = settings::sections::network::control;
using settings::DeviceLocalStatus;
using settings::OperationStatusCell;
using settings::PaneInboxCell;
using settings::PaneOperation;
using settings::sections::network::NetworkOperation;
using vyrn_ui::widget::control_doc::write_bool;
using vyrn_ui::widget::control_doc::write_text;
using Status = std::expected<void, std::string>;

// A system held in memory; each call may be made to fail.
struct FakeSystem {
    // Guards the fields below, because the model makes its platform calls on other threads while a
    // test keeps syncing. The mutex is not recursive: fault() has to return, and so unlock, before
    // change() or read() locks it again for the body of the call.
    std::mutex mutex;
    // The fourth value is optional. ConnectWorker leaves it out on a secured network to stand for
    // one whose security kind is unknown, which makes the model ask for a password without a
    // lookup.
    std::vector<net::WifiNetwork> wifi{{"Harbor Home", true, 1, 0, 3}, {"Cafe", false, 0, {}, 1}};
    std::vector<net::VpnConnection> vpn{{"Office VPN", false}};
    // The id, "id-home", is what the control keys and the platform calls use, while the name,
    // "Harbor Home", is what the status messages show. Tests about profiles depend on both.
    std::vector<net::SavedNetworkProfile> profiles{
        {"Harbor Home", "id-home", std::string(net::kWirelessType), true}};
    // Empty stands for a device without a wired port. FakeDispatcher::set_wired dereferences it
    // unchecked, so a test that empties it relies on the model refusing the change before the
    // dispatcher is called.
    std::optional<net::WiredDevice> wired = net::WiredDevice{true, "eth0", "Wired 1", "10.0.0.2"};
    net::RadioState radio{};
    // Kept apart from `radio` because the platform reads the two through different calls. Turning
    // airplane mode on clears this flag too, so the model learns of it only when it reads Wi-Fi
    // power again.
    bool wifi_on = true;
    std::uint8_t connectivity = net::kConnectivityFull;
    // Calls that fail, by name, with their error.
    std::map<std::string, std::string> faults;
    // Names of the calls that went through fault(), in order, failed ones included. Tests can
    // therefore prove that something was not called, as the VPN tool test does for
    // "set_vpn_connection".
    std::vector<std::string> calls;
    // What connect_wifi was given: the network and the password, if any.
    std::vector<std::pair<std::string, std::optional<std::string>>> joins;

    // Records the call first and then looks up its fault, so a call that is made to fail still
    // counts as made. The error is returned as a copy, which stays valid after the lock is
    // released and after a test replaces `faults`.
    std::optional<std::string> fault(const std::string& name) {
        std::lock_guard lock(mutex);
        calls.push_back(name);
        auto it = faults.find(name);
        if (it == faults.end()) return std::nullopt;
        return it->second;
    }
};

// Turns the model's commands into edits of the shared FakeSystem, so a later reading through
// platform_over() sees what a command did. The network commands go through change(); the sound,
// power and Bluetooth ones answer success without being recorded, so `calls` says nothing about
// them.
class FakeDispatcher final : public sysbridge::Dispatcher {
  public:
    explicit FakeDispatcher(std::shared_ptr<FakeSystem> s) : s_(std::move(s)) {}
    Status set_wifi(bool on) override {
        return change("set_wifi", [&] { s_->wifi_on = on; });
    }
    Status set_wired(bool on) override {
        return change("set_wired", [&] { s_->wired->enabled = on; });
    }
    Status set_airplane_mode(bool on) override {
        // Turning airplane mode on switches Wi-Fi off as well, but turning it off does not bring
        // Wi-Fi back. AirplaneModeTurnsWifiOffInTheSwitch depends on this side effect.
        return change("set_airplane_mode", [&] {
            s_->radio.airplane_mode = on;
            if (on) s_->wifi_on = false;
        });
    }
    Status set_hotspot(bool on) override {
        return change("set_hotspot", [&] { s_->radio.hotspot_active = on; });
    }
    Status set_mobile_broadband(bool on) override {
        return change("set_mobile_broadband", [&] { s_->radio.mobile_broadband_enabled = on; });
    }
    Status set_vpn_connection(std::string_view name, bool on) override {
        // A name that matches no connection changes nothing and still answers success, so tests
        // check the connection's own state and not just the outcome.
        return change("set_vpn_connection", [&] {
            for (auto& v : s_->vpn)
                if (v.name == name) v.active = on;
        });
    }
    Status set_brightness(float) override { return {}; }
    Status set_volume(float) override { return {}; }
    Status set_bluetooth(bool) override { return {}; }
    Status connect_bluetooth(std::string_view) override { return {}; }
    Status disconnect_bluetooth(std::string_view) override { return {}; }
    Status connect_wifi(std::string_view name, std::optional<std::string_view> pw) override {
        // The views are copied into strings because the record is compared long after the call has
        // ended. An absent password stays nullopt and is not turned into an empty string, since
        // joining without a password is an outcome the tests tell apart.
        return change("connect_wifi", [&] {
            s_->joins.emplace_back(
                std::string(name),
                pw ? std::optional<std::string>(std::string(*pw)) : std::nullopt);
        });
    }
    Status set_power_profile(sysbridge::power::PowerProfile) override { return {}; }
    Status toggle_mute() override { return {}; }
    Status set_mute(bool) override { return {}; }

  private:
    // Shared path of the network commands: record and look up the fault first, then run `fn` under
    // the lock. `fn` must not call fault() or lock the mutex itself, or it would deadlock. A
    // failing call returns before `fn`, so it leaves the system unchanged.
    Status change(const std::string& name, const std::function<void()>& fn) {
        // The prefix "throw:" is six characters, so "throw:driver crashed" throws with the text
        // "driver crashed". The tests expect that text at the end of the "A network change
        // stopped" message, while a fault without the prefix comes back as an ordinary error.
        if (auto f = s_->fault(name)) {
            // "throw:" makes the call throw instead of answering, as a broken backend might.
            if (f->starts_with("throw:")) throw std::runtime_error(f->substr(6));
            return std::unexpected(*f);
        }
        std::lock_guard lock(s_->mutex);
        fn();
        return {};
    }
    std::shared_ptr<FakeSystem> s_;
};

// The counterpart of change() for readings. T has to be named by the caller, because it cannot be
// deduced from a lambda passed as a std::function. A "throw:" fault has no special meaning here
// and would come back as plain error text.
template <class T>
std::expected<T, std::string> read(FakeSystem& s, const std::string& name,
                                   const std::function<T()>& fn) {
    if (auto f = s.fault(name)) return std::unexpected(*f);
    std::lock_guard lock(s.mutex);
    return fn();
}

// Builds the platform a model runs on. The lambdas hold the system by shared pointer, so it lives
// as long as the platform does even when a test puts a new one in `system`. Tests that need
// another behaviour replace single functions before passing the platform to a model.
NetworkPlatform platform_over(const std::shared_ptr<FakeSystem>& s) {
    NetworkPlatform p;
    p.dispatcher = std::make_shared<FakeDispatcher>(s);
    p.list_wifi = [s] {
        return read<std::vector<net::WifiNetwork>>(*s, "list_wifi", [&] {
            // With Wi-Fi off the list is empty but the reading succeeds. That is different from a
            // failed reading, on which the model keeps its old list.
            return s->wifi_on ? s->wifi : std::vector<net::WifiNetwork>{};
        });
    };
    p.list_vpn = [s] {
        return read<std::vector<net::VpnConnection>>(*s, "list_vpn", [&] { return s->vpn; });
    };
    p.list_profiles = [s] {
        return read<std::vector<net::SavedNetworkProfile>>(*s, "list_profiles",
                                                           [&] { return s->profiles; });
    };
    p.get_wired = [s] {
        // Two levels of absence: an error means the port could not be read, while a successful
        // empty optional means that the device has none.
        return read<std::optional<net::WiredDevice>>(*s, "get_wired", [&] { return s->wired; });
    };
    p.get_radio_state = [s] {
        return read<net::RadioState>(*s, "get_radio_state", [&] { return s->radio; });
    };
    p.get_wifi = [s] { return read<bool>(*s, "get_wifi", [&] { return s->wifi_on; }); };
    p.get_connectivity = [s] {
        return read<std::uint8_t>(*s, "get_connectivity", [&] { return s->connectivity; });
    };
    p.diagnostics = [s] {
        return read<net::ConnectionDiagnostics>(*s, "diagnostics", [] {
            net::ConnectionDiagnostics d;
            d.service_state = "running";
            return d;
        });
    };
    // The return type is written out because the two returns have different types. An id that
    // matches no profile changes nothing and still succeeds.
    p.set_autoconnect = [s](std::string_view id, bool on) -> Status {
        if (auto f = s->fault("set_autoconnect")) return std::unexpected(*f);
        std::lock_guard lock(s->mutex);
        for (auto& p : s->profiles)
            if (p.connection_id == id) p.autoconnect = on;
        return {};
    };
    p.forget = [s](std::string_view id) -> Status {
        if (auto f = s->fault("forget")) return std::unexpected(*f);
        std::lock_guard lock(s->mutex);
        // Removal goes by connection id, not by name, so a second profile with the same name would
        // stay.
        std::erase_if(s->profiles, [&](const auto& p) { return p.connection_id == id; });
        return {};
    };
    return p;
}

// Fixture for the model without a window: one fake system, the two cells a shell would share with
// the pane, and the document that holds the switches. Tests write controls into `doc`, call sync
// through sync_until() or settle(), and then compare the model, the document and the fake system.
// Tables that run several cases replace whatever must not carry over from one to the next.
class NetworkModelTest : public ::testing::Test {
  public:
    std::shared_ptr<FakeSystem> system = std::make_shared<FakeSystem>();
    OperationStatusCell status{DeviceLocalStatus{DeviceLocalStatus::Idle{}}};
    PaneInboxCell inbox{std::nullopt};
    crdt::Document doc;

    // With `attach` false the model gets neither cell, which shows that changes are carried out
    // even when there is nowhere to report them.
    std::unique_ptr<NetworkModel> model(bool attach = true) {
        auto m = std::make_unique<NetworkModel>(platform_over(system));
        if (attach) {
            m->attach_inbox(inbox);
            m->attach_status(status);
        }
        return m;
    }
    // Syncs until `done` holds (every job answers within the bound).
    bool sync_until(NetworkModel& m, const std::function<bool()>& done) {
        // A limit on the steady clock, so a job that never answers fails the test after about five
        // seconds instead of hanging it, and a change of the system time has no effect.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            // Sync runs before the condition is checked, so a control written just before the call
            // has been picked up by the time `done` is first asked. With the opposite order a
            // model that was idle a moment ago would count as finished with the write still
            // unread.
            m.sync(doc);
            if (done()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::yield();
        }
    }
    // Syncs until no job runs.
    bool settle(NetworkModel& m) {
        // loaded() is part of the condition because a new model may have nothing running before
        // its first reading. Workers for joining, SIM unlocking and the like are not waited for
        // here; workers_done() does that.
        return sync_until(m, [&] {
            return m.loaded() && !m.actions_pending() && !m.snapshot_running() &&
                   !m.diagnostics_running();
        });
    }
    std::optional<bool> value(std::string_view key) {
        return settings::doc_bool(doc, crdt::ROOT, key);
    }
    // Posts `op` as the shell does: Running under its key, then into the inbox.
    std::string hand_over(const NetworkOperation& op) {
        // The key is derived from the operation itself, so the model can derive the same one and
        // recognise the Running status as its own. It is returned so that the test can compare the
        // final status under that key.
        std::string key = settings::operation_status_key("settings.network-operation", op);
        // Running goes out before the operation does. The model reports an outcome only while its
        // own key is shown as running, so the opposite order could let it finish with nowhere to
        // report.
        status.publish(DeviceLocalStatus{DeviceLocalStatus::Running{key}});
        inbox.publish(PaneOperation{op});
        return key;
    }
};

TEST(ConnectivityLabel, EveryValue) {
    // The value 9 stands for one outside the known range and must read the same as 0, rather than
    // being taken for a connected or an offline state.
    const std::pair<std::uint8_t, const char*> cases[] = {
        {0, "Connectivity not checked"},  {1, "Offline"},
        {2, "Sign-in required"},          {3, "Limited connectivity"},
        {4, "Connected to the internet"}, {9, "Connectivity not checked"}};
    // The cast makes the failure message print a number; a std::uint8_t would be streamed as a
    // character.
    for (auto [value, label] : cases) EXPECT_EQ(connectivity_label(value), label) << int(value);
}

// Each case starts from a settled model, takes a snapshot equal to the system's real state and
// changes just the part under test. Whatever the check finds different from before must then come
// from that part or from the rule for pending actions.
TEST_F(NetworkModelTest, SnapshotApply) {
    struct Case {
        const char* name;
        std::function<void(NetworkSnapshot&)> edit;
        // Whether an action is on its way when the snapshot arrives.
        bool action_pending;
        std::function<void(NetworkModel&, NetworkModelTest&)> check;
    };
    const Case cases[] = {
        {"a failed Wi-Fi list keeps the old one and says why",
         [](NetworkSnapshot& s) { s.wifi = std::unexpected(std::string("scan busy")); }, false,
         [](NetworkModel& m, NetworkModelTest&) {
             // Two is the number of networks in a new FakeSystem, so the list read at the start
             // has survived the failed one.
             ASSERT_EQ(m.wifi_networks().size(), 2u);
             EXPECT_EQ(m.status_line(), "Could not refresh network list: scan busy");
         }},
        {"a failed VPN list keeps the old one and shows its error",
         [](NetworkSnapshot& s) { s.vpn = std::unexpected(std::string("no VPN plugin")); }, false,
         [](NetworkModel& m, NetworkModelTest&) {
             ASSERT_EQ(m.vpn_connections().size(), 1u);
             EXPECT_EQ(m.vpn_error(), "Could not list VPN connections: no VPN plugin");
         }},
        {"Wi-Fi power is taken from every snapshot",
         [](NetworkSnapshot& s) { s.wifi_enabled = false; }, false,
         [](NetworkModel& m, NetworkModelTest& t) {
             EXPECT_FALSE(m.wifi_enabled());
             EXPECT_EQ(t.value(network_control::kWifi), false);
         }},
        {"radio state is written to the switches",
         [](NetworkSnapshot& s) {
             // A whole state is assigned first so that the result is sure to hold a value before
             // the arrow writes into it.
             s.radio = net::RadioState{};
             s.radio->airplane_mode = 1;
         },
         false,
         [](NetworkModel& m, NetworkModelTest& t) {
             EXPECT_EQ(m.radio().airplane_mode, 1);
             EXPECT_EQ(t.value(network_control::kAirplane), true);
         }},
        {"a device without a wired port has no wired card switch",
         [](NetworkSnapshot& s) { s.wired = std::optional<net::WiredDevice>{}; }, false,
         [](NetworkModel& m, NetworkModelTest&) { EXPECT_FALSE(m.wired()); }},
        {"while a change is on its way only the Wi-Fi list is taken",
         [](NetworkSnapshot& s) {
             // Three parts are changed at once: the list shrinks from two networks to one,
             // connectivity goes offline and the VPN list is emptied. The check then finds the new
             // Wi-Fi list beside the old connectivity and the one old VPN connection.
             s.wifi = std::vector<net::WifiNetwork>{{"Only", false, 0, {}, 0}};
             s.connectivity = net::kConnectivityOffline;
             s.vpn = std::vector<net::VpnConnection>{};
         },
         true,
         [](NetworkModel& m, NetworkModelTest&) {
             ASSERT_EQ(m.wifi_networks().size(), 1u);
             EXPECT_EQ(m.connectivity(), net::kConnectivityFull);
             EXPECT_EQ(m.vpn_connections().size(), 1u);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new document for each case. Switch values left by the case before would look to the
        // next model like changes asked for by the person.
        doc = crdt::Document();
        auto m = model();
        ASSERT_TRUE(settle(*m));
        if (c.action_pending) {
            // The change is on its way until a sync collects its answer.
            write_bool(doc, network_control::kHotspot, true);
            // One sync is enough to start the action and cannot also collect its answer, so the
            // snapshot below arrives while the change is pending, however fast the fake system is.
            m->sync(doc);
            ASSERT_TRUE(m->actions_pending());
            NetworkSnapshot s = read_snapshot(platform_over(system), false);
            c.edit(s);
            m->apply_snapshot(std::move(s), doc);
            c.check(*m, *this);
            // Lets the hotspot change finish before the model is dropped. The cases share one fake
            // system and this one leaves its hotspot on, so a case added after it would start from
            // that state.
            ASSERT_TRUE(settle(*m));
            continue;
        }
        NetworkSnapshot s = read_snapshot(platform_over(system), false);
        c.edit(s);
        m->apply_snapshot(std::move(s), doc);
        c.check(*m, *this);
    }
}

// The same change, Wi-Fi off by its switch, is made under four states of the status cell. The
// change must reach the system each time; the report is written only when the cell shows Running
// under this operation's own key. Otherwise one pane could overwrite the outcome another is
// waiting for.
TEST_F(NetworkModelTest, ChangesApplyAndReportOnlyUnderTheirOwnRunningKey) {
    struct Case {
        const char* name;
        bool attached;
        // Empty leaves the Idle status published at the start of the case as it is.
        std::optional<DeviceLocalStatus> before;
        // The status after the change was carried out.
        std::function<bool(const DeviceLocalStatus&)> after;
    };
    // Built from the operation the switch stands for. The model must arrive at the same key from
    // the written control alone, since nothing is put in the inbox in this test.
    auto key = settings::operation_status_key(
        "settings.network-operation", NetworkOperation(NetworkOperation::SetWifiEnabled{false}));
    const Case cases[] = {
        {"no status cell: applied, nothing to report", false, std::nullopt,
         [](const DeviceLocalStatus& s) {
             return std::holds_alternative<DeviceLocalStatus::Idle>(s.value);
         }},
        {"idle: applied without a report", true, DeviceLocalStatus{DeviceLocalStatus::Idle{}},
         [](const DeviceLocalStatus& s) {
             return std::holds_alternative<DeviceLocalStatus::Idle>(s.value);
         }},
        {"its own operation runs: reported", true,
         DeviceLocalStatus{DeviceLocalStatus::Running{key}},
         [&](const DeviceLocalStatus& s) {
             return s == DeviceLocalStatus{DeviceLocalStatus::Succeeded{key, "Wi-Fi disabled."}};
         }},
        {"another operation runs: applied, that one left alone", true,
         DeviceLocalStatus{DeviceLocalStatus::Running{"settings.audio-operation:x"}},
         [](const DeviceLocalStatus& s) {
             return s ==
                    DeviceLocalStatus{DeviceLocalStatus::Running{"settings.audio-operation:x"}};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        doc = crdt::Document();
        // The case before turned Wi-Fi off. Without this, writing false below would ask for the
        // state the system already has, and no change would be made.
        system->wifi_on = true;
        status.publish(DeviceLocalStatus{DeviceLocalStatus::Idle{}});
        auto m = model(c.attached);
        ASSERT_TRUE(settle(*m));
        // Published after the model has settled, so the first reading takes place under Idle and
        // just the change itself meets the status under test.
        if (c.before) status.publish(*c.before);
        write_bool(doc, network_control::kWifi, false);
        ASSERT_TRUE(settle(*m));
        EXPECT_FALSE(system->wifi_on);
        EXPECT_FALSE(m->wifi_enabled());
        EXPECT_EQ(value(network_control::kWifi), false);
        EXPECT_TRUE(c.after(status.get()));
    }
}

// Hands each kind of operation over as the shell does and requires it to end as Succeeded or
// Failed under its own key, whatever goes wrong on the way. An operation that never ended would
// leave the status on Running. The texts are compared exactly, including their capitals.
TEST_F(NetworkModelTest, EveryHandedOverOperationEnds) {
    using N = NetworkOperation;
    struct Case {
        const char* name;
        NetworkOperation op;
        // Put in place once the model has settled, so the first reading succeeds and just the
        // operation meets the fault, unless `from_start` is set.
        std::map<std::string, std::string> faults;
        bool wired_port;
        bool succeeded;
        std::string message;
        // The switch to look at afterwards and the value it must hold. After a failure this is the
        // old value: "hotspot on fails" expects false although true was asked for. Empty means the
        // switch is not checked.
        std::optional<std::pair<std::string_view, bool>> control_after;
        // The faults hold from the start, so the first reading fails too.
        bool from_start = false;
    };
    const Case cases[] = {
        {"Wi-Fi off",
         N::SetWifiEnabled{false},
         {},
         true,
         true,
         "Wi-Fi disabled.",
         std::pair{network_control::kWifi, false}},
        {"Wi-Fi off fails and the switch goes back",
         N::SetWifiEnabled{false},
         {{"set_wifi", "rfkill says no"}},
         true,
         false,
         "Could not change Wi-Fi power: rfkill says no",
         std::pair{network_control::kWifi, true}},
        {"Wi-Fi already on",
         N::SetWifiEnabled{true},
         {},
         true,
         true,
         "Wi-Fi is already on.",
         std::pair{network_control::kWifi, true}},
        {"Wi-Fi off whose task stops: told as stopped, and the switch goes back",
         N::SetWifiEnabled{false},
         {{"set_wifi", "throw:the bus went away"}},
         true,
         false,
         "A network change stopped: the network change stopped: the bus went away",
         std::pair{network_control::kWifi, true}},
        // Nothing read, nothing "already" so.
        {"Wi-Fi off while its state cannot be read",
         N::SetWifiEnabled{false},
         {{"get_wifi", "NetworkManager is not running"}},
         true,
         false,
         "The Wi-Fi state could not be read from the system, so it is not known to be as asked",
         std::nullopt,
         true},
        {"airplane off while the radios cannot be read",
         N::SetAirplaneMode{false},
         {{"get_radio_state", "NetworkManager is not running"}},
         true,
         false,
         "Airplane mode could not be read from the system, so it is not known to be as asked",
         std::nullopt,
         true},
        {"wired off",
         N::SetWiredEnabled{false},
         {},
         true,
         true,
         "Wired networking disabled.",
         std::pair{network_control::kWired, false}},
        {"wired off fails",
         N::SetWiredEnabled{false},
         {{"set_wired", "cable fault"}},
         true,
         false,
         "Could not change wired networking: cable fault",
         std::pair{network_control::kWired, true}},
        {"wired already on",
         N::SetWiredEnabled{true},
         {},
         true,
         true,
         "Wired networking is already on.",
         std::nullopt},
        {"wired without a port",
         N::SetWiredEnabled{false},
         {},
         false,
         false,
         "Could not change wired networking: wired networking is unavailable on this device",
         std::nullopt},
        {"airplane on",
         N::SetAirplaneMode{true},
         {},
         true,
         true,
         "airplane enabled.",
         std::pair{network_control::kAirplane, true}},
        {"airplane already off",
         N::SetAirplaneMode{false},
         {},
         true,
         true,
         "Airplane mode is already off.",
         std::nullopt},
        {"hotspot on fails",
         N::SetHotspot{true},
         {{"set_hotspot", "no radio"}},
         true,
         false,
         "Could not change hotspot state: no radio",
         std::pair{network_control::kHotspot, false}},
        {"hotspot on whose task stops",
         N::SetHotspot{true},
         {{"set_hotspot", "throw:driver crashed"}},
         true,
         false,
         "A network change stopped: the network change stopped: driver crashed",
         std::pair{network_control::kHotspot, false}},
        {"mobile on",
         N::SetMobileBroadband{true},
         {},
         true,
         true,
         "mobile enabled.",
         std::pair{network_control::kMobile, true}},
        {"refresh", N::Refresh{}, {}, true, true, "Network list refreshed.", std::nullopt},
        {"refresh fails",
         N::Refresh{},
         {{"list_wifi", "scan busy"}},
         true,
         false,
         "Could not refresh network list: scan busy",
         std::nullopt},
        {"diagnostics",
         N::RunDiagnostics{},
         {},
         true,
         true,
         "Network diagnostics completed.",
         std::nullopt},
        {"diagnostics fail",
         N::RunDiagnostics{},
         {{"diagnostics", "no service"}},
         true,
         false,
         "Diagnostics unavailable: no service",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        doc = crdt::Document();
        // A new system for each case, because the operations change it: after "Wi-Fi off" the next
        // case would otherwise start with Wi-Fi already off.
        system = std::make_shared<FakeSystem>();
        if (!c.wired_port) system->wired.reset();
        // With the fault there from the first reading, the model does not know the state. Airplane
        // mode is off in the fake system, yet asking for off must then fail instead of being
        // answered with "already off".
        if (c.from_start) system->faults = c.faults;
        status.publish(DeviceLocalStatus{DeviceLocalStatus::Idle{}});
        auto m = model();
        ASSERT_TRUE(settle(*m));
        // Written without the lock, which is possible because settle() has just made sure that no
        // job is running.
        system->faults = c.faults;
        const std::string key = hand_over(c.op);
        // hand_over() has published Running, so this wait cannot end on an old status. It ends
        // when the model has replaced Running with an outcome.
        ASSERT_TRUE(sync_until(*m, [&] {
            return !std::holds_alternative<DeviceLocalStatus::Running>(status.get().value);
        }));
        // The outcome may be published while a reading is still under way. Waiting again makes the
        // switch compared below the one that stays.
        ASSERT_TRUE(settle(*m));
        const DeviceLocalStatus want =
            c.succeeded ? DeviceLocalStatus{DeviceLocalStatus::Succeeded{key, c.message}}
                        : DeviceLocalStatus{DeviceLocalStatus::Failed{key, c.message}};
        EXPECT_EQ(status.get(), want);
        if (c.control_after) {
            EXPECT_EQ(value(c.control_after->first), c.control_after->second);
        }
        // The model must empty the inbox when it takes the operation, or a later sync would find
        // the same one again.
        EXPECT_FALSE(inbox.get());
    }
}

// The inbox is shared between panes. An operation of another section's type must be left there
// unchanged for its own pane, not taken and dropped.
TEST_F(NetworkModelTest, AnotherPanesOperationStaysInTheInbox) {
    auto m = model();
    ASSERT_TRUE(settle(*m));
    const PaneOperation audio{settings::sections::sound::AudioOperation(
        settings::sections::sound::AudioOperation::SetMono{true})};
    inbox.publish(audio);
    m->sync(doc);
    EXPECT_EQ(inbox.get(), audio);
}

TEST_F(NetworkModelTest, AirplaneModeTurnsWifiOffInTheSwitch) {
    auto m = model();
    ASSERT_TRUE(settle(*m));
    ASSERT_EQ(value(network_control::kWifi), true);
    // Only the airplane switch is written. The Wi-Fi switch has to follow from what the system
    // reports afterwards, because nothing in this test writes it.
    write_bool(doc, network_control::kAirplane, true);
    // The snapshot after the change reads Wi-Fi power again.
    ASSERT_TRUE(sync_until(*m, [&] { return value(network_control::kWifi) == false; }));
    EXPECT_FALSE(m->wifi_enabled());
    EXPECT_EQ(m->radio().airplane_mode, 1);
}

// One model goes through a chain of steps, each starting from what the one before left behind, so
// their order matters. The controls are keyed by VPN name or by profile id.
TEST_F(NetworkModelTest, VpnAutoconnectAndForget) {
    auto m = model();
    ASSERT_TRUE(settle(*m));
    write_bool(doc, vpn_control("Office VPN"), true);
    ASSERT_TRUE(settle(*m));
    EXPECT_TRUE(system->vpn[0].active);

    // A failure puts the switch back and says why.
    system->faults = {{"set_autoconnect", "read-only profile"}};
    // The switch is keyed by "id-home", while the message below must name "Harbor Home", so the
    // model has to look the profile up to report on it.
    write_bool(doc, autoconnect_control("id-home"), false);
    ASSERT_TRUE(settle(*m));
    EXPECT_EQ(value(autoconnect_control("id-home")), true);
    EXPECT_EQ(m->status_line(), "Could not update Harbor Home: read-only profile");

    // Assigning a new map also removes the autoconnect fault from the step before, so just the VPN
    // change fails here.
    system->faults = {{"set_vpn_connection", "no route"}};
    write_bool(doc, vpn_control("Office VPN"), false);
    ASSERT_TRUE(settle(*m));
    EXPECT_EQ(value(vpn_control("Office VPN")), true);
    EXPECT_EQ(m->status_line(), "Could not disconnect Office VPN: no route");

    system->faults.clear();
    // The first press asks; taking it back forgets nothing; only a second press forgets.
    write_bool(doc, forget_control("id-home"), true);
    ASSERT_TRUE(settle(*m));
    EXPECT_EQ(m->forget_confirmation(), "id-home");
    EXPECT_EQ(system->profiles.size(), 1u);
    EXPECT_EQ(m->status_place(), StatusPlace::Profiles);
    // Must clear the pending confirmation as well as say so. If it stayed, the first press of the
    // loop below would already forget the profile instead of asking again.
    write_bool(doc, forget_cancel_control("id-home"), true);
    ASSERT_TRUE(settle(*m));
    EXPECT_EQ(m->forget_confirmation(), std::nullopt);
    EXPECT_EQ(m->status_line(), "Harbor Home stays saved.");
    // The first pass asks and the second forgets. Settling in between makes them two separate
    // presses; written together, they would be a single true value in the document.
    for (int press = 0; press < 2; ++press) {
        write_bool(doc, forget_control("id-home"), true);
        ASSERT_TRUE(settle(*m));
    }
    EXPECT_TRUE(system->profiles.empty());
    EXPECT_TRUE(m->profiles().empty());
    EXPECT_EQ(m->status_line(), "Forgot Harbor Home.");
}

// The VPN tool's buttons: one opens the tool on its connection to edit it, the general one opens
// it to add a connection. A connection's name never turns a switch into a trigger.
TEST_F(NetworkModelTest, VpnToolTriggersOpenTheToolOnAConnectionOrToAddOne) {
    // The names are chosen to look like parts of control keys: "routeforge.open" resembles the
    // general button and "routeforge.Office VPN" another connection's button. If keys were put
    // together without marking off the name, pressing a button could move one of these switches.
    system->vpn = {
        {"Office VPN", false}, {"routeforge.open", true}, {"routeforge.Office VPN", false}};
    struct Opened {
        std::mutex mutex;
        std::vector<std::string> requests;
    };
    // Shared with the platform function below and given a mutex of its own, since the tool may be
    // opened on another thread than the one that reads the list.
    auto opened = std::make_shared<Opened>();
    NetworkPlatform p = platform_over(system);
    p.find_tool =
        [](settings::sections::Tool t) -> std::optional<settings::sections::InstalledTool> {
        return settings::sections::InstalledTool{t, "so.vyrn.routeforge", "Routeforge", true};
    };
    p.open_tool = [opened](const sysbridge::tool_intent::ToolRequest& r) -> Status {
        std::lock_guard lock(opened->mutex);
        // Writes a request as one text: "Office VPN edit" opens the tool on that connection, and
        // "(none)" is a request without a connection and without editing.
        opened->requests.push_back(r.connection.value_or("(none)") + (r.edit ? " edit" : ""));
        return {};
    };
    NetworkModel m(std::move(p));
    // The search for the tool is waited for explicitly, because settle() does not include it and
    // the buttons depend on its result.
    ASSERT_TRUE(sync_until(m, [&] { return m.loaded() && m.vpn_tool().known(); }));
    ASSERT_TRUE(settle(m));
    ASSERT_TRUE(m.vpn_tool().find(settings::sections::Tool::Vpn));
    for (const auto& v : system->vpn) EXPECT_EQ(value(vpn_tool_control(v.name)), false);
    EXPECT_EQ(value(network_control::kVpnToolOpen), false);

    // Three buttons are pressed before a single sync, in an order different from the expected one.
    // The requests must follow the VPN list, not the order of the writes.
    write_bool(doc, vpn_tool_control("routeforge.open"), true);
    write_bool(doc, network_control::kVpnToolOpen, true);
    write_bool(doc, vpn_tool_control("Office VPN"), true);
    ASSERT_TRUE(sync_until(m, [&] { return !m.opening_tool(); }));
    {
        std::lock_guard lock(opened->mutex);
        // In list order, the general one last.
        EXPECT_EQ(opened->requests,
                  (std::vector<std::string>{"Office VPN edit", "routeforge.open edit", "(none)"}));
    }
    // Each press is taken once, and no switch moved.
    for (const auto& v : system->vpn) EXPECT_EQ(value(vpn_tool_control(v.name)), false);
    EXPECT_EQ(value(network_control::kVpnToolOpen), false);
    // This connection was active from the start and must still be on, while the one below must
    // still be off. Together they show that the switches were neither set nor cleared by the
    // presses.
    EXPECT_EQ(value(vpn_control("routeforge.open")), true);
    EXPECT_EQ(value(vpn_control("routeforge.Office VPN")), false);
    ASSERT_TRUE(settle(m));
    // The switches could look right even after a change and its reversal, so the calls themselves
    // are counted.
    EXPECT_EQ(std::count(system->calls.begin(), system->calls.end(), "set_vpn_connection"), 0);
}

// Checks that an older reading which answers late cannot overwrite a newer one. The model is
// declared after the promise, the gate and the counter that its lambda refers to, so it is
// destroyed before them.
TEST_F(NetworkModelTest, TwoQuickRefreshesApplyOnlyTheSecond) {
    // The first refresh's list waits until the second one has been applied.
    std::promise<void> release;
    // A shared future, because the lambda keeps a copy of its own and has to remain copyable
    // itself.
    auto gate = release.get_future().share();
    std::atomic<int> lists{0};
    auto m2 = std::make_unique<NetworkModel>([&] {
        NetworkPlatform p = platform_over(system);
        p.list_wifi = [&, gate]() -> std::expected<std::vector<net::WifiNetwork>, std::string> {
            // Calls are told apart by number: 1 is the first reading and returns the system's
            // list, 2 is the first refresh and waits at the gate, 3 is the second refresh and
            // answers at once.
            const int n = ++lists;
            if (n == 2) {
                gate.wait();
                return std::vector<net::WifiNetwork>{{"First", false, 0, {}, 0}};
            }
            if (n == 3) return std::vector<net::WifiNetwork>{{"Second", false, 0, {}, 0}};
            return system->wifi;
        };
        return p;
    }());
    ASSERT_TRUE(settle(*m2));
    const std::size_t applied = m2->snapshots_applied();
    write_bool(doc, network_control::kRefresh, true);
    m2->sync(doc);
    // The first refresh must have reached its list call before the second is asked for. Otherwise
    // the numbers could fall to the wrong refreshes, or both presses could be taken as one.
    ASSERT_TRUE(sync_until(*m2, [&] { return lists.load() >= 2; }));
    write_bool(doc, network_control::kRefresh, true);
    // The gate is still closed here, so the one additional snapshot can only be the second
    // refresh.
    ASSERT_TRUE(sync_until(*m2, [&] { return m2->snapshots_applied() == applied + 1; }));
    ASSERT_EQ(m2->wifi_networks().size(), 1u);
    EXPECT_EQ(m2->wifi_networks()[0].name, "Second");
    release.set_value();
    // The superseded one answers now and is dropped.
    for (int i = 0; i < 50; ++i) m2->sync(doc);
    EXPECT_EQ(m2->snapshots_applied(), applied + 1);
    EXPECT_EQ(m2->wifi_networks()[0].name, "Second");
}

TEST_F(NetworkModelTest, SignInPageOpensOnlyAWebAddress) {
    struct Case {
        const char* name;
        std::expected<std::string, std::string> uri;
        // What opening the address answers. It matters just in the cases where the address is a
        // web address and so gets that far.
        Status opened;
        // What the browser was asked to open, and the status line after.
        std::optional<std::string> asked;
        std::optional<std::string> line;
    };
    const Case cases[] = {
        {"opened", "http://portal.example.net/login", Status{}, "http://portal.example.net/login",
         std::nullopt},
        {"no address", std::unexpected(std::string("no portal detected")), Status{}, std::nullopt,
         "Could not open network sign-in: no portal detected"},
        {"not a web address", "file:///etc/passwd", Status{}, std::nullopt,
         "Could not open network sign-in: bad url: only http and https addresses can be opened"},
        {"portal refuses", "https://portal.example.net/",
         std::unexpected(std::string("desktop portal is not available")),
         "https://portal.example.net/",
         "Could not open network sign-in: could not open browser through the desktop portal: "
         "desktop portal is not available"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        doc = crdt::Document();
        auto asked = std::make_shared<std::optional<std::string>>();
        NetworkPlatform p = platform_over(system);
        // The address and the answer are copied into the lambdas, and `asked` is shared, so the
        // functions hold no references to locals of the loop.
        p.captive_portal_uri = [uri = c.uri] { return uri; };
        p.open_uri = [asked, opened = c.opened](std::string_view uri) {
            *asked = std::string(uri);
            return opened;
        };
        NetworkModel m(std::move(p));
        ASSERT_TRUE(settle(m));
        write_bool(doc, network_control::kCaptivePortal, true);
        m.sync(doc);
        // Waits for either sign of progress, since a refused address gives a status line without
        // the browser being asked.
        ASSERT_TRUE(sync_until(m, [&] { return asked->has_value() || m.status_line(); }));
        // When the portal refuses, the address is recorded before the error comes back, so the
        // wait above can end too early for the message. This one waits for the line when the case
        // expects one and ends at once when it does not.
        ASSERT_TRUE(sync_until(m, [&] { return !c.line || m.status_line(); }));
        EXPECT_EQ(*asked, c.asked);
        EXPECT_EQ(m.status_line(), c.line);
    }
}

TEST_F(NetworkModelTest, SecretBuffersAreWipedOnDropAndNetworkNamesReachNoFixedBuffer) {
    auto m = model();
    auto pin = m->mobile_pin();
    auto enterprise = m->enterprise_password();
    auto hotspot = m->hotspot_password();
    // A network may carry any name, even one that looks like an internal key. The buffer for such
    // a name must be its own, or a password typed for that network would end up in the SIM PIN
    // field.
    auto named = m->network_password("__mobile_pin");
    EXPECT_NE(named, pin);
    // Asking again must return the same buffer, so that text typed into a row is still there the
    // next time the row asks for it.
    EXPECT_EQ(m->network_password("__mobile_pin"), named);
    for (auto* b : {&pin, &enterprise, &hotspot, &named}) (*b)->text = "s3cret-value";
    // Destroys the model while the test still holds the buffers. Letting go of its pointers would
    // not be enough: the model has to clear the text itself, because others may keep the buffers
    // alive.
    m = nullptr;
    for (auto* b : {&pin, &enterprise, &hotspot, &named}) EXPECT_EQ((*b)->get(), "");
}

}  // namespace network_model_test

// ---- Forms ------------------------------------------------------------------------------------

namespace network_model_test {

namespace broker = vyrn_ui::collaboration::broker;
using settings::sections::network::EnterpriseForm;

// Joins several lambdas into one callable for std::visit, which then picks the one matching the
// held type. A type without a matching lambda is a compile error, so a new kind of request cannot
// go unrecorded.
template <class... F>
struct overloaded : F... {
    using F::operator()...;
};

net::ConnectionProfileSettings current_policy(std::uint8_t metered, std::uint8_t mac,
                                              net::ProxySetting proxy) {
    net::ConnectionProfileSettings s;
    s.metered = metered;
    s.mac_policy = mac;
    s.proxy = proxy;
    return s;
}

// The patch uses 255 for "leave as it is". With a current state of 1 and 2, the texts "Metered"
// and "Stable per network" ask for the same values, so both come out as 255. From 0 and 2,
// "Unmetered" and "Random each connection" come out as 2 and 1.
TEST(NetworkForms, PolicyPatch) {
    using K = net::ProxyPatch::Kind;
    const net::ProxySetting none{net::ProxySetting::Kind::None, ""};
    const net::ProxySetting url{net::ProxySetting::Kind::Url, "http://wpad.example/wpad.dat"};
    const net::ProxySetting unreadable{net::ProxySetting::Kind::Unreadable, ""};
    struct Case {
        const char* name;
        net::ConnectionProfileSettings current;
        // The texts in the form's fields; nullopt is a field with no text at all. For the proxy
        // that differs from blank text: blank clears a proxy that is set, while absent leaves it
        // alone.
        std::optional<std::string> metered, mac, proxy;
        std::uint8_t want_metered, want_mac;
        K want_proxy;
        std::string want_url;
    };
    const Case cases[] = {
        {"everything as it is", current_policy(1, 2, url), "Metered", "Stable per network",
         "http://wpad.example/wpad.dat", 255, 255, K::Unchanged, ""},
        {"emptied proxy clears it", current_policy(0, 0, url), "Automatic",
         "Permanent hardware address", "   ", 255, 255, K::Clear, ""},
        {"a new proxy is set as typed", current_policy(0, 0, none), std::nullopt, std::nullopt,
         " http://p.example/x.pac", 255, 255, K::Set, " http://p.example/x.pac"},
        {"changed metered and MAC", current_policy(0, 2, none), "Unmetered",
         "Random each connection", "", 2, 1, K::Unchanged, ""},
        {"an unknown metered state is never changed", current_policy(255, 255, none), "Metered",
         "Random each connection", std::nullopt, 255, 255, K::Unchanged, ""},
        {"an unreadable proxy is left alone", current_policy(0, 0, unreadable), std::nullopt,
         std::nullopt, "http://p.example/x.pac", 255, 255, K::Unchanged, ""},
        {"unknown texts ask for the current values", current_policy(1, 1, none), "Sometimes",
         "Whatever", std::nullopt, 255, 255, K::Unchanged, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = policy_patch(c.current, c.metered, c.mac, c.proxy);
        EXPECT_EQ(p.metered, c.want_metered);
        EXPECT_EQ(p.mac_policy, c.want_mac);
        EXPECT_EQ(p.proxy.kind, c.want_proxy);
        EXPECT_EQ(p.proxy.url, c.want_url);
    }
}

// The form's texts become a configuration here without being judged; nothing in this table is
// refused. " a , ,b " is split at the commas into " a ", " " and "b ", which gives "a" and "b"
// once trimmed and with the blank one dropped.
TEST(NetworkForms, Ipv4Form) {
    struct Case {
        const char* name;
        std::optional<bool> automatic;
        std::optional<std::string> address, gateway, dns;
        net::Ipv4Configuration want;
    };
    const Case cases[] = {
        {"lists are split and trimmed, empty entries dropped",
         false,
         "192.0.2.10/24",
         " 192.0.2.1 ",
         " a , ,b ",
         {false, {"192.0.2.10/24"}, "192.0.2.1", {"a", "b"}}},
        {"a blank gateway is absent", true, "", "   ", "", {true, {}, std::nullopt, {}}},
        {"missing texts give empty lists",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         {false, {}, std::nullopt, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = ipv4_configuration(c.automatic, c.address, c.gateway, c.dns);
        EXPECT_EQ(got.automatic, c.want.automatic);
        EXPECT_EQ(got.addresses, c.want.addresses);
        EXPECT_EQ(got.gateway, c.want.gateway);
        EXPECT_EQ(got.dns, c.want.dns);
    }
}

// Building the configuration and refusing it are two steps, so a refused form still gives a
// complete result to compare. Methods map to numbers: PEAP 0, TTLS 1, TLS 2, and an unknown one
// such as LEAP falls back to 0. An anonymous identity of blanks alone is absent, while " user "
// keeps its blanks.
TEST(NetworkForms, EnterpriseForm) {
    struct Case {
        const char* name;
        EnterpriseForm form;
        std::uint8_t method;
        std::optional<std::string> phase2, anonymous, client_cert;
        std::optional<std::string> refusal;
    };
    const Case cases[] = {
        {"phase 2 lower-cased, blank anonymous absent",
         {"Corp", "Northwind Corp", "alex", "   ", "/etc/ssl/ca.pem", "PEAP", "MSCHAPv2", "",
          std::nullopt},
         0,
         "mschapv2",
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"an anonymous identity keeps its blanks; TTLS",
         {"", "Corp", "alex", " user ", "/ca.pem", "TTLS", "PAP", std::nullopt, std::nullopt},
         1,
         "pap",
         " user ",
         std::nullopt,
         std::nullopt},
        {"TLS with a client certificate; no phase 2",
         {"", "Corp", "alex", std::nullopt, "/ca.pem", "TLS", std::nullopt, "/c.pem", "/k.pem"},
         2,
         std::nullopt,
         std::nullopt,
         "/c.pem",
         std::nullopt},
        {"an unknown method is PEAP; no CA is refused",
         {"", "Corp", "alex", std::nullopt, "  ", "LEAP", "CHAP", std::nullopt, std::nullopt},
         0,
         "chap",
         std::nullopt,
         std::nullopt,
         "choose the organization's CA certificate, so that the network's server can be verified"},
        {"a relative CA path is refused",
         {"", "Corp", "alex", std::nullopt, "certs/ca.pem", "PEAP", "MSCHAPv2", std::nullopt,
          std::nullopt},
         0,
         "mschapv2",
         std::nullopt,
         std::nullopt,
         "the CA certificate path must be absolute (\"certs/ca.pem\" is not)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = enterprise_configuration(c.form);
        EXPECT_EQ(got.eap_method, c.method);
        EXPECT_EQ(got.phase2, c.phase2);
        EXPECT_EQ(got.anonymous_identity, c.anonymous);
        EXPECT_EQ(got.client_certificate, c.client_cert);
        // Checked on the built configuration and not on the form, so a CA path of two blanks
        // counts as no certificate, and "certs/ca.pem" is refused for being relative.
        EXPECT_EQ(enterprise_refusal(got), c.refusal);
    }
}

// The forms over the fake system, with a continuity service and the one-call platform
// functions recording what they were given.
class NetworkFormsModel : public NetworkModelTest {
  public:
    // Guards the records below, which the platform functions fill while the model's workers run.
    // Tests read them after workers_done(), when no worker is left to write.
    std::mutex mutex;
    // Empty means there is no continuity service, and the call then fails with "no service".
    // Otherwise the held result is returned as it is for any request, which lets a test answer a
    // lookup with a reply that does not belong to it.
    std::optional<std::expected<broker::ContinuityReply, std::string>> continuity_reply;
    std::vector<std::string> continuity_requests;  // "lookup Name", "share Name pw", ...
    std::vector<std::pair<std::string, std::string>> unlocks;
    std::vector<std::string> enterprise_passwords;
    std::vector<sysbridge::modem::MobileSim> sims{{"/sim/0", "Tidewave", {}, true, 3},
                                                  {"/sim/1", "Harbour Data", {}, true, 3}};

    std::unique_ptr<NetworkModel> forms_model() {
        NetworkPlatform p = platform_over(system);
        // These functions capture the fixture by `this`, so a model made here must not outlive it.
        // The tests keep theirs as locals.
        p.continuity = [this](const broker::ContinuityRequest& r)
            -> std::expected<broker::ContinuityReply, std::string> {
            std::lock_guard lock(mutex);
            std::visit(
                overloaded{
                    [&](const broker::Lookup& l) {
                        continuity_requests.push_back("lookup " + l.name);
                    },
                    [&](const broker::Share& s) {
                        // The password is copied out as plain text so that a test can prove which
                        // one was shared. The request's own copy need not outlive the call.
                        continuity_requests.push_back("share " + s.name + " " + s.password.text);
                    },
                    [&](const broker::ShareProfile& s) {
                        continuity_requests.push_back("profile " + s.connection_id);
                    },
                },
                r);
            if (!continuity_reply) return std::unexpected(std::string("no service"));
            return *continuity_reply;
        };
        p.list_sims = [this] {
            return std::expected<std::vector<sysbridge::modem::MobileSim>, std::string>(sims);
        };
        p.unlock_sim = [this](std::string_view id, std::string_view pin) -> Status {
            std::lock_guard lock(mutex);
            // Recorded before the PIN is checked, so a wrong PIN sent to a SIM shows up as well.
            // The fake accepts just "1234".
            unlocks.emplace_back(std::string(id), std::string(pin));
            if (pin != "1234") return std::unexpected(std::string("wrong PIN; 2 attempts left"));
            return {};
        };
        p.connect_enterprise = [this](const net::EnterpriseWifiConfig&,
                                      std::string_view pw) -> Status {
            std::lock_guard lock(mutex);
            enterprise_passwords.emplace_back(pw);
            return {};
        };
        auto m = std::make_unique<NetworkModel>(std::move(p));
        m->attach_inbox(inbox);
        m->attach_status(status);
        return m;
    }
    bool workers_done(NetworkModel& m) {
        // Unlike settle(), this waits for the workers too, which carry out joins and unlocks. The
        // additional sync at the end runs only if the wait succeeded and lets the model take in
        // anything that came last.
        return sync_until(m,
                          [&] {
                              return m.workers_running() == 0 && !m.actions_pending() &&
                                     !m.snapshot_running();
                          }) &&
               (m.sync(doc), true);
    }
    void type(const vyrn_ui::widget::SharedTextBuffer& b, std::string text) {
        // Types as a text field would, straight into the shared buffer and under its lock, because
        // the buffer is shared between the model and whoever edits it.
        std::lock_guard lock(b->mutex);
        b->text = std::move(text);
    }
};

// Covers the two ways to a connection. Connect looks for a sealed password first and opens the row
// if it gets none; Join uses what was typed and may share it afterwards. A failed share must not
// turn a successful connection into a failure.
TEST_F(NetworkFormsModel, ConnectWorker) {
    // The four networks lead to different paths: "Harbor 5G" can be looked up, "Corp" is secured
    // but has no security kind, and "Cafe" is open and joins without any password.
    system->wifi = {{"Harbor Home", true, 1, 0, 3},
                    {"Harbor 5G", true, 0, 1, 2},
                    {"Corp", true, 0, std::nullopt, 2},
                    {"Cafe", false, 0, std::nullopt, 1}};
    using R = std::expected<broker::ContinuityReply, std::string>;
    struct Case {
        const char* name;
        const char* network;
        // A typed password and its share switch (join), or none (connect).
        std::optional<std::string> typed;
        bool share;
        // Empty stands for no service. A reply of the wrong kind, such as Sealed to a lookup, is a
        // separate case and must be reported as invalid instead of being used.
        std::optional<R> reply;
        std::string line;
        std::vector<std::string> requests;
        std::vector<std::pair<std::string, std::optional<std::string>>> joins;
        // The network whose password row must be open at the end. It is set when Connect had to
        // ask and empty once a join went through.
        std::optional<std::string> expanded;
    };
    const Case cases[] = {
        {"a sealed password joins",
         "Harbor 5G",
         std::nullopt,
         false,
         R(broker::reply::Password{broker::WipedText("sealed-pw-1")}),
         "Connected to Harbor 5G. Used the sealed password from your certified devices.",
         {"lookup Harbor 5G"},
         {{"Harbor 5G", "sealed-pw-1"}},
         std::nullopt},
        {"not found opens the row",
         "Harbor 5G",
         std::nullopt,
         false,
         R(broker::reply::NotFound{}),
         "Enter the password for Harbor 5G.",
         {"lookup Harbor 5G"},
         {},
         "Harbor 5G"},
        {"a service error opens the row with it",
         "Harbor 5G",
         std::nullopt,
         false,
         R(broker::reply::Error{"locked vault"}),
         "Enter the password for Harbor 5G. Shared password unavailable: locked vault",
         {"lookup Harbor 5G"},
         {},
         "Harbor 5G"},
        {"no service opens the row",
         "Harbor 5G",
         std::nullopt,
         false,
         std::nullopt,
         "Enter the password for Harbor 5G. Shared password unavailable: no service",
         {"lookup Harbor 5G"},
         {},
         "Harbor 5G"},
        {"an invalid reply opens the row",
         "Harbor 5G",
         std::nullopt,
         false,
         R(broker::reply::Sealed{"?"}),
         "Enter the password for Harbor 5G. Shared password unavailable: the Wi-Fi continuity "
         "service returned an invalid lookup reply",
         {"lookup Harbor 5G"},
         {},
         "Harbor 5G"},
        {"no security kind asks without a lookup",
         "Corp",
         std::nullopt,
         false,
         std::nullopt,
         "Enter the password for Corp.",
         {},
         {},
         "Corp"},
        {"an open network joins at once",
         "Cafe",
         std::nullopt,
         false,
         std::nullopt,
         "Connected to Cafe.",
         {},
         {{"Cafe", std::nullopt}},
         std::nullopt},
        {"a typed password is not shared unless chosen",
         "Harbor 5G",
         "typed-pw-2",
         false,
         R(broker::reply::Sealed{"Harbor 5G"}),
         "Connected to Harbor 5G.",
         {},
         {{"Harbor 5G", "typed-pw-2"}},
         std::nullopt},
        {"a typed password shared when chosen",
         "Harbor 5G",
         "typed-pw-3",
         true,
         R(broker::reply::Sealed{"Harbor 5G"}),
         "Connected to Harbor 5G. Password sealed for your certified devices.",
         {"share Harbor 5G typed-pw-3"},
         {{"Harbor 5G", "typed-pw-3"}},
         std::nullopt},
        {"a failed share still connects",
         "Harbor 5G",
         "typed-pw-4",
         true,
         std::nullopt,
         "Connected to Harbor 5G. Password could not be shared: no service",
         {"share Harbor 5G typed-pw-4"},
         {{"Harbor 5G", "typed-pw-4"}},
         std::nullopt},
        {"an empty password joins without one and shares nothing",
         "Harbor 5G",
         "",
         true,
         R(broker::reply::Sealed{"Harbor 5G"}),
         "Connected to Harbor 5G.",
         {},
         {{"Harbor 5G", std::nullopt}},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        doc = crdt::Document();
        system->joins.clear();
        continuity_requests.clear();
        continuity_reply = c.reply;
        auto m = forms_model();
        ASSERT_TRUE(settle(*m));
        // An empty typed password still takes the Join path. It must then join with no password at
        // all, and share nothing even though the share switch is on.
        if (c.typed) {
            // The row has to be opened first: expanded_password() returns the open row's buffer
            // and is null when no row is open.
            m->set_expanded_network(doc, std::string(c.network));
            type(m->expanded_password(), *c.typed);
            // Written before the Join trigger, and both are read in the same sync, so the join
            // starts with the choice the person made.
            write_bool(doc, keyed(network_control::kJoinSharePrefix, c.network), c.share);
            write_bool(doc, keyed(network_control::kJoinPrefix, c.network), true);
        } else {
            write_bool(doc, keyed(network_control::kConnectPrefix, c.network), true);
        }
        ASSERT_TRUE(workers_done(*m));
        EXPECT_EQ(m->status_line(), c.line);
        EXPECT_EQ(continuity_requests, c.requests);
        EXPECT_EQ(system->joins, c.joins);
        EXPECT_EQ(m->expanded_network(), c.expanded);
        // A network left in this list would look as if it were still being connected, and further
        // presses on it would be ignored.
        EXPECT_TRUE(m->connecting().empty());
    }
}

// A second press while the first is still looking up a password must not start another worker, or
// the network could be joined twice.
TEST_F(NetworkFormsModel, ConnectTwiceWhileRunningStartsOneWorker) {
    std::promise<void> release;
    auto gate = release.get_future().share();
    continuity_reply = broker::ContinuityReply(broker::reply::NotFound{});
    NetworkPlatform p = platform_over(system);
    std::atomic<int> lookups{0};
    p.continuity = [&, gate](const broker::ContinuityRequest&)
        -> std::expected<broker::ContinuityReply, std::string> {
        ++lookups;
        // Holds the worker inside the lookup, so the second press is certain to arrive while the
        // first one is running.
        gate.wait();
        return broker::reply::NotFound{};
    };
    NetworkModel m(std::move(p));
    ASSERT_TRUE(settle(m));
    write_bool(doc, keyed(network_control::kConnectPrefix, "Harbor Home"), true);
    m.sync(doc);
    write_bool(doc, keyed(network_control::kConnectPrefix, "Harbor Home"), true);
    m.sync(doc);
    EXPECT_EQ(m.connecting(), std::vector<std::string>{"Harbor Home"});
    release.set_value();
    // Both conditions are needed: the worker has to end, and a sync has to take its result in
    // before the network leaves the list. The lookup count is final after that.
    ASSERT_TRUE(sync_until(m, [&] { return m.workers_running() == 0 && m.connecting().empty(); }));
    EXPECT_EQ(lookups.load(), 1);
}

TEST_F(NetworkFormsModel, SecretsLeaveTheirBuffersAfterJoinUnlockAndConnect) {
    system->wifi = {{"Harbor 5G", true, 0, 1, 2}};
    auto m = forms_model();
    ASSERT_TRUE(settle(*m));
    m->set_expanded_network(doc, std::string("Harbor 5G"));
    // Kept by the test because the row closes during the sync and expanded_password() is then
    // null. Without this pointer there would be no way to see whether the buffer was wiped.
    auto join_buffer = m->expanded_password();
    type(join_buffer, "typed-pw-5");
    type(m->mobile_pin(), "1234");
    type(m->enterprise_password(), "corp-pw-6");
    // Without a CA certificate the form is refused before the connection is attempted, and the
    // password would not reach the call that records it.
    write_text(doc, network_control::kEnterpriseCa, "/etc/ssl/ca.pem");
    for (auto key : {network_control::kMobileUnlock, network_control::kEnterpriseConnect})
        write_bool(doc, key, true);
    write_bool(doc, keyed(network_control::kJoinPrefix, "Harbor 5G"), true);
    // A single sync, not a wait: the buffers have to be empty as soon as the calls have started,
    // even if those calls take long to answer.
    m->sync(doc);
    // Taken and wiped in the same sync that started the calls.
    EXPECT_EQ(join_buffer->get(), "");
    EXPECT_EQ(m->mobile_pin()->get(), "");
    EXPECT_EQ(m->enterprise_password()->get(), "");
    EXPECT_EQ(m->expanded_password(), nullptr);
    ASSERT_TRUE(workers_done(*m));
    // Each call got its copy.
    EXPECT_EQ(system->joins, (decltype(system->joins){{"Harbor 5G", "typed-pw-5"}}));
    // The PIN went to "/sim/0", the first SIM, because the test did not choose one.
    EXPECT_EQ(unlocks, (decltype(unlocks){{"/sim/0", "1234"}}));
    EXPECT_EQ(enterprise_passwords, std::vector<std::string>{"corp-pw-6"});
}

// A wrong PIN costs one of the SIM's few attempts, so it must go to the SIM that was chosen or to
// none. If the chosen label is gone, the unlock is refused instead of falling back to the first
// SIM.
TEST_F(NetworkFormsModel, SimUnlockGoesOnlyToTheChosenSim) {
    struct Case {
        const char* name;
        std::vector<sysbridge::modem::MobileSim> sims;
        std::optional<std::string> chosen;
        std::vector<std::pair<std::string, std::string>> unlocks;
        std::string line;
    };
    // The first three cases copy the fixture's two SIMs while the table is built, before the loop
    // assigns `sims`. Two SIMs with the same carrier name get their id added to the label, as in
    // "Tidewave (/sim/1)", so that the choice remains clear.
    const Case cases[] = {
        {"the second SIM by its label",
         sims,
         "Harbour Data",
         {{"/sim/1", "1234"}},
         "SIM unlocked."},
        {"the first SIM when none was chosen",
         sims,
         std::nullopt,
         {{"/sim/0", "1234"}},
         "SIM unlocked."},
        {"a label no SIM has is refused",
         sims,
         "Gone Mobile",
         {},
         "Could not configure SIM: the chosen SIM (Gone Mobile) is no longer available"},
        {"no SIM", {}, std::nullopt, {}, "Could not configure SIM: No SIM is available"},
        {"two SIMs of one carrier are told apart",
         {{"/sim/0", "Tidewave", {}, true, 3}, {"/sim/1", "Tidewave", {}, true, 3}},
         "Tidewave (/sim/1)",
         {{"/sim/1", "1234"}},
         "SIM unlocked."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        doc = crdt::Document();
        unlocks.clear();
        sims = c.sims;
        auto m = forms_model();
        ASSERT_TRUE(settle(*m));
        // Done after settling, so that the test's choice is the last word. Without a choice the
        // key is removed, in case the earlier syncs put one there.
        if (c.chosen)
            vyrn_ui::widget::control_doc::write_string(doc, network_control::kMobileSim, *c.chosen);
        else
            (void)doc.remove(crdt::ROOT, network_control::kMobileSim);
        type(m->mobile_pin(), "1234");
        write_bool(doc, network_control::kMobileUnlock, true);
        ASSERT_TRUE(workers_done(*m));
        EXPECT_EQ(unlocks, c.unlocks);
        EXPECT_EQ(m->status_line(), c.line);
        // Holds for the refused cases too: the PIN is wiped even when it was not sent to any SIM.
        EXPECT_EQ(m->mobile_pin()->get(), "");
    }
}

TEST_F(NetworkFormsModel, HotspotFormAndQrCode) {
    auto configured = std::make_shared<std::vector<net::HotspotConfiguration>>();
    NetworkPlatform p = platform_over(system);
    p.configure_hotspot = [configured, s = system](const net::HotspotConfiguration& c) -> Status {
        std::lock_guard lock(s->mutex);
        configured->push_back(c);
        // Makes the next reading report the hotspot as active. The switch checked further down
        // then follows from the system's state and not just from the button.
        s->radio.hotspot_active = 1;
        return {};
    };
    NetworkModel m(std::move(p));
    ASSERT_TRUE(settle(m));
    // Blank name: the default; an unknown band: automatic.
    write_text(doc, network_control::kHotspotSsid, "   ");
    vyrn_ui::widget::control_doc::write_string(doc, network_control::kHotspotBand, "60 GHz");
    type(m.hotspot_password(), "short");
    write_bool(doc, network_control::kHotspotQr, true);
    // One sync is enough, since both the refusal and the code are there at once without waiting
    // for a job. "short" has five characters, under the minimum of eight.
    m.sync(doc);
    EXPECT_EQ(m.status_line(), "the hotspot password needs at least 8 characters");
    EXPECT_FALSE(m.qr_shown());

    type(m.hotspot_password(), "harbor-light");
    // The trigger has to be written again, because the press before was used up by the refusal.
    write_bool(doc, network_control::kHotspotQr, true);
    m.sync(doc);
    ASSERT_TRUE(m.qr_payload());
    // The name field holds three blanks, so the code carries the default name "Vyrn Hotspot". The
    // code is built from the same name the hotspot would get.
    EXPECT_EQ(m.qr_payload()->view(), "WIFI:T:WPA;S:Vyrn Hotspot;P:harbor-light;;");
    // The code shows the name of the last trigger, not what is typed since.
    write_text(doc, network_control::kHotspotSsid, "Renamed");
    m.sync(doc);
    EXPECT_EQ(m.qr_payload()->view(), "WIFI:T:WPA;S:Vyrn Hotspot;P:harbor-light;;");

    write_bool(doc, network_control::kHotspotApply, true);
    ASSERT_TRUE(settle(m));
    ASSERT_EQ(configured->size(), 1u);
    EXPECT_EQ((*configured)[0].ssid, "Renamed");
    // "60 GHz" is not a band the form knows, so it becomes 0, the automatic choice, and the form
    // is not refused.
    EXPECT_EQ((*configured)[0].band, 0);
    EXPECT_EQ(m.status_line(), "Hotspot is active.");
    EXPECT_EQ(value(network_control::kHotspot), true);
    // Applying also renews the code that is shown. Otherwise it would still name "Vyrn Hotspot"
    // while the hotspot runs as "Renamed", and a phone scanning it would look for the wrong
    // network.
    EXPECT_EQ(m.qr_payload()->view(), "WIFI:T:WPA;S:Renamed;P:harbor-light;;");

    // With a code on the screen, the same button takes it away, and the password inside it goes
    // off the screen too.
    write_bool(doc, network_control::kHotspotQr, true);
    m.sync(doc);
    EXPECT_FALSE(m.qr_shown());
}

}  // namespace network_model_test
