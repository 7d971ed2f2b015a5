// What a widget shows after a setter changed it in place, inside a tree held the way a pane
// holds its own: by a plain widget with one child that leaves `update` to the interface
// default. The next frame must show exactly what a tree built afresh with the new value shows
// (a text that grew is laid out again, one that kept its size is repainted), also in a frame
// that follows no input, as when a worker's answer is adopted in sync.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "vyrn_ui/testing/harness.h"
#include "vyrn_ui/widget/button.h"
#include "vyrn_ui/widget/containers.h"
#include "vyrn_ui/widget/display.h"

namespace vyrn_ui {
namespace {

using namespace widget;
using testing::Harness;

// What the tree shows.
struct Shown {
    std::string status = "Saved.";
    std::string label = "Pair";
    double fraction = 0.2;
};

// The widgets a change reaches.
struct Parts {
    Text* status = nullptr;
    Button* button = nullptr;
    ProgressBar* bar = nullptr;
};

// A status line and a button each followed by a marker text in a row (a size that changed
// without a new layout would leave the marker where it was), and a progress bar.
WidgetPtr build_tree(const Shown& shown, Parts& parts) {
    auto col = std::make_unique<Column>();
    col->with_padding(16).with_spacing(12);
    auto status = Text::new_(shown.status);
    parts.status = status.get();
    auto status_row = std::make_unique<Row>();
    status_row->with_spacing(8);
    status_row->push(std::move(status)).push(Text::new_("|end"));
    col->push(std::move(status_row));
    auto button = Button::new_("pair", shown.label);
    parts.button = button.get();
    auto button_row = std::make_unique<Row>();
    button_row->with_spacing(8);
    button_row->push(std::move(button)).push(Text::new_("|end"));
    col->push(std::move(button_row));
    auto bar = ProgressBar::new_(shown.fraction);
    parts.bar = bar.get();
    col->push(std::move(bar));
    return col;
}

// Holds its tree as the settings panes do; `adopt` runs in the next sync.
class PaneHost : public Widget {
  public:
    explicit PaneHost(WidgetPtr root) : root_(std::move(root)) {}
    std::function<void()> adopt;

    std::string_view type_name() const override { return "test::PaneHost"; }
    std::string_view short_type_name() const override { return "PaneHost"; }
    void sync(SyncContext& ctx) override {
        if (adopt) std::exchange(adopt, nullptr)();
        root_->sync(ctx);
    }
    void build_layout(LayoutPass& pass) override {
        layout::NodeId child = pass.build_child(*root_);
        layout::Style style;
        style.direction = layout::Direction::Column;
        style.align_items = layout::Align::Stretch;
        pass.register_node(*this, pass.tree().new_node(style, std::span(&child, 1)));
    }
    void apply_layout(const LayoutResults& results, Point origin) override {
        rect_ = results.rect_for(*this, origin);
        root_->apply_layout(results, {rect_.x0, rect_.y0});
    }
    void draw(DrawContext& ctx) override { root_->draw(ctx); }
    Rect get_rect() const override { return rect_; }
    std::vector<const Widget*> children() const override { return {root_.get()}; }
    std::vector<Widget*> children_mut() override { return {root_.get()}; }

  private:
    WidgetPtr root_;
    Rect rect_;
};

constexpr Size kSize{420, 200};

std::unique_ptr<Harness> window_of(const Shown& shown, Parts& parts, PaneHost** host = nullptr) {
    auto pane = std::make_unique<PaneHost>(build_tree(shown, parts));
    if (host) *host = pane.get();
    auto h = std::make_unique<Harness>(std::move(pane), kSize);
    h->settle();
    return h;
}

bool same_pixels(Surface& a, Surface& b) {
    if (a.width() != b.width() || a.height() != b.height() || a.stride() != b.stride())
        return false;
    return std::memcmp(a.pixels(), b.pixels(), size_t(a.stride()) * size_t(a.height())) == 0;
}

struct Case {
    const char* what;
    Shown after;
    std::function<void(Parts&, const Shown&)> change;
    // Whether the change's frame lays the tree out again; none where the font decides.
    std::optional<bool> laid_out = std::nullopt;
};

void set_status(Parts& p, const Shown& s) { p.status->set_text(s.status); }
void set_label(Parts& p, const Shown& s) { p.button->set_label(s.label); }
void set_fraction(Parts& p, const Shown& s) { p.bar->set_fraction(s.fraction); }

const Case kCases[] = {
    {"status text of the same size", {.status = "Ready."}, set_status},
    {"status text that grows",
     {.status = "Brightness could not be changed: the device is busy."},
     set_status,
     true},
    {"status text that shrinks", {.status = "Ok"}, set_status},
    {"status text emptied", {.status = ""}, set_status},
    {"button label that grows", {.label = "Pair this device again"}, set_label, true},
    {"button label that shrinks", {.label = "Go"}, set_label, true},
    {"progress fraction", {.fraction = 0.85}, set_fraction, false},
};

TEST(InPlaceChange, NextFrameShowsWhatAFreshTreeShows) {
    for (bool in_sync : {true, false}) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(c.what) +
                         (in_sync ? ", adopted in sync" : ", between frames"));
            Parts fresh_parts;
            auto fresh = window_of(c.after, fresh_parts);
            Parts before_parts;
            auto before = window_of(Shown{}, before_parts);
            ASSERT_FALSE(same_pixels(fresh->surface(), before->surface()))
                << "the case changes nothing visible";

            Parts parts;
            PaneHost* host = nullptr;
            auto h = window_of(Shown{}, parts, &host);
            ASSERT_TRUE(same_pixels(h->surface(), before->surface()));
            ASSERT_FALSE(h->driver().wants_frame());  // settled: the loop would sleep
            if (in_sync) {
                host->adopt = [&] { c.change(parts, c.after); };
            } else {
                c.change(parts, c.after);
                EXPECT_TRUE(h->driver().wants_frame());
            }
            FrameStats stats = h->frame();
            EXPECT_TRUE(stats.drawn);
            if (c.laid_out) {
                EXPECT_EQ(stats.laid_out, *c.laid_out);
            }
            EXPECT_TRUE(same_pixels(h->surface(), fresh->surface()));
            EXPECT_FALSE(h->driver().wants_frame());
        }
    }
}

// A one-line text whose new words take the same room (digits of one width) is repainted in
// place: no layout, only its own area, and the window shows what a fresh tree shows.
TEST(InPlaceChange, ATextThatKeepsItsSizeIsRepaintedWithoutALayout) {
    const Shown after{.status = "21"};
    Parts fresh_parts;
    auto fresh = window_of(after, fresh_parts);
    Parts parts;
    PaneHost* host = nullptr;
    auto h = window_of(Shown{.status = "12"}, parts, &host);
    TextRenderer& text = h->driver().text();
    const TextStyle& style = parts.status->text_style();
    ASSERT_EQ(text.measure("12", style).size, text.measure("21", style).size)
        << "the font's digits differ in width";

    host->adopt = [&] { parts.status->set_text(after.status); };
    FrameStats stats = h->frame();
    EXPECT_TRUE(stats.drawn);
    EXPECT_FALSE(stats.laid_out);
    const Rect r = parts.status->get_rect();
    EXPECT_LE(stats.damage.x0, r.x0);
    EXPECT_GE(stats.damage.x1, r.x1);
    EXPECT_LT(stats.damage.width(), kSize.width / 2);  // the text's area, not the window
    EXPECT_TRUE(same_pixels(h->surface(), fresh->surface()));
}

}  // namespace
}  // namespace vyrn_ui
