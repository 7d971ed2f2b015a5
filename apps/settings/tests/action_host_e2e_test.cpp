// End to end: the real vyrn-settings, headless, with its own HOME, XDG directories and device
// file, reached by the real vyrn-actions tool through the action host socket.
#include <fmt/format.h>
#include <sys/resource.h>

#include <atomic>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "action_host_e2e_env.h"
#include "device/store.hpp"
#include "vyrn_actions/host.h"
#include "vyrn_actions/testing/crowd.hpp"
#include "window_test_env.h"

namespace {

using namespace settings_e2e;

// A crowd needs a descriptor per client, here and in the program (which inherits the limit).
void raise_descriptor_limit(rlim_t want) {
    rlimit l{};
    if (::getrlimit(RLIMIT_NOFILE, &l) != 0 || l.rlim_cur >= want) return;
    l.rlim_cur = std::min(want, l.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &l);
}

TEST_F(ActionHostEndToEnd, PublishedTreeIsReachableAndTheSocketGoesAwayOnExit) {
    start_settings();
    ASSERT_TRUE(wait_for_socket()) << read_all(root_ / "settings.log");
    struct stat st {};
    ASSERT_EQ(::stat(socket_.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    auto list = tool({"list"});
    EXPECT_EQ(list.status, 0) << list.output;
    EXPECT_NE(list.output.find("settings.root"), std::string::npos) << list.output;

    auto show = tool({"show", "settings.root"});
    EXPECT_EQ(show.status, 0) << show.output;

    auto missing = tool({"show", "settings.nothing-here"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("no published resource"), std::string::npos) << missing.output;

    ::kill(app_.pid, SIGTERM);
    EXPECT_EQ(wait_for(app_, 10s), 0) << read_all(root_ / "settings.log");
    app_.pid = -1;
    EXPECT_FALSE(fs::exists(socket_));
}

TEST_F(ActionHostEndToEnd, WithoutARuntimeDirectoryTheProgramRunsAndSaysWhy) {
    start_settings(false);
    // Start-up may be slow on a busy machine: wait for the reason, not for a fixed time.
    const std::string reason = R"(action host not started error="XDG_RUNTIME_DIR is not set")";
    ASSERT_TRUE(eventually(
        [&] { return read_all(root_ / "settings.log").find(reason) != std::string::npos; }, 30s))
        << read_all(root_ / "settings.log");
    std::this_thread::sleep_for(1s);
    int st = 0;
    ASSERT_EQ(::waitpid(app_.pid, &st, WNOHANG), 0) << "the window runs on without the host";
    ::kill(app_.pid, SIGTERM);
    EXPECT_EQ(wait_for(app_, 10s), 0);
    app_.pid = -1;
}

TEST_F(ActionHostEndToEnd, SearchReachesThePersonalSettingsProvider) {
    start_serving();
    auto hits = tool({"search", "volume"});
    EXPECT_EQ(hits.status, 0) << hits.output;
    EXPECT_NE(hits.out.find("settings.section:sound#open"), std::string::npos) << hits.out;
    auto json = tool({"--json", "search", "volume"});
    Json a = Json::parse(json.out, nullptr, false);
    ASSERT_TRUE(a.is_object()) << json.out;
    EXPECT_EQ(a["provider"], "Personal Settings");
    auto none = tool({"search", "zzzqqq"});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "no results\n");
}

// Garbage from a caller gets an answer that says what is wrong, and the program serves on.
TEST_F(ActionHostEndToEnd, BadRequestLinesAreAnsweredAndTheProgramServesOn) {
    start_serving();
    auto client = vyrn_actions::host::ActionClient::connect(socket_);
    ASSERT_TRUE(client.has_value()) << client.error();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"this is not json", "malformed"},
        {"[1,2,3]", "malformed"},
        {R"({"op":"format-disk"})", "unknown_request"},
        {R"({"op":"invoke","resource":"settings.section:appearance"})", "bad_request"},
        {R"({"op":"poll","operation":"xyz"})", "bad_request"},
        {R"({"op":"list","pad":")" + std::string(size_t{2} << 20, 'x') + R"("})", "too_long"},
    };
    for (const auto& [line, code] : cases) {
        auto a = client->call_raw(line, 20000);
        ASSERT_TRUE(a.has_value()) << code << ": " << a.error();
        EXPECT_EQ((*a)["ok"], false);
        EXPECT_EQ((*a)["code"], code) << a->dump().substr(0, 300);
        EXPECT_FALSE((*a).value("error", "").empty());
    }
    auto list = tool({"list"});
    EXPECT_EQ(list.status, 0) << list.output;
    int st = 0;
    EXPECT_EQ(::waitpid(app_.pid, &st, WNOHANG), 0) << "the program is still running";
}

// Two requests sent in one write run in one pass of the window: the answers still come in the
// order of the requests, and the show sees what the invoke before it changed.
TEST_F(ActionHostEndToEnd, PipelinedInvokeAndShowAreAnsweredInOrder) {
    start_serving();
    auto client = vyrn_actions::host::ActionClient::connect(socket_);
    ASSERT_TRUE(client.has_value()) << client.error();
    ASSERT_TRUE(client
                    ->send_line(R"({"op":"invoke","id":1,"resource":"settings.section:appearance",)"
                                R"("action":"high_contrast"})"
                                "\n"
                                R"({"op":"show","id":2,"resource":"settings.section:appearance"})")
                    .has_value());
    auto first = client->read_answer(20000);
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ((*first)["id"], 1) << first->dump().substr(0, 300);
    EXPECT_EQ((*first)["kind"], "dispatched") << first->dump();
    auto second = client->read_answer(20000);
    ASSERT_TRUE(second.has_value()) << second.error();
    ASSERT_EQ((*second)["id"], 2) << second->dump().substr(0, 300);
    std::string title;
    for (const auto& a : (*second)["resource"]["actions"]) {
        if (a["id"] == "high_contrast") title = a["title"];
    }
    EXPECT_EQ(title, "Turn off high contrast");
    EXPECT_EQ(read_json(settings_file())["appearance"]["high_contrast"], true);
}

// The volume of the simulated device's default output, or nothing.
std::optional<double> default_sink_volume(const fs::path& device_file) {
    Json d = read_json(device_file);
    if (!d.is_object() || !d.contains("audio")) return std::nullopt;
    const Json& audio = d["audio"];
    for (const auto& s : audio.value("sinks", Json::array())) {
        if (s.value("id", -1) == audio.value("default_sink", -2)) return s.value("volume", -1.0);
    }
    return std::nullopt;
}

TEST_F(ActionHostEndToEnd, AppearanceActionsChangeTheWindowsSettings) {
    start_serving();
    auto before = tool({"show", "settings.section:appearance"});
    ASSERT_EQ(before.status, 0) << before.output;
    EXPECT_NE(before.out.find("high_contrast  Turn on high contrast"), std::string::npos)
        << before.out;

    // A toggle (a fixed setting action) and a choice with its argument.
    auto toggle = tool({"invoke", "settings.section:appearance", "high_contrast"});
    EXPECT_EQ(toggle.status, 0) << toggle.output;
    EXPECT_NE(toggle.out.find(
                  R"(done: SetSetting { key: "appearance.high_contrast", value: Bool(true) })"),
              std::string::npos)
        << toggle.out;
    auto theme = tool({"invoke", "settings.section:appearance", "theme", "choice=Nord"});
    EXPECT_EQ(theme.status, 0) << theme.output;
    EXPECT_NE(theme.out.find(R"(value: Text("Nord"))"), std::string::npos) << theme.out;

    // The published toggle now offers the opposite: the change is in the window's document.
    auto after = tool({"show", "settings.section:appearance"});
    EXPECT_NE(after.out.find("high_contrast  Turn off high contrast"), std::string::npos)
        << after.out;

    // Bad arguments are refused with the reason and change nothing.
    auto bad = tool({"invoke", "settings.section:appearance", "theme", "choice=Purple"});
    EXPECT_EQ(bad.status, 1) << bad.output;
    EXPECT_NE(bad.err.find("choice"), std::string::npos) << bad.err;
    auto unknown = tool({"invoke", "settings.section:appearance", "wallpaper"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find(
                  "action `wallpaper` is not exported by resource `settings.section:appearance`"),
              std::string::npos)
        << unknown.err;
}

// An appearance setting invoked from outside lands in the window's control document and is
// written to the settings file, whether or not the Appearance section is on screen; opening the
// section afterwards keeps it.
TEST_F(ActionHostEndToEnd, AppearanceActionReachesTheSettingsFile) {
    start_serving();
    // Done means saved: the file is read at once, without waiting for the window.
    auto theme = tool({"invoke", "settings.section:appearance", "theme", "choice=Nord"});
    ASSERT_EQ(theme.status, 0) << theme.output;
    EXPECT_EQ(read_json(settings_file())["appearance"]["theme"], "Nord")
        << read_all(settings_file());
    auto open = tool({"invoke", "settings.section:appearance", "open"});
    ASSERT_EQ(open.status, 0) << open.output;
    auto contrast = tool({"invoke", "settings.section:appearance", "high_contrast"});
    ASSERT_EQ(contrast.status, 0) << contrast.output;
    EXPECT_EQ(read_json(settings_file())["appearance"]["high_contrast"], true)
        << read_all(settings_file());
    EXPECT_EQ(read_json(settings_file())["appearance"]["theme"], "Nord");
}

// Each section's setting changed from outside while the window shows another section is in its
// file when the answer comes, and stays there when the program is killed right after.
TEST_F(ActionHostEndToEnd, OutsideChangesAreStoredBeforeTheyAreAnsweredDone) {
    // Applications of the private data home only, for the default-application choice.
    window_test::write_test_desktop_entries(root_ / "data");
    extra_env_.push_back("XDG_DATA_DIRS=" + (root_ / "nothing").string());
    start_serving();
    ASSERT_EQ(tool({"invoke", "settings.section:about", "open"}).status, 0);
    struct Case {
        std::vector<std::string> invoke;
        fs::path file;
        Json::json_pointer where;
        Json value;
    };
    const fs::path controls = root_ / "config" / "vyrn" / "desktop-controls.json";
    const fs::path defaults = root_ / "config" / "vyrn" / "default-apps.json";
    const std::vector<Case> cases = {
        {{"settings.section:appearance", "theme", "choice=Nord"},
         settings_file(),
         Json::json_pointer("/appearance/theme"),
         "Nord"},
        {{"settings.section:accessibility", "sticky-keys", "value=true"},
         settings_file(),
         Json::json_pointer("/accessibility/sticky_keys"),
         true},
        {{"settings.section:notifications", "dnd"},
         settings_file(),
         Json::json_pointer("/notifications/do_not_disturb"),
         true},
        {{"settings.section:region_formats", "currency", "choice=EUR"},
         settings_file(),
         Json::json_pointer("/locale/currency"),
         "EUR"},
        {{"settings.section:keyboard_shortcuts", "vim-mode"},
         controls,
         Json::json_pointer("/vim_navigation"),
         true},
        {{"settings.section:mouse_keyboard", "tap-to-click", "value=false"},
         settings_file(),
         Json::json_pointer("/input/tap_to_click"),
         false},
        {{"settings.section:time_date", "automatic-time", "value=false"},
         device_file(),
         Json::json_pointer("/time/ntp_enabled"),
         false},
        {{"settings.default-app:mime:text/html", "set-handler", "choice=Lynxie \u2014 web-two"},
         defaults,
         Json::json_pointer("/defaults/mime:text~1html"),
         "web-two"},
        {{"settings.section:sound", "mono", "value=true"},
         settings_file(),
         Json::json_pointer("/audio/mono_output"),
         true},
        {{"settings.section:displays", "auto_brightness", "value=true"},
         settings_file(),
         Json::json_pointer("/display/auto_brightness"),
         true},
        {{"settings.section:power", "auto_suspend", "value=false"},
         settings_file(),
         Json::json_pointer("/power/auto_suspend"),
         false},
        {{"settings.section:network", "wifi", "value=false"},
         device_file(),
         Json::json_pointer("/network/wifi/enabled"),
         false},
        {{"settings.section:bluetooth", "bluetooth", "value=false"},
         device_file(),
         Json::json_pointer("/bluetooth/adapter/powered"),
         false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"invoke"};
        args.insert(args.end(), c.invoke.begin(), c.invoke.end());
        auto r = tool(args);
        ASSERT_EQ(r.status, 0) << c.invoke[0] << " " << c.invoke[1] << ": " << r.output;
        Json doc = read_json(c.file);
        ASSERT_TRUE(doc.contains(c.where)) << c.invoke[0] << ": " << read_all(c.file);
        EXPECT_EQ(doc[c.where], c.value) << c.invoke[0] << " " << c.invoke[1];
    }
    ::kill(app_.pid, SIGKILL);
    wait_for(app_, 10s);
    app_.pid = -1;
    for (const auto& c : cases) {
        Json doc = read_json(c.file);
        EXPECT_EQ(doc.contains(c.where) ? doc[c.where] : Json(), c.value) << c.invoke[0];
    }
}

// A change that cannot be written is answered as a failure with the reason, the window goes
// back to what is stored, and the program serves on.
TEST_F(ActionHostEndToEnd, AChangeThatCannotBeSavedIsAnsweredAsAFailure) {
    start_serving();
    ASSERT_EQ(tool({"invoke", "settings.section:appearance", "theme", "choice=Nord"}).status, 0);
    fs::remove(settings_file());
    fs::create_directories(settings_file());  // a directory where the file should be
    auto r = tool({"invoke", "settings.section:appearance", "theme", "choice=Dracula"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.err.find("`theme` was not saved"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    auto show = tool({"show", "settings.section:appearance"});
    EXPECT_EQ(show.status, 0) << show.output;
    fs::remove(settings_file());
    auto again = tool({"invoke", "settings.section:appearance", "theme", "choice=Dracula"});
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(read_json(settings_file())["appearance"]["theme"], "Dracula");
}

// Accessibility and Region & Formats settings invoked from outside while another section is on
// screen are saved, a choice the action does not offer is refused with the reason, and opening
// the sections afterwards keeps what was set.
TEST_F(ActionHostEndToEnd, AccessibilityAndRegionActionsAreSavedWhileHidden) {
    start_serving();
    auto sticky = tool({"invoke", "settings.section:accessibility", "sticky-keys", "value=true"});
    ASSERT_EQ(sticky.status, 0) << sticky.output;
    auto filter =
        tool({"invoke", "settings.section:accessibility", "colour-filter", "choice=Inverted"});
    ASSERT_EQ(filter.status, 0) << filter.output;
    auto currency = tool({"invoke", "settings.section:region_formats", "currency", "choice=EUR"});
    ASSERT_EQ(currency.status, 0) << currency.output;
    EXPECT_TRUE(eventually([&] {
        Json doc = read_json(settings_file());
        return doc["accessibility"]["sticky_keys"] == true &&
               doc["accessibility"]["color_filter"] == "inverted" &&
               doc["locale"]["currency"] == "EUR";
    })) << read_all(settings_file());

    auto bad = tool({"invoke", "settings.section:region_formats", "currency", "choice=XYZ"});
    EXPECT_EQ(bad.status, 1) << bad.output;
    EXPECT_NE(bad.err.find("argument `choice` does not allow"), std::string::npos) << bad.err;

    for (const char* section :
         {"settings.section:accessibility", "settings.section:region_formats"}) {
        auto open = tool({"invoke", section, "open"});
        ASSERT_EQ(open.status, 0) << open.output;
    }
    // The program has taken both openings (it answers a query after them) and kept the values.
    auto shown = tool({"show", "settings.section:region_formats"});
    ASSERT_EQ(shown.status, 0) << shown.output;
    Json doc = read_json(settings_file());
    EXPECT_EQ(doc["accessibility"]["sticky_keys"], true) << read_all(settings_file());
    EXPECT_EQ(doc["accessibility"]["color_filter"], "inverted");
    EXPECT_EQ(doc["locale"]["currency"], "EUR");
}

TEST_F(ActionHostEndToEnd, InvokedInputSettingIsWrittenToTheSettingsFile) {
    start_serving();
    for (bool value : {false, true}) {
        auto r = tool({"invoke", "settings.section:mouse_keyboard", "tap-to-click",
                       fmt::format("value={}", value)});
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.out.find("completed: tap to click updated"), std::string::npos) << r.out;
        Json doc = read_json(settings_file());
        EXPECT_EQ(doc["input"]["tap_to_click"], value) << read_all(settings_file());
    }
}

// The key-repeat operation and its action, and a shortcut chord, against the running program:
// a value out of range fails with its own text (the operation's, or the action's own check)
// and leaves the file alone; a chord that does not parse is put back and stores nothing.
TEST_F(ActionHostEndToEnd, KeyRepeatAndAShortcutFromOutside) {
    start_serving();
    auto set = tool({"operation", "settings.input-operation", R"({"SetKeyRepeat":{"value":0.3}})"});
    ASSERT_EQ(set.status, 0) << set.output;
    EXPECT_NE(set.out.find("key repeat updated"), std::string::npos) << set.out;
    EXPECT_EQ(read_json(settings_file())["input"]["key_repeat"], 0.3);
    const std::string stored = read_all(settings_file());

    auto over =
        tool({"operation", "settings.input-operation", R"({"SetKeyRepeat":{"value":1.5}})"});
    EXPECT_EQ(over.status, 1) << over.output;
    EXPECT_NE(over.err.find("input value must be between 0.0 and 1.0"), std::string::npos)
        << over.err;
    auto invoked = tool({"invoke", "settings.section:mouse_keyboard", "key-repeat", "value=1.5"});
    EXPECT_NE(invoked.status, 0) << invoked.output;
    EXPECT_NE(invoked.output.find("argument `value` must be at most 1.0"), std::string::npos)
        << invoked.output;
    EXPECT_EQ(read_all(settings_file()), stored);

    const fs::path shortcuts = settings_file().parent_path() / "shortcuts.json";
    auto lock = tool({"invoke", "settings.section:keyboard_shortcuts", "lock", "choice=Super+K"});
    ASSERT_EQ(lock.status, 0) << lock.output;
    EXPECT_TRUE(eventually([&] {
        return read_json(shortcuts)["chords"].dump().find("Super+K") != std::string::npos;
    })) << read_all(shortcuts);
    const std::string chords = read_all(shortcuts);
    // A chord that is none, or one another shortcut holds, is refused with its reason and
    // nothing is stored.
    const std::pair<const char*, const char*> refused[] = {
        {"choice=nonsense", "\"nonsense\" is not a key combination"},
        {"choice=Super+K", "Super+K is already the shortcut for"},
    };
    for (const auto& [arg, why] : refused) {
        auto r = tool({"invoke", "settings.section:keyboard_shortcuts",
                       std::string(arg) == "choice=Super+K" ? "search" : "lock", arg});
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
        EXPECT_EQ(read_all(shortcuts), chords) << r.output;
    }
}

// A field given twice is refused whole, as the caller wrote it; nothing is applied.
TEST_F(ActionHostEndToEnd, RepeatedFieldsAreRefusedAndChangeNothing) {
    std::ofstream(device_file()) << device::seed_document().dump();
    start_serving();
    auto brightness = [&] {
        Json d = Json::parse(read_all(device_file()), nullptr, false);
        return d["displays"]["outputs"][0].value("brightness", -1.0);
    };
    const double before = brightness();
    auto op = tool({"operation", "settings.display-operation",
                    R"({"SetBrightness":{"value":0.2,"value":0.9}})"});
    EXPECT_EQ(op.status, 1) << op.output;
    EXPECT_NE(op.err.find("duplicate field `value`"), std::string::npos) << op.err;
    auto invoked =
        tool({"invoke", "settings.section:displays", "brightness", "value=0.2", "value=0.9"});
    EXPECT_EQ(invoked.status, 1) << invoked.output;
    EXPECT_NE(invoked.err.find("duplicate field `value`"), std::string::npos) << invoked.err;
    EXPECT_EQ(brightness(), before);
    // The same field once is taken.
    auto once =
        tool({"operation", "settings.display-operation", R"({"SetBrightness":{"value":0.2}})"});
    EXPECT_EQ(once.status, 0) << once.output;
    EXPECT_TRUE(eventually([&] { return std::abs(brightness() - 0.2) < 1e-6; }))
        << brightness() << "\n"
        << once.output << read_all(root_ / "settings.log");
}

TEST_F(ActionHostEndToEnd, DestructiveAndPrivilegedActionsAreRefusedHeadlessAndChangeNothing) {
    start_serving();
    // Settle: the first request reads the device (seeding its file) and the sections.
    ASSERT_EQ(tool({"list"}).status, 0);
    fs::create_directories(root_ / "cache" / "someapp");
    std::ofstream(root_ / "cache" / "someapp" / "blob") << "cached";
    const std::string device_before = read_all(device_file());
    ASSERT_FALSE(device_before.empty());
    const std::string settings_before = read_all(settings_file());

    struct Case {
        std::vector<std::string> args;
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {{"invoke", "settings.section:storage", "cleanup-caches"},
         "refused: `cleanup-caches` on `settings.section:storage` is destructive and needs the "
         "person's confirmation "
         "in the window, but the settings run without a window"},
        {{"invoke", "settings.section:power", "set-charge-cap", "percent=80%"},
         "refused: `set-charge-cap` on `settings.section:power` is privileged and needs the "
         "person's confirmation"},
        // The same operation sent raw does not get round the confirmation.
        {{"operation", "settings.storage-operation", R"("CleanupCaches")"},
         "refused: operations of type `settings.storage-operation` include the destructive action "
         "`cleanup-caches`"},
    };
    for (const auto& c : cases) {
        auto r = tool(c.args);
        EXPECT_EQ(r.status, 1) << c.args[1] << ": " << r.output;
        EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    EXPECT_EQ(read_all(device_file()), device_before) << "the simulated device is unchanged";
    EXPECT_EQ(read_all(settings_file()), settings_before);
    EXPECT_EQ(read_all(root_ / "cache" / "someapp" / "blob"), "cached");
    auto log = read_all(root_ / "settings.log");
    EXPECT_NE(log.find("mark=destructive action=cleanup-caches"), std::string::npos) << log;
}

// Started with the explicit option, the program hands the same calls on instead of refusing
// them, and says so in its log.
TEST_F(ActionHostEndToEnd, TrustedCallersAreNotAskedForConfirmation) {
    extra_env_ = {"VYRN_ACTIONS_TRUST_CALLERS=1"};
    start_serving();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"invoke", "settings.section:storage", "cleanup-caches"},
          std::vector<std::string>{"invoke", "settings.section:power", "set-charge-cap",
                                   "percent=80%"}}) {
        auto r = tool(args);
        EXPECT_NE(r.status, -1) << "answered in time";
        EXPECT_EQ(r.err.find("refused"), std::string::npos) << args[1] << ": " << r.output;
    }
    auto log = read_all(root_ / "settings.log");
    EXPECT_NE(log.find("VYRN_ACTIONS_TRUST_CALLERS is set"), std::string::npos) << log;
}

TEST_F(ActionHostEndToEnd, AudioOperationChangesTheDeviceAndReportsItsOutcome) {
    start_serving();
    ASSERT_EQ(tool({"list"}).status, 0);
    const auto start_volume = default_sink_volume(device_file());
    ASSERT_TRUE(start_volume.has_value()) << read_all(device_file());

    auto out_of_range =
        tool({"operation", "settings.audio-operation", R"({"SetOutputVolume":{"value":1.5}})"});
    EXPECT_EQ(out_of_range.status, 1) << out_of_range.output;
    EXPECT_NE(out_of_range.err.find("output volume must be between 0 and 1"), std::string::npos)
        << out_of_range.err;
    EXPECT_EQ(default_sink_volume(device_file()), start_volume);
    auto unknown =
        tool({"operation", "settings.audio-operation", R"({"SetLoudness":{"value":0.5}})"});
    EXPECT_EQ(unknown.status, 1) << unknown.output;
    EXPECT_NE(unknown.err.find("SetLoudness"), std::string::npos) << unknown.err;

    auto set = tool({"--json", "operation", "settings.audio-operation",
                     R"({"SetOutputVolume":{"value":0.4}})"});
    ASSERT_EQ(set.status, 0) << set.output;
    Json answer = Json::parse(set.out, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << set.out;
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["outcome"]["kind"], "completed") << set.out;
    auto v = default_sink_volume(device_file());
    ASSERT_TRUE(v.has_value());
    EXPECT_NEAR(*v, 0.4, 1e-6);

    // Readable output says the same.
    auto again =
        tool({"operation", "settings.audio-operation", R"({"SetOutputVolume":{"value":0.3}})"});
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(again.out.rfind("completed", 0), 0u) << again.out;
    EXPECT_NEAR(default_sink_volume(device_file()).value_or(-1), 0.3, 1e-6);

    // The published Sound action starts the same operation.
    auto invoked = tool({"invoke", "settings.section:sound", "volume", "value=0.55"});
    EXPECT_EQ(invoked.status, 0) << invoked.output;
    EXPECT_NEAR(default_sink_volume(device_file()).value_or(-1), 0.55, 1e-6);

    // Started without waiting, then polled by its id until it has an outcome.
    auto started = tool({"operation", "settings.audio-operation",
                         R"({"SetOutputVolume":{"value":0.25}})", "--no-wait"});
    ASSERT_EQ(started.status, 0) << started.output;
    const std::string prefix = "operation ";
    ASSERT_EQ(started.out.rfind(prefix, 0), 0u) << started.out;
    const std::string id = started.out.substr(prefix.size(), 32);
    std::string polled;
    EXPECT_TRUE(eventually([&] {
        auto p = tool({"poll", id});
        polled = p.output;
        return p.status == 0 && p.out.rfind("completed", 0) == 0;
    })) << polled;
    EXPECT_NEAR(default_sink_volume(device_file()).value_or(-1), 0.25, 1e-6);
}

// Two operations written in one go reach the window in one turn, one after the other: the
// first starts and is carried out by the Sound pane on a later frame, so the second finds it
// still running; instead of being refused it waits its turn and runs next. No timing is
// involved.
TEST_F(ActionHostEndToEnd, SecondOperationWhileTheFirstRunsWaitsItsTurn) {
    start_serving();
    ASSERT_EQ(tool({"list"}).status, 0);
    auto client = vyrn_actions::host::ActionClient::connect(socket_);
    ASSERT_TRUE(client.has_value()) << client.error();
    Json first{{"op", "operation"},
               {"type", "settings.audio-operation"},
               {"payload", {{"SetOutputVolume", {{"value", 0.5}}}}},
               {"id", 1}};
    Json second = first;
    second["payload"] = Json{{"SetOutputVolume", {{"value", 0.6}}}};
    second["id"] = 2;
    ASSERT_TRUE(client->send_line(first.dump() + "\n" + second.dump()).has_value());
    for (int id : {1, 2}) {
        auto a = client->read_answer(20000);
        ASSERT_TRUE(a.has_value()) << a.error();
        EXPECT_EQ((*a)["id"], id) << a->dump();
        EXPECT_EQ((*a)["outcome"]["kind"], "completed") << a->dump();
    }
    EXPECT_NEAR(default_sink_volume(device_file()).value_or(-1), 0.6, 1e-6);
}

// A program that repeats printer discovery as fast as it can beside another that changes the
// volume: every volume change waits its turn and is carried out, none is refused.
TEST_F(ActionHostEndToEnd, ARepeatingDiscoveryDoesNotStopAnotherClientsVolumeChange) {
    start_serving();
    ASSERT_EQ(tool({"list"}).status, 0);
    std::atomic<bool> stop{false};
    std::atomic<int> discoveries{0};
    std::thread repeater([&] {
        auto c = vyrn_actions::host::ActionClient::connect(socket_);
        if (!c) return;
        const Json discover{
            {"op", "operation"}, {"type", "settings.printer-operation"}, {"payload", "Discover"}};
        while (!stop.load()) {
            auto a = c->call(discover, 20000);
            if (a && (*a)["ok"] == true) ++discoveries;
        }
    });
    ASSERT_TRUE(eventually([&] { return discoveries.load() > 0; }, 20s));
    for (int i = 0; i < 10; ++i) {
        const double v = 0.3 + 0.05 * i;
        auto a = tool({"operation", "settings.audio-operation",
                       fmt::format(R"({{"SetOutputVolume":{{"value":{}}}}})", v)});
        EXPECT_EQ(a.status, 0) << "change " << i << ": " << a.output;
        EXPECT_NEAR(default_sink_volume(device_file()).value_or(-1), v, 1e-6) << a.output;
    }
    const int before = discoveries.load();
    EXPECT_TRUE(eventually([&] { return discoveries.load() > before; }, 20s))
        << "the discoveries go on too";
    stop.store(true);
    repeater.join();
}

// A thousand programs at once against the real program, each sending a show, an invoke and a
// show one after the other: each gets every answer, or "busy" when it connects and every
// answer when it comes back; no connection is cut between two requests.
TEST_F(ActionHostEndToEnd, AThousandClientsGetEveryAnswerOrBusyAndNoneIsCut) {
    raise_descriptor_limit(4096);
    start_serving();
    ASSERT_EQ(tool({"list"}).status, 0);
    static const char* themes[] = {"Nord", "Dracula", "Light", "Dark"};
    auto crowd = vyrn_actions::testing::run_crowd(socket_, 1000, 3, [](int client, int n) {
        if (n == 1) {
            return Json{{"op", "invoke"},
                        {"resource", "settings.section:appearance"},
                        {"action", "theme"},
                        {"args", {{"choice", themes[client % 4]}}}};
        }
        return Json{{"op", "show"}, {"resource", "settings.section:appearance"}};
    });
    EXPECT_EQ(crowd.cut(), 0);
    EXPECT_TRUE(crowd.all_finished());
    int wrong = 0;
    for (const auto& c : crowd.clients) {
        for (const auto& a : c.answers) wrong += a["ok"] != true;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(crowd.busy(), 0) << "the crowd was larger than the places";
    auto list = tool({"list"});
    EXPECT_EQ(list.status, 0) << list.output;
}

// A program that only opens connections (and holds as many as it can) beside a steady client:
// the steady client is served every time, and the log holds a few lines about it, not one
// per connection.
TEST_F(ActionHostEndToEnd, ASteadyClientBesideAConnectionChurnerIsServedEveryTime) {
    start_serving();
    ASSERT_EQ(tool({"list"}).status, 0);
    vyrn_actions::testing::ConnectionChurner churner(socket_, 600);
    ASSERT_TRUE(churner.running());
    auto steady = vyrn_actions::host::ActionClient::connect(socket_);
    ASSERT_TRUE(steady.has_value()) << steady.error();
    const auto end = std::chrono::steady_clock::now() + 5s;
    int served = 0;
    for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
        Json req = i % 2 ? Json{{"op", "show"}, {"resource", "settings.section:sound"}}
                         : Json{{"op", "invoke"},
                                {"resource", "settings.section:appearance"},
                                {"action", "reduce_motion"}};
        req["id"] = i;
        auto a = steady->call(req, 20000);
        ASSERT_TRUE(a.has_value()) << "request " << i << ": " << a.error();
        ASSERT_EQ((*a)["ok"], true) << a->dump().substr(0, 300);
        ASSERT_EQ((*a)["id"], i);
        ++served;
    }
    // A newcomer beside the churner gets its place too.
    auto listed = tool({"list"});
    EXPECT_EQ(listed.status, 0) << listed.output;
    EXPECT_GT(served, 10);
    const std::string log = read_all(root_ / "settings.log");
    size_t lines = 0;
    for (size_t at = log.find("action host:"); at != std::string::npos;
         at = log.find("action host:", at + 1))
        ++lines;
    EXPECT_LT(lines, 40u) << log.substr(0, 3000);
}

// The Power section from outside: its published actions change the device and the settings
// file; a bad choice or a raw operation of the type that holds the privileged charge cap
// changes nothing.
TEST_F(ActionHostEndToEnd, PowerActionsChangeTheDeviceAndTheSettings) {
    start_serving();
    ASSERT_EQ(tool({"list"}).status, 0);
    // A raw operation is judged by the variant it names: the charge cap is privileged and
    // waits for the person (refused headless), a profile change is not.
    const std::string device_before = read_all(device_file());
    auto raw =
        tool({"operation", "settings.power-operation", R"({"SetChargeLimit":{"percent":80}})"});
    EXPECT_EQ(raw.status, 1) << raw.output;
    EXPECT_NE(raw.err.find("`set-charge-cap`"), std::string::npos) << raw.err;
    EXPECT_EQ(read_all(device_file()), device_before);
    auto raw_profile = tool(
        {"operation", "settings.power-operation", R"({"SetProfile":{"profile":"Power Saver"}})"});
    EXPECT_EQ(raw_profile.status, 0) << raw_profile.output;
    EXPECT_EQ(read_json(device_file())["power"]["profile"], "power-saver");

    auto profile = tool({"invoke", "settings.section:power", "profile", "choice=Performance"});
    EXPECT_EQ(profile.status, 0) << profile.output;
    EXPECT_NE(profile.out.find("Performance is now active."), std::string::npos) << profile.out;
    EXPECT_EQ(read_json(device_file())["power"]["profile"], "performance");

    auto lid = tool({"invoke", "settings.section:power", "lid", "choice=Lock screen"});
    EXPECT_EQ(lid.status, 0) << lid.output;
    EXPECT_NE(lid.out.find("Lid-close action saved."), std::string::npos) << lid.out;
    EXPECT_EQ(read_json(settings_file())["power"]["lid_close_action"], "lock");

    const std::string settings_before = read_all(settings_file());
    auto bad = tool({"invoke", "settings.section:power", "blank-after", "choice=45 minutes"});
    EXPECT_EQ(bad.status, 1) << bad.output;
    EXPECT_NE(bad.err.find("argument `choice` does not allow"), std::string::npos) << bad.err;
    EXPECT_EQ(read_all(settings_file()), settings_before);
}

TEST_F(ActionHostEndToEnd, TrustedPowerOperationsAreCheckedLikeAnyOther) {
    extra_env_ = {"VYRN_ACTIONS_TRUST_CALLERS=1"};
    start_serving();
    ASSERT_EQ(tool({"list"}).status, 0);
    auto cap = tool({"invoke", "settings.section:power", "set-charge-cap", "percent=80%"});
    EXPECT_EQ(cap.status, 0) << cap.output;
    EXPECT_NE(cap.out.find("hardware confirmed an 80% charge cap"), std::string::npos) << cap.out;
    EXPECT_EQ(read_json(device_file())["battery"]["charge_capability"]["current_limit"], 80);

    const std::string device_before = read_all(device_file());
    const std::string settings_before = read_all(settings_file());
    struct Case {
        const char* payload;
        const char* refusal;
    };
    const Case cases[] = {
        {R"({"SetBlankTimeout":{"label":"45 minutes"}})", "unsupported screen blank timeout"},
        {R"({"SetChargeLimit":{"percent":70}})",
         "battery charge-cap control is unavailable on this device"},
    };
    for (const auto& c : cases) {
        auto r = tool({"operation", "settings.power-operation", c.payload});
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
    }
    EXPECT_EQ(read_all(device_file()), device_before);
    EXPECT_EQ(read_all(settings_file()), settings_before);
}

}  // namespace

// Network operations and actions from another program: bad input changes nothing, every
// operation ends (also one asking for what is already so), and the section's actions start
// the same operations.
TEST_F(ActionHostEndToEnd, NetworkOperationsChangeTheDeviceAndAlwaysEnd) {
    start_serving();
    ASSERT_EQ(tool({"list"}).status, 0);
    auto network = [&] {
        Json d = Json::parse(read_all(device_file()), nullptr, false);
        return d.is_object() ? d["network"] : Json();
    };
    ASSERT_EQ(network()["wifi"]["enabled"], true) << read_all(device_file());

    auto bad = tool({"operation", "settings.network-operation", R"({"SetWifiEnabled":{}})"});
    EXPECT_EQ(bad.status, 1) << bad.output;
    EXPECT_NE(bad.err.find("missing field `enabled`"), std::string::npos) << bad.err;
    EXPECT_EQ(network()["wifi"]["enabled"], true);

    for (int round = 0; round < 2; ++round) {
        // The second round asks for what is already so: it ends all the same.
        auto wired = tool({"operation", "settings.network-operation",
                           R"({"SetWiredEnabled":{"enabled":false}})"});
        EXPECT_EQ(wired.status, 0) << wired.output;
        EXPECT_EQ(wired.out.rfind("completed", 0), 0u) << wired.out;
        EXPECT_EQ(network()["wired"]["enabled"], false);
    }

    // The hotspot starts with its stored configuration; its form is the window's only.
    auto hotspot = tool({"invoke", "settings.section:network", "enable-hotspot"});
    EXPECT_EQ(hotspot.status, 0) << hotspot.output;
    EXPECT_EQ(network()["hotspot"]["active"], true);

    auto wifi = tool({"invoke", "settings.section:network", "wifi", "value=false"});
    EXPECT_EQ(wifi.status, 0) << wifi.output;
    EXPECT_EQ(network()["wifi"]["enabled"], false);

    auto airplane = tool({"invoke", "settings.section:network", "enable-airplane-mode"});
    EXPECT_EQ(airplane.status, 0) << airplane.output;
    EXPECT_EQ(network()["airplane_mode"], true);

    for (const char* action : {"refresh", "run-diagnostics"}) {
        auto r = tool({"invoke", "settings.section:network", action});
        EXPECT_EQ(r.status, 0) << action << ": " << r.output;
    }
}

namespace settings_e2e {

// The Displays section from another program: a staged output change, apply, keep and revert,
// and bad input that changes nothing.
TEST_F(ActionHostEndToEnd, DisplayChangesAreStagedAppliedKeptAndReverted) {
    // Apply, keep and revert are confirmed in the window; headless, the caller is trusted.
    extra_env_.push_back("VYRN_ACTIONS_TRUST_CALLERS=1");
    start_serving();
    auto displays = [&] {
        Json d = Json::parse(read_all(device_file()), nullptr, false);
        return d.is_object() ? d["displays"] : Json();
    };
    auto hdmi_scale = [&] {
        Json c = displays()["config"];
        return c.contains("HDMI-A-1") ? c["HDMI-A-1"].value("scale", 0.0) : 0.0;
    };
    auto op = [&](const std::string& payload) {
        return tool({"operation", "settings.display-operation", payload});
    };

    const std::vector<std::pair<std::string, std::string>> refused = {
        {R"({"SetBrightness":{"value":1.5}})", "display brightness must be between 0 and 1"},
        {R"({"SetOutputScale":{"connector":"DP-9","label":"150%"}})",
         "display output is no longer available"},
        {R"({"SetOutputScale":{"connector":"HDMI-A-1","label":"125 %"}})",
         "unsupported output scale"},
    };
    for (const auto& [payload, why] : refused) {
        auto r = op(payload);
        EXPECT_NE(r.status, 0) << r.output;
        EXPECT_NE(r.output.find(why), std::string::npos) << r.output;
    }

    auto staged = op(R"({"SetOutputScale":{"connector":"HDMI-A-1","label":"150%"}})");
    EXPECT_EQ(staged.status, 0) << staged.output;
    EXPECT_NE(staged.output.find("Display change staged."), std::string::npos) << staged.output;
    auto apply = tool({"invoke", "settings.section:displays", "apply"});
    EXPECT_EQ(apply.status, 0) << apply.output;
    EXPECT_EQ(displays()["transaction"].value("state", -1), 1);
    EXPECT_EQ(hdmi_scale(), 1.5);
    auto keep = tool({"invoke", "settings.section:displays", "confirm"});
    EXPECT_EQ(keep.status, 0) << keep.output;
    EXPECT_NE(keep.output.find("Display changes kept."), std::string::npos) << keep.output;
    EXPECT_EQ(displays()["transaction"].value("state", -1), 4);

    ASSERT_EQ(op(R"({"SetOutputScale":{"connector":"HDMI-A-1","label":"200%"}})").status, 0);
    ASSERT_EQ(tool({"invoke", "settings.section:displays", "apply"}).status, 0);
    EXPECT_EQ(hdmi_scale(), 2.0);
    auto revert = tool({"invoke", "settings.section:displays", "revert"});
    EXPECT_EQ(revert.status, 0) << revert.output;
    EXPECT_NE(revert.output.find("Display changes reverted."), std::string::npos) << revert.output;
    EXPECT_EQ(hdmi_scale(), 1.5);
}

}  // namespace settings_e2e

// Every published action of every section, invoked by another program on a fresh start of the
// real vyrn-settings over the simulated device: an answer of done comes only with the stored or
// system state changed as asked (unchanged only for the value it already held), and every
// refusal leaves the state as it was. Each action is asked for with values that differ from
// each other, so that the later one differs from what is stored, and with an invalid one.
namespace settings_e2e {
namespace {

using State = std::map<std::string, std::string>;

// What one invoke may come to.
enum class Expect {
    // Done with the state changed, or refused with it unchanged.
    Changes,
    // Done with the state changed or (the value may be the one it holds) unchanged; or
    // refused with it unchanged. The value tried next differs from this one, so it changes.
    ChangesOrHeld,
    // A request that changes nothing stored (navigation, a refresh, a test tone): done or
    // refused, a refusal leaving the state unchanged.
    Request,
    // An invalid value, or one that waits for the person's confirmation (nobody can give it
    // headless): refused with the state unchanged.
    Refused,
};

struct Try {
    Json args;
    Expect expect;
};

// Actions that ask for something other than a stored change.
const std::set<std::string> kRequests = {
    "open",
    "refresh",
    "run-diagnostics",
    "scan",
    "diagnostics",
    "test-left",
    "test-right",
    "microphone-meter",
    "discover",
    "open-disks",
    "open-backups",
    "check",
    "refresh-firmware",
    "review-rollback",
    "add-mail",
    "add-caldav",
    "add-webdav",
    "add-nextcloud",
    "apply",
    "confirm",
    "revert",
};

// Free-text values: a valid one of each kind and an invalid one.
struct TextValues {
    std::vector<std::string> valid;
    std::string invalid;
};

class EveryPublishedAction : public ActionHostEndToEnd {
  protected:
    void SetUp() override {
        ActionHostEndToEnd::SetUp();
        if (IsSkipped()) return;
        // Another login user, so the Users section has an account item; one installed
        // application that posts notifications and opens text, never the machine's own.
        Json d = Json::parse(device::seed_document().dump());
        d["users"] = Json::parse(R"({"automatic_login": [], "accounts": [
            {"login": "sam", "full_name": "Sam", "uid": 1002, "admin": false}]})");
        std::ofstream(device_file()) << d.dump();
        const fs::path apps = root_ / "xdg" / "applications";
        fs::create_directories(apps);
        std::ofstream(apps / "org.example.Notes.desktop")
            << "[Desktop Entry]\nType=Application\nName=Notes\nExec=/bin/true %f\n"
               "MimeType=text/plain;\n";
        extra_env_ = {"XDG_DATA_DIRS=" + (root_ / "xdg").string()};
    }

    // Every file of the fresh start that holds state: the settings, the device, the caches.
    State state() const {
        State s;
        for (const auto& e : fs::recursive_directory_iterator(root_)) {
            if (!e.is_regular_file()) continue;
            // A writer's temporary file (".<name>.tmp-…") comes and goes within a save, maybe
            // between the listing and this look at it; the file it becomes is compared.
            const std::string name = e.path().filename().string();
            if (name.starts_with('.') && name.contains(".tmp-")) continue;
            const std::string rel = e.path().lexically_relative(root_).string();
            if (rel.starts_with("run/") || rel.starts_with("tool-") || rel == "settings.log" ||
                rel.ends_with(".lock"))
                continue;
            s[rel] = read_all(e.path());
        }
        return s;
    }
    // The state once nothing more is written: a section may save a copy of what a service
    // took on a worker, just after the answer.
    State settled_state() const {
        State s = state();
        for (int i = 0; i < 40; ++i) {
            std::this_thread::sleep_for(50ms);
            State next = state();
            if (next == s) break;
            s = std::move(next);
        }
        return s;
    }
    static std::string changed_files(const State& a, const State& b) {
        std::string out;
        for (const auto& [k, v] : b)
            if (!a.contains(k) || a.at(k) != v) out += " " + k;
        for (const auto& [k, v] : a)
            if (!b.contains(k)) out += " -" + k;
        return out;
    }

    Json call(const Json& request) {
        auto answer = client_->call(request, 120000);
        if (!answer) return Json{{"ok", false}, {"error", answer.error()}, {"code", "transport"}};
        return *answer;
    }

    // The valid and invalid values of a parameter, from its schema (and for free text, from
    // what the action is).
    static std::vector<Try> tries_for(const std::string& action, const std::string& param,
                                      const Json& schema, int index) {
        const std::string type = schema.value("type", "");
        auto with = [&](Json v) { return Json{{param, std::move(v)}}; };
        // Ended on, so what an adapter or a radio shows stays there for the items after it.
        if (type == "boolean")
            return {{with(true), Expect::ChangesOrHeld},
                    {with(false), Expect::Changes},
                    {with(true), Expect::Changes},
                    {with("maybe"), Expect::Refused}};
        if (type == "number") {
            const double lo = schema.value("minimum", 0.0);
            const double hi = schema.value("maximum", 1.0);
            return {{with(lo), Expect::ChangesOrHeld},
                    {with(hi), Expect::Changes},
                    {with(hi + 1.0), Expect::Refused}};
        }
        if (auto e = schema.find("enum"); e != schema.end() && e->is_array()) {
            std::vector<Try> out;
            if (e->size() >= 2) {
                out.push_back({with((*e)[0]), Expect::ChangesOrHeld});
                out.push_back({with((*e)[1]), Expect::Changes});
            } else if (e->size() == 1) {
                out.push_back({with((*e)[0]), Expect::ChangesOrHeld});
            }
            out.push_back({with("not one of the choices"), Expect::Refused});
            return out;
        }
        // Free text: the keyboard shortcuts' chords (each its own, and then the one the
        // shortcut before it took), the time zone and the installed layout.
        TextValues values;
        if (action == "timezone") {
            values = {{"Europe/Berlin", "America/New_York"}, "Mars/Olympus_Mons"};
        } else if (action == "add-source") {
            values = {{"German"}, "Klingon (pIqaD)"};
        } else {
            values = {{fmt::format("Ctrl+Alt+F{}", index + 1)}, "nonsense"};
        }
        std::vector<Try> out;
        for (std::size_t i = 0; i < values.valid.size(); ++i)
            out.push_back({with(values.valid[i]),
                           i + 1 == values.valid.size() ? Expect::Changes : Expect::ChangesOrHeld});
        out.push_back({with(values.invalid), Expect::Refused});
        if (param == "choice" && action != "timezone" && index > 0)
            out.push_back({with(fmt::format("Ctrl+Alt+F{}", index)), Expect::Refused});
        return out;
    }

    std::optional<vyrn_actions::host::ActionClient> client_;
};

TEST_F(EveryPublishedAction, IsDoneOnlyWhenTheStateHoldsItAndRefusedWithTheStateUnchanged) {
    start_serving();
    auto c = vyrn_actions::host::ActionClient::connect(socket_);
    ASSERT_TRUE(c) << c.error();
    client_.emplace(std::move(*c));

    const Json list = call({{"op", "list"}});
    ASSERT_TRUE(list.value("ok", false)) << list.dump();
    std::set<std::string> sections;
    int text_index = 0;
    for (const auto& r : list["resources"]) {
        if (r.value("actions", 0) == 0) continue;
        const std::string id = r["id"];
        if (id.starts_with("settings.section:")) sections.insert(id);
        const Json shown = call({{"op", "show"}, {"resource", id}});
        // An item the changes before took away (a print job cancelled) is no more to act on.
        if (!id.starts_with("settings.section:") && shown.value("code", "") == "not_found")
            continue;
        ASSERT_TRUE(shown.value("ok", false)) << id << ": " << shown.dump();
        for (const auto& a : shown["resource"]["actions"]) {
            const std::string action = a["id"];
            SCOPED_TRACE(id + " " + action);
            const Json props = a["input"].value("properties", Json::object());
            std::vector<Try> tries;
            if (a.value("destructive", false) || a.value("privileged", false)) {
                Json args = Json::object();
                for (const auto& [name, schema] : props.items()) {
                    auto t = tries_for(action, name, schema, text_index);
                    args = t.front().args;
                }
                tries.push_back({args, Expect::Refused});
            } else if (kRequests.contains(action)) {
                tries.push_back({Json::object(), Expect::Request});
            } else if (id.starts_with("settings.display-output:")) {
                // An output's layout is staged in the window until Apply: nothing is stored
                // before, but an invalid value is refused.
                for (const auto& [name, schema] : props.items()) {
                    for (auto t : tries_for(action, name, schema, text_index)) {
                        if (t.expect != Expect::Refused) t.expect = Expect::Request;
                        tries.push_back(std::move(t));
                    }
                }
            } else if (props.empty()) {
                // A toggle turns the stored value around, each time; another fixed change may
                // find its value held, the second time surely.
                const Expect fixed = a.value("operation_type", Json()) == "settings.action"
                                         ? Expect::Changes
                                         : Expect::ChangesOrHeld;
                tries.push_back({Json::object(), fixed});
                tries.push_back({Json::object(), fixed});
            } else {
                for (const auto& [name, schema] : props.items()) {
                    auto t = tries_for(action, name, schema, text_index);
                    tries.insert(tries.end(), t.begin(), t.end());
                }
                if (props.contains("choice") && !props["choice"].contains("enum")) ++text_index;
            }
            for (const auto& t : tries) {
                const State before = state();
                const Json answer = call(
                    {{"op", "invoke"}, {"resource", id}, {"action", action}, {"args", t.args}});
                const State after = settled_state();
                const Json outcome = answer.value("outcome", Json::object());
                const std::string kind = outcome.value("kind", "");
                const bool done =
                    answer.value("ok", false) && (kind.empty() || kind == "completed");
                const std::string said = done
                                             ? outcome.value("message", answer.value("summary", ""))
                                             : answer.value("error", outcome.value("message", ""));
                const bool changed = before != after;
                const std::string what =
                    fmt::format("{} → {} ({}), changed:{}", t.args.dump(),
                                done ? "done" : "refused", said, changed_files(before, after));
                if (!done) {
                    EXPECT_FALSE(changed) << "refused, yet the state changed: " << what;
                    // A transport failure or a time-out is no answer at all.
                    EXPECT_NE(answer.value("code", ""), "transport") << what;
                    EXPECT_NE(kind, "pending") << what;
                    continue;
                }
                switch (t.expect) {
                    case Expect::Refused:
                        ADD_FAILURE() << "done for what must be refused: " << what;
                        break;
                    case Expect::Changes:
                        EXPECT_TRUE(changed) << "done, yet nothing changed: " << what;
                        break;
                    case Expect::ChangesOrHeld:
                    case Expect::Request:
                        break;
                }
            }
        }
    }
    // The whole tree was walked: every section publishes at least its "open".
    EXPECT_EQ(sections.size(), 22u);
}

}  // namespace
}  // namespace settings_e2e
