#pragma once
// The Time & Date section's published resource (automatic time, the hour cycle, the time
// zone) and the bindings of the pane's controls to it.

#include <optional>
#include <string>
#include <string_view>

#include "vyrn_actions/binding.h"
#include "vyrn_actions/resource.h"

namespace settings::sections::time_date {

vyrn_actions::Resource time_date_section_resource();

// The action of this id in the section resource, as the tree publishes it.
std::optional<vyrn_actions::ActionBinding<bool>> bind_time_date_toggle(std::string_view action_id);
std::optional<vyrn_actions::ActionBinding<std::string>> bind_time_zone_choice(
    std::string_view action_id);

}  // namespace settings::sections::time_date
