#pragma once
// What the input controls share: a rectangle, focus, an enabled flag, an optional binding to
// one published action with that action's availability, the interaction environment, a
// pending control invocation, and small helpers to read and write their value in the pane's
// control document.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "crdt/document.h"
#include "vyrn_actions/args.h"
#include "vyrn_actions/binding.h"
#include "vyrn_ui/events.h"
#include "vyrn_ui/frame.h"
#include "vyrn_ui/local_state.h"
#include "vyrn_ui/widget.h"
#include "vyrn_ui/widget/paint_tracked.h"

namespace vyrn_ui::widget {

// The published action a control is bound to.
struct ActionBindingInfo {
    std::string resource_id;
    std::string action;
};

class ControlBase : public Widget, public PaintTracked {
  public:
    Rect get_rect() const override { return rect_; }
    bool is_focused() const override { return focused_; }
    // Enabled flag first; then, when bound, whether the bound action is available.
    bool is_enabled() const override;
    void apply_layout(const LayoutResults& results, Point origin) override;
    std::optional<vyrn_actions::ControlInvocation> take_control_invocation() override;
    std::vector<ControlActionBinding> control_action_bindings() override;
    void refresh_control_action_availability(const AvailabilityQuery& query) override;

    bool enabled_flag() const { return enabled_; }
    void set_enabled(bool enabled);
    bool is_bound() const { return binding_.has_value(); }
    // Test and host support: the availability of the bound action as last refreshed.
    void set_action_available(bool available);
    const std::optional<ActionBindingInfo>& binding_info() const { return binding_; }
    const InteractionEnvironment& interaction_environment() const { return env_; }
    // Whether the pointer is over the control (its hover state).
    bool pointer_over() const { return hovered_; }

    // Damage: the rectangle grown by what is drawn around it (focus ring, shadow), plus what
    // `add_paint_damage` adds, whenever something drawn changed since the last call.
    void take_paint_damage(const Theme& theme, std::vector<Rect>& out) override;
    // Whether something drawn changed since the driver last took the damage.
    bool has_paint_damage() const override { return paint_dirty_; }
    bool take_layout_request() override { return std::exchange(layout_request_, false); }
    // Takes over what the person is doing with `old`, a control of the same kind and id in the
    // tree this control's tree replaces: focus, hover and press, and in the kinds that have
    // them a drag, an open list, a caret and a change not yet written to the document.
    virtual void adopt_live_state(ControlBase& old);

    // A control that takes the keyboard focus when it appears in a rebuilt tree: the first
    // field of a form that opens, the button a flow goes on with (Keep after Apply). The frame
    // driver gives it the focus unless the person is typing in another field.
    ControlBase& with_autofocus(bool on = true) {
        autofocus_ = on;
        return *this;
    }
    bool autofocus() const { return autofocus_; }
    // Set by carry_live_state on a control of the new tree that had no counterpart in the old
    // one; answers it and forgets it.
    bool take_appeared() { return std::exchange(appeared_, false); }
    friend void carry_live_state(Widget& from, Widget& to);

    // How far a control's drawing reaches outside its rectangle: the focus ring (drawn one
    // pixel out, at the ring width), the slider's ring around a knob at the track's end, a
    // button's shadow, and a pixel for anti-aliasing and snapping.
    static double paint_margin(const Theme& theme);

  protected:
    // How a press-to-activate control reads the pointer and the keys.
    struct ActivationStyle {
        // Acts as soon as the button goes down, taking focus at once; otherwise on a release
        // inside the control after a press on it.
        bool on_press = false;
        // Space and Enter act only without any modifier; otherwise without Ctrl and Alt.
        bool bare_keys_only = false;
    };
    // What a click, Space or Enter does; called by handle_activation_event.
    virtual void on_activated() {}
    // Hover, press, release and Space/Enter of a control that does one thing when activated.
    void handle_activation_event(EventContext& ctx, ActivationStyle style);
    // Pointer motion: the hover flag follows the pointer; a change asks for a redraw.
    void track_hover(EventContext& ctx, bool inside);

    // Something the control draws changed: its rectangle is damaged on the next frame.
    void mark_paint_dirty() {
        paint_dirty_ = true;
        redraw_ = true;
    }
    // Something the control draws changed its size (a label): the tree is laid out again
    // before the next frame is drawn.
    void mark_size_changed() {
        layout_request_ = true;
        mark_paint_dirty();
    }
    // Assigns a drawn value, marking the control dirty when it changes.
    template <class T, class U>
    void set_drawn(T& field, U&& value) {
        if (field == value) return;
        field = std::forward<U>(value);
        mark_paint_dirty();
    }
    void set_hovered(bool hovered) { set_drawn(hovered_, hovered); }
    void set_pressed(bool pressed) { set_drawn(pressed_, pressed); }
    void set_focused_flag(bool focused) { set_drawn(focused_, focused); }
    // Areas beyond the rectangle to repaint with it (a dropdown's list).
    virtual void add_paint_damage(const Theme&, std::vector<Rect>&) const {}

    // The key under which accessibility and bindings name this control: the encoded address
    // of the bound action, when bound.
    std::optional<std::string> bound_address() const;
    void fill_accessibility(AccessibilityNode& node) const;
    // A fixed-height leaf node: at least `width` wide when given, otherwise filling its
    // container with `fill_min_width` as the smallest width.
    void register_sized_node(LayoutPass& pass, double width, double fill_min_width, double height);
    // Stores the environment; the pointer-left bit clears the hover flag.
    void store_environment(const InteractionEnvironment& env, bool clears_pointer);
    void queue_invocation(std::optional<vyrn_actions::ControlInvocation> inv);
    void draw_focus_ring(DrawContext& ctx, const Rect& r, double radius) const;

    Rect rect_;
    bool focused_ = false;
    bool enabled_ = true;
    bool hovered_ = false;
    bool pressed_ = false;
    bool available_ = true;
    std::optional<ActionBindingInfo> binding_;
    InteractionEnvironment env_{};
    std::optional<vyrn_actions::ControlInvocation> pending_invocation_;
    // Set whenever something drawn changes; taken by the frame driver. A new control has never
    // been drawn.
    bool paint_dirty_ = true;
    // The same changes, cleared by mark_drawn of the controls that report needs_redraw of
    // their own (Button); the others leave it alone.
    bool redraw_ = true;
    bool layout_request_ = false;
    bool autofocus_ = false;
    bool appeared_ = false;
};

// A pane that must build its tree again (its structure changed) hands the old and the new tree
// here, so that a drag, an open list, a caret or the focus survives the rebuild: each control
// of `to` takes the live state of the control of `from` with the same id and kind. When the
// focused control has no counterpart (the button pressed went away), the focus goes to the
// nearest control before it that is still there, else the nearest after it, so that Tab goes
// on from the same place. While `from` held the focus, the controls of `to` without a
// counterpart are marked as appeared.
void carry_live_state(Widget& from, Widget& to);

// Reading and writing control values in a control document's root map. Reads never fail: a
// missing key, another kind or a library error reads as nothing.
namespace control_doc {
std::optional<bool> read_bool(const crdt::Document& doc, std::string_view key);
std::optional<double> read_f64(const crdt::Document& doc, std::string_view key);
std::optional<std::string> read_string(const crdt::Document& doc, std::string_view key);
// A string scalar, or the whole content of a Text object.
std::optional<std::string> read_text(const crdt::Document& doc, std::string_view key);
void write_bool(crdt::Document& doc, std::string_view key, bool value);
void write_f64(crdt::Document& doc, std::string_view key, double value);
void write_string(crdt::Document& doc, std::string_view key, const std::string& value);
// Edits a Text object at the key in place (only the changed middle is spliced); writes a
// string scalar when the key holds no Text object.
void write_text(crdt::Document& doc, std::string_view key, const std::string& value);
}  // namespace control_doc

// A control's value (a flag, a number or a text) as shared with a cell (`from_state`) and an
// entry of the control document.
template <class T>
struct SharedValue {
    std::optional<LocalState<T>> cell;
    T last_cell{};
    bool doc_dirty = false;

    // The person changed the value: the cell gets it now, the document on the next sync.
    void publish(const T& value, bool has_key) {
        if (cell) {
            cell->publish(value);
            last_cell = value;
        }
        if (has_key) doc_dirty = true;
    }

    // One exchange in sync. The person's change is written first; otherwise a new cell value
    // wins and is written to the document; otherwise a document value that differs is taken
    // and published to the cell. `hold` keeps the shown value after writing (a knob under the
    // hand); `shape` turns a value from outside into one the control can show. Answers whether
    // the shown value changed.
    template <class Shape>
    bool exchange(crdt::Document* doc, const std::optional<std::string>& key, T& value, bool hold,
                  Shape shape) {
        bool linked = doc && key;
        if (doc_dirty) {
            if (linked) write(*doc, *key, value);
            doc_dirty = false;
            return false;
        }
        if (hold) return false;
        if (cell) {
            T v = cell->get();
            if (v != last_cell) {
                last_cell = v;
                T shaped = shape(std::move(v));
                bool changed = shaped != value;
                value = std::move(shaped);
                if (linked) write(*doc, *key, value);
                return changed;
            }
        }
        if (!linked) return false;
        auto v = read(*doc, *key);
        if (!v || shape(*v) == value) return false;
        value = shape(std::move(*v));
        if (cell) {
            cell->publish(value);
            last_cell = value;
        }
        return true;
    }

  private:
    static std::optional<T> read(const crdt::Document& doc, std::string_view key) {
        if constexpr (std::is_same_v<T, bool>)
            return control_doc::read_bool(doc, key);
        else if constexpr (std::is_same_v<T, double>)
            return control_doc::read_f64(doc, key);
        else
            return control_doc::read_string(doc, key);
    }
    static void write(crdt::Document& doc, std::string_view key, const T& value) {
        if constexpr (std::is_same_v<T, bool>)
            control_doc::write_bool(doc, key, value);
        else if constexpr (std::is_same_v<T, double>)
            control_doc::write_f64(doc, key, value);
        else
            control_doc::write_string(doc, key, value);
    }
};

// The palette colours the controls draw with.
Color control_fill(const Theme& theme, bool hovered, bool pressed);

}  // namespace vyrn_ui::widget
