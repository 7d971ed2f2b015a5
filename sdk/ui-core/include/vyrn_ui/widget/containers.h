#pragma once
// Container widgets: Row, Column, Card, Container and Scrollable.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vyrn_ui/frame.h"
#include "vyrn_ui/layout.h"
#include "vyrn_ui/widget.h"
#include "vyrn_ui/widget/paint_tracked.h"

namespace vyrn_ui::widget {

// What every container shares: owned children in order of addition, a stored rectangle, a
// layout style, and the forwarding of synchronisation, events and drawing to the children.
class ContainerBase : public Widget {
  public:
    Rect get_rect() const override { return rect_; }
    void sync(SyncContext& ctx) override;
    bool update() override;
    void handle_event(EventContext& ctx) override;
    std::vector<const Widget*> children() const override;
    void for_each_child(const std::function<void(Widget&)>& visit) override;
    std::vector<Widget*> children_mut() override;
    bool needs_commit() override;
    void on_commit() override;
    bool wants_pointer_capture() const override;
    bool take_structure_dirty() override;
    void mark_drawn() override;
    void draw_with_presence(DrawContext& ctx, const Presence& presence) override;

    const layout::Style& style() const { return style_; }

  protected:
    // Builds the children's nodes and this container's node with `style`, and registers it.
    layout::NodeId build_node(LayoutPass& pass, const layout::Style& style);
    // Stores the rectangle and places the children inside it.
    void place(const LayoutResults& results, Point origin, Point child_offset = {});
    void draw_children(DrawContext& ctx);
    void append(WidgetPtr child);

    std::vector<WidgetPtr> children_;
    Rect rect_;
    layout::Style style_;
    bool dirty_ = true;
    bool layout_dirty_ = true;
    bool structure_dirty_ = false;
    bool laid_out_ = false;
};

// Children side by side.
class Row : public ContainerBase {
  public:
    Row();
    static std::unique_ptr<Row> new_() { return std::make_unique<Row>(); }
    Row& push(WidgetPtr child);
    Row& with_spacing(double gap);
    Row& with_style(const layout::Style& style);
    Row& with_align(layout::Align align);
    Row& with_justify(layout::Justify justify);

    std::string_view type_name() const override { return "vyrn_ui::widget::row::Row"; }
    std::string_view short_type_name() const override { return "Row"; }
    void build_layout(LayoutPass& pass) override;
    void apply_layout(const LayoutResults& results, Point origin) override;
    void draw(DrawContext& ctx) override;
    bool needs_redraw() override;
    void collect_damage(std::vector<Rect>& damage) override;
    void release_scene_cache() override;
    bool is_layout_dirty() override;
    std::optional<uint64_t> presence_key() const override { return std::nullopt; }
};

// Children one below the other.
class Column : public ContainerBase {
  public:
    Column();
    static std::unique_ptr<Column> new_() { return std::make_unique<Column>(); }
    Column& push(WidgetPtr child);
    Column& with_spacing(double gap);
    Column& with_padding(double padding);
    Column& with_padding_axes(double horizontal, double vertical);
    Column& with_style(const layout::Style& style);
    Column& with_align(layout::Align align);

    std::string_view type_name() const override { return "vyrn_ui::widget::column::Column"; }
    std::string_view short_type_name() const override { return "Column"; }
    void build_layout(LayoutPass& pass) override;
    void apply_layout(const LayoutResults& results, Point origin) override;
    void draw(DrawContext& ctx) override;
    bool needs_redraw() override;
    void collect_damage(std::vector<Rect>& damage) override;
    void release_scene_cache() override;
    bool is_layout_dirty() override;
    bool has_action_control_bindings() override;
};

// A raised surface around one child.
class Card : public ContainerBase {
  public:
    explicit Card(WidgetPtr child);
    static std::unique_ptr<Card> new_(WidgetPtr child) {
        return std::make_unique<Card>(std::move(child));
    }
    Card& with_padding(double padding);
    Card& with_style(const layout::Style& style);

    std::string_view type_name() const override { return "vyrn_ui::widget::card::Card"; }
    std::string_view short_type_name() const override { return "Card"; }
    void build_layout(LayoutPass& pass) override;
    Size measure() const override;
    void apply_layout(const LayoutResults& results, Point origin) override;
    void draw(DrawContext& ctx) override;
};

// One child with a style of its own (width limits, padding, fill).
class Container : public ContainerBase {
  public:
    explicit Container(WidgetPtr child);
    static std::unique_ptr<Container> with_child(WidgetPtr child) {
        return std::make_unique<Container>(std::move(child));
    }
    Container& with_style(const layout::Style& style);
    Container& with_flags(bool first, bool second);
    Container& with_background(Color color);

    std::string_view type_name() const override { return "vyrn_ui::widget::container::Container"; }
    std::string_view short_type_name() const override { return "Container"; }
    bool hook_70() const override { return flag_a_; }
    void build_layout(LayoutPass& pass) override;
    void apply_layout(const LayoutResults& results, Point origin) override;
    void draw(DrawContext& ctx) override;
    std::optional<uint64_t> presence_key() const override { return std::nullopt; }

  private:
    bool flag_a_ = false;
    bool flag_b_ = false;
    std::optional<Color> background_;
};

// The fields of one form with the buttons that finish it, found among its widgets by id:
// Enter in one of its text fields presses the submit button (after the field took the key),
// Escape with the focus anywhere inside presses the cancel button (an open list takes Escape
// first) and leaves the focus on it. A confirmation is a form too: its confirming button is
// the submit button and Escape takes it back. Draws nothing of its own.
class Form : public Container {
  public:
    explicit Form(WidgetPtr child) : Container(std::move(child)) {}
    static std::unique_ptr<Form> new_(WidgetPtr child) {
        return std::make_unique<Form>(std::move(child));
    }
    Form& with_submit(std::string button_id);
    Form& with_cancel(std::string button_id);

    const std::optional<std::string>& cancel_id() const { return cancel_; }

    std::string_view type_name() const override { return "vyrn_ui::widget::form::Form"; }
    std::string_view short_type_name() const override { return "Form"; }
    void handle_event(EventContext& ctx) override;

  private:
    std::optional<std::string> submit_;
    std::optional<std::string> cancel_;
};

// A vertically scrolling, clipping area around one child. It reports the repaints of what it
// draws itself (its bar and its focus ring); its content reports its own.
class Scrollable : public ContainerBase, public PaintTracked {
  public:
    explicit Scrollable(WidgetPtr child);
    static std::unique_ptr<Scrollable> with_child(WidgetPtr child) {
        return std::make_unique<Scrollable>(std::move(child));
    }
    Scrollable& with_style(const layout::Style& style);
    Scrollable& with_id(std::string id);
    // Starts at offset `y`, clamped once the content is laid out (a rebuilt list keeps its place).
    Scrollable& with_offset(double y);

    double offset() const { return offset_; }
    double max_offset() const { return std::max(0.0, content_height_ - rect_.height()); }
    double content_height() const { return content_height_; }
    // Scrolls to `y` (clamped); answers whether the offset changed.
    bool scroll_to(double y);
    // Whether the offset moved since the content was last placed: the content must be laid out
    // again before it is drawn, or it would disagree with the bar.
    bool placement_stale() const;

    std::string_view type_name() const override {
        return "vyrn_ui::widget::scrollable::Scrollable";
    }
    std::string_view short_type_name() const override { return "Scrollable"; }
    Widget* as_any() override { return this; }
    bool is_focused() const override { return focused_; }
    std::optional<AccessibilityNode> accessibility() const override;
    void sync(SyncContext& ctx) override;
    bool update() override;
    void build_layout(LayoutPass& pass) override;
    bool adjust_layout_style(LayoutPass& pass) override;
    void apply_layout(const LayoutResults& results, Point origin) override;
    void draw(DrawContext& ctx) override;
    void handle_event(EventContext& ctx) override;
    bool reveal_descendant(const Widget* target) override;
    bool keep_in_view(const Widget* target) override;
    std::optional<Rect> child_clip_rect() const override { return rect_; }
    // A Tab stop of its own only when it can scroll and nothing inside can take the focus
    // (whose reveal scrolls it anyway); it then shows a focus ring.
    bool is_focusable() const override;
    void set_focus(bool focused) override;
    bool has_action_control_bindings() override;
    bool wants_pointer_capture() const override;
    bool needs_animation_frame() override;
    std::optional<Deadline> next_wake_deadline() override;
    bool take_structure_dirty() override;
    bool needs_redraw() override;
    void collect_damage(std::vector<Rect>& damage) override;
    void mark_drawn() override;
    bool is_layout_dirty() override;
    bool layout_needs_measure() override;
    void draw_with_presence(DrawContext& ctx, const Presence& presence) override;
    void take_paint_damage(const Theme& theme, std::vector<Rect>& out) override;
    bool has_paint_damage() const override { return own_damage_.has_value(); }

  private:
    Rect thumb_rect() const;
    // The strip the bar is drawn in, in either width.
    Rect bar_strip() const;
    // Something the scroller draws itself changed within `r`.
    void add_own_damage(const Rect& r);

    std::string id_ = "scrollable";
    double offset_ = 0.0;
    double content_height_ = 0.0;
    bool focused_ = false;
    bool dragging_ = false;
    bool hover_bar_ = false;
    double drag_start_y_ = 0.0;
    double drag_start_offset_ = 0.0;
    bool offset_changed_ = false;
    // The offset the content was last placed at.
    double placed_offset_ = 0.0;
    std::optional<Rect> own_damage_;
    // A reveal asked for before the first layout: applied when the child's rects are known.
    const Widget* pending_reveal_ = nullptr;
    // The last reveal (for the focus) holds until the person scrolls.
    bool keep_revealed_ = false;
    // A scroll the person asked for: the focused control is no longer held in view.
    bool person_scroll_to(double y);
    // Scrolls the least that shows `t` (window coordinates at the current offset); true when
    // the offset changed.
    bool scroll_to_show(Rect t);
};

}  // namespace vyrn_ui::widget
