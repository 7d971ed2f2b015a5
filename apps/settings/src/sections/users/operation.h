#pragma once
// The operations of the Users section.

#include <string>

#include "settings/operations/operation.h"
#include "settings/operations/validation.h"

namespace settings::sections::users {

// The variants of UserOperation.
namespace user_operation {
struct SetAdmin {
    std::string username;
    bool admin = false;
    friend bool operator==(const SetAdmin&, const SetAdmin&) = default;
};
struct SetAutologin {
    std::string username;
    bool enabled = false;
    friend bool operator==(const SetAutologin&, const SetAutologin&) = default;
};
struct Remove {
    std::string username;
    bool remove_files = false;
    friend bool operator==(const Remove&, const Remove&) = default;
};
}  // namespace user_operation

// Carried under "settings.user-operation".
struct UserOperation
    : OperationOf<user_operation::SetAdmin, user_operation::SetAutologin, user_operation::Remove> {
    using OperationOf::OperationOf;
    using SetAdmin = user_operation::SetAdmin;
    using SetAutologin = user_operation::SetAutologin;
    using Remove = user_operation::Remove;
};

// Checks against the live device before the operation is handed to its pane; the
// error is the refusal text.
OperationCheck validate_operation(const UserOperation& op);

}  // namespace settings::sections::users

namespace settings {

template <>
struct OperationTraits<sections::users::UserOperation> {
    static constexpr std::string_view type_name = "settings.user-operation";
    static constexpr bool has_status_key = true;
};

}  // namespace settings
