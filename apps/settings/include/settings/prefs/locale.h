// The region formats kept under "locale" in the settings document.
#pragma once

#include <safewrite/safewrite.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace settings {

// Stored names as written: "USD", "EUR", ...
enum class CurrencyCode { USD, EUR, GBP, JPY, CHF, CAD, AUD, CNY, INR };
enum class DateFormat { ISO, US, EU, Long };
enum class TimeFormat { H24, H12 };
enum class MeasurementSystem { Metric, Imperial };
enum class NumberStyle { DecimalPoint, DecimalComma };
enum class FirstDayOfWeek { Monday, Sunday, Saturday };

struct Locale {
    CurrencyCode currency = CurrencyCode::USD;
    DateFormat date_format = DateFormat::ISO;
    TimeFormat time_format = TimeFormat::H24;
    MeasurementSystem measurement = MeasurementSystem::Metric;
    NumberStyle number_style = NumberStyle::DecimalPoint;
    FirstDayOfWeek first_day_of_week = FirstDayOfWeek::Monday;
    bool operator==(const Locale&) const = default;
};

// The stored locale; the default whenever it cannot be read. Never fails.
Locale load_locale();
// Sets "version" and "locale" in the document, keeping every other member, through
// the settings store's writer. "no config dir" without a settings path.
std::expected<std::filesystem::path, safewrite::IoError> save_locale(const Locale& locale);
// Changes the stored locale as one edit of the current document, so a change another writer
// made since this program's last read stays: `change` gets the locale the file holds now (as
// load_locale reads it). Written as save_locale writes.
std::expected<std::filesystem::path, safewrite::IoError> edit_locale(
    const std::function<void(Locale&)>& change);

// A moment as the person reads it: the date in their date format and the time of day in their
// time format, in the machine's time zone ("2026-12-15 14:05", "12/15/2026 2:05 PM",
// "15 Dec 2026, 14:05"). A moment the calendar cannot place reads as "an unknown time".
std::string date_time_text(std::int64_t unix_secs, const Locale& locale);

}  // namespace settings
