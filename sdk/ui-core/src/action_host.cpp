/*
 * Applies one typed action to a document and keeps on the host what the latest successful one was.
 * A failed encoding or dispatch is logged and leaves that record untouched. A single observer,
 * shared by the whole process, can be told of each success; the heads it compares with must be
 * read before the dispatch changes the document.
 */
#include "vyrn_ui/action_host.h"

#include "vyrn_rt/log.h"
#include "vyrn_ui/action_emitter.h"

namespace vyrn_ui {

namespace detail {
void warn_backlog_full(std::string_view resource_id, std::string_view action) {
    vyrn_rt::log::warn("vyrn_ui::action_host",
                       "control invocation backlog full; evicting oldest intent",
                       {{"resource", resource_id}, {"action", action}});
}
}  // namespace detail

namespace bound_dispatch {

namespace {
Observer& observer() {
    static Observer o;
    return o;
}
}  // namespace

void set_observer(Observer o) { observer() = std::move(o); }

std::optional<TypedActionBefore> typed_action_before(const crdt::Document& doc) {
    // Without an observer the heads are not read here, and the empty result also skips the report
    // later.
    if (!observer()) return std::nullopt;
    return TypedActionBefore{doc.heads()};
}

void report_typed_action(const crdt::Document& doc, const TypedActionBefore& before,
                         const std::vector<crdt::ChangeHash>& heads_after) {
    // Checked again, since the observer may have been cleared after the first heads were taken.
    if (observer()) observer()(doc, before, heads_after);
}

}  // namespace bound_dispatch

void ActionHost::dispatch_with_context(
    crdt::Document& doc, std::string_view type_name,
    std::expected<vyrn_actions::EncodedAction, vyrn_actions::ActionError> encoded,
    vyrn_actions::TypedAction& action, std::optional<vyrn_actions::ActionContext> context) {
    auto fail = [&](const vyrn_actions::ActionError& e) {
        vyrn_rt::log::warn("vyrn_ui::action_host", "action dispatch failed",
                           {{"error", e.display_string()}, {"action_type", type_name}});
    };
    if (!encoded) {
        fail(encoded.error());
        return;
    }
    auto before_record = bound_dispatch::typed_action_before(doc);
    std::vector<crdt::ChangeHash> before = before_record ? before_record->heads : doc.heads();
    std::vector<uint8_t> actor(doc.actor().begin(), doc.actor().end());

    // With no default, the caller's context passes through as it is; if that is empty too, ctx
    // stays empty and the plain dispatch_by runs below.
    std::optional<vyrn_actions::ActionContext> ctx;
    if (!default_context_) {
        ctx = std::move(context);
    } else if (context) {
        ctx = context->enriched_by(*default_context_);
    } else {
        ctx = *default_context_;
    }

    vyrn_actions::LocalTransport transport;
    auto outcome =
        ctx ? vyrn_actions::dispatch_by_with_context(doc, action, *encoded, transport,
                                                     std::move(actor), *ctx)
            : vyrn_actions::dispatch_by(doc, action, *encoded, transport, std::move(actor));
    if (!outcome) {
        fail(outcome.error());
        return;
    }
    if (before_record) bound_dispatch::report_typed_action(doc, *before_record, doc.heads());
    // Set only while empty: two successes taking the heads from A to B to C leave A here.
    if (!heads_before_) heads_before_ = std::move(before);
    // Moved only now, as the dispatch above still reads it.
    last_action_ = std::move(*encoded);
    last_used_context_ = ctx.has_value();
}

}  // namespace vyrn_ui
