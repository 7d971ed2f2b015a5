/*
 * Chainable setters that fill an accessibility node in place and return that same node.
 */
#include "vyrn_ui/accessibility.h"

#include "vyrn_ui/widget.h"

namespace vyrn_ui {

// One address supplies both the key and the default action, so they cannot disagree.
AccessibilityNode& AccessibilityNode::with_action(std::string_view address) {
    key = widget_key(address);
    default_action = std::string(address);
    default_action_copy = std::string(address);
    return *this;
}

AccessibilityNode& AccessibilityNode::with_label(std::string_view text) {
    label = std::string(text);
    return *this;
}

AccessibilityNode& AccessibilityNode::with_identifier(std::string_view id) {
    identifier = std::string(id);
    return *this;
}

}  // namespace vyrn_ui
