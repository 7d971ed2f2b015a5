#pragma once
// For tests: the power-profile daemon and UPower as python3-dbusmock templates on a private
// bus, with a laptop battery that has what the templates lack (ChargeCycles, EnergyFullDesign,
// NativePath, GetHistory), and a private sysfs tree holding its charge threshold.
//
//   sysbridge::testing::PowerServices services;
//   if (!services.ready()) GTEST_SKIP() << services.reason();
//   auto env = services.use();  // power and battery calls now reach these services
//
// The battery: 64 %, discharging, 321 cycles, 100 Wh of 108.7 Wh designed (health 92 %),
// named BAT0, with three history samples (75, 70, 64 %); its stop threshold is 100 %.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "backends/testing/private_bus.hpp"

namespace sysbridge::testing {

class PowerServices {
  public:
    static constexpr const char* kUPower = "org.freedesktop.UPower";
    static constexpr const char* kProfiles = "net.hadess.PowerProfiles";
    static constexpr const char* kBatteryPath = "/org/freedesktop/UPower/devices/mock_BAT0";

    PowerServices() {
        if (!bus_.available()) {
            reason_ = bus_.reason();
            return;
        }
        if (auto why = backends::testing::PrivateBus::dbusmock_unavailable(); !why.empty()) {
            reason_ = why;
            return;
        }
        reason_ = start();
        if (!reason_.empty()) return;
        sysfs_ = bus_.dir() / "sys";
        std::filesystem::create_directories(battery_dir());
        set_threshold_file("100");
    }

    // Starts both services with the battery: at construction, and again after
    // bus().stop_mocks(). Empty on success, otherwise what went wrong.
    std::string start() {
        if (auto why = bus_.start_template("upower", kUPower); !why.empty()) return why;
        if (auto why = bus_.start_template("power_profiles_daemon", kProfiles); !why.empty())
            return why;
        const std::vector<std::vector<std::string>> setup = {
            {"/org/freedesktop/UPower", "org.freedesktop.DBus.Mock.AddDischargingBattery",
             "string:mock_BAT0", "string:Test battery", "double:64.0", "int64:3600"},
            {kBatteryPath, "org.freedesktop.DBus.Mock.AddProperty",
             "string:org.freedesktop.UPower.Device", "string:ChargeCycles", "variant:int32:321"},
            {kBatteryPath, "org.freedesktop.DBus.Mock.AddProperty",
             "string:org.freedesktop.UPower.Device", "string:EnergyFullDesign",
             "variant:double:108.7"},
            {kBatteryPath, "org.freedesktop.DBus.Mock.AddProperty",
             "string:org.freedesktop.UPower.Device", "string:NativePath", "variant:string:BAT0"},
            {kBatteryPath, "org.freedesktop.DBus.Mock.AddMethod",
             "string:org.freedesktop.UPower.Device", "string:GetHistory", "string:suu",
             "string:a(udu)",
             "string:ret = [(1700000300, 64.0, 2), (1700000100, 75.0, 2), (1700000200, 70.0, 2)]"},
        };
        for (const auto& call : setup) {
            std::vector<std::string> args(call.begin() + 2, call.end());
            auto r = bus_.call(kUPower, call[0], call[1], args);
            if (!r.ok()) return "the UPower mock refused " + call[1] + ": " + r.err;
        }
        return {};
    }

    bool ready() const { return reason_.empty(); }
    const std::string& reason() const { return reason_; }
    backends::testing::PrivateBus& bus() { return bus_; }

    // Points this process's power and battery calls at the services while the handle lives.
    [[nodiscard]] backends::testing::ScopedEnv use() const {
        backends::testing::ScopedEnv env = bus_.use(backends::testing::PrivateBus::As::System);
        env.set("VYRN_POWER_BACKEND", std::string("upower"));
        env.set("VYRN_SYSFS_ROOT", sysfs_.string());
        return env;
    }
    // The same for a child process.
    std::vector<std::string> child_env() const {
        return {"DBUS_SYSTEM_BUS_ADDRESS=" + bus_.address(), "VYRN_POWER_BACKEND=upower",
                "VYRN_SYSFS_ROOT=" + sysfs_.string()};
    }

    std::filesystem::path battery_dir() const { return sysfs_ / "class" / "power_supply" / "BAT0"; }
    std::filesystem::path threshold_file() const {
        return battery_dir() / "charge_control_end_threshold";
    }
    void set_threshold_file(const std::string& text) const {
        std::ofstream(threshold_file()) << text << "\n";
    }
    std::string threshold() const {
        std::ifstream in(threshold_file());
        std::string v;
        in >> v;
        return v;
    }
    // Sets a property of the battery as UPower does when the hardware changes (with
    // PropertiesChanged): "Percentage", "double:41.0".
    bool set_battery(const std::string& name, const std::string& variant) const {
        return bus_
            .call(kUPower, kBatteryPath, "org.freedesktop.DBus.Properties.Set",
                  {"string:org.freedesktop.UPower.Device", "string:" + name, "variant:" + variant})
            .ok();
    }

    // The daemon's ActiveProfile as dbus-send prints it ("performance"), empty when unreadable.
    std::string active_profile() const {
        auto r =
            bus_.call(kProfiles, "/net/hadess/PowerProfiles", "org.freedesktop.DBus.Properties.Get",
                      {"string:net.hadess.PowerProfiles", "string:ActiveProfile"});
        const auto at = r.out.find("string \"");
        if (!r.ok() || at == std::string::npos) return {};
        const auto from = at + 8;
        return r.out.substr(from, r.out.find('"', from) - from);
    }

  private:
    backends::testing::PrivateBus bus_;
    std::filesystem::path sysfs_;
    std::string reason_;
};

}  // namespace sysbridge::testing
