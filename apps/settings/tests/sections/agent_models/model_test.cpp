// The Agent Models model without a window, over a scripted model service: every operation ends
// under its own key, the buttons' confirmations, the refresh while work is pending, and the
// typed API keys wiped with the model.

#include "sections/agent_models/model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "resources_device_test_env.h"
#include "sections/agent_models/test_env.h"
#include "settings/control_document.h"
#include "vyrn_ui/widget/control.h"

namespace {

using namespace settings::sections::agent_models;
// Named apart: a file batched with this one may bring another section's control names.
namespace agent_models_control = settings::sections::agent_models::control;
using M = settings::sections::agent_models::AgentModelOperation;
namespace cw = vyrn_ui::widget::control_doc;

// Stands in for the model manager. A command changes nothing in the scripted snapshot: it is
// logged, then accepted or refused, so a test that wants a new state must write it into `snap`
// itself.
class ScriptedService : public LocalModelBackend {
  public:
    // Guards the members below, which a read or command can reach while the test thread holds the
    // other end. Tests take it too when they change `snap` under a model that may be reading.
    std::mutex mu;
    std::expected<LocalModelSnapshot, std::string> snap;
    std::vector<std::string> calls;
    std::optional<std::string> refuse;  // every command fails with this
    int reads = 0;

    // Counts and answers under one lock, so a read counted after a change to `snap` is sure to
    // have returned the changed value.
    std::expected<LocalModelSnapshot, std::string> snapshot() override {
        std::lock_guard l(mu);
        ++reads;
        return snap;
    }
    // Records the command before looking at `refuse`, so a refused command still shows up in
    // `calls`. An empty `calls` therefore means the model turned the operation down itself and
    // never reached the service.
    Status log(std::string s) {
        std::lock_guard l(mu);
        calls.push_back(std::move(s));
        if (refuse) return std::unexpected(*refuse);
        return {};
    }
    Status install(const LocalModelPackage& p) override {
        return log("install " + p.id + " " + p.revision);
    }
    Status start(const std::string& id) override { return log("start " + id); }
    Status stop(const std::string& id) override { return log("stop " + id); }
    Status remove(const std::string& id) override { return log("remove " + id); }
    Status stage_accelerator() override { return log("stage"); }
};

// A parse failure marks the test as failed but lets it run on with an empty snapshot. The error
// text is evaluated only in that failing case, as a good result holds no error to read.
LocalModelSnapshot fixture(std::string_view json) {
    auto s = parse_local_model_snapshot(json);
    EXPECT_TRUE(s.has_value()) << s.error();
    return s.value_or(LocalModelSnapshot{});
}

// Drives the model by hand: nothing moves unless a test calls sync, directly or through settle.
// Operations enter through `inbox` and report to `status`, while button presses enter through
// `doc`.
class AgentModelsModelTest : public device_resources_test::DeviceEnv {
  protected:
    void SetUp() override {
        DeviceEnv::SetUp();
        using namespace agent_models_test;
        // One model for each situation the tests need: running, stopped, failed at its own
        // revision r5, and downloading. The recommendation that snapshot_json adds is org/qwen-7b
        // at r1, and Delta's unfinished download is what counts as pending work.
        service->snap = fixture(snapshot_json({model_json("org/qwen-7b", "Qwen 7B", ready(true)),
                                               model_json("b", "Beta", ready(false)),
                                               model_json("c", "Gamma", failed_phase("bad"), "r5"),
                                               model_json("d", "Delta", downloading(1, 4))},
                                              "available"));
    }
    // Attaches both cells before the first sync, then returns only once the first snapshot and the
    // providers have been read.
    void make(AgentModelsTiming timing = AgentModelsTiming()) {
        model = std::make_unique<AgentModelsModel>(service, false, timing);
        model->attach_inbox(inbox);
        model->attach_status(status);
        settle();
    }
    // Syncs until nothing runs.
    void settle() {
        // Syncs before it checks, so something just posted gets a sync before the model can pass
        // for idle. It gives up after 400 rounds of 5 ms, about two seconds plus the time spent in
        // sync.
        for (int i = 0; i < 400; ++i) {
            model->sync(doc);
            if (model->loaded() && !model->refreshing() && !model->busy() &&
                !model->provider_work_running() && model->providers())
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "the model did not settle";
    }
    // Posts `op` as the shell does and answers its outcome ("running" when none came).
    std::string run(const M& op) {
        const std::string key = settings::operation_status_key(op);
        // Publishes Running first so that an outcome left from an earlier operation cannot be
        // taken for this one's. If the model reports nothing, this value remains and the answer is
        // "running".
        status.publish(settings::DeviceLocalStatus{settings::DeviceLocalStatus::Running{key}});
        inbox.publish(settings::PaneOperation{op});
        settle();
        auto s = status.get();
        // An outcome under another operation's key comes back as "wrong key", which matches no
        // expected text and so fails the comparison.
        if (auto* ok = std::get_if<settings::DeviceLocalStatus::Succeeded>(&s.value))
            return ok->key == key ? "ok: " + ok->message : "wrong key";
        if (auto* f = std::get_if<settings::DeviceLocalStatus::Failed>(&s.value))
            return f->key == key ? "failed: " + f->message : "wrong key";
        return "running";
    }
    // Unlike run, this leaves the status cell alone, so a test can tell whether a press reported
    // anything there.
    void press(std::string_view key) {
        cw::write_bool(doc, key, true);
        settle();
    }
    // Empties the log as it answers, so each check sees only the commands sent since the last one.
    std::vector<std::string> calls() {
        std::lock_guard l(service->mu);
        return std::exchange(service->calls, {});
    }

    std::shared_ptr<ScriptedService> service = std::make_shared<ScriptedService>();
    settings::PaneInboxCell inbox;
    settings::OperationStatusCell status;
    crdt::Document doc;
    // Declared last and so destroyed first, while the service, cells and document it was given
    // still exist.
    std::unique_ptr<AgentModelsModel> model;
};

TEST_F(AgentModelsModelTest, EveryOperationEndsUnderItsOwnKey) {
    make();
    struct Case {
        M op;
        std::string outcome;
        std::vector<std::string> calls;
    };
    // Install is checked against the recommendation: r1 matches and is sent, r0 is not. The others
    // are checked against the listed model, its phase and, for Retry, its revision: "c" is at r5,
    // so r4 is turned down. A retry reaches the service as an install.
    const Case cases[] = {
        {M::StageAccelerator{},
         "ok: Accelerator setup request accepted by the local model manager",
         {"stage"}},
        {M::Install{"org/qwen-7b", "r1"},
         "ok: Model installation request accepted by the local model manager",
         {"install org/qwen-7b r1"}},
        {M::Install{"org/qwen-7b", "r0"},
         "failed: Installation could not start: the package is not the one recommended for this "
         "device",
         {}},
        {M::Install{"other", "r1"},
         "failed: Installation could not start: the package is not the one recommended for this "
         "device",
         {}},
        {M::Stop{"org/qwen-7b"},
         "ok: Stop request accepted by the local model manager",
         {"stop org/qwen-7b"}},
        {M::Start{"b"}, "ok: Start request accepted by the local model manager", {"start b"}},
        {M::Retry{"c", "r5"},
         "ok: Retry install request accepted by the local model manager",
         {"install c r5"}},
        // Confirmed by its caller: no second press.
        {M::Remove{"b"},
         "ok: Remove\u2026 request accepted by the local model manager",
         {"remove b"}},
        {M::Start{"org/qwen-7b"},
         "failed: Start failed: not offered while the model is running",
         {}},
        {M::Stop{"b"}, "failed: Stop failed: not offered while the model is ready", {}},
        {M::Remove{"d"},
         "failed: Remove\u2026 failed: not offered while the model is downloading",
         {}},
        {M::Start{"gone"}, "failed: Start failed: the local model is not installed", {}},
        {M::Retry{"c", "r4"},
         "failed: Retry install failed: the installed revision has changed; refresh and try again",
         {}},
    };
    // The cases do not build on each other, because the snapshot stays as scripted: "b" is still
    // listed and ready after its removal was accepted, which the refused start below relies on.
    for (const auto& c : cases) {
        SCOPED_TRACE(settings::operation_status_key(c.op));
        EXPECT_EQ(run(c.op), c.outcome);
        EXPECT_EQ(calls(), c.calls);
    }
    // A refused command ends as a failure with the service's text, in the notice as well.
    service->refuse = "model service refused start";
    EXPECT_EQ(run(M::Start{"b"}), "failed: Start failed: model service refused start");
    EXPECT_EQ(model->status_line(), "Start failed: model service refused start");
}

TEST_F(AgentModelsModelTest, OperationsWaitForTheFirstReadAndASuccessReadsAgain) {
    make();
    const int reads = service->reads;
    EXPECT_EQ(run(M::Start{"b"}), "ok: Start request accepted by the local model manager");
    // Exactly one more read: the success triggers it, and the default refresh interval is not
    // expected to add another.
    EXPECT_EQ(service->reads, reads + 1);
    // A failed read after a successful command: the success stands, the notice tells.
    service->snap = std::unexpected(std::string("socket closed"));
    // Stop is still offered because the model judges it by the snapshot it already holds, where
    // org/qwen-7b is running. Only the read that follows meets the error.
    EXPECT_EQ(run(M::Stop{"org/qwen-7b"}), "ok: Stop request accepted by the local model manager");
    EXPECT_FALSE(model->service_available());
    EXPECT_EQ(model->status_line(), "Could not refresh local models: socket closed");
    // The last snapshot is kept.
    EXPECT_EQ(model->snapshot().models.size(), 4u);
}

TEST_F(AgentModelsModelTest, WindowRemovalTakesTwoPressesAndSetupAConfirmation) {
    make();
    const std::string remove_b = model_action_key("b", ModelAction::Remove);
    const std::string remove_c = model_action_key("c", ModelAction::Remove);
    press(remove_b);
    EXPECT_EQ(model->pending_removal(), "b");
    // The size comes from the package's installed_bytes: 1610612736 / 1073741824 = 1.5 GiB, not
    // the 4 GiB download size.
    EXPECT_EQ(model->status_line(),
              "Remove Beta? This deletes its 1.5 GiB local snapshot. Tasks and workspace data are "
              "unchanged.");
    // Another model's press arms that one instead.
    press(remove_c);
    EXPECT_EQ(model->pending_removal(), "c");
    // Two presses have been made, but on different models, so neither counts as a confirmation.
    EXPECT_TRUE(calls().empty());
    press(remove_c);
    EXPECT_EQ(calls(), std::vector<std::string>{"remove c"});
    EXPECT_FALSE(model->pending_removal());

    // Confirm without the confirmation open does nothing; setup opens it, cancel closes it.
    press(agent_models_control::kConfirm);
    EXPECT_TRUE(calls().empty());
    press(agent_models_control::kSetup);
    EXPECT_EQ(model->pending_setup(), "org/qwen-7b");
    press(agent_models_control::kCancel);
    EXPECT_FALSE(model->pending_setup());
    press(agent_models_control::kSetup);
    press(agent_models_control::kConfirm);
    // The id and revision both come from the recommendation; the press itself carries neither.
    EXPECT_EQ(calls(), std::vector<std::string>{"install org/qwen-7b r1"});
    EXPECT_FALSE(model->pending_setup());

    // A press while no operation runs reports nothing.
    press(model_action_key("b", ModelAction::Start));
    EXPECT_EQ(calls(), std::vector<std::string>{"start b"});
    // Nothing here went through run, so the cell still holds its starting value, and an outcome
    // published by any of the presses would have replaced it.
    EXPECT_TRUE(std::holds_alternative<settings::DeviceLocalStatus::Idle>(status.get().value));
}

TEST_F(AgentModelsModelTest, PendingWorkIsReadAgainUntilItEnds) {
    {
        // Before the interval is up nothing is read, and the model says when to look again.
        AgentModelsTiming timing;
        timing.refresh = std::chrono::hours(1);
        make(timing);
        ASSERT_TRUE(has_pending_local_work(model->snapshot()));
        const int reads = service->reads;
        for (int i = 0; i < 5; ++i) model->sync(doc);
        EXPECT_EQ(service->reads, reads);
        // A missing answer becomes 0 ms and fails the comparison. The bound is 59 minutes rather
        // than 60 because part of the hour has already passed since the read.
        EXPECT_GT(model->next_poll().value_or(std::chrono::milliseconds(0)),
                  std::chrono::minutes(59));
    }
    AgentModelsTiming timing;
    timing.refresh = std::chrono::milliseconds(0);
    // Not built through make: with a zero interval and a download pending, reads follow one
    // another and settle might never find the model at rest.
    model = std::make_unique<AgentModelsModel>(service, false, timing);
    // With the interval up each sync after a read starts the next one.
    const auto read_again = [&] {
        // Takes the count anew on each call, so only a read made after this point can end the
        // wait.
        const int reads = service->reads;
        for (int i = 0; i < 400 && service->reads == reads; ++i) {
            model->sync(doc);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return service->reads > reads;
    };
    EXPECT_TRUE(read_again());
    // The download finished: once that is read, reading stops.
    {
        std::lock_guard l(service->mu);
        // Removes Delta, the last in the list and the only one downloading. The three left are
        // ready or failed, which is not pending work.
        service->snap->models.pop_back();
    }
    EXPECT_TRUE(read_again());
    // The read has been counted but perhaps not yet taken in by the model. Settling can succeed
    // now that no further read is due.
    settle();
    const int after = service->reads;
    EXPECT_FALSE(model->next_poll().has_value());
    // The interval is still zero, so only the absence of pending work keeps these syncs from
    // reading.
    for (int i = 0; i < 5; ++i) model->sync(doc);
    EXPECT_FALSE(model->refreshing());
    EXPECT_EQ(service->reads, after);
}

TEST_F(AgentModelsModelTest, AServiceThatCannotBeReadShowsNothingOfIt) {
    service->snap = std::unexpected(std::string("model service is unavailable: not installed"));
    make();
    // make has settled by now, so a failed first read still counts as loaded; otherwise operations
    // would go on waiting for it.
    EXPECT_FALSE(model->service_available());
    EXPECT_TRUE(model->snapshot().models.empty());
    EXPECT_FALSE(model->snapshot().recommendation);
    // An operation now fails at once rather than waiting.
    EXPECT_EQ(run(M::Start{"b"}), "failed: Start failed: the local model is not installed");
}

TEST_F(AgentModelsModelTest, TypedKeysAreWipedWithTheModel) {
    make();
    // Holding this pointer keeps the buffer alive after the model is gone, which is what lets the
    // test look inside it.
    auto key = model->api_key_buffer("p1");
    {
        std::lock_guard l(key->mutex);
        key->text = "sk-secret-value-long-enough-for-the-heap";
    }
    // Address and length are taken before the reset: afterwards the text is empty, and a loop over
    // its size would check nothing.
    const char* data = key->text.data();
    const std::size_t size = key->text.size();
    model.reset();
    EXPECT_TRUE(key->text.empty());
    // The memory that held it is zeros (the buffer still owns it).
    for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(data[i], '\0') << i;
}

}  // namespace
