#pragma once
// What every pane shares: one root child built in build_layout, laid out at the pane's origin,
// drawn and handed events, and the pane's own structure flag beside the child's.

#include <algorithm>
#include <chrono>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vyrn_ui/frame.h"
#include "vyrn_ui/layout.h"
#include "vyrn_ui/widget.h"
#include "vyrn_ui/widget/control.h"

namespace settings::panes {

class RootChildPane : public vyrn_ui::Widget {
  public:
    void apply_layout(const vyrn_ui::LayoutResults& results, vyrn_ui::Point origin) override {
        if (auto l = results.layout_of(*this)) {
            rect_ = vyrn_ui::Rect{origin.x + l->x, origin.y + l->y, origin.x + l->x + l->width,
                                  origin.y + l->y + l->height};
        } else {
            rect_ = vyrn_ui::Rect{origin.x, origin.y, origin.x, origin.y};
        }
        if (root_ && results.layout_of(*root_)) root_->apply_layout(results, {rect_.x0, rect_.y0});
    }
    void draw(vyrn_ui::DrawContext& ctx) override {
        if (root_) root_->draw(ctx);
    }
    void handle_event(vyrn_ui::EventContext& ctx) override {
        if (root_) root_->handle_event(ctx);
    }
    std::vector<const vyrn_ui::Widget*> children() const override {
        if (!root_) return {};
        return {root_.get()};
    }
    std::vector<vyrn_ui::Widget*> children_mut() override {
        if (!root_) return {};
        return {root_.get()};
    }
    vyrn_ui::Rect get_rect() const override { return rect_; }
    bool take_structure_dirty() override {
        if (std::exchange(structure_dirty_, false)) return true;
        return root_ && root_->take_structure_dirty();
    }

  protected:
    // The pane's layout node: a stretching column around the root child's.
    void register_root_layout(vyrn_ui::LayoutPass& pass) {
        vyrn_ui::layout::NodeId child = pass.build_child(*root_);
        vyrn_ui::layout::Style style;
        style.direction = vyrn_ui::layout::Direction::Column;
        style.align_items = vyrn_ui::layout::Align::Stretch;
        vyrn_ui::layout::NodeId node = pass.tree().new_node(style, std::span(&child, 1));
        pass.register_node(*this, node == vyrn_ui::layout::kNoNode ? child : node);
    }

    // Puts a newly built tree in place of the old one. A pane builds its tree only when its
    // structure changed; what the person is doing with a control (a drag, an open list, the
    // focus, a caret) carries over to the control with the same id in the new tree.
    void replace_root(vyrn_ui::WidgetPtr next) {
        if (root_ && next) vyrn_ui::widget::carry_live_state(*root_, *next);
        root_ = std::move(next);
    }

    // The sooner of the pane's own next wake-up (`own` from now) and the root child's.
    std::optional<vyrn_ui::Deadline> wake_with(std::optional<std::chrono::milliseconds> own) {
        std::optional<vyrn_ui::Deadline> mine;
        if (own) mine = vyrn_ui::Deadline::after_ms(own->count());
        std::optional<vyrn_ui::Deadline> child = root_ ? root_->next_wake_deadline() : std::nullopt;
        if (mine && child) return std::min(*mine, *child);
        return mine ? mine : child;
    }

    vyrn_ui::WidgetPtr root_;
    vyrn_ui::Rect rect_{};
    bool structure_dirty_ = false;
};

}  // namespace settings::panes
