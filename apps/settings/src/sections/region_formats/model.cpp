// The Region & Formats section's keys over the shared "locale" record, and its preview texts.
#include "sections/region_formats/model.h"

#include <memory>
#include <type_traits>

#include "settings/prefs/changed_fields.h"
#include "settings/prefs/labels.h"

namespace settings::sections::region_formats {

std::vector<SettingKey<Locale>> region_keys() {
    using R = Locale;
    // The order of the keys matters: RegionPane pairs its dropdowns with them by index, so a key
    // added or moved here needs the same change in the pane's rows.
    std::vector<SettingKey<R>> keys;
    keys.push_back(choice_key<R>(
        kCurrencyKey, [](auto& l) -> auto& { return l.currency; }, currency_code,
        parse_currency_code, true));
    // The reader lambda keeps a reference to `table` after this function returns, so only tables
    // that live as long as the program may be passed, such as the label tables used below.
    auto choice = [&](std::string_view key, auto field, const auto& table) {
        using V = std::remove_cvref_t<decltype(field(std::declval<R&>()))>;
        keys.push_back(choice_key<R>(
            key, field, [&table](V v) { return label_of_value(table, v, table[0].label); },
            label_in(table), true));
    };
    choice(
        kDateFormatKey, [](auto& l) -> auto& { return l.date_format; }, kDateFormatLabels);
    choice(
        kTimeFormatKey, [](auto& l) -> auto& { return l.time_format; }, kTimeFormatLabels);
    choice(
        kMeasurementKey, [](auto& l) -> auto& { return l.measurement; }, kMeasurementLabels);
    choice(
        kNumberStyleKey, [](auto& l) -> auto& { return l.number_style; }, kNumberStyleLabels);
    choice(
        kFirstDayKey, [](auto& l) -> auto& { return l.first_day_of_week; }, kFirstDayLabels);
    return keys;
}

std::string_view currency_symbol(CurrencyCode currency) {
    // The dollar currencies share one symbol, as do JPY and CNY, so a symbol does not identify its
    // currency. The return after the switch serves values outside the listed ones.
    switch (currency) {
        case CurrencyCode::USD:
        case CurrencyCode::CAD:
        case CurrencyCode::AUD:
            return "$";
        case CurrencyCode::EUR:
            return "€";
        case CurrencyCode::GBP:
            return "£";
        case CurrencyCode::JPY:
        case CurrencyCode::CNY:
            return "¥";
        case CurrencyCode::CHF:
            return "CHF";
        case CurrencyCode::INR:
            return "₹";
    }
    return "$";
}

std::string amount_example(NumberStyle style, CurrencyCode currency) {
    // The number is the style's own label from the dropdown, so the two cannot drift apart. No
    // space is put between, so with the label "1.234.567,89" the franc reads "CHF1.234.567,89".
    return std::string(currency_symbol(currency)) +
           label_of_value(kNumberStyleLabels, style, kNumberStyleLabels[0].label);
}

std::string_view date_example(DateFormat format) {
    // The texts all show the same day. Its day number is above 12, so the order of day and month
    // can be told from the example itself.
    switch (format) {
        case DateFormat::ISO:
            return "2023-03-15";
        case DateFormat::US:
            return "03/15/2023";
        case DateFormat::EU:
            return "15/03/2023";
        case DateFormat::Long:
            return "15 Mar 2023";
    }
    return "2023-03-15";
}

std::string_view time_example(TimeFormat format) {
    // Both texts are the same moment, and any value other than H12 shows the 24-hour one.
    return format == TimeFormat::H12 ? "2:05 PM" : "14:05";
}

std::string_view temperature_example(MeasurementSystem measurement) {
    // The two are the same temperature, rounded: (70 - 32) * 5 / 9 is about 21.1. Only Imperial
    // shows Fahrenheit.
    return measurement == MeasurementSystem::Imperial ? "70 °F" : "21 °C";
}

std::shared_ptr<SectionSettings> region_settings() {
    // RegionPane casts this result back to RegionSettings when it is given no settings, so the
    // object made here must stay of that type.
    return std::make_shared<RegionSettings>(
        Section::RegionFormats, region_keys(),
        SectionStore<Locale>{
            .load = load_locale,
            // Only the fields this section changed are written over the stored record, in one
            // edit of the current file, so an hour cycle set meanwhile by Time & Date stays.
            .save =
                [](const Locale& stored, const Locale& next) {
                    // `now` is the record as the file holds it at this moment, while `stored` and
                    // `next` are the section's own before and after. If only the currency differs
                    // between those two, only the currency is written. A key added to region_keys
                    // needs its field in this list too, or its change is not saved.
                    return as_status(edit_locale([&](Locale& now) {
                        put_changed_record(now, stored, next, [&](Locale& l) {
                            put_changed_fields(l, stored, next, &Locale::currency,
                                               &Locale::date_format, &Locale::time_format,
                                               &Locale::measurement, &Locale::number_style,
                                               &Locale::first_day_of_week);
                        });
                    }));
                },
            .failure = "failed to persist region settings",
            .op = "region_save",
        });
}

}  // namespace settings::sections::region_formats
