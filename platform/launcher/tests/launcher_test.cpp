/*
 * Checks manifest reading and the registry against files written into the fixture's private home
 * and sys folders. Most tests lay out a small tree, call read_manifest or a registry function, and
 * compare the result. The registry keeps its reading for the life of the process, but the
 * fixture's root carries the test's name, so each test brings different roots and gets a fresh
 * reading. The last test stays within one root to show when a reading is reused, replaced or
 * pinned.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "launcher/manifest.h"
#include "launcher/registry.h"
#include "launcher_env.h"

namespace fs = std::filesystem;
using namespace launcher;

namespace {

// The temporary stream is closed at the end of its statement, so the text is on disk before the
// caller reads it back.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

}  // namespace

TEST_F(Launcher, ReadsJsonManifest) {
    // The "future" member is unknown to the reader and must be ignored, not refused.
    write(root / "m.json",
          R"({"id":"so.vyrn.osk","display_name":"Keyboard","kind":"service",
              "entrypoint":{"gui_bin":"vyrn-osk"},"extensions":["pdf"],"schemes":["https"],
              "mime_types":["text/html"],"future":1})");
    auto m = manifest::read_manifest(root / "m.json");
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->id, "so.vyrn.osk");
    EXPECT_EQ(m->display_name, "Keyboard");
    EXPECT_EQ(m->kind, "service");
    EXPECT_EQ(manifest::Entrypoint::gui_bin(m->entrypoint), "vyrn-osk");
    EXPECT_EQ(m->extensions, std::vector<std::string>{"pdf"});
    EXPECT_EQ(m->schemes, std::vector<std::string>{"https"});
    EXPECT_EQ(m->mime_types, std::vector<std::string>{"text/html"});

    // An empty object is a valid manifest: absent members take their defaults, and the missing id
    // stays empty instead of becoming an error.
    write(root / "bare.json", "{}");
    auto bare = manifest::read_manifest(root / "bare.json");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->id, "");
    EXPECT_FALSE(manifest::Entrypoint::gui_bin(bare->entrypoint));
}

// The texts stop at different checks: parsing, the object test, a string member, a list element
// and the entrypoint's type.
TEST_F(Launcher, RefusesBrokenManifests) {
    for (std::string text :
         {"not json", "[]", R"({"id":3})", R"({"schemes":["a",1]})", R"({"entrypoint":"x"})"}) {
        write(root / "bad.json", text);
        EXPECT_FALSE(manifest::read_manifest(root / "bad.json")) << text;
    }
    EXPECT_FALSE(manifest::read_manifest(root / "missing.json"));
}

TEST_F(Launcher, DesktopEntryReadsAsManifest) {
    write(root / "sys/applications/org.example.Browser.desktop",
          "[Desktop "
          "Entry]\nType=Application\nName=Browser\nIcon=web-browser\nExec=/usr/bin/browser %u\n"
          "MimeType=text/html;x-scheme-handler/http;x-scheme-handler/https;\n");
    auto m = manifest::read_manifest(root / "sys/applications/org.example.Browser.desktop");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->id, "org.example.Browser");
    EXPECT_EQ(m->display_name, "Browser");
    EXPECT_EQ(m->icon, "web-browser");
    EXPECT_EQ(manifest::Entrypoint::gui_bin(m->entrypoint), "/usr/bin/browser");
    // The MimeType line is split in two: the x-scheme-handler items lose their prefix and become
    // schemes, and the rest stay MIME types.
    EXPECT_EQ(m->schemes, (std::vector<std::string>{"http", "https"}));
    EXPECT_EQ(m->mime_types, std::vector<std::string>{"text/html"});

    // StartupWMClass comes before the file name as the id, so code.desktop reads as "Code". The
    // browser entry above has no such key and takes its file stem.
    write(root / "sys/applications/code.desktop",
          "[Desktop Entry]\nType=Application\nName=Code\nExec=code\nStartupWMClass=Code\n");
    EXPECT_EQ(manifest::read_manifest(root / "sys/applications/code.desktop")->id, "Code");
}

TEST_F(Launcher, RegistryListsPackagesThenDesktopEntries) {
    write(root / "home/vyrn/packages/b.app/manifest.json", R"({"display_name":"User B"})");
    write(root / "sys/vyrn/packages/b.app/manifest.json", R"({"display_name":"System B"})");
    write(root / "sys/vyrn/packages/a.app/manifest.json", R"({})");
    // Neither this folder nor the next is listed: one fails the id rule, the other has no
    // manifest.json.
    write(root / "sys/vyrn/packages/.hidden/manifest.json", R"({})");
    write(root / "sys/vyrn/packages/nomanifest/readme", "x");
    // Shares its id with the a.app package, so the package keeps the place and this entry is
    // dropped.
    write(root / "sys/applications/a.app.desktop", "[Desktop Entry]\nType=Application\nName=Dup\n");
    write(root / "sys/applications/viewer.desktop",
          "[Desktop Entry]\nType=Application\nName=Viewer\nExec=viewer\n");

    auto list = registry::list_installed();
    ASSERT_TRUE(list);
    std::vector<std::string> ids;
    for (auto& p : *list) ids.push_back(p.id);
    // b.app comes before a.app because the home root is read first and ids are sorted only within
    // a root. The desktop entry follows the packages.
    EXPECT_EQ(ids, (std::vector<std::string>{"b.app", "a.app", "viewer"}));
    EXPECT_EQ((*list)[0].manifest_path, root / "home/vyrn/packages/b.app/manifest.json");
    EXPECT_EQ((*list)[2].manifest_path, root / "sys/applications/viewer.desktop");

    EXPECT_EQ(registry::display_name_for_package_id("b.app"), "User B");
    EXPECT_EQ(registry::display_name_for_package_id("viewer"), "Viewer");
    // An id that nothing claims is returned as its own name, so a caller always has some text to
    // show.
    EXPECT_EQ(registry::display_name_for_package_id("unknown.id"), "unknown.id");
}

TEST_F(Launcher, OutsideIdsNeverEscapeThePackageRoot) {
    // A manifest outside the package root that a "../" id would reach.
    write(root / "sys/vyrn/secret/manifest.json", R"({"display_name":"Leaked"})");
    // The last id needs its length given: built from a plain C string it would stop at the null
    // and become "x", which is valid.
    for (std::string id : {std::string("../secret"), std::string(".."), std::string("."),
                           std::string("a/b"), std::string(), std::string("x\0y", 3)}) {
        EXPECT_FALSE(registry::is_valid_package_id(id)) << id;
        // Getting the id back unchanged shows that no manifest was consulted; "Leaked" here would
        // mean the path had been followed.
        EXPECT_EQ(registry::display_name_for_package_id(id), id);
    }
    EXPECT_TRUE(registry::is_valid_package_id("so.vyrn.osk"));
}

TEST_F(Launcher, InstalledApplicationsAreReadOnceUntilAFolderChanges) {
    write(root / "sys/vyrn/packages/a.app/manifest.json",
          R"({"display_name":"A","entrypoint":{"gui_bin":"a"}})");
    write(root / "sys/applications/viewer.desktop",
          "[Desktop Entry]\nType=Application\nName=Viewer\nExec=viewer\nMimeType=image/png;\n");
    static const auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
    // Sets only the folders' times, an hour back, so they lie clear of the moment of reading and
    // any later change in a folder gives it a visibly different time.
    auto age = [&] {
        for (auto& e : fs::recursive_directory_iterator(root))
            if (e.is_directory()) fs::last_write_time(e.path(), past);
    };
    age();

    auto first = registry::installed_applications();
    ASSERT_EQ(first->size(), 2u);
    // The desktop entry's manifest comes from the cached reading, as reading the file gives.
    ASSERT_TRUE((*first)[1].manifest);
    EXPECT_EQ((*first)[1].manifest->mime_types, std::vector<std::string>{"image/png"});
    EXPECT_EQ(manifest::Entrypoint::gui_bin((*first)[1].manifest->entrypoint), "viewer");
    // Compares the pointers, not the contents: the same object must come back, which shows that
    // nothing was rebuilt.
    EXPECT_EQ(registry::installed_applications(), first);

    // A manifest replaced the safe way (a new file renamed over it) is read again.
    write(root / "sys/vyrn/packages/a.app/manifest.json.new", R"({"display_name":"A two"})");
    // Creating and renaming a file changes the time of the a.app folder, which the registry
    // watches. Writing into the old manifest in place would change only the file's own time.
    fs::rename(root / "sys/vyrn/packages/a.app/manifest.json.new",
               root / "sys/vyrn/packages/a.app/manifest.json");
    auto second = registry::installed_applications();
    // first is still held, so the new list cannot have been given the same address, and unequal
    // pointers mean a real rebuild.
    EXPECT_NE(second, first);
    ASSERT_TRUE((*second)[0].manifest);
    EXPECT_EQ((*second)[0].manifest->display_name, "A two");
    EXPECT_EQ(registry::display_name_for_package_id("a.app"), "A two");

    // A package removed, and a desktop entry added.
    age();
    // The removal touches the packages root and the new entry touches the applications folder, so
    // both kinds of change are picked up by a single call.
    fs::remove_all(root / "sys/vyrn/packages/a.app");
    write(root / "sys/applications/b.desktop", "[Desktop Entry]\nType=Application\nName=B\n");
    std::vector<std::string> ids;
    for (const auto& a : *registry::installed_applications()) ids.push_back(a.package.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"b", "viewer"}));

    // A pinned reading holds on its thread for the pin's life (and through an inner pin); the
    // first call after it looks at the folders again.
    auto pinned_ids = [] {
        std::vector<std::string> out;
        for (const auto& a : *registry::installed_applications()) out.push_back(a.package.id);
        return out;
    };
    std::shared_ptr<const std::vector<registry::InstalledApplication>> held;
    {
        // Making the pin reads nothing; the call on the next line fills it, and that reading then
        // stays for the whole block.
        const registry::PinnedReading pin;
        held = registry::installed_applications();
        // Written after the pinned reading, so c must stay out of sight until the pin ends.
        write(root / "sys/applications/c.desktop", "[Desktop Entry]\nType=Application\nName=C\n");
        {
            const registry::PinnedReading inner;
            // The inner pin takes no reading of its own but uses the outermost one. The check
            // after this block shows that its end leaves the outer pin in force.
            EXPECT_EQ(registry::installed_applications(), held);
        }
        EXPECT_EQ(registry::installed_applications(), held);
        EXPECT_EQ(pinned_ids(), (std::vector<std::string>{"b", "viewer"}));
    }
    // With the pin gone the folders are compared again, and c, written during the pin, now
    // appears.
    EXPECT_EQ(pinned_ids(), (std::vector<std::string>{"b", "c", "viewer"}));
}
