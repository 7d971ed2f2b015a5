#pragma once
// What the loop hands to widgets in one frame: the layout pass, its results, the drawing
// context and the synchronisation context.

#include <optional>
#include <unordered_map>

#include "vyrn_ui/geometry.h"
#include "vyrn_ui/layout.h"

namespace crdt {
class Document;
}

namespace vyrn_ui {

class Widget;
class Scene;
class TextRenderer;
class Theme;
namespace app {
class App;
}

// Building the layout tree. Each widget's build_layout creates exactly one node (with its
// children's nodes inside) and registers it for itself.
class LayoutPass {
  public:
    LayoutPass(layout::Tree& tree, TextRenderer& text, const Theme& theme, Size viewport)
        : tree_(tree), text_(text), theme_(theme), viewport_(viewport) {}

    layout::Tree& tree() { return tree_; }
    TextRenderer& text() { return text_; }
    const Theme& theme() const { return theme_; }
    Size viewport() const { return viewport_; }

    void register_node(const Widget& w, layout::NodeId node) { nodes_[&w] = node; }
    // Builds a child's layout and answers its node.
    layout::NodeId build_child(Widget& child);
    layout::NodeId node_of(const Widget& w) const {
        auto it = nodes_.find(&w);
        return it == nodes_.end() ? layout::kNoNode : it->second;
    }
    const std::unordered_map<const Widget*, layout::NodeId>& nodes() const { return nodes_; }
    void clear() { nodes_.clear(); }

  private:
    layout::Tree& tree_;
    TextRenderer& text_;
    const Theme& theme_;
    Size viewport_;
    std::unordered_map<const Widget*, layout::NodeId> nodes_;
};

// Reading the computed layout back in apply_layout.
class LayoutResults {
  public:
    LayoutResults(const layout::Tree& tree, const LayoutPass& pass) : tree_(tree), pass_(pass) {}

    std::optional<layout::ComputedLayout> layout_of(const Widget& w) const {
        auto node = pass_.node_of(w);
        if (node == layout::kNoNode) return std::nullopt;
        return tree_.layout(node);
    }
    // The widget's rectangle in window coordinates given its parent's origin; a widget
    // without a computed layout gets a zero-size rectangle at the origin.
    Rect rect_for(const Widget& w, Point origin) const {
        auto l = layout_of(w);
        if (!l) return {origin.x, origin.y, origin.x, origin.y};
        return Rect::from_xywh(origin.x + l->x, origin.y + l->y, l->width, l->height);
    }
    const layout::Tree& tree() const { return tree_; }

  private:
    const layout::Tree& tree_;
    const LayoutPass& pass_;
};

struct DrawContext {
    Scene& scene;
    TextRenderer& text;
    const Theme& theme;
    // Only this area needs painting this frame (none: everything).
    std::optional<Rect> damage;
    // Seconds since the loop started, for animations.
    double time = 0.0;
    bool window_focused = true;
    // Whether the focused widget shows its focus ring: after keyboard use, not after a click.
    bool focus_visible = true;
};

struct SyncContext {
    crdt::Document* document = nullptr;
    TextRenderer* text = nullptr;
    const Theme* theme = nullptr;
    app::App* app = nullptr;
    // Set by widgets whose state changed in sync in a way that needs a new layout.
    bool layout_requested = false;
    void request_layout() { layout_requested = true; }
};

}  // namespace vyrn_ui
