// The Apps & Files section without a window: keys and labels, the candidates, and the section's
// settings over a control document in each exchange a choice can come through.
#include "sections/default_apps/model.h"

#include <gtest/gtest.h>

#include <fstream>

#include "sessionrules/mimeapps.h"
#include "settings/control_document.h"
#include "window_test_env.h"

namespace {

using namespace settings::sections::default_apps;
using sessionrules::defaults::PersonalDefaults;
using settings::sections::state_key_of;

// Dereferences the parsed result unchecked, so pass only text that is known to parse, such as
// mime:text/html or ext:pdf.
ResourceKind kind(std::string_view text) { return *ResourceKind::parse(text); }

TEST(DefaultAppKeys, KeysIdsAndLabels) {
    const ResourceKind html = kind("mime:text/html");
    // The colon of the kind becomes a dot after the prefix: mime:text/html gives
    // default_apps.mime.text/html. The dropdown's state key is that key with .edit added.
    EXPECT_EQ(default_key(html), "default_apps.mime.text/html");
    EXPECT_EQ(state_key_of(default_key(html)), "default_apps.mime.text/html.edit");
    EXPECT_EQ(dropdown_id(html), "personal-default.mime:text/html");
    // Turns each kind into its key and back. Names may contain dots themselves: ext:tar.gz becomes
    // default_apps.ext.tar.gz, so only the first dot after the prefix parts the class from the
    // name.
    for (const char* text : {"mime:text/html", "ext:tar.gz", "scheme:irc", "mime:application/x.y"})
        EXPECT_EQ(kind_of_key(default_key(kind(text))), kind(text)) << text;
    EXPECT_EQ(kind_of_key("default_apps.nothing"), std::nullopt);
    EXPECT_EQ(kind_of_key("default_apps.ext.pdf.edit"), kind("ext:pdf.edit"))
        << "a state key is told apart by its suffix, not here";
    // A link scheme has a media type form, x-scheme-handler/ and its name; a file extension has
    // none, hence the nullopt below.
    EXPECT_EQ(media_type_of(kind("scheme:irc")), "x-scheme-handler/irc");
    EXPECT_EQ(media_type_of(html), "text/html");
    EXPECT_EQ(media_type_of(kind("ext:pdf")), std::nullopt);
    EXPECT_EQ(option_label({"org.a", "Alpha", {}}), "Alpha \u2014 org.a");
}

TEST(DefaultAppKeys, CandidatesFromTheWalk) {
    auto app = [](std::string id, std::string name, std::vector<std::string> mimes,
                  std::optional<std::string> desktop = std::nullopt) {
        settings::sections::InstalledApp a;
        // The chain runs from right to left: id is moved into package_id and then copied from
        // there, so both members hold it.
        a.id = a.package_id = std::move(id);
        a.name = std::move(name);
        a.desktop_id = std::move(desktop);
        a.manifest.mime_types = std::move(mimes);
        return a;
    };
    // The apps go in as x.2, x.1, x.0 and come out reversed. The two named Files are ordered by
    // id, and files follows them.
    Candidates c = candidates_of({app("x.2", "files", {"text/html"}),
                                  app("x.1", "Files", {"Text/HTML", "not a type"}, "x.1.desktop"),
                                  app("x.0", "Files", {"text/plain", "text/html"})});
    ASSERT_EQ(c.apps.size(), 3u);
    EXPECT_EQ(c.apps[0].id, "x.0");
    EXPECT_EQ(c.apps[1].id, "x.1");
    EXPECT_EQ(c.apps[2].id, "x.2");
    EXPECT_EQ(c.apps[1].declared_kinds.size(), 1u) << "a refused declaration is left out";
    // Kinds are gathered over all three apps without repeats. Text/HTML counts as text/html, so
    // three declarations of it give one entry, next to the single text/plain.
    EXPECT_EQ(declared_kinds(c.apps),
              (std::vector<ResourceKind>{kind("mime:text/html"), kind("mime:text/plain")}));
    EXPECT_EQ(candidates_for(c.apps, kind("mime:text/plain")).size(), 1u);
    // Only an app that has a desktop id gets an entry, so look one up with contains() before using
    // at().
    EXPECT_EQ(c.desktop_ids.at("x.1"), "x.1.desktop");
    EXPECT_FALSE(c.desktop_ids.contains("x.0"));
}

// Firefly (web-one) and Lynxie (web-two) open text/html; Firefly also irc links.
class DefaultAppExchanges : public window_test::WindowEnv {
  protected:
    void SetUp() override {
        WindowEnv::SetUp();
        write_desktop_entries();
    }
    // Loads the saved choices on each call, so it tells what was written and not what a
    // DefaultAppSettings holds in memory.
    static std::optional<std::string> stored(std::string_view text) {
        return PersonalDefaults::load().lookup(kind(text));
    }
    // A file that cannot be opened reads as empty text, so a missing mimeapps.list shows up as a
    // missing default and not as an error here.
    std::string mimeapps() const {
        std::ifstream in(root() / "config" / "mimeapps.list");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

const std::string kHtmlKey = "default_apps.mime.text/html";
const std::string kFireflyOption = "Firefly \u2014 web-one";
const std::string kLynxieOption = "Lynxie \u2014 web-two";

const std::string kIrcKey = "default_apps.scheme.irc";

// Rows are titled by the MIME database's comment; two types the database calls the same keep
// their type beside it, and kinds it does not describe keep their own words.
TEST_F(DefaultAppExchanges, TitlesComeFromTheMimeDatabase) {
    const auto mime = root() / "mimedb";
    // Writes one description where the database looks for it, under a directory for the main type:
    // image/jpeg goes to mimedb/image/jpeg.xml.
    auto describe = [&](const std::string& type, const std::string& comment) {
        std::filesystem::create_directories(mime / type.substr(0, type.find('/')));
        std::ofstream(mime / (type + ".xml"))
            << "<?xml version=\"1.0\"?><mime-type type=\"" << type << "\"><comment>" << comment
            << "</comment></mime-type>";
    };
    describe("image/jpeg", "JPEG image");
    describe("text/xml", "XML document");
    describe("application/xml", "XML document");
    const std::vector<ResourceKind> kinds = {
        kind("mime:image/jpeg"), kind("mime:text/xml"), kind("mime:application/xml"),
        kind("mime:image/fits"), kind("ext:pdf"),       kind("scheme:irc")};
    Candidates c;
    // The database is given this directory alone, so the types installed on the machine do not
    // affect the titles. All kinds are passed together, so equal comments can be told apart.
    c.titles = titles_of(kinds, sessionrules::mime_info::Database({mime}));
    const std::vector<std::string> want = {"JPEG image",
                                           "XML document (text/xml)",
                                           "XML document (application/xml)",
                                           "image/fits",
                                           ".pdf files",
                                           "irc links"};
    for (size_t i = 0; i < kinds.size(); ++i)
        EXPECT_EQ(kind_title(c, kinds[i]), want[i]) << kinds[i].text();
}

TEST_F(DefaultAppExchanges, EachWayAChoiceComesIn) {
    // Two cases look alike but end differently. A label that names no app stays in the document as
    // written, the store keeps web-one and no reason is shown. An app that does not open irc links
    // is refused: nothing is stored, the text is cleared and there is a reason. When the store
    // cannot be written, the document goes back from Lynxie to the stored Firefly.
    struct Case {
        const char* name;
        // A stored choice of text/html before the settings start.
        std::optional<std::string> before;
        // mimeapps.list cannot be written (a directory stands in its place).
        bool break_store;
        std::string key;
        // The dropdown's state key is written, or the key as the handler writes it.
        bool edit;
        std::string value;
        // What is stored for the key's kind after, what the key and the dropdown show, and
        // whether the pane has a reason to show.
        std::optional<std::string> after;
        std::string shown;
        bool caption;
    } cases[] = {
        {"window choice without a stored one", std::nullopt, false, kHtmlKey, true, kLynxieOption,
         "web-two", kLynxieOption, false},
        {"window choice over a stored one", "web-one", false, kHtmlKey, true, kLynxieOption,
         "web-two", kLynxieOption, false},
        {"outside choice", std::nullopt, false, kHtmlKey, false, kLynxieOption, "web-two",
         kLynxieOption, false},
        {"outside label naming no app", "web-one", false, kHtmlKey, false, "Nobody \u2014 x",
         "web-one", "Nobody \u2014 x", false},
        {"an app that does not open the kind", std::nullopt, false, kIrcKey, false, kLynxieOption,
         std::nullopt, "", true},
        {"the store cannot be written", "web-one", true, kHtmlKey, true, kLynxieOption, "web-one",
         kFireflyOption, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the choices of the case before, and also the directory that break_store puts
        // where mimeapps.list belongs.
        std::filesystem::remove_all(root() / "config");
        if (c.before) {
            PersonalDefaults d = PersonalDefaults::load();
            auto candidates = collect_candidates().apps;
            // The earlier choice is for text/html whatever key the case writes, and is saved
            // before the settings object exists, so that it is found as already stored.
            ASSERT_TRUE(PersonalDefaults::set(d, kind("mime:text/html"), *c.before, candidates));
            ASSERT_TRUE(PersonalDefaults::save(d));
        }
        if (c.break_store) std::filesystem::create_directories(root() / "config" / "mimeapps.list");
        DefaultAppSettings s;
        crdt::Document doc;
        s.seed_key(doc, kHtmlKey);
        s.seed_key(doc, kIrcKey);
        // Settles the seeded values first, so the put below is the one change that the next sync
        // meets.
        s.sync(doc);
        ASSERT_TRUE(doc.put(crdt::ROOT, c.edit ? state_key_of(c.key) : c.key, c.value));
        s.sync(doc);
        s.sync(doc);  // the next pass keeps it
        EXPECT_EQ(
            stored(*kind_of_key(c.key) == kind("mime:text/html") ? "mime:text/html" : "scheme:irc"),
            c.after);
        // The key and the dropdown's state key must agree afterwards, whichever of the two was
        // written.
        EXPECT_EQ(settings::doc_text(doc, crdt::ROOT, c.key), c.shown);
        EXPECT_EQ(settings::doc_text(doc, crdt::ROOT, state_key_of(c.key)), c.shown);
        EXPECT_EQ(s.last_refusal().has_value() || s.last_save_failed(), c.caption);
    }
}

TEST_F(DefaultAppExchanges, MediaTypesAndSchemesOfDesktopAppsReachMimeApps) {
    DefaultAppSettings s;
    crdt::Document doc;
    s.seed_key(doc, kHtmlKey);
    s.seed_key(doc, "default_apps.scheme.irc");
    ASSERT_TRUE(doc.put(crdt::ROOT, state_key_of(kHtmlKey), kLynxieOption));
    ASSERT_TRUE(doc.put(crdt::ROOT, state_key_of("default_apps.scheme.irc"), kFireflyOption));
    s.sync(doc);
    // The two files name an app differently: mimeapps.list has the desktop id, web-two.desktop,
    // and the personal defaults have the app id. The irc choice is listed there under
    // x-scheme-handler/irc.
    EXPECT_EQ(sessionrules::mimeapps::default_for(mimeapps(), "text/html"), "web-two.desktop");
    EXPECT_EQ(sessionrules::mimeapps::default_for(mimeapps(), "x-scheme-handler/irc"),
              "web-one.desktop");
    EXPECT_EQ(stored("scheme:irc"), "web-one");
}

// The choices of one change reach mimeapps.list in one write; when it cannot be written,
// default-apps.json (written first) goes back to what it held, and the error names the file.
TEST_F(DefaultAppExchanges, AChangeMimeAppsCannotTakeLeavesDefaultAppsAsItWas) {
    DefaultAppSettings s;
    crdt::Document doc;
    s.seed_key(doc, kHtmlKey);
    s.seed_key(doc, kIrcKey);
    ASSERT_TRUE(doc.put(crdt::ROOT, state_key_of(kHtmlKey), kLynxieOption));
    // Gives the store a good state, web-two, for the failing change to fall back to.
    s.sync(doc);
    ASSERT_EQ(stored("mime:text/html"), "web-two");

    const auto file = root() / "config" / "mimeapps.list";
    // The file has to go first, since a directory cannot be created over a regular file.
    std::filesystem::remove(file);
    std::filesystem::create_directories(file);  // cannot be read or replaced now
    ASSERT_TRUE(doc.put(crdt::ROOT, state_key_of(kHtmlKey), kFireflyOption));
    ASSERT_TRUE(doc.put(crdt::ROOT, state_key_of(kIrcKey), kFireflyOption));
    s.sync(doc);
    // Both choices of the change are undone together: text/html returns to web-two and irc, which
    // had no choice, has none again.
    EXPECT_EQ(stored("mime:text/html"), "web-two");
    EXPECT_FALSE(stored("scheme:irc").has_value());
    ASSERT_TRUE(s.last_save_failed());
    EXPECT_NE(s.last_save_error().find(file.string()), std::string::npos) << s.last_save_error();
    // "also failed" would report a second failure; without it, putting default-apps.json back
    // raised no error of its own.
    EXPECT_EQ(s.last_save_error().find("also failed"), std::string::npos) << s.last_save_error();
    EXPECT_EQ(settings::doc_text(doc, crdt::ROOT, kHtmlKey), kLynxieOption)
        << "the stored choice is shown";
}

}  // namespace
