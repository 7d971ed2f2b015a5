#pragma once
// Accessibility nodes: what assistive technology and tests read of a widget.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vyrn_ui/geometry.h"

namespace vyrn_ui {

enum class AccessibilityRole : uint8_t {
    Unknown = 0,
    Generic = 1,
    Application = 2,
    Button = 3,
    Toggle = 4,
    Slider = 5,
    ComboBox = 6,
    TextInput = 7,
    Label = 8,
    Image = 9,
    ProgressIndicator = 10,
    ScrollView = 11,
    Group = 12,
    ListItem = 13,
    SidebarRow = 20,
    Map = 38,
};

enum class AccessibilityAction : uint8_t {
    Default = 0,
    Focus,
    Increment,
    Decrement,
    Expand,
    Collapse
};

struct AccessibilityNode {
    AccessibilityRole role = AccessibilityRole::Generic;
    std::string label;
    std::string identifier;
    std::string description;
    std::optional<std::string> value;
    std::optional<uint64_t> key;
    // The default action's address, kept as given and as a copy the toolkit hands on.
    std::optional<std::string> default_action;
    std::optional<std::string> default_action_copy;
    bool selected = false;
    bool current = false;
    bool focused = false;
    bool focusable = false;
    bool disabled = false;
    std::optional<bool> checked;
    std::optional<double> numeric_value;

    AccessibilityNode() = default;
    AccessibilityNode(AccessibilityRole r, std::string lbl) : role(r), label(std::move(lbl)) {}

    AccessibilityNode& with_action(std::string_view address);
    AccessibilityNode& with_label(std::string_view text);
    AccessibilityNode& with_identifier(std::string_view id);

    friend bool operator==(const AccessibilityNode&, const AccessibilityNode&) = default;
};

// One entry of the tree that the harness and the action host read: a node with its
// widget's rectangle and its depth below the root.
struct AccessibilityEntry {
    AccessibilityNode node;
    Rect rect;
    int depth = 0;
    std::string widget_type;
};

// A widget that shows parts of its own to assistive technology beside its node (a dropdown's
// open list: one item per visible option). The frame driver lists them right after the
// widget's node, one level deeper.
class AccessibleParts {
  public:
    virtual ~AccessibleParts() = default;
    virtual std::vector<AccessibilityEntry> accessible_parts() const = 0;
};

}  // namespace vyrn_ui
