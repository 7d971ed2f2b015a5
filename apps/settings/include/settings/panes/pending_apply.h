#pragma once
// A pane whose changes wait for the person at a card far down the pane (Displays stages a
// layout, applies it and then asks whether to keep it, all in its configuration card at the
// foot). The window says so in the bar under the pane, which does not scroll with it, with
// buttons that press the pane's own.

#include <string>
#include <string_view>
#include <vector>

namespace settings::panes {

struct PendingButton {
    std::string label;
    // The name the bar's copy is known by (to assistive technology and tests).
    std::string name;
    // The id of the pane's button it presses.
    std::string pane_button;
    bool operator==(const PendingButton&) const = default;
};

struct PendingApply {
    // What waits, in a line or two; empty while nothing does.
    std::string text;
    // At most two, the first the one the flow goes on with.
    std::vector<PendingButton> buttons;
    // Said in the warning tone (something went wrong that the person should know of) rather
    // than as a step that waits.
    bool warning = false;
    bool operator==(const PendingApply&) const = default;
};

class PendingApplySource {
  public:
    virtual ~PendingApplySource() = default;
    virtual PendingApply pending_apply() const = 0;
    // Presses the pane's button of that id, as a click on it would.
    virtual void press_pane_button(std::string_view id) = 0;
};

}  // namespace settings::panes
