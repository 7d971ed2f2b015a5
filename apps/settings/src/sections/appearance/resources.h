#pragma once
// The Appearance section's published resource: theme, contrast, motion, text size and
// interface scale.

#include "settings/resources/tree.h"
#include "vyrn_actions/resource.h"

namespace settings::sections::appearance {

vyrn_actions::Resource appearance_section_resource(const resources::SectionInputs& in);

}  // namespace settings::sections::appearance
