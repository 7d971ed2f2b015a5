#pragma once
// The person's road from a control to its action.
//
// A bound control that the person moves queues an invocation of its action. After each batch
// of input events, before the next sync and layout, the loop hands the tree's queued
// invocations to the road, which runs each the way an invoke from another program runs: the
// action's spec encodes the arguments; a type with a handler in the App's registry
// ("settings.action") is applied to the window's control document; any other type is started
// as a resource operation on the root widget and polled until it has an outcome, so the root's
// one-at-a-time lock is released as soon as it ends. The person's own click needs no
// confirmation card.
//
// A start the root refuses as busy (StartError::busy) is kept and tried again on every poll,
// newest value per control: a drag that outruns a slow device ends on the last value the
// person chose instead of snapping back. A start refused for any other reason is logged and
// dropped (the control's pane shows what was applied).
//
// Everything here runs on the UI thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vyrn_actions/args.h"
#include "vyrn_ui/widget.h"

namespace crdt {
class Document;
}

namespace vyrn_ui {

struct SyncContext;
namespace app {
class App;
}

class ControlRoad {
  public:
    ControlRoad(app::App* app, crdt::Document* document);
    ~ControlRoad();
    ControlRoad(const ControlRoad&) = delete;
    ControlRoad& operator=(const ControlRoad&) = delete;

    // Takes every invocation the tree has queued and runs it. Answers how many were taken.
    size_t drain(Widget& root, SyncContext& ctx);
    // Polls the operations the road started and retries the starts that were refused as busy.
    void poll(Widget& root, SyncContext& ctx);
    // How soon the loop must turn without a wake: when a start that waits behind a busy
    // operation gives up, and now and then while an operation runs. Outcomes wake the loop
    // themselves.
    std::optional<std::chrono::milliseconds> wait_hint() const;
    // How often running operations are asked without a wake.
    static constexpr std::chrono::milliseconds kRunningPoll{100};

    // What became of the last invocation the road ran, for tests and the log.
    struct Result {
        enum class Kind : uint8_t {
            Applied,
            Started,
            Completed,
            Failed,
            Refused,
            Waiting,
            Skipped
        };
        Kind kind = Kind::Skipped;
        std::string resource_id;
        std::string action;
        std::string message;
    };
    const std::optional<Result>& last_result() const { return last_; }
    // Operations started by the road that have no outcome yet, and starts waiting to retry.
    size_t running() const { return running_.size(); }
    size_t waiting() const { return waiting_.size(); }

    // How long a start refused as busy keeps being retried.
    void set_retry_limit(std::chrono::milliseconds limit) { retry_limit_ = limit; }

  private:
    struct Running {
        OperationId id{};
        std::string resource_id;
        std::string action;
    };
    struct Waiting {
        vyrn_actions::ControlInvocation invocation;
        std::chrono::steady_clock::time_point first_refused;
    };

    void run(Widget& root, SyncContext& ctx, vyrn_actions::ControlInvocation inv,
             std::optional<std::chrono::steady_clock::time_point> first_refused);
    void note(Result::Kind kind, const vyrn_actions::ControlInvocation& inv, std::string message);

    app::App* app_;
    crdt::Document* document_;
    std::vector<Running> running_;
    std::vector<Waiting> waiting_;
    std::optional<Result> last_;
    std::chrono::milliseconds retry_limit_{60'000};
    uint64_t next_id_ = 1;
};

}  // namespace vyrn_ui
