/*
 * Checks the settings tree as a whole: its root and section order, lookup by id, search hits,
 * contracts and caps, and that kept sections follow their inputs. The later tests share one
 * pattern: build a tree, change one input such as a preference, a file or the simulated device,
 * then build again and look at the section. Equal addresses of child or action lists show that an
 * earlier build was shared, different ones that it was made anew. File tests set modification
 * times in the past, one second apart, so that a kept read can be trusted and each change still
 * has its own stamp.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "resources_device_test_env.h"
#include "resources_test_util.h"
#include "sections/accessibility/resources.h"
#include "sections/mouse_keyboard/resources.h"
#include "sections/notifications/resources.h"
#include "settings/prefs/labels.h"

using namespace resources_test;
using namespace settings::resources;

// Whole sections read live device state: a simulated device and private folders.
class ResourceTreeOnDevice : public device_resources_test::DeviceEnv {};
using device_resources_test::child;

TEST_F(ResourceTreeOnDevice, RootListsTheSectionsInSidebarOrderEachOpeningFirst) {
    auto tree = settings_root_resource(nullptr, default_prefs(), {});
    ASSERT_EQ(tree.size(), 1u);
    const Resource& root = tree[0];
    EXPECT_EQ(root.id(), "settings.root");
    EXPECT_EQ(root.kind(), "settings.root");
    EXPECT_EQ(root.title(), "Settings");
    // Order and spelling are both fixed: these names are the tail of the section ids, and
    // "default-apps" has a dash where others use underscores.
    const std::vector<std::string> order{"network",
                                         "bluetooth",
                                         "devices_sync",
                                         "sound",
                                         "displays",
                                         "mouse_keyboard",
                                         "keyboard_shortcuts",
                                         "printers",
                                         "appearance",
                                         "accessibility",
                                         "notifications",
                                         "default-apps",
                                         "storage",
                                         "power",
                                         "time_date",
                                         "users",
                                         "region_formats",
                                         "external_accounts",
                                         "agent_models",
                                         "permissions",
                                         "updates",
                                         "about"};
    // The loop indexes the children by this list, so the sizes must agree before it starts.
    ASSERT_EQ(root.children().size(), order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        const Resource& s = root.children()[i];
        EXPECT_EQ(s.id(), "settings.section:" + order[i]);
        // Reading the front of an empty list would be undefined, hence the assertion and not an
        // expectation.
        ASSERT_FALSE(s.actions().empty()) << s.id();
        EXPECT_EQ(s.actions().front().id, "open") << s.id();
    }
    // Indices 19 and 21 are permissions and about, which have nothing but the open action.
    for (size_t i : {size_t{19}, size_t{21}})
        EXPECT_EQ(action_ids(root.children()[i]), (std::vector<std::string>{"open"}));
}

TEST(ResourceTree, OpenActionSendsTheSectionIdAsAJsonString) {
    Resource r = section_open_resource(Section::MouseKeyboard);
    EXPECT_EQ(r.kind(), "settings.section");
    EXPECT_EQ(r.title(), "Mouse & Keyboard");
    const auto& open = action(r, "open");
    EXPECT_EQ(open.title, "Open Mouse & Keyboard");
    EXPECT_TRUE(open.params.empty());
    // The second part of the payload is JSON text, so the quotes belong to it. An argument the
    // action does not declare leaves the payload as it is.
    EXPECT_EQ(own_call(open, Json{{"ignored", 1}}),
              (EncodedAction{"settings.open-pane", "\"mouse_keyboard\""}));
    EXPECT_EQ(section_open_address(Section::Sound),
              (vyrn_actions::ActionAddress{"settings.section:sound", "open"}));
}

// The text up to the colon decides the owner, apart from section ids, where the rest must name a
// section exactly: "sound" matches and "Sound" does not. An empty rest still has an owner, as with
// "settings.user:". The audio-device kind has none, although Sound does list such items.
TEST(ResourceTree, OwningSectionOfIdsAndPrefixes) {
    const std::vector<std::pair<std::string, std::optional<Section>>> cases{
        {"settings.section:sound", Section::Sound},
        {"settings.section:Sound", std::nullopt},
        {"settings.default-app:browser", Section::DefaultApps},
        {"settings.account:a1", Section::ExternalAccounts},
        {"settings.notification-app:x", Section::Notifications},
        {"settings.audio-output:3", Section::Sound},
        {"settings.audio-recording:9", Section::Sound},
        {"settings.audio-device:1", std::nullopt},
        {"settings.display-output:HDMI-1", Section::Displays},
        {"settings.input-source:us", Section::MouseKeyboard},
        {"settings.print-job:4", Section::Printers},
        {"settings.user:", Section::Users},
        {"settings.device-mesh-workspace:7", Section::DevicesSync},
        {"settings.agent-model-recommendation:m", Section::AgentModels},
        {"settings.agent-provider:p", Section::AgentModels},
        {"settings.root", std::nullopt},
        {"bogus", std::nullopt},
    };
    for (const auto& [id, section] : cases) {
        auto got = owning_section(id);
        // Presence is compared first, and the values are read only when both sides have one.
        EXPECT_EQ(got.has_value(), section.has_value()) << id;
        if (got && section) {
            EXPECT_EQ(got->value(), section->value()) << id;
        }
    }
}

// Covers the three ways a lookup succeeds, by root, section and item, and several ways it finds
// nothing.
TEST_F(ResourceTreeOnDevice, LookupById) {
    const Prefs& prefs = default_prefs();
    auto root = resource_by_id_lookup("settings.root", nullptr, prefs, {});
    ASSERT_TRUE(root);
    ASSERT_EQ(root->children().size(), 22u);
    // The light root: open only, even for sections with actions.
    EXPECT_EQ(action_ids(root->children()[8]), (std::vector<std::string>{"open"}));

    auto appearance = resource_by_id_lookup("settings.section:appearance", nullptr, prefs, {});
    ASSERT_TRUE(appearance);
    EXPECT_EQ(action_ids(*appearance),
              (std::vector<std::string>{"open", "theme", "high_contrast", "reduce_motion",
                                        "text_size", "ui_scale"}));

    // The default input section configures "us".
    auto item = resource_by_id_lookup("settings.input-source:us", nullptr, prefs, {});
    ASSERT_TRUE(item);
    EXPECT_EQ(item->kind(), "settings.input-source");

    // The ids fail for different reasons: a layout that is not configured, an owned prefix with
    // nothing after it, a kind without an owner, an empty section name, and text that is no
    // settings id.
    for (std::string_view missing : {"settings.input-source:zz-not-configured", "settings.user:",
                                     "settings.audio-device:0", "settings.section:", "nothing"}) {
        EXPECT_FALSE(resource_by_id_lookup(missing, nullptr, prefs, {})) << missing;
    }
}

// `show` places a resource through the lookup: it must name the parent the whole tree has.
TEST_F(ResourceTreeOnDevice, LookupNamesTheParentTheWholeTreeHas) {
    const Prefs& prefs = default_prefs();
    auto tree = settings_root_resource(nullptr, prefs, {});
    // Counts the resources that the lookup found. Without it the test would pass even if the
    // lookup found nothing, since the checks run only on a hit.
    int placed = 0;
    std::function<void(const Resource&, const std::string&)> walk = [&](const Resource& r,
                                                                        const std::string& up) {
        // Differs from the empty text expected for the root, so a lookup that leaves the parent
        // unwritten is noticed there too.
        std::string parent = "unset";
        // Some items in the tree, such as audio devices, have no owning section and cannot be
        // looked up; they are passed over and not counted.
        if (auto found = resource_by_id_lookup(r.id(), nullptr, prefs, {}, &parent)) {
            ++placed;
            EXPECT_EQ(parent, up) << r.id();
            EXPECT_EQ(found->kind(), r.kind()) << r.id();
            EXPECT_EQ(found->children().size(),
                      r.id() == "settings.root" ? 22u : r.children().size())
                << r.id();
        }
        // Children are visited even when their parent was not found by the lookup.
        for (const auto& c : r.children()) walk(c, r.id());
    };
    walk(tree[0], "");
    // The root and 22 sections make 23, so a larger number proves that at least one item inside a
    // section was placed.
    EXPECT_GT(placed, 23);  // the root, every section and items
}

TEST(ResourceTree, FindResourceIsDepthFirstPreOrder) {
    // Two resources share the id x. The search goes from a to b and on to b's child before it
    // reaches a's second child, so the deeper one, "first", is met earlier.
    Resource tree = Resource("a", "k", "A")
                        .with_child(Resource("b", "k", "B").with_child(Resource("x", "k", "first")))
                        .with_child(Resource("x", "k", "second"));
    auto found = find_resource(tree, "x");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->title(), "first");
    // The starting resource is itself a candidate.
    EXPECT_EQ(find_resource(tree, "a")->title(), "A");
    EXPECT_FALSE(find_resource(tree, "y"));
}

// A hit resolves to a resource with the open action alone. Another action name gives nothing even
// for an existing section, and neither does an unknown section.
TEST(ResourceTree, SearchHitResolvesOnlyOpen) {
    auto hit = search_result_resource("settings.section:network", "open");
    ASSERT_TRUE(hit);
    EXPECT_EQ(action_ids(*hit), (std::vector<std::string>{"open"}));
    EXPECT_FALSE(search_result_resource("settings.section:network", "wifi"));
    EXPECT_FALSE(search_result_resource("settings.section:nope", "open"));
}

// The three contract builders differ in tags, schema and scope. Only the operation contract
// carries a schema, and providers share its device scope while settings have a scope of their own.
TEST(ResourceTree, Contracts) {
    auto op = operation_contract({"device-local", "input"});
    EXPECT_EQ(op.tags, (std::vector<std::string>{"device-local", "input"}));
    ASSERT_TRUE(op.schema);
    EXPECT_EQ(*op.schema, (Json{{"type", "string"}}));
    EXPECT_EQ(op.scope, vyrn_actions::ActionContract::Scope::DeviceOperation);
    auto setting = setting_contract();
    EXPECT_EQ(setting.tags, (std::vector<std::string>{"configuration", "system-setting"}));
    EXPECT_FALSE(setting.schema);
    EXPECT_EQ(setting.scope, vyrn_actions::ActionContract::Scope::Setting);
    auto provider = provider_contract();
    EXPECT_EQ(provider.tags, (std::vector<std::string>{"device-local", "agent-provider"}));
    EXPECT_FALSE(provider.schema);
    EXPECT_EQ(provider.scope, vyrn_actions::ActionContract::Scope::DeviceOperation);
}

TEST(ResourceTree, CapsOnLiveLists) {
    std::vector<std::string> many;
    // Counts past both caps, so a list cut too late would show. Cutting keeps the front: the last
    // choice left is c127, the 128th of 200.
    for (int i = 0; i < 200; ++i) many.push_back("c" + std::to_string(i));
    auto param = choice_param("t", many);
    ASSERT_EQ(param.choices.size(), kMaxChoices);
    EXPECT_EQ(param.choices.back(), "c127");

    std::vector<settings::sections::notifications::NotificationApp> apps;
    // 300 applications against a cap that leaves app255 as the last, so 256 items remain, again
    // from the front.
    for (int i = 0; i < 300; ++i)
        apps.push_back({"app" + std::to_string(i), "App " + std::to_string(i)});
    Resource n = settings::sections::notifications::notifications_section_resource(
        inputs(Section::Notifications), apps);
    ASSERT_EQ(n.children().size(), kMaxItems);
    EXPECT_EQ(n.children().back().id(), "settings.notification-app:app255");

    Prefs prefs = Prefs::defaults();
    // The default layouts are removed first so that the list holds just the 300 made here. The
    // catalogue is empty, yet the items are still published, up to the same cap.
    prefs.input.keyboard_layouts.clear();
    for (int i = 0; i < 300; ++i) prefs.input.keyboard_layouts.push_back("l" + std::to_string(i));
    Resource mk = settings::sections::mouse_keyboard::mouse_keyboard_section_resource(
        inputs(Section::MouseKeyboard, nullptr, prefs), {});
    EXPECT_EQ(mk.children().size(), kMaxItems);
}

// The tree keeps what each section built while what it reads stands. Each change of one input
// (a new application, an application's rule, a global choice, the control document, the
// settings a section shows) is in the next tree, and what the change did not touch is still the
// list built before.
TEST_F(ResourceTreeOnDevice, KeptSectionsFollowEachChangeOfWhatTheyRead) {
    namespace fs = std::filesystem;
    const fs::path data = root() / "data";
    const fs::path program = data / "bin" / "quill";
    // Both desktop entries below name this file in Exec, so it is given content and made
    // executable before the first one is installed.
    write_file(program, "#!/bin/sh\nexit 0\n");
    fs::permissions(program, fs::perms::owner_all);
    // Each install moves the folder's time to a distinct moment an hour ago: a folder changed in
    // the last moments is read again on every call, which would hide a kept list.
    auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
    // Writing the entry changes the folder's time, so the folder is aged after the write. Each
    // call moves the time on by one second, which keeps two installs from leaving the same stamp.
    auto install = [&](const std::string& id, const std::string& mime) {
        write_file(data / "applications" / (id + ".desktop"),
                   "[Desktop Entry]\nType=Application\nName=" + id + "\nExec=" + program.string() +
                       " %U\nMimeType=" + mime + ";\n");
        past += std::chrono::seconds(1);
        fs::last_write_time(data / "applications", past);
    };
    install("org.example.Ink", "text/x-ink");

    Prefs prefs = Prefs::defaults();
    crdt::Document doc;
    // Builds the whole tree and picks out one section, as a caller of the tree would. The document
    // and preferences are captured by reference, so a change made by a step is seen in the next
    // call.
    auto section = [&](Section s) {
        auto tree = settings_root_resource(&doc, prefs, {});
        auto found = find_resource(tree[0], section_resource_id(s));
        return found ? *found : Resource();
    };
    const std::string ink = "settings.notification-app:org.example.Ink";
    const std::string quill = "settings.notification-app:org.example.Quill";
    const std::string quill_kind = "settings.default-app:mime:text/x-quill";

    Resource notes = section(Section::Notifications);
    ASSERT_TRUE(child(notes, ink));
    EXPECT_FALSE(child(notes, quill));
    EXPECT_FALSE(child(section(Section::DefaultApps), quill_kind));
    Resource again = section(Section::Notifications);
    // Both resources are alive during the comparison, so equal addresses mean one shared list and
    // not memory used again.
    EXPECT_EQ(&again.children(), &notes.children()) << "nothing changed, yet built again";

    install("org.example.Quill", "text/x-quill");
    Resource installed = section(Section::Notifications);
    ASSERT_TRUE(child(installed, quill));
    // One installed entry must show in two sections: as an application under Notifications and,
    // through its MIME type, as a kind under Default Apps.
    ASSERT_TRUE(child(section(Section::DefaultApps), quill_kind));
    // The section was built again for the new application, but the item that was there before
    // keeps its own action list.
    EXPECT_EQ(&child(installed, ink)->actions(), &child(notes, ink)->actions());
    // From here on each tree is compared with the one just before it, not with the first.
    notes = installed;

    // One change, the items it must rebuild and a check of the new content. Both sides matter: a
    // stale list fails the content check, needless work fails the address check.
    struct Step {
        std::string change;
        std::function<void()> make;
        // Which notification items must be built again; the others keep their lists.
        std::vector<std::string> rebuilt;
        std::function<void(const Resource& notifications)> check;
    };
    const Step steps[] = {
        {"an application's own rule",
         [&] { prefs.notifications.per_app["org.example.Quill"].banners = false; },
         {quill},
         [&](const Resource& n) {
             // Banners are now off for this application, so its toggle encodes true; the other
             // still follows the global choice, on, and encodes false.
             EXPECT_EQ(own_call(action(*child(n, quill), "banners")),
                       set_bool("notifications.app.org.example.Quill.banners", true));
             EXPECT_EQ(own_call(action(*child(n, ink), "banners")),
                       set_bool("notifications.app.org.example.Ink.banners", false));
         }},
        {"a global choice the applications follow",
         [&] { prefs.notifications.show_badges = false; },
         {ink, quill},
         [&](const Resource& n) {
             EXPECT_EQ(action(*child(n, ink), "badges").title, "Turn on notification badges");
             EXPECT_EQ(action(n, "badges").title, "Turn on notification badges");
         }},
        {"the control document's mute choice",
         [&] {
             // The assertion returns from this lambda alone; the loop goes on to the check after a
             // failed write.
             ASSERT_TRUE(doc.put(crdt::ROOT, "notifications.app.org.example.Ink.mute",
                                 std::string("For 8 hours")));
         },
         {ink},
         [&](const Resource& n) {
             EXPECT_EQ(own_call(action(*child(n, ink), "mute")),
                       set_text("notifications.app.org.example.Ink.mute", "For 8 hours"));
         }},
        {"a control of another section",
         [&] { ASSERT_TRUE(doc.put(crdt::ROOT, "appearance.theme", std::string("Light"))); },
         {},
         [&](const Resource&) {
             EXPECT_EQ(own_call(action(section(Section::Appearance), "theme")),
                       set_text("appearance.theme", "Light"));
         }},
        {"the control document's default application",
         [&] {
             ASSERT_TRUE(doc.put(crdt::ROOT, "default_apps.mime.text/x-quill",
                                 std::string("org.example.Ink")));
         },
         {},
         [&](const Resource&) {
             // This check builds another section, because the change does not concern the
             // notifications passed in.
             auto kinds = section(Section::DefaultApps);
             ASSERT_TRUE(child(kinds, quill_kind));
             EXPECT_EQ(own_call(action(*child(kinds, quill_kind), "set-handler")),
                       set_text("default_apps.mime.text/x-quill", "org.example.Ink"));
         }},
        {"an accessibility setting",
         [&] { prefs.accessibility.cursor_size = 48; },
         {},
         [&](const Resource&) {
             // A build made directly from the same inputs serves as the reference for what the
             // tree returns.
             const auto fresh = settings::sections::accessibility::accessibility_section_resource(
                 inputs(Section::Accessibility, &doc, prefs),
                 settings::sections::accessibility::on_screen_keyboard_installed(),
                 settings::screen_reader_available());
             EXPECT_EQ(own_call(action(section(Section::Accessibility), "cursor-size")),
                       own_call(action(fresh, "cursor-size")));
             // Shows that size 48 encodes differently from the default. If both gave the same
             // payload, the comparison above would pass even with a stale section.
             EXPECT_NE(own_call(action(fresh, "cursor-size")),
                       own_call(action(
                           settings::sections::accessibility::accessibility_section_resource(
                               inputs(Section::Accessibility, &doc, default_prefs()), false, false),
                           "cursor-size")));
         }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.change);
        step.make();
        const Resource now = section(Section::Notifications);
        step.check(now);
        for (const std::string& id : {ink, quill}) {
            const bool rebuilt = std::ranges::find(step.rebuilt, id) != step.rebuilt.end();
            // Both lists are reached through this pointer, so a missing item must end the test
            // first.
            ASSERT_TRUE(child(now, id));
            // Compares the two truths directly: the addresses must differ for a rebuilt item and
            // be equal for one that was kept.
            EXPECT_EQ(&child(now, id)->actions() != &child(notes, id)->actions(), rebuilt) << id;
        }
        // Kept alive until the next round, so its addresses cannot be given to new lists while
        // they are compared.
        notes = now;
    }
}

// Mouse & Keyboard is kept while what it reads stands: each change of the input sources or of
// the stored spelling switches (the settings document, aged so its stamp is trusted) is in the
// next tree, and a tree with nothing changed shares the lists built before.
TEST_F(ResourceTreeOnDevice, KeptMouseKeyboardFollowsEachChangeOfWhatItReads) {
    namespace fs = std::filesystem;
    const fs::path document = root() / "config" / "vyrn" / "settings.json";
    // The time is static, so it is set on the first call and moves on one second with each later
    // one. It is applied after the write, which would otherwise replace it with the present.
    auto store = [&](const std::string& text) {
        write_file(document, text);
        static auto at = fs::file_time_type::clock::now() - std::chrono::hours(2);
        at += std::chrono::seconds(1);
        fs::last_write_time(document, at);
    };
    store(R"({"text_assistance":{"check_spelling":true,"auto_correct":true}})");
    Prefs prefs = Prefs::defaults();
    // Two layouts, so that de starts as the last one and each layout step changes its neighbours.
    prefs.input.keyboard_layouts = {"us", "de"};
    crdt::Document doc;
    auto section = [&] {
        auto tree = settings_root_resource(&doc, prefs, {});
        auto found = find_resource(tree[0], section_resource_id(Section::MouseKeyboard));
        return found ? *found : Resource();
    };
    Resource before = section();
    ASSERT_TRUE(child(before, "settings.input-source:de"));
    // The tree puts the open action in front of the section's own, so the kept build shows in
    // its list of input sources.
    EXPECT_EQ(&section().children(), &before.children()) << "nothing changed, yet built again";

    struct Step {
        std::string change;
        std::function<void()> make;
        std::function<void(const Resource&)> check;
    };
    const Step steps[] = {
        {"a layout added", [&] { prefs.input.keyboard_layouts.push_back("fr"); },
         [&](const Resource& r) {
             EXPECT_TRUE(child(r, "settings.input-source:fr"));
             ASSERT_TRUE(child(r, "settings.input-source:de"));
             // With fr behind it, de is no longer last and gains move-down.
             EXPECT_TRUE(child(r, "settings.input-source:de")->action("move-down"));
         }},
        {"the first layout removed",
         [&] { prefs.input.keyboard_layouts.erase(prefs.input.keyboard_layouts.begin()); },
         [&](const Resource& r) {
             EXPECT_FALSE(child(r, "settings.input-source:us"));
             ASSERT_TRUE(child(r, "settings.input-source:de"));
             // With us gone, de is first and loses move-up. An item kept from the earlier order
             // would still offer it.
             EXPECT_FALSE(child(r, "settings.input-source:de")->action("move-up"));
         }},
        {"spell checking turned off in the stored settings",
         [&] { store(R"({"text_assistance":{"check_spelling":false,"auto_correct":true}})"); },
         [&](const Resource& r) {
             EXPECT_EQ(action(r, "spell-checking").title, "Turn on spell checking while typing");
             // Only one switch changed in the file, so the other must keep its title.
             EXPECT_EQ(action(r, "auto-correct").title, "Turn off automatic spelling correction");
         }},
        {"automatic correction turned off as well",
         [&] { store(R"({"text_assistance":{"check_spelling":false,"auto_correct":false}})"); },
         [&](const Resource& r) {
             EXPECT_EQ(action(r, "auto-correct").title, "Turn on automatic spelling correction");
         }},
        {"both turned on again by a document of the same length",
         [&] { store(R"({"text_assistance":{"check_spelling":true ,"auto_correct":true }})"); },
         [&](const Resource& r) {
             EXPECT_EQ(action(r, "spell-checking").title, "Turn off spell checking while typing");
             EXPECT_EQ(action(r, "auto-correct").title, "Turn off automatic spelling correction");
         }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.change);
        // Past the file system clock's tick, as a real edit is.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        step.make();
        // Compared with the previous step's tree, which is still held, so different addresses
        // really mean a new list.
        const Resource now = section();
        step.check(now);
        // Holds for the spelling steps as well: the input sources are the same, but the section is
        // built anew as a whole.
        EXPECT_NE(&now.children(), &before.children()) << "built again";
        before = now;
    }
}

// Keyboard Shortcuts is kept while its two stored files stand: each change of the desktop
// controls file (aged so its stamp is trusted, one of them of the same length) and a file taken
// away are in the next tree.
TEST_F(ResourceTreeOnDevice, KeptKeyboardShortcutsFollowEachChangeOfItsFiles) {
    namespace fs = std::filesystem;
    const fs::path controls = root() / "config" / "vyrn" / "desktop-controls.json";
    const fs::path chords = root() / "config" / "vyrn" / "shortcuts.json";
    // Both files share one static clock, so no two writes carry the same time, whichever file they
    // go to.
    auto store = [](const fs::path& file, const std::string& text) {
        write_file(file, text);
        static auto at = fs::file_time_type::clock::now() - std::chrono::hours(2);
        at += std::chrono::seconds(1);
        fs::last_write_time(file, at);
    };
    auto vim_title = [] {
        auto tree = settings_root_resource(nullptr, Prefs::defaults(), {});
        auto found =
            find_resource(tree[0], section_resource_id(settings::Section::KeyboardShortcuts));
        // A missing section or action gives a text that matches neither title, so it fails the
        // comparison instead of dereferencing nothing.
        return found && found->action("vim-mode") ? found->action("vim-mode")->title
                                                  : std::string("(none)");
    };
    // The names tell what the action offers: this title is shown while the navigation is disabled,
    // the next one while it is enabled.
    const std::string on = "Turn on Vim-style desktop navigation";
    const std::string off = "Turn off Vim-style desktop navigation";
    // Before any step has written the controls file the navigation counts as disabled.
    EXPECT_EQ(vim_title(), on);
    struct Step {
        std::string change;
        std::function<void()> make;
        std::string title;
    };
    // The value true is padded with a space so that the on and off texts have equal length.
    // Writing the second file must leave the title as it was, and removing the controls file must
    // bring back the default rather than the last value read.
    const Step steps[] = {
        {"turned on", [&] { store(controls, R"({"vim_navigation":true })"); }, off},
        {"turned off by a file of the same length",
         [&] { store(controls, R"({"vim_navigation":false})"); }, on},
        {"turned on again", [&] { store(controls, R"({"vim_navigation":true })"); }, off},
        {"the chords written beside it",
         [&] { store(chords, R"({"chords":{"shortcuts.lock":"Super+Escape"}})"); }, off},
        {"the controls file taken away", [&] { fs::remove(controls); }, on},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.change);
        // Past the file system clock's tick, as a real edit is.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        step.make();
        EXPECT_EQ(vim_title(), step.title);
        // The second call finds the files as they were and must give the same answer, so a wrong
        // value kept by the first would show.
        EXPECT_EQ(vim_title(), step.title) << "asked again with nothing changed";
    }
}

// Accessibility offers the screen reader while a speech engine is found on PATH, and the look
// at PATH is kept while its folders and the entries it looked at stand: installing, taking away
// and changing the permissions of the engine (its folder aged each time, so the kept look is
// trusted) are each in the next tree.
TEST_F(ResourceTreeOnDevice, KeptPathLookFollowsEachChangeOfTheSpeechEngine) {
    namespace fs = std::filesystem;
    const fs::path bin = root() / "bin";
    const fs::path engine = bin / "espeak-ng";
    ::setenv("PATH", bin.c_str(), 1);
    // The clock is shared by files and folders and moves on one second per call. Setting the time
    // throws if the path does not exist and follows links, so it must not be used on a link whose
    // target is missing.
    auto age = [&](const fs::path& p) {
        static auto at = fs::file_time_type::clock::now() - std::chrono::hours(2);
        at += std::chrono::seconds(1);
        fs::last_write_time(p, at);
    };
    // Whether the action is published stands for whether the engine was found.
    auto reader = [] {
        auto tree = settings_root_resource(nullptr, Prefs::defaults(), {});
        auto found = find_resource(tree[0], section_resource_id(settings::Section::Accessibility));
        return found && found->action("screen-reader") != nullptr;
    };
    // The folder is aged before the first look, so that the answer "not found" can itself be kept
    // and the first step has to overturn it.
    age(bin);
    EXPECT_FALSE(reader());
    struct Step {
        std::string change;
        std::function<void()> make;
        bool offered;
    };
    // Each step changes something different: the folder's entries, the permissions of a file, or
    // the target of a link. Watching the folder's time alone would miss several of them.
    const Step steps[] = {
        {"installed",
         [&] {
             write_file(engine, "#!/bin/sh\nexit 0\n");
             fs::permissions(engine, fs::perms::owner_all);
             // The file is aged before the folder, and both after the last change to them.
             age(engine);
             age(bin);
         },
         true},
        {"no longer executable",
         [&] { fs::permissions(engine, fs::perms::owner_read | fs::perms::owner_write); }, false},
        {"executable again", [&] { fs::permissions(engine, fs::perms::owner_all); }, true},
        {"replaced by a link to nothing",
         [&] {
             fs::remove(engine);
             // The name is back in the folder but leads nowhere, so finding the entry is not
             // enough. Only the folder is aged, as the link has no target to carry a time.
             fs::create_symlink(root() / "engine-elsewhere", engine);
             age(bin);
         },
         false},
        {"the link's target installed",
         [&] {
             // The target lies outside the PATH folder, whose time and entries stay the same. The
             // change shows only by following the link.
             write_file(root() / "engine-elsewhere", "#!/bin/sh\nexit 0\n");
             fs::permissions(root() / "engine-elsewhere", fs::perms::owner_all);
             age(root() / "engine-elsewhere");
         },
         true},
        {"taken away",
         [&] {
             // Removes the link and not its target: an executable remains elsewhere, but nothing
             // on PATH leads to it.
             fs::remove(engine);
             age(bin);
         },
         false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.change);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        step.make();
        EXPECT_EQ(reader(), step.offered);
        EXPECT_EQ(reader(), step.offered) << "asked again with nothing changed";
    }
}

// Sound is kept while the read of the audio graph it was built from stands: each change of the
// graph (an output added or renamed, a stream gone, a profile no longer offered, the service
// down) is in the next tree, and a tree asked again with nothing changed shares the lists
// built before.
TEST_F(ResourceTreeOnDevice, KeptSoundFollowsEachChangeOfTheAudioGraph) {
    auto sound = [] {
        auto tree = settings_root_resource(nullptr, Prefs::defaults(), {});
        auto found = find_resource(tree[0], section_resource_id(settings::Section::Sound));
        return found ? *found : Resource();
    };
    // A missing item gives a text of its own, so a check can state that an item is gone in the
    // same way as it states a title.
    auto title_of = [](const Resource& r, const std::string& id) {
        const Resource* c = child(r, id);
        return c ? c->title() : std::string("(none)");
    };
    // The edit changes the simulated device's state; the check reads the Sound section built after
    // it.
    struct Step {
        std::string change;
        std::function<void(device::Json&)> edit;
        std::function<void(const Resource&)> check;
    };
    const Step steps[] = {
        {"the seeded graph", [](device::Json&) {},
         [&](const Resource& r) {
             EXPECT_EQ(title_of(r, "settings.audio-output:54"), "WH-1000XM4");
             EXPECT_NE(child(r, "settings.audio-playback:81"), nullptr);
         }},
        {"an output added",
         [](device::Json& d) {
             d["audio"]["sinks"].push_back({{"name", "usb"},
                                            {"label", "USB Speaker"},
                                            {"id", 77},
                                            {"routing", 9},
                                            {"channels", 2}});
         },
         [&](const Resource& r) {
             EXPECT_EQ(title_of(r, "settings.audio-output:77"), "USB Speaker");
             // The new output must reach the choices of the section's own action as well as the
             // list of items, and it comes last in both the graph and the choices.
             EXPECT_EQ(r.action("output-device")->params[0].choices.back(), "USB Speaker");
         }},
        {"an output renamed",
         [](device::Json& d) {
             for (auto& s : d["audio"]["sinks"])
                 if (s["id"] == 54) s["label"] = "Headphones";
         },
         [&](const Resource& r) {
             // The output added by the step before is gone again, so each edit starts from the
             // seeded graph and steps do not build on each other.
             EXPECT_EQ(title_of(r, "settings.audio-output:54"), "Headphones");
             EXPECT_EQ(title_of(r, "settings.audio-output:77"), "(none)");
         }},
        {"a stream gone",
         [](device::Json& d) {
             auto& streams = d["audio"]["streams"];
             for (auto it = streams.begin(); it != streams.end(); ++it)
                 if ((*it)["id"] == 81) {
                     // Erasing invalidates the iterator, so the loop must end at once.
                     streams.erase(it);
                     break;
                 }
         },
         [&](const Resource& r) {
             EXPECT_EQ(child(r, "settings.audio-playback:81"), nullptr);
             // The other stream must remain, which tells one stream gone from an empty list.
             EXPECT_NE(child(r, "settings.audio-playback:80"), nullptr);
         }},
        {"no profile of a card offered",
         [](device::Json& d) {
             for (auto& p : d["audio"]["cards"][1]["profiles"]) p["available"] = false;
         },
         [&](const Resource& r) {
             // The edited card at index 1 is item 41. With no profile available it is left out,
             // while the card that was not edited stays.
             EXPECT_EQ(child(r, "settings.audio-device:41"), nullptr);
             EXPECT_NE(child(r, "settings.audio-device:40"), nullptr);
         }},
        {"the audio service down",
         [](device::Json& d) { d["faults"]["media.enumerate"] = "audio service down"; },
         [&](const Resource& r) { EXPECT_TRUE(r.children().empty()); }},
        {"the service back", [](device::Json&) {},
         [&](const Resource& r) {
             EXPECT_EQ(title_of(r, "settings.audio-output:54"), "WH-1000XM4");
         }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.change);
        edit_device(step.edit);
        const Resource now = sound();
        step.check(now);
        // Nothing is edited between the two builds, so the second must share the child list of the
        // first, and the same check must hold for both.
        const Resource again = sound();
        EXPECT_EQ(&again.children(), &now.children()) << "nothing changed, yet built again";
        step.check(again);
    }
}

// Users is kept while the read of the accounts it was built from stands: each change of the
// accounts (one added, renamed, made administrator, given automatic login, removed, the
// accounts service down) is in the next tree, and a tree asked again with nothing changed
// shares the lists built before.
TEST_F(ResourceTreeOnDevice, KeptUsersFollowEachChangeOfTheAccounts) {
    auto users = [] {
        auto tree = settings_root_resource(nullptr, Prefs::defaults(), {});
        auto found = find_resource(tree[0], section_resource_id(settings::Section::Users));
        return found ? *found : Resource();
    };
    auto account = [](const char* login, const char* name, int uid, bool admin) {
        return device::Json{{"login", login}, {"full_name", name}, {"uid", uid}, {"admin", admin}};
    };
    // Takes the title of one action on an account's item. A missing account and a missing action
    // give the same text, so neither is dereferenced.
    auto title_of = [](const Resource& r, const std::string& id, const char* action) {
        const Resource* c = child(r, id);
        return c && c->action(action) ? c->action(action)->title : std::string("(none)");
    };
    // Each step states the full list of accounts and the logins with automatic login, so it can be
    // read without the steps before it.
    struct Step {
        std::string change;
        device::Json accounts;
        device::Json automatic;
        std::function<void(const Resource&)> check;
    };
    const Step steps[] = {
        {"one account",
         device::Json::array({account("alex", "Alex Doe", 1500, false)}),
         device::Json::array(),
         [&](const Resource& r) {
             ASSERT_NE(child(r, "settings.user:alex"), nullptr);
             EXPECT_EQ(child(r, "settings.user:alex")->title(), "Alex Doe");
             EXPECT_EQ(child(r, "settings.user:robin"), nullptr);
         }},
        {"an account added",
         device::Json::array(
             {account("alex", "Alex Doe", 1500, false), account("robin", "Robin", 1501, false)}),
         device::Json::array(),
         [&](const Resource& r) { EXPECT_NE(child(r, "settings.user:robin"), nullptr); }},
        {"an account renamed",
         device::Json::array(
             {account("alex", "Alex Roe", 1500, false), account("robin", "Robin", 1501, false)}),
         device::Json::array(),
         [&](const Resource& r) {
             ASSERT_NE(child(r, "settings.user:alex"), nullptr);
             EXPECT_EQ(child(r, "settings.user:alex")->title(), "Alex Roe");
         }},
        {"an account made administrator",
         device::Json::array(
             {account("alex", "Alex Roe", 1500, true), account("robin", "Robin", 1501, false)}),
         device::Json::array(),
         [&](const Resource& r) {
             // The title offers the opposite of the present role, and only the promoted account
             // may change.
             EXPECT_EQ(title_of(r, "settings.user:alex", "set-admin"), "Make standard user");
             EXPECT_EQ(title_of(r, "settings.user:robin", "set-admin"), "Make administrator");
         }},
        {"automatic login given",
         device::Json::array(
             {account("alex", "Alex Roe", 1500, true), account("robin", "Robin", 1501, false)}),
         device::Json::array({"robin"}),
         [&](const Resource& r) {
             // Automatic login is a list beside the accounts, whose records are unchanged in this
             // step, so the change must be seen without any difference in them.
             EXPECT_EQ(title_of(r, "settings.user:robin", "set-autologin"),
                       "Disable automatic login");
             EXPECT_EQ(title_of(r, "settings.user:alex", "set-autologin"),
                       "Enable automatic login");
         }},
        {"an account removed",
         device::Json::array({account("robin", "Robin", 1501, false)}),
         device::Json::array({"robin"}),
         [&](const Resource& r) {
             // The removed account must be gone while the one that stays keeps its item.
             EXPECT_EQ(child(r, "settings.user:alex"), nullptr);
             EXPECT_NE(child(r, "settings.user:robin"), nullptr);
         }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.change);
        edit_device([&](device::Json& d) {
            d["users"]["accounts"] = step.accounts;
            d["users"]["automatic_login"] = step.automatic;
        });
        const Resource now = users();
        step.check(now);
        const Resource again = users();
        // Addresses are compared while both trees are held, so equality means that the list was
        // shared.
        EXPECT_EQ(&again.children(), &now.children()) << "nothing changed, yet built again";
        step.check(again);
    }
    // The accounts service down: no accounts are listed.
    edit_device([](device::Json& d) {
        // The account is put into the data together with the fault, so its absence below comes
        // from the failing service and not from an empty list.
        d["users"]["accounts"] = device::Json::array({device::Json{
            {"login", "alex"}, {"full_name", "Alex"}, {"uid", 1500}, {"admin", false}}});
        d["faults"]["users.account_files"] = "accounts service unavailable";
    });
    EXPECT_EQ(child(users(), "settings.user:alex"), nullptr);
}
