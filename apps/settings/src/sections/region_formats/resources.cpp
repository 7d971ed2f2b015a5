// The Region & Formats section: currency, date, time, measurement, number and first-day
// choices.
#include "sections/region_formats/resources.h"

#include "settings/prefs/labels.h"
#include "settings/prefs/prefs.h"

namespace settings::sections::region_formats {

using namespace settings::resources;
using vyrn_actions::Resource;

Resource region_formats_section_resource(const SectionInputs& in) {
    static const std::vector<SettingChoiceRow> rows{
        {"currency", "Set currency", "region.currency", currency_codes(), "USD"},
        // The date's fallback is the short name, not one of the choices.
        {"date", "Set date format", "region.date_format", labels_of(kDateFormatLabels), "ISO"},
        {"time", "Set time format", "region.time_format", labels_of(kTimeFormatLabels),
         kTimeFormatLabels[0].label},
        {"measurement", "Set measurement units", "region.measurement",
         labels_of(kMeasurementLabels), kMeasurementLabels[0].label},
        {"number", "Set number format", "region.number_style", labels_of(kNumberStyleLabels),
         kNumberStyleLabels[0].label},
        {"first-day", "Set first day of week", "region.first_day", labels_of(kFirstDayLabels),
         kFirstDayLabels[0].label},
    };
    return with_setting_choices(bare_section_resource(Section::RegionFormats), in.document, rows,
                                std::nullopt);
}

}  // namespace settings::sections::region_formats
