#pragma once
// The Printers section's published resource: refresh and discovery, one item per print queue
// ("settings.printer:<name>") and one per job ("settings.print-job:<id>").

#include "vyrn_actions/resource.h"

namespace settings::sections::printers {

// Lists the queues and jobs of the read it shares with the pane (current_lists): no call to the
// print service on the calling thread.
vyrn_actions::Resource printers_section_resource();

}  // namespace settings::sections::printers
