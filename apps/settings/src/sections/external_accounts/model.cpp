// The External Accounts model: the forms, the checks before saving and the removal.

#include "sections/external_accounts/model.h"

#include <algorithm>
#include <variant>

#include "sections/external_accounts/transactions.h"
#include "settings/control_document.h"
#include "settings/panes/control_keys.h"
#include "settings/prefs/utility.h"
#include "vyrn_rt/watchdog.h"

namespace settings::sections::external_accounts {

using vyrn_ui::widget::SharedTextBuffer;

namespace {

constexpr std::string_view kAccountCheckGone = "account check stopped unexpectedly";
constexpr std::string_view kCredentialCheckGone = "credential check stopped unexpectedly";

// Copies the typed text while holding the buffer's mutex, since the view passed to SecretString is
// only good while nobody edits the buffer.
accounts::SecretString read_secret(const SharedTextBuffer& buffer) {
    std::lock_guard lock(buffer->mutex);
    return accounts::SecretString(std::string_view(buffer->text));
}

void wipe(const SharedTextBuffer& buffer) {
    std::lock_guard lock(buffer->mutex);
    vyrn_ui::widget::secure_wipe(buffer->text);
}

// Answers an empty string when the config is not an object, the key is absent or its value is not
// a string, so an odd record gives a blank field instead of a throw.
std::string text_of(const records::json& config, std::string_view key) {
    if (!config.is_object()) return {};
    auto it = config.find(std::string(key));
    return it != config.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// On the window's thread the model starts out empty and is filled by a later sync, once poll_write
// takes the worker's answer. On another thread the files are read before the constructor returns.
AccountsModel::AccountsModel(AccountsDir dir)
    : dir_(std::move(dir)),
      password_(std::make_shared<vyrn_ui::widget::TextBuffer>()),
      new_password_(std::make_shared<vyrn_ui::widget::TextBuffer>()),
      requests_(std::nullopt),
      notices_(std::nullopt),
      prober_(default_account_prober()) {
    // The first read recovers an interrupted change and imports the older files once: writes
    // the window's thread leaves to a worker.
    if (vyrn_rt::on_window_thread())
        start_write(WriteKind::Load, {}, [] { return std::expected<void, std::string>(); });
    else
        take_stored(read_stored(dir_));
}

AccountsModel::~AccountsModel() = default;

void AccountsModel::attach_prober(std::shared_ptr<AccountProber> prober) {
    // A null prober is ignored, so start_check can call prober_ without testing it.
    if (prober) prober_ = std::move(prober);
}

void AccountsModel::attach_clock(Clock clock) { clock_ = std::move(clock); }

std::chrono::steady_clock::time_point AccountsModel::now() const {
    return clock_ ? clock_() : std::chrono::steady_clock::now();
}

// Tells the caller how long it may wait before the next sync: 50 ms while a file worker runs, else
// the time to the nearest check deadline, else none when nothing is pending.
std::optional<std::chrono::milliseconds> AccountsModel::next_poll() const {
    // A read or write of the account files on its worker is looked for until it lands: its
    // answer changes what the pane shows.
    if (write_) return std::chrono::milliseconds(50);
    std::optional<std::chrono::steady_clock::time_point> soonest;
    for (const auto* check : {&account_check_, &reauth_check_})
        if (*check && (!soonest || (*check)->deadline < *soonest)) soonest = (*check)->deadline;
    if (!soonest) return std::nullopt;
    // Rounded up so that the wake-up does not come just before the deadline: 1.2 ms left gives 2
    // ms. A deadline already past gives a negative value, which the next line raises to 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*soonest - now());
    return std::max(left, std::chrono::milliseconds(0));
}

bool AccountsModel::has_saved_password(std::string_view id) const {
    // There is no vault until the first read has been taken, and until then no account counts as
    // having a password.
    if (!vault_) return false;
    auto c = vault_->get(id);
    return c && !c->password.empty();
}

std::optional<RowEntry> AccountsModel::find_row(std::string_view id) const {
    for (AccountKind kind : kAllKinds)
        for (auto& row : rows(kind))
            if (row.id == id) return row;
    return std::nullopt;
}

// ---- sync ----

void AccountsModel::sync(crdt::Document& doc) {
    // The order matters. A finished write is taken first, so its fresh rows serve the buttons and
    // write_ is free again for a submit in this pass. Requests come before the buttons because
    // some only set flags that the button steps consume. A form cancel is handled before the
    // account check is polled, so an answer arriving in the same pass is dropped and not saved.
    poll_write();
    take_check_notice();
    take_request();
    press_buttons_before_checks(doc);
    poll_account_check();
    press_buttons_after_checks(doc);
}

void AccountsModel::take_check_notice() {
    auto notice = notices_.get();
    if (notice == notice_) return;
    notice_ = std::move(notice);
    changed();
}

void AccountsModel::take_request() {
    auto request = requests_.get();
    if (!request) return;
    // Emptied before it is acted on, so one request is carried out once and not again on the next
    // sync.
    requests_.publish(std::nullopt);
    using R = AccountsPaneRequest;
    // Opening a form or the re-authentication happens at once. Submits and cancels only raise a
    // flag, which the matching button step takes up later in the same sync, so both ways of
    // pressing share one path.
    std::visit(
        [&](const auto& r) {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, R::Add>)
                open_add_form(r.kind);
            else if constexpr (std::is_same_v<T, R::Open>)
                open_edit_form(r.id);
            else if constexpr (std::is_same_v<T, R::Reauthenticate>)
                open_reauthentication(r.id);
            else if constexpr (std::is_same_v<T, R::SubmitForm>)
                submit_form_ = true;
            else if constexpr (std::is_same_v<T, R::CancelForm>)
                cancel_form_ = true;
            else if constexpr (std::is_same_v<T, R::SubmitReauthentication>)
                submit_reauth_ = true;
            else if constexpr (std::is_same_v<T, R::CancelReauthentication>)
                cancel_reauth_ = true;
        },
        request->value);
}

void AccountsModel::press_buttons_before_checks(crdt::Document& doc) {
    for (AccountKind kind : kAllKinds) {
        // A later kind in the same pass finds the form open and only has its key reset.
        if (take_doc_flag(doc, crdt::ROOT, panes::named_key(control::kAddPrefix, kind_id(kind))) &&
            !form_kind_)
            open_add_form(kind);
    }
    // The lambda is there so that its return leaves both loops at the first edit key found;
    // further edit keys stay set for the next pass. Unlike adding, editing replaces a form that is
    // already open.
    [&] {
        for (AccountKind kind : kAllKinds)
            for (const auto& row : rows(kind))
                if (take_doc_flag(doc, crdt::ROOT,
                                  panes::named_key(control::kEditPrefix, row.id))) {
                    open_edit_form(row.id);
                    return;
                }
    }();
    // Cancel goes before save: when both arrive in one pass the form is closed first, and
    // submit_form then returns because form_kind_ is empty.
    if (take_doc_flag(doc, crdt::ROOT, control::kFormCancel) || std::exchange(cancel_form_, false))
        cancel_form();
    if (take_doc_flag(doc, crdt::ROOT, control::kFormSave) || std::exchange(submit_form_, false))
        submit_form();
}

void AccountsModel::press_buttons_after_checks(crdt::Document& doc) {
    for (AccountKind kind : kAllKinds)
        for (const auto& row : rows(kind))
            if (has_saved_password(row.id) &&
                take_doc_flag(doc, crdt::ROOT, panes::named_key(control::kReauthPrefix, row.id)))
                open_reauthentication(row.id);
    if (take_doc_flag(doc, crdt::ROOT, control::kReauthCancel) ||
        std::exchange(cancel_reauth_, false))
        cancel_reauthentication();
    if (take_doc_flag(doc, crdt::ROOT, control::kReauthSave) ||
        std::exchange(submit_reauth_, false))
        submit_reauthentication();
    // Polled after the cancel, so an answer that is ready in the same pass as a cancel is dropped
    // with the check and does not start a write.
    poll_reauth_check();
    // Cancel wins over confirm, which then finds nothing pending. Both come before the remove keys
    // below, so a confirmation cannot apply to a removal first asked for in this same pass.
    if (take_doc_flag(doc, crdt::ROOT, control::kRemoveCancel)) cancel_removal();
    if (take_doc_flag(doc, crdt::ROOT, control::kRemoveConfirm)) confirm_removal();
    for (AccountKind kind : kAllKinds)
        for (const auto& row : rows(kind)) {
            const std::string key = panes::named_key(control::kRemovePrefix, row.id);
            // Reads the key without resetting it, because the reset must wait until the account is
            // known not to be among the removed ones.
            if (!doc_bool(doc, crdt::ROOT, key).value_or(false)) continue;
            // A stale key of an account removed here is left alone.
            if (std::find(removed_ids_.begin(), removed_ids_.end(), row.id) != removed_ids_.end())
                continue;
            take_doc_flag(doc, crdt::ROOT, key);
            ask_removal(kind, row.id);
            // One question per pass: a second remove key stays set and is looked at on the next
            // sync.
            return;
        }
}

// ---- forms ----

void AccountsModel::clear_form_inputs() {
    name_.publish(std::string());
    email_.publish(std::string());
    username_.publish(std::string());
    server_.publish(std::string());
    wipe(password_);
}

// Clearing editing_id_ is what makes a later submit build a new account instead of changing the
// one edited before.
void AccountsModel::open_add_form(AccountKind kind) {
    form_kind_ = kind;
    form_message_.reset();
    editing_id_.reset();
    clear_form_inputs();
    changed();
}

void AccountsModel::open_edit_form(std::string_view id) {
    auto row = find_row(id);
    // An unknown id leaves the form that is open now, and its inputs, untouched.
    if (!row) return;
    clear_form_inputs();
    // The fields come from the stored record, not from the row; a row without a record opens with
    // blank fields. The password is not filled in, and leaving it blank makes the save pass no new
    // credential.
    if (auto stored = store_.get(id)) {
        name_.publish(stored->display_name);
        if (row->kind == AccountKind::Mail) email_.publish(text_of(stored->config, "email"));
        username_.publish(text_of(stored->config, "username"));
        // WebDAV records keep their address under "base_url", the other kinds are read from
        // "server_url". The key must match the kind, or the field comes up blank.
        server_.publish(
            text_of(stored->config, row->kind == AccountKind::WebDav ? "base_url" : "server_url"));
    }
    form_kind_ = row->kind;
    editing_id_ = std::string(id);
    form_message_.reset();
    wipe(password_);
    changed();
}

// Resets only the form itself. It neither stops a running check nor calls changed(); cancel_form
// and poll_write see to what they need of that.
void AccountsModel::close_form() {
    form_kind_.reset();
    form_message_.reset();
    editing_id_.reset();
    clear_form_inputs();
}

void AccountsModel::cancel_form() {
    if (!form_kind_) return;
    close_form();
    // A check still running is abandoned: its answer goes nowhere.
    account_check_.reset();
    form_draft_.reset();
    changed();
}

// First step of saving: the fields are built into an account and probed on a worker, and only a
// successful answer leads to a write. Without an open form, or while a check or a file worker is
// running, the press does nothing.
void AccountsModel::submit_form() {
    if (!form_kind_ || account_check_ || write_) return;
    AccountFormInput fields;
    fields.kind = *form_kind_;
    fields.editing_id = editing_id_;
    fields.display_name = name_.get();
    // The identity is the address for mail and the user name for the other kinds, while username
    // is passed along in either case.
    fields.identity = *form_kind_ == AccountKind::Mail ? email_.get() : username_.get();
    fields.username = username_.get();
    fields.server_url = server_.get();
    fields.password = read_secret(password_);
    auto built = build_account_from_form(dir_, fields);
    changed();
    if (!built) {
        form_message_ = built.error();
        return;
    }
    // The id is copied into the draft before the next statement moves the account away. The draft
    // keeps the typed fields, so edits made in the form during the check do not reach what is
    // saved.
    form_draft_ = FormDraft{built->account.id, std::move(fields)};
    account_check_ = start_check(std::move(built->account), std::move(built->credential),
                                 std::string(kAccountCheckGone));
    form_message_ = std::string(kCheckingAccount);
}

AccountsModel::PendingCheck AccountsModel::start_check(accounts::Account account,
                                                       accounts::Credential credential,
                                                       std::string disconnected) const {
    // The worker gets its own copies and shares ownership of the prober, so it does not touch the
    // model, and attach_prober can swap the prober while a probe runs.
    auto worker = panes::Worker<CheckResult>::start(
        [prober = prober_, account = std::move(account), credential = std::move(credential)] {
            return prober->probe(account, credential);
        },
        // A prober that throws ends like a worker that vanished without an answer.
        [disconnected](const char*) { return CheckResult(std::unexpected(disconnected)); });
    // The deadline is taken from the model's clock, the same one that poll and next_poll compare
    // against, so an attached clock governs the whole timeout.
    return PendingCheck{std::move(worker), now() + kCheckDeadline};
}

// None means that no check is running or that it has no answer yet. Otherwise the caller gets the
// probe's result or the timeout error, exactly once, because the check is reset with it.
std::optional<AccountsModel::CheckResult> AccountsModel::poll(
    std::optional<PendingCheck>& check) const {
    if (!check) return std::nullopt;
    std::optional<CheckResult> answer;
    // Readiness is tested before the deadline, so an answer that is there counts even when the
    // deadline has passed by the time of this poll.
    if (check->worker.ready())
        answer = check->worker.take();
    else if (now() >= check->deadline)
        answer = CheckResult(std::unexpected(std::string(kCheckTimedOut)));
    // The first answer ends the check; a late one from the worker is dropped with it.
    if (answer) check.reset();
    return answer;
}

void AccountsModel::poll_account_check() {
    if (auto answer = poll(account_check_)) finish_account_check(*answer);
}

// Second step of saving: a failed probe puts its error in the form, which stays open with its
// inputs; a successful one hands the draft to a worker that writes it. The form closes only when
// poll_write sees that write succeed.
void AccountsModel::finish_account_check(const CheckResult& result) {
    changed();
    if (!result) {
        form_draft_.reset();
        form_message_ = result.error();
        return;
    }
    if (!form_draft_) {
        form_message_ = "account check result had no pending draft";
        return;
    }
    FormDraft draft = std::move(*form_draft_);
    form_draft_.reset();
    form_message_ = std::string(kSavingAccount);
    // Copied out first because the draft is moved into the lambda in the same call, and the order
    // in which arguments are evaluated is not fixed.
    const std::string id = draft.account_id;
    start_write(
        WriteKind::Form, id,
        [dir = dir_, draft = std::move(draft)]() mutable -> std::expected<void, std::string> {
            // Built again from a fresh read of the store, with the id the check used.
            draft.fields.draft_id = draft.account_id;
            auto built = build_account_from_form(dir, draft.fields);
            if (!built) return std::unexpected(built.error());
            std::optional<accounts::Credential> credential;
            // A password of nothing but blanks counts as not entered: save_account is then given
            // no credential, although the check ran with the one that was built.
            if (!trim_unicode(draft.fields.password.view()).empty()) credential = built->credential;
            return save_account(dir, built->account, credential);
        });
}

// ---- the files, on a worker ----

AccountsModel::StoredAccounts AccountsModel::read_stored(const AccountsDir& dir) {
    // The lists first: their read recovers an interrupted change and imports the older files.
    AccountLists lists = load_account_lists(dir);
    return StoredAccounts{load_account_store(dir), std::move(lists), load_sync_statuses(dir),
                          open_secret_vault(dir)};
}

// Replaces store, lists, statuses and vault together, so that the rows shown and the records
// behind them come from the same read.
void AccountsModel::take_stored(StoredAccounts stored) {
    store_ = std::move(stored.store);
    lists_ = std::move(stored.lists);
    ++reads_taken_;
    statuses_ = std::move(stored.statuses);
    vault_.emplace(std::move(stored.vault));
    changed();
}

// Runs the given write on a worker and reads the files back there, leaving the result in write_
// for poll_write. The write must own all it uses, as it runs outside the caller's thread.
void AccountsModel::start_write(WriteKind kind, std::string account_id,
                                std::function<std::expected<void, std::string>()> write) {
    auto worker = panes::Worker<WriteOutcome>::start(
        [dir = dir_, write = std::move(write)] {
            // Held over both the write and the read that follows, so no other holder of this lock
            // can change the files between the two.
            std::lock_guard lock(account_files_lock());
            WriteOutcome out{write(), std::nullopt};
            // What is shown next is what the files hold, whether the write held or not.
            out.stored.emplace(read_stored(dir));
            return out;
        },
        [](const char* what) {
            // Reached when the write or the read-back throws. There are no stored contents then,
            // and poll_write keeps showing what the model already had.
            return WriteOutcome{std::unexpected(std::string("the account files could not be "
                                                            "written: ") +
                                                what),
                                std::nullopt};
        },
        "settings-accounts");
    write_.emplace(PendingWrite{kind, std::move(account_id), std::move(worker)});
    changed();
}

void AccountsModel::poll_write() {
    if (!write_ || !write_->worker.ready()) return;
    // Moved out and reset before the outcome is handled, so the model counts as idle again from
    // here on.
    PendingWrite done = std::move(*write_);
    write_.reset();
    WriteOutcome out = done.worker.take();
    // Taken before the kinds are told apart, so that after a failed write the pane also shows what
    // the files really hold.
    if (out.stored) take_stored(std::move(*out.stored));
    changed();
    switch (done.kind) {
        case WriteKind::Load:
            break;
        case WriteKind::Form:
            if (!out.written) {
                form_message_ = out.written.error();
                break;
            }
            // A form the person closed meanwhile stays closed.
            if (form_kind_) close_form();
            break;
        case WriteKind::Reauth:
            if (!out.written) {
                reauth_message_ = out.written.error();
                break;
            }
            // The panel may have been reopened for another account during the save. If account A
            // was saved while the target is now B, B's target, message and typed password are left
            // alone.
            if (reauth_target_ == done.account_id) {
                reauth_target_.reset();
                reauth_message_.reset();
                wipe(new_password_);
            }
            break;
        case WriteKind::Removal:
            if (!out.written) {
                removal_message_ = out.written.error();
                break;
            }
            removal_message_.reset();
            // Remembered so that a remove key still set for this account is passed over, and
            // ask_removal refuses the id as well.
            removed_ids_.push_back(done.account_id);
            break;
    }
}

// ---- re-authentication ----

void AccountsModel::open_reauthentication(std::string id) {
    reauth_target_ = std::move(id);
    reauth_message_.reset();
    wipe(new_password_);
    changed();
}

// Drops the running check and its draft, so a late answer has no effect. A save that has already
// started is not stopped.
void AccountsModel::cancel_reauthentication() {
    reauth_target_.reset();
    reauth_message_.reset();
    reauth_check_.reset();
    reauth_draft_.reset();
    wipe(new_password_);
    changed();
}

void AccountsModel::submit_reauthentication() {
    if (reauth_check_ || !reauth_target_ || write_) return;
    changed();
    // Trimmed before the test, so a password of blanks is refused here without a probe, and blanks
    // around a pasted one are neither checked nor saved.
    const accounts::SecretString password(trim_unicode(read_secret(new_password_).view()));
    if (password.empty()) {
        reauth_message_ = "enter a password or app password";
        return;
    }
    auto account = store_.get(*reauth_target_);
    if (!account) {
        reauth_message_ = "account no longer exists";
        return;
    }
    // Starts from the stored credential and replaces only the password, so its other fields
    // survive the save; an account without one starts from an empty credential.
    accounts::Credential credential =
        (vault_ ? vault_->get(*reauth_target_) : std::nullopt).value_or(accounts::Credential{});
    credential.password = password;
    // The draft takes a copy because the next statement moves the credential into the check. What
    // is saved later is therefore the same credential that was probed.
    reauth_draft_ = ReauthDraft{*reauth_target_, credential};
    reauth_check_ =
        start_check(std::move(*account), std::move(credential), std::string(kCredentialCheckGone));
    reauth_message_ = std::string(kCheckingCredential);
}

void AccountsModel::poll_reauth_check() {
    if (auto answer = poll(reauth_check_)) finish_reauth_check(*answer);
}

// Works like finish_account_check: an error is shown and the draft dropped, while success moves
// the draft into a vault write. The typed password is wiped only once poll_write sees that write
// succeed.
void AccountsModel::finish_reauth_check(const CheckResult& result) {
    changed();
    if (!result) {
        reauth_draft_.reset();
        reauth_message_ = result.error();
        return;
    }
    if (!reauth_draft_) {
        reauth_message_ = "credential check result had no pending draft";
        return;
    }
    ReauthDraft draft = std::move(*reauth_draft_);
    reauth_draft_.reset();
    reauth_message_ = std::string(kSavingCredential);
    const std::string id = draft.account_id;
    start_write(
        WriteKind::Reauth, id,
        [dir = dir_, draft = std::move(draft)]() mutable -> std::expected<void, std::string> {
            // Only the vault changes: the record and its sync status stay as they are.
            accounts::SecretVault vault = open_secret_vault(dir);
            // The vault is opened again on the worker instead of using the model's copy, so the
            // entry is put into what the file holds now. If put fails, nothing is saved and its
            // error is the one reported.
            auto saved = vault.put(draft.account_id, std::move(draft.credential));
            if (saved) saved = vault.try_save();
            return saved;
        });
}

// ---- removal ----

void AccountsModel::ask_removal(AccountKind kind, std::string id) {
    if (std::find(removed_ids_.begin(), removed_ids_.end(), id) != removed_ids_.end()) return;
    // Only one removal can be pending, so asking for another account replaces the earlier
    // question. Nothing is deleted until confirm_removal.
    pending_removal_ = std::pair{kind, std::move(id)};
    removal_message_.reset();
    changed();
}

void AccountsModel::cancel_removal() {
    pending_removal_.reset();
    changed();
}

void AccountsModel::confirm_removal() {
    // One write at a time: the confirmation stays until the one under way has ended.
    if (!pending_removal_ || write_) return;
    auto [kind, id] = std::move(*pending_removal_);
    // The question is withdrawn before the write starts, so a second confirm finds nothing to do.
    // If the removal fails, its message is shown and the person has to ask again.
    pending_removal_.reset();
    removal_message_.reset();
    start_write(WriteKind::Removal, id,
                [dir = dir_, kind, id] { return remove_account(dir, kind, id); });
}

void AccountsModel::reload() {
    if (write_) return;  // the write under way reads the files back when it ends
    // The write itself does nothing and succeeds; the wanted effect is the read-back that
    // start_write does after every write.
    start_write(WriteKind::Load, {}, [] { return std::expected<void, std::string>(); });
}

}  // namespace settings::sections::external_accounts
