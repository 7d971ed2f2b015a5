// The Users model: the form, the confirmations, the operations taken from the inbox, and each
// change carried out off the UI thread with the lists read again after it.

#include "sections/users/model.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "operations/checks.h"
#include "sections/users/operation.h"
#include "settings/control_document.h"
#include "settings/panes/control_keys.h"
#include "sysbridge/users.hpp"

namespace settings::sections::users {

using checks::overloaded;
using U = UserOperation;

namespace {

// A copy of the typed password that is wiped when the last holder lets go of it.
struct Secret {
    std::string text;
    Secret() = default;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret() { vyrn_ui::widget::secure_wipe(text); }
};

std::string trimmed_text(const crdt::Document& doc, std::string_view key) {
    const std::string text = doc_text(doc, crdt::ROOT, key).value_or("");
    const auto first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\v\f");
    return text.substr(first, last - first + 1);
}

// Empties a form field in one edit; the key holds a text object afterwards.
void clear_field(crdt::Document& doc, std::string_view key) {
    const crdt::ObjId id = seed_text_field(doc, crdt::ROOT, key);
    if (auto text = doc.text(id); text && !text->empty())
        (void)doc.splice_text(id, 0, text->size(), "");
}

bool take(crdt::Document& doc, std::string_view prefix, const std::string& name) {
    return take_doc_flag(doc, crdt::ROOT, panes::named_key(prefix, name));
}

}  // namespace

struct UsersModel::Job {
    struct Answer {
        Status status;
        // Whether `listing` was read; a read that failed keeps the last lists and says why.
        bool listed = false;
        UsersListing listing;
        std::optional<std::string> listing_error;
    };
    std::optional<std::string> key;
    bool closes_form = false;
    panes::Worker<Answer> worker;
};

UsersListing read_listing() {
    UsersListing out;
    const auto stamp = kept_login_users().stamp();
    out.version = login_users_version();
    out.changes_unavailable = sysbridge::users::unavailable();
    out.users = list_login_users();
    // What the resources list from now on.
    kept_login_users().publish(out.users, stamp);
    if (auto dir = signkeys::identity_dir_from_env()) {
        auto list = signkeys::list_identities(*dir);
        out.identities = list ? std::move(*list) : std::vector<IdentitySummary>{};
    }
    return out;
}

UsersModel::UsersModel(std::shared_ptr<UsersBackend> backend,
                       std::shared_ptr<IdentityStore> identities, Timing timing, Lister lister,
                       Version version, News news)
    : backend_(std::move(backend)),
      identity_store_(std::move(identities)),
      timing_(timing),
      lister_(std::move(lister)),
      version_of_(std::move(version)),
      news_(std::move(news)),
      last_recheck_(std::chrono::steady_clock::now()) {
    start(std::nullopt, nullptr);
}

UsersModel::~UsersModel() = default;

void UsersModel::start(std::optional<std::string> key, Change change, bool closes_form) {
    auto lister = lister_;
    job_ = std::make_unique<Job>(
        Job{std::move(key), closes_form,
            panes::Worker<Job::Answer>::start(
                [change = std::move(change), lister] {
                    Job::Answer a{change ? change() : Status(), false, {}, std::nullopt};
                    // The change's own outcome stands whatever the read after it does.
                    try {
                        a.listing = lister();
                        a.listed = true;
                    } catch (const std::exception& e) {
                        a.listing_error = e.what();
                    }
                    return a;
                },
                [](const char* what) {
                    return Job::Answer{std::unexpected(std::string(what)), false, {}, std::nullopt};
                },
                "vyrn-users")});
    if (job_->worker.wait_for(timing_.call_wait)) poll_job();
}

void UsersModel::poll_job() {
    if (!job_ || !job_->worker.ready()) return;
    auto job = std::move(job_);
    auto answer = job->worker.take();
    if (answer.listed) adopt(std::move(answer.listing));
    // Even a read that failed counts: operations waiting for the list then end, not hang.
    loaded_ = true;
    finish(*job, answer.status);
    if (answer.status && answer.listing_error) notice_ = answer.listing_error;
}

void UsersModel::adopt(UsersListing listing) {
    changes_unavailable_ = std::move(listing.changes_unavailable);
    if (changes_unavailable_) form_open_ = false;
    users_ = std::move(listing.users);
    if (listing.identities) identities_ = std::move(*listing.identities);
    version_ = std::move(listing.version);
}

std::chrono::steady_clock::time_point UsersModel::recheck_due() const {
    // With news to go by, a look when there is some (at most every `recheck`), else after a
    // long while: a window left open on the accounts sleeps.
    const auto news = news_ ? news_() : std::nullopt;
    const bool quiet = news && news == rechecked_news_;
    return last_recheck_ +
           (quiet ? std::max(timing_.recheck, timing_.idle_recheck) : timing_.recheck);
}

void UsersModel::recheck() {
    const auto now = std::chrono::steady_clock::now();
    if (!version_of_ || job_ || recheck_.running() || now < recheck_due()) return;
    last_recheck_ = now;
    // News that comes while this look reads is looked at by the next one.
    rechecked_news_ = news_ ? news_() : std::nullopt;
    using Answer = std::optional<UsersListing>;
    recheck_.start(
        [version_of = version_of_, lister = lister_, known = version_]() -> Answer {
            std::string version = version_of();
            if (version == known) return std::nullopt;
            UsersListing listing = lister();
            // The version read first: a change while the lists were read is seen next time.
            listing.version = std::move(version);
            return listing;
        },
        // A read that failed is tried again at the next look.
        [](const char*) -> Answer { return std::nullopt; }, "vyrn-users");
}

void UsersModel::poll_recheck() {
    auto polled = recheck_.poll();
    if (!polled) return;
    auto& answer = *polled;
    // A change that ran meanwhile read the lists after it; that read stands.
    if (answer && !job_) adopt(std::move(*answer));
}

void UsersModel::finish(const Job& job, const Status& result) {
    using Outcome = panes::OperationCells::Outcome;
    // Only the operation this change was taken for is answered by it.
    if (job.key)
        cells_.report(*job.key, result ? Outcome(std::string(kUpdated))
                                       : Outcome(std::unexpected(result.error())));
    if (result) {
        notice_.reset();
        if (job.closes_form) form_open_ = false;
    } else {
        notice_ = result.error();
    }
}

void UsersModel::sync(crdt::Document& doc) {
    poll_job();
    poll_recheck();
    recheck();
    if (loaded_ && !job_) take_operation();
    run_form(doc);
    run_user_flags(doc);
    run_identity_flags(doc);
}

void UsersModel::take_operation() {
    auto taken = cells_.take<U>();
    if (!taken) return;
    const U op = std::move(*taken);
    const std::string key = operation_status_key(op);
    if (!cells_.running(key)) {
        notice_ = std::string(kStale);
        return;
    }
    if (changes_unavailable_) {
        // Nothing can be changed: the answer is what is missing.
        cells_.report(key, std::unexpected(*changes_unavailable_));
        return;
    }
    const std::string& name =
        std::visit([](const auto& v) -> const std::string& { return v.username; }, op.value);
    const LoginUser* target = nullptr;
    for (const auto& u : users_)
        if (u.username == name && !u.is_current) {
            target = &u;
            break;
        }
    if (!target) {
        start(key, [] { return Status(std::unexpected(std::string(kNoLongerAvailable))); });
        return;
    }
    auto b = backend_;
    const LoginUser user = *target;
    std::visit(overloaded{
                   [&](const U::SetAdmin& v) {
                       if (v.admin == user.is_admin)
                           start(key, nullptr);
                       else
                           start(key, [b, v] { return b->set_role(v.username, v.admin); });
                   },
                   [&](const U::SetAutologin& v) {
                       if (v.enabled == user.automatic_login)
                           start(key, nullptr);
                       else
                           start(key,
                                 [b, v] { return b->set_automatic_login(v.username, v.enabled); });
                   },
                   [&](const U::Remove& v) {
                       start(key, [b, user, v] { return b->delete_user(user, v.remove_files); });
                   },
               },
               op.value);
}

void UsersModel::run_form(crdt::Document& doc) {
    if (take_doc_flag(doc, crdt::ROOT, control::kAdd)) {
        form_open_ = true;
        seed_text_field(doc, crdt::ROOT, control::kFullName);
        seed_text_field(doc, crdt::ROOT, control::kUsername);
    }
    if (take_doc_flag(doc, crdt::ROOT, control::kCancel)) {
        form_open_ = false;
        clear_field(doc, control::kFullName);
        clear_field(doc, control::kUsername);
        std::lock_guard lock(password_->mutex);
        vyrn_ui::widget::secure_wipe(password_->text);
    }
    // A create waits while another change runs; its press stays in the document.
    if (job_ || !take_doc_flag(doc, crdt::ROOT, control::kSave)) return;
    const std::string full_name = trimmed_text(doc, control::kFullName);
    const std::string login = trimmed_text(doc, control::kUsername);
    auto password = std::make_shared<Secret>();
    {
        std::lock_guard lock(password_->mutex);
        password->text = password_->text;
        vyrn_ui::widget::secure_wipe(password_->text);
    }
    // The fields are empty afterwards whatever the outcome.
    clear_field(doc, control::kFullName);
    clear_field(doc, control::kUsername);
    auto b = backend_;
    start(
        std::nullopt,
        [b, login, full_name, password] {
            Status r = b->create_user(login, full_name, password->text);
            vyrn_ui::widget::secure_wipe(password->text);
            return r;
        },
        true);
}

void UsersModel::run_user_flags(crdt::Document& doc) {
    const auto snapshot = users_;
    auto b = backend_;
    // Taking a question back changes nothing on the system: it never waits for a change.
    for (const auto& u : snapshot) {
        if (!take(doc, control::kKeepAccount, u.username)) continue;
        if (pending_promotion_ == u.username) pending_promotion_.reset();
        if (pending_removal_ == u.username) pending_removal_.reset();
        if (pending_autologin_ == u.username) pending_autologin_.reset();
    }
    for (const auto& u : snapshot) {
        const std::string& name = u.username;
        if (job_) return;  // one change at a time; the other presses wait in the document
        if (take(doc, control::kRole, name)) {
            // Giving administrator rights is asked about first; taking them away is not.
            if (u.is_admin) {
                start(std::nullopt, [b, name] { return b->set_role(name, false); });
                continue;
            }
            pending_promotion_ = name;
        }
        if (take(doc, control::kConfirmRole, name)) {
            pending_promotion_.reset();
            start(std::nullopt, [b, name] { return b->set_role(name, true); });
            continue;
        }
        if (take(doc, control::kAutologin, name)) {
            // Signing in as another person automatically is asked about first; stopping it is
            // not.
            if (!u.automatic_login) {
                pending_autologin_ = name;
            } else {
                pending_autologin_.reset();
                start(std::nullopt, [b, name] { return b->set_automatic_login(name, false); });
                continue;
            }
        }
        if (take(doc, control::kConfirmAutologin, name)) {
            pending_autologin_.reset();
            start(std::nullopt, [b, name] { return b->set_automatic_login(name, true); });
            continue;
        }
        if (take(doc, control::kRemove, name)) pending_removal_ = name;
        for (bool files : {true, false}) {
            if (job_) break;
            if (!take(doc, files ? control::kConfirmRemove : control::kConfirmRemoveKeep, name))
                continue;
            pending_removal_.reset();
            start(std::nullopt, [b, u, files] { return b->delete_user(u, files); });
        }
    }
}

UsersModel::Change UsersModel::identity_change(Status (IdentityStore::*call)(const std::string&),
                                               const std::string& id) {
    auto store = identity_store_;
    if (!store) return [] { return Status(std::unexpected(std::string(kNoIdentityStore))); };
    return [store, call, id] { return ((*store).*call)(id); };
}

void UsersModel::run_identity_flags(crdt::Document& doc) {
    const auto snapshot = identities_;
    for (const auto& identity : snapshot)
        if (take(doc, control::kIdentityKeep, identity.id) &&
            pending_identity_removal_ == identity.id)
            pending_identity_removal_.reset();
    for (const auto& identity : snapshot) {
        const std::string& id = identity.id;
        if (job_) return;
        if (take(doc, control::kActivate, id)) {
            start(std::nullopt, identity_change(&IdentityStore::set_active_identity, id));
            continue;
        }
        if (take(doc, control::kIdentityRemove, id)) pending_identity_removal_ = id;
        if (take(doc, control::kIdentityConfirmRemove, id)) {
            pending_identity_removal_.reset();
            start(std::nullopt, identity_change(&IdentityStore::remove_identity, id));
            continue;
        }
        if (take(doc, control::kProtect, id))
            start(std::nullopt, identity_change(&IdentityStore::secure_identity, id));
    }
}

std::string UsersModel::structure_key() const {
    std::string k = fmt::format(
        "{}|{}|{}|{}|{}|{}|{}|{}|", changes_unavailable_.value_or(""), loaded_, form_open_,
        notice_.has_value(), pending_removal_.value_or("\x1f"), pending_promotion_.value_or("\x1f"),
        pending_autologin_.value_or("\x1f"), pending_identity_removal_.value_or("\x1f"));
    for (const auto& u : users_)
        k += fmt::format("u{}\x1f{}\x1f{}\x1f{}{}{}\n", u.username, u.full_name, u.uid, u.is_admin,
                         u.is_current, u.automatic_login);
    for (const auto& i : identities_)
        k += fmt::format("i{}\x1f{}\x1f{:02x}\x1f{}\x1f{}\x1f{}{}\n", i.id, i.label,
                         fmt::join(i.key.begin(), i.key.begin() + 4, ""), i.first_count,
                         i.second_count, i.active, i.protection);
    return k;
}

std::optional<std::chrono::milliseconds> UsersModel::next_poll() const {
    using std::chrono::milliseconds;
    if (job_ || recheck_.running()) return milliseconds(50);
    if (!version_of_) return std::nullopt;
    const auto left =
        std::chrono::duration_cast<milliseconds>(recheck_due() - std::chrono::steady_clock::now());
    return std::max(left, milliseconds(0));
}

}  // namespace settings::sections::users
