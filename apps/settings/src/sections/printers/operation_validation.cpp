// Checks of Printers operations against the queues and jobs as last read (the pane and the
// published resource share that read; the print service is never asked on this thread).
#include <algorithm>

#include "operations/checks.h"
#include "sections/printers/model.h"
#include "sections/printers/operation.h"
#include "sections/printers/queues.h"

namespace settings::sections::printers {

using checks::overloaded;
using checks::require;

// Only looks, never changes anything. Passing means the target was there in the last read; it can
// still vanish before the call runs, so the call's own result still matters.
OperationCheck validate_operation(const PrinterOperation& op) {
    using P = PrinterOperation;
    constexpr std::string_view kNoQueue = "printer queue is no longer available";
    // Read once, and only by the variants that name a queue or a job.
    std::optional<std::optional<sections::printers::PrinterLists>> read;
    // The outer optional tells whether this check has asked yet, the inner one whether a read had
    // arrived. An empty answer is kept too, so one check never asks twice.
    auto lists = [&]() -> std::expected<sections::printers::PrinterLists, std::string> {
        if (!read) read = sections::printers::current_lists();
        if (!*read)
            return std::unexpected(
                std::string("the print service is still being read; try again in a moment"));
        return **read;
    };
    // Returns the queue by value because the lists it was found in are a local copy that ends with
    // this call.
    auto queue_named = [&](const std::string& name)
        -> std::expected<sysbridge::printing::PrintQueue, std::string> {
        auto l = lists();
        if (!l) return std::unexpected(l.error());
        const auto& queues = l->queues;
        // The lists can be there while the queues in them failed to read; the refusal is then that
        // read's own error, not the "no longer available" text.
        if (!queues) return std::unexpected(queues.error());
        auto it = std::ranges::find_if(*queues, [&](const auto& q) { return q.name == name; });
        if (it == queues->end()) return std::unexpected(std::string(kNoQueue));
        return *it;
    };
    // Checks presence only, not the job's state, for both cancel and retry. An empty job list
    // refuses every id.
    auto job_exists = [&](const std::string& id) -> OperationCheck {
        auto l = lists();
        if (!l) return std::unexpected(l.error());
        const auto& jobs = l->jobs;
        if (!jobs) return std::unexpected(jobs.error());
        return require(std::ranges::any_of(*jobs, [&](const auto& j) { return j.id == id; }),
                       "print job is no longer available");
    };
    // The generic handler at the end takes Refresh and Discover, which name no target and so pass
    // without a read. A variant added later without its own handler would also land there and be
    // accepted unchecked.
    return std::visit(overloaded{
                          [&](const P::SetDefault& v) -> OperationCheck {
                              if (auto q = queue_named(v.name); !q)
                                  return std::unexpected(q.error());
                              return {};
                          },
                          [&](const P::Remove& v) -> OperationCheck {
                              if (auto q = queue_named(v.name); !q)
                                  return std::unexpected(q.error());
                              return {};
                          },
                          [&](const P::SetEnabled& v) -> OperationCheck {
                              auto q = queue_named(v.name);
                              if (!q) return std::unexpected(q.error());
                              const bool stopped = sections::printers::is_stopped(*q);
                              // The request must change something: enabled = true passes only for
                              // a stopped queue (true == true), while enabled = true on a running
                              // one (true == false) is refused, since the asker was looking at an
                              // outdated state.
                              return require(v.enabled == stopped,
                                             "printer queue state changed; refresh and try again");
                          },
                          [&](const P::CancelJob& v) { return job_exists(v.id); },
                          [&](const P::RetryJob& v) { return job_exists(v.id); },
                          [](const auto&) -> OperationCheck { return {}; },
                      },
                      op.value);
}

}  // namespace settings::sections::printers
