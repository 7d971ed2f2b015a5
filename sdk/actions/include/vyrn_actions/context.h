#pragma once
// Who asked for an action, passed along unchanged through the widget tree.

#include <optional>
#include <string>

namespace vyrn_actions {

struct ActionContext {
    std::string origin_app_id;
    std::string origin_app_name;
    std::string label;
    // Peer of an outside request (for example "uid 1000 pid 4242"), absent for clicks.
    std::optional<std::string> caller;
    // True when the person confirmed a destructive or privileged request in the window.
    bool confirmed_by_person = false;

    // Fields of `other` fill the ones this context leaves empty.
    ActionContext enriched_by(const ActionContext& other) const;

    friend bool operator==(const ActionContext&, const ActionContext&) = default;
};

}  // namespace vyrn_actions
