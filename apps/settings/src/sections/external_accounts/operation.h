/*
 * Models what a user can ask of the account section as one value that holds exactly one of several
 * small structs. Those that concern a listed account carry its id, opening the add form carries a
 * kind, and the submit and cancel steps carry nothing. The structs compare by value, and the
 * traits at the end give the combined type the name it is carried under.
 */
#pragma once
// The operations of the External Accounts section.

#include <string>

#include "settings/operations/operation.h"

namespace settings::sections::external_accounts {

// The variants of AccountOperation.
namespace account_operation {
// The kind is plain text rather than an enum, so the type itself admits text that names no known
// kind.
struct Add {
    std::string kind;
    friend bool operator==(const Add&, const Add&) = default;
};
struct Open {
    std::string id;
    friend bool operator==(const Open&, const Open&) = default;
};
struct Edit {
    std::string id;
    friend bool operator==(const Edit&, const Edit&) = default;
};
struct Reauthenticate {
    std::string id;
    friend bool operator==(const Reauthenticate&, const Reauthenticate&) = default;
};
// Has no fields, so the typed text and the password do not travel in the operation, and two values
// compare equal.
struct SubmitForm {
    friend bool operator==(const SubmitForm&, const SubmitForm&) = default;
};
struct CancelForm {
    friend bool operator==(const CancelForm&, const CancelForm&) = default;
};
struct SubmitReauthentication {
    friend bool operator==(const SubmitReauthentication&, const SubmitReauthentication&) = default;
};
struct CancelReauthentication {
    friend bool operator==(const CancelReauthentication&, const CancelReauthentication&) = default;
};
struct Test {
    std::string id;
    friend bool operator==(const Test&, const Test&) = default;
};
struct Remove {
    std::string id;
    friend bool operator==(const Remove&, const Remove&) = default;
};
}  // namespace account_operation

// Carried under "settings.account-operation".
struct AccountOperation
    : OperationOf<account_operation::Add, account_operation::Open, account_operation::Edit,
                  account_operation::Reauthenticate, account_operation::SubmitForm,
                  account_operation::CancelForm, account_operation::SubmitReauthentication,
                  account_operation::CancelReauthentication, account_operation::Test,
                  account_operation::Remove> {
    using OperationOf::OperationOf;
    using Add = account_operation::Add;
    using Open = account_operation::Open;
    using Edit = account_operation::Edit;
    using Reauthenticate = account_operation::Reauthenticate;
    using SubmitForm = account_operation::SubmitForm;
    using CancelForm = account_operation::CancelForm;
    using SubmitReauthentication = account_operation::SubmitReauthentication;
    using CancelReauthentication = account_operation::CancelReauthentication;
    using Test = account_operation::Test;
    using Remove = account_operation::Remove;
};

}  // namespace settings::sections::external_accounts

namespace settings {

// The specialization has to be declared before code that uses the traits of AccountOperation,
// which is why it sits beside the type.
template <>
struct OperationTraits<sections::external_accounts::AccountOperation> {
    static constexpr std::string_view type_name = "settings.account-operation";
    static constexpr bool has_status_key = false;
};

}  // namespace settings
