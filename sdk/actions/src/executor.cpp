/*
 * Applies an action to the document, hands a record of it to a transport, and reports which of the
 * two steps failed. Both dispatch functions go through run and differ only in whether a context
 * travels with the action. Apart from that path, a decoder turns a payload into an action object,
 * and find_exported looks up a resource's spec by id.
 */
#include "vyrn_actions/executor.h"

#include "vyrn_actions/binding.h"

namespace vyrn_actions {

TypedAction::~TypedAction() = default;
ActionTransport::~ActionTransport() = default;

std::expected<void, std::string> LocalTransport::replicate(const DispatchRecord& record) {
    records_.push_back(record);
    return {};
}

namespace {

std::expected<DispatchOutcome, ActionError> run(crdt::Document& doc, TypedAction& action,
                                                EncodedAction encoded, ActionTransport& transport,
                                                std::vector<uint8_t> actor,
                                                std::optional<ActionContext> context) {
    // Applied before sending, so an action the document refuses is not replicated. A transport
    // error, in turn, reaches the caller after the document has changed; nothing is undone here.
    if (auto applied = action.apply(doc); !applied) {
        return std::unexpected(ActionError::apply(std::move(applied.error())));
    }
    // The encoded action and the context are copied because the outcome below still needs them;
    // the actor is moved, this being its last use.
    DispatchRecord record{encoded, std::move(actor), context};
    if (auto sent = transport.replicate(record); !sent) {
        return std::unexpected(ActionError::transport(std::move(sent.error())));
    }
    return DispatchOutcome{std::move(encoded), action.debug_string(), std::move(context)};
}

}  // namespace

std::expected<DispatchOutcome, ActionError> dispatch_by(crdt::Document& doc, TypedAction& action,
                                                        EncodedAction encoded,
                                                        ActionTransport& transport,
                                                        std::vector<uint8_t> actor) {
    return run(doc, action, std::move(encoded), transport, std::move(actor), std::nullopt);
}

std::expected<DispatchOutcome, ActionError> dispatch_by_with_context(
    crdt::Document& doc, TypedAction& action, EncodedAction encoded, ActionTransport& transport,
    std::vector<uint8_t> actor, ActionContext context) {
    return run(doc, action, std::move(encoded), transport, std::move(actor), std::move(context));
}

std::expected<std::unique_ptr<TypedAction>, ActionError> ActionDecoder::decode(
    std::string_view payload) const {
    if (!fn_) return std::unexpected(ActionError::decode(name_, "no decoder"));
    try {
        auto out = fn_(name_, payload);
        // A success holding a null pointer becomes an error, so callers may dereference a success.
        // An error from the decoder function itself passes through unchanged.
        if (out && !*out)
            return std::unexpected(ActionError::decode(name_, "decoder gave no action"));
        return out;
    } catch (const std::exception& e) {
        return std::unexpected(ActionError::decode(name_, e.what()));
    }
}

namespace detail {

const ActionSpec* find_exported(const Resource& resource, std::string_view action) {
    for (const auto& spec : resource.actions()) {
        if (spec.id == action) return &spec;
    }
    return nullptr;
}

}  // namespace detail

}  // namespace vyrn_actions
