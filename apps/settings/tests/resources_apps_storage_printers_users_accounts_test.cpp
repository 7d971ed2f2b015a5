// The Apps & Files, Storage, Printers, Users and External Accounts section resources.

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "crdt/document.h"
#include "resources_device_test_env.h"
#include "settings/resources/device_sections.h"

namespace {

using namespace device_resources_test;
using Json = vyrn_actions::Json;

// Lets a test put application packages into the temporary data directory. Here a package is just a
// directory with a manifest, and nothing in it is ever run by these tests.
class SystemSectionsResource : public DeviceEnv {
  protected:
    // The kinds are a JSON object with the extensions, schemes or MIME types that the package
    // handles. It becomes the base of the manifest, and the identity fields are then written over
    // it.
    void add_package(const std::string& id, const std::string& name, const Json& kinds,
                     bool gui = true) {
        const auto dir = root() / "data" / "vyrn" / "packages" / id;
        std::filesystem::create_directories(dir);
        Json manifest = kinds;
        manifest["id"] = id;
        manifest["display_name"] = name;
        manifest["kind"] = "application";
        // The entry point is what makes a package count as graphical; without it the package is
        // not offered as a handler.
        if (gui) manifest["entrypoint"] = {{"gui_bin", id}};
        // The temporary stream is closed at the end of this statement, so the manifest is complete
        // on disk before anything reads it.
        std::ofstream(dir / "manifest.json") << manifest.dump();
    }
};

TEST_F(SystemSectionsResource, DefaultAppsOneHandlerPerKindInByteOrder) {
    // Zed is added first but expected last, so the order of the candidates cannot come from the
    // order of creation.
    add_package("org.zed", "Zed", {{"extensions", {"pdf"}}, {"schemes", {"https"}}});
    add_package("org.alpha", "Alpha", {{"extensions", {"pdf"}}});
    add_package("org.cli", "Tool", {{"extensions", {"pdf"}}}, /*gui=*/false);
    add_package("org.web", "Browser", {{"schemes", {"https"}}, {"mime_types", {"text/html"}}});

    const auto candidates = settings::live::collect_app_candidates();
    ASSERT_EQ(candidates.size(), 3u);  // the package without a graphical program is not offered
    EXPECT_EQ(candidates[0].name, "Alpha");
    EXPECT_EQ(candidates[2].name, "Zed");

    crdt::Document doc;
    const auto r = settings::default_apps_section_resource(doc);
    EXPECT_EQ(r.id(), "settings.section:default-apps");
    EXPECT_EQ(r.kind(), "settings.default-apps");
    // Two graphical packages handle pdf, yet it has a single child: there is one per kind, not one
    // per package. The ids sort as text, so ext comes before mime and mime before scheme.
    EXPECT_EQ(child_ids(r), (std::vector<std::string>{"settings.default-app:ext:pdf",
                                                      "settings.default-app:mime:text/html",
                                                      "settings.default-app:scheme:https"}));
    const auto* pdf = child(r, "settings.default-app:ext:pdf");
    EXPECT_EQ(pdf->kind(), "settings.default-app-handler");
    EXPECT_EQ(pdf->title(), ".pdf files");
    const auto& handler = *pdf->action("set-handler");
    // Only packages that declare the kind are listed, so Browser is absent. The escaped bytes are
    // the UTF-8 form of the dash that the payloads below contain literally.
    EXPECT_EQ(handler.params[0].choices, (std::vector<std::string>{"Alpha \xE2\x80\x94 org.alpha",
                                                                   "Zed \xE2\x80\x94 org.zed"}));
    EXPECT_EQ(tags(handler), (std::vector<std::string>{"configuration", "system-setting"}));
    // The colon of the kind becomes a point in the key; without a choice the first one is sent.
    EXPECT_EQ(
        raw_payload(handler),
        R"({"SetSetting":{"key":"default_apps.ext.pdf","value":{"Text":"Alpha — org.alpha"}}})");
    // A choice that is not in the list is refused, so an arbitrary text cannot be stored as the
    // handler.
    EXPECT_TRUE(payload(handler, {{"choice", "Evil — org.evil"}}).starts_with("refused"));

    // The current choice in the control document is the fallback.
    ASSERT_TRUE(doc.put(crdt::ROOT, "default_apps.ext.pdf", std::string("Zed — org.zed")));
    // The resource is built again because the choice was put into the document after the first one
    // was made. Zed is now sent by default although Alpha still comes first in the list.
    const auto current = settings::default_apps_section_resource(doc);
    EXPECT_EQ(raw_payload(*child(current, "settings.default-app:ext:pdf")->action("set-handler")),
              R"({"SetSetting":{"key":"default_apps.ext.pdf","value":{"Text":"Zed — org.zed"}}})");
}

TEST_F(SystemSectionsResource, StorageCommands) {
    const auto r = settings::storage_section_resource();
    // The order is part of the expectation, as the ids are compared as a list.
    EXPECT_EQ(action_ids(r), (std::vector<std::string>{"cleanup-caches", "free-synced-files",
                                                       "open-disks", "open-backups"}));
    EXPECT_TRUE(r.action("cleanup-caches")->is_destructive);
    EXPECT_TRUE(r.action("free-synced-files")->is_destructive);
    EXPECT_FALSE(r.action("open-disks")->is_destructive);
    // A command without arguments is encoded as a bare JSON string, while one with arguments is an
    // object keyed by the command name.
    EXPECT_EQ(payload(*r.action("open-backups")), R"("OpenBackups")");
    EXPECT_EQ(tags(*r.action("open-disks")), (std::vector<std::string>{"device-local", "storage"}));
}

TEST_F(SystemSectionsResource, PrintersQueuesThenJobs) {
    const auto r = settings::printers_section_resource();
    EXPECT_EQ(action_ids(r), (std::vector<std::string>{"refresh", "discover"}));
    // All queues come before all jobs. A job id is made of the queue name, a hyphen and a number,
    // and the jobs of one queue stand together.
    EXPECT_EQ(child_ids(r),
              (std::vector<std::string>{
                  "settings.printer:Office_LaserJet", "settings.printer:Home_Inkjet",
                  "settings.print-job:Office_LaserJet-118",
                  "settings.print-job:Office_LaserJet-119", "settings.print-job:Home_Inkjet-7"}));
    const auto* busy = child(r, "settings.printer:Office_LaserJet");
    const auto* paused = child(r, "settings.printer:Home_Inkjet");
    EXPECT_EQ(busy->kind(), "settings.printer");
    // The middle action follows the state of the queue: a running one offers pause and a paused
    // one offers enable. Both send the same SetEnabled command and differ only in the flag.
    EXPECT_EQ(action_ids(*busy), (std::vector<std::string>{"set-default", "pause", "remove"}));
    EXPECT_EQ(action_ids(*paused), (std::vector<std::string>{"set-default", "enable", "remove"}));
    EXPECT_EQ(payload(*paused->action("enable")),
              R"({"SetEnabled":{"name":"Home_Inkjet","enabled":true}})");
    EXPECT_EQ(payload(*busy->action("pause")),
              R"({"SetEnabled":{"name":"Office_LaserJet","enabled":false}})");
    EXPECT_TRUE(busy->action("remove")->is_destructive);
    EXPECT_EQ(tags(*busy->action("remove")),
              (std::vector<std::string>{"device-local", "printers", "live-queue"}));

    const auto* job = child(r, "settings.print-job:Home_Inkjet-7");
    EXPECT_EQ(job->kind(), "settings.print-job");
    // A job has no separate name here; its id serves as the title.
    EXPECT_EQ(job->title(), "Home_Inkjet-7");
    EXPECT_EQ(payload(*job->action("retry")), R"({"RetryJob":{"id":"Home_Inkjet-7"}})");
    EXPECT_EQ(tags(*job->action("cancel")),
              (std::vector<std::string>{"device-local", "printers", "live-job"}));

    // Both reads are made to fail, since either of them alone could still supply children.
    edit_device([](device::Json& d) {
        d["faults"]["printing.queues"] = "cups down";
        d["faults"]["printing.jobs"] = "cups down";
    });
    const auto down = settings::printers_section_resource();
    // The section's own actions remain when the queues cannot be read, so a refresh can still be
    // requested.
    EXPECT_EQ(action_ids(down), (std::vector<std::string>{"refresh", "discover"}));
    EXPECT_TRUE(down.children().empty());
}

TEST_F(SystemSectionsResource, UsersOtherThanTheCurrentOneWithMarkedActions) {
    struct passwd* me = ::getpwuid(::getuid());
    // getpwuid returns null when the user id has no account entry, as can happen in a container,
    // and the name is read right after this.
    ASSERT_NE(me, nullptr);
    // Copied at once, because the returned record is static storage that a later lookup may
    // overwrite.
    const std::string current = me->pw_name;
    // The list contains the login that runs the test, since the current account is recognised by
    // comparison with the real one. The second login switches to "sam2" when the tests are run by
    // a user called "sam", which keeps the two entries apart.
    edit_device([&](device::Json& d) {
        d["users"]["accounts"] = device::Json::array({
            {{"login", "alex"}, {"full_name", "Alex Doe"}, {"uid", 1000}, {"admin", true}},
            {{"login", current == "sam" ? "sam2" : "sam"},
             {"full_name", ""},
             {"uid", 1001},
             {"admin", false}},
            {{"login", current}, {"full_name", "Me"}, {"uid", 1002}, {"admin", true}},
        });
        // This is what turns the title of alex's login action into "Disable automatic login".
        d["users"]["automatic_login"] = device::Json::array({"alex"});
    });
    const auto users = settings::live::list_login_users();
    // The live list still includes the current user; the section resource built below leaves it
    // out, so three accounts give two children.
    ASSERT_EQ(users.size(), 3u);
    EXPECT_TRUE(users[2].current);
    EXPECT_FALSE(users[0].current);

    const auto r = settings::users_section_resource();
    ASSERT_EQ(r.children().size(), 2u);
    const auto* alex = child(r, "settings.user:alex");
    ASSERT_NE(alex, nullptr);
    EXPECT_EQ(alex->kind(), "settings.user");
    EXPECT_EQ(alex->title(), "Alex Doe");
    EXPECT_EQ(action_ids(*alex), (std::vector<std::string>{"set-admin", "set-autologin",
                                                           "remove-keep-files", "remove-files"}));
    // The title and payload describe the change and not the present state: alex is an
    // administrator, so the action sends admin false.
    EXPECT_EQ(alex->action("set-admin")->title, "Make standard user");
    EXPECT_EQ(payload(*alex->action("set-admin")),
              R"({"SetAdmin":{"username":"alex","admin":false}})");
    EXPECT_EQ(alex->action("set-autologin")->title, "Disable automatic login");
    // Two separate actions remove an account, and this flag tells whether the files go too. Both
    // are marked destructive, even the one that keeps the files.
    EXPECT_EQ(payload(*alex->action("remove-files")),
              R"({"Remove":{"username":"alex","remove_files":true}})");
    EXPECT_TRUE(alex->action("set-admin")->is_privileged);
    EXPECT_TRUE(alex->action("remove-keep-files")->is_destructive);
    EXPECT_TRUE(alex->action("remove-files")->is_destructive);
    EXPECT_EQ(tags(*alex->action("set-autologin")),
              (std::vector<std::string>{"device-local", "users", "live-account"}));
    // The second account is reached by position because its login depends on who runs the test.
    const auto& other = r.children()[1];
    EXPECT_EQ(other.action("set-admin")->title, "Make administrator");
    // The full name is empty, so the title falls back to the login, which is what remains of the
    // id after its prefix.
    EXPECT_EQ(other.title(), other.id().substr(std::string("settings.user:").size()));
}

TEST_F(SystemSectionsResource, ExternalAccountsAndCaps) {
    // The accounts are passed in as a list, so this test needs no stored accounts. The second one
    // has an empty name to exercise the fallback title.
    std::vector<accounts::Account> list;
    list.push_back({"acc-1", "email", "Work mail"});
    list.push_back({"acc-2", "caldav", ""});
    const auto r = settings::external_accounts_section_resource(list);
    EXPECT_EQ(r.kind(), "settings.accounts");
    EXPECT_EQ(action_ids(r),
              (std::vector<std::string>{"add-mail", "add-caldav", "add-webdav", "add-nextcloud"}));
    EXPECT_EQ(payload(*r.action("add-caldav")), R"({"Add":{"kind":"caldav"}})");
    EXPECT_FALSE(r.action("add-mail")->marker2.has_value());

    const auto* mail = child(r, "settings.account:acc-1");
    const auto* cal = child(r, "settings.account:acc-2");
    ASSERT_TRUE(mail && cal);
    EXPECT_EQ(mail->kind(), "settings.external-account");
    EXPECT_EQ(mail->title(), "Work mail");
    // An account without a name is titled with its id.
    EXPECT_EQ(cal->title(), "acc-2");
    EXPECT_EQ(action_ids(*mail),
              (std::vector<std::string>{"open", "edit", "reauthenticate", "test", "remove"}));
    // The same action is worded by account kind: for email it promises only that the server can be
    // reached, for CalDAV that the sign-in works.
    EXPECT_EQ(mail->action("test")->title, "Check server reachability");
    EXPECT_EQ(cal->action("test")->title, "Verify sign-in");
    for (const auto& a : mail->actions()) {
        SCOPED_TRACE(a.id);
        // Comparing two booleans checks both directions at once: the test action must have a
        // contract and no other action may have one. The next line does the same for remove and
        // the destructive mark.
        EXPECT_EQ(a.contract != nullptr, a.id == "test");
        EXPECT_EQ(a.is_destructive, a.id == "remove");
    }
    EXPECT_EQ(payload(*mail->action("remove")), R"({"Remove":{"id":"acc-1"}})");

    // The ids run from "a0" to "a299" without repeats, so the smaller number of children can only
    // come from the limit: 256 are kept and 44 left out.
    std::vector<accounts::Account> many(300);
    for (std::size_t i = 0; i < many.size(); ++i)
        many[i] = {"a" + std::to_string(i), "webdav", "A"};
    EXPECT_EQ(settings::external_accounts_section_resource(many).children().size(), 256u);
}

}  // namespace
