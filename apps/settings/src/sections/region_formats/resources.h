#pragma once
// The Region & Formats section's published resource: currency, date, time, measurement,
// number and first-day choices.

#include "settings/resources/tree.h"
#include "vyrn_actions/resource.h"

namespace settings::sections::region_formats {

vyrn_actions::Resource region_formats_section_resource(const resources::SectionInputs& in);

}  // namespace settings::sections::region_formats
