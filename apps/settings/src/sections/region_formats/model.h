#pragma once
// The Region & Formats section without widgets: its keys over the shared "locale" record, the
// preview texts of each choice, and the widths at which the pane's rows stack.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "settings/prefs/locale.h"
#include "settings/sections/section_settings.h"

namespace settings::sections::region_formats {

using RegionSettings = SectionModel<Locale>;

inline constexpr std::string_view kCurrencyKey = "region.currency";
inline constexpr std::string_view kDateFormatKey = "region.date_format";
inline constexpr std::string_view kTimeFormatKey = "region.time_format";
inline constexpr std::string_view kMeasurementKey = "region.measurement";
inline constexpr std::string_view kNumberStyleKey = "region.number_style";
inline constexpr std::string_view kFirstDayKey = "region.first_day";

// Below this content width each row puts its label above its control.
inline constexpr double kStackBelowWidth = 356.0;

// The six keys, each edited through its state key; the currency reads back from its code in
// any case ("eur" is EUR), the others from their exact labels.
std::vector<SettingKey<Locale>> region_keys();
// The section's settings over the stored locale; each call makes a new object, which reads the
// stored file on first use.
std::shared_ptr<SectionSettings> region_settings();

// The symbol shown before an amount: "$", "€", "£", "¥", "CHF", "₹".
std::string_view currency_symbol(CurrencyCode currency);
// The symbol directly followed by the number style's example ("€1.234.567,89").
std::string amount_example(NumberStyle style, CurrencyCode currency);
std::string_view date_example(DateFormat format);
std::string_view time_example(TimeFormat format);
std::string_view temperature_example(MeasurementSystem measurement);

}  // namespace settings::sections::region_formats
