#pragma once
// The Appearance section's published resource: theme, contrast, motion, text size and
// interface scale.

#include "settings/resources/tree.h"
#include "vyrn_actions/resource.h"

namespace settings::resources {

vyrn_actions::Resource appearance_section_resource(const SectionInputs& in);

}  // namespace settings::resources
