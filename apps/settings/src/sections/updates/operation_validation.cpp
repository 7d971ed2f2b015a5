// Checks of Updates operations before they are handed to the pane.
#include "operations/checks.h"
#include "sections/updates/choices.h"
#include "sections/updates/operation.h"

namespace settings::sections::updates {

using checks::one_of;
using checks::require;

OperationCheck validate_operation(const UpdateOperation& op) {
    if (auto* s = std::get_if<UpdateOperation::SetSchedule>(&op.value))
        return require(one_of(s->schedule, sections::updates::kSchedules),
                       "unsupported update schedule");
    return {};
}

}  // namespace settings::sections::updates
