#include "vyrn_ui/control_road.h"

#include <algorithm>

#include "action_dispatch.h"
#include "crdt/document.h"
#include "vyrn_actions/resource.h"
#include "vyrn_rt/log.h"
#include "vyrn_ui/frame.h"

namespace vyrn_ui {

namespace {

using Clock = std::chrono::steady_clock;

// A control button runs its own handler when pressed; its invocation only names the button for
// callers outside the window, so running it here would do the work twice.
constexpr std::string_view kControlResourcePrefix = "vyrn.control:";

vyrn_actions::ActionContext person_context() {
    vyrn_actions::ActionContext ctx;
    ctx.label = "control in the window";
    // The person moved the control: nobody else is there to confirm it.
    ctx.confirmed_by_person = true;
    return ctx;
}

bool same_control(const vyrn_actions::ControlInvocation& a,
                  const vyrn_actions::ControlInvocation& b) {
    return a.resource_id == b.resource_id && a.action == b.action;
}

}  // namespace

ControlRoad::ControlRoad(app::App* app, crdt::Document* document)
    : app_(app), document_(document) {}

ControlRoad::~ControlRoad() = default;

void ControlRoad::note(Result::Kind kind, const vyrn_actions::ControlInvocation& inv,
                       std::string message) {
    last_ = Result{kind, inv.resource_id, inv.action, std::move(message)};
}

size_t ControlRoad::drain(Widget& root, SyncContext& ctx) {
    size_t taken = 0;
    // A control keeps one invocation at a time, and a widget may queue more while another is
    // run; the bound keeps a tree that queues on every take from spinning.
    while (taken < 256) {
        auto inv = root.take_control_invocation();
        if (!inv) break;
        ++taken;
        // A newer value for a control whose start waits replaces the waiting one.
        std::erase_if(waiting_, [&](const Waiting& w) { return same_control(w.invocation, *inv); });
        run(root, ctx, std::move(*inv), std::nullopt);
    }
    return taken;
}

void ControlRoad::run(Widget& root, SyncContext& ctx, vyrn_actions::ControlInvocation inv,
                      std::optional<Clock::time_point> first_refused) {
    if (inv.resource_id.starts_with(kControlResourcePrefix)) {
        note(Result::Kind::Skipped, inv, "the control ran its own handler");
        return;
    }
    auto resource = dispatch::find_resource(root, ctx, inv.resource_id);
    if (!resource) {
        vyrn_rt::log::warn("vyrn::ui", "control road: no published resource",
                           {{"resource", inv.resource_id}, {"action", inv.action}});
        note(Result::Kind::Failed, inv, "no published resource");
        return;
    }
    const vyrn_actions::ActionSpec* spec = resource->action(inv.action);
    if (!spec) {
        vyrn_rt::log::warn("vyrn::ui", "control road: no such action",
                           {{"resource", inv.resource_id}, {"action", inv.action}});
        note(Result::Kind::Failed, inv, "no such action");
        return;
    }
    auto encoded = spec->encode(inv.args);
    if (!encoded) {
        vyrn_rt::log::warn("vyrn::ui", "control road: arguments refused",
                           {{"resource", inv.resource_id},
                            {"action", inv.action},
                            {"error", encoded.error().display_string()}});
        note(Result::Kind::Refused, inv, encoded.error().display_string());
        return;
    }

    if (dispatch::is_registered(app_, *encoded)) {
        crdt::Document* doc = ctx.document ? ctx.document : document_;
        if (!doc) {
            note(Result::Kind::Failed, inv, "no control document");
            return;
        }
        auto done = dispatch::apply_registered(*app_, *doc, *encoded, person_context());
        if (!done) {
            vyrn_rt::log::warn("vyrn::ui", "control road: action failed",
                               {{"resource", inv.resource_id},
                                {"action", inv.action},
                                {"error", done.error().display_string()}});
            note(Result::Kind::Failed, inv, done.error().display_string());
            return;
        }
        note(Result::Kind::Applied, inv, done->summary);
        return;
    }

    OperationId id = dispatch::fresh_operation_id(next_id_++);
    ResourceOperationRequest req{spec->effect_code(), encoded->action_type, encoded->payload,
                                 person_context()};
    StartResult started = root.start_resource_operation_with_document(
        id, req, ctx.document ? ctx.document : document_);
    if (std::holds_alternative<NotTaken>(started)) {
        vyrn_rt::log::debug("vyrn::ui", "control road: nothing takes the operation",
                            {{"type", encoded->action_type}, {"resource", inv.resource_id}});
        note(Result::Kind::Skipped, inv, "not taken");
        return;
    }
    if (auto* e = std::get_if<StartError>(&started)) {
        auto since = first_refused.value_or(Clock::now());
        if (e->busy && Clock::now() - since < retry_limit_) {
            note(Result::Kind::Waiting, inv, e->message);
            waiting_.push_back(Waiting{std::move(inv), since});
            return;
        }
        vyrn_rt::log::info(
            "vyrn::ui", "control road: refused",
            {{"resource", inv.resource_id}, {"action", inv.action}, {"error", e->message}});
        note(Result::Kind::Refused, inv, e->message);
        return;
    }
    const auto& outcome = std::get<OperationOutcome>(started);
    if (outcome.kind != OperationOutcome::Kind::Pending) {
        note(outcome.kind == OperationOutcome::Kind::Completed ? Result::Kind::Completed
                                                               : Result::Kind::Failed,
             inv, outcome.message);
        return;
    }
    note(Result::Kind::Started, inv, {});
    running_.push_back(Running{id, inv.resource_id, inv.action});
}

void ControlRoad::poll(Widget& root, SyncContext& ctx) {
    const vyrn_actions::ActionContext context = person_context();
    for (auto it = running_.begin(); it != running_.end();) {
        auto outcome = root.poll_resource_operation(it->id, false, context);
        if (!outcome) {
            // Nobody knows the operation any more (its pane went away): nothing to wait for.
            it = running_.erase(it);
            continue;
        }
        if (outcome->kind == OperationOutcome::Kind::Pending) {
            ++it;
            continue;
        }
        vyrn_actions::ControlInvocation inv{it->resource_id, it->action, {}};
        note(outcome->kind == OperationOutcome::Kind::Completed ? Result::Kind::Completed
                                                                : Result::Kind::Failed,
             inv, outcome->message);
        it = running_.erase(it);
    }
    if (waiting_.empty()) return;
    auto retry = std::move(waiting_);
    waiting_.clear();
    for (auto& w : retry) run(root, ctx, std::move(w.invocation), w.first_refused);
}

std::optional<std::chrono::milliseconds> ControlRoad::wait_hint() const {
    // A running operation's outcome and the end of the operation a start waits behind are
    // published by the pane, which wakes the loop; a waiting start still gives up in time. An
    // operation whose work does not wake the loop is still seen ending, a little later: only
    // while something runs, so an idle window sleeps.
    std::optional<std::chrono::milliseconds> wait;
    if (!running_.empty()) wait = kRunningPoll;
    for (const auto& w : waiting_) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(w.first_refused + retry_limit_ -
                                                                 Clock::now());
        left = std::max(left, std::chrono::milliseconds(0));
        wait = wait ? std::min(*wait, left) : left;
    }
    return wait;
}

}  // namespace vyrn_ui
