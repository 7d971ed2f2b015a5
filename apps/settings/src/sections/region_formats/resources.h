#pragma once
// The Region & Formats section's published resource: currency, date, time, measurement,
// number and first-day choices.

#include "settings/resources/tree.h"
#include "vyrn_actions/resource.h"

namespace settings::resources {

vyrn_actions::Resource region_formats_section_resource(const SectionInputs& in);

}  // namespace settings::resources
