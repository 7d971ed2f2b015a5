// The region formats kept under "locale" in the settings document.
#pragma once

#include <safewrite/safewrite.h>

#include <expected>
#include <filesystem>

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

}  // namespace settings
