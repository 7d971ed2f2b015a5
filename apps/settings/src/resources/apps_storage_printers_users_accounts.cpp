// The Apps & Files, Storage, Printers, Users and External Accounts sections.

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "launcher/manifest.h"
#include "launcher/registry.h"
#include "resources/device_common.h"
#include "settings/control_document.h"
#include "settings/settings_action.h"
#include "sysbridge/printing.hpp"
#include "sysbridge/users.hpp"

namespace settings {

using namespace device_sections;
using sessionrules::defaults::AppCandidate;
using sessionrules::defaults::ResourceKind;

// ---- Live state ------------------------------------------------------------------------------

namespace live {

// Gathers the installed packages that have a readable manifest and a graphical entry point. An
// unreadable registry gives an empty list, and one bad manifest drops only its own package, so
// callers cannot tell a failure from having no apps.
std::vector<AppCandidate> collect_app_candidates() {
    std::vector<AppCandidate> out;
    auto installed = launcher::registry::list_installed();
    if (!installed) return out;
    for (const auto& pkg : *installed) {
        auto manifest = launcher::manifest::read_manifest(pkg.manifest_path);
        if (!manifest || !launcher::manifest::Entrypoint::gui_bin(manifest->entrypoint)) continue;
        AppCandidate c;
        c.id = pkg.id;
        // The package id stands in for a missing display name, so the name used for sorting and
        // labels is still filled in.
        c.name = manifest->display_name.value_or(pkg.id);
        // Extensions, schemes and MIME types all end up in one set. Entries that do not convert to
        // a ResourceKind are dropped, and a kind declared twice is held once.
        for (const auto& e : manifest->extensions)
            if (auto k = ResourceKind::extension(e)) c.declared_kinds.insert(*k);
        for (const auto& s : manifest->schemes)
            if (auto k = ResourceKind::scheme(s)) c.declared_kinds.insert(*k);
        for (const auto& m : manifest->mime_types)
            if (auto k = ResourceKind::mime(m)) c.declared_kinds.insert(*k);
        out.push_back(std::move(c));
    }
    // The id breaks ties between equal names, so the order does not depend on how the registry
    // lists packages. It matters later, because the cap on choices keeps the first candidates in
    // this order.
    std::stable_sort(out.begin(), out.end(), [](const AppCandidate& a, const AppCandidate& b) {
        if (a.name != b.name) return a.name < b.name;
        return a.id < b.id;
    });
    return out;
}

namespace {

// Compares only the end of the path, including the slash, so /sbin/nologin and /usr/sbin/nologin
// are both turned down whatever the directory.
bool is_login_shell(std::string_view shell) {
    return !shell.empty() && !shell.ends_with("/nologin") && !shell.ends_with("/false");
}

}  // namespace

// Joins the account list with the administrator list, the current login and the automatic login
// setting. The account files are looked up once, and that one result decides the source for both
// reads, so groups and accounts come from the same place.
std::vector<LoginUser> list_login_users() {
    namespace users = sysbridge::users;
    auto files = users::account_files();
    const auto admins =
        files ? users::read_administrators(files->group) : users::read_administrators();
    const auto accounts = files ? users::read_passwd(files->passwd) : users::read_passwd();
    const std::string me = users::current_login();
    std::vector<LoginUser> out;
    for (const auto& a : accounts) {
        // Keeps uids from 1000 to 60000, both included, to leave out system accounts: 999 is
        // skipped, and so is 65534, the usual nobody account on Linux.
        if (a.uid < 1000 || a.uid > 60000 || !is_login_shell(a.shell)) continue;
        LoginUser u;
        u.username = a.login;
        u.display_name = a.full_name.empty() ? a.login : a.full_name;
        u.admin = std::find(admins.begin(), admins.end(), a.login) != admins.end();
        u.current = a.login == me;
        // An unknown automatic login state counts as off, so the section then offers to enable it.
        u.autologin = users::automatic_login(a.login).value_or(false);
        out.push_back(std::move(u));
    }
    return out;
}

}  // namespace live

// ---- Sections ------------------------------------------------------------------------------

vyrn_actions::Resource default_apps_section_resource(const crdt::Document& doc) {
    // Builds one child per resource kind that some installed app declares, each with a single
    // action to choose the handler. Apps are collected anew on each call, so the choices reflect
    // what was installed at that moment.
    Resource r("settings.section:default-apps", "settings.default-apps", "Apps & Files");
    const auto candidates = live::collect_app_candidates();

    // The set merges the kinds of all candidates and iterates in a fixed order, so the cap below
    // cuts off the same kinds each time for the same apps.
    std::set<ResourceKind> kinds;
    for (const auto& c : candidates) kinds.insert(c.declared_kinds.begin(), c.declared_kinds.end());

    std::size_t published_kinds = 0;
    for (const auto& kind : kinds) {
        // The counter goes up before the choices are known, so a kind that ends up without choices
        // still uses one of the kMaxPublishedItems places.
        if (published_kinds >= kMaxPublishedItems) break;
        ++published_kinds;
        std::vector<std::string> choices;
        for (const auto& c : candidates) {
            if (choices.size() >= kMaxLiveChoices) break;
            // The id is part of the label so that two apps with the same name stay distinct. The
            // chosen label, complete with name and id, is also the text the action writes as the
            // setting's value.
            if (AppCandidate::handles(c, kind)) choices.push_back(c.name + " \xE2\x80\x94 " + c.id);
        }
        // Sorting has to come first, because std::unique removes only neighbouring equals. It also
        // means choices.front() below is the first label in text order.
        std::sort(choices.begin(), choices.end());
        choices.erase(std::unique(choices.begin(), choices.end()), choices.end());
        if (choices.empty()) continue;

        std::string key = "default_apps." + kind.text();
        // Colons become dots in the setting key only, so a kind text of the form a:b gives
        // default_apps.a.b. The child's resource id further down keeps the colon.
        std::replace(key.begin(), key.end(), ':', '.');
        // Used when the action arrives without a choice: the value already in the document wins,
        // and only if there is none does the first label apply. It is read now, not when the
        // action runs.
        std::string fallback = doc_text(doc, crdt::ROOT, key).value_or(choices.front());

        std::vector<ActionParam> params{choice_param(choices, "Installed application")};
        // The encoder runs after this loop pass has ended, so it captures key by copy and takes
        // fallback by move, never by reference.
        auto spec =
            ActionSpec::with_encoder("set-handler", "Set default application",
                                     "Choose an installed application", false, std::move(params),
                                     [key, fallback = std::move(fallback)](const ActionArgs& a) {
                                         return settings_action_payload(SettingsAction(
                                             SetSetting{key, a.text("choice").value_or(fallback)}));
                                     })
                .with_contract(vyrn_actions::ActionContract::setting());
        r = std::move(r).with_child(Resource("settings.default-app:" + kind.text(),
                                             "settings.default-app-handler",
                                             ResourceKind::display_label(kind))
                                        .with_action(std::move(spec)));
    }
    return r;
}

// A fixed set of actions with no live data read. Cleaning caches and freeing synced files are
// marked destructive because they remove local data, while the two that open another view are not.
vyrn_actions::Resource storage_section_resource() {
    Resource r("settings.section:storage", "settings.section", "Storage");
    const std::vector<std::string> tags{"device-local", "storage"};
    using S = StorageOperation;
    // fixed_action yields an optional, so the mark is applied only when there is a spec, and an
    // empty one is passed on unchanged to add.
    auto destructive = [](std::optional<ActionSpec> s) {
        if (s) s = std::move(*s).destructive();
        return s;
    };
    add(r, destructive(fixed_action("cleanup-caches", "Clean application caches",
                                    StorageOperation(S::CleanupCaches{}), true, tags)));
    add(r, destructive(fixed_action("free-synced-files", "Free downloaded synced files",
                                    StorageOperation(S::FreeSyncedFiles{}), true, tags)));
    add(r, fixed_action("open-disks", "Open Disks", StorageOperation(S::OpenDisks{}), true, tags));
    add(r, fixed_action("open-backups", "Open Backups", StorageOperation(S::OpenBackups{}), true,
                        tags));
    return r;
}

// Publishes the general printer actions first, then a child per queue and a child per print job.
// If either list cannot be read it counts as empty, so refresh and discover remain available when
// the print service does not answer.
vyrn_actions::Resource printers_section_resource() {
    using P = PrinterOperation;
    Resource r("settings.section:printers", "settings.section", "Printers");
    add(r, printer_operation_spec("refresh", "Refresh printers", P::Refresh{},
                                  {"device-local", "printers"}));
    add(r, printer_operation_spec("discover", "Find network printers", P::Discover{},
                                  {"device-local", "printers"}));

    const auto queues =
        sysbridge::printing::queues().value_or(std::vector<sysbridge::printing::PrintQueue>{});
    const std::vector<std::string> queue_tags{"device-local", "printers", "live-queue"};
    // Queues and jobs are capped separately, so a long list of printers does not crowd out the
    // jobs.
    for (std::size_t i = 0; i < std::min(queues.size(), kMaxPublishedItems); ++i) {
        const std::string& name = queues[i].name;
        // A paused queue is the one the print service reports as stopped.
        const bool stopped = queues[i].state == sysbridge::printing::QueueState::Paused;
        Resource child("settings.printer:" + name, "settings.printer", name);
        add(child, printer_operation_spec("set-default", "Set as default printer",
                                          P::SetDefault{name}, queue_tags));
        // One slot serves both directions. A paused queue has stopped as true, so the action is
        // "enable" and sends SetEnabled with true; a running one gets "pause" and sends false.
        add(child, printer_operation_spec(stopped ? "enable" : "pause",
                                          stopped ? "Enable printer" : "Pause printer",
                                          P::SetEnabled{name, stopped}, queue_tags));
        auto remove =
            printer_operation_spec("remove", "Remove printer", P::Remove{name}, queue_tags);
        if (remove) remove = std::move(*remove).destructive();
        add(child, std::move(remove));
        r = std::move(r).with_child(std::move(child));
    }

    const auto jobs =
        sysbridge::printing::jobs().value_or(std::vector<sysbridge::printing::PrintJob>{});
    const std::vector<std::string> job_tags{"device-local", "printers", "live-job"};
    // A job is shown under its id, which serves as both the resource key and the title.
    for (std::size_t i = 0; i < std::min(jobs.size(), kMaxPublishedItems); ++i) {
        const std::string& id = jobs[i].id;
        Resource child("settings.print-job:" + id, "settings.print-job", id);
        add(child,
            printer_operation_spec("cancel", "Cancel print job", P::CancelJob{id}, job_tags));
        add(child, printer_operation_spec("retry", "Retry print job", P::RetryJob{id}, job_tags));
        r = std::move(r).with_child(std::move(child));
    }
    return r;
}

// Offers account changes for the other login users on the device. The cap counts positions in the
// list before the current user is skipped, so that account can take up one place and leave one
// child fewer.
vyrn_actions::Resource users_section_resource() {
    using U = UserOperation;
    Resource r("settings.section:users", "settings.section", "Users");
    const auto users = live::list_login_users();
    const std::vector<std::string> tags{"device-local", "users", "live-account"};
    for (std::size_t i = 0; i < std::min(users.size(), kMaxPublishedItems); ++i) {
        const auto& u = users[i];
        // The person signed in gets no child here, so none of these actions is offered for their
        // own account, including removal and loss of administrator rights.
        if (u.current) continue;
        Resource child("settings.user:" + u.username, "settings.user", u.display_name);
        // Changing who administers the device is asked about first, in either direction.
        auto admin =
            fixed_action("set-admin", u.admin ? "Make standard user" : "Make administrator",
                         UserOperation(U::SetAdmin{u.username, !u.admin}), true, tags);
        if (admin) admin = std::move(*admin).privileged();
        add(child, std::move(admin));
        // Sends the wanted state, not a request to flip it, so running the action twice leaves the
        // same result. With autologin on, the title says disable and the payload carries false.
        add(child,
            fixed_action("set-autologin",
                         u.autologin ? "Disable automatic login" : "Enable automatic login",
                         UserOperation(U::SetAutologin{u.username, !u.autologin}), true, tags));
        // Keeping and deleting the files are two actions with their own ids, so the choice is made
        // by picking one and not by a parameter that could be left out.
        for (bool files : {false, true}) {
            auto remove =
                fixed_action(files ? "remove-files" : "remove-keep-files",
                             files ? "Remove account and files" : "Remove account, keep files",
                             UserOperation(U::Remove{u.username, files}), true, tags);
            // Removal is marked both destructive and privileged, whereas the administrator change
            // above is only privileged, as it deletes nothing.
            if (remove) remove = std::move(*remove).destructive().privileged();
            add(child, std::move(remove));
        }
        r = std::move(r).with_child(std::move(child));
    }
    return r;
}

// Works on the accounts the caller passes in and reads none itself. With an empty list the section
// still holds the add actions, so a first account can be set up.
vyrn_actions::Resource external_accounts_section_resource(
    const std::vector<accounts::Account>& accounts) {
    using A = AccountOperation;
    Resource r("settings.section:external_accounts", "settings.accounts", "External Accounts");
    const std::pair<const char*, const char*> adds[] = {{"mail", "Add email account"},
                                                        {"caldav", "Add calendar account"},
                                                        {"webdav", "Add WebDAV account"},
                                                        {"nextcloud", "Add Nextcloud account"}};
    // The kind is used twice, as the payload of A::Add and as the end of the action id, so "mail"
    // gives "add-mail". Changing a kind therefore changes the action's id as well.
    for (const auto& [kind, title] : adds)
        add(r,
            account_operation_spec(std::string("add-") + kind, title, A::Add{kind}, std::nullopt));

    for (std::size_t i = 0; i < std::min(accounts.size(), kMaxPublishedItems); ++i) {
        const auto& account = accounts[i];
        const std::string& id = account.id;
        // An account without a display name is titled by its id, while the resource key uses the
        // id in either case, so renaming an account does not change its key.
        Resource child("settings.account:" + id, "settings.external-account",
                       account.display_name.empty() ? id : account.display_name);
        add(child, account_operation_spec("open", "Open account", A::Open{id}, std::nullopt));
        add(child,
            account_operation_spec("edit", "Edit account details", A::Edit{id}, std::nullopt));
        add(child, account_operation_spec("reauthenticate", "Sign in again", A::Reauthenticate{id},
                                          std::nullopt));
        // Only the title depends on the account type. Both wordings send the same A::Test with the
        // account id.
        add(child,
            account_operation_spec(
                "test", account.type_id == "email" ? "Check server reachability" : "Verify sign-in",
                A::Test{id}, true));
        auto remove =
            account_operation_spec("remove", "Remove from this device", A::Remove{id}, true);
        // Marked destructive only when a spec was produced, as for printers and users above.
        if (remove) remove = std::move(*remove).destructive();
        add(child, std::move(remove));
        r = std::move(r).with_child(std::move(child));
    }
    return r;
}

}  // namespace settings
