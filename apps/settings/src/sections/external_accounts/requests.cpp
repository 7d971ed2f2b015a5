// The account requests the root widget carries out: form requests for the accounts pane,
// the connection check on a worker, and removal.
#include "sections/external_accounts/requests.h"

#include <algorithm>

#include "sections/external_accounts/journal.h"
#include "sections/external_accounts/kind.h"
#include "sections/external_accounts/pane.h"
#include "sections/external_accounts/prober.h"
#include "sections/external_accounts/transactions.h"
#include "settings/settings_app.h"

namespace settings::sections::external_accounts {

namespace {

constexpr std::string_view kAccountMismatch = "operation kind does not match account operation";

// The form request an account operation makes of the accounts pane: code 1 submits the open
// form, code 2 and above open or cancel forms; the rest is not a form request.
std::expected<AccountsPaneRequest, std::string> pane_request_for(vyrn_ui::EffectCode effect,
                                                                 const AccountOperation& op) {
    using R = AccountsPaneRequest;
    const auto mismatch = [] {
        return std::expected<R, std::string>(std::unexpected(std::string(kAccountMismatch)));
    };
    if (effect == 0) return mismatch();
    if (effect == 1) {
        if (std::holds_alternative<AccountOperation::SubmitForm>(op.value))
            return R{R::SubmitForm{}};
        if (std::holds_alternative<AccountOperation::SubmitReauthentication>(op.value))
            return R{R::SubmitReauthentication{}};
        return mismatch();
    }
    if (auto* add = std::get_if<AccountOperation::Add>(&op.value)) {
        auto kind = kind_of_id(add->kind);
        if (!kind) return std::unexpected(std::string("unknown account kind"));
        return R{R::Add{*kind}};
    }
    if (auto* open = std::get_if<AccountOperation::Open>(&op.value)) return R{R::Open{open->id}};
    if (auto* edit = std::get_if<AccountOperation::Edit>(&op.value)) return R{R::Open{edit->id}};
    if (auto* re = std::get_if<AccountOperation::Reauthenticate>(&op.value))
        return R{R::Reauthenticate{re->id}};
    if (std::holds_alternative<AccountOperation::CancelForm>(op.value)) return R{R::CancelForm{}};
    if (std::holds_alternative<AccountOperation::CancelReauthentication>(op.value))
        return R{R::CancelReauthentication{}};
    return mismatch();
}

}  // namespace

AccountCells& account_cells(SettingsApp& app) {
    return app.section_cells(Section::ExternalAccounts).get<AccountCells>();
}

}  // namespace settings::sections::external_accounts

namespace settings {

using namespace vyrn_ui;
using sections::external_accounts::account_cells;
using sections::external_accounts::AccountCheckNotice;
using sections::external_accounts::AccountOperation;
using sections::external_accounts::default_account_prober;
using sections::external_accounts::load_account_store;
using sections::external_accounts::open_secret_vault;

void SettingsApp::start_accounts() {
    sections::external_accounts::recover_interrupted_account_mutation(accounts_dir_);
    sections::external_accounts::remove_stale_account_temporaries(accounts_dir_);
    accounts_ = load_account_store(accounts_dir_).accounts;
    account_prober_ = default_account_prober();
}

void SettingsApp::reload_accounts() {
    // The shown pane's model read the files on its worker; the window's thread reads none.
    if (auto* pane =
            shown_pane<sections::external_accounts::AccountsPane>(Section::ExternalAccounts);
        pane && pane->model().reads_taken() > 0)
        accounts_ = pane->model().stored_accounts();
}

ExecuteResult SettingsApp::execute_account_operation(const ResourceOperationRequest& req) {
    auto op = decode_operation<AccountOperation>(req.payload);
    if (!op) return std::unexpected(op.error());
    auto request = sections::external_accounts::pane_request_for(req.effect, *op);
    if (!request) return std::unexpected(request.error());
    // Handled whatever the cell answers: the pane shows its form either way.
    account_cells(*this).request.publish(std::move(*request));
    select_section(Section::ExternalAccounts);
    return true;
}

StartResult SettingsApp::start_account_operation(const OperationId& id,
                                                 const ResourceOperationRequest& req) {
    auto op = decode_operation<AccountOperation>(req.payload);
    if (!op) return StartError{op.error()};
    if (req.effect == 1) {
        if (auto* test = std::get_if<AccountOperation::Test>(&op->value))
            return start_account_check(id, test->id);
        if (auto* remove = std::get_if<AccountOperation::Remove>(&op->value))
            return remove_account_request(id, remove->id);
    }
    // Form requests take the same path as a direct request, which also refuses the rest.
    auto json = operation_json(*op);
    if (!json) return StartError{json.error()};
    ResourceOperationRequest form{req.effect, req.operation_type, std::move(*json), req.context};
    if (auto done = execute_resource_operation(form); !done) return StartError{done.error()};
    return OperationOutcome::completed();
}

StartResult SettingsApp::start_account_check(const OperationId& id, const std::string& account_id) {
    // The running check's row keeps showing it; the refusal goes to the caller alone.
    if (account_check_) return StartError{"an account connection check is already running"};

    // The worker reads the account and its credential itself, so the window's thread never
    // waits for the disk; a refusal that needs them ends the operation like a failed check, on
    // the account's row as well. It owns copies of everything it uses and never sees the
    // widget, so it may outlive both the request and the window; closing Settings never waits
    // for a network sign-in.
    using Answer = std::expected<std::string, std::string>;
    auto worker = panes::Worker<Answer>::start(
        [prober = account_prober_, dir = accounts_dir_, account_id]() -> Answer {
            try {
                auto account = load_account_store(dir).get(account_id);
                if (!account) return std::unexpected(std::string("account no longer exists"));
                auto credential = open_secret_vault(dir).get(account_id);
                if (!credential)
                    return std::unexpected(
                        std::string("this account has no saved credential; sign in again first"));
                return prober->probe(*account, *credential);
            } catch (const std::exception& e) {
                return std::unexpected(std::string(e.what()));
            } catch (...) {
                return std::unexpected(std::string("the connection check failed"));
            }
        },
        [](const char* what) -> Answer {
            return std::unexpected("could not start the connection check: " + std::string(what));
        },
        "settings-account-check");
    account_check_ = AccountCheck{id, std::move(worker)};
    account_cells(*this).check_notice.publish(
        AccountCheckNotice{account_id, AccountCheckNotice::State::Running, {}});
    select_section(Section::ExternalAccounts);
    return OperationOutcome::pending();
}

StartResult SettingsApp::remove_account_request(const OperationId& id,
                                                const std::string& account_id) {
    // Judged from the kept list, without the disk; the worker checks the files again.
    const auto listed =
        std::find_if(accounts_.begin(), accounts_.end(),
                     [&](const accounts::Account& a) { return a.id == account_id; });
    if (listed == accounts_.end()) return StartError{"account no longer exists"};
    const auto kind = sections::external_accounts::kind_of_type(listed->type_id);
    if (!kind) return StartError{"unsupported account type"};
    if (account_removal_) return StartError{"an account removal is already running", true};
    using Answer = std::pair<std::expected<void, std::string>, std::vector<accounts::Account>>;
    auto worker = panes::Worker<Answer>::start(
        [dir = accounts_dir_, kind = *kind, account_id] {
            std::lock_guard lock(sections::external_accounts::account_files_lock());
            Answer answer{remove_account(dir, kind, account_id), {}};
            answer.second = load_account_store(dir).accounts;
            return answer;
        },
        [](const char* what) {
            return Answer{std::unexpected("could not remove the account: " + std::string(what)),
                          {}};
        },
        "settings-accounts");
    account_removal_ = AccountRemoval{id, std::move(worker)};
    return OperationOutcome::pending();
}

std::optional<OperationOutcome> SettingsApp::poll_account_removal(const OperationId& id) {
    if (!account_removal_ || account_removal_->id != id) return std::nullopt;
    // A removal under way is not stopped halfway: a cancel waits for its end like a poll.
    if (!account_removal_->worker.ready()) return OperationOutcome::pending();
    auto [removed, accounts] = account_removal_->worker.take();
    account_removal_.reset();
    if (!removed) return OperationOutcome::failed("account_removal_failed", removed.error());
    accounts_ = std::move(accounts);
    if (selected_ == Section::ExternalAccounts)
        rebuild_shell();
    else
        select_section(Section::ExternalAccounts);
    return OperationOutcome::completed();
}

std::optional<OperationOutcome> SettingsApp::poll_account_check(const OperationId& id,
                                                                bool cancel) {
    if (!account_check_ || account_check_->id != id) return std::nullopt;
    // What the account's row shows once the check has ended.
    auto notice = [this](AccountCheckNotice::State state, const std::string& message) {
        const auto& cell = account_cells(*this).check_notice;
        auto n = cell.get();
        if (!n) return;
        n->state = state;
        n->message = message;
        cell.publish(std::move(*n));
    };
    if (cancel) {
        account_check_.reset();
        notice(AccountCheckNotice::State::Failed, "connection check cancelled");
        return OperationOutcome::cancelled("connection check cancelled");
    }
    // Ours and still running: the window's control road forgets an operation nobody answers
    // for, and the row would never hear how the check went.
    if (!account_check_->worker.ready()) return OperationOutcome::pending();
    auto answer = account_check_->worker.take();
    account_check_.reset();
    if (answer) {
        notice(AccountCheckNotice::State::Succeeded, *answer);
        return OperationOutcome::completed(std::move(*answer));
    }
    notice(AccountCheckNotice::State::Failed, answer.error());
    return OperationOutcome::failed("account_connection_failed", std::move(answer.error()));
}

SettingsApp& SettingsApp::with_account_prober(std::shared_ptr<AccountProber> prober) {
    account_prober_ = prober ? std::move(prober) : default_account_prober();
    return *this;
}

}  // namespace settings
