// Widget defaults that need the complete action-system types.
#include "vyrn_actions/resource.h"
#include "vyrn_ui/frame.h"
#include "vyrn_ui/widget.h"

namespace vyrn_ui {

std::vector<vyrn_actions::Resource> Widget::resources(SyncContext&) { return {}; }

std::optional<vyrn_actions::Resource> Widget::resource_by_id(SyncContext&, std::string_view) {
    return std::nullopt;
}

std::optional<vyrn_actions::Resource> Widget::placed_resource_by_id(SyncContext&, std::string_view,
                                                                    std::string&) {
    return std::nullopt;
}

// The bindings an accessibility node implies: its default action, when that is the address of
// a published action.
std::vector<ControlActionBinding> semantic_action_bindings(const AccessibilityNode& node) {
    std::vector<ControlActionBinding> out;
    if (!node.default_action) return out;
    auto address = vyrn_actions::ActionAddress::decode(*node.default_action);
    if (!address) return out;
    ControlActionBinding b;
    b.widget_id = node.identifier;
    b.resource_id = address->resource;
    b.action = address->action;
    b.bound = true;
    b.available = !node.disabled;
    out.push_back(std::move(b));
    return out;
}

}  // namespace vyrn_ui
