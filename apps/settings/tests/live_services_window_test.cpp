// The panes follow their services while shown. What a service holds is changed behind the open
// window's back (by the service's stand-in itself, as the hardware or another program would)
// and the pane shows it without a refresh or a reopening; a service that stops turns its
// section unavailable, and its return is taken up, in the same open window.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backends/backends.hpp"
#include "backends/testing/private_bus.hpp"
#include "device_pane_window_env.h"
#include "settings/entry.h"
#include "sysbridge/testing/bluez_mock.hpp"
#include "sysbridge/testing/networkmanager_mock.hpp"
#include "sysbridge/testing/power_services.hpp"
#include "sysbridge/testing/time_services.hpp"
#include "vyrn_ui/testing/harness.h"

namespace {

using backends::testing::PrivateBus;
using backends::testing::ScopedEnv;
using device_pane_test::Window;
using vyrn_ui::AccessibilityRole;

// NetworkManager uses the same name for its bus name and its main interface, so this constant
// serves as both, and as the prefix of longer names such as ".Device" and ".Settings".
constexpr const char* kNM = "org.freedesktop.NetworkManager";
constexpr const char* kNMPath = "/org/freedesktop/NetworkManager";
// Interface and member joined with a dot, the form in which bus().call() is given its method
// throughout these tests.
constexpr const char* kProperties = "org.freedesktop.DBus.Properties.Set";

// A service's stand-in on its own private bus.
class StandIn {
  public:
    // stand_in() hands these out as pointers to the base, so deletion goes through here; without a
    // virtual destructor the bus a derived class holds would not be torn down properly.
    virtual ~StandIn() = default;
    // Empty while it runs; else why it cannot (a skip).
    virtual const std::string& reason() const = 0;
    virtual PrivateBus& bus() = 0;
    // The backend component it serves ("network") and the value that forces it.
    virtual std::pair<std::string, std::string> component() const = 0;
    // Points the program at it, with what else it needs (a private sysfs tree).
    virtual ScopedEnv use() = 0;
    // Starts it again after bus().stop_mocks().
    virtual std::string restart() = 0;

    // A property changed as the service itself changes it (with its PropertiesChanged).
    bool set(const std::string& service, const std::string& path, const std::string& iface,
             const std::string& name, const std::string& variant) {
        // Each argument carries its type as a prefix. `variant` has to bring its own as well:
        // "double:41.0" goes out as "variant:double:41.0".
        auto r = bus().call(service, path, kProperties,
                            {"string:" + iface, "string:" + name, "variant:" + variant});
        // A refused call is recorded with its output here, and the false result then stops the
        // test at the ASSERT around `change`.
        EXPECT_TRUE(r.ok()) << r.out << r.err;
        return r.ok();
    }
};

// A stand-in started by a function on a bus of this test's own.
class OnOwnBus final : public StandIn {
  public:
    using Start = std::function<std::string(PrivateBus&)>;
    OnOwnBus(std::string component, std::string forced, Start start)
        : component_(std::move(component)), forced_(std::move(forced)), start_(std::move(start)) {
        if (!bus_.available())
            reason_ = bus_.reason();
        else if (auto why = PrivateBus::dbusmock_unavailable(); !why.empty())
            reason_ = why;
        else
            reason_ = start_(bus_);
    }
    const std::string& reason() const override { return reason_; }
    PrivateBus& bus() override { return bus_; }
    std::pair<std::string, std::string> component() const override { return {component_, forced_}; }
    ScopedEnv use() override { return bus_.use(PrivateBus::As::System); }
    // Runs the same start function on the same bus object, so the environment a test took from
    // use() before the stop still fits after it. Empty on success.
    std::string restart() override { return start_(bus_); }

  private:
    // Declared before the rest, so the bus exists before the constructor's body passes it to
    // start_.
    PrivateBus bus_;
    std::string component_, forced_;
    Start start_;
    std::string reason_;
};

class Power final : public StandIn {
  public:
    const std::string& reason() const override { return s.reason(); }
    PrivateBus& bus() override { return s.bus(); }
    std::pair<std::string, std::string> component() const override { return {"power", "upower"}; }
    ScopedEnv use() override { return s.use(); }
    std::string restart() override { return s.start(); }
    sysbridge::testing::PowerServices s;
};

// Adapts TimeServices in the same way, but cannot be started again, so it does not fit a test that
// stops its service.
class Time final : public StandIn {
  public:
    const std::string& reason() const override { return s.reason(); }
    PrivateBus& bus() override { return s.bus(); }
    std::pair<std::string, std::string> component() const override { return {"time", "timedated"}; }
    ScopedEnv use() override { return s.use(); }
    // Not empty, so a test that asserts on restart() fails with this text instead of waiting for a
    // service that does not return.
    std::string restart() override { return "timedated is not restarted here"; }
    // The zone set here is the one the time zone case expects to see before its change.
    sysbridge::testing::TimeServices s{"Europe/Berlin"};
};

enum class Service { Network, Power, Bluetooth, Time };

std::unique_ptr<StandIn> stand_in(Service s) {
    switch (s) {
        case Service::Network:
            return std::make_unique<OnOwnBus>("network", "networkmanager", [](PrivateBus& bus) {
                return sysbridge::testing::start_networkmanager_mock(bus);
            });
        case Service::Bluetooth:
            return std::make_unique<OnOwnBus>("bluetooth", "bluez", [](PrivateBus& bus) {
                return sysbridge::testing::start_bluez_mock(bus);
            });
        case Service::Power:
            return std::make_unique<Power>();
        case Service::Time:
            return std::make_unique<Time>();
    }
    // Reached only by a value outside the enumerators; the callers use the result without a null
    // check.
    return nullptr;
}

// The text is used as the label of the sidebar row to click, so it has to match that label
// exactly.
const char* section_of(Service s) {
    switch (s) {
        case Service::Network:
            return "Network";
        case Service::Bluetooth:
            return "Bluetooth";
        case Service::Power:
            return "Power";
        case Service::Time:
            return "Time & Date";
    }
    return "";
}

// Empty both when there is no such control and when it has no value. Comparing the empty result
// with a text gives false, so a control that has not appeared yet just keeps the wait going.
std::optional<std::string> value_of(Window& w, std::string_view label, AccessibilityRole role) {
    auto e = w.find(label, role);
    return e ? e->node.value : std::nullopt;
}
// Has three outcomes: on, off, or empty when the toggle is missing or has no state. Compare with
// `== false` to mean off; `!checked(...)` would be true for a missing toggle.
std::optional<bool> checked(Window& w, std::string_view label) {
    auto e = w.find(label, AccessibilityRole::Toggle);
    return e ? e->node.checked : std::nullopt;
}

// What the window shows, for a failure's message.
std::string shown(Window& w) {
    std::string out;
    for (const auto& e : w.accessibility()) {
        // Entries without a label would add only blank lines to the message.
        if (e.node.label.empty()) continue;
        out += "\n  " + e.node.label;
        if (e.node.value) out += " = " + *e.node.value;
    }
    return out;
}

// The window tall enough that every card of the section is in view, opened on the section.
std::unique_ptr<Window> open_on(Service s, const std::function<bool(Window&)>& ready) {
    auto w = std::make_unique<Window>(settings::launch_descriptor(), vyrn_ui::Size{1280, 3200});
    w->settle();
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value. The window comes back even when the section did not get ready, so a caller that
    // depends on that has to check again.
    EXPECT_TRUE(w->click(section_of(s), AccessibilityRole::SidebarRow));
    // A busy machine may keep the first reads slow.
    EXPECT_TRUE(w->run_until([&] { return ready(*w); }, std::chrono::seconds(15)))
        << section_of(s) << " did not show its service; it shows:" << shown(*w);
    w->settle();
    return w;
}

class LiveServicesWindow : public device_pane_test::DevicePaneWindow {};

// Each service's state changed behind the pane's back; the pane follows while it stays open.
TEST_F(LiveServicesWindow, PanesFollowWhatTheirServicesSay) {
    // One change and how the pane looks on either side of it. `before` has to be false once the
    // change is made, or at least `after` false until then; otherwise the case would pass without
    // the pane following anything.
    struct Case {
        const char* what;
        Service service;
        std::function<bool(Window&)> before;
        std::function<bool(StandIn&)> change;
        std::function<bool(Window&)> after;
    };
    // Builds a `change` that sets one battery property. The copies made by [=] are needed: the
    // returned function runs long after the strings passed in here are gone.
    const auto battery = [](const std::string& name, const std::string& variant) {
        return [=](StandIn& s) {
            return s.set(sysbridge::testing::PowerServices::kUPower,
                         sysbridge::testing::PowerServices::kBatteryPath,
                         "org.freedesktop.UPower.Device", name, variant);
        };
    };
    // The text is taken and captured by value, since the function is stored in the table and
    // called later.
    const auto shows = [](std::string text) {
        return [text](Window& w) { return w.find(text).has_value(); };
    };
    const Case cases[] = {
        {"UPower: the battery runs down", Service::Power, shows("Discharging · 64%"),
         battery("Percentage", "double:41.0"), shows("Discharging · 41%")},
        {"UPower: the charger is plugged in", Service::Power, shows("Discharging · 64%"),
         battery("State", "uint32:1"), shows("Charging · 64%")},
        {"power-profiles-daemon: another program picks a profile", Service::Power,
         [](Window& w) {
             return value_of(w, "Power profile", AccessibilityRole::ComboBox) == "Balanced";
         },
         [](StandIn& s) {
             return s.set(sysbridge::testing::PowerServices::kProfiles, "/net/hadess/PowerProfiles",
                          "net.hadess.PowerProfiles", "ActiveProfile", "string:power-saver");
         },
         [](Window& w) {
             return value_of(w, "Power profile", AccessibilityRole::ComboBox) == "Power Saver";
         }},
        {"NetworkManager: Wi-Fi is turned off", Service::Network, shows("Connected to Harbor Home"),
         [](StandIn& s) { return s.set(kNM, kNMPath, kNM, "WirelessEnabled", "boolean:false"); },
         [](Window& w) { return w.find("Wi-Fi is off") && checked(w, "Wi-Fi") == false; }},
        {"NetworkManager: the cable is pulled (the device's state)", Service::Network,
         shows("192.168.1.40"),
         [](StandIn& s) {
             // One side has to be a std::string here, as two plain character pointers cannot be
             // added.
             return s.set(kNM, std::string(kNMPath) + "/Devices/eth0", kNM + std::string(".Device"),
                          "State", "uint32:20");
         },
         shows("Plug in an Ethernet cable to use a wired connection.")},
        {"NetworkManager: another program connects the VPN (the active connections)",
         Service::Network, [](Window& w) { return checked(w, "Office VPN") == false; },
         [](StandIn& s) {
             // Activation takes the object path of a profile, which is looked up by the profile's
             // UUID rather than assumed.
             auto found = s.bus().call(kNM, std::string(kNMPath) + "/Settings",
                                       std::string(kNM) + ".Settings.GetConnectionByUuid",
                                       {"string:5b8f0c1e-1111-4a1b-9c2d-000000000001"});
             const auto at = found.out.find("object path \"");
             EXPECT_NE(at, std::string::npos) << found.out << found.err;
             // Without this stop, npos + 13 would wrap round to 12 and cut a meaningless piece out
             // of the output.
             if (at == std::string::npos) return false;
             // The searched text, with its opening quote, is 13 characters long, so this is where
             // the path begins. With object path "/a/b" at offset 0, the path starts at 13, the
             // closing quote is at 17, and the 4 characters between are /a/b.
             const auto from = at + 13;
             const std::string profile = found.out.substr(from, found.out.find('"', from) - from);
             // The two "/" paths name no device and no specific object, which leaves that choice
             // to NetworkManager.
             auto r = s.bus().call(kNM, kNMPath, std::string(kNM) + ".ActivateConnection",
                                   {"objpath:" + profile, "objpath:/", "objpath:/"});
             EXPECT_TRUE(r.ok()) << r.out << r.err;
             return r.ok();
         },
         [](Window& w) { return checked(w, "Office VPN") == true; }},
        {"NetworkManager: another program takes the Wi-Fi connection down", Service::Network,
         shows("Connected to Harbor Home"),
         [](StandIn& s) {
             // Taking a connection down needs the path of the active connection, not of its
             // profile, so it is read from the Wi-Fi device first.
             auto active = s.bus().call(
                 kNM, std::string(kNMPath) + "/Devices/wlan0",
                 "org.freedesktop.DBus.Properties.Get",
                 {"string:" + std::string(kNM) + ".Device", "string:ActiveConnection"});
             const auto at = active.out.find("object path \"");
             EXPECT_NE(at, std::string::npos) << active.out << active.err;
             if (at == std::string::npos) return false;
             const auto from = at + 13;
             const std::string path = active.out.substr(from, active.out.find('"', from) - from);
             auto r = s.bus().call(kNM, kNMPath, std::string(kNM) + ".DeactivateConnection",
                                   {"objpath:" + path});
             EXPECT_TRUE(r.ok()) << r.out << r.err;
             return r.ok();
         },
         [](Window& w) {
             // Both halves count: the connected text has to go, and the network has to be offered
             // again. A pane that merely went blank would satisfy the first alone.
             return !w.find("Connected to Harbor Home") && w.find("Connect to Harbor Home");
         }},
        {"BlueZ: the adapter is switched off", Service::Bluetooth,
         [](Window& w) { return checked(w, "Bluetooth") == true; },
         [](StandIn& s) {
             return s.set("org.bluez", sysbridge::testing::kBlueZAdapter, "org.bluez.Adapter1",
                          "Powered", "boolean:false");
         },
         [](Window& w) { return checked(w, "Bluetooth") == false; }},
        {"BlueZ: the headphones disconnect", Service::Bluetooth, shows("Connected · Battery 80%"),
         [](StandIn& s) {
             return s.set("org.bluez", sysbridge::testing::kBlueZHeadphones, "org.bluez.Device1",
                          "Connected", "boolean:false");
         },
         [](Window& w) {
             // The headphones have to stay listed; only their connected line goes.
             return !w.find("Connected · Battery 80%") && w.find("Harbor Headphones");
         }},
        {"BlueZ: the mouse connects", Service::Bluetooth,
         [](Window& w) {
             return w.find("settings.bluetooth.connect.[dev_F4_73_35_9C_20_02]").has_value();
         },
         [](StandIn& s) {
             return s.set("org.bluez", sysbridge::testing::kBlueZMouse, "org.bluez.Device1",
                          "Connected", "boolean:true");
         },
         [](Window& w) {
             // The button to connect has to be replaced by the one to disconnect, not joined by
             // it.
             return w.find("settings.bluetooth.disconnect.[dev_F4_73_35_9C_20_02]") &&
                    !w.find("settings.bluetooth.connect.[dev_F4_73_35_9C_20_02]");
         }},
        {"timedated: another program sets the zone", Service::Time,
         [](Window& w) {
             return value_of(w, "Time zone", AccessibilityRole::ComboBox) == "Europe/Berlin";
         },
         [](StandIn& s) {
             // Goes through the service's own method, as another program would, instead of setting
             // the property. The final false asks for no interactive authorization.
             auto r = s.bus().call(sysbridge::testing::TimeServices::kTimedate,
                                   sysbridge::testing::TimeServices::kPath,
                                   "org.freedesktop.timedate1.SetTimezone",
                                   {"string:Asia/Tokyo", "boolean:false"});
             EXPECT_TRUE(r.ok()) << r.out << r.err;
             return r.ok();
         },
         [](Window& w) {
             return value_of(w, "Time zone", AccessibilityRole::ComboBox) == "Asia/Tokyo";
         }},
        {"timedated: another program turns network time off", Service::Time,
         [](Window& w) { return checked(w, "Set time automatically") == true; },
         [](StandIn& s) {
             auto r = s.bus().call(sysbridge::testing::TimeServices::kTimedate,
                                   sysbridge::testing::TimeServices::kPath,
                                   "org.freedesktop.timedate1.SetNTP",
                                   {"boolean:false", "boolean:false"});
             EXPECT_TRUE(r.ok()) << r.out << r.err;
             return r.ok();
         },
         [](Window& w) { return checked(w, "Set time automatically") == false; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto service = stand_in(c.service);
        // Skipping returns from the whole test, so the cases after this one are not run either.
        if (!service->reason().empty()) GTEST_SKIP() << service->reason();
        auto env = service->use();
        const auto [component, forced] = service->component();
        env.set(backends::variable_for(component), forced);
        auto w = open_on(c.service, c.before);
        // open_on() does not stop the test when the section fails to get ready. Without this
        // check, a state that already matched `after` could pass for a followed change.
        ASSERT_TRUE(c.before(*w));
        ASSERT_TRUE(c.change(*service));
        // Nothing else moves the pane: no click, no refresh, no reopening. A loaded machine
        // may keep the read slow.
        EXPECT_TRUE(w->run_until([&] { return c.after(*w); }, std::chrono::seconds(15)))
            << "it shows:" << shown(*w);
    }
}

// A service that stops turns its section unavailable in the open window, and its return is
// taken up without reopening; nothing is forced and no simulated device is chosen, so the
// probes decide, on a machine that runs nothing but the stand-in. (Bluetooth has its own such
// test beside its other BlueZ tests.)
TEST_F(LiveServicesWindow, SectionsTurnUnavailableWhenTheirServiceStopsAndComeBackWithIt) {
    // `there` is checked three times: before the stop, as false during it, and after the return.
    struct Case {
        Service service;
        std::function<bool(Window&)> there;
        std::vector<std::string> gone;  // what the section says without the service
    };
    // Both services here have a restart() that really starts them again, which the test relies on.
    const Case cases[] = {
        {Service::Network,
         [](Window& w) { return w.find("Connected to Harbor Home").has_value(); },
         {"Network unavailable", "NetworkManager is not running."}},
        {Service::Power,
         [](Window& w) { return w.find("Discharging · 64%").has_value(); },
         {"Battery unavailable", "Power-profile service unavailable"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(section_of(c.service));
        auto service = stand_in(c.service);
        if (!service->reason().empty()) GTEST_SKIP() << service->reason();
        auto env = service->use();
        // A port reported free, so that looking for printers does not find a CUPS server the
        // machine may run.
        const int cups_port = backends::testing::free_loopback_port();
        // The session bus is the private one too, and PipeWire is looked for in the test's own
        // folder, so the machine's real services do not answer in place of absent ones.
        env.set("VYRN_DEVICE_STATE", std::nullopt)
            .set("DBUS_SESSION_BUS_ADDRESS", service->bus().address())
            .set("CUPS_SERVER", "127.0.0.1:" + std::to_string(cups_port))
            .set("PIPEWIRE_RUNTIME_DIR", (root() / "run").string())
            .set("PIPEWIRE_REMOTE", std::nullopt);
        // A backend choice inherited from the environment would bypass the probes, so each is
        // cleared: "NETWORK" becomes VYRN_NETWORK_BACKEND, and so on.
        for (const char* component : {"NETWORK", "BLUETOOTH", "POWER", "PRINTING", "TIME",
                                      "DISPLAYS", "FIRMWARE", "PRIVACY", "USERS", "AUDIO"})
            env.set(std::string("VYRN_") + component + "_BACKEND", std::nullopt);
        auto w = open_on(c.service, c.there);

        service->bus().stop_mocks();
        EXPECT_TRUE(w->run_until(
            [&] {
                // All the texts have to be there in the same pass; one missing text keeps the wait
                // going.
                for (const auto& text : c.gone)
                    if (!w->find(text)) return false;
                return true;
            },
            std::chrono::seconds(10)));
        // The messages alone are not enough: a pane that added them above its old content would
        // fail here.
        EXPECT_FALSE(c.there(*w));

        // An empty string means it started; any other result is the reason, and waiting for the
        // section to return would be pointless.
        ASSERT_EQ(service->restart(), "");
        EXPECT_TRUE(w->run_until([&] { return c.there(*w); }, std::chrono::seconds(10)));
        // The section has to drop its unavailable messages as well as show the service's state
        // again.
        for (const auto& text : c.gone) EXPECT_FALSE(w->find(text)) << text;
    }
}

}  // namespace
