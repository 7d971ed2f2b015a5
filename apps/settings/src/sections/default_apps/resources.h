#pragma once
// The Apps & Files section's published resource: one item per kind of file or link the
// installed applications declare ("settings.default-app:<kind>"), each choosing the
// application that opens it; and the application list it reads.

#include <vector>

#include "crdt/document.h"
#include "sessionrules/defaults.h"
#include "settings/resources/tree.h"
#include "vyrn_actions/resource.h"

namespace settings::sections::default_apps {

// The current choice of each kind is read from `doc` (the pane's control document).
vyrn_actions::Resource default_apps_section_resource(const crdt::Document& doc);

// The tree's entry: reads the query's control document (none reads as empty).
vyrn_actions::Resource default_apps_section_resource(const resources::SectionInputs& in);

// The candidates of the Apps & Files section (sections/default_apps/model.h).
std::vector<sessionrules::defaults::AppCandidate> collect_app_candidates();

}  // namespace settings::sections::default_apps
