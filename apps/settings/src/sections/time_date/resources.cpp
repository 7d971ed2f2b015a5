// The Time & Date section: automatic time, the hour cycle and the time zone.
#include "sections/time_date/resources.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "resources/device_common.h"
#include "sections/time_date/operation.h"

namespace settings::sections::time_date {

using namespace device_sections;

// Publishes the section's controls as one resource and finds them again for the pane. Each action
// carries a callback that turns its argument into a TimeDateOperation value, so nothing here
// touches the clock itself. The two bind functions look an action up by id in the stored section
// resource, so the ids written here and the ids their callers pass have to stay the same.
vyrn_actions::Resource time_date_section_resource() {
    Resource r("settings.section:time_date", "settings.section", "Time & Date");
    const std::vector<std::string> tags{"device-local", "time-date"};
    const std::string switch_title = "Whether this local time control is enabled";
    // The resource is moved through the builder chain and assigned back, so nothing in the chain
    // may read r.
    r = std::move(r)
            .with_action(switch_action<TimeDateOperation>(
                "automatic-time", "Set automatic time",
                [](bool on) { return TimeDateOperation::SetAutomaticTime{on}; }, tags,
                switch_title))
            .with_action(switch_action<TimeDateOperation>(
                "24-hour", "Set 24-hour time",
                [](bool on) { return TimeDateOperation::SetHourCycle{on}; }, tags, switch_title))
            .with_action(op_action<TimeDateOperation>(
                "timezone", "Set time zone", "IANA time-zone identifier",
                // Without a zone the device goes to UTC.
                ActionParam::text("choice", "Time zone").optional(),
                [](const ActionArgs& a) {
                    return TimeDateOperation::SetTimezone{a.text("choice").value_or("UTC")};
                },
                tags));
    return r;
}

std::optional<resources::BoolBinding> bind_time_date_toggle(std::string_view action_id) {
    return bind_switch_action(resources::stored_section_resource(Section::TimeDate), action_id);
}

// The text counterpart of the toggle lookup, for an action whose argument is a choice, such as
// "timezone".
std::optional<resources::TextBinding> bind_time_zone_choice(std::string_view action_id) {
    return resources::bind_choice_action(resources::stored_section_resource(Section::TimeDate),
                                         action_id);
}

}  // namespace settings::sections::time_date
