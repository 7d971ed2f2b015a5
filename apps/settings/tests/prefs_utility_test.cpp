/*
 * Covers the small helpers behind the settings pages: nearest-value lookup, key and value parsing,
 * Unicode trimming, sort predicates and the conversions between values and labels. Most tests run
 * a table of inputs through one pure function, with values chosen at ties, limits and malformed
 * bytes. The file and speech engine test differs in that it needs a temporary directory and
 * changes PATH for the process, which it puts back at the end.
 */
#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "prefs_test_env.h"
#include "sections/appearance/model.h"
#include "settings/prefs/labels.h"
#include "settings/prefs/utility.h"

using namespace settings;

TEST(PrefsUtility, NearestValues) {
    const LabelledValue table[] = {{"a", 100}, {"b", 200}};
    // 150 is equally far from both entries, and the earlier one wins. The second member of the
    // result is the distance, here 50.
    auto hit = closest_labelled_value(table, 150);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->first.label, "a");
    EXPECT_EQ(hit->second, 50u);
    EXPECT_EQ(closest_labelled_value(table, 190)->first.label, "b");
    // An empty table gives no result, so callers have to check before reading it.
    EXPECT_FALSE(closest_labelled_value({}, 5));

    // 2000 lies past the end of the day and is limited to 1439, which leaves 1439 - 1380 = 59.
    EXPECT_EQ(minute_distance(2000, 1380), 59u);
    EXPECT_EQ(minute_distance(0, 420), 420u);
    EXPECT_GT(unix_time_secs(), 1600000000u);
}

TEST(PrefsUtility, KeyValuePairs) {
    // A line splits at its first equals sign, so "a=b" stays whole as a value, and a line without
    // one is dropped. Both sides are trimmed, including the carriage return and no-break spaces. A
    // lone equals sign yields an empty pair, and a leading "#" does not make a comment.
    auto pairs = key_value_pairs(
        "schedule = daily\r\nmetered=a=b\n\nno equals\n  =  "
        "\n#c=1\n\xC2\xA0k\xC2\xA0=v\nschedule=weekly");
    std::vector<std::pair<std::string, std::string>> want = {
        {"schedule", "daily"}, {"metered", "a=b"}, {"", ""},
        {"#c", "1"},           {"k", "v"},         {"schedule", "weekly"}};
    EXPECT_EQ(pairs, want);
    // Duplicates are kept in file order, so assigning them one after another lets the last one
    // win.
    std::map<std::string, std::string> policy;
    for (auto& [k, v] : pairs) policy[k] = v;
    EXPECT_EQ(policy["schedule"], "weekly");
}

TEST(PrefsUtility, TrimUnicode) {
    struct Case {
        std::string_view in, want;
    };
    const Case cases[] = {
        {"", ""},
        {" \t\n", ""},
        {"\xC2\xA0\xE3\x80\x80 Wi-Fi \xE2\x80\xAF", "Wi-Fi"},  // no-break and wide spaces
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        // A lead byte without its continuation byte is itself, not the space it would encode
        // with the byte after it ("\xC2\x20" is not U+00A0).
        {"\xC2 x", "\xC2 x"},
        {"x \xC2", "x \xC2"},
        {"\x80 x \xE2\x80", "\x80 x \xE2\x80"},  // stray continuation, cut sequence
    };
    for (const auto& c : cases) EXPECT_EQ(trim_unicode(c.in), c.want) << c.in;
}

TEST(PrefsUtility, HasUnicodeSpaceAnywhere) {
    const std::pair<std::string_view, bool> cases[] = {
        {"", false},
        {"a@b.org", false},
        {"caf\xC3\xA9@b", false},
        {"a b@c.org", true},
        {"a\t@b", true},
        {"a@b.org\n", true},
        {"a\xC2\xA0@b", true},      // no-break space
        {"a@b\xE2\x80\xAF", true},  // narrow no-break space
        {"\xC2 x", true},           // the ASCII space after a cut sequence
        {"\xC2\x80x", false},       // U+0080 is a control character, not a space
    };
    // A space in the middle counts here, while trimming looks only at the ends.
    for (const auto& [text, spaced] : cases) EXPECT_EQ(has_unicode_space(text), spaced) << text;
}

TEST(PrefsUtility, SortOrders) {
    // Names compare as text and not by number, so "ws10" comes before "ws9"; equal names are
    // ordered by the second value.
    std::vector<std::pair<std::string, std::uint64_t>> ws = {
        {"ws9", 1}, {"ws10", 2}, {"a", 5}, {"a", 3}};
    std::stable_sort(ws.begin(), ws.end(), workspace_order);
    EXPECT_EQ(ws, (decltype(ws){{"a", 3}, {"a", 5}, {"ws10", 2}, {"ws9", 1}}));

    std::vector<AccessGrantRow> grants = {{"Network", "example.org", ""},
                                          {"Files", "x", ""},
                                          {"Network", "Any host", ""},
                                          {"Camera", "Capture video", ""}};
    // Rows are ordered by access and then by detail, which puts "Any host" before "example.org"
    // within Network.
    std::stable_sort(grants.begin(), grants.end(), access_grant_order);
    EXPECT_EQ(grants[0].access, "Camera");
    EXPECT_EQ(grants[2].detail, "Any host");

    // The built-in flag outranks the label, since "AOC" would otherwise come first. A built-in
    // output gets a fixed label; the external one, with an empty second argument, shows its
    // connector followed by the card.
    std::vector<DisplayEntryKey> outputs = {
        {false, "AOC"},
        {true, display_entry_label(true, "eDP", "eDP-1", std::nullopt)},
        {false, display_entry_label(false, "", "HDMI-A-1", std::string("card1"))}};
    std::stable_sort(outputs.begin(), outputs.end(), display_entry_order);
    EXPECT_EQ(outputs[0].label, "Built-in display");
    EXPECT_EQ(outputs[2].label, "HDMI-A-1 · card1");

    // The smaller first number goes first. Among the three zones that share 100000, the larger
    // second number leads, and the id decides between "Aa" and "C".
    std::vector<TimeZoneSortKey> zones = {
        time_zone_sort_key(100000, -50000000, "B"), time_zone_sort_key(-100000, 10000000, "A"),
        time_zone_sort_key(100000, 60000000, "C"), time_zone_sort_key(100000, 60000000, "Aa")};
    std::stable_sort(zones.begin(), zones.end(), time_zone_order);
    std::vector<std::string> ids;
    for (auto& z : zones) ids.push_back(std::get<2>(z));
    EXPECT_EQ(ids, (std::vector<std::string>{"A", "Aa", "C", "B"}));

    struct Candidate {
        std::string display_name, package_id;
    };
    // The exact name is compared before the package id. If case were ignored, "zed" with package
    // "1" would come ahead of "Zed" with package "2" instead of last.
    std::vector<Candidate> apps = {{"zed", "1"}, {"Zed", "2"}, {"Alpha", "b"}, {"Alpha", "a"}};
    std::stable_sort(apps.begin(), apps.end(), app_candidate_order<Candidate>);
    EXPECT_EQ(apps[0].package_id, "a");
    EXPECT_EQ(apps[3].display_name, "zed");
}

TEST(PrefsLabels, Texts) {
    // The label depends on the time left: up to 3600 seconds is one hour, up to 28800 is eight,
    // and anything above is 24. A deadline equal to now has already run out. In the last row a
    // plain deadline - now would overflow, and the longest label is still expected.
    struct Mute {
        bool muted;
        std::int64_t deadline, now;
        const char* label;
    } mutes[] = {{false, 5000, 0, "Not muted"},    {true, 100, 100, "Not muted"},
                 {true, 3600, 0, "For 1 hour"},    {true, 28800, 0, "For 8 hours"},
                 {true, 28801, 0, "For 24 hours"}, {true, INT64_MAX, -10, "For 24 hours"}};
    for (const auto& m : mutes)
        EXPECT_EQ(mute_duration_label(m.muted, m.deadline, m.now), m.label) << m.deadline;

    using settings::sections::text_size_label;
    // A value between the presets shows itself, so no choice's label stands for it.
    EXPECT_EQ(text_size_label(0.5), "50%");
    EXPECT_EQ(text_size_label(1.1), "110%");
    EXPECT_EQ(text_size_label(9), "900%");
    EXPECT_EQ(cursor_size_label(30), "30 px");
    EXPECT_EQ(cursor_size_label(60), "60 px");
    EXPECT_EQ(color_filter_label(ColorFilter::GrayscaleInverted), "Grayscale + inverted");
    EXPECT_EQ(screen_reader_voice_label(ScreenReaderVoice::EnglishGb), "English (UK)");

    // Focus times: a preset's label, else the time itself, limited to 23:59.
    struct Time {
        std::uint32_t minute;
        const char* label;
    };
    // Minutes since midnight: 1290 is 21 * 60 + 30, and 5000 is limited to 1439.
    for (const Time& t : {Time{1439, "23:59"}, Time{1290, "21:30"}, Time{1320, "22:00"},
                          Time{5000, "23:59"}, Time{0, "00:00"}})
        EXPECT_EQ(focus_time_label(t.minute), t.label) << t.minute;
    // The days are a bit mask with Monday as bit 0: 96 is 32 + 64 for Saturday and Sunday, and 5
    // is 1 + 4 for Monday and Wednesday.
    EXPECT_EQ(focus_days_label(96), "Weekends");
    EXPECT_EQ(focus_days_label(5), "Mon, Wed");
    // Labels that every text maps to a value, and currency codes in any case.
    EXPECT_EQ(magnifier_from_label("3×"), 3);
    // The letter x is not the multiplication sign of the label, so the text is unknown and gives
    // 1.
    EXPECT_EQ(magnifier_from_label("3x"), 1);
    EXPECT_EQ(switch_scan_from_label("Manual"), 0);
    EXPECT_EQ(speech_rate_from_label("Fast"), 140);
    // Matching is case-sensitive; an unknown text gives the normal rate of 100.
    EXPECT_EQ(speech_rate_from_label("fast"), 100);
    EXPECT_EQ(speech_rate_label(speech_rate_from_label("Slow")), "Slow");
    EXPECT_EQ(parse_currency_code("eur"), CurrencyCode::EUR);
    EXPECT_EQ(parse_currency_code("EURO"), std::nullopt);
}

class PrefsFiles : public prefs_test::ConfigDir {};

TEST_F(PrefsFiles, ReadJsonFileAndSpeechEngines) {
    write(root / "ok.json", R"({"a": [1]})");
    write(root / "bad.json", "{");
    EXPECT_EQ(read_json_file(root / "ok.json"), nlohmann::ordered_json::parse(R"({"a": [1]})"));
    EXPECT_FALSE(read_json_file(root / "bad.json"));
    EXPECT_FALSE(read_json_file(root / "missing.json"));

    // Copied into a string because the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    auto bin = root / "bin";
    write(bin / "espeak-ng", "#!/bin/sh\n");
    // A newly written file has no execute permission, so it is added to make this look like an
    // installed program.
    std::filesystem::permissions(bin / "espeak-ng", std::filesystem::perms::owner_all);
    ::setenv("PATH", (root / "nothing").c_str(), 1);
    // The checks up to the restoring of PATH do not abort the test, so a failure here cannot leave
    // the changed value behind for later tests.
    EXPECT_FALSE(screen_reader_available());
    ::setenv("PATH", ((root / "nothing").string() + ":" + bin.string()).c_str(), 1);
    // The first directory on this path does not exist; the search has to go on to the second.
    EXPECT_TRUE(screen_reader_available());
    ::setenv("PATH", saved_path.c_str(), 1);
}
