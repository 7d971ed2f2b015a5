// The Apps & Files section through the whole window: a row per kind, a choice in its dropdown
// stored and kept, and followed by programs outside Vyrn (xdg-mime reads mimeapps.list).
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "action_host_e2e_env.h"
#include "sections/default_apps/model.h"
#include "vyrn_ui/widget/dropdown.h"
#include "window_test_env.h"
#include "xvfb_test_env.h"

namespace {

using vyrn_ui::AccessibilityRole;
using vyrn_ui::Key;
using vyrn_ui::testing::Window;
using vyrn_ui::widget::Dropdown;

// Clicks through the Apps & Files section and compares what the window shows with what reached the
// disk. The fixture writes desktop entries before a window opens, choose() picks an option as a
// person would, and stored() reads the saved file back. Two tests put a directory where
// mimeapps.list belongs to make saving fail, and the last one replays positions measured in a
// window of the test's own process as clicks on the real program.
const std::string kHtml = "personal-default.mime:text/html";
const std::string kIrc = "personal-default.scheme:irc";
// An option is shown as name, dash and id, while the file keeps the id alone: this choice is
// stored as web-two.
const std::string kLynxie = "Lynxie \u2014 web-two";

class DefaultAppsWindow : public window_test::WindowEnv {
  protected:
    // The entries are written before the test body runs, so the first window a test opens already
    // finds them.
    void SetUp() override {
        WindowEnv::SetUp();
        write_desktop_entries();
    }
    // Settles once so the sidebar row can be clicked and again so the section is shown on return.
    // The caller owns the window and may close it by resetting the pointer.
    std::unique_ptr<Window> open_apps() {
        auto w = window();
        w->settle();
        EXPECT_TRUE(w->click("Apps & Files", AccessibilityRole::SidebarRow));
        w->settle();
        return w;
    }
    // Reads the file afresh on each call. Parsing without exceptions turns a missing or broken
    // file into a discarded value, which is not an object, so it counts as no choices at all.
    nlohmann::json stored() const {
        std::ifstream in(root() / "config" / "vyrn" / "default-apps.json");
        auto j = nlohmann::json::parse(in, nullptr, false);
        if (!j.is_object() || !j.contains("defaults")) return nlohmann::json::object();
        return j["defaults"];
    }
    // Opens the list by a click and chooses the option by a click on its row.
    static void choose(Window& w, const std::string& id, std::string_view option) {
        // A failed ASSERT_ here leaves only this helper; the calling test goes on to its own
        // checks.
        ASSERT_TRUE(w.click(id, AccessibilityRole::ComboBox)) << id;
        w.settle();
        auto* d = find<Dropdown>(w, id);
        ASSERT_TRUE(d && d->is_open()) << id;
        ASSERT_TRUE(w.click(option, AccessibilityRole::ListItem)) << option;
        w.settle();
    }
};

TEST_F(DefaultAppsWindow, AChoiceIsStoredKeptAndFollowedOutsideVyrn) {
    auto w = open_apps();
    EXPECT_TRUE(w->find(kHtml, AccessibilityRole::ComboBox));
    EXPECT_TRUE(w->find(kIrc, AccessibilityRole::ComboBox));
    EXPECT_TRUE(w->find("text/html"));
    EXPECT_TRUE(w->find("irc links"));
    EXPECT_EQ(find<Dropdown>(*w, kIrc)->options().size(), 1u) << "only Firefly opens irc links";

    choose(*w, kHtml, kLynxie);
    EXPECT_EQ(stored()["mime:text/html"], "web-two");
    // Further turns give a sync the chance to run, which would expose a choice that lasted only
    // until then.
    for (int i = 0; i < 3; ++i) w->turn(true);
    EXPECT_EQ(stored()["mime:text/html"], "web-two") << "kept after the next sync";
    EXPECT_EQ(w->find(kHtml, AccessibilityRole::ComboBox)->node.value, kLynxie);

    // Reopened: the window shows the stored choice and stores nothing else.
    w.reset();
    // The first window is gone by now, so this one must get the choice from what was stored.
    auto again = open_apps();
    EXPECT_EQ(again->find(kHtml, AccessibilityRole::ComboBox)->node.value, kLynxie);
    // The whole object is compared: irc has a single candidate, but merely showing it must not
    // store it as a default.
    EXPECT_EQ(stored(), (nlohmann::json{{"mime:text/html", "web-two"}}));

    // xdg-mime answers from mimeapps.list of the private config home.
    if (!std::filesystem::exists("/usr/bin/xdg-mime"))
        GTEST_SKIP() << "xdg-mime is needed (Debian: xdg-utils)";
    // X-Generic makes xdg-mime use its generic lookup instead of a desktop environment's own tool.
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "XDG_CURRENT_DESKTOP=X-Generic"};
    // These carry the test's directories over to the child, so that it looks where the window
    // wrote.
    for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS"})
        env.push_back(std::string(var) + "=" + std::getenv(var));
    const auto out = root() / "xdg-mime.out";
    auto child =
        settings_e2e::spawn({"/usr/bin/xdg-mime", "query", "default", "text/html"}, env, out);
    ASSERT_EQ(settings_e2e::wait_for(child, std::chrono::seconds(20)), 0)
        << settings_e2e::read_all(out);
    // The id web-two from the JSON file is a desktop file name here, with the .desktop ending.
    EXPECT_EQ(settings_e2e::read_all(out), "web-two.desktop\n");
}

// With the machine's MIME database describing the type, its row reads as a person calls it.
TEST_F(DefaultAppsWindow, RowsAreTitledByTheMimeDatabasesComment) {
    std::filesystem::create_directories(root() / "data" / "mime" / "text");
    // The German comment stands first, so code that took the first comment it met would title the
    // row "HTML-Dokument" and fail below.
    std::ofstream(root() / "data" / "mime" / "text" / "html.xml")
        << R"(<?xml version="1.0"?><mime-type type="text/html"><comment xml:lang="de">)"
        << R"(HTML-Dokument</comment><comment>HTML document</comment></mime-type>)";
    auto w = open_apps();
    EXPECT_TRUE(w->find("HTML document"));
    EXPECT_FALSE(w->find("text/html"));
    EXPECT_EQ(find<Dropdown>(*w, kHtml)->accessibility()->label, "HTML document");
    EXPECT_TRUE(w->find("irc links")) << "a link scheme keeps its own words";
}

TEST_F(DefaultAppsWindow, AChoiceThatCannotBeStoredSaysSoAndGoesBack) {
    // A directory at this path cannot be replaced by a regular file, so the save fails from the
    // first choice on.
    std::filesystem::create_directories(root() / "config" / "mimeapps.list");
    auto w = open_apps();
    choose(*w, kHtml, kLynxie);
    EXPECT_FALSE(stored().contains("mime:text/html"));
    auto* d = find<Dropdown>(*w, kHtml);
    ASSERT_NE(d, nullptr);
    // Nothing was chosen before, so going back means an empty selection.
    EXPECT_EQ(d->selected(), "") << "the dropdown shows what is stored again";
    // The flag is needed because the loop checks nothing when no label matches, and a missing
    // caption would pass unnoticed.
    bool caption = false;
    const std::string file = (root() / "config" / "mimeapps.list").string();
    for (const auto& e : w->accessibility())
        if (e.node.label.starts_with("Your choice could not be stored")) {
            caption = true;
            EXPECT_NE(e.node.label.find(file), std::string::npos)
                << "names the file that failed: " << e.node.label;
        }
    EXPECT_TRUE(caption);
}

// The pair is written together: default-apps.json, written first, is put back when
// mimeapps.list cannot be, so an earlier choice stays in both.
TEST_F(DefaultAppsWindow, AFailedSecondFileLeavesTheFirstAsItWas) {
    auto w = open_apps();
    choose(*w, kHtml, kLynxie);
    ASSERT_EQ(stored()["mime:text/html"], "web-two");
    const auto mimeapps = root() / "config" / "mimeapps.list";
    ASSERT_TRUE(std::filesystem::is_regular_file(mimeapps));
    // mimeapps.list can no longer be read or replaced: a directory stands in its place.
    std::filesystem::rename(mimeapps, root() / "mimeapps.keep");
    std::filesystem::create_directories(mimeapps);
    // Differs from the first choice, so a default-apps.json that was not put back would hold
    // web-one.
    choose(*w, kHtml, "Firefly \u2014 web-one");
    EXPECT_EQ(stored()["mime:text/html"], "web-two") << "default-apps.json was put back";
    EXPECT_EQ(find<Dropdown>(*w, kHtml)->selected(), kLynxie) << "the stored choice is shown";
    bool caption = false;
    for (const auto& e : w->accessibility())
        if (e.node.label.starts_with("Your choice could not be stored") &&
            e.node.label.find(mimeapps.string()) != std::string::npos)
            caption = true;
    EXPECT_TRUE(caption);
}

}  // namespace

namespace {

// The real executable under Xvfb: real clicks on the sidebar row, the dropdown and its option.
TEST_F(DefaultAppsWindow, TheExecutableUnderXvfbStoresAChoiceMadeWithRealClicks) {
    if (auto why = xvfb_test::missing()) GTEST_SKIP() << *why;
    // Declared outside the block because the positions outlive the window they are measured in.
    vyrn_ui::Point row_at{}, dropdown_at{}, option_at{};
    {
        // The measured centres hit the right controls only while the program lays itself out like
        // this window of 1280 by 800.
        Window w(settings::launch_descriptor(), {1280, 800});
        w.settle();
        row_at = Window::centre_of(*w.find("Apps & Files", AccessibilityRole::SidebarRow));
        ASSERT_TRUE(w.click("Apps & Files", AccessibilityRole::SidebarRow));
        w.settle();
        dropdown_at = Window::centre_of(*w.find(kHtml, AccessibilityRole::ComboBox));
        ASSERT_TRUE(w.click(kHtml, AccessibilityRole::ComboBox));
        w.settle();
        // The option is only located, not clicked: a choice made here would already be in the
        // file, and the check on the program would pass without it.
        auto option = w.find(kLynxie, AccessibilityRole::ListItem);
        ASSERT_TRUE(option);
        option_at = Window::centre_of(*option);
    }
    xvfb_test::Program x(root() / "vyrn-settings.log");
    if (!x.started()) GTEST_SKIP() << "Xvfb did not start on " << x.display();
    // The file is the only sign of success. Without an entry the value is an empty string, so this
    // stays false until the program has stored the choice.
    auto chosen = [&] { return stored().value("mime:text/html", "") == "web-two"; };
    bool done = false;
    if (x.click(row_at)) {
        // A click that comes before the program is ready is made up for by the next attempt. Four
        // attempts, each with pauses of 1 and 0.5 seconds and up to 4 seconds for the file, wait
        // about 22 seconds at most.
        for (int attempt = 0; attempt < 4 && !done; ++attempt) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            if (!x.click(dropdown_at)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            done = x.click(option_at) && xvfb_test::within(std::chrono::seconds(4), chosen);
        }
    }
    x.stop();
    // Checked before the result, to tell a window that never appeared from a choice that was not
    // stored.
    ASSERT_TRUE(x.mapped()) << "the Settings window never mapped on " << x.display();
    EXPECT_TRUE(done) << "the program said:\n" << x.log();
}

}  // namespace
