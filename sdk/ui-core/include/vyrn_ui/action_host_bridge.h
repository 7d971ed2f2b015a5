#pragma once
// The UI-thread side of the action host: runs the requests that other programs send through
// the host's socket against the root widget, between frames.
//
// - list / show: one look at the root's published tree (`resources`), also handed to the host,
//   whose own thread answers reads from it while this thread does other work. The look is
//   taken again only when the window may have changed: a change through the host, a change of
//   the control document, input, a value a worker published (and the host does not use a look
//   older than a second). A `show` of a resource outside the tree asks the root to place it
//   (`placed_resource_by_id`). A client's reads that come before its changes in one pump run
//   before the pump's changes (requests of different clients are concurrent), so they share
//   one look.
// - invoke: the action's spec encodes the arguments. Invokes of different clients in one pump
//   are concurrent: each finds its resource as the pump's first look at it saw it (a crowd
//   invoking one section builds it once); a client's own second change in a pump looks again.
//   An action whose encoded type has a handler in the App's registry ("settings.action", also
//   when a fixed toggle names it as its operation type) is applied to the window's control
//   document through the registry; every other one is started as a resource operation with the
//   action spec's effect code and polled each pump until it has an outcome.
// - operation / poll: a resource operation by type and payload, then its outcome.
// - The root runs one device-local operation at a time and refuses another as busy: such an
//   operation from outside waits its turn in a short queue (within the time an operation may
//   take), taken round-robin over the calling programs, so one program that repeats an
//   operation cannot hold the device from the others. The queue moves on at the start of a
//   pump, after the window's own controls had their chance at the end of the last turn. A
//   program that already has several operations waiting, or a full queue, gets "busy".
// - Destructive or privileged actions from outside wait for the person to allow them on a
//   confirmation card over the window (Enter allows, Escape denies); they are refused when the
//   program runs headless or nobody answers within the time-out, unless the program was
//   started with VYRN_ACTIONS_TRUST_CALLERS=1.
//
// Everything here runs on the UI thread; the host's own thread only moves lines.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "vyrn_actions/args.h"
#include "vyrn_actions/executor.h"
#include "vyrn_actions/host.h"
#include "vyrn_actions/published.h"
#include "vyrn_actions/resource.h"
#include "vyrn_rt/durable.h"
#include "vyrn_ui/events.h"
#include "vyrn_ui/geometry.h"
#include "vyrn_ui/widget.h"

namespace crdt {
class Document;
}

namespace vyrn_ui {

class FrameDriver;
class Scene;
class TextRenderer;
class Theme;
struct SyncContext;
namespace app {
class App;
}

struct ActionHostOptions {
    bool headless = false;
    // Outside callers are trusted: destructive and privileged actions run without a card.
    bool trust_callers = false;
    std::chrono::milliseconds confirmation_timeout{60'000};
    // How long a request waits for a kept read it needs (a snapshot of a service a worker
    // reads) before it is answered with what is there.
    std::chrono::milliseconds read_timeout{10'000};
    // How long an invoke or operation request waits for the operation's outcome.
    std::chrono::milliseconds operation_timeout{30'000};
    // Finished operations stay pollable this long.
    std::chrono::milliseconds keep_finished{300'000};
    // One request of every client the host admits (`max_clients`) per pump, so a crowd of
    // clients is served in one round with one save and one frame.
    size_t max_requests_per_pump = 512;
    // Makes the directories a pump's save wrote into durable (vyrn_rt::sync_directories);
    // called on the durability thread before the answers of that save go out. Tests hold it.
    std::function<void(const std::vector<std::filesystem::path>&)> sync_directories;
    // Device-local operations waiting for their turn: all together, and of one program.
    size_t max_waiting_operations = 64;
    size_t max_waiting_per_caller = 4;
    // Answers a search request: {"provider":..,"hits":[..]} or an error text. When unset the
    // root's search providers are asked (`search_limited`), hits in provider order.
    std::function<std::expected<vyrn_actions::Json, std::string>(
        Widget& root, std::string_view query, size_t limit)>
        search;
};

// Hex text of an operation id (32 lower-case digits) and back.
std::string operation_id_hex(const OperationId& id);
std::optional<OperationId> parse_operation_id(std::string_view hex);

// JSON form of an outcome as the host protocol sends it.
vyrn_actions::Json outcome_json(const OperationOutcome& outcome);

class ActionHostBridge {
  public:
    ActionHostBridge(std::unique_ptr<vyrn_actions::host::ActionHost> host, app::App* app,
                     crdt::Document* document, ActionHostOptions options);
    ~ActionHostBridge();
    ActionHostBridge(const ActionHostBridge&) = delete;
    ActionHostBridge& operator=(const ActionHostBridge&) = delete;

    // Starts the host for `app_id` at the default socket path when the App asks to serve it;
    // wakes the loop on each request. Logs why and answers null when it cannot start.
    static std::unique_ptr<ActionHostBridge> start_for(const std::string& app_id, app::App& app,
                                                       crdt::Document* document, bool headless);

    // Runs queued requests, polls running operations and expires confirmations. Answers true
    // when the confirmation card appeared, changed or went away (the window needs a redraw).
    bool pump(Widget& root, SyncContext& ctx);
    bool pump(FrameDriver& driver);

    // How soon the loop must pump without a wake: when a caller waiting for an operation or a
    // card stops waiting, and now and then while an operation runs or waits its turn. Requests
    // and outcomes wake the loop themselves.
    std::optional<std::chrono::milliseconds> wait_hint() const;
    // The person used the window: the published look is taken again before the next read.
    void note_input() { input_since_look_ = true; }
    // Requests taken and run since the start.
    uint64_t requests_run() const { return requests_run_; }

    // The confirmation card.
    bool confirmation_open() const;
    // The card's text lines (title, then the body), for tests and accessibility.
    std::vector<std::string> confirmation_text() const;
    // Allows or denies the request on the card; false when no card is open.
    bool resolve_confirmation(bool allow);
    // Input while the card is open: Enter allows, Escape denies, clicks on its buttons; every
    // event is consumed so the window below stays still. `ui_scale` maps window positions.
    bool handle_event(const Event& event, double ui_scale = 1.0);
    // Draws the card (with a dimmed window behind) in logical coordinates of `viewport`.
    void draw_confirmation(Scene& scene, TextRenderer& text, const Theme& theme, Size viewport);
    // Draws the card over the driver's last frame; false when no card is open.
    bool draw_over(FrameDriver& driver);

    vyrn_actions::host::ActionHost& host() { return *host_; }

    // Answers a "present" request: brings the window forward for a start of the program that
    // would show `instance` (what its window shows), or says why not. Without one (headless)
    // such a request is refused: there is no window.
    using Presenter = std::function<std::optional<std::string>(std::string_view instance)>;
    void set_presenter(Presenter presenter) { presenter_ = std::move(presenter); }

  private:
    struct Confirmation;
    struct RunningOperation;
    struct WaitingOperation;

    // `req` may be moved from when the request was taken on (it is not parked then).
    void run_request(Widget& root, SyncContext& ctx, vyrn_actions::host::HostRequest& req);
    void run_list(Widget& root, SyncContext& ctx, const vyrn_actions::host::HostRequest& req);
    void run_show(Widget& root, SyncContext& ctx, const vyrn_actions::host::HostRequest& req);
    void run_invoke(Widget& root, SyncContext& ctx, vyrn_actions::host::HostRequest& req);
    void run_operation(Widget& root, SyncContext& ctx, const vyrn_actions::host::HostRequest& req);
    void run_poll(Widget& root, const vyrn_actions::host::HostRequest& req);
    void run_search(Widget& root, const vyrn_actions::host::HostRequest& req);
    void run_present(const vyrn_actions::host::HostRequest& req);
    static std::expected<vyrn_actions::Json, std::string> search_providers(Widget& root,
                                                                           std::string_view query,
                                                                           size_t limit);
    // Applies (staged, see `apply_staged`) or starts an encoded action of `spec` with the
    // caller's context.
    void dispatch_encoded(Widget& root, vyrn_actions::host::HostRequest req,
                          const vyrn_actions::ActionSpec& spec,
                          const vyrn_actions::EncodedAction& encoded,
                          vyrn_actions::ActionContext context);
    // Starts an operation, or queues it when the root is busy or others wait before it.
    void start_operation(Widget& root, const vyrn_actions::host::HostRequest& req,
                         EffectCode effect, const std::string& type, const std::string& payload,
                         const vyrn_actions::ActionContext& context, bool wait);
    // Starts `w` on the root; false (and nothing answered) when the root is still busy.
    bool try_start(Widget& root, WaitingOperation& w);
    // Starts waiting operations, one program after another, while the root takes them; answers
    // those whose time ran out.
    void start_waiting(Widget& root);
    void poll_operations(Widget& root);
    // Saves what this pump's settings actions changed, once, and then answers them: done when
    // durable (after the durability thread synced the directories written), "not_saved" with
    // the reason when not.
    void settle_and_answer(Widget& root);
    // Answers the changes whose files the committer could not write ("not_saved"), once the
    // window took the loss: the root settled again (a section puts the stored value back) and
    // the published tree was let go, so what the caller asks next shows what is stored.
    void answer_lost(Widget& root);
    void run_durability();
    bool expire_confirmations();
    vyrn_actions::ActionContext outside_context(const vyrn_actions::host::HostRequest& req,
                                                bool confirmed) const;

    // A destructive or privileged action of the published tree, by the operation type it sends.
    struct MarkedAction {
        std::string id;
        bool destructive = false;
    };
    // The marked actions, found once per look at the tree (building the whole tree is the
    // costly part of a raw operation request). Keyed by "<type>#<variant>" when the action's
    // payload variant is known, else by the type alone.
    const std::map<std::string, MarkedAction, std::less<>>& marked_types(Widget& root,
                                                                         SyncContext& ctx);
    // The current look at the root's published tree, taken (and handed to the host) when
    // there is none.
    const vyrn_actions::PublishedTree& published(Widget& root, SyncContext& ctx);
    const std::vector<vyrn_actions::Resource>& published_tree(Widget& root, SyncContext& ctx);
    // Drops the look (here and at the host): something changed.
    void forget_published();
    // Whether the window may have changed since the look was taken.
    bool look_outdated() const;
    // The pump's requests with each client's reads that come before any of its changes first.
    static std::vector<vyrn_actions::host::HostRequest> reads_first(
        std::vector<vyrn_actions::host::HostRequest> batch);

    // Whether the request running now waits for a kept read instead of answering: a read that
    // is not current was noted since it began (or the tree it shares was built from one), and
    // its deadline has not passed. Then it is parked and runs again when woken.
    bool park_instead();

    using Clock = std::chrono::steady_clock;
    struct Parked {
        vyrn_actions::host::HostRequest request;
        Clock::time_point deadline;
    };
    std::deque<Parked> parked_;
    Clock::time_point request_deadline_{};
    std::uint64_t unread_mark_ = 0;
    bool parked_now_ = false;
    // The published tree was built from a read that is not current.
    bool tree_unread_ = false;

    std::unique_ptr<vyrn_actions::host::ActionHost> host_;
    app::App* app_;
    crdt::Document* document_;
    ActionHostOptions options_;
    std::deque<std::unique_ptr<Confirmation>> confirmations_;
    std::map<OperationId, std::unique_ptr<RunningOperation>> operations_;
    std::optional<std::map<std::string, MarkedAction, std::less<>>> marked_types_;
    std::shared_ptr<const vyrn_actions::PublishedTree> look_;
    // What the look was taken after: the document's change count and the news of workers.
    uint64_t look_changes_ = 0;
    uint64_t look_news_ = 0;
    bool input_since_look_ = false;
    Presenter presenter_;
    // The resources this pump's invokes found, by id, and the clients that changed something
    // in this pump (their next invoke looks again).
    std::map<std::string, std::optional<vyrn_actions::Resource>, std::less<>> pump_resources_;
    // The pump's resources that were built from a read that is not current.
    std::set<std::string, std::less<>> pump_unread_;
    std::set<uint64_t> changed_by_;
    // Device-local operations waiting for the root, in the order they came.
    std::deque<std::unique_ptr<WaitingOperation>> waiting_;
    // The program whose waiting operation started last (round-robin by program).
    uint64_t last_turn_ = 0;
    // Card geometry of the last draw (logical coordinates), for pointer hits.
    Rect allow_rect_{};
    Rect deny_rect_{};
    bool pointer_down_on_card_ = false;
    uint64_t next_operation_ = 1;
    uint64_t requests_run_ = 0;
    // Registered actions of this pump's invokes, waiting to be applied together: before
    // anything else reads the document (another request than a concurrent invoke, a client's
    // second change, the save).
    struct Staged {
        vyrn_actions::host::HostRequest request;
        std::string action;
        vyrn_actions::EncodedAction encoded;
        vyrn_actions::ActionContext context;
    };
    std::vector<Staged> staged_;
    // Applies the staged actions in their order. Of those that set the same value
    // (`TypedAction::sets_only`) only the last one the handler accepts is applied; the ones it
    // replaced are checked and answered as applied, and are applied after all when that last
    // one fails.
    void apply_staged();
    // This pump's encodings of invokes on its first look (by resource, action and arguments)
    // and its decoded actions that only set a value (by type and payload): a crowd sending the
    // same few values encodes and decodes each once.
    std::map<std::string, std::expected<vyrn_actions::EncodedAction, std::string>, std::less<>>
        pump_encoded_;
    std::map<std::pair<std::string, std::string>, std::shared_ptr<vyrn_actions::TypedAction>>
        pump_decoded_;
    // Settings actions applied in this pump, answered once their change is saved.
    struct Unsaved {
        vyrn_actions::host::HostRequest request;
        std::string action;
        vyrn_actions::Json answer;
        // What was dispatched, read back once it is settled.
        std::string action_type;
        std::string payload;
    };
    std::vector<Unsaved> unsaved_;
    // Saves written but not yet durable: the directories to sync and the writes the committer
    // finishes (their errors answer in place of done), then the answers to send.
    struct Durable {
        std::vector<std::filesystem::path> directories;
        std::vector<vyrn_rt::DeferredDirectorySyncs::WriteWait> writes;
        // Every write the window handed over before is finished first (an operation's); one
        // handed over after the first `writes_from` that failed answers in place of done.
        bool all_writes = false;
        std::uint64_t writes_from = 0;
        std::vector<std::pair<vyrn_actions::host::HostRequest, vyrn_actions::Json>> answers;
    };
    // Sends `answer` once the writes the window made before it are durable; "not_saved" when
    // one of those handed over after the first `writes_from` failed.
    void answer_when_durable(const vyrn_actions::host::HostRequest& req, vyrn_actions::Json answer,
                             std::uint64_t writes_from);
    // Under durable_m_: hands `d` to the durability thread, which is made with the first save
    // (a window that no program changes makes none).
    void queue_durable_locked(Durable d);
    std::mutex durable_m_;
    std::condition_variable durable_cv_;
    std::deque<Durable> durable_;
    // "not_saved" answers the durability thread left for the window's thread to send.
    std::vector<std::pair<vyrn_actions::host::HostRequest, vyrn_actions::Json>> lost_;
    // The durability thread is syncing a batch.
    bool durable_busy_ = false;
    bool durable_stop_ = false;
    // The durability thread was asked for; it has left (it touches nothing of the bridge after).
    bool durability_started_ = false;
    bool durability_ended_ = false;
    std::condition_variable durability_ended_cv_;
};

}  // namespace vyrn_ui
