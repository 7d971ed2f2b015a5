#pragma once
// What an invoke from another program and a control in the window share: finding the action's
// resource in the published tree, applying a registered typed action to the window's document,
// and naming a new operation.

#include <expected>
#include <optional>
#include <string_view>

#include "vyrn_actions/executor.h"
#include "vyrn_actions/resource.h"
#include "vyrn_ui/widget.h"

namespace crdt {
class Document;
}

namespace vyrn_ui {

struct SyncContext;
namespace app {
class App;
}

namespace dispatch {

// The resource with this id: the root's direct lookup first, then a walk of its whole tree.
std::optional<vyrn_actions::Resource> find_resource(Widget& root, SyncContext& ctx,
                                                    std::string_view id);

// Whether the App's registry has a handler for the encoded action's type.
bool is_registered(const app::App* app, const vyrn_actions::EncodedAction& encoded);

// Applies a registered typed action to the document. Nothing is replicated or kept.
std::expected<vyrn_actions::DispatchOutcome, vyrn_actions::ActionError> apply_registered(
    const app::App& app, crdt::Document& document, const vyrn_actions::EncodedAction& encoded,
    const vyrn_actions::ActionContext& context);

// Applies an action already decoded from `encoded` to the document, as `apply_registered` does.
std::expected<vyrn_actions::DispatchOutcome, vyrn_actions::ActionError> apply_decoded(
    crdt::Document& document, vyrn_actions::TypedAction& action,
    const vyrn_actions::EncodedAction& encoded, const vyrn_actions::ActionContext& context);

// A fresh random operation id; `counter` keeps ids of one process apart.
OperationId fresh_operation_id(uint64_t counter);

}  // namespace dispatch
}  // namespace vyrn_ui
