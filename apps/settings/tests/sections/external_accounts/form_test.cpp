// The account form: what is refused with which text, the record and credential built for each
// kind, the configuration merge and the mail provider presets.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <textutil/textutil.hpp>

#include "sections/external_accounts/account_form.h"
#include "sections/external_accounts/test_env.h"

namespace {

using settings::sections::external_accounts::AccountFormInput;
using settings::sections::external_accounts::AccountKind;
using settings::sections::external_accounts::build_account_from_form;
using Json = records::json;

// Checks how the form's input becomes an account record with its credential, or a refusal text,
// without anything being saved. `form` fills an input with a usable password and no editing id
// unless told otherwise; `username` and `draft_id` are not among its parameters, so tests that
// need them set them on the result. The fixture tests seed accounts first and then build against
// that directory, because duplicates, edits and saved credentials are looked up there. The plain
// tests call the URL check, the JSON merge and the mail presets directly, on tables of cases.
AccountFormInput form(AccountKind kind, std::string name, std::string identity,
                      std::string url = "", std::string password = "pw",
                      std::optional<std::string> editing = std::nullopt) {
    AccountFormInput in;
    in.kind = kind;
    in.display_name = std::move(name);
    in.identity = std::move(identity);
    in.server_url = std::move(url);
    in.password = accounts::SecretString(std::move(password));
    in.editing_id = std::move(editing);
    return in;
}

class AccountForm : public accounts_env::AccountsRoot {};

TEST_F(AccountForm, RefusalsNameWhatToMendAndReadNothingIntoTheFiles) {
    // The seeded accounts serve the last cases of the table: "dav1" is a webdav account edited as
    // caldav, and the mail address is entered a second time. The id "gone" is deliberately not
    // seeded.
    auto dav = account("dav1", "webdav", "Files");
    seed(dav, "saved");
    // Seeded without a password, so an edit that leaves the password field empty has nothing to
    // fall back on and must be refused.
    seed(account("nopw", "caldav", "Cal"), std::nullopt);
    seed(account("me@example.org", "email", "Mail"), "saved");
    // Taken after the seeding and before the first build, so the comparison at the end covers what
    // the refused builds did.
    const auto before = snapshot();
    const std::string https = "https://dav.example.org";
    struct Case {
        AccountFormInput in;
        std::string error;
    } cases[] = {
        {form(AccountKind::Mail, "  ", "me@example.org"), "enter a display name"},
        {form(AccountKind::Mail, "Mail", " \t"), "enter an email address"},
        {form(AccountKind::WebDav, "Files", "", https), "enter a username"},
        {form(AccountKind::Mail, "Mail", "me.example.org"), "enter a valid email address"},
        {form(AccountKind::Mail, "Mail", "me @example.org"), "enter a valid email address"},
        {form(AccountKind::Mail, "Mail", "me@exa\xC2\xA0mple.org"), "enter a valid email address"},
        {form(AccountKind::CalDav, "Cal", "me", "dav.example.org"), "enter a valid server URL"},
        {form(AccountKind::CalDav, "Cal", "me", ""), "enter a valid server URL"},
        {form(AccountKind::WebDav, "F", "me", "http://dav.example.org"), "use an HTTPS server URL"},
        {form(AccountKind::WebDav, "F", "me", "http://localhost:8080"), "use an HTTPS server URL"},
        {form(AccountKind::Nextcloud, "N", "me", "ftp://dav.example.org"),
         "use an HTTPS server URL"},
        {form(AccountKind::WebDav, "F", "me", "https://me:pw@dav.example.org"),
         "remove credentials from the server URL"},
        {form(AccountKind::WebDav, "F", "me", "https://me@dav.example.org"),
         "remove credentials from the server URL"},
        {form(AccountKind::WebDav, "F", "me", https, " \t "), "enter a password or app password"},
        {form(AccountKind::Mail, "Mail", " ME@Example.org "), "this account is already configured"},
        {form(AccountKind::WebDav, "F", "me", https, "pw", "gone"), "account no longer exists"},
        {form(AccountKind::CalDav, "F", "me", https, "pw", "dav1"),
         "account type changed; refresh Settings and try again"},
        {form(AccountKind::CalDav, "Cal", "me", https, "", "nopw"),
         "this account has no saved credential; enter one"},
    };
    for (const auto& c : cases) {
        auto built = build_account_from_form(dir(), c.in);
        // This has to be an ASSERT, since the error may be read only when there is no value.
        ASSERT_FALSE(built.has_value()) << c.error;
        EXPECT_EQ(built.error(), c.error);
    }
    EXPECT_EQ(snapshot(), before);
}

TEST(ServerUrlProblem, HttpsOnlyAndWithoutCredentials) {
    const std::string https_only = "use an HTTPS server URL";
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"https://dav.example.org/remote.php/dav", std::nullopt},
        {"https://localhost", std::nullopt},
        {"HTTPS://DAV.example.org", std::nullopt},
        // Any local user may listen on a loopback port: plain HTTP is refused there too.
        {"http://127.0.0.1:8080/dav", https_only},
        {"http://127.8.9.10/dav", https_only},
        {"http://[::1]/dav", https_only},
        {"http://localhost:8080", https_only},
        {"http://127.0.0.1.example.org/", https_only},
        {"http://[::2]/", https_only},
        {"ws://127.0.0.1/", https_only},
        {"https://", "enter a valid server URL"},
        {"//dav.example.org", "enter a valid server URL"},
        {"http://127.0.0.1:99999/", "enter a valid server URL"},
        {"http://me:pw@127.0.0.1/", https_only},
        {"https://:pw@dav.example.org", "remove credentials from the server URL"},
    };
    for (const auto& [url, problem] : cases)
        EXPECT_EQ(settings::sections::external_accounts::server_url_problem(url), problem) << url;
}

TEST_F(AccountForm, ANewMailAccountIsKeyedByItsLowerCasedAddressWithDefaultsAndPresetHosts) {
    struct Case {
        std::string address, username, id, imap, smtp, stored_username;
    } cases[] = {
        // Unknown domain: hosts from the domain exactly as typed.
        {"  Me@Example.ORG ", "", "me@example.org", "imap.Example.ORG", "smtp.Example.ORG",
         "Me@Example.ORG"},
        {"Someone@GMail.com", "someone", "someone@gmail.com", "imap.gmail.com", "smtp.gmail.com",
         "someone"},
        {"x@hotmail.com", " ", "x@hotmail.com", "outlook.office365.com", "smtp.office365.com",
         "x@hotmail.com"},
    };
    for (const auto& c : cases) {
        // The name and the password carry blanks as well, and both are expected back without them.
        auto in = form(AccountKind::Mail, " Personal ", c.address, "", " secret ");
        in.username = c.username;
        auto built = build_account_from_form(dir(), in);
        ASSERT_TRUE(built.has_value()) << built.error();
        const auto& a = built->account;
        EXPECT_EQ(a.id, c.id);
        EXPECT_EQ(a.type_id, "email");
        EXPECT_EQ(a.display_name, "Personal");
        EXPECT_TRUE(a.enabled);
        const std::string trimmed(textutil::trim(c.address));
        // The whole object is compared, so a key too many fails just as a missing one does. The
        // ports and TLS flags are the same for known and unknown domains; only the hosts depend on
        // the domain.
        const Json want = {
            {"display_name", "Personal"}, {"email", trimmed}, {"imap_host", c.imap},
            {"imap_port", 993},           {"imap_tls", true}, {"smtp_host", c.smtp},
            {"smtp_port", 465},           {"smtp_tls", true}, {"username", c.stored_username}};
        EXPECT_EQ(a.config, want) << a.config.dump();
        EXPECT_EQ(built->credential.password.view(), "secret");
        EXPECT_FALSE(built->credential.second);
    }
    EXPECT_FALSE(accounts_env::read_file(store_file())) << "building saves nothing";
}

TEST_F(AccountForm, NewDavKindsGetAKindPrefixedUuidOrTheDraftIdAndACleanedUrl) {
    // Matches a random (version 4) UUID behind the kind: the third group starts with 4, and the
    // fourth with 8, 9, a or b.
    const std::regex uuid_id(
        "(caldav|webdav|nextcloud)-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
        "[0-9a-f]{12}");
    // The kinds store the same fields under different keys: the URL is "base_url" for webdav and
    // "server_url" for the others, and the name is "display_name" for caldav and "label" for the
    // others. `has_id` says whether the configuration repeats the account id.
    struct Case {
        AccountKind kind;
        std::string prefix, url_key, name_key;
        bool has_id;
    } cases[] = {
        {AccountKind::CalDav, "caldav-", "server_url", "display_name", false},
        {AccountKind::WebDav, "webdav-", "base_url", "label", true},
        {AccountKind::Nextcloud, "nextcloud-", "server_url", "label", true},
    };
    std::set<std::string> ids;
    for (const auto& c : cases) {
        auto built = build_account_from_form(
            dir(), form(c.kind, " Team ", " alice ", " https://dav.example.org/remote.php/// "));
        ASSERT_TRUE(built.has_value()) << built.error();
        const auto& a = built->account;
        EXPECT_TRUE(std::regex_match(a.id, uuid_id)) << a.id;
        EXPECT_EQ(a.id.rfind(c.prefix, 0), 0u) << a.id;
        ids.insert(a.id);
        Json want = Json::object();
        // The id is random, so the expected value has to take it from the built account.
        if (c.has_id) want["id"] = a.id;
        want[c.name_key] = "Team";
        want[c.url_key] = "https://dav.example.org/remote.php";
        want["username"] = "alice";
        EXPECT_EQ(a.config, want) << a.config.dump();
    }
    EXPECT_EQ(ids.size(), 3u);

    auto in = form(AccountKind::WebDav, "Files", "bob", "https://127.0.0.1:8443/dav/");
    // A draft id is used as it stands, with no prefix or UUID added. The URL shows that a loopback
    // host is fine over HTTPS and that the port survives the removal of the slash.
    in.draft_id = "webdav-draft";
    auto built = build_account_from_form(dir(), in);
    ASSERT_TRUE(built.has_value()) << built.error();
    EXPECT_EQ(built->account.id, "webdav-draft");
    EXPECT_EQ(built->account.config["base_url"], "https://127.0.0.1:8443/dav");
}

TEST_F(AccountForm, EditingChangesOnlyTheFormsKeysInPlaceAndKeepsTheSavedCredential) {
    auto cal = account("cal1", "caldav", "Old");
    // "color" and "sync_minutes" are not keys of the form. They stand between and after the form's
    // keys, so the expected value shows both that they survive and that the others are replaced
    // where they stood.
    cal.config = {{"display_name", "Old"},
                  {"color", "#ff0000"},
                  {"server_url", "https://old.example.org"},
                  {"username", "old"},
                  {"sync_minutes", 15}};
    cal.tint = 4;
    seed(cal, "saved-pw");
    auto mail = account("me@example.org", "email", "Mail");
    // Hosts, ports and TLS flags differ from what a new mail account would get, so an edit that
    // applied the defaults again would show.
    mail.config = {
        {"display_name", "Mail"}, {"email", "me@example.org"}, {"imap_host", "127.0.0.1"},
        {"imap_port", 10993},     {"imap_tls", false},         {"smtp_host", "127.0.0.1"},
        {"smtp_port", 10465},     {"smtp_tls", false},         {"username", "me"}};
    seed(mail, "mail-pw");

    // The empty password together with an existing id means that the saved one is kept. The same
    // input for an account without a saved credential is refused in the first test.
    auto built = build_account_from_form(dir(), form(AccountKind::CalDav, "New", "new-user",
                                                     "https://new.example.org/", "", "cal1"));
    ASSERT_TRUE(built.has_value()) << built.error();
    const Json want_cal = {{"display_name", "New"},
                           {"color", "#ff0000"},
                           {"server_url", "https://new.example.org"},
                           {"username", "new-user"},
                           {"sync_minutes", 15}};
    EXPECT_EQ(built->account.config, want_cal) << built->account.config.dump();
    // The tint lies outside the configuration and has no field in the form, so it must be carried
    // over from the saved record.
    EXPECT_EQ(built->account.tint, 4);
    EXPECT_EQ(built->credential.password.view(), "saved-pw");

    // The address differs from the saved one in case only. An account being edited must not count
    // as a duplicate of itself, and its id keeps the old spelling while the configuration takes
    // the new one.
    auto edited = build_account_from_form(dir(), form(AccountKind::Mail, "Work", "ME@example.org",
                                                      "", "  new-pw ", "me@example.org"));
    ASSERT_TRUE(edited.has_value()) << edited.error();
    // Starting from the saved configuration makes each key that is not overwritten here a check
    // that the edit left it alone.
    Json want_mail = mail.config;
    want_mail["display_name"] = "Work";
    want_mail["email"] = "ME@example.org";
    want_mail["username"] = "ME@example.org";  // an empty user name becomes the address
    EXPECT_EQ(edited->account.config, want_mail) << edited->account.config.dump();
    EXPECT_EQ(edited->account.id, "me@example.org");
    EXPECT_EQ(edited->credential.password.view(), "new-pw");
}

// What happens depends on the patch first: one that is not an object changes nothing, even when
// the target is null. An object patch turns a target of another type into an object, so [1] with
// {"x":1} gives {"x":1}, and the old array is lost.
TEST(MergeJsonObject, ReplacesInPlaceAppendsNewKeysAndIgnoresANonObjectPatch) {
    struct Case {
        Json target, patch, want;
    } cases[] = {
        {Json{{"a", 1}, {"b", 2}}, Json{{"b", 3}, {"c", 4}}, Json{{"a", 1}, {"b", 3}, {"c", 4}}},
        {Json{{"a", 1}}, Json::array({1, 2}), Json{{"a", 1}}},
        {Json{{"a", 1}}, Json("text"), Json{{"a", 1}}},
        {Json(nullptr), Json{{"x", true}}, Json{{"x", true}}},
        {Json::array({1}), Json{{"x", 1}}, Json{{"x", 1}}},
        {Json(nullptr), Json(nullptr), Json(nullptr)},
        // Nested objects are replaced whole, not merged.
        {Json{{"n", {{"k", 1}, {"j", 2}}}}, Json{{"n", {{"k", 5}}}}, Json{{"n", {{"k", 5}}}}},
    };
    for (auto& c : cases) {
        // The merge works in place, so it gets a copy and the original target stays available for
        // the failure message.
        Json t = c.target;
        settings::sections::external_accounts::merge_json_object(t, c.patch);
        EXPECT_EQ(t, c.want) << c.target.dump() << " + " << c.patch.dump();
        // The text is compared as well, because it shows the order of the keys: "b" must keep its
        // place when replaced, and the new "c" must come last.
        EXPECT_EQ(t.dump(), c.want.dump()) << "key order";
    }
}

// The result says whether the domain is a known provider, but the hosts are filled in either way.
// Known domains match in any case, so "GoogleMail.COM" gets "imap.gmail.com", whereas an unknown
// domain keeps its typed case behind "imap." and "smtp.". An empty user name becomes the address
// and an empty display name the part before the "@"; values already there stay.
TEST(MailProviderPreset, KnownDomainsGetTheirHostsOthersTheirOwnAndPortsStay) {
    struct Case {
        std::string email, username, display;
        bool known;
        std::string imap, smtp, want_username, want_display;
    } cases[] = {
        {"ann@gmail.com", "", "", true, "imap.gmail.com", "smtp.gmail.com", "ann@gmail.com", "ann"},
        {"ann@GoogleMail.COM", "a", "Ann", true, "imap.gmail.com", "smtp.gmail.com", "a", "Ann"},
        {"b@outlook.com", "", "", true, "outlook.office365.com", "smtp.office365.com",
         "b@outlook.com", "b"},
        {"b@live.com", "", "", true, "outlook.office365.com", "smtp.office365.com", "b@live.com",
         "b"},
        {"c@fastmail.com", "", "", true, "imap.fastmail.com", "smtp.fastmail.com", "c@fastmail.com",
         "c"},
        {"d@me.com", "", "", true, "imap.mail.me.com", "smtp.mail.me.com", "d@me.com", "d"},
        {"e@Mail.Example.org", "", "", false, "imap.Mail.Example.org", "smtp.Mail.Example.org",
         "e@Mail.Example.org", "e"},
        // Split at the first "@".
        {"f@g@gmail.com", "", "", false, "imap.g@gmail.com", "smtp.g@gmail.com", "f@g@gmail.com",
         "f"},
    };
    for (const auto& c : cases) {
        settings::sections::external_accounts::AccountConfig config;
        config.email = c.email;
        config.username = c.username;
        config.display_name = c.display;
        // These values differ from the 993, 465 and TLS of a new mail account, so a preset that
        // touched ports or TLS would be caught.
        config.imap_port = 143;
        config.smtp_port = 587;
        config.imap_tls = false;
        EXPECT_EQ(settings::sections::external_accounts::apply_mail_provider_preset(config),
                  c.known)
            << c.email;
        EXPECT_EQ(config.imap_host, c.imap) << c.email;
        EXPECT_EQ(config.smtp_host, c.smtp) << c.email;
        EXPECT_EQ(config.username, c.want_username) << c.email;
        EXPECT_EQ(config.display_name, c.want_display) << c.email;
        EXPECT_EQ(config.imap_port, 143);
        EXPECT_EQ(config.smtp_port, 587);
        EXPECT_FALSE(config.imap_tls);
    }
    // Without an "@" the result is false, as for an unknown domain, but here nothing is filled in:
    // the host stays and the user name remains empty.
    settings::sections::external_accounts::AccountConfig no_at;
    no_at.email = "nobody";
    no_at.imap_host = "kept";
    EXPECT_FALSE(settings::sections::external_accounts::apply_mail_provider_preset(no_at));
    EXPECT_EQ(no_at.imap_host, "kept");
    EXPECT_EQ(no_at.username, "");
}

}  // namespace
