// The Time & Date pane's parts without a window: the zone table, the map's hit testing and
// stepping, zone detection, the texts it shows, and the model's reads and minute refresh.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "crdt/document.h"
#include "sections/time_date/model.h"
#include "sections/time_date/resources.h"
#include "sections/time_date/zone_map.h"
#include "vyrn_ui/testing/harness.h"
#include "vyrn_ui/widget/control.h"

namespace {

namespace fs = std::filesystem;
using namespace settings::sections::time_date;
using vyrn_ui::Key;
using vyrn_ui::Point;

// Checks the Time & Date pane from its plain functions up to its model. Coordinates, zone tables,
// zone detection and texts run through tables of cases; the map is a real widget in a Harness that
// clicks and presses keys; the model gets a platform made of lambdas and is synced until its
// workers have answered. Tests that read zone files put them in a TempDir, which is deleted with
// its contents when it goes out of scope.
class TempDir {
  public:
    TempDir() {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/settings-time-XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~TempDir() {
        // With an error code remove_all reports failure without throwing, which would end the
        // program from a destructor.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// ---- The zone table ------------------------------------------------------------------------

TEST(ZoneTable, Coordinates) {
    // No value in degrees means that the text must be refused.
    struct Case {
        const char* text;
        bool latitude;
        std::optional<double> degrees;
    };
    // The digits are degrees, minutes and optional seconds, with two degree digits for a latitude
    // and three for a longitude: +404251 is 40 + 42/60 + 51/3600, about 40.714. The limits are
    // inclusive, so +9000 passes while +9030, which is 90.5, does not.
    const Case cases[] = {
        {"+5230", true, 52.5},
        {"-3436", true, -(34 + 36 / 60.0)},
        {"+404251", true, 40 + 42 / 60.0 + 51 / 3600.0},
        {"-0740023", false, -(74 + 0 / 60.0 + 23 / 3600.0)},
        {"+9000", true, 90.0},          // the pole itself
        {"+9030", true, std::nullopt},  // beyond it
        {"+18000", false, 180.0},
        {"+18001", false, std::nullopt},
        {"-1800001", false, std::nullopt},
        {"+5260", true, std::nullopt},    // minutes must be below 60
        {"+525060", true, std::nullopt},  // and seconds
        {"5230", true, std::nullopt},     // no sign
        {"+523", true, std::nullopt},     // wrong length
        {"+01322", true, std::nullopt},   // a longitude's length read as a latitude
        {"+52a0", true, std::nullopt},
        {"", true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto v = parse_coordinate(c.text, c.latitude);
        // Fatal, because the comparison below reads the expected value, which is empty for refused
        // texts.
        ASSERT_EQ(v.has_value(), c.degrees.has_value());
        if (v) {
            EXPECT_NEAR(*v, *c.degrees, 1e-12);
        }
    }
}

TEST(ZoneTable, LinesThatPlaceAZoneAndLinesThatDoNot) {
    // Latitude and longitude are whole millionths of a degree.
    struct Placed {
        std::string id, region, city;
        std::int32_t lat, lon;
    };
    struct Case {
        const char* name;
        std::string table;
        std::vector<std::string> known;
        std::vector<Placed> placed;  // in the map's order
    };
    // The ids taken as known; a line of the table is kept only if its zone is among them.
    const std::vector<std::string> all = {"America/Argentina/Buenos_Aires", "America/New_York",
                                          "Europe/Berlin", "UTC", "Asia/Tokyo"};
    // The region is the part before the first slash. In the rest a further slash becomes a middle
    // dot and an underscore a space. -3436 is 34 + 36/60 = 34.6 degrees south.
    const Placed ba{"America/Argentina/Buenos_Aires", "America", "Argentina \u00B7 Buenos Aires",
                    -34'600'000, -58'450'000};
    // Rounded to the nearest millionth: 40 + 42/60 + 51/3600 is 40.7141666..., stored as
    // 40'714'167.
    const Placed ny{"America/New_York", "America", "New York", 40'714'167, -74'006'389};
    const Placed berlin{"Europe/Berlin", "Europe", "Berlin", 52'500'000, 13'366'667};
    // Each table isolates one rule, and lines that break it disappear without affecting their
    // neighbours. In the last case the longitudes decide: New York at -74.0, Buenos Aires at
    // -58.45, Berlin at 13.37.
    const std::vector<Case> cases = {
        {"a line with a comment",
         "AR\t-3436-05827\tAmerica/Argentina/Buenos_Aires\tBA, CF\n",
         all,
         {ba}},
        {"the seconds form", "US\t+404251-0740023\tAmerica/New_York\tEastern\n", all, {ny}},
        {"the first line of a zone wins",
         "DE\t+5230+01322\tEurope/Berlin\nDE\t+0000+00000\tEurope/Berlin\n",
         all,
         {berlin}},
        {"unknown zones are left out", "DE\t+5230+01322\tEurope/Berlin\n", {"Asia/Tokyo"}, {}},
        {"a zone without a region is left out", "XX\t+0000+00000\tUTC\n", all, {}},
        {"comments, blank lines and carriage returns",
         "# a comment\n\n   \t "
         "\r\nDE\t+5230+01322\tEurope/Berlin\r\n#DE\t+0000+00000\tEurope/Berlin\n",
         all,
         {berlin}},
        {"malformed lines are skipped",
         "AR\t-3436\tAmerica/Argentina/Buenos_Aires\nUS\t+404251\nJP\t+3539+13944x\tAsia/Tokyo\n"
         "DE\t+5230+01322\tEurope/Berlin\n",
         all,
         {berlin}},
        {"west first, then north",
         "DE\t+5230+01322\tEurope/Berlin\nUS\t+404251-0740023\tAmerica/New_York\n"
         "AR\t-3436-05827\tAmerica/Argentina/Buenos_Aires\n",
         all,
         {ny, ba, berlin}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto zones = parse_zone_table(c.table, c.known);
        // Fatal, because the loop indexes the expected list by the position in the parsed one.
        ASSERT_EQ(zones.size(), c.placed.size());
        for (std::size_t i = 0; i < zones.size(); ++i) {
            EXPECT_EQ(zones[i].id, c.placed[i].id);
            EXPECT_EQ(zones[i].region, c.placed[i].region);
            EXPECT_EQ(zones[i].city, c.placed[i].city);
            EXPECT_EQ(zones[i].latitude, c.placed[i].lat);
            EXPECT_EQ(zones[i].longitude, c.placed[i].lon);
        }
    }
}

TEST(ZoneTable, TheNewerTableIsReadWhenItReadsWhole) {
    TempDir dir;
    const std::vector<std::string> known = {"Europe/Berlin", "Asia/Tokyo"};
    // Opening the stream truncates the file, so a second write under the same name replaces the
    // table.
    auto write = [&](const char* name, const std::string& text) {
        std::ofstream(dir.path() / name, std::ios::binary) << text;
    };
    EXPECT_TRUE(read_zone_table(known, dir.path()).empty()) << "neither table";
    write("zone.tab", "JP\t+353916+1394441\tAsia/Tokyo\n");
    // at throws on an empty result, so a table that was not read fails the test cleanly.
    EXPECT_EQ(read_zone_table(known, dir.path()).at(0).id, "Asia/Tokyo") << "the old table only";
    write("zone1970.tab", "DE\t+5230+01322\tEurope/Berlin\n");
    auto zones = read_zone_table(known, dir.path());
    // Exactly one zone: Tokyo, present only in the old table, is not merged in.
    ASSERT_EQ(zones.size(), 1u);
    EXPECT_EQ(zones[0].id, "Europe/Berlin") << "zone.tab is not read beside zone1970.tab";
    // The bytes FF and FE cannot occur in UTF-8. They sit in the comment column, yet the whole
    // table is dropped and not just its line.
    write("zone1970.tab", "DE\t+5230+01322\tEurope/Berlin\t\xff\xfe\n");
    EXPECT_EQ(read_zone_table(known, dir.path()).at(0).id, "Asia/Tokyo")
        << "a table that is not UTF-8 is passed over";
}

// ---- The map -------------------------------------------------------------------------------

// A map laid out 380 × 176 at the origin: its drawing area is (10, 10)-(370, 142), so a zone
// at longitude λ and latitude 0 sits at (190 + λ, 76).
struct MapFixture {
    // Builds the widget inside the harness and keeps a plain pointer to it, so that tests can ask
    // the map directly while input goes through the harness.
    explicit MapFixture(std::vector<ZoneEntry> zones, std::string selected = "Europe/Berlin",
                        double width = 380)
        : harness(make(std::move(zones), std::move(selected), map), {width, 216}) {
        // One frame lays the map out; hit tests and projections need its rectangle.
        harness.frame();
    }
    static vyrn_ui::WidgetPtr make(std::vector<ZoneEntry> zones, std::string selected,
                                   TimeZoneMap*& keep) {
        // Sorted as the parsed table is, west first and then north, so an index in a test refers
        // to this order and not to the order it was written in.
        sort_zones(zones);
        auto m = std::make_unique<TimeZoneMap>(
            std::move(zones), std::move(selected),
            settings::sections::time_date::bind_time_zone_choice("timezone"));
        // Taken before ownership moves to the caller; the pointer stays good as long as the
        // harness holds the widget.
        keep = m.get();
        return m;
    }
    // Must stay declared above the harness. Members are initialized in order of declaration, and
    // make sets this pointer while the harness is being built; declared below, its own initializer
    // would reset it to null.
    TimeZoneMap* map = nullptr;
    vyrn_ui::testing::Harness harness;
};

// "Z/B" is city "B" of region "Z".
ZoneEntry zone(std::string id, double lat, double lon) {
    // The id has to contain a slash, as the ids in these tests do. The numbers are whole degrees,
    // so the conversion to millionths loses nothing.
    const auto slash = id.find('/');
    return {id, id.substr(0, slash), id.substr(slash + 1), static_cast<std::int32_t>(lat * 1e6),
            static_cast<std::int32_t>(lon * 1e6)};
}

TEST(ZoneMap, HitsTheNearestDotWithinTheRadius) {
    MapFixture f({zone("A/West", 0, -10), zone("A/East", 0, 10), zone("A/North", 5, 100),
                  zone("A/South", -5, 100), zone("A/Centre", 0, 0)});
    ASSERT_EQ(f.map->get_rect(), (vyrn_ui::Rect{0, 0, 380, 176}));
    // The map is 132 units high for 180 degrees, so 5 degrees are about 3.67 units and the
    // northern and southern dots lie some 7.3 apart, both within reach of a point between them.
    const double south_y = 76 + 132 * 5 / 180.0;
    const double north_y = 76 - 132 * 5 / 180.0;
    struct Case {
        const char* name;
        Point p;
        std::optional<std::string> hit;
    };
    // Horizontally one degree is one unit. x = 185 is 5 from West at 180 and 5 from Centre at 190,
    // and the tie goes west; x = 195.5 is 5.5 from Centre but 4.5 from East at 200. A distance of
    // exactly 11 still hits.
    const Case cases[] = {
        {"on a dot", {190, 76}, "A/Centre"},
        {"11.0 away", {190, 76 + 11.0}, "A/Centre"},
        {"11.000001 away", {190, 76 + 11.000001}, std::nullopt},
        {"equally far from two: the western one", {185, 76}, "A/West"},
        {"equally far from two: the northern one", {290, (north_y + south_y) / 2}, "A/North"},
        {"nearer to the eastern one", {195.5, 76}, "A/East"},
        {"outside the widget", {190, 176}, std::nullopt},
        {"nothing near", {50, 20}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto h = f.map->hit_test(c.p);
        // Fatal, since the expected id is read below and is empty for a miss.
        ASSERT_EQ(h.has_value(), c.hit.has_value());
        if (h) {
            EXPECT_EQ(f.map->zones()[*h].id, *c.hit);
        }
    }
}

TEST(ZoneMap, ArrowsStepToTheNearestZoneThatWay) {
    // B in the middle; C a little east and north, D north, E far east and south, A west.
    const std::vector<ZoneEntry> zones = {zone("Z/A", 0, -50), zone("Z/B", 0, 0),
                                          zone("Z/C", 10, 40), zone("Z/D", 40, 0),
                                          zone("Z/E", -40, 170)};
    struct Case {
        const char* from;
        Key key;
        const char* to;
    };
    // The score is the distance in the key's direction plus 2.5 times the sideways distance, and
    // the lowest wins. Right from B gives C 40 + 25 = 65 against 270 for E; Up gives D 40 against
    // 110 for C. Only zones that lie in that direction take part, so Down leaves E alone.
    const Case cases[] = {
        {"Z/B", Key::Right, "Z/C"},  // C scores 40 + 2.5 × 10; E 170 + 2.5 × 40
        {"Z/B", Key::Up, "Z/D"},     // D straight north beats C's 10 + 2.5 × 40
        {"Z/B", Key::Left, "Z/A"},  {"Z/B", Key::Down, "Z/E"},
        {"Z/E", Key::Right, "Z/E"},  // the easternmost zone: nothing further, no wrapping
        {"Z/D", Key::Up, "Z/D"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " " + std::to_string(int(c.key)));
        // A new map for each case, so that no highlight is left over from the case before.
        MapFixture f(zones, c.from);
        f.harness.click(f.map->project(*f.map->index_of_selected()));  // focus; no change
        ASSERT_TRUE(f.map->is_focused());
        f.harness.key(c.key);
        ASSERT_TRUE(f.map->cursor());
        // Where nothing lies further that way, the highlight stays on the zone it started from.
        EXPECT_EQ(f.map->zones()[*f.map->cursor()].id, c.to);
        EXPECT_EQ(f.map->selected(), c.from) << "stepping chooses nothing";
        EXPECT_FALSE(f.map->take_control_invocation());
    }
}

TEST(ZoneMap, AClickOrEnterChoosesAZoneOnce) {
    MapFixture f({zone("Z/A", 0, -50), zone("Z/B", 0, 0), zone("Z/C", 10, 40)}, "Z/B");
    // The selected zone again: nothing is sent.
    f.harness.click(f.map->project(1));
    // After sorting, A, B and C have the indexes 0, 1 and 2, so the click above fell on the
    // selected B.
    EXPECT_FALSE(f.map->take_control_invocation());
    f.harness.click(f.map->project(0));
    auto inv = f.map->take_control_invocation();
    ASSERT_TRUE(inv);
    EXPECT_EQ(f.map->selected(), "Z/A");
    EXPECT_EQ(inv->action, "timezone");
    EXPECT_EQ(inv->args.text("choice"), "Z/A");
    // From A at longitude -50, B scores 50 and C 90 + 2.5 × 10 = 115, so Right lands on B and
    // Enter chooses it.
    f.harness.key(Key::Right);
    f.harness.key(Key::Enter);
    ASSERT_TRUE(f.map->take_control_invocation());
    EXPECT_EQ(f.map->selected(), "Z/B");
    EXPECT_EQ(f.map->accessibility()->value, "Z/B");
    // The keys did not move the pointer, which still rests on A since the click; a zone under the
    // pointer is named ahead of the highlighted one.
    EXPECT_EQ(f.map->caption(), "A \u2014 Z") << "the zone under the pointer";
    // A point away from each dot, so the caption falls back to the highlight.
    f.harness.move({30, 20});
    EXPECT_EQ(f.map->caption(), "B \u2014 Z") << "the highlighted zone, while focused";
    // With neither pointer nor focus on a zone, the caption names the selected zone by its full
    // id.
    f.map->set_focus(false);
    EXPECT_EQ(f.map->caption(), "Selected: Z/B");
}

TEST(ZoneMap, WithoutZonesTheMapSaysSoAndTakesNoFocus) {
    MapFixture f({});
    EXPECT_FALSE(f.map->is_focusable());
    // Focus is forced on although the map does not offer it, so that the key handling is tried
    // without a zone to act on.
    f.map->set_focus(true);
    vyrn_ui::Event e;
    e.kind = vyrn_ui::Event::Kind::KeyDown;
    e.key = Key::Enter;
    vyrn_ui::EventContext ctx(e);
    // The event goes straight to the widget, so that the handled flag can be read from the context
    // afterwards.
    f.map->handle_event(ctx);
    EXPECT_TRUE(ctx.handled) << "Enter without a highlight is consumed";
    EXPECT_FALSE(f.map->take_control_invocation());
    // The selected zone is still reported, even though the map has no dot for it.
    EXPECT_EQ(f.map->accessibility()->value, "Europe/Berlin");
    EXPECT_FALSE(f.map->accessibility()->focusable);
}

TEST(ZoneMap, ANarrowWidgetKeepsAMapOneUnitWide) {
    MapFixture f({zone("Z/A", 0, 0)}, "Z/A", 15);
    const auto m = f.map->map_rect();
    // Margins of 10 on either side would leave 15 - 20 = -5 units, so the width is held at 1 and
    // later projections do not work with a negative one.
    EXPECT_DOUBLE_EQ(m.x1 - m.x0, 1.0);
    EXPECT_DOUBLE_EQ(m.x0, 10.0);
}

// ---- Zone detection and the texts ------------------------------------------------------------

TEST(TimeDateZone, DetectedFromTheServiceThenTheFilesThenTheFallBack) {
    // Each optional stands for one source; an empty one means that the service said nothing or
    // that the file or link is not created.
    struct Case {
        const char* name;
        std::optional<std::string> reported;
        std::optional<std::string> zone_file;  // content of the zone file; none: no file
        std::optional<std::string> link;       // target of the localtime link; none: no link
        std::string zone;
    };
    // The sources are tried in the order service, zone file, link, and then Europe/Amsterdam is
    // used. From a link counts what follows the first "zoneinfo/", which is why a doubled
    // directory stays in the result, and a byte that is not UTF-8 turns into U+FFFD.
    const Case cases[] = {
        {"the service's zone", "Asia/Tokyo", "Europe/London\n", "/usr/share/zoneinfo/UTC",
         "Asia/Tokyo"},
        {"the zone file, trimmed", std::nullopt, "  Europe/London \n", "/usr/share/zoneinfo/UTC",
         "Europe/London"},
        {"a blank zone file: the link", std::nullopt, " \n\t", "/usr/share/zoneinfo/Europe/Berlin",
         "Europe/Berlin"},
        {"a relative link", std::nullopt, std::nullopt, "../usr/share/zoneinfo/America/New_York",
         "America/New_York"},
        {"the first zoneinfo/ counts", std::nullopt, std::nullopt,
         "/opt/zoneinfo/zoneinfo/Asia/Tokyo", "zoneinfo/Asia/Tokyo"},
        {"a link elsewhere and no file", std::nullopt, std::nullopt, "/etc/some-clock",
         "Europe/Amsterdam"},
        {"nothing at all", std::nullopt, std::nullopt, std::nullopt, "Europe/Amsterdam"},
        {"bytes that are not UTF-8", std::nullopt, std::nullopt, "/usr/share/zoneinfo/Bad\xff/Zone",
         "Bad\uFFFD/Zone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ZoneFiles files{dir.path() / "timezone", dir.path() / "localtime"};
        if (c.zone_file) std::ofstream(files.timezone_file) << *c.zone_file;
        // The target does not have to exist: the zone comes from the text of the link, so a
        // dangling one serves as well.
        if (c.link) fs::create_symlink(*c.link, files.localtime_link);
        EXPECT_EQ(detect_zone(c.reported, files), c.zone);
    }
}

TEST(TimeDateZone, TheCurrentZoneIsAlwaysOffered) {
    EXPECT_EQ(offered_zones({"UTC", "Asia/Tokyo"}, "Asia/Tokyo"),
              (std::vector<std::string>{"UTC", "Asia/Tokyo"}))
        << "the service's order is kept";
    // A current zone missing from the list is added and the result sorted; without an addition the
    // list is left as it came.
    EXPECT_EQ(offered_zones({"UTC", "Asia/Tokyo"}, "Europe/Berlin"),
              (std::vector<std::string>{"Asia/Tokyo", "Europe/Berlin", "UTC"}));
    EXPECT_EQ(offered_zones({}, "Europe/Berlin"), (std::vector<std::string>{"Europe/Berlin"}));
}

TEST(TimeDateTexts, SynchronizationAndTheOutcomeLine) {
    struct Sync {
        std::optional<bool> synchronized;
        bool automatic;
        const char* text;
    };
    // A clock reported as synchronized is called so even with automatic time off. The automatic
    // setting decides the text only when the clock is reported as not synchronized.
    const Sync sync[] = {
        {std::nullopt, true, "Not reported by the time service"},
        {true, false, "Synchronized"},
        {false, true, "Waiting for synchronization"},
        {false, false, "Automatic time is disabled"},
    };
    for (const auto& c : sync) EXPECT_EQ(synchronization_text(c.synchronized, c.automatic), c.text);

    // Answers with empty readings. The model is not synced in this test, so its status line comes
    // from the notes alone.
    TimeDatePlatform quiet{[] { return TimeDateReading{}; },
                           [](bool, const std::optional<std::string>&) { return ClockTexts{}; },
                           [] { return std::chrono::system_clock::now(); }};
    TimeDateModel model(quiet);
    EXPECT_FALSE(model.status_line());
    // A note is shown with its first letter in upper case, and its closing ellipsis stays.
    model.note_running("changing the time zone\u2026");
    EXPECT_EQ(model.status_line(), "Changing the time zone\u2026");
    // An outcome gets a full stop if it lacks one, for success and failure alike; the last message
    // below already ends in one and gets no second.
    model.note_outcome(std::string("time zone updated"));
    EXPECT_EQ(model.status_line(), "Time zone updated.");
    model.note_outcome(std::unexpected(std::string("time zone is not available on this device")));
    EXPECT_EQ(model.status_line(), "Time zone is not available on this device.");
    model.note_outcome(
        std::unexpected(std::string("automatic time could not be changed: NTP not supported.")));
    EXPECT_EQ(model.status_line(), "Automatic time could not be changed: NTP not supported.");
}

// ---- The model -----------------------------------------------------------------------------

// Syncs until `done` holds (the model's reads answer on workers).
bool sync_until(TimeDateModel& m, crdt::Document& doc, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        // The answers of the workers are taken over here, so the condition is checked straight
        // after.
        m.sync(doc);
        if (done()) return true;
        // Checked after the condition, so a result that arrives with the last sync still counts.
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

TEST(TimeDateModel, ReadsOffTheUiThreadAndRefreshesTheClockEachMinute) {
    using namespace std::chrono;
    // The clock starts at 10:15:30. It is shared so that the test can move the time on while the
    // platform's function reads the same value.
    auto now =
        std::make_shared<system_clock::time_point>(sys_days{2026y / 3 / 1} + 10h + 15min + 30s);
    auto clock_reads = std::make_shared<std::atomic<int>>(0);
    auto clock_zone = std::make_shared<std::optional<std::string>>();
    TimeDatePlatform p{[] {
                           // The full reading, made once at the start. Only the zone of the sync
                           // status is filled in, so synchronization and source come out as not
                           // reported.
                           TimeDateReading r;
                           r.sync_status.timezone = "Asia/Tokyo";
                           r.zone = "Asia/Tokyo";
                           r.zones = {"Asia/Tokyo", "UTC"};
                           r.automatic_time = false;
                           r.h24 = false;
                           r.texts = {"10:15 AM", "Sunday 1 March 2026"};
                           return r;
                       },
                       [clock_reads, clock_zone](bool h24, const std::optional<std::string>& zone) {
                           *clock_zone = zone;
                           // Counts only the short clock reads; the first reading brings its own
                           // texts and leaves this at zero.
                           ++*clock_reads;
                           return ClockTexts{h24 ? "10:16" : "10:16 AM", "Sunday 1 March 2026"};
                       },
                       [now] { return *now; }};
    TimeDateModel model(p);
    crdt::Document doc;
    // Nothing has been synced yet, so the pane's structure is that of the loading state.
    EXPECT_EQ(model.structure_key(), "loading");
    ASSERT_TRUE(sync_until(model, doc, [&] { return !model.loading(); }));
    namespace cd = vyrn_ui::widget::control_doc;
    // The sync that takes over the reading also writes it into the document, where the switches
    // and the zone choice find their values.
    EXPECT_EQ(cd::read_bool(doc, kAutoId), false);
    EXPECT_EQ(cd::read_bool(doc, kH24Id), false);
    EXPECT_EQ(cd::read_string(doc, kZoneId), "Asia/Tokyo");
    EXPECT_EQ(model.synchronization(), "Not reported by the time service");
    EXPECT_EQ(model.source(), "Not reported by the active NTP provider");

    // 30 s to the minute boundary (and a little after it).
    EXPECT_EQ(model.next_poll(), milliseconds(30'020));
    // The time has not moved since the first reading, so this sync must not start a clock read.
    model.sync(doc);
    EXPECT_EQ(*clock_reads, 0) << "nothing is read before the minute turns";
    *now += 30s;
    // The clock now stands at exactly 10:16:00, and reaching the boundary is enough for the minute
    // to count as turned.
    ASSERT_TRUE(sync_until(model, doc, [&] { return model.clock_refreshes() == 1; }));
    // The 12-hour form shows that the hour cycle of the last reading was passed on to the clock
    // read.
    EXPECT_EQ(model.reading()->texts.clock, "10:16 AM");
    EXPECT_EQ(*clock_zone, "Asia/Tokyo") << "the clock is read in the zone read last";
    // A full minute from 10:16:00 to the next boundary, plus the same 20 ms.
    EXPECT_EQ(model.next_poll(), milliseconds(60'020));
    // Kept to show that a new clock text alone leaves the key as it is.
    const std::string key = model.structure_key();
    *now += 60s;
    ASSERT_TRUE(sync_until(model, doc, [&] { return model.clock_refreshes() == 2; }));
    EXPECT_EQ(model.structure_key(), key) << "the clock is shown in place";
}

}  // namespace
