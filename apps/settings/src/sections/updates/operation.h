#pragma once
// The operations of the Updates section.

#include <string>

#include "settings/operations/operation.h"
#include "settings/operations/validation.h"

namespace settings::sections::updates {

// The variants of UpdateOperation.
namespace update_operation {
struct Check {
    friend bool operator==(const Check&, const Check&) = default;
};
struct Restart {
    friend bool operator==(const Restart&, const Restart&) = default;
};
struct ReviewRollback {
    friend bool operator==(const ReviewRollback&, const ReviewRollback&) = default;
};
struct Rollback {
    friend bool operator==(const Rollback&, const Rollback&) = default;
};
struct RefreshFirmware {
    friend bool operator==(const RefreshFirmware&, const RefreshFirmware&) = default;
};
struct InstallFirmware {
    friend bool operator==(const InstallFirmware&, const InstallFirmware&) = default;
};
struct SetAutomatic {
    bool enabled = false;
    friend bool operator==(const SetAutomatic&, const SetAutomatic&) = default;
};
struct SetSchedule {
    std::string schedule;
    friend bool operator==(const SetSchedule&, const SetSchedule&) = default;
};
struct SetMetered {
    bool allowed = false;
    friend bool operator==(const SetMetered&, const SetMetered&) = default;
};
}  // namespace update_operation

// Carried under "settings.update-operation".
struct UpdateOperation
    : OperationOf<update_operation::Check, update_operation::Restart,
                  update_operation::ReviewRollback, update_operation::Rollback,
                  update_operation::RefreshFirmware, update_operation::InstallFirmware,
                  update_operation::SetAutomatic, update_operation::SetSchedule,
                  update_operation::SetMetered> {
    using OperationOf::OperationOf;
    using Check = update_operation::Check;
    using Restart = update_operation::Restart;
    using ReviewRollback = update_operation::ReviewRollback;
    using Rollback = update_operation::Rollback;
    using RefreshFirmware = update_operation::RefreshFirmware;
    using InstallFirmware = update_operation::InstallFirmware;
    using SetAutomatic = update_operation::SetAutomatic;
    using SetSchedule = update_operation::SetSchedule;
    using SetMetered = update_operation::SetMetered;
};

// Under its own type; a payload that cannot be written becomes an empty payload.
vyrn_actions::EncodedAction encode_update_operation(const UpdateOperation& op);

// Checks against the live device before the operation is handed to its pane; the
// error is the refusal text.
OperationCheck validate_operation(const UpdateOperation& op);

}  // namespace settings::sections::updates

namespace settings {

template <>
struct OperationTraits<sections::updates::UpdateOperation> {
    static constexpr std::string_view type_name = "settings.update-operation";
    static constexpr bool has_status_key = true;
};

}  // namespace settings
