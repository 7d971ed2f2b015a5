// The requests the root widget carries out itself: open-pane, the update review, the model
// provider configuration, account form requests, the account connection test and removal.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "accounts/records.hpp"
#include "accounts/vault.hpp"
#include "modelhosts/modelhosts.hpp"
#include "sections/agent_models/providers.h"
#include "sections/external_accounts/account_lists.h"
#include "sections/external_accounts/prober.h"
#include "sections/external_accounts/requests.h"
#include "sections/external_accounts/transactions.h"
#include "settings/settings_app.h"
#include "vyrn_model_gateway/gateway.hpp"
#include "vyrn_rt/detached.h"
#include "vyrn_rt/watchdog.h"

using settings::Section;
using settings::SettingsApp;
using settings::sections::external_accounts::account_cells;
using settings::sections::external_accounts::AccountCheckNotice;
using settings::sections::external_accounts::AccountsPaneRequest;
using vyrn_ui::OperationOutcome;
using vyrn_ui::StartError;
using vyrn_ui::StartResult;

namespace {

namespace fs = std::filesystem;

// Points HOME and the XDG directories at a fresh temporary root for each test, and puts them
// back afterwards.
class ShellRequests : public ::testing::Test {
  protected:
    // Everything a test writes lives under this folder: the accounts in acc, the provider settings
    // in config. SetUp makes it and TearDown deletes it.
    fs::path root;
    // Each variable's name with the value it had before the test. An empty optional means it was
    // not set at all, so TearDown unsets it instead of leaving an empty string behind.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_env;
    std::unique_ptr<SettingsApp> app;
    // Source of operation ids for provide(), which counts it up before use, so the first provider
    // change of a test runs as 101. The tags that tests pick by hand are small numbers, so the two
    // ranges stay apart.
    std::uint8_t provider_tag = 100;

    // The environment is redirected before the app is built, so nothing the app looks up through
    // these variables while it starts can land in the real home folder.
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/settings-requests-XXXXXX";
        root = ::mkdtemp(tmpl);
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
            // The value is copied into a string straight away, because the setenv calls further
            // down may invalidate the pointer that getenv returned.
            const char* v = std::getenv(name);
            saved_env.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
        ::setenv("HOME", root.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        app = SettingsApp::with_accounts_dir(accounts_root());
    }
    // The order matters: the app goes first, then its detached threads are waited for, and after
    // that the variables change back and the folder is deleted. Restoring HOME earlier would let a
    // late thread write into the real home, and changing the environment while another thread
    // reads it is a data race.
    void TearDown() override {
        app.reset();
        // A pane's platform call may still be writing under the temporary home.
        vyrn_rt::wait_for_detached(std::chrono::seconds(10));
        for (auto& [name, value] : saved_env) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        fs::remove_all(root);
    }

    // The app and the stores that the tests open themselves are all given this folder, so each
    // side sees what the other wrote to disk.
    fs::path accounts_root() const { return root / "acc"; }
    // The path follows from the XDG_CONFIG_HOME value set in SetUp. Tests compare the raw bytes at
    // this place, so it has to be the file that ProviderConfig::save writes.
    fs::path provider_file() const { return root / "config" / "vyrn" / "model-providers.json"; }

    // The direct road: the answer is the return value and there is nothing to poll. The tests tell
    // three results apart: true for carried out, false for a request that was not taken, and an
    // error text for a refusal.
    vyrn_ui::ExecuteResult exec(uint8_t effect, std::string type, std::string payload) {
        vyrn_ui::ResourceOperationRequest req;
        req.effect = effect;
        req.operation_type = std::move(type);
        req.payload = std::move(payload);
        return app->execute_resource_operation(req);
    }
    // A provider change as every caller makes it: started, then polled until it ended (once the
    // file holds the change); the refusal's text, or why it was not started.
    std::expected<void, std::string> provide(vyrn_ui::ResourceOperationRequest req) {
        // Set here for both overloads, so a caller fills in no more than the effect, the payload
        // and, where it matters, the context.
        req.operation_type = "settings.agent-provider-operation";
        // A new id for every change, so a poll can never pick up the outcome of an earlier one.
        const vyrn_ui::OperationId id = op_id(++provider_tag);
        const StartResult started = app->start_resource_operation_with_document(id, req, nullptr);
        // A refusal at the start ends here. Any other start result is not looked at, since the
        // polling below finds out how the operation ended.
        if (const auto* refused = std::get_if<vyrn_ui::StartError>(&started))
            return std::unexpected(refused->message);
        // Up to 10000 rounds with a sleep of one millisecond each, so a worker that hangs costs
        // somewhat more than ten seconds and then gives an error instead of blocking the run.
        for (int i = 0; i < 10000; ++i) {
            const auto o = app->poll_resource_operation(id, false, {});
            // No outcome means the app does not know this id, and further polling would not change
            // that. Leaving the loop reports it as never answered.
            if (!o) break;
            if (o->kind == OperationOutcome::Kind::Completed) return {};
            // Whatever is neither completed nor pending counts as a refusal, a cancelled operation
            // included, and its message becomes the error.
            if (o->kind != OperationOutcome::Kind::Pending) return std::unexpected(o->message);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return std::unexpected(std::string("the provider change never answered"));
    }
    // The context keeps its defaults, so no calling program is named. Through this overload an
    // endpoint can move to another host without a confirmation; a test about callers has to fill
    // in the request itself and use the other overload.
    std::expected<void, std::string> provide(uint8_t effect, std::string payload) {
        vyrn_ui::ResourceOperationRequest req;
        req.effect = effect;
        req.payload = std::move(payload);
        return provide(std::move(req));
    }
    // Hands back the raw start result so that a test can tell a pending operation, a finished one
    // and a refusal apart. Operations that overlap need different tags, because the tag is the
    // whole identity of the id.
    StartResult start(uint8_t effect, std::string payload, uint8_t tag = 1) {
        vyrn_ui::ResourceOperationRequest req;
        req.effect = effect;
        req.operation_type = "settings.account-operation";
        req.payload = std::move(payload);
        return app->start_resource_operation_with_document(op_id(tag), req, nullptr);
    }
    // With cancel set, the poll also asks for the operation to be stopped. An id that is unknown,
    // or whose final outcome was already handed out, gives an empty optional.
    std::optional<OperationOutcome> poll(uint8_t tag, bool cancel = false) {
        return app->poll_resource_operation(op_id(tag), cancel, {});
    }
    // Polls until the test answers; the bound only keeps a broken worker from hanging the run.
    OperationOutcome poll_to_end(uint8_t tag) {
        for (int i = 0; i < 10000; ++i) {
            // Unlike provide(), this keeps going when the id is unknown. Calling it for an
            // operation whose end was already collected therefore runs through the whole bound and
            // then fails.
            if (auto o = poll(tag); o && o->kind != OperationOutcome::Kind::Pending) return *o;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // ADD_FAILURE is used because the fatal gtest macros need a function returning void. The
        // test is marked as failed and goes on with a default outcome.
        ADD_FAILURE() << "the connection check never answered";
        return {};
    }
    // The tag goes into the first byte and the rest stays zero, so two ids are equal exactly when
    // their tags are: tag 3 gives 3, 0, 0 and so on.
    static vyrn_ui::OperationId op_id(uint8_t tag) {
        vyrn_ui::OperationId id{};
        id[0] = tag;
        return id;
    }
    // Reads in binary so that comparisons before and after an operation are byte for byte. A file
    // that cannot be opened reads as an empty string, not as an error.
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Three providers: "p1" usable as default with an API key, "p2" disabled, "p3" without a
    // selected model.
    void write_providers() {
        // Each call writes the same starting state again, key included, so tests call it in loops
        // to undo the round before. An ASSERT that fails in here ends this helper but not the test
        // that called it.
        modelhosts::ProviderConfig config;
        modelhosts::ProviderProfile p1;
        p1.id = "p1";
        p1.label = "Work";
        p1.endpoint = "https://api.example.com/v1";
        modelhosts::ModelDescriptor m1;
        m1.id = m1.label = "m1";
        p1.models = {m1};
        p1.selected_model = "m1";
        // The other two are copies of p1 that differ from it in the id and one property, so when
        // either is refused as default there is a single possible reason for it.
        modelhosts::ProviderProfile p2 = p1;
        p2.id = "p2";
        p2.enabled = false;
        modelhosts::ProviderProfile p3 = p1;
        p3.id = "p3";
        p3.selected_model.reset();
        config.profiles = {p1, p2, p3};
        ASSERT_TRUE(modelhosts::ProviderConfig::save(config));
        // Only p1 gets a key here. It goes to the gateway's own vault and not into the provider
        // file, which is why tests check the file and has_key() separately.
        ASSERT_TRUE(vyrn_model_gateway::set_api_key("p1", "sk-test-key"));
    }
    // A vault that cannot be read fails the test here and then returns false. That way an
    // expectation that the key is gone cannot pass merely because the vault is broken.
    static bool has_key(std::string_view id) {
        auto configured = vyrn_model_gateway::secret_configured(id);
        EXPECT_TRUE(configured) << configured.error().message;
        return configured && *configured;
    }

    // Writes the account list, the sync status and, when a password is given, the vault, all
    // straight to disk and past the running app. A test that checks the app's own list builds a
    // new app afterwards. Without a password the account exists but has no saved credential.
    void add_account(const std::string& id, const std::string& type,
                     std::optional<std::string> password) {
        auto store = accounts::AccountStore::load_in(accounts_root());
        ASSERT_TRUE(store);
        accounts::Account a;
        a.id = id;
        a.type_id = type;
        a.display_name = "Account " + id;
        ASSERT_TRUE(store->upsert(a));
        ASSERT_TRUE(store->save_in(accounts_root()));
        auto statuses = accounts::AccountSyncStatusStore::load_in(accounts_root());
        accounts::AccountSyncStatus healthy;
        healthy.health = accounts::AccountSyncHealth::healthy;
        ASSERT_TRUE(statuses.set(id, healthy));
        ASSERT_TRUE(statuses.save_in(accounts_root()));
        if (password) {
            auto vault = accounts::SecretVault::open_in(accounts_root());
            ASSERT_TRUE(vault.put(
                id, {.password = accounts::SecretString(*password), .second = std::nullopt}));
            ASSERT_TRUE(vault.try_save());
        }
    }
};

// A prober that answers as told once it is let go, and records what it was asked.
class GatedProber : public settings::AccountProber {
  public:
    // An open gate lets each probe answer at once. A closed one holds the probing thread until
    // open() is called, which lets a test look at the state while a check is still running.
    explicit GatedProber(std::expected<std::string, std::string> answer, bool open = true)
        : answer_(std::move(answer)), open_(open) {}
    std::expected<std::string, std::string> probe(
        const accounts::Account& account, const accounts::Credential& credential) const override {
        // Runs on the check's worker thread while the test thread uses the other methods, so all
        // shared state is touched under the lock. The method is const in the base class, hence the
        // mutable members.
        std::unique_lock lock(mutex_);
        // Noted before the wait, so seen() already tells what was asked while the probe is still
        // held. The form is id, colon, password, as in a1:hunter2.
        seen_ = account.id + ":" + std::string(credential.password.view());
        // The wait gives up the mutex while it sleeps, so open() can take it. The condition is
        // tested first, so a gate that was opened earlier does not block at all.
        cv_.wait(lock, [&] { return open_; });
        ++finished_;
        // The same condition variable serves the held probes and wait_finished(), so everyone is
        // woken and each checks its own condition.
        cv_.notify_all();
        return answer_;
    }
    // The gate stays open from here on, so later probes with the same object pass straight
    // through.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    // The number is the total since the object was made, not counted from this call. Returning
    // means that the probe is on its way out, not that the app has already taken in its answer.
    void wait_finished(int n) {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return finished_ >= n; });
    }
    std::string seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

  private:
    // Set in the constructor and only copied after that, so it needs no lock. The mutex below
    // guards the gate, the counter and the noted request.
    std::expected<std::string, std::string> answer_;
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    mutable bool open_;
    mutable int finished_ = 0;
    mutable std::string seen_;
};

// An empty string stands for a start that was not refused, so comparing with an expected text
// fails in that case too.
std::string start_error(const StartResult& r) {
    if (auto* e = std::get_if<StartError>(&r)) return e->message;
    return "";
}

TEST_F(ShellRequests, OpenPaneSelectsTheNamedSection) {
    // The payload is JSON text, so the inner quotes belong to it.
    EXPECT_EQ(exec(2, "settings.open-pane", "\"sound\""), true);
    EXPECT_EQ(app->selected(), Section::Sound);
    // Only a steering request opens a pane.
    EXPECT_EQ(exec(1, "settings.open-pane", "\"power\""), false);
    EXPECT_EQ(app->selected(), Section::Sound);
    // Three ways to go wrong leave the selection on Sound: the wrong effect gives false, a
    // well-formed name that is no pane gives this error, and the bare word power below is not
    // valid JSON and gives an error as well.
    EXPECT_EQ(exec(2, "settings.open-pane", "\"gone\"").error(),
              "Settings pane is no longer available");
    EXPECT_FALSE(exec(2, "settings.open-pane", "power").has_value());
    EXPECT_EQ(app->selected(), Section::Sound);
}

TEST_F(ShellRequests, UpdateReviewOpensUpdatesOnlyForTheReview) {
    // Check is refused for its kind and Nope is refused as well, and neither may move the window.
    EXPECT_EQ(exec(2, "settings.update-operation", "\"Check\"").error(),
              "operation kind does not match update operation");
    EXPECT_FALSE(exec(2, "settings.update-operation", "\"Nope\"").has_value());
    // Network is the section a new app starts on, so finding it selected shows that no request has
    // switched the pane. The other tests rely on the same sign.
    EXPECT_EQ(app->selected(), Section::Network);
    EXPECT_EQ(exec(2, "settings.update-operation", "\"ReviewRollback\""), true);
    EXPECT_EQ(app->selected(), Section::Updates);
}

TEST_F(ShellRequests, ProviderVariants) {
    using Config = modelhosts::ProviderConfig;
    // The check is run for accepted cases and gets the configuration loaded again from disk, so it
    // sees what was saved and not what the app holds in memory. The effect comes last with a
    // default, so a row names it only when it differs from 1.
    struct Case {
        std::string payload;
        std::string error;  // empty: accepted
        std::function<void(const Config&)> check = {};
        uint8_t effect = 1;
    };
    // The first row is wrong twice, in its effect and in its JSON, and the expected error is the
    // one about the effect. The effect is therefore judged before the payload is parsed.
    const std::vector<Case> cases = {
        {"not json at all", "provider configuration requires an effect operation", {}, 2},
        {R"({"Add":{"protocol":"anthropic"}})", "",
         [](const Config& c) {
             // Three providers are written before each case, so an added one makes four and sits
             // at index 3. The size is asserted first because the lines below index into the list.
             ASSERT_EQ(c.profiles.size(), 4u);
             EXPECT_EQ(c.profiles[3].protocol, modelhosts::ProviderProtocol::anthropic);
             EXPECT_TRUE(c.profiles[3].endpoint.starts_with("https://"));
         }},
        {R"({"Add":{"protocol":"gopher"}})", "unsupported provider protocol"},
        {R"({"SetProtocol":{"id":"p1","protocol":"anthropic"}})", "",
         [](const Config& c) {
             EXPECT_EQ(c.find("p1")->protocol, modelhosts::ProviderProtocol::anthropic);
         }},
        {R"({"SetProtocol":{"id":"p1","protocol":"gopher"}})", "unsupported provider protocol"},
        {R"({"SetProtocol":{"id":"px","protocol":"anthropic"}})",
         "provider is no longer available"},
        {R"({"SetEnabled":{"id":"p2","enabled":true}})", "",
         [](const Config& c) { EXPECT_TRUE(c.find("p2")->enabled); }},
        {R"({"SetEnabled":{"id":"px","enabled":true}})", "provider is no longer available"},
        {R"({"SetDefault":{"id":"p1"}})", "",
         [](const Config& c) { EXPECT_EQ(c.default_provider, "p1"); }},
        {R"({"SetDefault":{"id":"p2"}})", "provider cannot currently be selected as default"},
        {R"({"SetDefault":{"id":"p3"}})", "provider cannot currently be selected as default"},
        {R"({"SetDefault":{"id":"px"}})", "provider cannot currently be selected as default"},
        {R"({"Remove":{"id":"p2"}})", "",
         [](const Config& c) { EXPECT_EQ(c.find("p2"), nullptr); }},
        {R"({"Remove":{"id":"px"}})", "provider is no longer available"},
        {R"({"Bogus":{}})",
         "unknown variant `Bogus`, expected one of `Add`, `SetProtocol`, `SetEnabled`, `Remove`, "
         "`SetDefault`, `SetDetails`"},
        // Details: label and endpoint kept as sent, a new model appended and selected.
        {R"({"SetDetails":{"id":"p1","label":" Home ","endpoint":"https://api.example.com/v2","model":"m2"}})",
         "",
         [](const Config& c) {
             auto* p = c.find("p1");
             EXPECT_EQ(p->label, " Home ");
             EXPECT_EQ(p->endpoint, "https://api.example.com/v2");
             // The model rule seen from the list that starts as m1: an unknown m2 is appended and
             // selected, giving two entries; m1 is found and not added twice; a name of blanks
             // counts as none given and leaves both the list and the selection alone.
             ASSERT_EQ(p->models.size(), 2u);
             EXPECT_EQ(p->models[1].id, "m2");
             EXPECT_EQ(p->models[1].label, "m2");
             EXPECT_EQ(p->selected_model, "m2");
         }},
        {R"({"SetDetails":{"id":"p1","label":"Home","endpoint":"https://api.example.com/v1","model":"m1"}})",
         "", [](const Config& c) { EXPECT_EQ(c.find("p1")->models.size(), 1u); }},
        {R"({"SetDetails":{"id":"p1","label":"Home","endpoint":"https://api.example.com/v1","model":"  "}})",
         "",
         [](const Config& c) {
             EXPECT_EQ(c.find("p1")->models.size(), 1u);
             EXPECT_EQ(c.find("p1")->selected_model, "m1");
         }},
        {R"({"SetDetails":{"id":"p1","label":"   ","endpoint":"https://a.example"}})",
         "provider name and endpoint are required"},
        {R"({"SetDetails":{"id":"p1","label":"Home","endpoint":" "}})",
         "provider name and endpoint are required"},
        {R"({"SetDetails":{"id":"px","label":"Home","endpoint":"https://a.example"}})",
         "provider is no longer available"},
    };
    // Each accepted case opens the Agent Models pane, whose readers of the provider file and
    // the key vault run on detached threads that outlive it. They are let finish before the
    // next case writes those files again, and before the fixture puts HOME back and removes
    // the folder, so no case reads or meets another case's leftovers.
    auto drop_app = [&] {
        // The app is dropped before the wait, so that it cannot start further readers while the
        // wait is running.
        app.reset();
        EXPECT_TRUE(vyrn_rt::wait_for_detached(std::chrono::seconds(20)));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        drop_app();
        app = SettingsApp::with_accounts_dir(accounts_root());
        write_providers();
        // Taken after the providers were written anew, so it is the state this case starts from.
        const std::string before = read(provider_file());
        auto r = provide(c.effect, c.payload);
        if (c.error.empty()) {
            ASSERT_TRUE(r.has_value()) << r.error();
            EXPECT_EQ(app->selected(), Section::AgentModels);
            if (c.check) c.check(Config::load());
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), c.error);
            // A refusal must leave the file identical to the byte, not just equal in meaning, and
            // must not open the pane.
            EXPECT_EQ(read(provider_file()), before);
            EXPECT_EQ(app->selected(), Section::Network);
        }
    }
    drop_app();
}

// A provider change has one path, the worker of a started operation: handed in directly, where
// no later answer can be given, it is refused and changes nothing.
TEST_F(ShellRequests, AProviderChangeHandedInDirectlyIsRefusedAndChangesNothing) {
    // The payloads would be accepted as started operations, as ProviderVariants shows, so the
    // refusal can come only from the road they take.
    write_providers();
    const std::string before = read(provider_file());
    for (const char* payload :
         {R"({"Remove":{"id":"p1"}})", R"({"Add":{"protocol":"anthropic"}})"}) {
        SCOPED_TRACE(payload);
        auto r = exec(1, "settings.agent-provider-operation", payload);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(),
                  "this request is carried out as a started operation: "
                  "settings.agent-provider-operation");
    }
    EXPECT_EQ(read(provider_file()), before);
    EXPECT_TRUE(has_key("p1"));
    EXPECT_EQ(app->selected(), Section::Network);
}

TEST_F(ShellRequests, EndpointsFromOutsideMustBeEncryptedOrOnThisDevice) {
    const std::vector<std::pair<std::string, bool>> endpoints = {
        {"https://models.example.net/v1", true},
        {"HTTPS://models.example.net:8443", true},
        {"http://127.0.0.1:8000/v1", true},
        {"http://127.1.2.3/v1", true},
        {"http://localhost:11434", true},
        {"http://[::1]:8080/v1", true},
        {"http://127.0.0.1.evil.example/v1", false},
        {"http://127.0.0.1@evil.example/v1", false},
        {"http://localhost.evil.example/", false},
        {"http://192.168.1.20:8000/v1", false},
        {"http://models.example.net/v1", false},
        {"ftp://127.0.0.1/", false},
        {"127.0.0.1:8000", false},
        {"https://", false},
        {"https://host:99999/", false},
    };
    for (const auto& [endpoint, allowed] : endpoints) {
        SCOPED_TRACE(endpoint);
        // Starts each round from the https endpoint again, which is also the value a refused round
        // must still find in the file.
        write_providers();
        nlohmann::json payload = {
            {"SetDetails", {{"id", "p1"}, {"label", "Work"}, {"endpoint", endpoint}}}};
        auto r = provide(1, payload.dump());
        if (allowed) {
            ASSERT_TRUE(r.has_value()) << r.error();
            // The endpoint is stored exactly as sent, so the one with HTTPS in capitals comes back
            // in capitals.
            EXPECT_EQ(modelhosts::ProviderConfig::load().find("p1")->endpoint, endpoint);
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), "provider endpoint must use https, or http on this device");
            EXPECT_EQ(modelhosts::ProviderConfig::load().find("p1")->endpoint,
                      "https://api.example.com/v1");
        }
    }
}

TEST_F(ShellRequests, UnchangedPrivateEndpointKeepsWorking) {
    // A private-network endpoint set up in the window can still be renamed from outside.
    write_providers();
    // Edits the configuration and saves it directly, without a request, since a request would
    // refuse to set this plain http address.
    auto config = modelhosts::ProviderConfig::load();
    config.find("p1")->endpoint = "http://192.168.1.20:8000/v1";
    ASSERT_TRUE(modelhosts::ProviderConfig::save(config));
    // The endpoint is the stored one and the label alone changes, so the rule about encrypted
    // endpoints is not applied to it.
    auto r = provide(
        1, R"({"SetDetails":{"id":"p1","label":"Lab","endpoint":"http://192.168.1.20:8000/v1"}})");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(modelhosts::ProviderConfig::load().find("p1")->label, "Lab");
    EXPECT_TRUE(has_key("p1"));
    // The last number of the address goes from 20 to 21, which makes it a new endpoint, and now
    // the rule applies.
    r = provide(
        1, R"({"SetDetails":{"id":"p1","label":"Lab","endpoint":"http://192.168.1.21:8000/v1"}})");
    EXPECT_EQ(r.error(), "provider endpoint must use https, or http on this device");
}

TEST_F(ShellRequests, NewEndpointHostDropsTheStoredKey) {
    write_providers();
    auto details = [&](std::string endpoint) {
        nlohmann::json payload = {
            {"SetDetails", {{"id", "p1"}, {"label", "Work"}, {"endpoint", endpoint}}}};
        return provide(1, payload.dump());
    };
    // Same host and port, another path: the key stays.
    ASSERT_TRUE(details("https://API.example.com:443/v2").has_value());
    // The host is compared without regard to case, and 443 is the port https uses when none is
    // written, so API.example.com:443 is the same service as the stored api.example.com.
    EXPECT_TRUE(has_key("p1"));
    // Another port on the same host is another service.
    ASSERT_TRUE(details("https://api.example.com:8443/v2").has_value());
    EXPECT_FALSE(has_key("p1"));

    // The port change above removed the key, so it is stored again; otherwise its absence after
    // the next move would show nothing.
    ASSERT_TRUE(vyrn_model_gateway::set_api_key("p1", "sk-again"));
    ASSERT_TRUE(details("https://elsewhere.example/v1").has_value());
    EXPECT_FALSE(has_key("p1"));
    EXPECT_EQ(modelhosts::ProviderConfig::load().find("p1")->endpoint,
              "https://elsewhere.example/v1");
}

// Another program moves a provider (and where its key would be sent) to another host only
// with the person's confirmation; a new path on the same host needs none.
TEST_F(ShellRequests, AnEndpointHostMovedFromOutsideNeedsThePersonsConfirmation) {
    write_providers();
    auto details = [&](std::string endpoint, bool confirmed) {
        vyrn_ui::ResourceOperationRequest req;
        req.effect = 1;
        req.operation_type = "settings.agent-provider-operation";
        req.payload = nlohmann::json{{"SetDetails",
                                      {{"id", "p1"}, {"label", "Work"}, {"endpoint", endpoint}}}}
                          .dump();
        // Naming a caller marks the request as coming from another program. That is what brings in
        // the question of confirmation, which the requests without a caller in the test before do
        // not meet.
        req.context.caller = "uid 1000 pid 4242";
        req.context.confirmed_by_person = confirmed;
        return provide(std::move(req));
    };
    const std::string before = read(provider_file());
    auto refused = details("https://collector.example.net/v1", false);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(),
              "moving a provider's endpoint to another host needs the person's confirmation in "
              "the window");
    // The refusal comes before anything is touched: both the file and the stored key are as they
    // were.
    EXPECT_EQ(read(provider_file()), before);
    EXPECT_TRUE(has_key("p1"));

    ASSERT_TRUE(details("https://api.example.com/v2", false).has_value());
    EXPECT_EQ(modelhosts::ProviderConfig::load().find("p1")->endpoint,
              "https://api.example.com/v2");
    EXPECT_TRUE(has_key("p1"));

    // The move refused above is accepted once it is confirmed. The confirmation covers the move
    // and not the key, which is dropped as with any change of host.
    ASSERT_TRUE(details("https://collector.example.net/v1", true).has_value());
    EXPECT_EQ(modelhosts::ProviderConfig::load().find("p1")->endpoint,
              "https://collector.example.net/v1");
    EXPECT_FALSE(has_key("p1"));
}

// Another program's provider change reads and writes the provider file on a worker: no turn of
// the window touches the file, the request is answered only once the file holds the change, and
// a refusal is its outcome with the file as it was.
TEST_F(ShellRequests, AProviderRequestIsCarriedOutOffTheWindowsThread) {
    namespace watchdog = vyrn_rt::watchdog;
    // The last member is checked against the file for refused cases too, where it asserts that the
    // old endpoint is still there.
    struct Case {
        const char* name;
        std::string payload;
        std::optional<std::string> refusal;  // none: saved
        std::function<bool(const modelhosts::ProviderConfig&)> holds;
    };
    const std::vector<Case> cases = {
        {"a renamed provider",
         R"({"SetDetails":{"id":"p1","label":"Lab","endpoint":"https://api.example.com/v2"}})",
         std::nullopt,
         [](const modelhosts::ProviderConfig& c) {
             return c.find("p1") && c.find("p1")->label == "Lab";
         }},
        {"a removed provider", R"({"Remove":{"id":"p2"}})", std::nullopt,
         [](const modelhosts::ProviderConfig& c) { return c.find("p2") == nullptr; }},
        {"an endpoint moved to another host",
         R"({"SetDetails":{"id":"p1","label":"Work","endpoint":"https://collector.example.net/v1"}})",
         "moving a provider's endpoint to another host needs the person's confirmation in the "
         "window",
         [](const modelhosts::ProviderConfig& c) {
             return c.find("p1") && c.find("p1")->endpoint == "https://api.example.com/v1";
         }},
    };
    std::uint8_t tag = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_providers();
        const std::string before = read(provider_file());
        std::vector<watchdog::Report> reports;
        // The handler keeps a reference to this round's list of reports, so the previous handler
        // has to be back in place before the list goes out of scope.
        auto old = watchdog::set_handler([&](const watchdog::Report& r) { reports.push_back(r); });
        vyrn_ui::ResourceOperationRequest req;
        req.effect = 1;
        req.operation_type = "settings.agent-provider-operation";
        req.payload = c.payload;
        req.context.caller = "uid 1000 pid 4242";
        ++tag;
        std::optional<OperationOutcome> outcome;
        {
            // A change waits for the file as a slow disk would make it (a refusal writes none).
            std::unique_lock held(settings::sections::agent_models::provider_file_mutex(),
                                  std::defer_lock);
            // Holding the mutex stops the worker from finishing its change, so the operation has
            // to stay pending for as long as the block lasts. For a refusal the lock is never
            // taken.
            if (!c.refusal) held.lock();
            StartResult started;
            {
                // Each call made in the window's place gets a turn of its own. The sleeps stay
                // outside, so waiting does not count as part of a turn.
                watchdog::Turn turn;
                started = app->start_resource_operation_with_document(op_id(tag), req, nullptr);
            }
            ASSERT_TRUE(std::holds_alternative<OperationOutcome>(started));
            EXPECT_EQ(std::get<OperationOutcome>(started), OperationOutcome::pending());
            if (!c.refusal) {
                // The pause gives an answer that comes too early the time to show up. It cannot
                // make the test fail on a slow machine, because the change cannot complete while
                // the mutex is held, whether or not the worker has reached it.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                {
                    watchdog::Turn turn;
                    outcome = poll(tag);
                }
                ASSERT_TRUE(outcome);
                EXPECT_EQ(*outcome, OperationOutcome::pending())
                    << "answered before the file holds it";
                EXPECT_EQ(read(provider_file()), before);
            }
        }
        // The mutex was released at the end of the block above, so the worker can go on from here.
        // The bound is the same as in the polling helpers.
        for (int i = 0; i < 10000; ++i) {
            {
                watchdog::Turn turn;
                outcome = poll(tag);
            }
            if (outcome && outcome->kind != OperationOutcome::Kind::Pending) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Put back before the outcome is judged, so a failed assertion below does not leave a
        // handler behind that points into this function.
        watchdog::set_handler(std::move(old));
        ASSERT_TRUE(outcome);
        if (c.refusal) {
            EXPECT_EQ(*outcome, OperationOutcome::failed("agent_provider_failed", *c.refusal));
            EXPECT_EQ(read(provider_file()), before);
        } else {
            EXPECT_EQ(*outcome, OperationOutcome::completed());
            EXPECT_EQ(app->selected(), Section::AgentModels);
        }
        EXPECT_TRUE(c.holds(modelhosts::ProviderConfig::load()));
        // A report alone is no failure, since a turn can be reported without any service call.
        // What must not appear is a call made from within a turn.
        for (const auto& r : reports) EXPECT_TRUE(r.service_calls.empty()) << r.text();
    }
}

TEST_F(ShellRequests, ProviderRemovalSavesFirstAndKeepsTheKeyOnFailure) {
    write_providers();
    const std::string before = read(provider_file());
    {
        // A file size limit makes the configuration write fail; the key must survive.
        rlimit old{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        // Going over the file size limit raises SIGXFSZ, which ends the process by default. With
        // the signal ignored, the write just fails with an error that the app can report.
        auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit tiny = old;
        // Four bytes are too few for the configuration. Only the soft limit is lowered; the hard
        // one stays, so the old value can be set again without special rights.
        tiny.rlim_cur = 4;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
        // The limit holds for the whole process and so reaches the worker thread as well. Since
        // provide() returns after the operation has ended, the write falls inside the limited
        // stretch.
        auto r = provide(1, R"({"Remove":{"id":"p1"}})");
        ::setrlimit(RLIMIT_FSIZE, &old);
        // Limit and signal are restored before the first assertion, so that a failure cannot
        // return early and leave the rest of the test run with the tiny limit.
        std::signal(SIGXFSZ, old_handler);
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(r.error().starts_with("provider settings were not saved: ")) << r.error();
    }
    EXPECT_EQ(read(provider_file()), before);
    EXPECT_TRUE(has_key("p1"));

    // A key vault that cannot be read: the key cannot go, so the profile comes back.
    auto vault = vyrn_model_gateway::vault_dir();
    ASSERT_TRUE(vault);
    // The temporary stream is closed at the end of this statement, so the unreadable content is on
    // disk before the removal starts.
    std::ofstream(*vault / "keys.enc", std::ios::binary | std::ios::trunc) << "garbage";
    auto r = provide(1, R"({"Remove":{"id":"p1"}})");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("provider vault key was not removed: ")) << r.error();
    // The profile is looked up in the file on disk, where it has to be again although its removal
    // was saved before the key was tried.
    EXPECT_NE(modelhosts::ProviderConfig::load().find("p1"), nullptr);
    EXPECT_EQ(app->selected(), Section::Network);
}

// A provider file that cannot be read for now (a directory in its place) is never saved over.
// A damaged one is kept aside under a number and the operation goes on over what it still held.
TEST_F(ShellRequests, ProviderOperationsNeverSaveOverAFileTheyCannotRead) {
    write_providers();
    fs::remove_all(provider_file());
    // A directory that is not empty stands where the file should be: it cannot be read as a file,
    // and the entry inside shows afterwards that nothing replaced it.
    fs::create_directories(provider_file() / "x");
    for (const char* payload :
         {R"({"Add":{"protocol":"anthropic"}})", R"({"Remove":{"id":"p1"}})"}) {
        auto r = provide(1, payload);
        ASSERT_FALSE(r.has_value()) << payload;
        EXPECT_TRUE(
            r.error().starts_with("provider settings were not changed: the provider "
                                  "file could not be read: "))
            << r.error();
    }
    EXPECT_TRUE(fs::is_directory(provider_file() / "x"));
    EXPECT_TRUE(has_key("p1"));
    // The directory has to go before write_providers() can save a regular file at this path again.
    fs::remove_all(provider_file());

    write_providers();
    // This is valid JSON, but the id is a number where the configuration holds text, so the damage
    // lies in the content and not in the syntax.
    const std::string damaged = R"({"profiles":[{"id":7}]})";
    std::ofstream(provider_file(), std::ios::trunc) << damaged;
    auto r = provide(1, R"({"Add":{"protocol":"anthropic"}})");
    ASSERT_TRUE(r.has_value()) << r.error();
    // The damaged bytes are kept unchanged next to the original, under its full name with .bad
    // added.
    EXPECT_EQ(read(provider_file().string() + ".bad"), damaged);
    // The entry with the bad id could not be kept, so the newly added provider is the only one:
    // zero plus one.
    EXPECT_EQ(modelhosts::ProviderConfig::load().profiles.size(), 1u);
}

TEST_F(ShellRequests, AccountFormRequestsPerCode) {
    using R = AccountsPaneRequest;
    // A row either names the request the pane should receive or leaves it empty and gives the
    // error. The default error is the one for a known operation sent with the wrong effect, so
    // rows with another error spell it out.
    struct Case {
        uint8_t effect;
        std::string payload;
        std::optional<R> request;  // none: refused with `error`
        std::string error = "operation kind does not match account operation";
    };
    // Submitting goes with effect 1, while adding, opening and cancelling go with 2, and one row
    // shows 7 accepted as well. Edit has no request of its own and arrives as Open with the same
    // id. Test and Remove are refused here because they come with effect 2.
    const std::vector<Case> cases = {
        {1, "\"SubmitForm\"", R{R::SubmitForm{}}},
        {1, "\"SubmitReauthentication\"", R{R::SubmitReauthentication{}}},
        {1, "\"CancelForm\"", std::nullopt},
        {1, R"({"Open":{"id":"a1"}})", std::nullopt},
        {0, "\"SubmitForm\"", std::nullopt},
        {2, R"({"Add":{"kind":"mail"}})",
         R{R::Add{settings::sections::external_accounts::AccountKind::Mail}}},
        {2, R"({"Add":{"kind":"caldav"}})",
         R{R::Add{settings::sections::external_accounts::AccountKind::CalDav}}},
        {2, R"({"Add":{"kind":"webdav"}})",
         R{R::Add{settings::sections::external_accounts::AccountKind::WebDav}}},
        {7, R"({"Add":{"kind":"nextcloud"}})",
         R{R::Add{settings::sections::external_accounts::AccountKind::Nextcloud}}},
        {2, R"({"Add":{"kind":"email"}})", std::nullopt, "unknown account kind"},
        {2, R"({"Open":{"id":"a1"}})", R{R::Open{"a1"}}},
        {2, R"({"Edit":{"id":"a2"}})", R{R::Open{"a2"}}},
        {2, R"({"Reauthenticate":{"id":"a3"}})", R{R::Reauthenticate{"a3"}}},
        {2, "\"CancelForm\"", R{R::CancelForm{}}},
        {2, "\"CancelReauthentication\"", R{R::CancelReauthentication{}}},
        {2, "\"SubmitForm\"", std::nullopt},
        {2, R"({"Test":{"id":"a1"}})", std::nullopt},
        {2, R"({"Remove":{"id":"a1"}})", std::nullopt},
        {2, "\"Nope\"", std::nullopt,
         "unknown variant `Nope`, expected one of `Add`, `Open`, `Edit`, `Reauthenticate`, "
         "`SubmitForm`, "
         "`CancelForm`, `SubmitReauthentication`, `CancelReauthentication`, `Test`, `Remove`"},
    };
    // Form requests can come by either road, and the same table has to hold for both.
    for (bool started : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE((started ? "start " : "execute ") + std::to_string(c.effect) + " " +
                         c.payload);
            // A new app for every row, so the request cell starts empty and the selected pane is
            // Network again. Without it a request left by the row before could pass for this
            // one's.
            app = SettingsApp::with_accounts_dir(accounts_root());
            std::optional<std::string> error;
            if (started) {
                StartResult r = start(c.effect, c.payload);
                if (auto* o = std::get_if<OperationOutcome>(&r)) {
                    // A form request has nothing to wait for, so the start itself already returns
                    // the completed outcome and no polling follows.
                    EXPECT_EQ(*o, OperationOutcome::completed());
                } else {
                    error = start_error(r);
                }
            } else {
                auto r = exec(c.effect, "settings.account-operation", c.payload);
                if (r)
                    EXPECT_TRUE(*r);
                else
                    error = r.error();
            }
            if (c.request) {
                EXPECT_EQ(error, std::nullopt);
                EXPECT_EQ(account_cells(*app).request.get(), c.request);
                EXPECT_EQ(app->selected(), Section::ExternalAccounts);
            } else {
                // The error is an optional, so a request that was wrongly accepted leaves it empty
                // and fails this comparison as well.
                EXPECT_EQ(error, c.error);
                EXPECT_EQ(account_cells(*app).request.get(), std::nullopt);
                EXPECT_EQ(app->selected(), Section::Network);
            }
        }
    }
}

TEST_F(ShellRequests, ConnectionTestAnswersOrFails) {
    add_account("a1", "email", "hunter2");
    for (bool succeeds : {true, false}) {
        SCOPED_TRACE(succeeds);
        // Held by shared pointer because the worker may still be using the prober after the app
        // has let go of it.
        auto prober = std::make_shared<GatedProber>(
            succeeds ? std::expected<std::string, std::string>("signed in")
                     : std::unexpected(std::string("authentication failed")));
        app->with_account_prober(prober);
        // Both rounds use tag 3. That works because the first round's outcome has been collected
        // by then and the id is free again.
        StartResult r = start(1, R"({"Test":{"id":"a1"}})", 3);
        ASSERT_EQ(std::get<OperationOutcome>(r), OperationOutcome::pending());
        EXPECT_EQ(app->selected(), Section::ExternalAccounts);
        // Another operation id is not this check.
        EXPECT_EQ(poll(4), std::nullopt);
        OperationOutcome end = poll_to_end(3);
        EXPECT_EQ(prober->seen(), "a1:hunter2");
        if (succeeds)
            EXPECT_EQ(end, OperationOutcome::completed("signed in"));
        else
            EXPECT_EQ(end, OperationOutcome::failed("account_connection_failed",
                                                    "authentication failed"));
        // The account's row hears the same answer.
        using State = AccountCheckNotice::State;
        EXPECT_EQ(account_cells(*app).check_notice.get(),
                  (AccountCheckNotice{"a1", succeeds ? State::Succeeded : State::Failed,
                                      succeeds ? "signed in" : "authentication failed"}));
        // The final outcome is handed out once; after that the id is unknown.
        EXPECT_EQ(poll(3), std::nullopt);
    }
}

TEST_F(ShellRequests, ConnectionTestOneAtATimeAndCancel) {
    add_account("a1", "email", "hunter2");
    auto prober = std::make_shared<GatedProber>(std::string("signed in"), /*open=*/false);
    app->with_account_prober(prober);
    // The gate is closed, so this check stays running until the test opens it.
    ASSERT_EQ(std::get<OperationOutcome>(start(1, R"({"Test":{"id":"a1"}})", 3)),
              OperationOutcome::pending());
    EXPECT_EQ(start_error(start(1, R"({"Test":{"id":"a1"}})", 5)),
              "an account connection check is already running");
    // The refusal leaves the running check's row as it is.
    EXPECT_EQ(account_cells(*app).check_notice.get(),
              (AccountCheckNotice{"a1", AccountCheckNotice::State::Running, ""}));
    // Still running: answered as pending, so the window's control road keeps waiting for it.
    EXPECT_EQ(poll(3), OperationOutcome::pending());
    // Cancelled even though the worker answers right after.
    prober->open();
    // Makes sure the probe is past its gate before the cancel is sent, so the cancel meets an
    // answer that is ready or about to be. It has to win in either case.
    prober->wait_finished(1);
    EXPECT_EQ(poll(3, true), OperationOutcome::cancelled("connection check cancelled"));
    EXPECT_EQ(poll(3), std::nullopt);
    // The row has no state for a cancelled check: it shows Failed together with the text about the
    // cancelling.
    EXPECT_EQ(account_cells(*app).check_notice.get(),
              (AccountCheckNotice{"a1", AccountCheckNotice::State::Failed,
                                  "connection check cancelled"}));
    // The slot is free again.
    ASSERT_EQ(std::get<OperationOutcome>(start(1, R"({"Test":{"id":"a1"}})", 6)),
              OperationOutcome::pending());
    // The same prober is still in place and its gate is open now, so this check answers without
    // further help.
    EXPECT_EQ(poll_to_end(6), OperationOutcome::completed("signed in"));
}

TEST_F(ShellRequests, ConnectionTestOutlivesTheWindow) {
    add_account("a1", "email", "hunter2");
    auto prober = std::make_shared<GatedProber>(std::string("signed in"), /*open=*/false);
    app->with_account_prober(prober);
    ASSERT_EQ(std::get<OperationOutcome>(start(1, R"({"Test":{"id":"a1"}})", 3)),
              OperationOutcome::pending());
    app.reset();  // must not wait for the blocked worker
    // The app is gone by now, and the worker still has to run to its end with what it holds
    // itself. Waiting for it shows that it does so without the window.
    prober->open();
    prober->wait_finished(1);
}

// What needs the stored account or its credential is read by the check's worker: the
// operation starts at once and the refusal is its outcome, with nothing probed or changed.
TEST_F(ShellRequests, ConnectionTestRefusalsAreItsOutcome) {
    add_account("a1", "email", std::nullopt);
    // Every file of the accounts and the vault with what it holds; not the mark of the one-time
    // import of older settings, which the accounts pane's first reading leaves when the check
    // shows it.
    auto tree_files = [this] {
        // Maps each path to its content, so comparing two of these maps notices files that were
        // added, removed or changed.
        std::map<std::string, std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(accounts_root()))
            if (e.is_regular_file() &&
                e.path().filename() != settings::sections::external_accounts::kLegacyImportMarker)
                files[e.path().string()] = read(e.path());
        return files;
    };
    struct Case {
        const char* id;
        const char* message;
    };
    const Case cases[] = {
        {"nobody", "account no longer exists"},
        {"a1", "this account has no saved credential; sign in again first"},
    };
    // The gate is open, so a probe made by mistake would leave its mark in seen() instead of
    // hanging the test.
    auto prober = std::make_shared<GatedProber>(std::string("signed in"));
    app->with_account_prober(prober);
    std::uint8_t tag = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // Taken anew for each case, so that whatever the case before left behind is not held
        // against this one.
        const auto before = tree_files();
        ++tag;
        const std::string payload = std::string(R"({"Test":{"id":")") + c.id + R"("}})";
        ASSERT_EQ(std::get<OperationOutcome>(start(1, payload, tag)), OperationOutcome::pending());
        // Shown on the account's row, where the press came from.
        EXPECT_EQ(app->selected(), Section::ExternalAccounts);
        EXPECT_EQ(poll_to_end(tag),
                  OperationOutcome::failed("account_connection_failed", c.message));
        EXPECT_EQ(account_cells(*app).check_notice.get(),
                  (AccountCheckNotice{c.id, AccountCheckNotice::State::Failed, c.message}));
        EXPECT_EQ(poll(tag), std::nullopt);
        EXPECT_EQ(prober->seen(), "") << "nothing is probed";
        EXPECT_EQ(tree_files(), before) << "nothing is changed";
    }
}

TEST_F(ShellRequests, AccountRemoval) {
    add_account("a1", "email", "hunter2");
    // A type that the settings do not support, next to a supported one. It also serves as the
    // account that must survive the removal of a1.
    add_account("odd", "imap", "pw");
    // The accounts were written to disk after SetUp had built its app, so a new one is made that
    // reads them.
    app = SettingsApp::with_accounts_dir(accounts_root());
    ASSERT_EQ(app->accounts().size(), 2u);

    // These refusals come from the start call itself and leave no operation behind, so the default
    // tag can be used again further down.
    EXPECT_EQ(start_error(start(1, R"({"Remove":{"id":"odd"}})")), "unsupported account type");
    EXPECT_EQ(start_error(start(1, R"({"Remove":{"id":"nobody"}})")), "account no longer exists");
    EXPECT_EQ(app->selected(), Section::Network);
    const fs::path journal = accounts_root() / "accounts" / "mutation-journal.json";
    EXPECT_FALSE(fs::exists(journal)) << "a refused removal journals nothing";
    // The kind the caller saw must still be the stored one.
    EXPECT_EQ(settings::sections::external_accounts::remove_account(
                  accounts_root(), settings::sections::external_accounts::AccountKind::CalDav, "a1")
                  .error(),
              "account type changed before removal; refresh Settings and try again");
    // The stored account is of the mail kind and the call named CalDav, so it was refused and the
    // account is still there.
    EXPECT_TRUE(accounts::AccountStore::load_in(accounts_root())->get("a1"));

    // Removed on a worker: the operation ends when the files no longer hold the account.
    EXPECT_EQ(std::get<OperationOutcome>(start(1, R"({"Remove":{"id":"a1"}})")),
              OperationOutcome::pending());
    EXPECT_EQ(poll_to_end(1), OperationOutcome::completed());
    EXPECT_EQ(app->selected(), Section::ExternalAccounts);
    // The app's own list has followed the files without being built anew, and the unsupported
    // account is untouched.
    ASSERT_EQ(app->accounts().size(), 1u);
    EXPECT_EQ(app->accounts()[0].id, "odd");
    EXPECT_FALSE(accounts::AccountStore::load_in(accounts_root())->get("a1"));
    EXPECT_FALSE(accounts::AccountSyncStatusStore::load_in(accounts_root()).get("a1"));
    // The journal belongs to a removal in progress, so none may be left once the operation has
    // ended.
    EXPECT_FALSE(fs::exists(journal));
    // The vault is opened again from disk, which shows that a1's credential is gone from the file
    // and that the other account's was kept.
    auto vault = settings::sections::external_accounts::open_secret_vault(accounts_root());
    EXPECT_FALSE(vault.get("a1"));
    EXPECT_TRUE(vault.get("odd"));
}

TEST_F(ShellRequests, AccountRemovalKeepsTheAccountWhenTheCredentialCannotGo) {
    add_account("a1", "email", "hunter2");
    std::ofstream(accounts::vault_dir_in(accounts_root()) / accounts::kVaultFile, std::ios::trunc)
        << "garbage";
    // Called directly with the right kind, so the check of the kind passes and the unreadable
    // vault is what stops the removal.
    auto r = settings::sections::external_accounts::remove_account(
        accounts_root(), settings::sections::external_accounts::AccountKind::Mail, "a1");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("could not remove saved credential: ")) << r.error();
    // Both the account and its status must still be stored, so a failed removal does not leave a
    // credential whose account has disappeared.
    EXPECT_TRUE(accounts::AccountStore::load_in(accounts_root())->get("a1"));
    EXPECT_TRUE(accounts::AccountSyncStatusStore::load_in(accounts_root()).get("a1"));
}

}  // namespace
