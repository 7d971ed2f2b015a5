// The frame pipeline seen from outside: scrolling, clicking, accessibility and screenshots;
// repaints of a scroller's own drawing, the focused control kept in view as content arrives, and
// the focus across a layout that rebuilds controls.
#include "vyrn_ui/testing/harness.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>

#include "vyrn_ui/events.h"
#include "vyrn_ui/scene.h"
#include "vyrn_ui/widget/app_shell.h"
#include "vyrn_ui/widget/button.h"
#include "vyrn_ui/widget/containers.h"
#include "vyrn_ui/widget/display.h"
#include "vyrn_ui/widget/toggle.h"

using namespace vyrn_ui;
using namespace vyrn_ui::widget;

namespace {

// A fixed-height clickable row that counts presses.
class ClickRow : public Widget {
  public:
    explicit ClickRow(std::string label, int* clicks) : label_(std::move(label)), clicks_(clicks) {}
    std::string_view type_name() const override { return "test::ClickRow"; }
    std::string_view short_type_name() const override { return "ClickRow"; }
    void build_layout(LayoutPass& pass) override {
        layout::Style s;
        s.height = layout::Dimension::points(40);
        s.flex_shrink = 0;
        pass.register_node(*this, pass.tree().new_leaf(s));
    }
    void apply_layout(const LayoutResults& r, Point o) override { rect_ = r.rect_for(*this, o); }
    void draw(DrawContext& ctx) override {
        ctx.scene.fill_rounded(rect_.inset(2), 6, ctx.theme.palette().accent);
    }
    Rect get_rect() const override { return rect_; }
    void handle_event(EventContext& ctx) override {
        if (ctx.event.kind == Event::Kind::PointerDown && rect_.contains(ctx.event.position)) {
            ++*clicks_;
            ctx.consume();
        }
    }
    std::optional<AccessibilityNode> accessibility() const override {
        AccessibilityNode n(AccessibilityRole::Button, label_);
        n.identifier = label_;
        return n;
    }

  private:
    std::string label_;
    int* clicks_;
    Rect rect_;
};

std::unique_ptr<Widget> scrolling_page(std::vector<int>& clicks) {
    auto column = std::make_unique<Column>();
    column->with_spacing(8).with_padding(16);
    for (size_t i = 0; i < clicks.size(); ++i) {
        column->push(std::make_unique<ClickRow>("row " + std::to_string(i), &clicks[i]));
    }
    auto nav = std::make_unique<Column>();
    nav->push(std::make_unique<Text>("Navigation"));
    return std::make_unique<AppShell>(
        Container::with_child(std::move(nav)),
        Container::with_child(Scrollable::with_child(std::move(column))));
}

// Builds its control anew in every layout, as the panes do.
class Rebuilding : public Widget {
  public:
    std::string_view type_name() const override { return "test::Rebuilding"; }
    std::string_view short_type_name() const override { return "Rebuilding"; }
    void build_layout(LayoutPass& pass) override {
        auto toggle = Toggle::new_("Flag");
        toggle->with_id("flag");
        auto column = std::make_unique<Column>();
        column->with_padding(16).push(std::move(toggle));
        inner_ = std::move(column);
        layout::NodeId child = pass.build_child(*inner_);
        layout::Style s;
        s.width = layout::Dimension::percent(1.0);
        s.height = layout::Dimension::percent(1.0);
        pass.register_node(*this, pass.tree().new_node(s, std::span(&child, 1)));
    }
    void apply_layout(const LayoutResults& r, Point o) override {
        rect_ = r.rect_for(*this, o);
        inner_->apply_layout(r, {rect_.x0, rect_.y0});
    }
    void draw(DrawContext& ctx) override { inner_->draw_with_presence(ctx, Presence{ctx.damage}); }
    void handle_event(EventContext& ctx) override { inner_->handle_event(ctx); }
    Rect get_rect() const override { return rect_; }
    std::vector<const Widget*> children() const override {
        if (!inner_) return {};
        return {inner_.get()};
    }
    std::vector<Widget*> children_mut() override {
        if (!inner_) return {};
        return {inner_.get()};
    }

  private:
    WidgetPtr inner_;
    Rect rect_;
};

// A leaf as tall as the test says: content read in after a pane opened.
class Block : public Widget {
  public:
    explicit Block(const double* height) : height_(height) {}
    std::string_view type_name() const override { return "test::Block"; }
    std::string_view short_type_name() const override { return "Block"; }
    void build_layout(LayoutPass& pass) override {
        layout::Style s;
        s.height = layout::Dimension::points(*height_);
        s.flex_shrink = 0;
        pass.register_node(*this, pass.tree().new_leaf(s));
    }
    void apply_layout(const LayoutResults& r, Point o) override { rect_ = r.rect_for(*this, o); }
    void draw(DrawContext&) override {}
    Rect get_rect() const override { return rect_; }

  private:
    const double* height_;
    Rect rect_;
};

// `n` buttons ("Button 0", "Button 1", …) added to `column`, to be found again.
std::vector<Button*> push_buttons(Column& column, int n) {
    std::vector<Button*> buttons;
    for (int i = 0; i < n; ++i) {
        auto b = Button::new_("b" + std::to_string(i), "Button " + std::to_string(i));
        buttons.push_back(b.get());
        column.push(std::move(b));
    }
    return buttons;
}

// A window-filling frame around a scroller.
WidgetPtr window_of(WidgetPtr scroller) {
    layout::Style fill;
    fill.width = layout::Dimension::percent(1.0);
    fill.height = layout::Dimension::percent(1.0);
    auto frame = Container::with_child(std::move(scroller));
    frame->with_style(fill);
    return frame;
}

std::vector<uint8_t> pixels(Surface& s) {
    return std::vector<uint8_t>(s.pixels(), s.pixels() + size_t(s.stride()) * s.height());
}

int max_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int worst = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

}  // namespace

TEST(Harness, ClickLandsOnTheRowUnderThePointerAfterScrolling) {
    std::vector<int> clicks(40, 0);
    vyrn_ui::testing::Harness h(scrolling_page(clicks), {1000, 600});
    h.settle();

    auto row30 = h.find("row 30");
    ASSERT_TRUE(row30);
    EXPECT_GT(row30->rect.y0, 600);  // below the fold at first

    // Scroll until row 30 is on screen, then click it.
    for (int i = 0; i < 20 && h.find("row 30")->rect.y0 > 500; ++i) {
        h.wheel({600, 300}, 120);
        h.settle();
    }
    row30 = h.find("row 30");
    ASSERT_LT(row30->rect.y1, 600);
    h.click(h.centre_of(*row30));
    EXPECT_EQ(clicks[30], 1);
    EXPECT_EQ(std::accumulate(clicks.begin(), clicks.end(), 0), 1);

    // A row scrolled out of view above cannot be clicked through the clip.
    auto row0 = h.find("row 0");
    ASSERT_LT(row0->rect.y1, 0);

    // The accessibility tree lists every row in display order with the scroll view around them.
    auto tree = h.accessibility();
    ASSERT_FALSE(tree.empty());
    auto scroll = std::find_if(tree.begin(), tree.end(), [](const AccessibilityEntry& e) {
        return e.node.role == AccessibilityRole::ScrollView;
    });
    ASSERT_NE(scroll, tree.end());
    EXPECT_GT(*scroll->node.numeric_value, 0.0);
    std::vector<std::string> rows;
    for (auto& e : tree) {
        if (e.node.role == AccessibilityRole::Button) rows.push_back(e.node.label);
    }
    ASSERT_EQ(rows.size(), 40u);
    EXPECT_EQ(rows.front(), "row 0");
    EXPECT_EQ(rows.back(), "row 39");
}

TEST(Harness, KeyboardScrollsTheFocusedScrollableAndIdleFramesDrawNothing) {
    std::vector<int> clicks(40, 0);
    vyrn_ui::testing::Harness h(scrolling_page(clicks), {1000, 600});
    h.settle();
    auto idle = h.frame();
    EXPECT_FALSE(idle.drawn);
    EXPECT_FALSE(idle.laid_out);

    h.key(Key::Tab);  // the scroll area is the only focusable widget
    h.settle();
    double before = h.find("row 10")->rect.y0;
    h.key(Key::End);
    h.settle();
    EXPECT_LT(h.find("row 10")->rect.y0, before);
    EXPECT_LE(h.find("row 39")->rect.y1, 600);
}

TEST(Harness, ScreenshotHasTheWindowSizeAndIsNotBlank) {
    std::vector<int> clicks(10, 0);
    vyrn_ui::testing::Harness h(scrolling_page(clicks), {1280, 800});
    h.settle();
    auto path = std::filesystem::temp_directory_path() / "vyrn_harness_shot.png";
    std::string error;
    ASSERT_TRUE(h.screenshot(path.string(), &error)) << error;
    cairo_surface_t* img = cairo_image_surface_create_from_png(path.c_str());
    ASSERT_EQ(cairo_surface_status(img), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(img), 1280);
    EXPECT_EQ(cairo_image_surface_get_height(img), 800);
    cairo_surface_flush(img);
    const uint8_t* px = cairo_image_surface_get_data(img);
    int stride = cairo_image_surface_get_stride(img);
    uint32_t first = *reinterpret_cast<const uint32_t*>(px);
    size_t differing = 0;
    for (int y = 0; y < 800; y += 4) {
        for (int x = 0; x < 1280; x += 4) {
            if (*reinterpret_cast<const uint32_t*>(px + y * stride + x * 4) != first) ++differing;
        }
    }
    EXPECT_GT(differing, 1000u);
    cairo_surface_destroy(img);
    std::filesystem::remove(path);
}

TEST(Harness, NarrowShellFoldsTheNavigationBehindTheMenuButton) {
    std::vector<int> clicks(3, 0);
    LocalState<NarrowScreen> cell{NarrowScreen{}};
    auto nav = std::make_unique<Column>();
    nav->push(std::make_unique<ClickRow>("nav row", &clicks[0]));
    auto content = std::make_unique<Column>();
    content->push(std::make_unique<ClickRow>("content row", &clicks[1]));
    auto shell = std::make_unique<AppShell>(Container::with_child(std::move(nav)),
                                            Container::with_child(std::move(content)));
    shell->with_narrow_screen(true, cell);
    vyrn_ui::testing::Harness h(std::move(shell), {600, 700});
    h.settle();
    EXPECT_TRUE(cell.get().narrow);
    EXPECT_FALSE(cell.get().sidebar_open);
    EXPECT_EQ(h.find("nav row")->rect.width(), 0);

    h.click({30, 26});  // the menu button
    h.settle();
    EXPECT_TRUE(cell.get().sidebar_open);
    auto nav_row = h.find("nav row");
    ASSERT_GT(nav_row->rect.width(), 0);
    h.click(h.centre_of(*nav_row));
    EXPECT_EQ(clicks[0], 1);
    h.key(Key::Escape);
    h.settle();
    EXPECT_FALSE(cell.get().sidebar_open);
}

// Content that moves under a resting pointer takes the hover with it: the button that left is
// no longer hovered and the one that came is; after the pointer leaves the window, none is.
TEST(Harness, HoverFollowsContentThatMovesUnderARestingPointer) {
    auto column = std::make_unique<Column>();
    column->with_spacing(8).with_padding(16);
    const std::vector<Button*> buttons = push_buttons(*column, 30);
    auto scroll = Scrollable::with_child(std::move(column));
    Scrollable* s = scroll.get();
    vyrn_ui::testing::Harness h(window_of(std::move(scroll)), {400, 300});
    h.settle();
    const Rect first = buttons[1]->get_rect();
    const Point rest{first.x0 + 10, (first.y0 + first.y1) / 2};
    h.move(rest);
    h.settle();
    ASSERT_TRUE(buttons[1]->pointer_over());

    s->scroll_to(s->offset() + 3 * (first.height() + 8));
    h.settle();
    EXPECT_FALSE(buttons[1]->pointer_over()) << "the button scrolled away from the pointer";
    Button* under = nullptr;
    for (Button* b : buttons)
        if (b->get_rect().contains(rest)) under = b;
    ASSERT_NE(under, nullptr);
    EXPECT_TRUE(under->pointer_over()) << "the button now under the pointer";
    int hovered = 0;
    for (Button* b : buttons) hovered += b->pointer_over();
    EXPECT_EQ(hovered, 1);

    vyrn_ui::Event leave;
    leave.kind = vyrn_ui::Event::Kind::PointerLeave;
    h.driver().dispatch(leave);
    s->scroll_to(0);
    h.settle();
    for (Button* b : buttons) EXPECT_FALSE(b->pointer_over()) << "the pointer is gone";
}

// A scroller over plain text: its bar widens under the pointer and, as the only Tab stop, it
// shows a focus ring; each frame paints that although no content changed.
TEST(Harness, ScrollerRepaintsItsOwnBarAndRing) {
    auto column = std::make_unique<Column>();
    column->with_spacing(8).with_padding(16);
    for (int i = 0; i < 40; ++i) column->push(Text::new_("Line " + std::to_string(i)));
    auto scroll = Scrollable::with_child(std::move(column));
    Scrollable* s = scroll.get();
    vyrn_ui::testing::Harness h(window_of(std::move(scroll)), {400, 300});
    h.settle();
    auto matches_full = [&](const char* step) {
        h.frame();
        auto partial = pixels(h.surface());
        h.frame(true);
        EXPECT_LE(max_difference(partial, pixels(h.surface())), 2) << step;
    };
    Rect r = s->get_rect();
    h.move({r.x1 - 5, r.y0 + 20});
    matches_full("pointer on the bar");
    h.move({r.x0 + 50, r.y0 + 20});
    matches_full("pointer off the bar");
    auto unfocused = pixels(h.surface());
    h.key(Key::Tab);
    ASSERT_TRUE(s->is_focused());
    matches_full("focused");
    EXPECT_GT(max_difference(unfocused, pixels(h.surface())), 40);

    // With a control inside, the control is the stop and the scroller is not.
    auto with_control = std::make_unique<Column>();
    for (int i = 0; i < 40; ++i) with_control->push(Text::new_("Line " + std::to_string(i)));
    with_control->push(Toggle::new_("Flag"));
    vyrn_ui::testing::Harness h2(window_of(Scrollable::with_child(std::move(with_control))),
                                 {400, 300});
    h2.settle();
    h2.key(Key::Tab);
    h2.settle();
    ASSERT_TRUE(h2.driver().focused());
    EXPECT_EQ(h2.driver().focused()->short_type_name(), "Toggle");
    EXPECT_LE(h2.driver().focused()->get_rect().y1, 300);  // scrolled into view
}

// Content arriving above the focused control does not push it out of view, until the person
// scrolls away from it.
TEST(Harness, TheFocusedControlStaysInViewWhenContentArrivesAboveIt) {
    double above = 0;
    auto column = std::make_unique<Column>();
    column->with_spacing(8).with_padding(16);
    column->push(std::make_unique<Block>(&above));
    const std::vector<Button*> buttons = push_buttons(*column, 6);
    auto scroll = Scrollable::with_child(std::move(column));
    Scrollable* s = scroll.get();
    vyrn_ui::testing::Harness h(window_of(std::move(scroll)), {400, 300});
    h.settle();
    Button* last = buttons.back();
    h.driver().focus(last);
    h.settle();
    ASSERT_EQ(s->offset(), 0.0) << "the last button fits at first";
    const Rect before = last->get_rect();

    above = 240;
    h.frame(true);
    Rect r = last->get_rect();
    EXPECT_TRUE(r.y0 >= 0 && r.y1 <= 300) << "pushed to " << r.y0 << ".." << r.y1;
    EXPECT_GT(s->offset(), 0.0);

    // The person scrolls back up: what arrives next leaves the view where the person put it.
    h.wheel({200, 150}, -1000);
    h.settle();
    ASSERT_EQ(s->offset(), 0.0);
    above = 300;
    h.frame(true);
    EXPECT_EQ(s->offset(), 0.0);
    EXPECT_GT(last->get_rect().y0, 300);

    // A new reveal (the person tabs to it again) keeps it again.
    h.driver().focus(nullptr);
    h.driver().focus(last);
    h.settle();
    above = 340;
    h.frame(true);
    r = last->get_rect();
    EXPECT_TRUE(r.y0 >= 0 && r.y1 <= 300) << "pushed to " << r.y0 << ".." << r.y1;
    EXPECT_NE(r.y0, before.y0 + 340);
}

// A layout that builds the focused control anew hands the focus to the new control with its id.
TEST(Harness, FocusOutlivesALayoutThatRebuildsTheControl) {
    vyrn_ui::testing::Harness h(std::make_unique<Rebuilding>(), {300, 200});
    h.settle();
    h.key(Key::Tab);
    Widget* before = h.driver().focused();
    ASSERT_TRUE(before);
    h.frame(true);
    Widget* after = h.driver().focused();
    ASSERT_TRUE(after);
    EXPECT_NE(after, before);
    EXPECT_EQ(after->widget_id(), "flag");
}
