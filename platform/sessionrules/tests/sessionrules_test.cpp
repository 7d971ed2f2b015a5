/*
 * Checks the choice of default applications and the scan and cleanup of storage. Tests on the Temp
 * fixture point HOME and the XDG variables at a scratch tree, write files there, and then call the
 * code that looks up those variables. The remaining tests work on values in memory, built with
 * kind() and candidate(). For cleanup the order is preview first, then apply with indexes into
 * that preview, and the tests change the preview or the disk in between.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "sessionrules/defaults.h"
#include "sessionrules/storage.h"

namespace fs = std::filesystem;
using namespace sessionrules::defaults;
using namespace sessionrules::storage;

namespace {

// Creates missing parent directories first, and the temporary stream is closed on return, so sizes
// measured afterwards are final.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// A file that cannot be opened reads as an empty string, so a match with non-empty text also
// proves that the file exists.
std::string read(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The environment belongs to the whole process, so SetUp has to set it before a test calls load()
// or discover(). The process id and test name keep the trees of parallel runs apart.
class Temp : public ::testing::Test {
  protected:
    void SetUp() override {
        root = fs::temp_directory_path() /
               ("sessionrules-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        // Only the home directory is created here. The config, data, cache and sys directories
        // appear when a test or the code under test writes to them.
        fs::create_directories(root / "home");
        setenv("HOME", (root / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        setenv("XDG_DATA_DIRS", (root / "sys").c_str(), 1);
        // A value inherited from the caller could bring in files from outside the scratch tree,
        // while the scan test expects no synced bytes.
        unsetenv("VYRN_SYNC_DIR");
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
};

// The text must already be canonical, such as "ext:pdf", because the result is dereferenced
// without a check.
ResourceKind kind(std::string_view text) { return *ResourceKind::parse(text); }

// Each kind goes through kind(), so it has to be canonical too. The display name is the same for
// every candidate; the tests tell them apart by id.
AppCandidate candidate(std::string id, std::vector<std::string> kinds) {
    AppCandidate c{std::move(id), "App", {}};
    for (auto& k : kinds) c.declared_kinds.insert(kind(k));
    return c;
}

}  // namespace

TEST(ResourceKind, BuildsCanonicalTextsAndLabels) {
    struct Case {
        std::expected<ResourceKind, KindError> kind;
        std::string text, label;
    };
    // The builders lower the case and drop a leading dot: ".PDF" becomes "ext:pdf", and the label
    // puts the dot back as ".pdf files".
    for (const auto& c :
         std::vector<Case>{{ResourceKind::extension(".PDF"), "ext:pdf", ".pdf files"},
                           {ResourceKind::extension("tar.gz"), "ext:tar.gz", ".tar.gz files"},
                           {ResourceKind::scheme("HTTPS"), "scheme:https", "https links"},
                           {ResourceKind::scheme("git+ssh"), "scheme:git+ssh", "git+ssh links"},
                           {ResourceKind::mime("Text/HTML"), "mime:text/html", "text/html"},
                           {ResourceKind::mime("application/vnd.ms-excel"),
                            "mime:application/vnd.ms-excel", "application/vnd.ms-excel"}}) {
        // ASSERT stops the test here, since the next lines dereference the kind.
        ASSERT_TRUE(c.kind) << c.text;
        EXPECT_EQ(c.kind->text(), c.text);
        EXPECT_EQ(ResourceKind::display_label(*c.kind), c.label);
        EXPECT_EQ(ResourceKind::parse(c.text), *c.kind);
    }
    // The builders accept ".PDF", but parse refuses "ext:PDF": it takes only the canonical
    // spelling. A media type with parameters is refused as well.
    for (auto bad :
         {ResourceKind::extension(""), ResourceKind::extension("."), ResourceKind::extension("a/b"),
          ResourceKind::extension("../x"), ResourceKind::scheme("1http"),
          ResourceKind::scheme("ht tp"), ResourceKind::scheme(""), ResourceKind::mime("text"),
          ResourceKind::mime("text/"), ResourceKind::mime("text/html; charset=utf-8"),
          ResourceKind::mime("a/b/c"), ResourceKind::parse("ext:PDF"), ResourceKind::parse("pdf"),
          ResourceKind::parse("url:x")}) {
        EXPECT_FALSE(bad);
    }
    // Kinds sort as their texts do, so extensions come before media types and media types before
    // schemes.
    EXPECT_LT(kind("ext:pdf"), kind("mime:text/html"));
    EXPECT_LT(kind("mime:text/html"), kind("scheme:https"));
}

TEST_F(Temp, PersonalDefaultsSetSaveLoad) {
    std::vector<AppCandidate> cands{candidate("org.browser", {"scheme:https", "mime:text/html"}),
                                    candidate("org.reader", {"ext:pdf"})};
    // No file exists yet, which loads as an empty set of defaults.
    auto d = PersonalDefaults::load();
    EXPECT_TRUE(d.entries().empty());
    // A choice is accepted only if the application is among the candidates and declares the kind.
    // The two refusals below break one condition each: org.browser does not declare ext:pdf, and
    // org.unknown is not a candidate.
    EXPECT_TRUE(PersonalDefaults::set(d, kind("scheme:https"), "org.browser", cands));
    EXPECT_FALSE(
        PersonalDefaults::set(d, kind("ext:pdf"), "org.browser", cands));  // does not open it
    EXPECT_FALSE(PersonalDefaults::set(d, kind("ext:pdf"), "org.unknown", cands));
    EXPECT_TRUE(PersonalDefaults::set(d, kind("ext:pdf"), "org.reader", cands));
    ASSERT_TRUE(PersonalDefaults::save(d));

    fs::path file = root / "config/vyrn/default-apps.json";
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask removes the file type bits from st_mode; the owner alone may read and write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto again = PersonalDefaults::load();
    EXPECT_EQ(again.lookup(kind("scheme:https")), "org.browser");
    EXPECT_EQ(again.lookup(kind("ext:pdf")), "org.reader");
    // The browser declares text/html, but declaring a kind does not make it the default; only
    // set() does.
    EXPECT_EQ(again.lookup(kind("mime:text/html")), std::nullopt);
}

TEST_F(Temp, UnreadableDefaultsAreKeptAsideNotLost) {
    fs::path file = root / "config/vyrn/default-apps.json";
    write(file, "{ broken");
    auto d = PersonalDefaults::load();
    EXPECT_TRUE(d.entries().empty());
    std::vector<AppCandidate> cands{candidate("org.reader", {"ext:pdf"})};
    ASSERT_TRUE(PersonalDefaults::set(d, kind("ext:pdf"), "org.reader", cands));
    // After this save the damaged text must exist under the ".bad" name and the new choice under
    // the normal one.
    ASSERT_TRUE(PersonalDefaults::save(d));
    EXPECT_EQ(read(fs::path(file.string() + ".bad")), "{ broken");
    EXPECT_EQ(PersonalDefaults::load().lookup(kind("ext:pdf")), "org.reader");

    // Damaged again: the second copy is kept beside the first.
    write(file, "{ broken again");
    auto again = PersonalDefaults::load();
    ASSERT_TRUE(PersonalDefaults::save(again));
    // The name ".bad" is taken by the first copy, so the second gets a number and neither replaces
    // the other.
    EXPECT_EQ(read(fs::path(file.string() + ".bad.1")), "{ broken again");
    EXPECT_EQ(read(fs::path(file.string() + ".bad")), "{ broken");

    // Entries with unknown kinds or non-text ids are dropped, the rest kept.
    write(file, R"({"version":1,"defaults":{"ext:pdf":"a","bogus":"b","scheme:https":3}})");
    auto partial = PersonalDefaults::load();
    // Of three entries only ext:pdf remains. Its application "a" matches no candidate, yet it is
    // kept, because load() is given no candidates to compare with.
    EXPECT_EQ(partial.entries().size(), 1u);
}

// The workspace choice comes first, then the personal one if it is enabled, then the system one. A
// choice whose application is not a candidate for the kind is passed over, and with none left
// there is no default.
TEST(DefaultAppResolver, Precedence) {
    std::vector<AppCandidate> cands{
        candidate("ws.app", {"ext:pdf"}), candidate("my.app", {"ext:pdf"}),
        candidate("sys.app", {"ext:pdf"}), candidate("other", {"ext:txt"})};
    const auto pdf = kind("ext:pdf");
    PersonalDefaults personal, workspace, stale;
    ASSERT_TRUE(PersonalDefaults::set(personal, pdf, "my.app", cands));
    ASSERT_TRUE(PersonalDefaults::set(workspace, pdf, "ws.app", cands));
    ASSERT_TRUE(PersonalDefaults::set(stale, pdf, "my.app", cands));
    auto gone = cands;
    // Index 1 is my.app in the list above, so the order of that list matters here. The copy leaves
    // the full list for the other cases.
    gone.erase(gone.begin() + 1);  // my.app uninstalled

    struct Case {
        const std::vector<AppCandidate>* cands;
        bool use_personal;
        const PersonalDefaults* ws;
        std::optional<std::string_view> sys;
        std::optional<std::string> want;
    };
    for (const auto& c : std::vector<Case>{{&cands, true, nullptr, std::nullopt, "my.app"},
                                           {&cands, true, &workspace, std::nullopt, "ws.app"},
                                           {&cands, false, nullptr, std::nullopt, std::nullopt},
                                           {&cands, false, nullptr, "sys.app", "sys.app"},
                                           {&gone, true, nullptr, std::nullopt, std::nullopt},
                                           {&gone, true, nullptr, "sys.app", "sys.app"},
                                           {&cands, true, nullptr, "other", "my.app"},
                                           {&gone, true, nullptr, "other", std::nullopt}}) {
        // The personal defaults are passed in every case, so the flag alone decides whether they
        // count. With the flag off and no system choice the result is empty although my.app is
        // stored.
        auto r = DefaultAppResolver::resolve(*c.cands, pdf, c.use_personal, c.ws, &personal, c.sys);
        EXPECT_EQ(r ? std::optional(r->app_id) : std::nullopt, c.want);
    }
}

TEST_F(Temp, ScanCountsEveryCategory) {
    // The manifest is 24 bytes long, so with the 100 bytes of "bin" the installed applications
    // come to 124. Counting the shadowed system copy as well would add its 2 bytes.
    write(root / "data/vyrn/packages/so.vyrn.files/manifest.json", R"({"display_name":"Files"})");
    write(root / "data/vyrn/packages/so.vyrn.files/bin", std::string(100, 'x'));
    write(root / "sys/vyrn/packages/so.vyrn.files/manifest.json", "{}");  // shadowed
    write(root / "data/vyrn/apps/so.vyrn.files/db", std::string(50, 'x'));
    write(root / "cache/thumbs/a.png", std::string(30, 'x'));
    write(root / "cache/thumbs/deep/b.png", std::string(20, 'x'));
    write(root / "cache/loose", std::string(7, 'x'));
    write(root / "elsewhere/big", std::string(1000, 'x'));
    fs::create_directory_symlink(root / "elsewhere", root / "cache/thumbs/link");  // not counted

    auto roots = StorageRoots::discover();
    EXPECT_EQ(roots.app_cache_dir, root / "cache");
    auto snap = scan_storage(roots);
    EXPECT_TRUE(snap.unavailable.empty());
    auto totals = snap.totals();
    EXPECT_EQ(totals[StorageCategory::InstalledApps],
              std::string(R"({"display_name":"Files"})").size() + 100);
    EXPECT_EQ(totals[StorageCategory::AppData], 50u);
    // The sum is 30 + 20 from the thumbs folder, at both depths, plus 7 for the loose file.
    // Following the link would add 1000.
    EXPECT_EQ(totals[StorageCategory::Cache], 57u);
    EXPECT_EQ(totals[StorageCategory::SyncedFiles], 0u);
    ASSERT_FALSE(snap.items.empty());
    // The name is taken from the manifest's display_name, not from the package folder.
    EXPECT_EQ(snap.items[0].name, "Files");

    // With no roots set, the four categories are reported as unavailable, which keeps "could not
    // look" apart from "nothing there".
    StorageRoots none;
    auto empty = scan_storage(none);
    EXPECT_EQ(empty.unavailable.size(), 4u);
    EXPECT_TRUE(empty.items.empty());
}

TEST_F(Temp, CleanupRemovesOnlyTheChosenItemsInsideTheCache) {
    write(root / "cache/app1/data", "12345");
    write(root / "cache/app2/data", "123");
    write(root / "cache/file", "1");
    write(root / "outside/keep", "precious");
    // Links inside the cache point out of it; cleaning must not follow them.
    fs::create_directory_symlink(root / "outside", root / "cache/app1/escape");
    fs::create_directory_symlink(root / "outside", root / "cache/toplink");

    auto preview = preview_cache_cleanup(root / "cache");
    ASSERT_TRUE(preview) << preview.error().message;
    ASSERT_EQ(preview->items.size(), 3u);  // the top-level link is not offered
    EXPECT_EQ(preview->items[0].path, root / "cache/app1");
    // Only the 5 bytes of "data" count; the 8 bytes behind the escape link do not. The total below
    // is 5 + 3 + 1 = 9.
    EXPECT_EQ(preview->items[0].size, 5u);
    EXPECT_EQ(preview->total, 9u);

    // Index 0 is valid and 7 is not, so the indexes have to be checked before the first removal.
    EXPECT_FALSE(apply_cleanup(*preview, {0, 7}));  // an index out of range removes nothing
    EXPECT_TRUE(fs::exists(root / "cache/app1/data"));

    // Items 0 and 2 are app1 and the loose file; app2 at index 1 was not chosen and has to stay.
    ASSERT_TRUE(apply_cleanup(*preview, {0, 2}));
    EXPECT_FALSE(fs::exists(root / "cache/app1"));
    EXPECT_FALSE(fs::exists(root / "cache/file"));
    EXPECT_TRUE(fs::exists(root / "cache/app2/data"));
    EXPECT_EQ(read(root / "outside/keep"), "precious");
    // symlink_status looks at the link itself, where a plain status would follow it to the target.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(root / "cache/toplink")));
}

TEST_F(Temp, CleanupRefusesPathsItDidNotScan) {
    write(root / "cache/a", "1");
    // This file shares its name with the one in the cache, so once the cache is swapped for a
    // link, the previewed path leads here.
    write(root / "victim/a", "precious");
    write(root / "victim/b", "precious");
    auto preview = preview_cache_cleanup(root / "cache");
    ASSERT_TRUE(preview);

    auto tampered = *preview;
    // The path still begins with the cache directory as text, so comparing prefixes alone would
    // accept it.
    tampered.items[0].path = root / "cache/../victim/a";
    EXPECT_FALSE(apply_cleanup(tampered, {0}));

    // This preview agrees with itself in root, item and size, but its root is not the cache
    // directory.
    CachePreview forged{root / "victim", {{root / "victim/b", 8}}, 8};
    EXPECT_FALSE(apply_cleanup(forged, {0}));
    EXPECT_EQ(read(root / "victim/a"), "precious");
    EXPECT_EQ(read(root / "victim/b"), "precious");

    // The cache directory swapped for a link after the scan.
    fs::rename(root / "cache", root / "cache.old");
    fs::create_directory_symlink(root / "victim", root / "cache");
    // The preview is the unmodified one from the scan; only the disk has changed, so the directory
    // has to be checked again when the cleanup is applied.
    EXPECT_FALSE(apply_cleanup(*preview, {0}));
    EXPECT_EQ(read(root / "victim/a"), "precious");
}

TEST_F(Temp, PreviewRefusesDangerousDirectories) {
    fs::create_directories(root / "realcache");
    fs::create_directory_symlink(root / "realcache", root / "linkcache");
    // The scratch root is refused because it contains the home directory. The link is refused even
    // though its target is an ordinary directory, and "missing" was never created.
    for (const fs::path& p : {fs::path("relative/cache"), fs::path("/"), root / "home", root,
                              root / "linkcache", root / "missing"}) {
        EXPECT_FALSE(preview_cache_cleanup(p)) << p;
    }
}
