#pragma once
// The Printers section's published resource: refresh and discovery, one item per print queue
// ("settings.printer:<name>") and one per job ("settings.print-job:<id>").

#include "vyrn_actions/resource.h"

namespace settings {

// Reads the print service's queues and jobs when called.
vyrn_actions::Resource printers_section_resource();

}  // namespace settings
