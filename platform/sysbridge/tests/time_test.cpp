/*
 * Compares the zone reader and the time calls with the C library, and checks zone listing, network
 * time and failures against the fixture's device state. The reference depends on TZ, which belongs
 * to the whole process: code that sets it must call tzset, and must put the old value back
 * afterwards. Zone lookups can likewise be redirected through TZDIR.
 */
#include <stdlib.h>
#include <time.h>

#include <fstream>
#include <regex>
#include <sysbridge/time.hpp>

#include "device_fixture.hpp"
#include "tzfile.hpp"

namespace sysbridge::time {
namespace {

using device::Json;
namespace tzd = sysbridge::time::detail;

// The C library's offset for a zone at an instant, as the reference.
long libc_utoff(const std::string& zone, std::int64_t t) {
    // The leading colon makes the C library take the value as the name of a zone file and not as a
    // POSIX rule. TZ stays changed on return, so the caller has to restore it.
    setenv("TZ", (":" + zone).c_str(), 1);
    // localtime_r is not required to look at TZ again by itself, so the new zone is loaded here.
    tzset();
    time_t tt = static_cast<time_t>(t);
    struct tm tm {};
    localtime_r(&tt, &tm);
    return tm.tm_gmtoff;
}

TEST(ZoneFiles, OffsetsAgreeWithTheCLibraryAcrossCenturies) {
    // The set covers quarter-hour and half-hour offsets, both hemispheres, a zone without seasonal
    // changes, and Dublin, whose data can describe winter time as the deviation.
    const char* zones[] = {"Europe/Berlin",     "America/New_York",
                           "Australia/Sydney",  "Asia/Kolkata",
                           "America/Sao_Paulo", "Pacific/Chatham",
                           "Europe/Dublin",     "America/St_Johns",
                           "Africa/Casablanca", "UTC"};
    const char* saved = getenv("TZ");
    // A copy, because the setenv calls in the loop may invalidate the pointer from getenv.
    std::string saved_tz = saved ? saved : "";
    for (const char* zone : zones) {
        SCOPED_TRACE(zone);
        auto z = tzd::load_zone(zone);
        ASSERT_TRUE(z) << z.error();
        // Every 3 days and 7 hours from 1950 to 2100: crosses every transition season,
        // and the years past the file's last transition use its rule footer.
        for (std::int64_t t = -631152000; t < 4102444800; t += 3 * 86400 + 7 * 3600) {
            // The step is not a whole number of days, so the hour of day moves by 7 with each step
            // and does not stay at midnight. That makes about 16,600 instants per zone.
            ASSERT_EQ((*z)->utoff_at(t), libc_utoff(zone, t)) << "at " << t;
        }
    }
    if (saved)
        setenv("TZ", saved_tz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(ZoneFiles, PosixRulesParseOrFailClearly) {
    struct Case {
        const char* rule;
        std::int64_t t;
        std::int32_t utoff;
    };
    // POSIX counts offsets west of Greenwich as positive, so -5:30 means 5 * 3600 + 30 * 60 =
    // 19800 seconds east. EST5EDT names no dates and falls back to a default rule. The two CET
    // cases lie one second apart on either side of the spring change. XXX3YYY gives no summer
    // offset, so it is one hour ahead of standard: -10800 + 3600 = -7200.
    const Case good[] = {
        {"UTC0", 0, 0},
        {"<+0530>-5:30", 0, 19800},
        {"EST5EDT", 1688169600 /* 2023-07-01 */, -14400},
        {"EST5EDT", 1672531200 /* 2023-01-01 */, -18000},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1679792400 /* 2023-03-26 01:00Z */, 7200},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1679792399, 3600},
        {"IST-1GMT0,M10.5.0,M3.5.0/1", 1688169600, 3600},  // Dublin: summer is standard time
        {"IST-1GMT0,M10.5.0,M3.5.0/1", 1672531200, 0},
        {"<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", 1688169600, -7200},
        {"XXX3YYY,J60/0,300", 1688169600, -7200},
    };
    for (const auto& c : good) {
        auto tz = tzd::parse_posix_tz(c.rule);
        ASSERT_TRUE(tz) << c.rule << ": " << tz.error();
        EXPECT_EQ(tz->utoff_at(c.t), c.utoff) << c.rule;
    }
    // Rejected in turn: an empty rule, an abbreviation under three letters, a missing offset,
    // month 13, a start without an end, an unclosed bracket and an hour that is out of range.
    for (const char* bad : {"", "AB0", "CET", "CET-1CEST,M13.5.0,M10.5.0", "CET-1CEST,M3.5.0",
                            "<CET-1", "CET-1CEST,M3.5.0,M10.5.0/200"})
        EXPECT_FALSE(tzd::parse_posix_tz(bad)) << bad;
    EXPECT_FALSE(tzd::parse_tzif("TZif2 but far too short"));
    EXPECT_FALSE(tzd::load_zone("../../etc/passwd"));
    EXPECT_EQ(tzd::load_zone("Mars/Olympus_Mons").error(),
              "time zone \"Mars/Olympus_Mons\" is not installed");
}

class TimeTest : public sysbridge::testing::DeviceTest {
  protected:
    // One test points TZDIR at its own temporary folder. Clearing it here also covers a test that
    // stops early at a failed assertion, so later tests find the installed database again.
    void TearDown() override { unsetenv("TZDIR"); }
};

TEST_F(TimeTest, DateAndClockAreFormattedInTheDeviceZone) {
    const std::regex date_re(
        "(Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday) [1-9][0-9]? "
        "(January|February|March|April|May|June|July|August|September|October|November|December) "
        "[0-9]{4}");
    // The reference and the calls under test read the clock at slightly different moments, so one
    // mismatch is allowed and everything is computed again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The reference: the C library's local time in the same zone at the same instant.
        const char* saved = getenv("TZ");
        std::string saved_tz = saved ? saved : "";
        setenv("TZ", ":Pacific/Chatham", 1);
        tzset();
        edit([](Json& d) {
            d["time"]["timezone"] = "Pacific/Chatham";
            d["time"]["offset_seconds"] = 3600 * 5;
        });
        // The leading colons are needed because inside this namespace the bare name time means
        // sysbridge::time. The five hours match the offset just stored in the device state.
        time_t now = ::time(nullptr) + 3600 * 5;
        struct tm tm {};
        localtime_r(&now, &tm);
        char want24[16], want12[16], wantdate[64];
        strftime(want24, sizeof want24, "%H:%M", &tm);
        strftime(want12, sizeof want12, "%I:%M %p", &tm);
        strftime(wantdate, sizeof wantdate, "%A %e %B %Y", &tm);
        if (saved)
            setenv("TZ", saved_tz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        // TZ is already restored, so a correct answer has to come from the zone in the device
        // state and not from the process environment.
        auto h24 = now_clock(true), h12 = now_clock(false), date = now_date();
        ASSERT_TRUE(h24) << h24.error();
        ASSERT_TRUE(h12 && date);
        // strftime pads a single-digit hour with a zero and a single-digit day with a space. Both
        // are removed here, so "Monday  5 May" becomes "Monday 5 May".
        std::string w12 = want12, wdate = wantdate;
        if (w12[0] == '0') w12.erase(0, 1);  // "02:05 PM" reads "2:05 PM"
        while (wdate.find("  ") != std::string::npos) wdate.erase(wdate.find("  "), 1);
        // Only the first attempt may be repeated; on the second, a mismatch goes on to the
        // expectations and fails.
        if (*h24 != want24 && attempt == 0) continue;  // a minute turned over in between
        EXPECT_EQ(*h24, want24);
        EXPECT_EQ(*h12, w12);
        EXPECT_EQ(*date, wdate);
        EXPECT_TRUE(std::regex_match(*date, date_re)) << *date;
        break;
    }
}

TEST_F(TimeTest, SyncStatusNtpAndZoneChanges) {
    auto s = get_time_sync_status();
    EXPECT_EQ(s.timezone, "Europe/Berlin");
    EXPECT_EQ(s.source, "ntp.example.org");
    EXPECT_EQ(s.ntp_enabled, true);
    EXPECT_EQ(s.synchronized, true);
    EXPECT_EQ(get_ntp(), true);

    ASSERT_TRUE(set_ntp(false));
    EXPECT_EQ(get_ntp(), false);
    // Turning network time off must also end the synchronized state, and turning it on brings that
    // back.
    EXPECT_EQ(get_time_sync_status().synchronized, false);
    ASSERT_TRUE(set_ntp(true));
    EXPECT_EQ(get_time_sync_status().synchronized, true);

    auto zones = list_timezones();
    ASSERT_TRUE(zones) << zones.error();
    // Checked first because the binary searches below give reliable answers only on a sorted list.
    EXPECT_TRUE(std::is_sorted(zones->begin(), zones->end()));
    for (const char* z : {"Europe/Berlin", "America/New_York", "UTC", "Asia/Calcutta"})
        EXPECT_TRUE(std::binary_search(zones->begin(), zones->end(), std::string(z))) << z;
    ASSERT_TRUE(set_timezone("America/New_York"));
    EXPECT_EQ(get_time_sync_status().timezone, "America/New_York");
    // Apart from unknown names, this covers a path that climbs out of the database, an empty name
    // and wrong letter case, since zone names are case-sensitive.
    for (const char* bad : {"Mars/Olympus_Mons", "../../etc/passwd", "", "europe/berlin"})
        EXPECT_FAILS_UNCHANGED(set_timezone(bad), "is not an installed time zone");
}

TEST_F(TimeTest, ZoneListComesFromTheInstalledDatabase) {
    const auto dir = tmp.dir() / "zoneinfo";
    std::filesystem::create_directories(dir / "Europe");
    std::filesystem::copy_file("/usr/share/zoneinfo/Europe/Berlin", dir / "Europe" / "Berlin");
    // The index names three zones, two as Z lines and Busingen as a link, but only Berlin was
    // copied as a file. Being listed in the index is therefore not enough.
    std::ofstream(dir / "tzdata.zi")
        << "# version test\nZ Europe/Berlin 0:53:28 - LMT 1893 Ap\n"
           "L Europe/Berlin Europe/Busingen\nZ Europe/Paris 0:9:21 - LMT\n";
    setenv("TZDIR", dir.c_str(), 1);
    auto zones = list_timezones();
    ASSERT_TRUE(zones) << zones.error();
    EXPECT_EQ(*zones, std::vector<std::string>{"Europe/Berlin"});  // the others have no file
    EXPECT_FAILS_UNCHANGED(set_timezone("Europe/Paris"), "is not an installed time zone");
    // A folder that does not exist gives a different error from a zone that is missing in an
    // existing database, for listing and setting alike.
    setenv("TZDIR", (tmp.dir() / "nothing").c_str(), 1);
    EXPECT_NE(list_timezones().error().find("no time zone database is installed"),
              std::string::npos);
    EXPECT_FAILS_UNCHANGED(set_timezone("Europe/Berlin"), "no time zone database");
}

TEST_F(TimeTest, FaultsAndBadDeviceState) {
    set_fault("time.now_date", "clock unreadable");
    EXPECT_EQ(now_date().error(), "clock unreadable");
    set_fault("time.now_clock", "clock unreadable");
    EXPECT_EQ(now_clock(true).error(), "clock unreadable");
    set_fault("time.get_ntp", "timedated timed out");
    EXPECT_EQ(get_ntp().error(), "timedated timed out");
    set_fault("time.list_timezones", "timedated timed out");
    EXPECT_EQ(list_timezones().error(), "timedated timed out");
    set_fault("time.get_time_sync_status", "timedated timed out");
    // This call has no error result, so its fault shows as an empty timezone.
    EXPECT_FALSE(get_time_sync_status().timezone);
    set_fault("time.set_ntp", "not authorized");
    EXPECT_FAILS_UNCHANGED(set_ntp(false), "not authorized");
    set_fault("time.set_timezone", "not authorized");
    EXPECT_FAILS_UNCHANGED(set_timezone("UTC"), "not authorized");

    // The earlier faults are removed first; otherwise now_clock would still answer "clock
    // unreadable" and the unknown zone would never be reached.
    edit([](Json& d) {
        d["faults"] = Json::object();
        d["time"]["timezone"] = "Nowhere/Special";
    });
    EXPECT_EQ(now_clock(true).error(), "time zone \"Nowhere/Special\" is not installed");
    edit([](Json& d) { d.erase("time"); });
    EXPECT_EQ(get_ntp().error(), "the time service is not running");
    EXPECT_FALSE(get_time_sync_status().ntp_enabled);
}

}  // namespace
}  // namespace sysbridge::time
