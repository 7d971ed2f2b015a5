#pragma once
// The UI-thread side of the action host: runs the requests that other programs send through
// the host's socket against the root widget, between frames.
//
// - list / show: the root's published tree (`resources`), built at most once per pump and again
//   only after a request that can change it; `show` first asks the root to place the one
//   resource (`placed_resource_by_id`), which needs no whole tree, and keeps its answer as
//   long as the tree. A client's reads that come before its changes in one pump run before the
//   pump's changes (requests of different clients are concurrent), so they share one look.
// - invoke: the action's spec encodes the arguments. An action whose encoded type has a
//   handler in the App's registry ("settings.action", also when a fixed toggle names it as its
//   operation type) is applied to the window's control document through the registry; every
//   other one is started as a resource operation with the action spec's effect code and polled
//   each pump until it has an outcome.
// - operation / poll: a resource operation by type and payload, then its outcome.
// - Destructive or privileged actions from outside wait for the person to allow them on a
//   confirmation card over the window (Enter allows, Escape denies); they are refused when the
//   program runs headless or nobody answers within the time-out, unless the program was
//   started with VYRN_ACTIONS_TRUST_CALLERS=1.
//
// Everything here runs on the UI thread; the host's own thread only moves lines.

#include <chrono>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vyrn_actions/args.h"
#include "vyrn_actions/host.h"
#include "vyrn_actions/resource.h"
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
    // How long an invoke or operation request waits for the operation's outcome.
    std::chrono::milliseconds operation_timeout{30'000};
    // Finished operations stay pollable this long.
    std::chrono::milliseconds keep_finished{300'000};
    // One request of every client the host admits (`max_clients`) per pump, so a crowd of
    // clients is served in one round with one save and one frame.
    size_t max_requests_per_pump = 256;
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
    // card stops waiting, and now and then while an operation runs. Requests and outcomes
    // wake the loop themselves.
    std::optional<std::chrono::milliseconds> wait_hint() const;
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

  private:
    struct Confirmation;
    struct RunningOperation;

    void run_request(Widget& root, SyncContext& ctx, const vyrn_actions::host::HostRequest& req);
    void run_list(Widget& root, SyncContext& ctx, const vyrn_actions::host::HostRequest& req);
    void run_show(Widget& root, SyncContext& ctx, const vyrn_actions::host::HostRequest& req);
    void run_invoke(Widget& root, SyncContext& ctx, const vyrn_actions::host::HostRequest& req);
    void run_operation(Widget& root, const vyrn_actions::host::HostRequest& req);
    void run_poll(Widget& root, const vyrn_actions::host::HostRequest& req);
    void run_search(Widget& root, const vyrn_actions::host::HostRequest& req);
    static std::expected<vyrn_actions::Json, std::string> search_providers(Widget& root,
                                                                           std::string_view query,
                                                                           size_t limit);
    // Applies or starts an encoded action of `spec` with the caller's context.
    void dispatch_encoded(Widget& root, const vyrn_actions::host::HostRequest& req,
                          const vyrn_actions::ActionSpec& spec,
                          const vyrn_actions::EncodedAction& encoded,
                          const vyrn_actions::ActionContext& context);
    void start_operation(Widget& root, const vyrn_actions::host::HostRequest& req,
                         EffectCode effect, const std::string& type, const std::string& payload,
                         const vyrn_actions::ActionContext& context, bool wait);
    void poll_operations(Widget& root);
    // Saves what this pump's settings actions changed, once, and then answers them: done when
    // saved, "not_saved" with the reason when not.
    void settle_and_answer(Widget& root);
    bool expire_confirmations();
    vyrn_actions::ActionContext outside_context(const vyrn_actions::host::HostRequest& req,
                                                bool confirmed) const;

    // A destructive or privileged action of the published tree, by the operation type it sends.
    struct MarkedAction {
        std::string id;
        bool destructive = false;
    };
    // The marked actions, found once per pump (building the whole tree is the costly part of a
    // raw operation request, and requests of one pump see the same tree). Keyed by
    // "<type>#<variant>" when the action's payload variant is known, else by the type alone.
    const std::map<std::string, MarkedAction, std::less<>>& marked_types(Widget& root);
    // The root's whole published tree, kept for the rest of the pump until a request changes
    // something (many readers in one pump share one build).
    const std::vector<vyrn_actions::Resource>& published_tree(Widget& root, SyncContext& ctx);
    // Drops the published tree and the `show` answers kept since the last change.
    void forget_published();
    // The pump's requests with each client's reads that come before any of its changes first.
    static std::vector<vyrn_actions::host::HostRequest> reads_first(
        std::vector<vyrn_actions::host::HostRequest> batch);

    std::unique_ptr<vyrn_actions::host::ActionHost> host_;
    app::App* app_;
    crdt::Document* document_;
    ActionHostOptions options_;
    std::deque<std::unique_ptr<Confirmation>> confirmations_;
    std::map<OperationId, std::unique_ptr<RunningOperation>> operations_;
    std::optional<std::map<std::string, MarkedAction, std::less<>>> marked_types_;
    std::optional<std::vector<vyrn_actions::Resource>> tree_;
    // `show` answers by resource id as sent, kept like the tree (readers of one pump share
    // them).
    std::map<std::string, std::string, std::less<>> shown_;
    // Card geometry of the last draw (logical coordinates), for pointer hits.
    Rect allow_rect_{};
    Rect deny_rect_{};
    bool pointer_down_on_card_ = false;
    uint64_t next_operation_ = 1;
    uint64_t requests_run_ = 0;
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
};

}  // namespace vyrn_ui
