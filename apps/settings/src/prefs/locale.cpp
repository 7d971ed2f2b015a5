/*
 * Reads and writes the locale section of the settings document and formats times by it. Loading
 * falls back to the default locale on any failure, while saving reports its error. Both ways of
 * saving go through edit_locale, which changes the section inside the document edit.
 */
#include "settings/prefs/locale.h"

#include <fmt/format.h>
#include <prefbase/settings_store.h>
#include <safewrite/read.h>

#include <ctime>

#include "settings/prefs/prefs_records.h"

namespace settings {

using records::json;

namespace {

// The locale of the document; the default when it holds none or one that cannot be read.
Locale locale_in(const json& doc) {
    if (!doc.is_object()) return Locale{};
    auto it = doc.find("locale");
    if (it == doc.end()) return Locale{};
    auto decoded = records::decode<Locale>(*it);
    return decoded ? *decoded : Locale{};
}

}  // namespace

// Callers cannot tell a missing file from a broken one: both give the default.
Locale load_locale() {
    auto path = prefbase::settings_path();
    if (!path) return Locale{};
    auto text = safewrite::read_file(*path);
    if (!text) return Locale{};
    // Repeated keys are kept so that a locale naming a field twice is refused.
    auto doc = records::parse(*text);
    return doc ? locale_in(*doc) : Locale{};
}

// Replaces every field; use edit_locale to change one and keep the others.
std::expected<std::filesystem::path, safewrite::IoError> save_locale(const Locale& locale) {
    return edit_locale([&](Locale& stored) { stored = locale; });
}

std::expected<std::filesystem::path, safewrite::IoError> edit_locale(
    const std::function<void(Locale&)>& change) {
    auto path = prefbase::settings_path();
    if (!path) return std::unexpected(safewrite::IoError::other("no config dir"));
    auto written = prefbase::edit_document_at(*path, [&](json& doc) -> prefbase::Status {
        // The change starts from the document being edited, not from a copy loaded earlier, so
        // fields saved since then are kept. A stored locale that cannot be decoded starts as the
        // default and is overwritten.
        Locale locale = locale_in(doc);
        change(locale);
        doc["version"] = 1;
        doc["locale"] = records::encode(locale);
        return {};
    });
    if (!written) return std::unexpected(written.error());
    return *path;
}

std::string date_time_text(std::int64_t unix_secs, const Locale& locale) {
    const std::time_t t = static_cast<std::time_t>(unix_secs);
    std::tm tm{};
    // The comparison catches a time_t too narrow for the value; localtime_r fails when the year
    // does not fit.
    if (static_cast<std::int64_t>(t) != unix_secs || !localtime_r(&t, &tm))
        return "an unknown time";
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const long long year = 1900LL + tm.tm_year;
    const int month = tm.tm_mon + 1, day = tm.tm_mday;
    std::string date;
    // For 5 March 2024 the cases give 2024-03-05, 03/05/2024, 05/03/2024 and "5 Mar 2024,", whose
    // comma separates it from the time.
    switch (locale.date_format) {
        case DateFormat::ISO:
            date = fmt::format("{:04}-{:02}-{:02}", year, month, day);
            break;
        case DateFormat::US:
            date = fmt::format("{:02}/{:02}/{:04}", month, day, year);
            break;
        case DateFormat::EU:
            date = fmt::format("{:02}/{:02}/{:04}", day, month, year);
            break;
        case DateFormat::Long:
            date = fmt::format("{} {} {},", day, kMonths[tm.tm_mon % 12], year);
            break;
    }
    // On the 12-hour clock hours 0 and 12 both show as 12: 00:05 is "12:05 AM" and 13:05 is "1:05
    // PM".
    const std::string time =
        locale.time_format == TimeFormat::H12
            ? fmt::format("{}:{:02} {}", tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12, tm.tm_min,
                          tm.tm_hour < 12 ? "AM" : "PM")
            : fmt::format("{:02}:{:02}", tm.tm_hour, tm.tm_min);
    return date + " " + time;
}

}  // namespace settings
