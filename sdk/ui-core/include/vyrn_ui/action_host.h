#pragma once
// ActionHost: runs typed actions against a pane's control document through the executor, and
// remembers the document's heads before the first dispatch and the last action dispatched.
//
// bound_dispatch: the toolkit's observer of typed dispatches. When an observer is installed,
// `typed_action_before` takes the heads before a dispatch and `report_typed_action` hands the
// observer the heads before and after it; without one both do nothing.

#include <expected>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "crdt/document.h"
#include "vyrn_actions/context.h"
#include "vyrn_actions/encoded.h"
#include "vyrn_actions/error.h"
#include "vyrn_actions/executor.h"

namespace vyrn_ui {

namespace bound_dispatch {

struct TypedActionBefore {
    std::vector<crdt::ChangeHash> heads;
};
using Observer = std::function<void(const crdt::Document& doc, const TypedActionBefore& before,
                                    const std::vector<crdt::ChangeHash>& heads_after)>;

// Installs (or, with an empty function, removes) the observer; UI thread only.
void set_observer(Observer observer);
std::optional<TypedActionBefore> typed_action_before(const crdt::Document& doc);
void report_typed_action(const crdt::Document& doc, const TypedActionBefore& before,
                         const std::vector<crdt::ChangeHash>& heads_after);

}  // namespace bound_dispatch

class ActionHost {
  public:
    ActionHost() = default;
    explicit ActionHost(vyrn_actions::ActionContext default_context)
        : default_context_(std::move(default_context)) {}

    // Runs `action` (already decoded; `encoded` is its encoding under `type_name`, or the
    // encoding error) on `doc`. Nothing is returned: a failure is logged as the warning
    // "action dispatch failed" with the error and the type name, and leaves the host as it was.
    void dispatch_with_context(
        crdt::Document& doc, std::string_view type_name,
        std::expected<vyrn_actions::EncodedAction, vyrn_actions::ActionError> encoded,
        vyrn_actions::TypedAction& action, std::optional<vyrn_actions::ActionContext> context);

    const std::optional<std::vector<crdt::ChangeHash>>& heads_before() const {
        return heads_before_;
    }
    const std::optional<vyrn_actions::EncodedAction>& last_action() const { return last_action_; }
    const std::optional<vyrn_actions::ActionContext>& default_context() const {
        return default_context_;
    }
    void set_default_context(std::optional<vyrn_actions::ActionContext> ctx) {
        default_context_ = std::move(ctx);
    }
    // Whether the last successful dispatch went through the executor with a context.
    bool last_used_context() const { return last_used_context_; }

  private:
    std::optional<std::vector<crdt::ChangeHash>> heads_before_;
    std::optional<vyrn_actions::EncodedAction> last_action_;
    std::optional<vyrn_actions::ActionContext> default_context_;
    bool last_used_context_ = false;
};

}  // namespace vyrn_ui
