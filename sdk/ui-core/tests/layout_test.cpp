/*
 * Checks a flexbox-style layout engine by building small trees, computing them and comparing the
 * resulting boxes with figures worked out by hand. Styles and measure functions go in as nodes are
 * made, compute fills in the results, and layout(id) reads them back with x and y relative to the
 * parent. A test that edits a style or measure calls compute again before it reads new boxes. Text
 * is played by FakeText, whose wrapping is plain arithmetic, so expected heights follow from word
 * counts. The last test needs no hand-made figures: it lays out seeded random trees with and
 * without the memo and compares the two results.
 */
#include "vyrn_ui/layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>

namespace vyrn_ui::layout {

// Defined in layout.cpp: Tree::compute without its memo, answering every question afresh.
void compute_unmemoised(Tree& tree, NodeId root, AvailableSpace width, AvailableSpace height);

namespace {

using D = Dimension;

// Relies on Row being the default direction; the tests built on this helper would lay out
// downwards if that default changed.
Style row_style() { return Style{}; }
Style column_style() {
    Style s;
    s.direction = Direction::Column;
    return s;
}
// Both sizes include border and padding. In AbsolutePositioning a 400 wide box with a border of 2
// and padding of 10 has 376 left for its content.
Style sized(double w, double h) {
    Style s;
    s.width = D::points(w);
    s.height = D::points(h);
    return s;
}

// A stand-in for shaped text: `words` words of `word` points, separated by `space` points, lines
// of `line` points. It wraps greedily at the width it is given, like a paragraph.
struct FakeText {
    int words = 10;
    double word = 30.0, space = 10.0, line = 20.0;
    // Held by pointer so that copies of a FakeText, and the functions made from them, add to one
    // counter. The lambda in fn() is not mutable, so it could not increment a plain int member.
    std::shared_ptr<int> calls = std::make_shared<int>(0);

    // The last word has no space after it, hence one space fewer than words: 10 * 30 + 9 * 10 =
    // 390.
    double max_content() const { return words * word + (words - 1) * space; }
    // Returns the width of a full line, not the width offered: at 180 the default text fits 4
    // words and reports 4 * 30 + 3 * 10 = 150 by 60.
    Size at_width(double w) const {
        // n words need n * word + (n - 1) * space, so adding one space to the width lets a plain
        // division count them: (180 + 10) / 40 = 4.75, cut to 4. The floor of 1 keeps a word on
        // the line even at width 0, and keeps the division below from dividing by zero.
        int per_line = std::max(1, int((w + space) / (word + space)));
        // Without this cap a wide offer would report room for words that do not exist: two words
        // offered 300 would come out 270 wide instead of 70.
        per_line = std::min(per_line, words);
        // Rounds up, so a partly filled last line still counts: 10 words at 4 a line give (10 + 3)
        // / 4 = 3 lines.
        const int lines = (words + per_line - 1) / per_line;
        return {per_line * word + (per_line - 1) * space, lines * line};
    }
    MeasureFn fn() const {
        // The lambda gets its own copy, so the function stays valid after the FakeText goes out of
        // scope, and later edits to that FakeText do not reach it.
        FakeText self = *this;
        return [self](std::optional<double> kw, std::optional<double> kh, AvailableSpace aw,
                      AvailableSpace) {
            ++*self.calls;
            Size s;
            // A known width wins over the available one, since the height has to come from
            // wrapping at the width the engine has settled on. Min-content wraps at 0, which puts
            // one word on each line; max-content wraps at the full width, which gives a single
            // line.
            if (kw)
                s = self.at_width(*kw);
            else if (aw.kind == AvailableSpace::Kind::MinContent)
                s = self.at_width(0);
            else if (aw.is_definite())
                s = self.at_width(aw.value);
            else
                s = self.at_width(self.max_content());
            // Known sizes are handed back unchanged after the wrap: with a known width of 180 the
            // text answers 180 by 60, not 150 by 60.
            if (kw) s.width = *kw;
            if (kh) s.height = *kh;
            return s;
        };
    }
};

struct Box {
    double x, y, w, h;
};

// The box is relative to the parent's corner, not the root's. Pass `what` when a test checks
// several boxes, as a failure in here reports the line of this helper rather than that of the
// caller.
void expect_box(const Tree& t, NodeId id, Box b, const std::string& what = {}) {
    const auto l = t.layout(id);
    // A failed ASSERT returns from this helper only; it keeps the empty result from being
    // dereferenced below, while the calling test carries on.
    ASSERT_TRUE(l) << what;
    EXPECT_DOUBLE_EQ(l->x, b.x) << what << " x";
    EXPECT_DOUBLE_EQ(l->y, b.y) << what << " y";
    EXPECT_DOUBLE_EQ(l->width, b.w) << what << " width";
    EXPECT_DOUBLE_EQ(l->height, b.h) << what << " height";
}

// With the default auto basis an item starts from its own size and grows from there. Tests that
// want pure shares of the row pass a basis of zero points instead.
Style grow(double g, Dimension basis = D::auto_()) {
    Style s;
    s.flex_grow = g;
    s.flex_basis = basis;
    return s;
}

TEST(LayoutEngine, RowWithGapAndPadding) {
    Tree t;
    Style r = row_style();
    r.padding = Edges::axes(10, 5);
    r.gap(8);
    Style tall;
    tall.width = D::points(50);
    tall.height = D::points(30);
    Style flat;
    flat.width = D::points(50);  // height auto: stretched to the line
    Style fixed = sized(50, 20);
    // Start opts c out of stretching; c also has a height of its own, so it stays 20 high in a
    // line that is 30 high.
    fixed.align_self = Align::Start;
    const NodeId a = t.new_leaf(tall), b = t.new_leaf(flat), c = t.new_leaf(fixed);
    const NodeId root = t.new_node(r, std::vector{a, b, c});
    t.compute(root, Size{400, 300});
    // The tallest child sets the line: 30 plus 5 of padding above and below makes 40. The offered
    // height of 300 is not filled.
    expect_box(t, root, {0, 0, 400, 40}, "root fills width, content height");
    expect_box(t, a, {10, 5, 50, 30}, "a");
    // x is the padding, a's width and the gap: 10 + 50 + 8 = 68. The next child follows at 68 + 50
    // + 8 = 126.
    expect_box(t, b, {68, 5, 50, 30}, "b stretched");
    expect_box(t, c, {126, 5, 50, 20}, "c");
}

TEST(LayoutEngine, ColumnWithChildThatFills) {
    Tree t;
    Style col = column_style();
    col.height = D::points(300);
    col.padding = Edges::all(4);
    Style header;
    header.height = D::points(40);
    Style body;
    body.flex_grow = 1;
    Style footer;
    footer.height = D::points(30);
    // A margin takes room from the growing sibling, so the footer uses up 30 + 6 = 36 of the
    // column.
    footer.margin.top = 6;
    const NodeId h = t.new_leaf(header), b = t.new_leaf(body), f = t.new_leaf(footer);
    const NodeId root = t.new_node(col, std::vector{h, b, f});
    t.compute(root, Size{200, 500});
    expect_box(t, root, {0, 0, 200, 300});
    expect_box(t, h, {4, 4, 192, 40}, "header");
    // 300 - 8 - 40 - 36 = 216, so the body ends at 260 and the footer's margin brings the footer
    // to 266, which is also 300 - 4 - 30.
    expect_box(t, b, {4, 44, 192, 300 - 8 - 40 - 36}, "body takes the rest");
    expect_box(t, f, {4, 300 - 4 - 30, 192, 30}, "footer at the bottom");
}

TEST(LayoutEngine, MeasuredTextWrapsToTheColumnWidth) {
    // 10 words of 30 with gaps of 10: 390 wide on one line.
    FakeText text;
    Tree t;
    Style col = column_style();
    col.width = D::points(200);
    col.padding = Edges::all(10);
    Style para;
    para.padding = Edges::axes(0, 2);
    const NodeId p = t.new_leaf_with_measure(para, text.fn());
    Style below = sized(20, 10);
    const NodeId after = t.new_leaf(below);
    const NodeId root = t.new_node(col, std::vector{p, after});
    t.compute(root, AvailableSpace::max_content(), AvailableSpace::max_content());
    // 180 fits 4 words a line: 3 lines of 20, plus the vertical padding.
    expect_box(t, p, {10, 10, 180, 64}, "paragraph");
    // 10 of padding plus the paragraph's 64. Had the sibling been placed from the one-line height
    // of 20 + 4, it would sit at 34.
    expect_box(t, after, {10, 74, 20, 10}, "next sibling moves down");
    expect_box(t, root, {0, 0, 200, 94});

    // Narrower: 2 words a line, 5 lines.
    t.style_mut(root).width = D::points(100);
    // The same tree is computed again after the edit, so a result left over from the first width
    // would show up here: (80 + 10) / 40 gives 2 words a line, and 5 lines plus 4 of padding make
    // 104.
    t.compute(root, AvailableSpace::max_content(), AvailableSpace::max_content());
    expect_box(t, p, {10, 10, 80, 104}, "paragraph after the width changed");
}

TEST(LayoutEngine, TextInARowShrinksToItsShareAndWraps) {
    FakeText text;
    Tree t;
    Style r = row_style();
    r.width = D::points(250);
    r.gap(10);
    const NodeId p = t.new_leaf_with_measure(Style{}, text.fn());
    Style button_style = sized(80, 30);
    // The items want 390 + 10 + 80 = 480 in a row of 250. With the button rigid, the whole excess
    // of 230 comes out of the text.
    button_style.flex_shrink = 0;
    const NodeId button = t.new_leaf(button_style);
    const NodeId root = t.new_node(r, std::vector{p, button});
    t.compute(root, Size{1000, 1000});
    // 250 - 10 - 80 = 160: 4 words a line, 3 lines.
    expect_box(t, p, {0, 0, 160, 60}, "text shrinks and wraps");
    expect_box(t, button, {170, 0, 80, 30}, "button keeps its width");
    // The height has to be settled after flexing: measured at its unshrunk 390 the text would be
    // one line, and the row only as high as the button's 30.
    expect_box(t, root, {0, 0, 250, 60}, "the row grows with the wrapped text");
}

TEST(LayoutEngine, PercentagesResolveAgainstTheContentBox) {
    Tree t;
    Style r = row_style();
    r.width = D::points(400);
    r.height = D::points(100);
    r.padding = Edges::all(20);
    Style quarter;
    quarter.width = D::percent(0.25);
    quarter.height = D::percent(0.5);
    Style half;
    half.width = D::percent(0.5);
    half.margin.left = 10;
    const NodeId a = t.new_leaf(quarter), b = t.new_leaf(half);
    const NodeId root = t.new_node(r, std::vector{a, b});
    t.compute(root, Size{800, 600});
    // The content box is 400 - 40 by 100 - 40, that is 360 by 60, so a quarter of the width is 90
    // and half the height is 30.
    expect_box(t, a, {20, 20, 90, 30});
    // The margin comes on top of the percentage instead of out of it: x is 20 + 90 + 10 = 120 and
    // the width is still 180. The auto height stretches to 60.
    expect_box(t, b, {120, 20, 180, 60});

    // Against an indefinite parent size a percentage acts as auto.
    Tree u;
    Style loose;
    loose.height = D::percent(0.5);
    const NodeId c = u.new_leaf(loose);
    Style col = column_style();
    const NodeId root2 = u.new_node(col, std::vector{c});
    u.compute(root2, AvailableSpace::definite(100), AvailableSpace::max_content());
    // The leaf has no content, so an auto height comes out as 0, while the width still stretches
    // to the definite 100.
    expect_box(u, c, {0, 0, 100, 0});
}

TEST(LayoutEngine, IntrinsicSizesAndFitContent) {
    // Text a: 390 wide on one line, 30 at its narrowest. Text b: 70 and 30.
    FakeText long_text;
    FakeText short_text;
    short_text.words = 2;
    // Returns the row and hands its two texts back through a and b, since a case may edit or check
    // them. The ids are valid only in the tree passed in.
    auto build = [&](Tree& t, NodeId& a, NodeId& b) {
        Style r = row_style();
        r.gap(10);
        a = t.new_leaf_with_measure(Style{}, long_text.fn());
        b = t.new_leaf_with_measure(Style{}, short_text.fn());
        return t.new_node(r, std::vector{a, b});
    };
    {
        Tree t;
        NodeId a, b;
        const NodeId row = build(t, a, b);
        t.compute(row, AvailableSpace::max_content(), AvailableSpace::max_content());
        // 390 + 10 + 70 = 470, with both texts on one line.
        expect_box(t, row, {0, 0, 470, 20}, "max-content row");
        t.compute(row, AvailableSpace::min_content(), AvailableSpace::max_content());
        // 30 + 10 + 30 = 70; the ten-word text then needs ten lines of 20.
        expect_box(t, row, {0, 0, 70, 200}, "min-content row: one word a line");
        expect_box(t, b, {40, 0, 30, 200}, "b stretched to the line");
    }
    {
        // Not stretched, the row gets fit-content: the 300 it is offered, as it cannot fit 470.
        Tree t;
        NodeId a, b;
        const NodeId row = build(t, a, b);
        // A rigid b keeps its 70, so a gets exactly 300 - 10 - 70 = 220, which holds (220 + 10) /
        // 40 = 5 words and makes two lines.
        t.style_mut(b).flex_shrink = 0;
        Style col = column_style();
        col.width = D::points(300);
        col.align_items = Align::Start;
        const NodeId root = t.new_node(col, std::vector{row});
        t.compute(root, Size{1000, 1000});
        expect_box(t, row, {0, 0, 300, 40});
        expect_box(t, a, {0, 0, 220, 40}, "five words a line");
        // b needs one line of 20 but is stretched to the row's 40; only the column aligns its
        // items to the start, the row inside keeps its default.
        expect_box(t, b, {230, 0, 70, 40});
    }
    {
        // Room to spare: the row takes its max-content width and centres.
        Tree t;
        const NodeId b = t.new_leaf_with_measure(Style{}, short_text.fn());
        const NodeId row = t.new_node(row_style(), std::vector{b});
        Style col = column_style();
        col.width = D::points(300);
        col.align_items = Align::Center;
        const NodeId root = t.new_node(col, std::vector{row});
        t.compute(root, Size{1000, 1000});
        // x is half of the spare room: (300 - 70) / 2 = 115.
        expect_box(t, row, {115, 0, 70, 20});
    }
    {
        // A column settles its width first (390 clamped to its max of 150), then lays out its
        // text at that width: 3 lines, and the column is as tall as they are.
        Tree t;
        const NodeId a = t.new_leaf_with_measure(Style{}, long_text.fn());
        Style narrow = column_style();
        narrow.max_width = D::points(150);
        const NodeId col = t.new_node(narrow, std::vector{a});
        Style outer = column_style();
        outer.align_items = Align::Start;
        const NodeId root = t.new_node(outer, std::vector{col});
        t.compute(root, AvailableSpace::max_content(), AvailableSpace::max_content());
        expect_box(t, root, {0, 0, 150, 60});
        expect_box(t, col, {0, 0, 150, 60});
        expect_box(t, a, {0, 0, 150, 60});
    }
    {
        // Centred text that has to wrap spans the whole width it wraps in (fit-content), not
        // just its longest line (5 words: 190).
        Tree t;
        const NodeId a = t.new_leaf_with_measure(Style{}, long_text.fn());
        Style col = column_style();
        col.width = D::points(200);
        col.align_items = Align::Center;
        const NodeId root = t.new_node(col, std::vector{a});
        // The text measures 190 wide when offered 200. Taking that as its width would centre it at
        // x = 5, so the expected x of 0 tells the two answers apart.
        t.compute(root, Size{1000, 1000});
        expect_box(t, a, {0, 0, 200, 40});
    }
    {
        // Items with a zero flex basis still give the row their max-content widths (70 + 30),
        // then share it equally, so the two-word text wraps.
        Tree t;
        FakeText one_word = short_text;
        one_word.words = 1;
        Style flex1 = grow(1, D::points(0));
        const NodeId a = t.new_leaf_with_measure(flex1, short_text.fn());
        const NodeId b = t.new_leaf_with_measure(flex1, one_word.fn());
        const NodeId row = t.new_node(row_style(), std::vector{a, b});
        Style col = column_style();
        col.align_items = Align::Start;
        const NodeId root = t.new_node(col, std::vector{row});
        t.compute(root, Size{1000, 1000});
        expect_box(t, row, {0, 0, 100, 40});
        expect_box(t, a, {0, 0, 50, 40});
        // One word needs a single line; the height of 40 comes from stretching to a, whose two
        // words no longer fit on one line in 50.
        expect_box(t, b, {50, 0, 50, 40});
    }
}

// One row of two items without a gap, so want_a is also where b has to start.
struct ClampCase {
    const char* name;
    Style a, b;
    double row_width;
    double want_a, want_b;
};

TEST(LayoutEngine, MinAndMaxClampFlexing) {
    std::vector<ClampCase> cases;
    {
        // Equal shares would be 150 each. Once a is held at 50, the 100 it cannot take has to be
        // shared out again, which brings b to 250.
        Style a = grow(1, D::points(0));
        a.max_width = D::points(50);
        cases.push_back({"max stops growth, the rest goes to the sibling", a, grow(1, D::points(0)),
                         300, 50, 250});
    }
    {
        // The excess of 100 would take 50 from each item and leave both at 150. The minimum stops
        // a at 170, so b has to give up 70 instead of 50.
        Style a = sized(200, 10);
        a.min_width = D::points(170);
        cases.push_back(
            {"min stops shrinking, the sibling gives more", a, sized(200, 10), 300, 170, 130});
    }
    {
        Style a = sized(10, 10);
        a.min_width = D::points(60);
        a.max_width = D::points(40);
        cases.push_back({"min wins over a smaller max", a, sized(10, 10), 300, 60, 10});
    }
    {
        // Shares of 3 to 1 would be 300 and 100. b's minimum is half of the row's 400, so b is
        // held at 200 and a gets what is left.
        Style a = grow(3, D::points(0));
        Style b = grow(1, D::points(0));
        b.min_width = D::percent(0.5);
        cases.push_back({"percent min against the row", a, b, 400, 200, 200});
    }
    {
        // The free space is 300 - 100 = 200. When the grow factors add up to less than one, only
        // that fraction of it is handed out: 0.25 * 200 = 50, and 150 stays empty.
        Style a = grow(0.25, D::points(0));
        cases.push_back({"grow factors below one leave space", a, sized(100, 10), 300, 50, 100});
    }
    {
        // The items overflow the row by 200. a gives nothing, so b loses the full 200 and ends at
        // 100.
        Style a = sized(100, 10);
        a.flex_shrink = 0;
        Style b = sized(300, 10);
        cases.push_back({"no shrink keeps its size", a, b, 200, 100, 100});
    }
    for (const auto& c : cases) {
        Tree t;
        Style r = row_style();
        r.width = D::points(c.row_width);
        const NodeId a = t.new_leaf(c.a), b = t.new_leaf(c.b);
        const NodeId root = t.new_node(r, std::vector{a, b});
        t.compute(root, Size{1000, 1000});
        EXPECT_DOUBLE_EQ(t.layout(a)->width, c.want_a) << c.name;
        EXPECT_DOUBLE_EQ(t.layout(b)->width, c.want_b) << c.name;
        EXPECT_DOUBLE_EQ(t.layout(b)->x, c.want_a) << c.name;
    }
}

TEST(LayoutEngine, AutomaticMinimumIsTheMinContentExceptForScrollContainers) {
    // Words of 30: the text never gets narrower than one word; a scroll container can.
    FakeText text;
    for (bool scroll : {false, true}) {
        Tree t;
        Style r = row_style();
        r.width = D::points(100);
        Style item;
        item.overflow_scroll_x = scroll;
        const NodeId p = t.new_leaf_with_measure(item, text.fn());
        // Leaves only 10 for the text, less than its longest word. An ordinary text stops at 30
        // and the items overflow the row, 30 + 90 in 100; a scroll container may go below that.
        Style rigid = sized(90, 10);
        rigid.flex_shrink = 0;
        const NodeId wide = t.new_leaf(rigid);
        const NodeId root = t.new_node(r, std::vector{p, wide});
        t.compute(root, Size{1000, 1000});
        const double p_width = t.layout(p)->width;
        if (scroll) {
            EXPECT_LT(p_width, 30.0);
            EXPECT_GT(t.layout(p)->content_width, p_width) << "a scrolling leaf reports its text";
        } else {
            EXPECT_DOUBLE_EQ(p_width, 30.0);
            EXPECT_DOUBLE_EQ(t.layout(p)->height, 200.0) << "one word a line";
        }
        EXPECT_DOUBLE_EQ(t.layout(wide)->x, p_width);
    }
}

TEST(LayoutEngine, JustifyAndAlignVariants) {
    // An empty self_b leaves b to the row's own alignment, which is how the first case stretches
    // it to 100.
    struct Case {
        const char* name;
        Justify justify;
        Align align;
        std::optional<Align> self_b;
        Box a, b;
    };
    // Row 300 x 100, items 50 wide: a is 20 high, b has an auto height (stretchable).
    const Case cases[] = {
        {"start/stretch", Justify::Start, Align::Stretch, {}, {0, 0, 50, 20}, {50, 0, 50, 100}},
        {"center/center", Justify::Center, Align::Center, {}, {100, 40, 50, 20}, {150, 50, 50, 0}},
        {"end/end", Justify::End, Align::End, {}, {200, 80, 50, 20}, {250, 100, 50, 0}},
        {"between/start", Justify::SpaceBetween, Align::Start, {}, {0, 0, 50, 20}, {250, 0, 50, 0}},
        {"around", Justify::SpaceAround, Align::Start, {}, {50, 0, 50, 20}, {200, 0, 50, 0}},
        {"evenly",
         Justify::SpaceEvenly,
         Align::Start,
         {},
         {200.0 / 3, 0, 50, 20},
         {50 + 400.0 / 3, 0, 50, 0}},
        {"align-self stretch over center",
         Justify::Start,
         Align::Center,
         Align::Stretch,
         {0, 40, 50, 20},
         {50, 0, 50, 100}},
        {"align-self end over stretch",
         Justify::Start,
         Align::Stretch,
         Align::End,
         {0, 0, 50, 20},
         {50, 100, 50, 0}},
    };
    // The items take 100 of the 300, leaving 200 to place. Around gives each item 100, half on
    // either side, so a starts at 50 and b at 50 + 50 + 100 = 200. Evenly makes three equal gaps
    // of 200 / 3. Where b is not stretched its height is 0, so centring puts it at y = 50 and end
    // alignment at y = 100.
    for (const Case& c : cases) {
        Tree t;
        Style r = sized(300, 100);
        r.justify_content = c.justify;
        r.align_items = c.align;
        Style sa = sized(50, 20);
        Style sb;
        sb.width = D::points(50);
        sb.align_self = c.self_b;
        const NodeId a = t.new_leaf(sa), b = t.new_leaf(sb);
        const NodeId root = t.new_node(r, std::vector{a, b});
        t.compute(root, Size{1000, 1000});
        expect_box(t, a, c.a, std::string(c.name) + " a");
        expect_box(t, b, c.b, std::string(c.name) + " b");
    }
    // Items that overflow: centred content spills on both sides, space-between starts.
    Tree t;
    Style r = sized(100, 10);
    r.justify_content = Justify::Center;
    Style wide = sized(160, 10);
    wide.flex_shrink = 0;
    const NodeId a = t.new_leaf(wide);
    const NodeId root = t.new_node(r, std::vector{a});
    t.compute(root, Size{1000, 1000});
    // The free space is negative here, 100 - 160 = -60, and centring still halves it. Clamping it
    // at zero would put the item at 0, as space-between does below.
    EXPECT_DOUBLE_EQ(t.layout(a)->x, -30);
    t.style_mut(root).justify_content = Justify::SpaceBetween;
    t.compute(root, Size{1000, 1000});
    EXPECT_DOUBLE_EQ(t.layout(a)->x, 0);
}

TEST(LayoutEngine, AbsolutePositioning) {
    Tree t;
    Style box = sized(400, 300);
    box.border = Edges::all(2);
    box.padding = Edges::all(10);
    box.justify_content = Justify::Center;
    box.align_items = Align::End;
    // Takes the style by value and returns the changed copy, so a style passed in is left as it
    // was.
    auto abs = [](Style s) {
        s.position = Position::Absolute;
        return s;
    };
    Style tl = abs(sized(20, 20));
    tl.inset_left = D::points(5);
    tl.inset_top = D::points(6);
    Style br = abs(sized(30, 10));
    br.inset_right = D::points(4);
    br.inset_bottom = D::percent(0.5);  // of the padding box: 296 / 2
    Style spread = abs(Style{});
    spread.inset_left = D::points(10);
    spread.inset_right = D::points(10);
    spread.inset_top = D::points(0);
    spread.inset_bottom = D::points(0);
    spread.margin = Edges::all(1);
    Style stat = abs(sized(40, 40));  // no insets: placed like a lone flex item
    Style flow = sized(100, 50);      // the in-flow child ignores the absolute ones
    const NodeId a = t.new_leaf(tl), b = t.new_leaf(br), c = t.new_leaf(spread),
                 d = t.new_leaf(stat), e = t.new_leaf(flow);
    const NodeId root = t.new_node(box, std::vector{a, b, c, d, e});
    t.compute(root, Size{1000, 1000});
    // Insets count from the inside of the border and ignore the padding: 2 + 5 = 7 and 2 + 6 = 8.
    expect_box(t, a, {7, 8, 20, 20}, "left/top");
    expect_box(t, b, {400 - 2 - 4 - 30, 300 - 2 - 148 - 10, 30, 10}, "right/bottom");
    // The margin lies inside the insets: x is 2 + 10 + 1 = 13, and the width is the padding box's
    // 396 less 20 for the insets and 2 for the margins.
    expect_box(t, c, {13, 3, 396 - 22, 296 - 2}, "size from opposite insets");
    // Without insets the row's justify and align values apply within the content box: x is 12 +
    // (376 - 40) / 2 = 180, and the bottom edge rests on the padding.
    expect_box(t, d, {180, 300 - 12 - 40, 40, 40}, "static position");
    // Centred as if it were the only child: 12 + (376 - 100) / 2 = 150. Had an absolute sibling
    // taken room in the line, x would differ.
    expect_box(t, e, {150, 300 - 12 - 50, 100, 50}, "in-flow child");
}

TEST(LayoutEngine, ScrollContainerKeepsItsSizeAndReportsTheContent) {
    Tree t;
    Style root_style = column_style();
    root_style.height = D::points(300);
    Style header;
    header.height = D::points(50);
    header.flex_shrink = 0;  // an empty box's automatic minimum is zero
    Style line = sized(100, 40);
    // Keeps the rows at 40 each. Rows that could shrink would be squeezed into the viewport, and
    // there would be nothing to scroll.
    line.flex_shrink = 0;
    Style scroller = column_style();
    scroller.flex_grow = 1;
    scroller.overflow_scroll_y = true;
    scroller.padding = Edges::all(8);
    scroller.gap_row = 4;
    std::vector<NodeId> rows;
    for (int i = 0; i < 20; ++i) rows.push_back(t.new_leaf(line));
    const NodeId list = t.new_node(scroller, rows);
    const NodeId h = t.new_leaf(header);
    const NodeId root = t.new_node(root_style, std::vector{h, list});
    t.compute(root, Size{200, 300});
    // The content is 8 + 800 + 76 + 8 = 892 high, but a scroll container may shrink below it, so
    // the list ends with the 300 - 50 = 250 left over.
    expect_box(t, list, {0, 50, 200, 250}, "the scroll container does not grow");
    const auto l = *t.layout(list);
    EXPECT_DOUBLE_EQ(l.content_height, 8 + 20 * 40 + 19 * 4 + 8);
    // The rows need only 100 plus padding, yet the content width is not reported as less than the
    // container's own 200.
    EXPECT_DOUBLE_EQ(l.content_width, 200);
    // Rows are 40 high and 4 apart, so the last one sits at 8 + 19 * 44 = 844, past the list's
    // height of 250. Positions run through the content and are not clamped to the visible part.
    expect_box(t, rows[19], {8, 8 + 19 * 44, 100, 40}, "last row beyond the viewport");
    EXPECT_DOUBLE_EQ(t.layout(root)->content_height, 300) << "a scroller clips its overflow";

    // Between a fixed height and the scroller, a column needs min_height 0 to shrink, as in
    // browsers; without it, it takes its content's height and overflows.
    Tree u;
    std::vector<NodeId> more;
    for (int i = 0; i < 10; ++i) more.push_back(u.new_leaf(line));
    const NodeId list2 = u.new_node(scroller, more);
    Style middle = column_style();
    middle.flex_grow = 1;
    const NodeId mid = u.new_node(middle, std::vector{list2});
    const NodeId root2 = u.new_node(root_style, std::vector{mid});
    u.compute(root2, Size{200, 300});
    // 400 + 36 + 16 = 452, more than the 300 of the root. The middle column does not scroll, so
    // its automatic minimum is its content's height and it holds the list at full size.
    EXPECT_DOUBLE_EQ(u.layout(list2)->height, 10 * 40 + 9 * 4 + 16);
    u.style_mut(mid).min_height = D::points(0);
    u.compute(root2, Size{200, 300});
    EXPECT_DOUBLE_EQ(u.layout(mid)->height, 300);
    EXPECT_DOUBLE_EQ(u.layout(list2)->height, 300);
    EXPECT_DOUBLE_EQ(u.layout(list2)->content_height, 10 * 40 + 9 * 4 + 16);
}

// A settings page: a column of cards' rows, each row a label, a spacer that grows and a control.
struct SettingsPage {
    Tree t;
    NodeId root = kNoNode;
    std::vector<NodeId> rows, labels, controls;
    FakeText text;

    // Labels have two words, except the one at long_label_at, which has twenty; the default of -1
    // matches no index.
    explicit SettingsPage(int count, int long_label_at = -1) {
        Style page = column_style();
        page.padding = Edges::all(16);
        page.gap_row = 8;
        std::vector<NodeId> children;
        for (int i = 0; i < count; ++i) {
            FakeText label = text;
            label.words = i == long_label_at ? 20 : 2;
            labels.push_back(t.new_leaf_with_measure(Style{}, label.fn()));
            Style spacer;
            // The spacer takes the free width between label and control, which is what pushes the
            // control to the right edge. When a long label uses up the room, the spacer shrinks to
            // nothing.
            spacer.flex_grow = 1;
            const NodeId gap = t.new_leaf(spacer);
            Style control = sized(40, 24);
            // Without this a long label would squeeze the control as well as wrap, and its
            // right-edge position of 568 - 12 - 40 would no longer hold.
            control.flex_shrink = 0;
            controls.push_back(t.new_leaf(control));
            Style r = row_style();
            r.align_items = Align::Center;
            r.padding = Edges::axes(12, 8);
            r.gap_column = 12;
            rows.push_back(t.new_node(r, std::vector{labels.back(), gap, controls.back()}));
            children.push_back(rows.back());
        }
        root = t.new_node(page, children);
    }
};

TEST(LayoutEngine, SettingsRowsPutTheControlAtTheRightEdge) {
    SettingsPage page(5, 3);
    page.t.compute(page.root, Size{600, 800});
    auto& t = page.t;
    // Starts at the page's padding and walks down by each row's actual height and the gap of 8, so
    // the one taller row moves those below it.
    double y = 16;
    for (size_t i = 0; i < page.rows.size(); ++i) {
        const auto row = *t.layout(page.rows[i]);
        const auto label = *t.layout(page.labels[i]);
        const auto control = *t.layout(page.controls[i]);
        EXPECT_DOUBLE_EQ(row.y, y) << i;
        EXPECT_DOUBLE_EQ(row.width, 600 - 32) << i;
        EXPECT_DOUBLE_EQ(control.x, 568 - 12 - 40) << i;
        EXPECT_DOUBLE_EQ(label.x, 12) << i;
        // Centred across the row.
        EXPECT_DOUBLE_EQ(control.y, (row.height - 24) / 2) << i;
        EXPECT_DOUBLE_EQ(label.y, (row.height - label.height) / 2) << i;
        y += row.height + 8;
    }
    // Short labels keep one line; the row is as high as the control plus padding.
    EXPECT_DOUBLE_EQ(t.layout(page.rows[0])->height, 24 + 16);
    // The long label (20 words, 790 wide) wraps into the room left of the control:
    // 568 - 24 - 12 * 2 - 40 = 480, which holds 12 words a line: two lines.
    const auto long_label = *t.layout(page.labels[3]);
    EXPECT_DOUBLE_EQ(long_label.height, 40);
    EXPECT_LE(long_label.width, 480);
    EXPECT_DOUBLE_EQ(t.layout(page.rows[3])->height, 40 + 16);
    // The loop added a gap after the last row too; it is taken off again before the bottom padding
    // is added.
    EXPECT_DOUBLE_EQ(t.layout(page.root)->height, y - 8 + 16);
}

TEST(LayoutEngine, MeasureResultsAreReusedWithinOneComputeOnly) {
    SettingsPage page(40);
    page.t.compute(page.root, Size{600, 800});
    const size_t first = page.t.last_measure_calls();
    // Each label is asked a handful of distinct questions, not one per pass of every ancestor.
    EXPECT_LE(first, 3 * page.labels.size());
    // The lower bound catches a count that misses calls: every label has to be measured at least
    // once. With 40 labels the count may lie between 40 and 120.
    EXPECT_GE(first, page.labels.size());

    // A changed measure must be seen by the next compute: nothing is kept across calls.
    FakeText longer = page.text;
    longer.words = 30;
    page.t.set_measure(page.labels[0], longer.fn());
    page.t.compute(page.root, Size{600, 800});
    // Thirty words at twelve a line need three lines of 20. An answer kept from the two-word label
    // would give 20.
    EXPECT_DOUBLE_EQ(page.t.layout(page.labels[0])->height, 60);
}

TEST(LayoutEngine, AMeasureMayLayOutAnotherTree) {
    // A leaf measured by laying out a tree of its own (say, an embedded preview) while the
    // outer compute is half way through its rows.
    auto inner = std::make_shared<Tree>();
    Style inner_row = row_style();
    inner_row.gap(5);
    const NodeId inner_root = inner->new_node(
        inner_row, std::vector{inner->new_leaf(sized(20, 30)), inner->new_leaf(sized(25, 10))});
    Tree t;
    const NodeId before = t.new_leaf(sized(40, 10));
    const NodeId embedded = t.new_leaf_with_measure(
        Style{}, [inner, inner_root](std::optional<double>, std::optional<double>, AvailableSpace,
                                     AvailableSpace) {
            // Starts a second compute while the outer one is running. Working state that both
            // trees shared would be overwritten here, and the outer row's boxes checked below
            // would come out wrong.
            inner->compute(inner_root, AvailableSpace::max_content(),
                           AvailableSpace::max_content());
            const auto l = *inner->layout(inner_root);
            return Size{l.width, l.height};
        });
    const NodeId after = t.new_leaf(sized(40, 10));
    Style r = row_style();
    r.gap(10);
    const NodeId row = t.new_node(r, std::vector{before, embedded, after});
    Style col = column_style();
    const NodeId root = t.new_node(col, std::vector{row, t.new_leaf(sized(10, 10))});
    t.compute(root, Size{500, 500});
    // The inner row is 20 + 5 + 25 = 50 wide and 30 high. The next box then starts at 40 + 10 + 50
    // + 10 = 110.
    expect_box(t, embedded, {50, 0, 50, 30});
    expect_box(t, after, {110, 0, 40, 10});
    expect_box(t, row, {0, 0, 500, 30});
}

TEST(LayoutEngine, TreeEditsAndHiddenNodes) {
    Tree t;
    const NodeId a = t.new_leaf(sized(10, 10));
    const NodeId b = t.new_leaf(sized(20, 20));
    const NodeId inner = t.new_node(Style{}, std::vector{a});
    const NodeId root = t.new_node(Style{}, std::vector{inner, b});
    // a already lies below root through inner, so putting root under a would close a loop.
    EXPECT_FALSE(t.add_child(a, root)) << "a cycle is refused";
    EXPECT_FALSE(t.add_child(a, a));
    EXPECT_FALSE(t.add_child(root, 999));
    // The refused calls must leave the tree as it was: a is still under its first parent.
    EXPECT_EQ(t.parent(a), inner);
    // Adding a node that already has a parent detaches it there first, so it is never listed under
    // two parents. It goes last, which makes root's children inner, b and a.
    EXPECT_TRUE(t.add_child(root, a)) << "moving a child";
    EXPECT_TRUE(t.children(inner).empty());
    EXPECT_EQ(t.parent(a), root);
    ASSERT_EQ(t.children(root).size(), 3u);
    EXPECT_EQ(t.first_child(root), inner);
    EXPECT_FALSE(t.layout(999));

    t.style_mut(b).display_none = true;
    t.compute(root, Size{100, 100});
    expect_box(t, b, {0, 0, 0, 0}, "hidden");
    // inner is empty by now and takes no width, so a lands at 0. If the hidden b still took part,
    // a would be at 20.
    expect_box(t, a, {0, 0, 10, 10}, "a takes the hidden node's place");

    t.clear();
    EXPECT_EQ(t.size(), 0u);
    // Ids start from zero again after clear, so an id kept from before would name a different
    // node.
    EXPECT_EQ(t.new_leaf(Style{}), 0u);
}

// Random trees of every supported feature: the memoised engine must give exactly what answering
// every question afresh gives, and nothing may come out negative or not finite.
class RandomTrees {
  public:
    // One seed fixes the whole run of draws. Adding, dropping or reordering a draw changes what
    // every seed from then on builds, and the standard leaves the distributions' algorithms open,
    // so a seed may give another tree with another standard library.
    explicit RandomTrees(uint32_t seed) : rng_(seed) {}

    // Children are made before their parent, since new_node takes their ids. A node at depth 4
    // gets no children, so a tree has five levels at most.
    NodeId build(Tree& t, int depth) {
        Style s;
        s.direction = pick(2) ? Direction::Row : Direction::Column;
        s.width = dimension();
        s.height = dimension();
        if (chance(0.15)) s.min_width = dimension(true);
        if (chance(0.15)) s.max_width = dimension(true);
        if (chance(0.15)) s.min_height = dimension(true);
        if (chance(0.15)) s.max_height = dimension(true);
        // Repeated entries serve as weights: no growth comes up half the time. The 0.5 brings in
        // sums of grow factors below one.
        const double grows[] = {0, 0, 0, 1, 2, 0.5};
        s.flex_grow = grows[pick(6)];
        const double shrinks[] = {1, 1, 1, 0, 2};
        s.flex_shrink = shrinks[pick(5)];
        if (chance(0.3)) {
            const Dimension bases[] = {D::points(0), D::points(50), D::percent(0.3)};
            s.flex_basis = bases[pick(3)];
        }
        // The cast assumes values numbered from zero and counts of four here and six for Justify,
        // as many as the tests above name. An added value would not be drawn until the count is
        // raised.
        s.align_items = Align(pick(4));
        if (chance(0.2)) s.align_self = Align(pick(4));
        s.justify_content = Justify(pick(6));
        // Braces make the four draws happen from left to right; as arguments of an ordinary call
        // their order would be unspecified, and a seed could build different trees.
        if (chance(0.5)) s.padding = Edges{small(), small(), small(), small()};
        if (chance(0.4)) s.margin = Edges{small(), small(), small(), small()};
        if (chance(0.2)) s.border = Edges::all(double(pick(3)));
        if (chance(0.4)) s.gap(small());
        s.overflow_scroll_x = chance(0.1);
        s.overflow_scroll_y = chance(0.1);
        // The root is never absolute or hidden. At depth 0 the test short-circuits, so no random
        // number is drawn for it.
        if (depth > 0 && chance(0.08)) {
            s.position = Position::Absolute;
            if (chance(0.5)) s.inset_left = dimension(true);
            if (chance(0.5)) s.inset_right = dimension(true);
            if (chance(0.5)) s.inset_top = dimension(true);
            if (chance(0.5)) s.inset_bottom = dimension(true);
        }
        s.display_none = depth > 0 && chance(0.04);
        // Zero to four children; a zero makes a leaf at any depth, so a tree can be a single node.
        const int kids = depth >= 4 ? 0 : int(pick(5));
        if (kids == 0) {
            if (chance(0.5)) {
                FakeText text;
                text.words = 1 + int(pick(12));
                text.word = 10.0 + double(pick(30));
                return t.new_leaf_with_measure(s, text.fn());
            }
            return t.new_leaf(s);
        }
        std::vector<NodeId> children;
        for (int i = 0; i < kids; ++i) children.push_back(build(t, depth + 1));
        return t.new_node(s, children);
    }

    // Half of the draws are definite with allow_min set, two in three without it. Definite sizes
    // run from 50 to 799.
    AvailableSpace space(bool allow_min) {
        const uint32_t k = pick(allow_min ? 4 : 3);
        if (k == 3) return AvailableSpace::min_content();
        if (k == 2) return AvailableSpace::max_content();
        return AvailableSpace::definite(50.0 + double(pick(750)));
    }

  private:
    // The distribution includes both ends, hence n - 1. n must be at least 1, as 0 would wrap
    // round to the largest uint32_t.
    uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    double small() { return double(pick(9)); }
    // Six draws in ten give auto, and the other four split evenly between points (10 to 199) and
    // percentages (10% to 100%). With never_auto the low draws fall through as well, and even or
    // odd decides, half and half.
    Dimension dimension(bool never_auto = false) {
        const uint32_t k = pick(10);
        if (!never_auto && k < 6) return D::auto_();
        if (k % 2 == 0) return D::points(10.0 + double(pick(190)));
        return D::percent(0.1 + 0.1 * double(pick(10)));
    }
    std::mt19937 rng_;
};

TEST(LayoutEngine, MemoisedResultsEqualFreshOnesOnRandomTrees) {
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        RandomTrees gen(seed);
        Tree t;
        const NodeId root = gen.build(t, 0);
        const AvailableSpace w = gen.space(true), h = gen.space(false);
        t.compute(root, w, h);
        std::vector<ComputedLayout> memoised;
        // Copies the results out now, because the second computation runs on the same tree and
        // replaces them. Hidden nodes are included, so they must have a layout too.
        for (NodeId id = 0; id < t.size(); ++id) memoised.push_back(*t.layout(id));
        compute_unmemoised(t, root, w, h);
        for (NodeId id = 0; id < t.size(); ++id) {
            const ComputedLayout a = memoised[id], b = *t.layout(id);
            const double got[] = {a.x, a.y, a.width, a.height, a.content_width, a.content_height};
            const double want[] = {b.x, b.y, b.width, b.height, b.content_width, b.content_height};
            for (int k = 0; k < 6; ++k) {
                // Checked before the comparison so that a NaN or infinity is reported as such. The
                // seed in the message is enough to rebuild the failing tree.
                ASSERT_TRUE(std::isfinite(got[k])) << "seed " << seed << " node " << id;
                ASSERT_NEAR(got[k], want[k], 1e-9)
                    << "seed " << seed << " node " << id << " field " << k;
            }
            // Only sizes must not be negative. A position may well be, as when centred content
            // overflows its row.
            ASSERT_GE(a.width, 0) << "seed " << seed << " node " << id;
            ASSERT_GE(a.height, 0) << "seed " << seed << " node " << id;
        }
    }
}

}  // namespace
}  // namespace vyrn_ui::layout
