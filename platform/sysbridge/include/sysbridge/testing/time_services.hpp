#pragma once
// For tests: systemd-timedated as python3-dbusmock's template on a private bus, with what the
// template lacks and the real service has: ListTimezones, a SetTimezone that refuses an id it
// does not list ("Invalid or not installed time zone '%s'"), a SetNTP that refuses while CanNTP
// is false; and timesyncd's manager with a ServerName.
//
//   sysbridge::testing::TimeServices services("Europe/Berlin");
//   if (!services.ready()) GTEST_SKIP() << services.reason();
//   auto env = services.use();  // time calls now reach these services
//
// The zones it accepts are kZones; it starts in the zone given (the template's own default,
// "Etc/Utc", is not a real zone), with NTP on and synchronised.

#include <string>
#include <vector>

#include "backends/testing/private_bus.hpp"

namespace sysbridge::testing {

class TimeServices {
  public:
    static constexpr const char* kTimedate = "org.freedesktop.timedate1";
    static constexpr const char* kPath = "/org/freedesktop/timedate1";
    static constexpr const char* kTimesync = "org.freedesktop.timesync1";
    static constexpr const char* kServer = "ntp.mock.example";
    static inline const std::vector<std::string> kZones = {"America/New_York", "Asia/Tokyo",
                                                           "Australia/Sydney", "Europe/Berlin",
                                                           "Europe/London",    "UTC"};

    explicit TimeServices(const std::string& zone = "Europe/Berlin") {
        if (!bus_.available()) {
            reason_ = bus_.reason();
            return;
        }
        if (auto why = backends::testing::PrivateBus::dbusmock_unavailable(); !why.empty()) {
            reason_ = why;
            return;
        }
        if (auto why =
                bus_.start_template("timedated", kTimedate, R"({"Timezone":")" + zone + R"("})");
            !why.empty()) {
            reason_ = why;
            return;
        }
        std::string listed = "[";
        for (const auto& z : kZones) listed += "'" + z + "',";
        listed += "]";
        const std::string iface = "string:org.freedesktop.timedate1";
        const std::vector<std::vector<std::string>> setup = {
            {"string:ListTimezones", "string:", "string:as", "string:ret = " + listed},
            {"string:SetTimezone", "string:sb", "string:",
             "string:if args[0] not in " + listed +
                 ": raise dbus.exceptions.DBusException(\"Invalid or not installed time zone "
                 "'%s'\" % args[0], name='org.freedesktop.timedate1.InvalidTimeZone')\n"
                 "self.Set('org.freedesktop.timedate1', 'Timezone', args[0])"},
            {"string:SetNTP", "string:bb", "string:",
             "string:if not self.Get('org.freedesktop.timedate1', 'CanNTP'): raise "
             "dbus.exceptions.DBusException('NTP not supported', "
             "name='org.freedesktop.timedate1.NoNTPSupport')\n"
             "self.Set('org.freedesktop.timedate1', 'NTP', args[0])\n"
             "self.Set('org.freedesktop.timedate1', 'NTPSynchronized', args[0])"},
        };
        for (const auto& m : setup) {
            std::vector<std::string> args{iface};
            args.insert(args.end(), m.begin(), m.end());
            if (auto r = bus_.call(kTimedate, kPath, "org.freedesktop.DBus.Mock.AddMethod", args);
                !r.ok()) {
                reason_ = "the timedated mock refused " + m[0] + ": " + r.err;
                return;
            }
        }
        if (auto why = bus_.start_plain_mock(kTimesync, "/org/freedesktop/timesync1",
                                             "org.freedesktop.timesync1.Manager");
            !why.empty()) {
            reason_ = why;
            return;
        }
        if (auto r = bus_.call(kTimesync, "/org/freedesktop/timesync1",
                               "org.freedesktop.DBus.Mock.AddProperty",
                               {"string:org.freedesktop.timesync1.Manager", "string:ServerName",
                                std::string("variant:string:") + kServer});
            !r.ok()) {
            reason_ = "the timesyncd mock refused ServerName: " + r.err;
            return;
        }
    }

    bool ready() const { return reason_.empty(); }
    const std::string& reason() const { return reason_; }
    backends::testing::PrivateBus& bus() { return bus_; }

    // Points this process's time calls at the services while the handle lives.
    [[nodiscard]] backends::testing::ScopedEnv use() const {
        backends::testing::ScopedEnv env = bus_.use(backends::testing::PrivateBus::As::System);
        env.set("VYRN_TIME_BACKEND", std::string("timedated"));
        return env;
    }
    // The same for a child process.
    std::vector<std::string> child_env() const {
        return {"DBUS_SYSTEM_BUS_ADDRESS=" + bus_.address(), "VYRN_TIME_BACKEND=timedated"};
    }

    // A property of timedated as dbus-send prints its value ("Europe/Berlin", "true"); empty
    // when it cannot be read.
    std::string property(const std::string& name) const {
        auto r = bus_.call(kTimedate, kPath, "org.freedesktop.DBus.Properties.Get",
                           {"string:org.freedesktop.timedate1", "string:" + name});
        if (!r.ok()) return {};
        for (const char* kind : {"string \"", "boolean "}) {
            const auto at = r.out.find(kind);
            if (at == std::string::npos) continue;
            const auto from = at + std::string(kind).size();
            if (kind[0] == 's') return r.out.substr(from, r.out.find('"', from) - from);
            return r.out.substr(from, r.out.find_first_of(" \n", from) - from);
        }
        return {};
    }
    // Changes a property of timedated as the service would by itself.
    bool set_property(const std::string& name, const std::string& variant) const {
        return bus_
            .call(kTimedate, kPath, "org.freedesktop.DBus.Properties.Set",
                  {"string:org.freedesktop.timedate1", "string:" + name, "variant:" + variant})
            .ok();
    }
    // The calls timedated received, as dbus-send prints GetCalls.
    std::string calls() const {
        return bus_.call(kTimedate, kPath, "org.freedesktop.DBus.Mock.GetCalls").out;
    }

  private:
    backends::testing::PrivateBus bus_;
    std::string reason_;
};

}  // namespace sysbridge::testing
