#pragma once
// The External Accounts section's model: the account lists with their sync health, the add and
// edit form, the form that replaces a saved password, and the removal that waits for its
// confirmation. No widgets: tests drive it with a control document alone.
//
// Nothing is saved before the account signs in: a submitted form (or a replacement password)
// is checked by the prober on a worker thread, given up after ten seconds, and only a success
// writes the store and the vault. The files are read, written and removed on a worker as well
// (a slow disk never holds the window): a form closes, and a removed account leaves its list,
// when the files hold the change; the lists shown are those the worker read back. Passwords stay in
// wiped buffers: the fields' shared buffers and the drafts' secret strings, never a text cell or
// the control document.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounts/records.hpp"
#include "accounts/vault.hpp"
#include "crdt/document.h"
#include "sections/external_accounts/account_form.h"
#include "sections/external_accounts/account_lists.h"
#include "sections/external_accounts/choices.h"
#include "sections/external_accounts/prober.h"
#include "sections/external_accounts/requests.h"
#include "settings/panes/worker.h"
#include "vyrn_ui/local_state.h"
#include "vyrn_ui/widget/text_input.h"

namespace settings::sections::external_accounts {

namespace control {
inline constexpr std::string_view kAddPrefix = "settings.accounts.add.";
inline constexpr std::string_view kEditPrefix = "settings.accounts.edit.";
inline constexpr std::string_view kReauthPrefix = "settings.accounts.reauth.";
inline constexpr std::string_view kTestPrefix = "settings.accounts.test.";
inline constexpr std::string_view kRemovePrefix = "settings.accounts.remove.";
inline constexpr std::string_view kFormSave = "settings.accounts.form.save";
inline constexpr std::string_view kFormCancel = "settings.accounts.form.cancel";
inline constexpr std::string_view kReauthSave = "settings.accounts.reauth.save";
inline constexpr std::string_view kReauthCancel = "settings.accounts.reauth.cancel";
inline constexpr std::string_view kRemoveConfirm = "settings.accounts.remove.confirm";
inline constexpr std::string_view kRemoveCancel = "settings.accounts.remove.cancel";
// The fields.
inline constexpr std::string_view kName = "accounts.form.name";
inline constexpr std::string_view kIdentity = "accounts.form.identity";
inline constexpr std::string_view kUsername = "accounts.form.username";
inline constexpr std::string_view kServer = "accounts.form.server";
inline constexpr std::string_view kPassword = "accounts.form.password";
inline constexpr std::string_view kNewPassword = "accounts.reauth.password";
}  // namespace control

inline constexpr std::string_view kCheckingAccount = "Checking the account before saving…";
inline constexpr std::string_view kCheckingCredential = "Checking the replacement credential…";
inline constexpr std::string_view kCheckTimedOut = "connection check timed out";
inline constexpr std::string_view kSavingAccount = "Saving the account…";
inline constexpr std::string_view kSavingCredential = "Saving the replacement credential…";
inline constexpr std::string_view kRemovingAccount = "Removing the account…";
inline constexpr std::string_view kReadingAccounts = "Reading your accounts…";
// How long a check is waited for before the form gives up on it.
inline constexpr std::chrono::seconds kCheckDeadline{10};

class AccountsModel {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using CheckResult = std::expected<std::string, std::string>;

    // Loads the lists (recovering an interrupted change and importing the older files once),
    // the sync statuses and the vault: on the window's thread on a worker (the lists are empty
    // and loading() answers true until it lands), elsewhere at once.
    explicit AccountsModel(AccountsDir dir = std::nullopt);
    ~AccountsModel();
    AccountsModel(const AccountsModel&) = delete;
    AccountsModel& operator=(const AccountsModel&) = delete;

    // The shell's request cell in place of the model's own.
    void attach_request_cell(AccountsRequestCell cell) { requests_ = std::move(cell); }
    // The shell's account connection checks, shown on the account's row.
    void attach_check_notices(AccountCheckCell cell) { notices_ = std::move(cell); }
    void attach_prober(std::shared_ptr<AccountProber> prober);
    // The monotonic clock the checks' deadline is measured on.
    void attach_clock(Clock clock);
    // The model keeps its triggers in the window's document.
    bool inbox_attached() const { return false; }

    // One pass: the shell's request, then the buttons' keys, then the checks, in a fixed order.
    void sync(crdt::Document& doc);

    // Changes whenever what the pane shows changes.
    std::string structure_key() const { return std::to_string(generation_); }
    const std::optional<std::string>& status_line() const { return no_status_; }
    // While a check runs: how long until its deadline.
    std::optional<std::chrono::milliseconds> next_poll() const;
    // A check or a read or write of the files is under way.
    bool check_pending() const {
        return account_check_ || reauth_check_.has_value() || write_.has_value();
    }
    // The first read of the files has not landed yet.
    bool loading() const { return write_ && write_->kind == WriteKind::Load; }
    // A save or removal is with the worker.
    bool writing() const { return write_ && write_->kind != WriteKind::Load; }
    // The account a confirmed removal is taking out of the files, while it does.
    std::optional<std::string> removing() const {
        if (write_ && write_->kind == WriteKind::Removal) return write_->account_id;
        return std::nullopt;
    }

    // ---- Flows (each marks the structure changed) ----
    void open_add_form(AccountKind kind);
    // Opens the edit form of a listed account, filled from the store; an unknown id does nothing.
    void open_edit_form(std::string_view id);
    void open_reauthentication(std::string id);
    void cancel_form();
    void submit_form();
    void cancel_reauthentication();
    void submit_reauthentication();
    // A removal waits for its confirmation; a removed account's button is ignored.
    void ask_removal(AccountKind kind, std::string id);
    void cancel_removal();
    void confirm_removal();
    void reload();
    void clear_form_inputs();

    // ---- What the pane shows ----
    const AccountLists& lists() const { return lists_; }
    std::vector<RowEntry> rows(AccountKind kind) const { return account_rows(lists_, kind); }
    std::optional<accounts::AccountSyncStatus> status_of(std::string_view id) const {
        return statuses_.get(id);
    }
    bool has_saved_password(std::string_view id) const;
    bool uses_local_key() const { return vault_ && vault_->uses_local_key(); }
    const std::optional<AccountKind>& form_kind() const { return form_kind_; }
    const std::optional<std::string>& editing_id() const { return editing_id_; }
    const std::optional<std::string>& form_message() const { return form_message_; }
    bool account_check_running() const { return account_check_.has_value(); }
    const std::optional<std::string>& reauth_target() const { return reauth_target_; }
    const std::optional<std::string>& reauth_message() const { return reauth_message_; }
    bool reauth_check_running() const { return reauth_check_.has_value(); }
    // The newest connection check the shell ran, as the pane last took it.
    const std::optional<AccountCheckNotice>& check_notice() const { return notice_; }
    const std::optional<std::pair<AccountKind, std::string>>& pending_removal() const {
        return pending_removal_;
    }
    // Why the last confirmed removal failed, shown until the next removal is asked for.
    const std::optional<std::string>& removal_message() const { return removal_message_; }
    // The row of a listed account, if any.
    std::optional<RowEntry> find_row(std::string_view id) const;
    const AccountsDir& dir() const { return dir_; }
    // The accounts the files held at the last read (the window's thread reads no file).
    const std::vector<accounts::Account>& stored_accounts() const { return store_.accounts; }
    // Counts the reads of the files taken (the first one, and one after each change).
    std::uint64_t reads_taken() const { return reads_taken_; }

    // The fields' cells and secret buffers.
    const vyrn_ui::LocalState<std::string>& name_cell() const { return name_; }
    const vyrn_ui::LocalState<std::string>& email_cell() const { return email_; }
    const vyrn_ui::LocalState<std::string>& username_cell() const { return username_; }
    const vyrn_ui::LocalState<std::string>& server_cell() const { return server_; }
    const vyrn_ui::widget::SharedTextBuffer& password_buffer() const { return password_; }
    const vyrn_ui::widget::SharedTextBuffer& new_password_buffer() const { return new_password_; }
    const AccountsRequestCell& request_cell() const { return requests_; }
    const std::shared_ptr<AccountProber>& prober() const { return prober_; }

  private:
    // What the files hold, as a worker read them.
    struct StoredAccounts {
        accounts::AccountStore store;
        AccountLists lists;
        accounts::AccountSyncStatusStore statuses;
        accounts::SecretVault vault;
    };
    // A write's outcome and the files read back after it (none when the worker failed).
    struct WriteOutcome {
        std::expected<void, std::string> written;
        std::optional<StoredAccounts> stored;
    };
    enum class WriteKind { Load, Form, Reauth, Removal };
    struct PendingWrite {
        WriteKind kind;
        std::string account_id;
        panes::Worker<WriteOutcome> worker;
    };
    struct PendingCheck {
        panes::Worker<CheckResult> worker;
        std::chrono::steady_clock::time_point deadline;
    };
    struct FormDraft {
        std::string account_id;
        AccountFormInput fields;
    };
    struct ReauthDraft {
        std::string account_id;
        accounts::Credential credential;
    };

    void changed() { ++generation_; }
    void take_request();
    void take_check_notice();
    void press_buttons_before_checks(crdt::Document& doc);
    void press_buttons_after_checks(crdt::Document& doc);
    PendingCheck start_check(accounts::Account account, accounts::Credential credential,
                             std::string disconnected) const;
    // The check's answer once there is one (its own, or the time-out).
    std::optional<CheckResult> poll(std::optional<PendingCheck>& check) const;
    void poll_account_check();
    void poll_reauth_check();
    void finish_account_check(const CheckResult& result);
    void finish_reauth_check(const CheckResult& result);
    void close_form();
    std::chrono::steady_clock::time_point now() const;
    // Runs `write` and then reads the files back, on a worker.
    void start_write(WriteKind kind, std::string account_id,
                     std::function<std::expected<void, std::string>()> write);
    void poll_write();
    void take_stored(StoredAccounts stored);
    static StoredAccounts read_stored(const AccountsDir& dir);

    AccountsDir dir_;
    AccountLists lists_;
    accounts::AccountSyncStatusStore statuses_;
    std::optional<accounts::SecretVault> vault_;
    accounts::AccountStore store_;
    std::optional<PendingWrite> write_;
    std::optional<AccountKind> form_kind_;
    std::optional<std::string> editing_id_;
    std::optional<std::string> form_message_;
    std::optional<PendingCheck> account_check_;
    std::optional<FormDraft> form_draft_;
    std::optional<std::string> reauth_target_;
    std::optional<std::string> reauth_message_;
    std::optional<PendingCheck> reauth_check_;
    std::optional<ReauthDraft> reauth_draft_;
    std::optional<std::pair<AccountKind, std::string>> pending_removal_;
    std::optional<std::string> removal_message_;
    std::vector<std::string> removed_ids_;
    vyrn_ui::LocalState<std::string> name_, email_, username_, server_;
    vyrn_ui::widget::SharedTextBuffer password_, new_password_;
    AccountsRequestCell requests_;
    AccountCheckCell notices_;
    std::optional<AccountCheckNotice> notice_;
    std::shared_ptr<AccountProber> prober_;
    Clock clock_;
    bool submit_form_ = false, cancel_form_ = false;
    bool submit_reauth_ = false, cancel_reauth_ = false;
    std::uint64_t generation_ = 0;
    std::uint64_t reads_taken_ = 0;
    std::optional<std::string> no_status_;
};

}  // namespace settings::sections::external_accounts
