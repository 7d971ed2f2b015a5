#pragma once
// The layout engine: a flexbox subset over a tree of nodes.
//
// Supported: direction (row, column), wrap off, gap per axis, padding, margins, border widths,
// width/height/min/max as points, percentages or auto, flex grow/shrink/basis, align-items,
// align-self, justify-content, absolute position with insets, and leaf measure callbacks that
// receive the known dimensions and the available space (definite, min-content or max-content).
// Layouts are relative to the parent's border box, as in CSS.
//
// Conventions worth knowing:
// - Sizes are border-box sizes: width and height include padding and border, and a box is never
//   smaller than its padding plus border.
// - Percentages of sizes resolve against the parent's content box; against an indefinite parent
//   size they behave as auto (min: none, max: none). Insets of absolute children resolve against
//   the parent's padding box, as in CSS.
// - A flex item's automatic minimum size (min_width/min_height auto) is its min-content size,
//   except for scroll containers (either overflow flag), whose automatic minimum is zero. As in
//   browsers, a column between a fixed-height ancestor and a scroll container needs min_height 0
//   (or its own overflow flag) to let the scroll container shrink.
// - The root is placed at (0, 0) and its margins are ignored. With an auto width it fills a
//   definite available width; with an auto height it takes its content's height (as a block in
//   a browser viewport). Percentages on the root resolve against the available space.
// - Positions are not rounded; each child's position is computed from its parent's content
//   origin, so long rows do not accumulate drift.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "vyrn_ui/geometry.h"

namespace vyrn_ui::layout {

using NodeId = uint32_t;
inline constexpr NodeId kNoNode = UINT32_MAX;

struct Dimension {
    enum class Kind : uint8_t { Auto, Points, Percent };
    Kind kind = Kind::Auto;
    double value = 0.0;  // points, or a fraction 0..1 for Percent

    static constexpr Dimension auto_() { return {}; }
    static constexpr Dimension points(double v) { return {Kind::Points, v}; }
    static constexpr Dimension percent(double fraction) { return {Kind::Percent, fraction}; }
    bool is_auto() const { return kind == Kind::Auto; }
    friend bool operator==(const Dimension&, const Dimension&) = default;
};

struct Edges {
    double left = 0.0, top = 0.0, right = 0.0, bottom = 0.0;
    static constexpr Edges all(double v) { return {v, v, v, v}; }
    static constexpr Edges axes(double horizontal, double vertical) {
        return {horizontal, vertical, horizontal, vertical};
    }
    double horizontal() const { return left + right; }
    double vertical() const { return top + bottom; }
    friend bool operator==(const Edges&, const Edges&) = default;
};

enum class Direction : uint8_t { Row, Column };
enum class Align : uint8_t { Start, Center, End, Stretch };
enum class Justify : uint8_t { Start, Center, End, SpaceBetween, SpaceAround, SpaceEvenly };
enum class Position : uint8_t { Relative, Absolute };

struct Style {
    bool display_none = false;
    Direction direction = Direction::Row;
    Position position = Position::Relative;
    // Insets for absolute positioning (auto = not set).
    Dimension inset_left, inset_top, inset_right, inset_bottom;
    Dimension width, height;
    Dimension min_width, min_height;
    Dimension max_width, max_height;
    Edges margin, padding, border;
    double gap_row = 0.0;     // between lines of a column (vertical gap)
    double gap_column = 0.0;  // between items of a row (horizontal gap)
    double flex_grow = 0.0;
    double flex_shrink = 1.0;
    Dimension flex_basis;
    Align align_items = Align::Stretch;
    std::optional<Align> align_self;
    Justify justify_content = Justify::Start;
    // Clip children for scrolling: the node's content may overflow without growing the node.
    bool overflow_scroll_x = false;
    bool overflow_scroll_y = false;

    // Convenience: the same gap on both axes.
    Style& gap(double g) {
        gap_row = g;
        gap_column = g;
        return *this;
    }
};

struct AvailableSpace {
    enum class Kind : uint8_t { Definite, MinContent, MaxContent };
    Kind kind = Kind::MaxContent;
    double value = 0.0;
    static constexpr AvailableSpace definite(double v) { return {Kind::Definite, v}; }
    static constexpr AvailableSpace min_content() { return {Kind::MinContent, 0.0}; }
    static constexpr AvailableSpace max_content() { return {Kind::MaxContent, 0.0}; }
    bool is_definite() const { return kind == Kind::Definite; }
};

// Measures a leaf's content box. known_* are set when the engine already fixed that side.
// Answers are memoised for the rest of one compute call, so a callback must answer the same
// question the same way, and content given at least its max-content room (or fixed to the size
// it would take anyway) must come out at that same size. It may be asked several questions per
// compute: the last call is not necessarily the final size (read that from layout()). It must not
// change the tree. A node with children is a flex container; its callback is not used.
using MeasureFn =
    std::function<Size(std::optional<double> known_width, std::optional<double> known_height,
                       AvailableSpace available_width, AvailableSpace available_height)>;

struct ComputedLayout {
    double x = 0.0;  // relative to the parent's border box
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
    // Size of the content including overflow (for scroll containers), measured like width and
    // height from the node's border-box origin and including this node's padding and border at
    // the far edge; never less than width/height. The scroll range is content_height - height.
    double content_width = 0.0;
    double content_height = 0.0;
};

class Tree {
  public:
    NodeId new_leaf(const Style& style);
    NodeId new_leaf_with_measure(const Style& style, MeasureFn measure);
    // Unknown ids among `children` are skipped; see add_child for children that have a parent.
    NodeId new_node(const Style& style, std::span<const NodeId> children);
    // Appends `child` to `parent`. A child that already has a parent is moved (as in the DOM).
    // Returns false, changing nothing, for unknown ids or when the move would make a cycle.
    bool add_child(NodeId parent, NodeId child);
    void set_style(NodeId node, const Style& style);
    const Style& style(NodeId node) const;
    Style& style_mut(NodeId node);
    std::span<const NodeId> children(NodeId node) const;
    std::optional<NodeId> first_child(NodeId node) const;
    // The parent of a node, or nothing for a root or an unknown id.
    std::optional<NodeId> parent(NodeId node) const;
    // Replaces a leaf's measure callback (an empty function makes it a plain box).
    void set_measure(NodeId node, MeasureFn measure);
    // Whether `node` is a known id.
    bool contains(NodeId node) const { return node < nodes_.size(); }
    size_t size() const { return nodes_.size(); }
    // Removes every node; ids are reused from 0.
    void clear();

    // Lays out the subtree of `root` in the given space; the root is placed at (0, 0).
    void compute(NodeId root, AvailableSpace width, AvailableSpace height);
    void compute(NodeId root, Size available) {
        compute(root, AvailableSpace::definite(available.width),
                AvailableSpace::definite(available.height));
    }
    // The computed layout of a node, or nothing for an unknown id.
    std::optional<ComputedLayout> layout(NodeId node) const;
    // Number of measure callbacks run by the last compute (the rest came from its memo).
    size_t last_measure_calls() const { return last_measure_calls_; }

  private:
    // Memo entries of one compute call; valid while `epoch` equals the tree's epoch_.
    // NaN stands for "not known" / "not definite" in the keys.
    struct SizeMemo {
        double key[6];  // known w/h, parent w/h, available w/h values
        uint8_t kinds;  // available-space kinds, two bits each, and a content-only flag
        Size out;
    };
    struct MeasureMemo {
        double key[4];  // known w/h, available w/h values
        uint8_t kinds;
        Size out;
    };
    struct Memo {
        uint32_t epoch = 0;
        uint8_t size_count = 0, size_next = 0;
        uint8_t measure_count = 0, measure_next = 0;
        SizeMemo size[6];
        MeasureMemo measure[4];
    };
    struct Node {
        Style style;
        MeasureFn measure;
        std::vector<NodeId> children;
        ComputedLayout layout;
        NodeId parent = kNoNode;
    };
    std::vector<Node> nodes_;
    // Kept apart from the nodes and across clear(), so rebuilding the tree every frame does not
    // pay for it; grown on demand by compute.
    std::vector<Memo> memo_;
    uint32_t epoch_ = 0;
    size_t last_measure_calls_ = 0;
    friend class Engine;
};

}  // namespace vyrn_ui::layout
