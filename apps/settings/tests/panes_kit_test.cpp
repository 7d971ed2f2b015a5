// The kit panes use for work off the window's thread: a worker's answer, a slot whose newer call
// supersedes the older, and the operation cells a pane answers the shell through.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "sections/devices_sync/operation.h"
#include "sections/network/operation.h"
#include "sections/power/operation.h"
#include "settings/panes/operation_cells.h"
#include "settings/panes/worker.h"

namespace {

using namespace std::chrono_literals;
using settings::DeviceLocalStatus;
using settings::PaneOperation;
using settings::panes::OperationCells;
using settings::panes::Worker;
using settings::panes::WorkerSlot;
using settings::sections::devices_sync::DeviceMeshOperation;
using settings::sections::power::PowerOperation;

// Bounds a broken test; an answer that comes never waits this long.
constexpr auto kKitWait = 30s;

// A call held until the test lets it answer.
class Gate {
  public:
    void open() {
        {
            std::lock_guard l(mu_);
            open_ = true;
        }
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock l(mu_);
        cv_.wait_for(l, kKitWait, [&] { return open_; });
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = false;
};

template <class T>
std::optional<T> poll_until(WorkerSlot<T>& slot) {
    const auto end = std::chrono::steady_clock::now() + kKitWait;
    while (std::chrono::steady_clock::now() < end) {
        if (auto v = slot.poll()) return v;
        std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
}

std::string failed(const char* what) { return std::string("failed: ") + what; }

TEST(PanesWorker, WhatTheCallHoldsIsGoneBeforeItsAnswerAndAThrowAnswersWithTheFallback) {
    // Stands for a secret's copy: the pane must never see the answer while the copy lives.
    auto held = std::make_shared<int>(7);
    std::weak_ptr<int> copy = held;
    auto w = Worker<std::string>::start([held = std::move(held)] { return std::to_string(*held); },
                                        failed);
    ASSERT_TRUE(w.wait_for(kKitWait));
    EXPECT_TRUE(copy.expired());
    EXPECT_EQ(w.take(), "7");

    auto thrown = Worker<std::string>::start(
        []() -> std::string { throw std::runtime_error("no service"); }, failed);
    ASSERT_TRUE(thrown.wait_for(kKitWait));
    EXPECT_EQ(thrown.take(), "failed: no service");
}

TEST(PanesWorker, ASlotTakesOnlyTheNewestCallsAnswerEvenWhenTheOlderAnswersLater) {
    WorkerSlot<std::string> slot;
    EXPECT_FALSE(slot.running());
    EXPECT_EQ(slot.poll(), std::nullopt);

    // Shared with the calls, which may outlive a test that failed.
    auto older_gate = std::make_shared<Gate>();
    auto newer_gate = std::make_shared<Gate>();
    // The older call's fallback goes with its thread's body, after its answer is stored.
    auto older_body = std::make_shared<int>(0);
    std::weak_ptr<int> older_alive = older_body;
    slot.start(
        [gate = older_gate] {
            gate->wait();
            return std::string("older");
        },
        [body = std::move(older_body)](const char* what) { return failed(what); });
    slot.start(
        [gate = newer_gate] {
            gate->wait();
            return std::string("newer");
        },
        failed);
    // The older call answers first: its answer is never taken.
    older_gate->open();
    const auto end = std::chrono::steady_clock::now() + kKitWait;
    while (!older_alive.expired() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(older_alive.expired());
    EXPECT_EQ(slot.poll(), std::nullopt);
    EXPECT_TRUE(slot.running());

    newer_gate->open();
    EXPECT_EQ(poll_until(slot), "newer");
    // Taken once; the slot is free.
    EXPECT_FALSE(slot.running());
    EXPECT_EQ(slot.poll(), std::nullopt);
}

std::string key_of(const DeviceMeshOperation& op) {
    return settings::operation_status_key("settings.device-mesh-operation", op);
}

DeviceLocalStatus running(std::string key) {
    return DeviceLocalStatus{DeviceLocalStatus::Running{std::move(key)}};
}

TEST(PanesOperationCells, AnOperationIsTakenOnceAndAnsweredOnlyWhileItsKeyRuns) {
    OperationCells cells;
    const DeviceMeshOperation op = DeviceMeshOperation::SetRole{"home-peer"};
    const std::string key = key_of(op);
    // Without the shell's cells nothing is taken and nothing published, yet the pane's own
    // change may report under its key.
    EXPECT_EQ(cells.take<DeviceMeshOperation>(), std::nullopt);
    EXPECT_EQ(cells.reporting_key(key), key);

    settings::PaneInboxCell inbox{std::nullopt};
    settings::OperationStatusCell status{DeviceLocalStatus{}};
    cells.attach_inbox(inbox);
    cells.attach_status(status);
    inbox.publish(PaneOperation{op});
    status.publish(running(key));
    EXPECT_EQ(cells.take<DeviceMeshOperation>(), op);
    EXPECT_EQ(inbox.get(), std::nullopt);
    EXPECT_EQ(cells.take<DeviceMeshOperation>(), std::nullopt) << "taken once";

    // Another operation's outcome is not this one's answer.
    const std::string other = key_of(DeviceMeshOperation::SetRole{"personal"});
    EXPECT_EQ(cells.reporting_key(other), std::nullopt);
    cells.report(other, "done");
    EXPECT_EQ(status.get(), running(key));

    cells.report(key, std::unexpected(std::string("refused")));
    EXPECT_EQ(status.get(), (DeviceLocalStatus{DeviceLocalStatus::Failed{key, "refused"}}));
    // Answered once: the status no longer runs it.
    cells.report(key, "late");
    EXPECT_EQ(status.get(), (DeviceLocalStatus{DeviceLocalStatus::Failed{key, "refused"}}));
}

TEST(PanesOperationCells, AnotherPanesOperationStaysAndAnAbandonedOneIsForgotten) {
    OperationCells cells;
    settings::PaneInboxCell inbox{std::nullopt};
    settings::OperationStatusCell status{DeviceLocalStatus{}};
    cells.attach_inbox(inbox);
    cells.attach_status(status);

    const PaneOperation power{PowerOperation{PowerOperation::SetAutoSuspend{true}}};
    inbox.publish(power);
    EXPECT_EQ(cells.take<settings::sections::network::NetworkOperation>(), std::nullopt);
    EXPECT_EQ(inbox.get(), power);
    EXPECT_EQ(cells.take<PowerOperation>(), PowerOperation{PowerOperation::SetAutoSuspend{true}});

    struct Handed {
        std::string key;
    };
    std::optional<Handed> handed = Handed{"settings.power-operation:a"};
    status.publish(running("settings.power-operation:a"));
    cells.drop_abandoned(handed);
    EXPECT_TRUE(handed.has_value());
    // The shell gave up on it (its time ran out).
    status.publish(DeviceLocalStatus{DeviceLocalStatus::Idle{}});
    cells.drop_abandoned(handed);
    EXPECT_FALSE(handed.has_value());
}

}  // namespace
