// The keyboard alone through the whole window: where the focus is, Tab and Shift-Tab to a
// control named by its label or id, a section opened from the sidebar with the arrow keys.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "vyrn_ui/testing/harness.h"
#include "vyrn_ui/widget.h"

namespace keyboard_test {

using vyrn_ui::Key;
using vyrn_ui::testing::Window;

// The focused widget's accessible label, or its id when it has no label; "" without a focus.
inline std::string focused(Window& w) {
    vyrn_ui::Widget* f = w.driver().focused();
    if (!f) return {};
    if (auto n = f->accessibility(); n && !n->label.empty()) return n->label;
    return f->widget_id().value_or("");
}

// Whether the focused widget is named `name` (its label or its id).
inline bool focused_is(Window& w, std::string_view name) {
    vyrn_ui::Widget* f = w.driver().focused();
    if (!f) return false;
    if (auto n = f->accessibility(); n && (n->label == name || n->identifier == name)) return true;
    return f->widget_id() == name;
}

inline void press(Window& w, Key key, bool shift = false) {
    vyrn_ui::Modifiers m;
    m.shift = shift;
    w.key(key, m);
    w.settle();
}

// Tab (Shift-Tab when `backwards`) until `name` has the focus; false after `limit` presses.
inline bool tab_to(Window& w, std::string_view name, bool backwards = false, int limit = 400) {
    for (int i = 0; i < limit; ++i) {
        if (focused_is(w, name)) return true;
        press(w, Key::Tab, backwards);
    }
    return focused_is(w, name);
}

// Opens a section from the sidebar by keyboard: Tab to the sidebar's stop, Home, Down to the
// row, Enter; true once the pane shows its title.
inline bool open_section(Window& w, std::string_view title) {
    auto on_sidebar_row = [&] {
        vyrn_ui::Widget* f = w.driver().focused();
        auto n = f ? f->accessibility() : std::nullopt;
        return n && n->role == vyrn_ui::AccessibilityRole::SidebarRow;
    };
    for (int i = 0; i < 400 && !on_sidebar_row(); ++i) press(w, Key::Tab);
    if (!on_sidebar_row()) return false;
    press(w, Key::Home);
    for (int i = 0; i < 30 && !focused_is(w, title); ++i) press(w, Key::Down);
    if (!focused_is(w, title)) return false;
    press(w, Key::Enter);
    // A loaded machine may take seconds to build a pane: the wait ends as soon as it shows.
    return w.run_until([&] { return w.find(title, vyrn_ui::AccessibilityRole::Label).has_value(); },
                       std::chrono::seconds(30));
}

}  // namespace keyboard_test
