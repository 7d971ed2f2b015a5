// bench-deps: vyrn_ui
// The layout engine on a window's shape: a header, a sidebar of 22 rows and a scrolling content
// column of 40 rows of controls in cards (about 600 nodes). Text is measured by a cheap stand-in
// with word wrapping, so the figure is the engine's own cost.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "vyrn_ui/layout.h"

namespace {

using namespace vyrn_ui;
using namespace vyrn_ui::layout;

MeasureFn text(int words) {
    return [words](std::optional<double> kw, std::optional<double> kh, AvailableSpace aw,
                   AvailableSpace) {
        constexpr double word = 38.0, space = 4.0, line = 18.0;
        const double full = words * word + (words - 1) * space;
        double w = full;
        if (kw)
            w = *kw;
        else if (aw.kind == AvailableSpace::Kind::MinContent)
            w = word;
        else if (aw.is_definite())
            w = std::min(full, aw.value);
        // A line of n words has only n - 1 gaps, so one gap is added to the width before dividing
        // by word plus gap. The lower bound keeps one word on a line narrower than a word, which
        // also keeps the next division from dividing by zero; words must be at least 1.
        const int per_line = std::clamp(int((w + space) / (word + space)), 1, words);
        const int lines = (words + per_line - 1) / per_line;
        // A known width is returned as it came; otherwise the width is that of a full line, which
        // can be less than what was offered.
        Size s{kw ? *kw : per_line * word + (per_line - 1) * space, lines * line};
        if (kh) s.height = *kh;
        return s;
    };
}

// Zero shrink keeps icons and controls at their exact size when a row runs out of width.
Style fixed(double w, double h) {
    Style s;
    s.width = Dimension::points(w);
    s.height = Dimension::points(h);
    s.flex_shrink = 0;
    return s;
}

Style column() {
    Style s;
    s.direction = Direction::Column;
    return s;
}

// Appends the window to the tree and returns its root. Children are created before their parent,
// because new_node takes their ids. One call adds 575 nodes: 4 for the header, 111 for the
// sidebar, 440 for the content rows, 16 for cards and their headings, and 4 containers.
NodeId build_window(Tree& t) {
    // Header: title and a search field.
    Style header;
    header.padding = Edges::axes(16, 10);
    header.align_items = Align::Center;
    header.gap_column = 12;
    Style grow;
    grow.flex_grow = 1;
    const NodeId title = t.new_leaf_with_measure(Style{}, text(1));
    const NodeId spacer = t.new_leaf(grow);
    const NodeId search = t.new_leaf(fixed(280, 32));
    const NodeId head = t.new_node(header, std::vector{title, spacer, search});

    // Sidebar: 22 rows of icon, label, badge and chevron.
    Style side = column();
    side.width = Dimension::points(260);
    side.flex_shrink = 0;
    side.overflow_scroll_y = true;
    side.padding = Edges::all(8);
    side.gap_row = 2;
    std::vector<NodeId> side_rows;
    for (int i = 0; i < 22; ++i) {
        Style r;
        r.align_items = Align::Center;
        r.padding = Edges::axes(10, 6);
        r.gap_column = 10;
        Style label;
        label.flex_grow = 1;
        const NodeId icon = t.new_leaf(fixed(20, 20));
        const NodeId name = t.new_leaf_with_measure(label, text(1 + i % 3));
        const NodeId badge = t.new_leaf_with_measure(Style{}, text(1));
        const NodeId chevron = t.new_leaf(fixed(12, 12));
        side_rows.push_back(t.new_node(r, std::vector{icon, name, badge, chevron}));
    }
    const NodeId sidebar = t.new_node(side, side_rows);

    // Content: 8 cards of 5 rows; a row is icon, title and subtitle, a spacer, and the control
    // group (value, info button, chevron, switch).
    Style page = column();
    page.padding = Edges::all(24);
    page.gap_row = 16;
    std::vector<NodeId> cards;
    for (int c = 0; c < 8; ++c) {
        Style card = column();
        card.border = Edges::all(1);
        card.padding = Edges::axes(0, 4);
        std::vector<NodeId> rows;
        rows.push_back(t.new_leaf_with_measure(Style{}, text(2)));
        for (int i = 0; i < 5; ++i) {
            Style r;
            r.align_items = Align::Center;
            r.padding = Edges::axes(16, 10);
            r.gap_column = 12;
            r.min_height = Dimension::points(48);
            Style labels = column();
            labels.gap_row = 2;
            // The labels give way while the controls below do not, so a narrow row wraps its text.
            labels.flex_shrink = 1;
            const NodeId t1 = t.new_leaf_with_measure(Style{}, text(2 + (c + i) % 4));
            // Subtitles run from 6 to 14 words. The longest is 584 wide unwrapped, but at window
            // width 1000 the sidebar (260), icon (24) and controls (134) leave 582 even before
            // padding, so it has to wrap.
            const NodeId t2 = t.new_leaf_with_measure(Style{}, text(6 + (c * 5 + i) % 9));
            const NodeId lab = t.new_node(labels, std::vector{t1, t2});
            Style controls;
            controls.align_items = Align::Center;
            controls.gap_column = 8;
            controls.flex_shrink = 0;
            const NodeId value = t.new_leaf_with_measure(Style{}, text(1));
            const NodeId info = t.new_leaf(fixed(16, 16));
            const NodeId chevron = t.new_leaf(fixed(16, 16));
            const NodeId toggle = t.new_leaf(fixed(40, 24));
            const NodeId ctl = t.new_node(controls, std::vector{value, info, chevron, toggle});
            const NodeId icon = t.new_leaf(fixed(24, 24));
            const NodeId gap = t.new_leaf(grow);
            rows.push_back(t.new_node(r, std::vector{icon, lab, gap, ctl}));
        }
        cards.push_back(t.new_node(card, rows));
    }
    const NodeId content = t.new_node(page, cards);
    Style scroller = column();
    scroller.flex_grow = 1;
    scroller.overflow_scroll_y = true;
    const NodeId scroll = t.new_node(scroller, std::vector{content});

    Style body;
    body.flex_grow = 1;
    // A flex item's automatic minimum is its content height; zero lets the body fit under the
    // header, leaving the columns to scroll.
    body.min_height = Dimension::points(0);
    const NodeId main = t.new_node(body, std::vector{sidebar, scroll});
    Style window = column();
    window.height = Dimension::percent(1.0);
    return t.new_node(window, std::vector{head, main});
}

// The tree is built once and laid out at the same size in every iteration, so only compute is
// timed.
void BM_LayoutWindow(benchmark::State& state) {
    Tree t;
    const NodeId root = build_window(t);
    double width = 1000;
    for (auto _ : state) {
        t.compute(root, Size{width, 720});
        benchmark::DoNotOptimize(t.layout(root));
    }
    state.counters["nodes"] = double(t.size());
    state.counters["measures"] = double(t.last_measure_calls());
}
BENCHMARK(BM_LayoutWindow)->Unit(benchmark::kMicrosecond);

// Resizing: every frame a new width, so nothing from the last frame could be reused.
void BM_LayoutWindowResize(benchmark::State& state) {
    Tree t;
    const NodeId root = build_window(t);
    int step = 0;
    for (auto _ : state) {
        // Widths climb by one from 800 to 1199, then start over.
        t.compute(root, Size{800.0 + (step++ % 400), 720});
        benchmark::DoNotOptimize(t.layout(root));
    }
    state.counters["nodes"] = double(t.size());
}
BENCHMARK(BM_LayoutWindowResize)->Unit(benchmark::kMicrosecond);

// What a frame with a structure change pays: the tree cleared, built again and laid out.
void BM_BuildAndLayoutWindow(benchmark::State& state) {
    Tree t;
    for (auto _ : state) {
        // Without this, every pass would add another 575 nodes, and the count reported below would
        // grow with the iterations.
        t.clear();
        const NodeId root = build_window(t);
        t.compute(root, Size{1000, 720});
        benchmark::DoNotOptimize(t.layout(root));
    }
    state.counters["nodes"] = double(t.size());
}
BENCHMARK(BM_BuildAndLayoutWindow)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
