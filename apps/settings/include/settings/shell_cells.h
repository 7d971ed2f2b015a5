#pragma once
// The values of the cells through which the root widget, the panes and the workers talk:
// the operation status, the pane operation inbox, the accounts-pane request, and the account
// prober handed to the External Accounts pane.

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "sections/devices_sync/operation.h"
#include "sections/external_accounts/kind.h"
#include "sections/external_accounts/operation.h"
#include "settings/operations/operation.h"
#include "vyrn_ui/local_state.h"

namespace accounts {
struct Account;
}

namespace settings {

// Status of the device-local operation in flight; the key ties an outcome to its operation.
struct DeviceLocalStatus {
    struct Idle {
        friend bool operator==(const Idle&, const Idle&) = default;
    };
    struct Running {
        std::string key;
        friend bool operator==(const Running&, const Running&) = default;
    };
    struct Succeeded {
        std::string key;
        std::string message;
        friend bool operator==(const Succeeded&, const Succeeded&) = default;
    };
    struct Failed {
        std::string key;
        std::string message;
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    std::variant<Idle, Running, Succeeded, Failed> value;
    friend bool operator==(const DeviceLocalStatus&, const DeviceLocalStatus&) = default;
};

// A routed operation waiting for the pane that carries it out. It holds any section's
// operation type without naming it, so adding a section's operation touches no list here: the
// operation is kept behind a shared pointer with its type name, and a pane asks for its own
// type with get_if. Two are equal when they hold the same type with equal values.
class PaneOperation {
  public:
    template <Operation Op>
    requires(!std::is_same_v<std::remove_cvref_t<Op>, PaneOperation>)
        PaneOperation(Op op)  // NOLINT(google-explicit-constructor): a pane's operation is one
        : type_(operation_type_name<Op>()),
          held_(std::make_shared<const std::any>(std::move(op))),
          equal_(&equal_as<Op>) {}

    // The operation's type name ("settings.audio", ...).
    std::string_view type() const { return type_; }

    // The operation when it is of type Op, else null.
    template <class Op>
    const Op* get_if() const {
        return std::any_cast<Op>(held_.get());
    }

    friend bool operator==(const PaneOperation& a, const PaneOperation& b) {
        return a.type_ == b.type_ && a.held_->type() == b.held_->type() &&
               (a.held_ == b.held_ || a.equal_(*a.held_, *b.held_));
    }

  private:
    template <class Op>
    static bool equal_as(const std::any& a, const std::any& b) {
        return *std::any_cast<Op>(&a) == *std::any_cast<Op>(&b);
    }

    std::string_view type_;
    std::shared_ptr<const std::any> held_;
    bool (*equal_)(const std::any&, const std::any&);
};

// A form action for the External Accounts pane. Apart from Add, which carries the kind as a
// value rather than its name, the variants are the account operation's own.
struct AccountsPaneRequest {
    struct Add {
        sections::external_accounts::AccountKind kind =
            sections::external_accounts::AccountKind::Mail;
        friend bool operator==(const Add&, const Add&) = default;
    };
    using Open = sections::external_accounts::account_operation::Open;
    using Reauthenticate = sections::external_accounts::account_operation::Reauthenticate;
    using SubmitForm = sections::external_accounts::account_operation::SubmitForm;
    using CancelForm = sections::external_accounts::account_operation::CancelForm;
    using SubmitReauthentication =
        sections::external_accounts::account_operation::SubmitReauthentication;
    using CancelReauthentication =
        sections::external_accounts::account_operation::CancelReauthentication;
    std::variant<Add, Open, Reauthenticate, SubmitForm, CancelForm, SubmitReauthentication,
                 CancelReauthentication>
        value;
    friend bool operator==(const AccountsPaneRequest&, const AccountsPaneRequest&) = default;
};

// The newest account connection check the shell ran ("Check server", "Verify sign-in", or the
// same action from another program): for which account, and how it went. The pane shows it on
// that account's row; it outlives the pane, which is rebuilt whenever the section is shown.
struct AccountCheckNotice {
    enum class State : std::uint8_t { Running, Succeeded, Failed };
    std::string id;
    State state = State::Running;
    std::string message;  // the probe's answer once there is one
    friend bool operator==(const AccountCheckNotice&, const AccountCheckNotice&) = default;
};

// The key of the operation the cell reads Running for, if any.
inline std::optional<std::string> running_key(const vyrn_ui::LocalState<DeviceLocalStatus>& cell) {
    auto s = cell.get();
    if (auto* r = std::get_if<DeviceLocalStatus::Running>(&s.value)) return r->key;
    return std::nullopt;
}

using SectionRequestCell = vyrn_ui::LocalState<uint8_t>;
using SearchTextCell = vyrn_ui::LocalState<std::string>;
using OperationStatusCell = vyrn_ui::LocalState<DeviceLocalStatus>;
using PaneInboxCell = vyrn_ui::LocalState<std::optional<PaneOperation>>;
using DeviceMeshInboxCell =
    vyrn_ui::LocalState<std::optional<sections::devices_sync::DeviceMeshOperation>>;
using AccountsRequestCell = vyrn_ui::LocalState<std::optional<AccountsPaneRequest>>;
using AccountCheckCell = vyrn_ui::LocalState<std::optional<AccountCheckNotice>>;

}  // namespace settings
