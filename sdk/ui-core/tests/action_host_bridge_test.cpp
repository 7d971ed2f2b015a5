// Outside requests through the real socket, run by the bridge against a small root widget on
// the test thread (which plays the UI thread): list, show, invoke, operations, polls, search,
// confirmations and many clients at once.
#include "vyrn_ui/action_host_bridge.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "crdt/document.h"
#include "safewrite/commit_later.h"
#include "safewrite/safewrite.h"
#include "vyrn_actions/executor.h"
#include "vyrn_actions/host.h"
#include "vyrn_actions/resource.h"
#include "vyrn_rt/durable.h"
#include "vyrn_rt/watchdog.h"
#include "vyrn_ui/app.h"
#include "vyrn_ui/driver.h"
#include "vyrn_ui/event_loop.h"
#include "vyrn_ui/frame.h"
#include "vyrn_ui/scene.h"
#include "vyrn_ui/search.h"
#include "vyrn_ui/text.h"
#include "vyrn_ui/theme.h"

namespace vyrn_ui {
namespace {

namespace fs = std::filesystem;
using vyrn_actions::ActionArgs;
using vyrn_actions::ActionParam;
using vyrn_actions::ActionSpec;
using vyrn_actions::EncodedAction;
using vyrn_actions::Json;
using vyrn_actions::Resource;
using namespace std::chrono_literals;

constexpr const char* kBusy = "another device-local Settings operation is still running";

Resource test_tree(const std::string& title = "Settings") {
    auto volume = ActionSpec::for_operation(
        "volume", "Set output volume", "Output volume", true, "test.audio-operation",
        {ActionParam::number("value", "Volume")
             .with_schema(Json{{"minimum", 0.0}, {"maximum", 1.0}})},
        [](const ActionArgs& a) {
            return vyrn_actions::encode_json_action(
                "test.audio-operation",
                Json{{"SetOutputVolume", {{"value", a.number("value").value_or(0)}}}});
        });
    auto note = ActionSpec::with_encoder(
        "note", "Set note", "A note kept in the document", false,
        {ActionParam::text("text", "Text")}, [](const ActionArgs& a) {
            return vyrn_actions::encode_json_action(
                "settings.action", Json{{"key", "note"}, {"value", a.text("text").value_or("")}});
        });
    auto wipe = ActionSpec::with_fixed("wipe", "Erase everything", false, true,
                                       EncodedAction{"test.wipe", "{}"})
                    .destructive();
    auto hang = ActionSpec::with_fixed("hang", "Never finish", false, true,
                                       EncodedAction{"test.stuck", "{}"});
    // A toggle: a fixed setting action names its action type as its operation type.
    auto pin = ActionSpec::with_fixed(
        "pin", "Turn on pin", false, false,
        EncodedAction{"settings.action", R"({"key":"note","value":"pinned"})"});
    // A setting named by its variant and key, as the settings' own actions name theirs.
    auto level = ActionSpec::with_encoder(
        "level", "Set level", "A level kept in the document", false,
        {ActionParam::text("text", "Text")}, [](const ActionArgs& a) {
            return vyrn_actions::encode_json_action(
                "settings.action",
                Json{{"Set", {{"key", "level"}, {"value", a.text("text").value_or("")}}}});
        });
    auto sound = Resource("test.section:sound", "settings.section", "Sound")
                     .with_action(std::move(volume))
                     .with_action(std::move(note))
                     .with_action(std::move(wipe))
                     .with_action(std::move(pin))
                     .with_action(std::move(level));
    // One type with a plain variant and a destructive one.
    auto rename = ActionSpec::for_operation(
        "rename", "Rename", "New name", true, "test.user-operation",
        {ActionParam::text("name", "Name")}, [](const ActionArgs& a) {
            return vyrn_actions::encode_json_action(
                "test.user-operation", Json{{"SetName", {{"name", a.text("name").value_or("")}}}});
        });
    auto remove = ActionSpec::for_operation(
                      "remove-user", "Remove", "Remove the user", true, "test.user-operation",
                      {ActionParam::choice("user", "User", {"ada", "bob"})},
                      [](const ActionArgs& a) {
                          return vyrn_actions::encode_json_action(
                              "test.user-operation",
                              Json{{"Remove", {{"user", a.text("user").value_or("")}}}});
                      })
                      .destructive();
    auto stuck = Resource("test.section:stuck", "settings.section", "Stuck")
                     .with_action(std::move(hang))
                     .with_action(std::move(rename))
                     .with_action(std::move(remove));
    return Resource("settings.root", "settings.root", title)
        .with_child(std::move(sound))
        .with_child(std::move(stuck));
}

// Answers the tree and a one-at-a-time operation that needs a few polls to finish.
class FakeRoot final : public Widget {
  public:
    std::string_view type_name() const override { return "FakeRoot"; }
    std::string_view short_type_name() const override { return "FakeRoot"; }
    void build_layout(LayoutPass&) override {}
    void apply_layout(const LayoutResults&, Point) override {}
    void draw(DrawContext&) override {}
    Rect get_rect() const override { return {}; }

    std::vector<Resource> resources(SyncContext& ctx) override {
        ++resource_builds;
        std::string title = "Settings";
        if (note_in_title && ctx.document) {
            auto v = ctx.document->get(crdt::ROOT, "note");
            auto* scalar = v && *v ? std::get_if<crdt::ScalarValue>(&**v) : nullptr;
            if (auto* s = scalar ? std::get_if<std::string>(scalar) : nullptr) title += ": " + *s;
        }
        return {test_tree(title)};
    }
    std::optional<Resource> resource_by_id(SyncContext&, std::string_view id) override {
        auto root = test_tree();
        if (root.id() == id) return root;
        for (const auto& c : root.children()) {
            if (c.id() == id) return c;
        }
        return std::nullopt;
    }

    std::vector<std::shared_ptr<SearchProvider>> search_providers() override {
        if (!provider) return {};
        return {provider};
    }

    StartResult start_resource_operation_with_document(const OperationId& id,
                                                       const ResourceOperationRequest& req,
                                                       crdt::Document* doc) override {
        saw_document = doc != nullptr;
        contexts.push_back(req.context);
        effects.push_back(req.effect);
        if (req.operation_type == "test.audio-operation" && req.effect == 1) {
            if (running) return StartError{kBusy, true};
            if (req.payload.find("SetOutputVolume") == std::string::npos)
                return StartError{"unknown audio operation"};
            running = id;
            polls_left = polls_needed;
            running_payload = req.payload;
            started.push_back(req.payload);
            return OperationOutcome::pending();
        }
        if (req.operation_type == "test.instant")
            return OperationOutcome::completed("done at once");
        if (req.operation_type == "test.save" && saved_file) {
            // Stands for an operation the root applies to a stored file itself.
            safewrite::CommitLater later;
            if (auto w = safewrite::write(*saved_file, "operation"); !w)
                return StartError{w.error().message};
            saving = id;
            return OperationOutcome::pending();
        }
        if (req.operation_type == "test.wipe") return OperationOutcome::completed("wiped");
        if (req.operation_type == "test.stuck") {
            stuck = id;
            return OperationOutcome::pending();
        }
        return NotTaken{};
    }

    // Stands for a save: counts itself and, when `writes`, leaves the sync of `written_dir`
    // for later as a file write does under a deferral; with `saved_file`, writes that file.
    std::expected<void, std::string> settle_document(crdt::Document&) override {
        ++settles;
        if (writes) vyrn_rt::defer_directory_sync(written_dir);
        if (saved_file) {
            safewrite::CommitLater later;
            if (auto w = safewrite::write(*saved_file, "save " + std::to_string(settles)); !w)
                return std::unexpected(w.error().message);
        }
        return {};
    }

    // The stored value refuses "refused"; every payload checked is noted.
    std::expected<void, std::string> check_settled(const crdt::Document&, std::string_view,
                                                   std::string_view payload) override {
        checked.emplace_back(payload);
        if (payload.find("\"refused\"") != std::string_view::npos)
            return std::unexpected(std::string("the level refuses it"));
        return {};
    }

    std::optional<OperationOutcome> poll_resource_operation(
        const OperationId& id, bool cancel, const vyrn_actions::ActionContext&) override {
        if (running && *running == id) {
            if (cancel) {
                running.reset();
                return OperationOutcome::cancelled("volume change cancelled");
            }
            if (--polls_left <= 0) {
                running.reset();
                return OperationOutcome::completed("output volume updated");
            }
        }
        if (saving && *saving == id) {
            saving.reset();
            return OperationOutcome::completed("saved");
        }
        if (stuck && *stuck == id && cancel) {
            stuck.reset();
            return OperationOutcome::cancelled("stopped");
        }
        return std::nullopt;
    }

    std::vector<std::string> checked;
    int polls_needed = 3;
    int polls_left = 0;
    std::optional<OperationId> running;
    std::optional<OperationId> stuck;
    std::optional<OperationId> saving;
    std::string running_payload;
    // Payloads of the audio operations in the order they started.
    std::vector<std::string> started;
    std::vector<vyrn_actions::ActionContext> contexts;
    std::vector<EffectCode> effects;
    std::shared_ptr<SearchProvider> provider;
    bool saw_document = false;
    int resource_builds = 0;
    int settles = 0;
    bool writes = false;
    fs::path written_dir = "/tmp";
    std::optional<fs::path> saved_file;
    // The root's title carries the document's note, so a read shows which changes came first.
    bool note_in_title = false;
};

// "settings.action" payload {"key":..,"value":..} stored as a text in the document's root map.
class PutText final : public vyrn_actions::TypedAction {
  public:
    PutText(std::string key, std::string value) : key_(std::move(key)), value_(std::move(value)) {}
    std::string debug_string() const override {
        return fmt::format("PutText {{ key: \"{}\" }}", key_);
    }
    std::expected<void, std::string> apply(crdt::Document& doc) override {
        auto r = doc.put(crdt::ROOT, key_, crdt::ScalarValue{value_});
        if (!r) return std::unexpected(r.error().message);
        return {};
    }

  private:
    std::string key_;
    std::string value_;
};

std::expected<std::unique_ptr<vyrn_actions::TypedAction>, vyrn_actions::ActionError> decode_put(
    std::string_view handler, std::string_view payload) {
    Json j = Json::parse(payload, nullptr, false);
    // {"Variant":{"key":..,"value":..}} names its setting inside the variant.
    if (!j.is_discarded() && j.is_object() && j.size() == 1 && j.begin()->is_object())
        j = Json(*j.begin());
    if (j.is_discarded() || !j.contains("key")) {
        return std::unexpected(
            vyrn_actions::ActionError::decode(std::string(handler), "not a setting"));
    }
    return std::make_unique<PutText>(j["key"].get<std::string>(), j.value("value", ""));
}

std::optional<std::string> doc_text(const crdt::Document& doc, const std::string& key) {
    auto v = doc.get(crdt::ROOT, key);
    if (!v || !*v) return std::nullopt;
    auto* scalar = std::get_if<crdt::ScalarValue>(&**v);
    if (!scalar) return std::nullopt;
    auto* s = std::get_if<std::string>(scalar);
    return s ? std::optional<std::string>(*s) : std::nullopt;
}

class BridgeTest : public ::testing::Test {
  protected:
    BridgeTest() {
        char tmpl[] = "/tmp/vyrn-bridge-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        app_.action_registry_mut().insert("settings.action", decode_put);
        app_.set_serve_action_host(true);
        app_.set_publish_search_providers(true);
        ctx_.document = &doc_;
        ctx_.app = &app_;
    }
    ~BridgeTest() override {
        bridge_.reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    void make(ActionHostOptions options = {},
              vyrn_actions::host::ActionHost::Options host_options = {}) {
        auto path = vyrn_actions::host::prepare_socket_path(dir_.string(), "test.app", ::geteuid());
        ASSERT_TRUE(path.has_value()) << path.error();
        host_options.socket_path = *path;
        socket_ = *path;
        auto host = vyrn_actions::host::ActionHost::start(std::move(host_options));
        ASSERT_TRUE(host.has_value()) << host.error();
        bridge_ =
            std::make_unique<ActionHostBridge>(std::move(*host), &app_, &doc_, std::move(options));
    }

    void pump_once() { bridge_->pump(root_, ctx_); }

    // How many requests the host holds for the pump once `n` have come (or five seconds passed).
    size_t queued_once(size_t n) {
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (bridge_->host().queued() < n && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
        return bridge_->host().queued();
    }

    // An audio operation request, answered at once (`wait` false) or when it ends.
    static Json volume_operation(double value, bool wait) {
        return Json{{"op", "operation"},
                    {"type", "test.audio-operation"},
                    {"payload", {{"SetOutputVolume", {{"value", value}}}}},
                    {"wait", wait}};
    }

    // Runs `f` on another thread while this one pumps the bridge.
    template <typename F>
    auto while_pumping(F f, std::chrono::milliseconds limit = 10s) {
        auto fut = std::async(std::launch::async, std::move(f));
        auto end = std::chrono::steady_clock::now() + limit;
        while (fut.wait_for(0ms) != std::future_status::ready &&
               std::chrono::steady_clock::now() < end) {
            pump_once();
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_EQ(fut.wait_for(0ms), std::future_status::ready) << "no answer while pumping";
        return fut.get();
    }

    Json call_on(vyrn_actions::host::ActionClient& c, const Json& req) {
        return while_pumping([&] {
            auto a = c.call(req, 8000);
            return a ? *a : Json{{"client_error", a.error()}};
        });
    }
    Json call(const Json& req) {
        auto c = vyrn_actions::host::ActionClient::connect(socket_);
        EXPECT_TRUE(c.has_value());
        return call_on(*c, req);
    }

    fs::path dir_;
    fs::path socket_;
    FakeRoot root_;
    app::App app_;
    crdt::Document doc_;
    SyncContext ctx_;
    std::unique_ptr<ActionHostBridge> bridge_;
};

TEST_F(BridgeTest, ListShowsTheWholeTreeAndShowDescribesActions) {
    make();
    auto list = call({{"op", "list"}});
    ASSERT_EQ(list["ok"], true) << list.dump();
    const auto& rs = list["resources"];
    ASSERT_EQ(rs.size(), 3u);
    EXPECT_EQ(rs[0]["id"], "settings.root");
    EXPECT_EQ(rs[0]["depth"], 0);
    EXPECT_TRUE(rs[0]["parent"].is_null());
    EXPECT_EQ(rs[1]["id"], "test.section:sound");
    EXPECT_EQ(rs[1]["parent"], "settings.root");
    EXPECT_EQ(rs[1]["actions"], 5);

    auto show = call({{"op", "describe"}, {"resource", "test.section:sound"}});
    ASSERT_EQ(show["ok"], true) << show.dump();
    const auto& r = show["resource"];
    EXPECT_EQ(r["title"], "Sound");
    EXPECT_EQ(r["parent"], "settings.root");
    ASSERT_EQ(r["actions"].size(), 5u);
    const auto& volume = r["actions"][0];
    EXPECT_EQ(volume["operation_type"], "test.audio-operation");
    EXPECT_EQ(volume["effect"], 1);
    EXPECT_EQ(volume["input"]["properties"]["value"]["maximum"], 1.0);
    EXPECT_EQ(r["actions"][1]["effect"], 0) << "setting actions carry no effect code";
    EXPECT_EQ(r["actions"][2]["destructive"], true);

    auto missing = call({{"op", "show"}, {"resource", "test.section:nothing"}});
    EXPECT_EQ(missing["code"], "not_found");
    auto no_id = call({{"op", "show"}});
    EXPECT_EQ(no_id["code"], "bad_request");
}

TEST_F(BridgeTest, SettingActionIsAppliedToTheControlDocument) {
    make();
    auto a = call({{"op", "invoke"},
                   {"resource", "test.section:sound"},
                   {"action", "note"},
                   {"args", {{"text", "hello"}}}});
    ASSERT_EQ(a["ok"], true) << a.dump();
    EXPECT_EQ(a["kind"], "dispatched");
    EXPECT_EQ(a["action_type"], "settings.action");
    EXPECT_EQ(doc_text(doc_, "note"), "hello");
    EXPECT_TRUE(root_.contexts.empty()) << "a setting action never reaches the operation path";

    auto toggle = call({{"op", "invoke"}, {"resource", "test.section:sound"}, {"action", "pin"}});
    ASSERT_EQ(toggle["ok"], true) << toggle.dump();
    EXPECT_EQ(toggle["kind"], "dispatched");
    EXPECT_EQ(doc_text(doc_, "note"), "pinned");
    EXPECT_TRUE(root_.contexts.empty())
        << "a fixed setting action is applied, not started as an operation";
}

TEST_F(BridgeTest, InvokeRefusalsNameTheFault) {
    make();
    struct Case {
        Json request;
        std::string code;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{{"op", "invoke"},
          {"resource", "test.section:sound"},
          {"action", "volume"},
          {"args", {{"value", 3.0}}}},
         "invalid_arguments",
         "value"},
        {{{"op", "invoke"},
          {"resource", "test.section:sound"},
          {"action", "volume"},
          {"args", {{"value", "loud"}}}},
         "invalid_arguments",
         "value"},
        {{{"op", "invoke"},
          {"resource", "test.section:sound"},
          {"action", "volume"},
          {"args", {{"bogus", 1}}}},
         "invalid_arguments",
         ""},
        {{{"op", "invoke"}, {"resource", "test.section:sound"}, {"action", "explode"}},
         "not_found",
         "action `explode` is not exported by resource `test.section:sound`"},
        {{{"op", "invoke"}, {"resource", "nowhere"}, {"action", "volume"}}, "not_found", "nowhere"},
        {{{"op", "invoke"}, {"resource", "test.section:sound"}}, "bad_request", "action"},
        {{{"op", "invoke"},
          {"resource", "test.section:sound"},
          {"action", "note"},
          {"args", Json::array({1})}},
         "bad_request",
         "args"},
    };
    for (const auto& c : cases) {
        auto a = call(c.request);
        EXPECT_EQ(a["ok"], false) << c.request.dump();
        EXPECT_EQ(a["code"], c.code) << a.dump();
        EXPECT_NE(a.value("error", "").find(c.text), std::string::npos) << a.dump();
    }
    EXPECT_TRUE(root_.contexts.empty()) << "refused invocations start nothing";
}

TEST_F(BridgeTest, InvokedOperationIsAnsweredWithItsOutcome) {
    make();
    auto a = call({{"op", "invoke"},
                   {"resource", "test.section:sound"},
                   {"action", "volume"},
                   {"args", {{"value", 0.4}}}});
    ASSERT_EQ(a["ok"], true) << a.dump();
    EXPECT_EQ(a["kind"], "operation");
    EXPECT_EQ(a["outcome"]["kind"], "completed");
    EXPECT_EQ(a["outcome"]["message"], "output volume updated");
    EXPECT_EQ(a["operation"].get<std::string>().size(), 32u);
    EXPECT_NE(root_.running_payload.find("0.4"), std::string::npos);
    ASSERT_EQ(root_.contexts.size(), 1u);
    EXPECT_TRUE(root_.contexts[0].caller.has_value());
    EXPECT_FALSE(root_.contexts[0].confirmed_by_person);
    EXPECT_EQ(root_.effects, std::vector<EffectCode>{1});
    EXPECT_TRUE(root_.saw_document) << "the window's control document goes with the operation";
}

// The root refuses a second device-local operation while one runs; from outside, the second
// waits its turn instead (a caller that waits for the outcome gets it, one that does not polls
// its id and may cancel it before its turn), and runs once the first is over.
TEST_F(BridgeTest, OperationsWaitTheirTurnWhileAnotherRuns) {
    make();
    root_.polls_needed = 1'000'000;
    auto first = call({{"op", "operation"},
                       {"type", "test.audio-operation"},
                       {"payload", {{"SetOutputVolume", {{"value", 0.2}}}}},
                       {"wait", false}});
    ASSERT_EQ(first["ok"], true) << first.dump();
    EXPECT_EQ(first["outcome"]["kind"], "pending");

    // Queued without waiting: pending, pollable, and cancelled before it ever starts.
    auto later = call({{"op", "operation"},
                       {"type", "test.audio-operation"},
                       {"payload", {{"SetOutputVolume", {{"value", 0.25}}}}},
                       {"wait", false}});
    ASSERT_EQ(later["ok"], true) << later.dump();
    EXPECT_EQ(later["outcome"]["kind"], "pending");
    auto queued = call({{"op", "poll"}, {"operation", later["operation"]}});
    EXPECT_EQ(queued["outcome"]["kind"], "pending");
    auto dropped = call({{"op", "poll"}, {"operation", later["operation"]}, {"cancel", true}});
    EXPECT_EQ(dropped["outcome"]["kind"], "cancelled") << dropped.dump();
    EXPECT_NE(dropped["outcome"]["message"].get<std::string>().find("before its turn"),
              std::string::npos);

    // A caller that waits: no answer while the first runs.
    auto second = vyrn_actions::host::ActionClient::connect(socket_);
    ASSERT_TRUE(second.has_value());
    ASSERT_TRUE(second
                    ->send_line(Json{{"op", "operation"},
                                     {"type", "test.audio-operation"},
                                     {"payload", {{"SetOutputVolume", {{"value", 0.3}}}}}}
                                    .dump())
                    .has_value());
    for (int i = 0; i < 20; ++i) {
        pump_once();
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_FALSE(second->read_answer(0).has_value()) << "waiting for its turn";

    // The first is cancelled; the second gets its turn and its outcome.
    std::string id = first["operation"];
    root_.polls_needed = 2;
    auto cancel = call({{"op", "poll"}, {"operation", id}, {"cancel", true}});
    EXPECT_EQ(cancel["outcome"]["kind"], "cancelled");
    auto answer = while_pumping([&] {
        auto a = second->read_answer(8000);
        return a ? *a : Json{{"client_error", a.error()}};
    });
    EXPECT_EQ(answer["outcome"]["kind"], "completed") << answer.dump();
    const std::vector<std::string> started = {R"({"SetOutputVolume":{"value":0.2}})",
                                              R"({"SetOutputVolume":{"value":0.3}})"};
    EXPECT_EQ(root_.started, started) << "the cancelled one never started";
    auto after = call({{"op", "poll"}, {"operation", id}});
    EXPECT_EQ(after["outcome"]["message"], "volume change cancelled");
}

// A waiting operation that does not get its turn within the time an operation may take is
// answered "busy" (it never started).
TEST_F(BridgeTest, AnOperationWithoutATurnIsToldBusy) {
    ActionHostOptions o;
    o.operation_timeout = 150ms;
    make(o);
    root_.polls_needed = 1'000'000;
    ASSERT_EQ(call(volume_operation(0.1, false))["ok"], true);
    auto late = call(volume_operation(0.2, true));
    EXPECT_EQ(late["code"], "busy") << late.dump();
    EXPECT_NE(late["error"].get<std::string>().find("waited 150 ms for its turn"),
              std::string::npos)
        << late.dump();
    EXPECT_EQ(root_.started.size(), 1u);
}

// A caller with its share of the queue waiting is answered "busy" at once. The time limit is
// long here, so that a slow machine does not end the waits before the third request comes.
TEST_F(BridgeTest, ACallerWithItsShareWaitingIsToldBusyAtOnce) {
    ActionHostOptions o;
    o.operation_timeout = 60s;
    o.max_waiting_operations = 3;
    o.max_waiting_per_caller = 2;
    make(o);
    root_.polls_needed = 1'000'000;
    ASSERT_EQ(call(volume_operation(0.1, false))["ok"], true);
    EXPECT_EQ(call(volume_operation(0.3, false))["outcome"]["kind"], "pending");
    EXPECT_EQ(call(volume_operation(0.4, false))["outcome"]["kind"], "pending");
    auto third = call(volume_operation(0.5, false));
    EXPECT_EQ(third["code"], "busy") << third.dump();
    EXPECT_NE(third.value("error", "").find("2 of them yours"), std::string::npos) << third.dump();
    EXPECT_EQ(root_.started.size(), 1u);
}

// Spawns `/usr/bin/python3 -c script args...` with its output in `out`; stopped and reaped
// when it goes.
class Program {
  public:
    Program(const std::string& script, const std::vector<std::string>& args, const fs::path& out) {
        std::vector<std::string> argv = {"/usr/bin/python3", "-c", script};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> av;
        for (auto& a : argv) av.push_back(a.data());
        av.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        char* env[] = {nullptr};
        if (posix_spawn(&pid_, av[0], &fa, nullptr, av.data(), env) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Program() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }
    // Whether it ended (reaping it).
    bool ended() {
        if (pid_ <= 0) return true;
        if (::waitpid(pid_, nullptr, WNOHANG) != pid_) return false;
        pid_ = -1;
        return true;
    }

  private:
    pid_t pid_ = -1;
};

// Another program that keeps its share of the queue full with the same operation cannot keep
// this one's change from its turn: the programs take turns, so the change starts next.
TEST_F(BridgeTest, ARepeatingProgramDoesNotHoldTheQueue) {
    make();
    root_.polls_needed = 3;
    // Sends 12 operations at once and reads every answer.
    const std::string script = R"(
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
f = s.makefile('rwb')
for i in range(12):
    f.write(b'{"op":"operation","type":"test.audio-operation","payload":{"SetOutputVolume":{"value":0.1}}}\n')
f.flush()
for i in range(12):
    sys.stdout.write(f.readline().decode())
)";
    const fs::path out = dir_ / "repeater.out";
    Program repeater(script, {socket_.string()}, out);
    ASSERT_GT(repeater.pid(), 0);
    auto until = std::chrono::steady_clock::now() + 10s;
    while (root_.started.empty() && std::chrono::steady_clock::now() < until) {
        pump_once();
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_FALSE(root_.started.empty()) << "the other program got going";

    auto client = vyrn_actions::host::ActionClient::connect(socket_);
    ASSERT_TRUE(client.has_value());
    ASSERT_TRUE(client
                    ->send_line(Json{{"op", "operation"},
                                     {"type", "test.audio-operation"},
                                     {"payload", {{"SetOutputVolume", {{"value", 0.9}}}}}}
                                    .dump())
                    .has_value());
    while (bridge_->host().queued() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    const size_t before = root_.started.size();
    auto mine = while_pumping([&] {
        auto a = client->read_answer(8000);
        return a ? *a : Json{{"client_error", a.error()}};
    });
    EXPECT_EQ(mine["outcome"]["kind"], "completed") << mine.dump();
    auto at = std::find(root_.started.begin(), root_.started.end(),
                        R"({"SetOutputVolume":{"value":0.9}})");
    ASSERT_NE(at, root_.started.end());
    // Waiting in turn order it would come after the other program's waiting ones; taking
    // turns, at most the one that got the device as it came goes first.
    EXPECT_LE(size_t(at - root_.started.begin()), before + 1)
        << "started right after the operation that ran when it came";

    while (!repeater.ended() && std::chrono::steady_clock::now() < until) {
        pump_once();
        std::this_thread::sleep_for(1ms);
    }
    std::ifstream in(out);
    std::string line;
    int completed = 0, busy = 0;
    while (std::getline(in, line)) {
        Json a = Json::parse(line, nullptr, false);
        if (a.value("code", "") == "busy") ++busy;
        if (a.contains("outcome") && a["outcome"]["kind"] == "completed") ++completed;
    }
    EXPECT_EQ(completed + busy, 12) << "every request of the other program was answered";
    EXPECT_GT(busy, 0) << "it asked for more than its share";
    EXPECT_GT(completed, 1);
}

TEST_F(BridgeTest, OperationRequestsAndPolls) {
    make();
    root_.polls_needed = 5;
    auto started = call({{"op", "operation"},
                         {"type", "test.audio-operation"},
                         {"payload", {{"SetOutputVolume", {{"value", 0.9}}}}},
                         {"wait", false}});
    ASSERT_EQ(started["ok"], true) << started.dump();
    std::string id = started["operation"];
    for (int i = 0; i < 10; ++i) pump_once();  // the bridge polls each pump
    auto done = call({{"op", "poll"}, {"operation", id}});
    EXPECT_EQ(done["outcome"]["kind"], "completed");
    EXPECT_EQ(done["outcome"]["message"], "output volume updated");

    auto instant =
        call({{"op", "operation"}, {"type", "test.instant"}, {"payload", Json::object()}});
    EXPECT_EQ(instant["outcome"]["message"], "done at once");

    struct Case {
        Json request;
        std::string code;
    };
    const std::vector<Case> cases = {
        {{{"op", "operation"}, {"type", "test.nobody"}, {"payload", Json::object()}}, "not_taken"},
        {{{"op", "operation"}, {"type", "test.audio-operation"}, {"payload", {{"Explode", 1}}}},
         "operation_refused"},
        {{{"op", "operation"}, {"payload", Json::object()}}, "bad_request"},
        {{{"op", "operation"}, {"type", "test.instant"}}, "bad_request"},
        {{{"op", "operation"}, {"type", "test.instant"}, {"payload", 1}, {"effect", 7}},
         "bad_request"},
        {{{"op", "poll"}, {"operation", "xyz"}}, "bad_request"},
        {{{"op", "poll"}, {"operation", std::string(32, '0')}}, "not_found"},
    };
    for (const auto& c : cases) {
        auto a = call(c.request);
        EXPECT_EQ(a["code"], c.code) << c.request.dump() << " -> " << a.dump();
    }
    // Effect code 0 reaches the root as such; the fake takes the audio type only with code 1.
    auto no_effect = call(
        {{"op", "operation"}, {"type", "test.audio-operation"}, {"payload", 1}, {"effect", 0}});
    EXPECT_EQ(no_effect["code"], "not_taken");
}

// A raw operation of a type that a destructive action sends would skip the person's
// confirmation, so it is refused unless callers are trusted. The tree is built once for all the
// raw operations of one pump.
TEST_F(BridgeTest, RawOperationBehindADestructiveActionIsRefused) {
    make();
    auto client = vyrn_actions::host::ActionClient::connect(socket_);
    ASSERT_TRUE(client.has_value()) << client.error();
    Json wipe{{"op", "operation"}, {"type", "test.wipe"}, {"payload", Json::object()}, {"id", 1}};
    Json instant{
        {"op", "operation"}, {"type", "test.instant"}, {"payload", Json::object()}, {"id", 2}};
    ASSERT_TRUE(client->send_line(wipe.dump() + "\n" + instant.dump()).has_value());
    auto answers = while_pumping([&] {
        std::map<int, Json> out;
        for (int i = 0; i < 2; ++i) {
            auto a = client->read_answer(8000);
            if (!a) break;
            out[(*a)["id"].get<int>()] = *a;
        }
        return out;
    });
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1]["code"], "refused") << answers[1].dump();
    EXPECT_EQ(answers[1]["error"],
              "refused: operations of type `test.wipe` include the destructive action `wipe`; "
              "invoke it by its "
              "resource so the person can confirm it");
    EXPECT_EQ(answers[2]["outcome"]["message"], "done at once") << answers[2].dump();
    EXPECT_EQ(root_.resource_builds, 1) << "one tree for the raw operations of one pump";

    // The next pump looks again.
    auto again = call(wipe);
    EXPECT_EQ(again["code"], "refused");
    EXPECT_EQ(root_.resource_builds, 2);
}

// Only the variant a destructive action sends is kept behind the person; the other variants of
// its type pass on to the window (which here takes none of them).
TEST_F(BridgeTest, RawOperationsAreJudgedByTheVariantTheyName) {
    make();
    struct Case {
        Json payload;
        const char* code;
    };
    const Case cases[] = {
        {Json{{"SetName", {{"name", "Ada"}}}}, "not_taken"},
        {Json{{"Remove", {{"user", "ada"}}}}, "refused"},
        {Json("Remove"), "refused"},
        // No variant to judge by: refused, as the type has a marked one.
        {Json::array({1}), "refused"},
        {Json{{"SetName", 1}, {"Remove", 2}}, "refused"},
    };
    for (const auto& c : cases) {
        auto a =
            call({{"op", "operation"}, {"type", "test.user-operation"}, {"payload", c.payload}});
        EXPECT_EQ(a["code"], c.code) << c.payload.dump() << ": " << a.dump();
        if (std::string_view(c.code) == "refused") {
            EXPECT_NE(a["error"].get<std::string>().find("`remove-user`"), std::string::npos)
                << a.dump();
        }
    }
}

TEST_F(BridgeTest, TrustedCallersMayStartMarkedOperationTypes) {
    ActionHostOptions o;
    o.trust_callers = true;
    make(o);
    auto a = call({{"op", "operation"}, {"type", "test.wipe"}, {"payload", Json::object()}});
    ASSERT_EQ(a["ok"], true) << a.dump();
    EXPECT_EQ(a["outcome"]["message"], "wiped");
}

TEST_F(BridgeTest, OperationWithoutOutcomeTimesOutButStaysPollable) {
    ActionHostOptions o;
    o.operation_timeout = 150ms;
    make(o);
    auto a = call({{"op", "invoke"}, {"resource", "test.section:stuck"}, {"action", "hang"}});
    EXPECT_EQ(a["code"], "timeout") << a.dump();
    EXPECT_NE(a["error"].get<std::string>().find("150 ms"), std::string::npos);
    ASSERT_TRUE(a.contains("operation"));
    auto cancel = call({{"op", "poll"}, {"operation", a["operation"]}, {"cancel", true}});
    EXPECT_EQ(cancel["outcome"]["kind"], "cancelled");
}

TEST_F(BridgeTest, DestructiveActionIsRefusedHeadless) {
    ActionHostOptions o;
    o.headless = true;
    make(o);
    auto a = call({{"op", "invoke"},
                   {"resource", "test.section:sound"},
                   {"action", "wipe"},
                   {"confirmed_by_person", true}});
    EXPECT_EQ(a["ok"], false);
    EXPECT_EQ(a["code"], "refused");
    EXPECT_NE(a["error"].get<std::string>().find("without a window"), std::string::npos)
        << a.dump();
    EXPECT_TRUE(root_.contexts.empty()) << "the caller's own claim of confirmation is not trusted";

    // The raw operation behind the destructive action is refused as well.
    auto raw = call({{"op", "operation"}, {"type", "test.wipe"}, {"payload", Json::object()}});
    EXPECT_EQ(raw["code"], "refused") << raw.dump();
    EXPECT_TRUE(root_.contexts.empty());
}

TEST_F(BridgeTest, TrustedCallersRunDestructiveActionsHeadless) {
    ActionHostOptions o;
    o.headless = true;
    o.trust_callers = true;
    make(o);
    auto a = call({{"op", "invoke"}, {"resource", "test.section:sound"}, {"action", "wipe"}});
    ASSERT_EQ(a["ok"], true) << a.dump();
    EXPECT_EQ(a["outcome"]["message"], "wiped");
    ASSERT_EQ(root_.contexts.size(), 1u);
    EXPECT_TRUE(root_.contexts[0].confirmed_by_person)
        << "starting trusted is the person's consent";
    EXPECT_EQ(root_.effects, std::vector<EffectCode>{1});
}

TEST_F(BridgeTest, DestructiveActionWaitsForThePersonInTheWindow) {
    ActionHostOptions o;
    o.confirmation_timeout = 5s;
    make(o);
    auto invoke_wipe = [this] {
        auto c = vyrn_actions::host::ActionClient::connect(socket_);
        auto a = c->call({{"op", "invoke"}, {"resource", "test.section:sound"}, {"action", "wipe"}},
                         8000);
        return a ? *a : Json{{"client_error", a.error()}};
    };
    struct Case {
        Key key;
        bool allowed;
    };
    for (const Case& k : {Case{Key::Enter, true}, Case{Key::Escape, false}}) {
        root_.contexts.clear();
        auto fut = std::async(std::launch::async, invoke_wipe);
        auto end = std::chrono::steady_clock::now() + 5s;
        while (!bridge_->confirmation_open() && std::chrono::steady_clock::now() < end) {
            pump_once();
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_TRUE(bridge_->confirmation_open());
        EXPECT_TRUE(root_.contexts.empty()) << "nothing runs before the person answers";
        auto lines = bridge_->confirmation_text();
        ASSERT_GE(lines.size(), 3u);
        EXPECT_NE(lines[1].find("Erase everything"), std::string::npos) << lines[1];
        EXPECT_NE(lines[1].find(fmt::format("uid {}", ::geteuid())), std::string::npos)
            << "names the caller";
        EXPECT_NE(lines[2].find("wipe on test.section:sound"), std::string::npos) << lines[2];

        Event other;
        other.kind = Event::Kind::PointerMove;
        EXPECT_TRUE(bridge_->handle_event(other)) << "the card keeps input from the window";
        Event e;
        e.kind = Event::Kind::KeyDown;
        e.key = k.key;
        EXPECT_TRUE(bridge_->handle_event(e));
        while (fut.wait_for(0ms) != std::future_status::ready &&
               std::chrono::steady_clock::now() < end) {
            pump_once();
            std::this_thread::sleep_for(1ms);
        }
        auto a = fut.get();
        EXPECT_FALSE(bridge_->confirmation_open());
        if (k.allowed) {
            EXPECT_EQ(a["outcome"]["message"], "wiped") << a.dump();
            ASSERT_EQ(root_.contexts.size(), 1u);
            EXPECT_TRUE(root_.contexts[0].confirmed_by_person);
        } else {
            EXPECT_EQ(a["code"], "refused") << a.dump();
            EXPECT_NE(a["error"].get<std::string>().find("declined"), std::string::npos);
            EXPECT_TRUE(root_.contexts.empty());
        }
    }
    Event after;
    after.kind = Event::Kind::KeyDown;
    after.key = Key::Enter;
    EXPECT_FALSE(bridge_->handle_event(after)) << "without a card the window gets its input";
}

TEST_F(BridgeTest, UnansweredConfirmationIsRefusedAfterItsTimeOut) {
    ActionHostOptions o;
    o.confirmation_timeout = 200ms;
    make(o);
    auto a = call({{"op", "invoke"}, {"resource", "test.section:sound"}, {"action", "wipe"}});
    EXPECT_EQ(a["code"], "refused");
    EXPECT_NE(a["error"].get<std::string>().find("nobody confirmed `wipe`"), std::string::npos)
        << a.dump();
    EXPECT_NE(a["error"].get<std::string>().find("200 ms"), std::string::npos);
    EXPECT_FALSE(bridge_->confirmation_open());
    EXPECT_TRUE(root_.contexts.empty());
}

TEST(ConfirmationCard, DimsTheWindowAndDrawsTheCard) {
    // Drawing needs only the card's texts; a bridge with a host in a temporary directory.
    char tmpl[] = "/tmp/vyrn-card-XXXXXX";
    fs::path dir = ::mkdtemp(tmpl);
    auto path = vyrn_actions::host::prepare_socket_path(dir.string(), "test.app", ::geteuid());
    ASSERT_TRUE(path.has_value());
    vyrn_actions::host::ActionHost::Options ho;
    ho.socket_path = *path;
    auto host = vyrn_actions::host::ActionHost::start(ho);
    ASSERT_TRUE(host.has_value());
    app::App app;
    crdt::Document doc;
    FakeRoot root;
    SyncContext ctx;
    ctx.document = &doc;
    ctx.app = &app;
    ActionHostBridge bridge(std::move(*host), &app, &doc, ActionHostOptions{});
    auto fut = std::async(std::launch::async, [&] {
        auto c = vyrn_actions::host::ActionClient::connect(*path);
        return c->call({{"op", "invoke"}, {"resource", "test.section:sound"}, {"action", "wipe"}},
                       8000);
    });
    auto end = std::chrono::steady_clock::now() + 5s;
    while (!bridge.confirmation_open() && std::chrono::steady_clock::now() < end) {
        bridge.pump(root, ctx);
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(bridge.confirmation_open());

    Surface surface(640, 480);
    TextRenderer text;
    Theme theme = Theme::light();
    {
        Scene scene(surface, 1.0);
        scene.clear(Color::rgb8(255, 255, 255));
        bridge.draw_confirmation(scene, text, theme, Size{640, 480});
    }
    surface.flush();
    auto pixel = [&](int x, int y) {
        const uint8_t* p = surface.pixels() + size_t(y) * size_t(surface.stride()) + size_t(x) * 4;
        return std::array<int, 3>{p[2], p[1], p[0]};
    };
    auto corner = pixel(4, 4);
    EXPECT_LT(corner[0], 200) << "the window behind the card is dimmed";
    auto centre = pixel(320, 240);
    EXPECT_NE(centre, corner) << "the card is drawn in the middle";

    // Clicking outside the buttons does not decide; Escape does.
    Event click;
    click.kind = Event::Kind::PointerDown;
    click.button = 1;
    click.position = {4, 4};
    EXPECT_TRUE(bridge.handle_event(click));
    click.kind = Event::Kind::PointerUp;
    EXPECT_TRUE(bridge.handle_event(click));
    EXPECT_TRUE(bridge.confirmation_open());
    Event esc;
    esc.kind = Event::Kind::KeyDown;
    esc.key = Key::Escape;
    bridge.handle_event(esc);
    while (fut.wait_for(0ms) != std::future_status::ready &&
           std::chrono::steady_clock::now() < end) {
        bridge.pump(root, ctx);
        std::this_thread::sleep_for(1ms);
    }
    auto a = fut.get();
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ((*a)["code"], "refused");
    std::error_code ec;
    fs::remove_all(dir, ec);
}

TEST_F(BridgeTest, SearchGoesToTheInstalledSearchOrIsUnavailable) {
    make();
    auto none = call({{"op", "search"}, {"query", "sound"}});
    EXPECT_EQ(none["code"], "unavailable");
    bridge_.reset();

    ActionHostOptions o;
    std::string seen;
    o.search = [&seen](Widget&, std::string_view q,
                       size_t limit) -> std::expected<Json, std::string> {
        seen = fmt::format("{}/{}", q, limit);
        Json hits = Json::array();
        hits.push_back({{"group", "Sound"},
                        {"title", "Output volume"},
                        {"address", "test.section:sound#volume"},
                        {"icon", 0}});
        return Json{{"provider", "Personal Settings"}, {"hits", hits}};
    };
    make(o);
    auto a = call({{"op", "search"}, {"query", "vol"}, {"limit", 5}});
    ASSERT_EQ(a["ok"], true) << a.dump();
    EXPECT_EQ(a["provider"], "Personal Settings");
    EXPECT_EQ(a["hits"][0]["title"], "Output volume");
    EXPECT_EQ(seen, "vol/5");
    EXPECT_EQ(call({{"op", "search"}})["code"], "bad_request");
    EXPECT_EQ(call({{"op", "search"}, {"query", "x"}, {"limit", -1}})["code"], "bad_request");

    app_.set_publish_search_providers(false);
    EXPECT_EQ(call({{"op", "search"}, {"query", "vol"}})["code"], "unavailable");
}

// "present" brings the window forward only for a start that would show what it shows; a
// program without a window refuses it.
TEST_F(BridgeTest, PresentIsAnsweredByTheWindowOrRefused) {
    make();
    EXPECT_EQ(call({{"op", "present"}, {"instance", "this machine"}})["code"], "no_window");
    std::vector<std::string> asked;
    bridge_->set_presenter([&](std::string_view instance) -> std::optional<std::string> {
        asked.emplace_back(instance);
        if (instance != "this machine") return "the open window shows this machine";
        return std::nullopt;
    });
    EXPECT_EQ(call({{"op", "present"}, {"instance", "this machine"}})["ok"], true);
    const Json other = call({{"op", "present"}, {"instance", "a simulated device"}});
    EXPECT_EQ(other["code"], "other_instance");
    EXPECT_EQ(other["error"], "the open window shows this machine");
    EXPECT_EQ(call({{"op", "present"}})["code"], "other_instance") << "no instance is another";
    EXPECT_EQ(asked, (std::vector<std::string>{"this machine", "a simulated device", ""}));
}

// A provider over a real catalogue, as the root widget publishes one.
class CatalogProvider final : public SearchProvider {
  public:
    explicit CatalogProvider(SearchCatalog c) : catalog_(std::move(c)) {}
    std::optional<std::string> hint() const override { return std::nullopt; }
    std::string name() const override { return catalog_.name(); }
    std::optional<SearchStats> stats() const override { return catalog_.stats(); }
    bool cursor_is_current(const SearchCursor& c) const override {
        return catalog_.cursor_is_current(c);
    }
    std::vector<SearchHit> search(std::string_view q) const override {
        return search_limited(q, 100);
    }
    std::vector<SearchHit> search_limited(std::string_view q, size_t limit) const override {
        return catalog_.query_page(q, 0, limit, limit).hits;
    }
    SearchPage query_page(std::string_view q, size_t offset, size_t page,
                          size_t limit) const override {
        return catalog_.query_page(q, offset, page, limit);
    }
    std::optional<Resource> resolve(const SearchHit&) const override { return std::nullopt; }

  private:
    SearchCatalog catalog_;
};

TEST_F(BridgeTest, SearchAsksTheRootsProviders) {
    SearchCatalog catalog("Personal Settings");
    catalog.add("Sound", "Output volume", "speaker loudness", {"test.section:sound", "volume"}, 3);
    catalog.add("Sound", "Alert sound", "bell", {"test.section:sound", "alert"}, 3);
    catalog.add("Display", "Brightness", "screen light", {"test.section:display", "brightness"}, 4);
    root_.provider = std::make_shared<CatalogProvider>(catalog);
    make();
    auto a = call({{"op", "search"}, {"query", "sound"}, {"limit", 10}});
    ASSERT_EQ(a["ok"], true) << a.dump();
    EXPECT_EQ(a["provider"], "Personal Settings");
    auto volume = call({{"op", "search"}, {"query", "loudness"}});
    ASSERT_EQ(volume["hits"].size(), 1u) << volume.dump();
    EXPECT_EQ(volume["hits"][0]["title"], "Output volume");
    EXPECT_EQ(volume["hits"][0]["resource"], "test.section:sound");
    EXPECT_EQ(volume["hits"][0]["action"], "volume");
    EXPECT_EQ(volume["hits"][0]["address"], "test.section:sound#volume");
    auto limited = call({{"op", "search"}, {"query", ""}, {"limit", 2}});
    EXPECT_EQ(limited["hits"].size(), 2u) << limited.dump();
}

TEST_F(BridgeTest, FiftyClientsAtOnceAreAllAnswered) {
    make();
    constexpr int kClients = 50;
    std::atomic<bool> go{false};
    std::atomic<int> sent{0}, answered{0}, wrong{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            auto c = vyrn_actions::host::ActionClient::connect(socket_);
            if (!c) {
                ++wrong;
                return;
            }
            while (!go.load()) std::this_thread::sleep_for(1ms);
            auto end = std::chrono::steady_clock::now() + 2s;
            for (int n = 0; std::chrono::steady_clock::now() < end; ++n) {
                Json req = n % 5 == 4
                               ? Json{{"op", "list"}, {"id", n}}
                               : Json{{"op", "invoke"},
                                      {"id", n},
                                      {"resource", "test.section:sound"},
                                      {"action", "note"},
                                      {"args", {{"text", fmt::format("client {} call {}", i, n)}}}};
                ++sent;
                auto a = c->call(req, 5000);
                if (!a || (*a)["ok"] != true || (*a)["id"] != n) {
                    ++wrong;
                    return;
                }
                ++answered;
            }
        });
    }
    go.store(true);
    auto done = std::async(std::launch::async, [&] {
        for (auto& t : clients) t.join();
    });
    while (done.wait_for(0ms) != std::future_status::ready) {
        pump_once();
        std::this_thread::sleep_for(200us);
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(answered.load(), sent.load());
    EXPECT_GT(answered.load(), kClients) << "every client got through more than once";
    EXPECT_TRUE(doc_text(doc_, "note").has_value());
}

// A change is answered once the save that holds it is durable, also a change that needed no
// write of its own (its value was written a moment ago and is not durable yet); the changes
// that come while a save is finishing are made durable together by the next sync.
TEST_F(BridgeTest, AnswersWaitUntilTheSaveHoldingTheirChangeIsDurable) {
    std::mutex m;
    std::condition_variable cv;
    bool held = true;
    std::vector<std::vector<fs::path>> synced;
    ActionHostOptions o;
    o.sync_directories = [&](const std::vector<fs::path>& dirs) {
        std::unique_lock lock(m);
        synced.push_back(dirs);
        cv.notify_all();
        cv.wait(lock, [&] { return !held; });
    };
    make(o);
    root_.writes = true;
    root_.written_dir = dir_;
    auto note = [](const std::string& text) {
        return Json{{"op", "invoke"},
                    {"resource", "test.section:sound"},
                    {"action", "note"},
                    {"args", {{"text", text}}}}
            .dump();
    };
    std::vector<vyrn_actions::host::ActionClient> clients;
    // Sends one change and pumps until it was saved (settled).
    auto change = [&](const std::string& text) {
        auto c = vyrn_actions::host::ActionClient::connect(socket_);
        ASSERT_TRUE(c.has_value());
        ASSERT_TRUE(c->send_line(note(text)).has_value());
        const int before = root_.settles;
        auto until = std::chrono::steady_clock::now() + 10s;
        while (root_.settles == before && std::chrono::steady_clock::now() < until) {
            pump_once();
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_GT(root_.settles, before);
        clients.push_back(std::move(*c));
    };
    change("a");
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return !synced.empty(); }));
    }
    root_.writes = false;
    change("b");
    root_.writes = true;
    change("c");
    change("d");
    for (auto& c : clients) EXPECT_FALSE(c.read_answer(50).has_value()) << "not durable yet";

    {
        std::lock_guard lock(m);
        held = false;
    }
    cv.notify_all();
    for (auto& c : clients) {
        auto a = c.read_answer(10000);
        ASSERT_TRUE(a.has_value()) << a.error();
        EXPECT_EQ((*a)["kind"], "dispatched") << a->dump();
    }
    std::lock_guard lock(m);
    ASSERT_EQ(synced.size(), 2u) << "b, c and d were made durable together";
    EXPECT_EQ(synced[0], std::vector<fs::path>{dir_});
    EXPECT_EQ(synced[1], std::vector<fs::path>{dir_});
}

// A save written on the window's thread leaves its sync and rename to the committer: the window
// goes on at once, and the caller hears done only once the file holds the change.
TEST_F(BridgeTest, AChangeIsAnsweredOnceTheCommitterWroteItsFile) {
    make();
    const fs::path saved = dir_ / "saved.json";
    root_.saved_file = saved;
    std::mutex m;
    std::condition_variable cv;
    bool held = true;
    safewrite::set_commit_gate([&] {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return !held; });
    });
    auto c = vyrn_actions::host::ActionClient::connect(socket_);
    ASSERT_TRUE(c.has_value()) << c.error();
    ASSERT_TRUE(c->send_line(Json{{"op", "invoke"},
                                  {"resource", "test.section:sound"},
                                  {"action", "note"},
                                  {"args", {{"text", "kept"}}}}
                                 .dump())
                    .has_value());
    auto until = std::chrono::steady_clock::now() + 10s;
    while (root_.settles == 0 && std::chrono::steady_clock::now() < until) {
        // As the window's loop runs it: a turn that waited would stop the test.
        vyrn_rt::watchdog::Turn turn;
        pump_once();
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(root_.settles, 1);
    EXPECT_FALSE(c->read_answer(100).has_value()) << "answered before the file held the change";
    EXPECT_FALSE(fs::exists(saved));
    {
        std::lock_guard lock(m);
        held = false;
    }
    cv.notify_all();
    auto a = c->read_answer(10000);
    safewrite::set_commit_gate(nullptr);
    ASSERT_TRUE(a.has_value()) << a.error();
    EXPECT_EQ((*a)["kind"], "dispatched") << a->dump();
    std::ifstream in(saved);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "save 1");
}

// Saves that reach the durability thread together are answered one by one: a change whose file
// is written hears done while a later save's file is still on its way to the disk.
TEST_F(BridgeTest, EachSaveIsAnsweredOnceItsOwnFileIsWritten) {
    std::mutex m;
    std::condition_variable cv;
    bool thread_held = true, third_held = true;
    int syncs = 0, commits = 0;
    ActionHostOptions o;
    // Holds the durability thread in its first round, so the next two saves wait together.
    o.sync_directories = [&](const std::vector<fs::path>&) {
        std::unique_lock lock(m);
        if (++syncs == 1) cv.wait(lock, [&] { return !thread_held; });
    };
    make(o);
    const fs::path saved = dir_ / "saved.json";
    root_.saved_file = saved;
    safewrite::set_commit_gate([&] {
        std::unique_lock lock(m);
        if (++commits == 3) cv.wait(lock, [&] { return !third_held; });
    });
    auto read_saved = [&] {
        std::ifstream in(saved);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    std::vector<vyrn_actions::host::ActionClient> clients;
    // Sends one change and pumps until it was saved; then waits until the file holds it unless
    // its commit is the held one.
    auto change = [&](const std::string& text, bool written) {
        auto c = vyrn_actions::host::ActionClient::connect(socket_);
        ASSERT_TRUE(c.has_value()) << c.error();
        ASSERT_TRUE(c->send_line(Json{{"op", "invoke"},
                                      {"resource", "test.section:sound"},
                                      {"action", "note"},
                                      {"args", {{"text", text}}}}
                                     .dump())
                        .has_value());
        const int before = root_.settles;
        auto until = std::chrono::steady_clock::now() + 10s;
        while (root_.settles == before && std::chrono::steady_clock::now() < until) {
            // As the window's loop runs it: its save leaves the file to the committer.
            vyrn_rt::watchdog::Turn turn;
            pump_once();
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(root_.settles, before + 1);
        const std::string expected = "save " + std::to_string(root_.settles);
        while (written && read_saved() != expected && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
        if (written) {
            ASSERT_EQ(read_saved(), expected);
        }
        clients.push_back(std::move(*c));
    };
    change("x", true);
    change("a", true);
    change("b", false);
    {
        std::lock_guard lock(m);
        thread_held = false;
    }
    cv.notify_all();
    for (std::size_t i = 0; i < 2; ++i) {
        auto a = clients[i].read_answer(10000);
        ASSERT_TRUE(a.has_value()) << i << ": " << a.error();
        EXPECT_EQ((*a)["kind"], "dispatched") << a->dump();
    }
    EXPECT_FALSE(clients[2].read_answer(100).has_value()) << "answered before its file was written";
    {
        std::lock_guard lock(m);
        third_held = false;
    }
    cv.notify_all();
    auto a = clients[2].read_answer(10000);
    safewrite::set_commit_gate(nullptr);
    ASSERT_TRUE(a.has_value()) << a.error();
    EXPECT_EQ((*a)["kind"], "dispatched") << a->dump();
    EXPECT_EQ(read_saved(), "save 3");
    std::lock_guard lock(m);
    EXPECT_EQ(syncs, 2) << "a and b reached the durability thread together";
}

// A change whose file the committer could not write (the disk is full) is answered not_saved,
// and only once the window took the loss: the root settled again (where a section puts the
// stored value back), so what the caller asks next shows what is stored.
TEST_F(BridgeTest, AChangeTheCommitterLostIsAnsweredOnceTheWindowTookTheLoss) {
    make();
    const fs::path saved = dir_ / "saved.json";
    root_.saved_file = saved;
    safewrite::set_commit_fault(
        [&](const fs::path& target) { return target == saved ? ENOSPC : 0; });
    auto c = vyrn_actions::host::ActionClient::connect(socket_);
    ASSERT_TRUE(c.has_value()) << c.error();
    ASSERT_TRUE(c->send_line(Json{{"op", "invoke"},
                                  {"resource", "test.section:sound"},
                                  {"action", "note"},
                                  {"args", {{"text", "lost"}}}}
                                 .dump())
                    .has_value());
    std::optional<Json> answer;
    int settles_by_answer = 0;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!answer && std::chrono::steady_clock::now() < until) {
        {
            vyrn_rt::watchdog::Turn turn;
            pump_once();
        }
        settles_by_answer = root_.settles;
        if (auto a = c->read_answer(5)) answer = *a;
    }
    safewrite::wait_for_writes();
    safewrite::set_commit_fault(nullptr);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ((*answer)["code"], "not_saved") << answer->dump();
    EXPECT_NE((*answer)["error"].get<std::string>().find(strerror(ENOSPC)), std::string::npos)
        << answer->dump();
    EXPECT_EQ(settles_by_answer, 2) << "answered before the window settled again";
    EXPECT_FALSE(fs::exists(saved));

    // A later change of the same client is answered after it, and saved.
    auto later = call_on(*c, Json{{"op", "invoke"},
                                  {"resource", "test.section:sound"},
                                  {"action", "note"},
                                  {"args", {{"text", "kept"}}}});
    EXPECT_EQ(later["kind"], "dispatched") << later.dump();
    EXPECT_TRUE(fs::exists(saved));
}

// Saves handed over while a commit is held queue behind it and end together in one commit of the
// newest: when that commit fails, each of their changes hears not_saved (also the one whose
// bytes the newer write replaced), the change saved before them hears done, and one client's
// answers come in the order it asked.
TEST_F(BridgeTest, SavesThatQueuedBehindAHeldCommitKeepTheirOutcomeAndOrder) {
    make();
    const fs::path saved = dir_ / "saved.json";
    root_.saved_file = saved;
    std::mutex m;
    std::condition_variable cv;
    bool held = true;
    int commits = 0;
    safewrite::set_commit_gate([&] {
        std::unique_lock lock(m);
        if (++commits == 1) cv.wait(lock, [&] { return !held; });
    });
    safewrite::set_commit_fault([&](const fs::path& target) {
        std::lock_guard lock(m);
        return target == saved && commits > 1 ? ENOSPC : 0;
    });
    auto c = vyrn_actions::host::ActionClient::connect(socket_);
    ASSERT_TRUE(c.has_value()) << c.error();
    auto pump = [&] {
        // As the window's loop runs it: its saves leave their files to the committer.
        vyrn_rt::watchdog::Turn turn;
        pump_once();
    };
    // One change a save: each is sent once the last one was saved.
    for (int id = 1; id <= 3; ++id) {
        ASSERT_TRUE(c
                        ->send_line(Json{
                            {"op", "invoke"},
                            {"resource", "test.section:sound"},
                            {"action", "note"},
                            {"args", {{"text", "n" + std::to_string(id)}}},
                            {"id", id}}.dump())
                        .has_value());
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (root_.settles < id && std::chrono::steady_clock::now() < until) {
            pump();
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(root_.settles, id);
        // The first save's commit is held before the next save is handed over, so the next
        // ones queue behind it instead of joining it.
        while (id == 1 && std::chrono::steady_clock::now() < until) {
            {
                std::lock_guard lock(m);
                if (commits == 1) break;
            }
            std::this_thread::sleep_for(1ms);
        }
    }
    {
        std::lock_guard lock(m);
        ASSERT_EQ(commits, 1) << "the first commit is held";
    }
    EXPECT_FALSE(c->read_answer(50).has_value()) << "answered while its commit was held";
    {
        std::lock_guard lock(m);
        held = false;
    }
    cv.notify_all();
    std::vector<Json> answers;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (answers.size() < 3 && std::chrono::steady_clock::now() < until) {
        pump();
        if (auto a = c->read_answer(2)) answers.push_back(*a);
    }
    safewrite::wait_for_writes();
    safewrite::set_commit_gate(nullptr);
    safewrite::set_commit_fault(nullptr);
    ASSERT_EQ(answers.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(answers[i]["id"], i + 1) << answers[i].dump();
    EXPECT_EQ(answers[0]["kind"], "dispatched") << answers[0].dump();
    for (int i = 1; i < 3; ++i) EXPECT_EQ(answers[i]["code"], "not_saved") << answers[i].dump();
    std::ifstream in(saved);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
              "save 1")
        << "the file holds the one save that was committed";
}

// An operation is done once its writes are: one the committer could not finish answers
// not_saved in place of done.
TEST_F(BridgeTest, AnOperationWhoseWriteTheCommitterLostIsNotDone) {
    make();
    const fs::path saved = dir_ / "operation.json";
    root_.saved_file = saved;
    auto run = [&] {
        auto c = vyrn_actions::host::ActionClient::connect(socket_);
        EXPECT_TRUE(c.has_value());
        EXPECT_TRUE(
            c->send_line(
                 Json{{"op", "operation"}, {"type", "test.save"}, {"payload", Json::object()}}
                     .dump())
                .has_value());
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < until) {
            {
                // As the window's loop runs it, so the write is left to the committer.
                vyrn_rt::watchdog::Turn turn;
                pump_once();
            }
            if (auto a = c->read_answer(5)) return *a;
        }
        return Json{{"client_error", "no answer"}};
    };
    safewrite::set_commit_fault(
        [&](const fs::path& target) { return target == saved ? ENOSPC : 0; });
    const Json lost = run();
    safewrite::wait_for_writes();
    safewrite::set_commit_fault(nullptr);
    EXPECT_EQ(lost["code"], "not_saved") << lost.dump();
    EXPECT_NE(lost.value("error", "").find(strerror(ENOSPC)), std::string::npos) << lost.dump();
    EXPECT_FALSE(fs::exists(saved));

    const Json done = run();
    EXPECT_EQ(done["outcome"]["message"], "saved") << done.dump();
    EXPECT_TRUE(fs::exists(saved));
}

// Requests of different clients taken in one pump are concurrent: the reads of clients with no
// change ahead of them run first and share one build of the tree, while a client that sends a
// change and then a read sees its change.
TEST_F(BridgeTest, ReadsOfOnePumpShareOneLookAndEachClientKeepsItsOrder) {
    make();
    root_.note_in_title = true;
    const Json show_root{{"op", "show"}, {"resource", "settings.root"}};
    auto note = [](const std::string& text) {
        return Json{{"op", "invoke"},
                    {"resource", "test.section:sound"},
                    {"action", "note"},
                    {"args", {{"text", text}}}};
    };
    auto with_id = [](Json request, int id) {
        request["id"] = id;
        return request;
    };
    // Connected in this order, so one pump takes them round by round: a, b, c, d, then d's
    // second request.
    std::vector<std::pair<std::string, std::vector<Json>>> sends = {
        {"a", {show_root}},
        {"b", {note("b")}},
        {"c", {show_root}},
        {"d", {with_id(note("d"), 1), with_id(show_root, 2)}}};
    std::vector<vyrn_actions::host::ActionClient> clients;
    size_t lines = 0;
    for (const auto& [name, requests] : sends) {
        auto c = vyrn_actions::host::ActionClient::connect(socket_);
        ASSERT_TRUE(c.has_value()) << c.error();
        clients.push_back(std::move(*c));
        for (const auto& r : requests) {
            ASSERT_TRUE(clients.back().send_line(r.dump()).has_value());
            ++lines;
        }
        // The next client's requests come after these in the round.
        ASSERT_EQ(queued_once(lines), lines) << "client " << name;
    }
    int builds_before = root_.resource_builds;
    pump_once();
    EXPECT_EQ(root_.resource_builds - builds_before, 2)
        << "a and c share one tree; d's read after the changes builds the second";

    auto answer = [&](size_t client) {
        auto a = clients[client].read_answer(5000);
        return a ? *a : Json{{"client_error", a.error()}};
    };
    EXPECT_EQ(answer(0)["resource"]["title"], "Settings");
    EXPECT_EQ(answer(1)["kind"], "dispatched");
    EXPECT_EQ(answer(2)["resource"]["title"], "Settings");
    // The change is answered once it is stored, and d's read after it waits for that answer.
    Json d1 = answer(3);
    Json d2 = answer(3);
    EXPECT_EQ(d1["id"], 1) << d1.dump();
    EXPECT_EQ(d1["kind"], "dispatched") << d1.dump();
    EXPECT_EQ(d2["id"], 2) << d2.dump();
    EXPECT_EQ(d2["resource"]["title"], "Settings: d") << "d's read comes after its change";
}

// A crowd's pump saves once and checks only the last change of each setting against what is
// stored: a change a later one of the same pump replaced is done with it, whatever the later
// one's fate; the last is answered by its own check. Clients that ask the same value share one
// reading of it, and no answer goes to the wrong client.
TEST_F(BridgeTest, OnlyThePumpsLastChangeOfASettingIsCheckedAgainstTheStore) {
    make();
    auto level = [](const std::string& text) {
        return Json{{"op", "invoke"},
                    {"resource", "test.section:sound"},
                    {"action", "level"},
                    {"args", {{"text", text}}}};
    };
    auto note = [](const std::string& text) {
        return Json{{"op", "invoke"},
                    {"resource", "test.section:sound"},
                    {"action", "note"},
                    {"args", {{"text", text}}}};
    };
    struct Case {
        const char* name;
        // One request per client, in the order the pump takes them.
        std::vector<Json> requests;
        // Whether each is answered done.
        std::vector<bool> done;
        // The payloads' values checked against the store, in the order checked.
        std::vector<std::string> checked;
    };
    const std::vector<Case> cases = {
        {"a refused value replaced later in the pump is done with the later one",
         {level("refused"), level("low"), level("refused"), level("high")},
         {true, true, true, true},
         {"high"}},
        {"the last change of a setting is checked and refused",
         {level("high"), level("low"), level("high"), level("refused")},
         {true, true, true, false},
         {"refused"}},
        {"clients asking one value share its reading; another setting is checked on its own",
         {level("low"), note("refused"), level("low"), level("low")},
         {true, false, true, true},
         {"refused", "low"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        root_.checked.clear();
        std::vector<vyrn_actions::host::ActionClient> clients;
        for (size_t i = 0; i < c.requests.size(); ++i) {
            auto client = vyrn_actions::host::ActionClient::connect(socket_);
            ASSERT_TRUE(client.has_value()) << client.error();
            clients.push_back(std::move(*client));
            Json r = c.requests[i];
            r["id"] = int(i);
            ASSERT_TRUE(clients.back().send_line(r.dump()).has_value());
            ASSERT_EQ(queued_once(i + 1), i + 1);
        }
        const int settles_before = root_.settles;
        pump_once();
        EXPECT_EQ(root_.settles - settles_before, 1) << "one save for the pump's changes";
        for (size_t i = 0; i < clients.size(); ++i) {
            auto a = clients[i].read_answer(5000);
            ASSERT_TRUE(a.has_value()) << a.error();
            EXPECT_EQ((*a)["id"], int(i)) << a->dump();
            EXPECT_EQ((*a)["ok"] == true, c.done[i]) << "client " << i << ": " << a->dump();
            if (!c.done[i]) {
                EXPECT_EQ((*a)["code"], "invalid_arguments") << a->dump();
            }
        }
        std::vector<std::string> checked;
        for (const auto& p : root_.checked) {
            Json j = Json::parse(p, nullptr, false);
            if (j.is_object() && j.size() == 1 && j.begin()->is_object()) j = Json(*j.begin());
            checked.push_back(j.value("value", std::string("?")));
        }
        std::sort(checked.begin(), checked.end());
        auto want = c.checked;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(checked, want);
    }
}

// A setting handler that only sets its key (as the settings' own does): refuses "bad" before
// it touches the document, fails to write "broken", and notes each decode and apply.
struct SetLog {
    std::vector<std::string> applied;
    int decodes = 0;
};

class SetOnly final : public vyrn_actions::TypedAction {
  public:
    SetOnly(SetLog& log, std::string key, std::string value)
        : log_(log), key_(std::move(key)), value_(std::move(value)) {}
    std::string debug_string() const override { return key_ + "=" + value_; }
    std::optional<std::string> sets_only() const override { return key_; }
    std::expected<void, std::string> check() const override {
        if (value_ == "bad") return std::unexpected(std::string("no such level"));
        return {};
    }
    std::expected<void, std::string> apply(crdt::Document& doc) override {
        if (auto c = check(); !c) return c;
        log_.applied.push_back(value_);
        if (value_ == "broken") return std::unexpected(std::string("the document is full"));
        auto r = doc.put(crdt::ROOT, key_, crdt::ScalarValue{value_});
        if (!r) return std::unexpected(r.error().message);
        return {};
    }

  private:
    SetLog& log_;
    std::string key_;
    std::string value_;
};

// A crowd's changes of one pump are applied together: of the changes of one value only the
// last one the handler accepts is written, the ones it replaced are answered done with their
// own summary, a refused one is answered failed and replaces nothing, and a last change that
// fails after all lets the ones before it be applied. A client's second change sees its first.
TEST_F(BridgeTest, ACrowdsChangesOfOneValueAreWrittenOnce) {
    auto log = std::make_shared<SetLog>();
    app_.action_registry_mut().insert(
        "settings.action",
        [log](std::string_view handler,
              std::string_view payload) -> std::expected<std::unique_ptr<vyrn_actions::TypedAction>,
                                                         vyrn_actions::ActionError> {
            ++log->decodes;
            Json j = Json::parse(payload, nullptr, false);
            if (!j.is_discarded() && j.is_object() && j.size() == 1 && j.begin()->is_object())
                j = Json(*j.begin());
            if (j.is_discarded() || !j.contains("key"))
                return std::unexpected(
                    vyrn_actions::ActionError::decode(std::string(handler), "not a setting"));
            return std::make_unique<SetOnly>(*log, j["key"].get<std::string>(),
                                             j.value("value", ""));
        });
    make();
    auto invoke = [](const char* action, const std::string& text) {
        return Json{{"op", "invoke"},
                    {"resource", "test.section:sound"},
                    {"action", action},
                    {"args", {{"text", text}}}};
    };
    struct Send {
        // Which client sends it (a client's requests go in the order listed).
        int client;
        Json request;
        // The answer's code, or "" for done.
        std::string code;
    };
    struct Case {
        const char* name;
        std::vector<Send> sends;
        // The values written, in order; how many payloads were decoded.
        std::vector<std::string> applied;
        int decodes;
        std::optional<std::string> level, note;
    };
    // More distinct answers in one pump than the bridge keeps made at once.
    std::vector<Send> many;
    for (int i = 0; i < 11; ++i) many.push_back({i, invoke("level", fmt::format("v{}", i)), ""});
    const std::vector<Case> cases = {
        {"each of many different changes is answered with its own summary",
         many,
         {"v10"},
         11,
         "v10",
         std::nullopt},
        {"the last of a crowd's changes of one value is written; one decode per payload",
         {{0, invoke("level", "a"), ""},
          {1, invoke("level", "a"), ""},
          {2, invoke("level", "b"), ""},
          {3, invoke("level", "c"), ""}},
         {"c"},
         3,
         "c",
         std::nullopt},
        {"a refused change replaces nothing",
         {{0, invoke("level", "a"), ""}, {1, invoke("level", "bad"), "failed"}},
         {"a"},
         2,
         "a",
         std::nullopt},
        {"a last change that fails lets the ones it replaced be written in order",
         {{0, invoke("level", "a"), ""},
          {1, invoke("level", "b"), ""},
          {2, invoke("level", "broken"), "failed"}},
         {"broken", "a", "b"},
         3,
         "b",
         std::nullopt},
        {"each value keeps its own last change",
         {{0, invoke("level", "a"), ""},
          {1, invoke("note", "x"), ""},
          {2, invoke("level", "b"), ""},
          {3, invoke("note", "y"), ""}},
         {"b", "y"},
         4,
         "b",
         "y"},
        {"a client's second change is written after its first, which it sees",
         {{0, invoke("level", "a"), ""}, {0, invoke("level", "b"), ""}},
         {"a", "b"},
         2,
         "b",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        doc_ = crdt::Document();
        *log = SetLog{};
        std::vector<vyrn_actions::host::ActionClient> clients;
        for (size_t i = 0; i < c.sends.size(); ++i) {
            const auto& send = c.sends[i];
            if (size_t(send.client) == clients.size()) {
                auto client = vyrn_actions::host::ActionClient::connect(socket_);
                ASSERT_TRUE(client.has_value()) << client.error();
                clients.push_back(std::move(*client));
            }
            Json r = send.request;
            r["id"] = int(i);
            ASSERT_TRUE(clients[size_t(send.client)].send_line(r.dump()).has_value());
            ASSERT_EQ(queued_once(i + 1), i + 1);
        }
        const int settles_before = root_.settles;
        pump_once();
        EXPECT_EQ(root_.settles - settles_before, 1) << "one save for the pump's changes";
        EXPECT_EQ(log->applied, c.applied);
        EXPECT_EQ(log->decodes, c.decodes);
        EXPECT_EQ(doc_text(doc_, "level"), c.level);
        EXPECT_EQ(doc_text(doc_, "note"), c.note);
        for (size_t i = 0; i < c.sends.size(); ++i) {
            const auto& send = c.sends[i];
            auto a = clients[size_t(send.client)].read_answer(5000);
            ASSERT_TRUE(a.has_value()) << a.error();
            EXPECT_EQ((*a)["id"], int(i)) << a->dump();
            if (send.code.empty()) {
                EXPECT_EQ((*a)["ok"], true) << a->dump();
                EXPECT_EQ((*a)["kind"], "dispatched") << a->dump();
                // Its own summary, also when a later change was the one written.
                const std::string key = send.request["action"].get<std::string>();
                EXPECT_EQ((*a)["summary"],
                          key + "=" + send.request["args"]["text"].get<std::string>())
                    << a->dump();
            } else {
                EXPECT_EQ((*a)["ok"], false) << a->dump();
                EXPECT_EQ((*a)["code"], send.code) << a->dump();
            }
        }
    }
}

// The loop answers requests that come back to back without drawing a frame between them, and
// draws the frame it left in a later turn; input or a forced redraw draw at once.
TEST_F(BridgeTest, TurnsThatOnlyServeRequestsLeaveTheirFrameForLater) {
    make();
    FrameDriver driver(std::make_unique<FakeRoot>(), Size{400, 300});
    driver.set_app(&app_);
    driver.set_document(&doc_);
    EventLoop loop(driver, bridge_.get());
    // Long enough that no turn of this test reaches it.
    loop.set_request_frame_interval(std::chrono::minutes(10));
    auto client = vyrn_actions::host::ActionClient::connect(socket_);
    ASSERT_TRUE(client.has_value()) << client.error();
    // A change, so it goes to the loop (reads may be answered by the host's own thread).
    const Json note{{"op", "invoke"},
                    {"resource", "test.section:sound"},
                    {"action", "note"},
                    {"args", {{"text", "x"}}}};
    // Sends a request and waits until the host queued it.
    auto request = [&] {
        EXPECT_TRUE(client->send_line(note.dump()).has_value());
        auto until = std::chrono::steady_clock::now() + 5s;
        while (bridge_->host().queued() == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
        ASSERT_EQ(bridge_->host().queued(), 1u);
    };
    auto answered = [&] {
        auto a = client->read_answer(5000);
        return a && (*a)["ok"] == true;
    };

    loop.turn();
    ASSERT_EQ(driver.frames(), 1u) << "the first turn draws";
    EXPECT_EQ(loop.wait_time(), std::nullopt) << "nothing due: asleep until woken";
    for (int i = 0; i < 3; ++i) {
        request();
        loop.turn();
        EXPECT_TRUE(answered());
        EXPECT_EQ(driver.frames(), 1u) << "request " << i << " waited for no frame";
    }
    auto owed = loop.wait_time();
    ASSERT_TRUE(owed.has_value()) << "the loop wakes for the frame it owes";
    EXPECT_LE(*owed, std::chrono::minutes(10));
    loop.turn();
    EXPECT_EQ(driver.frames(), 2u) << "a turn without requests draws the frame left for it";
    EXPECT_EQ(loop.wait_time(), std::nullopt);

    request();
    Event move;
    move.kind = Event::Kind::PointerMove;
    move.position = {10, 10};
    loop.deliver(move);
    loop.turn();
    EXPECT_TRUE(answered());
    EXPECT_EQ(driver.frames(), 3u) << "input is drawn at once";
    request();
    loop.turn(true);
    EXPECT_TRUE(answered());
    EXPECT_EQ(driver.frames(), 4u) << "a forced redraw is drawn at once";
}

// While more requests already wait for the next round, the loop leaves the frame for later
// even past its interval (within the longer bound), and draws it once none wait.
TEST_F(BridgeTest, ACrowdsRoundsFollowEachOtherWithoutAFrameBetween) {
    ActionHostOptions options;
    options.max_requests_per_pump = 1;
    make(options);
    FrameDriver driver(std::make_unique<FakeRoot>(), Size{400, 300});
    driver.set_app(&app_);
    driver.set_document(&doc_);
    EventLoop loop(driver, bridge_.get());
    loop.set_request_frame_interval(1ms);
    auto note = [](const std::string& text) {
        return Json{{"op", "invoke"},
                    {"resource", "test.section:sound"},
                    {"action", "note"},
                    {"args", {{"text", text}}}};
    };
    loop.turn();
    ASSERT_EQ(driver.frames(), 1u);
    std::vector<vyrn_actions::host::ActionClient> clients;
    for (int i = 0; i < 3; ++i) {
        auto c = vyrn_actions::host::ActionClient::connect(socket_);
        ASSERT_TRUE(c.has_value()) << c.error();
        clients.push_back(std::move(*c));
        ASSERT_TRUE(clients.back().send_line(note(std::to_string(i)).dump()).has_value());
    }
    ASSERT_EQ(queued_once(3), 3u);
    // The interval has passed: only the waiting requests hold the frame back.
    std::this_thread::sleep_for(5ms);
    loop.turn();
    loop.turn();
    EXPECT_EQ(driver.frames(), 1u) << "two rounds with requests still waiting drew no frame";
    ASSERT_EQ(bridge_->host().queued(), 1u);
    loop.turn();
    EXPECT_EQ(bridge_->host().queued(), 0u);
    EXPECT_EQ(driver.frames(), 2u) << "the round that left none waiting drew the frame";
    for (auto& c : clients) {
        auto a = c.read_answer(5000);
        ASSERT_TRUE(a.has_value()) << a.error();
        EXPECT_EQ((*a)["ok"], true) << a->dump();
    }
    EXPECT_EQ(doc_text(doc_, "note"), "2");
}

}  // namespace
}  // namespace vyrn_ui
