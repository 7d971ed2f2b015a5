#pragma once

// Dropdown: a field showing the chosen option that opens a list of options below it.
//
// The list is drawn in the overlay pass, above everything else. While it is open the dropdown
// holds the pointer: a click on an option chooses it, a click anywhere else closes the list.
// Keyboard: Space, Enter or Down opens; Up and Down move through the options, Home and End to
// the ends, Enter or Space chooses, Escape closes without choosing. Typing finds: the open list
// keeps only the options that contain the typed text (letter case and "_" against a space
// aside) and highlights the one named just so, else the first whose word starts with it; typing
// on the closed field opens it; a letter that would find nothing is not taken; Backspace takes a
// character back. A list longer than it shows has a scroll bar: the wheel scrolls it, the bar
// can be dragged or its track pressed to page. The chosen option text is shared through a text
// cell (`from_state`), the control document under its key, and the bound action.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vyrn_actions/binding.h"
#include "vyrn_ui/local_state.h"
#include "vyrn_ui/widget/control.h"

namespace vyrn_ui {
class TextRenderer;
}

namespace vyrn_ui::widget {

class Dropdown : public ControlBase, public AccessibleParts {
  public:
    Dropdown() = default;
    static std::unique_ptr<Dropdown> new_(std::vector<std::string> options, std::string key = {});
    static std::unique_ptr<Dropdown> from_state(std::vector<std::string> options,
                                                LocalState<std::string> cell);

    Dropdown& with_id(std::string id);
    Dropdown& with_label(std::string label);
    Dropdown& with_placeholder(std::string placeholder);
    Dropdown& with_selected(std::string option);
    Dropdown& with_width(double width);
    Dropdown& with_enabled(bool enabled);
    // A value that is none of the options (one set from elsewhere) shows the placeholder, which
    // then names it for the person.
    Dropdown& with_unlisted_as_placeholder(bool on = true);
    Dropdown& on_action(vyrn_actions::ActionBinding<std::string> binding);

    const std::string& selected() const { return selected_; }
    const std::vector<std::string>& options() const { return options_; }
    bool is_open() const { return open_; }
    std::optional<size_t> highlighted() const {
        return open_ && !shown_.empty() ? std::optional<size_t>(highlight_) : std::nullopt;
    }
    // The text typed to find an option (empty when none), and the options it leaves, in order.
    const std::string& find_text() const { return query_; }
    // Chooses an option as the person would; answers whether the choice changed.
    bool choose(size_t index);
    void open();
    void close();
    // The rectangle of the open list (zero when closed): below the control, or above it when
    // the window has no room below, or shifted to fit; never wider or taller than the window.
    // It is as wide as its widest option needs (up to a limit), at least as wide as the
    // control, and grows to the left: the control's right edge is the list's.
    Rect list_rect() const;
    // The open list's scroll bar thumb: zero when closed or when every option shown fits.
    Rect scroll_thumb() const;
    // The position among the options shown of the first one the open list shows.
    size_t first_visible() const;
    // How many rows the open list shows: all up to ten, fewer when the window is too short.
    size_t visible_rows() const;

    std::string_view type_name() const override { return "vyrn_ui::widget::dropdown::Dropdown"; }
    std::string_view short_type_name() const override { return "Dropdown"; }
    std::optional<std::string> widget_id() const override {
        return id_.empty() ? std::string("dropdown") : id_;
    }
    void sync(SyncContext& ctx) override;
    void build_layout(LayoutPass& pass) override;
    void draw(DrawContext& ctx) override;
    void draw_overlay(DrawContext& ctx) override;
    void handle_event(EventContext& ctx) override;
    std::optional<AccessibilityNode> accessibility() const override;
    bool is_focusable() const override { return true; }
    void set_focus(bool focused) override;
    std::optional<Rect> ime_cursor_rect() const override {
        return open_ ? caret_rect_ : std::nullopt;
    }
    bool perform_action(AccessibilityAction action) override;
    std::optional<uint8_t> hook_80() const override { return 0; }
    bool wants_pointer_capture() const override { return open_; }
    void adopt_live_state(ControlBase& old) override;
    // While the list is open: one list item per visible option, the highlighted one selected.
    std::vector<AccessibilityEntry> accessible_parts() const override;

  protected:
    // The open list, and the list as last drawn (it may have closed since).
    void add_paint_damage(const Theme& theme, std::vector<Rect>& out) const override;

  private:
    // The steps of handle_event, one per kind of event.
    void on_pointer_move(EventContext& ctx);
    void on_wheel(EventContext& ctx);
    void on_pointer_down(EventContext& ctx);
    void on_pointer_up(EventContext& ctx);
    // Typed text finds an option; a letter or digit key is taken as its text.
    void on_typing(EventContext& ctx, bool typed);
    // Keys that open the closed list, or move, choose and close in the open one.
    void on_list_key(EventContext& ctx);

    void set_highlight(size_t i) { set_drawn(highlight_, i); }
    // The position of the highlighted option among those shown (0 when it is not shown).
    size_t highlight_slot() const;
    // Shows the options that contain the typed text; highlights the best of them.
    void find(std::string query);
    // Adds to the typed text, unless the longer text would find nothing.
    void find_more(std::string_view text);
    // Height of the line that shows the typed text (0 without one).
    double find_line_height() const;
    Rect row_rect(size_t i) const;
    std::optional<size_t> row_at(Point p) const;
    // Scrolls so that the first shown row is the one at `slot` (clamped); answers whether it
    // moved.
    bool scroll_to_slot(double slot);
    // Scrolls the least that brings the highlighted option into view.
    void keep_highlight_visible();
    // Puts the highlighted option in the middle of the list, where the list can.
    void centre_highlight();
    // The track the scroll bar's thumb moves in (zero without a bar).
    Rect scroll_track() const;
    void update_caret();
    // What the closed control shows: the chosen option, else the placeholder.
    const std::string& shown_text() const;

    std::string id_;
    std::optional<std::string> key_;
    std::string label_;
    std::string placeholder_;
    std::vector<std::string> options_;
    std::string selected_;
    bool unlisted_as_placeholder_ = false;
    double width_ = 200.0;
    bool open_ = false;
    size_t highlight_ = 0;
    std::string query_;
    // Indices of the options the list shows: all of them, or those the typed text finds.
    std::vector<size_t> shown_;
    // The slot (position among `shown_`) of the first row the open list shows.
    size_t top_ = 0;
    // While the scroll bar's thumb is dragged: where the press was and the top row then.
    std::optional<std::pair<double, size_t>> thumb_drag_;
    std::optional<Rect> caret_rect_;
    Rect drawn_list_;
    // The window (logical pixels) as of the last layout; zero before the first.
    Size window_;
    // What measures the options (the driver's, as of the last layout), and the width the
    // widest of them takes, measured when the list opens (again after the text size changed).
    TextRenderer* text_ = nullptr;
    std::optional<double> options_width_;
    double measured_scale_ = 0.0;
    void measure_options();
    SharedValue<std::string> shared_;
    std::optional<vyrn_actions::ActionBinding<std::string>> action_;
};

}  // namespace vyrn_ui::widget
