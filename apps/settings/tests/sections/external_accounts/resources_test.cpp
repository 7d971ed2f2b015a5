// The External Accounts section resource.

#include "sections/external_accounts/resources.h"

#include <gtest/gtest.h>

#include "resources_device_test_env.h"

namespace {

using namespace device_resources_test;
using namespace settings::resources;

// Checks how a list of accounts becomes a settings resource: the section's own actions, one child
// per account, and the cap on children. The first test builds accounts in memory, passes them to
// the section builder and reads back ids, titles, payloads and flags. The second binds a single
// account's button directly, without building a section. No state is shared between the tests.
class ExternalAccountsResource : public DeviceEnv {};

accounts::Account account(std::string id, std::string type, std::string name) {
    accounts::Account a;
    a.id = std::move(id);
    a.type_id = std::move(type);
    a.display_name = std::move(name);
    return a;
}

TEST_F(ExternalAccountsResource, ExternalAccountsAndCaps) {
    std::vector<accounts::Account> list;
    list.push_back(account("acc-1", "email", "Work mail"));
    list.push_back(account("acc-2", "caldav", ""));
    const auto r = settings::sections::external_accounts::external_accounts_section_resource(list);
    EXPECT_EQ(r.kind(), "settings.accounts");
    // Comparing whole vectors pins the order of the actions as well as their presence.
    EXPECT_EQ(action_ids(r),
              (std::vector<std::string>{"add-mail", "add-caldav", "add-webdav", "add-nextcloud",
                                        "save-form", "cancel-form", "save-reauthentication",
                                        "cancel-reauthentication"}));
    EXPECT_EQ(payload(*r.action("add-caldav")), R"({"Add":{"kind":"caldav"}})");
    EXPECT_FALSE(r.action("add-mail")->marker2.has_value());
    // The open forms' buttons: saving is an effect, cancelling only steers the pane.
    const std::pair<const char*, const char*> forms[] = {
        {"save-form", R"("SubmitForm")"},
        {"cancel-form", R"("CancelForm")"},
        {"save-reauthentication", R"("SubmitReauthentication")"},
        {"cancel-reauthentication", R"("CancelReauthentication")"}};
    for (const auto& [id, op] : forms) {
        SCOPED_TRACE(id);
        // An operation without arguments serialises to a bare JSON string, so the quotes belong to
        // the expected text.
        EXPECT_EQ(payload(*r.action(id)), op);
        // The expected marker follows from the id's prefix: "save-form" needs true, while
        // "cancel-form" needs no value at all, which is not the same as false.
        EXPECT_EQ(r.action(id)->marker2, std::string_view(id).starts_with("save")
                                             ? std::optional<bool>(true)
                                             : std::nullopt);
        EXPECT_FALSE(r.action(id)->is_destructive);
    }

    const auto* mail = child(r, "settings.account:acc-1");
    const auto* cal = child(r, "settings.account:acc-2");
    // Stops the test here if either child is missing, since both pointers are dereferenced below.
    ASSERT_TRUE(mail && cal);
    EXPECT_EQ(mail->kind(), "settings.external-account");
    EXPECT_EQ(mail->title(), "Work mail");
    // acc-2 was given an empty display name, so its title falls back to the account id.
    EXPECT_EQ(cal->title(), "acc-2");
    EXPECT_EQ(action_ids(*mail),
              (std::vector<std::string>{"open", "edit", "reauthenticate", "test", "remove"}));
    // The same action id carries a different title per account type: email here, caldav on the
    // next line.
    EXPECT_EQ(mail->action("test")->title, "Check server reachability");
    EXPECT_EQ(cal->action("test")->title, "Verify sign-in");
    for (const auto& a : mail->actions()) {
        SCOPED_TRACE(a.id);
        // Checked in both directions: "test" must have a contract and the other actions must not.
        EXPECT_EQ(a.contract != nullptr, a.id == "test");
        EXPECT_EQ(a.is_destructive, a.id == "remove");
    }
    EXPECT_EQ(payload(*mail->action("remove")), R"({"Remove":{"id":"acc-1"}})");

    std::vector<accounts::Account> many(300);
    // Ids run from a0 to a299, so duplicates cannot explain a lower child count.
    for (std::size_t i = 0; i < many.size(); ++i)
        many[i] = account("a" + std::to_string(i), "webdav", "A");
    // 300 accounts go in and 256 children come out: the list is cut without failing.
    EXPECT_EQ(settings::sections::external_accounts::external_accounts_section_resource(many)
                  .children()
                  .size(),
              256u);
}

TEST(ExternalAccountsSection, BindingOfAnAccountButton) {
    settings::sections::external_accounts::AccountOperation remove{
        settings::sections::external_accounts::AccountOperation::Remove{"a1"}};
    auto b = bind_external_account_action("settings.account:a1", "Mail", "remove", "Remove account",
                                          true, remove, true);
    // The result may be empty, so it is asserted before being dereferenced.
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->spec().is_destructive);
    EXPECT_EQ(b->resource_id(), "settings.account:a1");
}

}  // namespace
