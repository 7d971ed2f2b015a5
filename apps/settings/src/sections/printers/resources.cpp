// The Printers section: refresh and discovery, one item per print queue and one per job.
#include "sections/printers/resources.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "resources/device_common.h"
#include "sections/printers/model.h"
#include "sections/printers/operation.h"
#include "sections/printers/queues.h"

namespace settings::sections::printers {

using namespace device_sections;

// Builds the section's resource from the lists already read, so what it offers is as fresh as that
// read. The section itself carries refresh and discover, which are added whether or not lists
// exist. Each listed queue, then each listed job, becomes a child whose operations carry its name
// or id, so a request names its target without a position in the list.
vyrn_actions::Resource printers_section_resource() {
    using P = PrinterOperation;
    Resource r("settings.section:printers", "settings.section", "Printers");
    add(r, tagged_operation_spec<PrinterOperation>("refresh", "Refresh printers", P::Refresh{},
                                                   {"device-local", "printers"}));
    add(r, tagged_operation_spec<PrinterOperation>("discover", "Find network printers",
                                                   P::Discover{}, {"device-local", "printers"}));

    // The lists the pane or an earlier request read; never a call to the service on this thread.
    const auto lists = sections::printers::current_lists();
    // Two cases end in an empty vector: no lists at all, and lists whose queues hold no value. The
    // loop then adds no children.
    const auto queues = lists
                            ? lists->queues.value_or(std::vector<sysbridge::printing::PrintQueue>{})
                            : std::vector<sysbridge::printing::PrintQueue>{};
    const std::vector<std::string> queue_tags{"device-local", "printers", "live-queue"};
    // The cap applies to queues and jobs separately, so many queues do not crowd out the jobs.
    for (std::size_t i = 0; i < std::min(queues.size(), kMaxItems); ++i) {
        const std::string& name = queues[i].name;
        const bool stopped = is_stopped(queues[i]);
        Resource child("settings.printer:" + name, "settings.printer", name);
        add(child, tagged_operation_spec<PrinterOperation>("set-default", "Set as default printer",
                                                           P::SetDefault{name}, queue_tags));
        // The state picks one of the two operations, and the same flag is the value to set: a
        // paused queue "office" gives "enable" with SetEnabled{"office", true}, any other state
        // gives "pause" with false.
        add(child, tagged_operation_spec<PrinterOperation>(
                       stopped ? "enable" : "pause", stopped ? "Enable printer" : "Pause printer",
                       P::SetEnabled{name, stopped}, queue_tags));
        add(child, destructive(tagged_operation_spec<PrinterOperation>(
                       "remove", "Remove printer", P::Remove{name}, queue_tags)));
        // The child is moved away here, so its operations must be added before this line; r is
        // moved through with_child and assigned back.
        r = std::move(r).with_child(std::move(child));
    }

    // Falls back on its own, so jobs without a value leave the queue items above in place.
    const auto jobs = lists ? lists->jobs.value_or(std::vector<sysbridge::printing::PrintJob>{})
                            : std::vector<sysbridge::printing::PrintJob>{};
    const std::vector<std::string> job_tags{"device-local", "printers", "live-job"};
    for (std::size_t i = 0; i < std::min(jobs.size(), kMaxItems); ++i) {
        const std::string& id = jobs[i].id;
        Resource child("settings.print-job:" + id, "settings.print-job", id);
        add(child, tagged_operation_spec<PrinterOperation>("cancel", "Cancel print job",
                                                           P::CancelJob{id}, job_tags));
        add(child, tagged_operation_spec<PrinterOperation>("retry", "Retry print job",
                                                           P::RetryJob{id}, job_tags));
        r = std::move(r).with_child(std::move(child));
    }
    return r;
}

}  // namespace settings::sections::printers
