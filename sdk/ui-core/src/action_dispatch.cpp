/*
 * Finds the resource an action belongs to and applies registered typed actions to a document. Both
 * apply functions dispatch under the document's own actor with a transport that accepts each
 * record and drops it, so a change lands in that document alone. They differ in who decodes: one
 * leaves it to the App's registry, the other takes an action the caller has decoded.
 */
#include "action_dispatch.h"

#include <random>

#include "crdt/document.h"
#include "vyrn_actions/published.h"
#include "vyrn_ui/app.h"
#include "vyrn_ui/frame.h"

namespace vyrn_ui::dispatch {

namespace {

// Changes from the window or from other programs are applied to the window's document only;
// nothing is replicated, and nothing is kept, so a long stream of requests does not grow memory.
class NoReplication final : public vyrn_actions::ActionTransport {
  public:
    std::expected<void, std::string> replicate(const vyrn_actions::DispatchRecord&) override {
        return {};
    }
};

}  // namespace

std::optional<vyrn_actions::Resource> find_resource(Widget& root, SyncContext& ctx,
                                                    std::string_view id) {
    if (auto direct = root.resource_by_id(ctx, id)) return direct;
    auto tree = root.resources(ctx);
    // Copied out, because the tree is local and ends with this function.
    if (auto* hit = vyrn_actions::find_resource_in(tree, id)) return *hit;
    return std::nullopt;
}

// False without an App. Only the type is looked up, so a malformed payload still counts as
// registered.
bool is_registered(const app::App* app, const vyrn_actions::EncodedAction& encoded) {
    return app && app->action_registry().contains(encoded.action_type);
}

std::expected<vyrn_actions::DispatchOutcome, vyrn_actions::ActionError> apply_registered(
    const app::App& app, crdt::Document& document, const vyrn_actions::EncodedAction& encoded,
    const vyrn_actions::ActionContext& context) {
    NoReplication transport;
    return app.action_registry().dispatch(document, encoded, transport, document.actor(), context);
}

std::expected<vyrn_actions::DispatchOutcome, vyrn_actions::ActionError> apply_decoded(
    crdt::Document& document, vyrn_actions::TypedAction& action,
    const vyrn_actions::EncodedAction& encoded, const vyrn_actions::ActionContext& context) {
    NoReplication transport;
    return vyrn_actions::dispatch_by_with_context(document, action, encoded, transport,
                                                  document.actor(), context);
}

OperationId fresh_operation_id(uint64_t counter) {
    static std::mt19937_64 rng{std::random_device{}()};
    OperationId id{};
    uint64_t a = rng();
    uint64_t b = rng() ^ counter;
    // Each word is written low byte first, a into bytes 0 to 7 and b into 8 to 15: an a of 0x0102
    // gives id[0] = 2 and id[1] = 1.
    for (int i = 0; i < 8; ++i) {
        id[size_t(i)] = uint8_t(a >> (8 * i));
        id[size_t(8 + i)] = uint8_t(b >> (8 * i));
    }
    return id;
}

}  // namespace vyrn_ui::dispatch
