// The local model service as Settings reads and drives it: the snapshot, the commands with
// their arguments and error texts, the lookups over a snapshot, and the registration of a
// running local endpoint as a provider.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "modelhosts/modelhosts.hpp"
#include "resources_device_test_env.h"
#include "sections/agent_models/local_models.h"
#include "sections/agent_models/resources.h"
#include "sections/agent_models/test_env.h"

namespace {

namespace fs = std::filesystem;
using namespace agent_models_test;
using namespace settings::sections::agent_models;

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(LocalModelSnapshotParsing, MembersPhasesAndErrors) {
    struct Case {
        const char* name;
        std::string json;
        const char* error;  // start of the error; null: parses
    };
    const std::string hw = hardware_json();
    const std::string rec = package_json("p", "P", "r1");
    const Case cases[] = {
        {"the whole fixture", snapshot_json({model_json("a", "A", downloading(1, 2))}, "staging"),
         nullptr},
        {"no models and a null recommendation",
         R"({"hardware":)" + hw + R"(,"recommendation":null})", nullptr},
        {"white space around", "\n  " + snapshot_json() + " \n", nullptr},
        {"unknown members ignored",
         R"({"hardware":)" + hw + R"(,"new":1,"recommendation":)" +
             package_json("p", "P", "r1", R"(,"other":[1])") + "}",
         nullptr},
        {"no hardware", R"({"models":[]})", "snapshot: missing field `hardware`"},
        {"unknown fit", R"({"hardware":{"fit":"huge"}})", "unknown variant `huge`"},
        {"memory beyond 16 bits",
         R"({"hardware":{"fit":"good","memory_gib":70000,"accelerator":"x","reason":"r"}})",
         "hardware: `memory_gib` is not an unsigned 16-bit integer"},
        {"package without license_url",
         R"({"hardware":)" + hw +
             R"(,"recommendation":{"id":"p","name":"P","description":"d","source":"s",)"
             R"("revision":"r","license":"l","download_bytes":1,"installed_bytes":1}})",
         "package: missing field `license_url`"},
        {"ready without running", snapshot_json({model_json("a", "A", R"({"state":"ready"})")}),
         "phase: missing field `running`"},
        {"installing percent beyond 255",
         snapshot_json(
             {model_json("a", "A", R"({"state":"installing","message":"m","percent":300})")}),
         "phase: `percent` is not an unsigned 8-bit integer"},
        {"unknown phase", snapshot_json({model_json("a", "A", R"({"state":"paused"})")}),
         "unknown variant `paused`"},
        {"error accelerator without message",
         R"({"hardware":)" + hw +
             R"(,"accelerator_setup":{"boot_pack_id":"b","status":{"state":"error"}}})",
         "status: missing field `message`"},
        {"trailing text", snapshot_json() + " x", "[json.exception.parse_error"},
        {"not an object", "[]", "snapshot is not an object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = parse_local_model_snapshot(c.json);
        if (!c.error) {
            EXPECT_TRUE(r.has_value()) << r.error();
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
        }
    }
}

TEST(LocalModelSnapshotParsing, ValuesAreKept) {
    const std::string json =
        R"({"hardware":{"fit":"excellent","memory_gib":64,"accelerator":"GPU","accelerator_memory_gib":24,"reason":"big"},)"
        R"("recommendation":null,"models":[)" +
        model_json("a", "A", R"({"state":"ready","running":true})") + "," +
        model_json("b", "B", R"({"state":"installing","message":"Unpacking","percent":40})") + "," +
        R"({"package":)" + package_json("c", "C", "r9", R"(,"vision":true)") +
        R"(,"phase":{"state":"ready","running":false,"endpoint":{"url":"http://127.0.0.1:9/v1","model_id":"c"}}})" +
        R"(],"accelerator_setup":{"boot_pack_id":"bp","status":{"state":"restart_required"}}})";
    auto r = parse_local_model_snapshot(json);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->hardware.fit, HardwareFit::Excellent);
    EXPECT_EQ(r->hardware.accelerator_memory_gib, 24);
    EXPECT_EQ(r->hardware.free_storage_gib, std::nullopt);
    EXPECT_FALSE(r->recommendation);
    ASSERT_EQ(r->models.size(), 3u);
    // Ready and running, but with no endpoint.
    EXPECT_TRUE(r->models[0].phase.running);
    EXPECT_FALSE(r->models[0].phase.endpoint);
    EXPECT_FALSE(r->models[0].package.vision);
    EXPECT_EQ(r->models[1].phase.percent, 40);
    EXPECT_EQ(r->models[1].phase.message, "Unpacking");
    EXPECT_TRUE(r->models[2].package.vision);
    EXPECT_EQ(r->models[2].package.revision, "r9");
    ASSERT_TRUE(r->models[2].phase.endpoint);
    EXPECT_EQ(r->models[2].phase.endpoint->url, "http://127.0.0.1:9/v1");
    ASSERT_TRUE(r->accelerator_setup);
    EXPECT_EQ(r->accelerator_setup->state, AcceleratorState::RestartRequired);
}

TEST(LocalModelLookups, ActionsKeysProgressAndLabelsPerPhase) {
    using S = LocalModelPhase::State;
    using A = ModelAction;
    struct Case {
        LocalModelPhase phase;
        std::vector<A> actions;
        std::optional<double> progress;
        const char* status;
    };
    auto phase = [](S state) {
        LocalModelPhase p;
        p.state = state;
        return p;
    };
    auto ready = [&](bool running) {
        auto p = phase(S::Ready);
        p.running = running;
        return p;
    };
    auto download = [&](std::uint64_t done, std::uint64_t total) {
        auto p = phase(S::Downloading);
        p.downloaded_bytes = done;
        p.total_bytes = total;
        return p;
    };
    auto installing = [&](std::optional<std::uint8_t> percent) {
        auto p = phase(S::Installing);
        p.percent = percent;
        return p;
    };
    const Case cases[] = {
        {ready(false), {A::Start, A::Remove}, std::nullopt, "Ready"},
        {ready(true), {A::Stop, A::Remove}, std::nullopt, "Running"},
        {phase(S::Error), {A::Retry, A::Remove}, std::nullopt, "Needs attention"},
        {download(1, 4), {}, 0.25, "Downloading"},
        {download(5, 0), {}, std::nullopt, "Downloading"},
        {installing(40), {}, 0.4, "Installing"},
        {installing(std::nullopt), {}, std::nullopt, "Installing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(offered_actions(c.phase), c.actions);
        EXPECT_EQ(phase_progress(c.phase), c.progress);
        EXPECT_EQ(status_label(c.phase), c.status);
    }
    EXPECT_EQ(model_action_key("a.b/c", A::Start), "agent_models.local.[a%2Eb/c].start");
    // Ids that differ only in punctuation keep their own buttons.
    EXPECT_NE(model_action_key("org/model-7b", A::Remove),
              model_action_key("org/model_7b", A::Remove));
    EXPECT_EQ(action_label(A::Remove), "Remove\u2026");
    EXPECT_EQ(action_label(A::Retry), "Retry install");
    EXPECT_EQ(size_text(1610612736), "1.5 GiB");
    EXPECT_EQ(size_text(0), "0.0 GiB");
    EXPECT_EQ(fit_label(HardwareFit::Tight), "Will run, with limits");
}

TEST(LocalModelLookups, SetupIsOfferedOnlyOnAFittingDeviceWithAnActiveAccelerator) {
    struct Case {
        HardwareFit fit;
        std::optional<AcceleratorState> accel;
        bool enabled;
        bool pending;
    };
    const Case cases[] = {
        {HardwareFit::Excellent, std::nullopt, true, false},
        {HardwareFit::Excellent, AcceleratorState::RestartRequired, false, false},
        {HardwareFit::Excellent, AcceleratorState::Active, true, false},
        {HardwareFit::Unsupported, std::nullopt, false, false},
        {HardwareFit::Good, AcceleratorState::Queued, false, true},
        {HardwareFit::Good, AcceleratorState::Staging, false, true},
    };
    for (const auto& c : cases) {
        LocalModelSnapshot s;
        s.hardware.fit = c.fit;
        if (c.accel) s.accelerator_setup = AcceleratorSetup{"bp", *c.accel, ""};
        EXPECT_EQ(setup_enabled(s), c.enabled)
            << int(c.fit) << " " << int(c.accel.value_or(AcceleratorState::Error));
        EXPECT_EQ(has_pending_local_work(s), c.pending);
    }
}

TEST(LocalModelService, ErrorTextIsCleaned) {
    EXPECT_EQ(clean_service_error("line 1\nline 2\nline 3\nline 4\nline 5\n"),
              "line 1\nline 2\nline 3\nline 4\nline 5");
    EXPECT_EQ(clean_service_error("\x1b[31mred\x1b[0m\tok\r\n"), "[31mred[0m\tok");
    EXPECT_EQ(clean_service_error("bad \xff byte"), "bad \uFFFD byte");
    EXPECT_EQ(clean_service_error(std::string(600, 'x')).size(), 512u);
    EXPECT_EQ(clean_service_error("  \n "), "");
}

class LocalModelCommands : public device_resources_test::DeviceEnv {
  protected:
    void SetUp() override {
        DeviceEnv::SetUp();
        manager_ = std::make_unique<FakeModelManager>(root() / "bin", root() / "manager");
    }
    FakeModelManager& manager() { return *manager_; }

  private:
    std::unique_ptr<FakeModelManager> manager_;
};

TEST_F(LocalModelCommands, EachCommandSendsItsArgumentsAndAnswersItsOwnError) {
    auto backend = command_backend();
    auto snap = backend->snapshot();
    ASSERT_TRUE(snap.has_value()) << snap.error();
    ASSERT_TRUE(snap->recommendation);
    const LocalModelPackage package = *snap->recommendation;

    struct Case {
        const char* verb;
        std::function<LocalModelBackend::Status()> call;
        const char* argv;
        const char* refused;
    };
    const Case cases[] = {
        {"install", [&] { return backend->install(package); },
         "install --model org/qwen-7b --revision r1 --accept-license",
         "model service refused the installation"},
        {"start", [&] { return backend->start("m 1"); }, "start --model m 1",
         "model service refused start"},
        {"stop", [&] { return backend->stop("m"); }, "stop --model m",
         "model service refused stop"},
        {"remove", [&] { return backend->remove("m"); }, "remove --model m",
         "model service refused remove"},
        {"stage-accelerator", [&] { return backend->stage_accelerator(); }, "stage-accelerator",
         "accelerator setup service refused the request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.verb);
        auto ok = c.call();
        EXPECT_TRUE(ok.has_value()) << ok.error();
        EXPECT_EQ(manager().calls().back(), c.argv);
        manager().refuse(c.verb);
        auto refused = c.call();
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), c.refused);
    }
    EXPECT_EQ(manager().calls().front(), "snapshot --format json");
}

TEST_F(LocalModelCommands, SnapshotFailuresAreTold) {
    auto backend = command_backend();
    manager().fail_snapshot("first\nsecond\nthird\nfourth\nfifth\n");
    EXPECT_EQ(backend->snapshot().error(), "first\nsecond\nthird\nfourth\nfifth");
    manager().heal_snapshot();
    manager().serve("{\"hardware\": 1}");
    EXPECT_TRUE(backend->snapshot().error().starts_with("model service returned invalid status: "));
    fs::remove(root() / "bin" / "vyrn-model-manager");
    EXPECT_TRUE(backend->snapshot().error().starts_with("model service is unavailable: "));
}

class LocalEndpointRegistration : public device_resources_test::DeviceEnv {
  protected:
    static InstalledLocalModel model(const std::string& id, bool running,
                                     std::optional<std::string> url,
                                     std::optional<std::string> model_id = std::nullopt) {
        InstalledLocalModel m;
        m.package.id = id;
        m.package.name = "Name " + id;
        m.package.revision = "r1";
        m.phase.state = LocalModelPhase::State::Ready;
        m.phase.running = running;
        if (url) m.phase.endpoint = LocalModelEndpoint{*url, model_id.value_or(id)};
        return m;
    }
    static fs::path file() { return *modelhosts::ProviderConfig::path(); }
};

TEST_F(LocalEndpointRegistration, OnlyARunningModelOnALoopbackAddressWithAPortIsRegistered) {
    struct Case {
        const char* url;
        bool registered;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8000/v1", true},
        {"http://[::1]:8000/v1", true},
        {"http://localhost:8000/v1", false},
        {"http://127.0.0.1:1@host.example/", false},
        {"http://127.0.0.1/v1", false},
        {"http://127.0.0.1:/v1", false},
        {"http://127.0.0.2:8000/v1", false},
        {"https://127.0.0.1:8000/v1", false},
        {"http://127.0.0.1.example.com:8000/v1", false},
        {"http://[::ffff:127.0.0.1]:8000/v1", false},
        {"http://127.0.0.1:8000@evil.example:80/v1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        fs::remove(file());
        EXPECT_EQ(is_registrable_loopback_url(c.url), c.registered);
        auto r = register_local_endpoints({model("org/qwen-7b", true, c.url)});
        auto config = modelhosts::ProviderConfig::load();
        if (c.registered) {
            EXPECT_EQ(r, Registration::Written);
            const auto* p = config.find("local-vllm");
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->endpoint, c.url);
            EXPECT_TRUE(p->enabled);
            EXPECT_EQ(p->selected_model, "org/qwen-7b");
            ASSERT_EQ(p->models.size(), 1u);
            EXPECT_EQ(p->models[0].label, "Name org/qwen-7b");
            EXPECT_EQ(p->models[0].version, "r1");
        } else {
            // No local profile yet and nothing to register: nothing is written.
            EXPECT_EQ(r, Registration::Nothing);
            EXPECT_FALSE(fs::exists(file()));
        }
    }
}

TEST_F(LocalEndpointRegistration, WritesOnlyWhatChangedAndNeverOverAFileItCannotRead) {
    const auto running = model("a", true, "http://127.0.0.1:8000/v1");
    EXPECT_EQ(register_local_endpoints({running}), Registration::Written);
    const std::string first = slurp(file());
    // The same endpoint again writes nothing.
    EXPECT_EQ(register_local_endpoints({running}), Registration::Unchanged);
    EXPECT_EQ(slurp(file()), first);

    // A model served under another id, or not running: the profile is disabled, its endpoint
    // kept.
    EXPECT_EQ(register_local_endpoints({model("a", true, "http://127.0.0.1:9000/v1", "other")}),
              Registration::Written);
    auto p = *modelhosts::ProviderConfig::load().find("local-vllm");
    EXPECT_FALSE(p.enabled);
    EXPECT_EQ(p.endpoint, "http://127.0.0.1:8000/v1");
    EXPECT_EQ(register_local_endpoints({}), Registration::Written);
    EXPECT_TRUE(modelhosts::ProviderConfig::load().find("local-vllm")->models.empty());

    // A directory in its place cannot be read for now: nothing is written over it.
    fs::remove_all(file());
    fs::create_directories(file() / "x");
    EXPECT_EQ(register_local_endpoints({running}), Registration::ReadFailed);
    EXPECT_TRUE(fs::is_directory(file() / "x"));
    // The published resource lists no providers rather than acting on an empty list.
    const auto r = agent_models_section_resource(std::nullopt, std::nullopt);
    EXPECT_TRUE(r.children().empty());

    // A damaged file is kept aside as it was, and the running model is registered.
    fs::remove_all(file());
    const std::string damaged = "{\"profiles\": [{\"id\": 3}]}";
    std::ofstream(file()) << damaged;
    EXPECT_EQ(register_local_endpoints({running}), Registration::Written);
    EXPECT_EQ(slurp(file().string() + ".bad"), damaged);
    EXPECT_TRUE(modelhosts::ProviderConfig::load().find("local-vllm")->enabled);
}

}  // namespace
