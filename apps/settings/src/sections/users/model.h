#pragma once
// The Users section's model: the login accounts and the person's signing identities, the
// add-account form, the confirmations, and the triggers that turn into account and identity
// changes (a handed-over "settings.user-operation" is carried out the same way). No widgets:
// tests drive it with a control document alone.
//
// Every change runs off the UI thread, one at a time, waited for at most `call_wait`; the
// accounts and identities are read again on the same thread after it. An outcome goes to the
// status cell only under the key of the operation taken from the inbox, and each one taken
// ends there.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/document.h"
#include "sections/users/login_users.h"
#include "settings/panes/operation_cells.h"
#include "settings/panes/worker.h"
#include "settings/shell_cells.h"
#include "signkeys/signkeys.h"
#include "vyrn_ui/widget/text_input.h"

namespace settings::sections::users {

using signkeys::IdentitySummary;
using Status = std::expected<void, std::string>;

// The four account changes. Implementations hold no pane state and may be called from any
// thread.
class UsersBackend {
  public:
    virtual ~UsersBackend() = default;
    // A standard account with its password; an account whose password could not be set is
    // removed again, so none is left half made.
    virtual Status create_user(const std::string& login, const std::string& full_name,
                               const std::string& password) = 0;
    virtual Status delete_user(const LoginUser& user, bool remove_files) = 0;
    virtual Status set_role(const std::string& login, bool admin) = 0;
    virtual Status set_automatic_login(const std::string& login, bool enabled) = 0;
};

// sysbridge::users: the simulated device's account database.
class SystemUsersBackend final : public UsersBackend {
  public:
    Status create_user(const std::string& login, const std::string& full_name,
                       const std::string& password) override;
    Status delete_user(const LoginUser& user, bool remove_files) override;
    Status set_role(const std::string& login, bool admin) override;
    Status set_automatic_login(const std::string& login, bool enabled) override;
};

// The three changes of the identity directory.
class IdentityStore {
  public:
    virtual ~IdentityStore() = default;
    virtual Status set_active_identity(const std::string& id) = 0;
    virtual Status remove_identity(const std::string& id) = 0;
    virtual Status secure_identity(const std::string& id) = 0;
};

// signkeys over one identity directory.
class DirectoryIdentityStore final : public IdentityStore {
  public:
    explicit DirectoryIdentityStore(std::filesystem::path dir) : dir_(std::move(dir)) {}
    Status set_active_identity(const std::string& id) override;
    Status remove_identity(const std::string& id) override;
    Status secure_identity(const std::string& id) override;

  private:
    std::filesystem::path dir_;
};

// The store of the environment's identity directory; none when it names none.
std::shared_ptr<IdentityStore> environment_identity_store();

// The text of an identity protection code.
std::string_view protection_text(std::uint8_t code);

namespace control {
inline constexpr std::string_view kFullName = "users.form.full_name";
inline constexpr std::string_view kUsername = "users.form.username";
inline constexpr std::string_view kPassword = "users.form.password";
inline constexpr std::string_view kAdd = "settings.users.add";
inline constexpr std::string_view kCancel = "settings.users.form.cancel";
inline constexpr std::string_view kSave = "settings.users.form.save";
// Followed by the login name.
inline constexpr std::string_view kRole = "settings.users.role.";
inline constexpr std::string_view kConfirmRole = "settings.users.confirm_role.";
inline constexpr std::string_view kAutologin = "settings.users.autologin.";
inline constexpr std::string_view kConfirmAutologin = "settings.users.confirm_autologin.";
inline constexpr std::string_view kRemove = "settings.users.remove.";
inline constexpr std::string_view kConfirmRemove = "settings.users.confirm_remove.";
inline constexpr std::string_view kConfirmRemoveKeep = "settings.users.confirm_remove_keep.";
// Takes back a question about the account (its promotion or its removal).
inline constexpr std::string_view kKeepAccount = "settings.users.keep.";
// Followed by the identity id.
inline constexpr std::string_view kActivate = "settings.users.identity.activate.";
inline constexpr std::string_view kIdentityRemove = "settings.users.identity.remove.";
inline constexpr std::string_view kIdentityConfirmRemove =
    "settings.users.identity.confirm_remove.";
inline constexpr std::string_view kProtect = "settings.users.identity.protect.";
inline constexpr std::string_view kIdentityKeep = "settings.users.identity.keep.";
}  // namespace control

inline constexpr std::string_view kUpdated = "User account updated.";
inline constexpr std::string_view kNoLongerAvailable = "User account is no longer available.";
inline constexpr std::string_view kStale = "Ignored a stale user-management command.";
inline constexpr std::string_view kNoIdentityStore = "identity store is unavailable";

struct UsersTiming {
    std::chrono::milliseconds call_wait{120};
    // How often the account files are looked at for a change made outside this program: with
    // news of them to go by, only when there is some, and every `idle_recheck` besides.
    std::chrono::milliseconds recheck{2000};
    std::chrono::milliseconds idle_recheck{60000};
};

// What one read of the device gives: the accounts, and the identities (none when there is no
// identity directory, so the last listing stays).
struct UsersListing {
    std::vector<LoginUser> users;
    std::optional<std::vector<IdentitySummary>> identities;
    // The account files' version the accounts were read at (login_users_version).
    std::string version;
    // What is missing to change the accounts (the list is still read).
    std::optional<std::string> changes_unavailable;
};
UsersListing read_listing();

class UsersModel {
  public:
    using Timing = UsersTiming;
    using Lister = std::function<UsersListing()>;
    // The version of what `Lister` reads; the lists are read again when it changes.
    using Version = std::function<std::string()>;
    // Moves when what `Version` looks at was written; nothing when there is no news to go by.
    using News = std::function<std::optional<std::uint64_t>()>;

    // Starts the first read and waits for it at most `call_wait`. `identities` may be none.
    // With `version`, the lists are read again (off the UI thread) whenever the version
    // looked at every `recheck` differs from the one of the last read.
    UsersModel(std::shared_ptr<UsersBackend> backend, std::shared_ptr<IdentityStore> identities,
               Timing timing = UsersTiming(), Lister lister = read_listing,
               Version version = nullptr, News news = nullptr);
    ~UsersModel();
    UsersModel(const UsersModel&) = delete;
    UsersModel& operator=(const UsersModel&) = delete;

    void attach_inbox(PaneInboxCell inbox) { cells_.attach_inbox(std::move(inbox)); }
    void attach_status(OperationStatusCell status) { cells_.attach_status(std::move(status)); }
    bool inbox_attached() const { return cells_.inbox_attached(); }

    void sync(crdt::Document& doc);

    std::string structure_key() const;
    const std::optional<std::string>& status_line() const { return notice_; }
    std::optional<std::chrono::milliseconds> next_poll() const;

    const std::vector<LoginUser>& users() const { return users_; }
    const std::vector<IdentitySummary>& identities() const { return identities_; }
    const std::optional<std::string>& pending_user_removal() const { return pending_removal_; }
    const std::optional<std::string>& pending_promotion() const { return pending_promotion_; }
    // The user whose automatic login waits for the person's confirmation.
    const std::optional<std::string>& pending_autologin() const { return pending_autologin_; }
    const std::optional<std::string>& pending_identity_removal() const {
        return pending_identity_removal_;
    }
    const std::optional<std::string>& notice() const { return notice_; }
    bool form_open() const { return form_open_; }
    bool loaded() const { return loaded_; }
    // What is missing to add, remove or change accounts; every such operation is answered with
    // it and the pane offers none of them.
    const std::optional<std::string>& changes_unavailable() const { return changes_unavailable_; }
    bool busy() const { return job_ != nullptr; }
    // The password field's text; never in the document.
    const vyrn_ui::widget::SharedTextBuffer& password_buffer() const { return password_; }

  private:
    struct Job;
    using Change = std::function<Status()>;

    void poll_job();
    void adopt(UsersListing listing);
    // Looks for a change of the account files when it is time to (see Version).
    void recheck();
    void poll_recheck();
    // When the next look at the version is due.
    std::chrono::steady_clock::time_point recheck_due() const;
    void take_operation();
    void run_form(crdt::Document& doc);
    void run_user_flags(crdt::Document& doc);
    void run_identity_flags(crdt::Document& doc);
    // Runs `change` (none: only the listing) off the UI thread, then reads the lists again;
    // the result is answered under `key` when one is given.
    void start(std::optional<std::string> key, Change change, bool closes_form = false);
    void finish(const Job& job, const Status& result);
    Change identity_change(Status (IdentityStore::*call)(const std::string&),
                           const std::string& id);

    std::shared_ptr<UsersBackend> backend_;
    std::shared_ptr<IdentityStore> identity_store_;
    Timing timing_;
    Lister lister_;
    Version version_of_;
    News news_;
    std::string version_;
    // When the last look began, and the news count it began at.
    std::chrono::steady_clock::time_point last_recheck_;
    std::optional<std::uint64_t> rechecked_news_;
    // A read started because the version changed; none when it had not.
    panes::WorkerSlot<std::optional<UsersListing>> recheck_;
    std::vector<LoginUser> users_;
    std::vector<IdentitySummary> identities_;
    std::optional<std::string> pending_removal_;
    std::optional<std::string> pending_promotion_;
    std::optional<std::string> pending_autologin_;
    std::optional<std::string> pending_identity_removal_;
    std::optional<std::string> notice_;
    std::optional<std::string> changes_unavailable_;
    vyrn_ui::widget::SharedTextBuffer password_ = std::make_shared<vyrn_ui::widget::TextBuffer>();
    std::unique_ptr<Job> job_;
    panes::OperationCells cells_;
    bool form_open_ = false;
    bool loaded_ = false;
};

}  // namespace settings::sections::users
