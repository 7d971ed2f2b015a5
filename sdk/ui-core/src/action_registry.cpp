/*
 * Keeps a table of action decoders by name and uses it to turn encoded actions into typed ones.
 * Dispatch goes through decode, which goes through find, so a decoder has to be inserted under an
 * action's type name before such an action can be decoded or dispatched.
 */
#include "vyrn_ui/action_registry.h"

namespace vyrn_ui {

void ActionRegistry::insert(std::string_view name, vyrn_actions::ActionDecoder::Fn decoder) {
    vyrn_actions::ActionDecoder entry(std::string(name), std::move(decoder));
    // Inserting a name again replaces its decoder in place, so a pointer that find returned
    // earlier then sees the new one.
    auto it = decoders_.find(name);
    if (it != decoders_.end()) {
        it->second = std::move(entry);
    } else {
        decoders_.emplace(std::string(name), std::move(entry));
    }
}

const vyrn_actions::ActionDecoder* ActionRegistry::find(std::string_view name) const {
    auto it = decoders_.find(name);
    return it == decoders_.end() ? nullptr : &it->second;
}

std::vector<std::string> ActionRegistry::names() const {
    std::vector<std::string> out;
    out.reserve(decoders_.size());
    for (const auto& [name, _] : decoders_) out.push_back(name);
    return out;
}

std::expected<std::unique_ptr<vyrn_actions::TypedAction>, vyrn_actions::ActionError>
ActionRegistry::decode(const vyrn_actions::EncodedAction& encoded) const {
    const auto* decoder = find(encoded.action_type);
    if (!decoder)
        return std::unexpected(vyrn_actions::ActionError::unknown_action(encoded.action_type));
    return decoder->decode(encoded.payload);
}

std::expected<vyrn_actions::DispatchOutcome, vyrn_actions::ActionError> ActionRegistry::dispatch(
    crdt::Document& doc, const vyrn_actions::EncodedAction& encoded,
    vyrn_actions::ActionTransport& transport, std::vector<uint8_t> actor,
    std::optional<vyrn_actions::ActionContext> context) const {
    auto action = decode(encoded);
    // A failed decode returns here, before the document or the transport is handed on.
    if (!action) return std::unexpected(std::move(action.error()));
    // The context is moved out, so it is usable only inside this branch.
    if (context) {
        return vyrn_actions::dispatch_by_with_context(doc, **action, encoded, transport,
                                                      std::move(actor), std::move(*context));
    }
    return vyrn_actions::dispatch_by(doc, **action, encoded, transport, std::move(actor));
}

}  // namespace vyrn_ui
