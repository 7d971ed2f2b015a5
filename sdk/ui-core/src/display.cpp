/*
 * Leaf widgets that show something without taking input (text, badges, icons, gaps, progress,
 * small charts, QR codes), and a helper that assembles a titled card. A layout pass runs in a
 * fixed order: build_layout adds a node to the tree and registers it under the widget, the engine
 * computes sizes, and apply_layout looks the node up again and stores the result in rect_. Drawing
 * works from rect_, so it is only meaningful after that pass. Semantic colours are looked up in
 * the theme at draw time, not when a widget is made. Setters that change what is shown raise
 * flags, which the frame loop takes to decide between a repaint and a new layout.
 */
#include "vyrn_ui/widget/display.h"

#include <qrencode.h>

#include <algorithm>
#include <cmath>
#include <expected>
#include <string>
#include <utility>

#include "vyrn_rt/log.h"
#include "vyrn_rt/shared_library.h"
#include "vyrn_ui/icons.h"
#include "vyrn_ui/scene.h"
#include "vyrn_ui/widget/containers.h"
#include "vyrn_ui/widget/text_styles.h"

namespace vyrn_ui::widget {

using layout::Dimension;

Color text_color(const Theme& theme, TextColor c) {
    const auto& p = theme.palette();
    switch (c) {
        case TextColor::Primary:
            return p.text;
        case TextColor::Secondary:
            return p.text_secondary;
        case TextColor::Accent:
            return p.accent;
        case TextColor::Positive:
            return p.tone_positive;
        case TextColor::Warning:
            return p.tone_warning;
        case TextColor::Critical:
            return p.tone_critical;
    }
    // Reached only by a value outside the enumerators. With no default case, a compiler can warn
    // when a new colour is added but not handled above.
    return p.text;
}

namespace {

// Zero or a negative size means "not set" and leaves that axis to the layout engine. A shrink
// factor of 0 keeps the leaf at its full size in a row that is too narrow, so a badge or icon is
// not squeezed.
layout::NodeId fixed_leaf(LayoutPass& pass, const Widget& w, double width, double height) {
    layout::Style s;
    s.width = width > 0 ? Dimension::points(width) : Dimension::auto_();
    s.height = height > 0 ? Dimension::points(height) : Dimension::auto_();
    s.flex_shrink = 0.0;
    auto node = pass.tree().new_leaf(s);
    pass.register_node(w, node);
    return node;
}

}  // namespace

// ---- Text ----

Text::Text(std::string text) : text_(std::move(text)) {}

// The with_ and as_ setters raise none of the dirty flags, so they are meant for building a text
// before its first layout. A later change of content goes through set_text.
Text& Text::with_id(std::string id) {
    id_ = std::move(id);
    return *this;
}
Text& Text::with_size(double size) {
    style_.size = size;
    return *this;
}
Text& Text::with_weight(FontWeight weight) {
    style_.weight = weight;
    return *this;
}
Text& Text::with_color(TextColor color) {
    color_ = color;
    return *this;
}
Text& Text::with_wrap(bool wrap, int max_lines) {
    style_.wrap = wrap;
    style_.max_lines = max_lines;
    return *this;
}
Text& Text::with_align(TextAlign align) {
    style_.align = align;
    return *this;
}
Text& Text::with_monospace(bool mono) {
    style_.monospace = mono;
    return *this;
}
// Copies size and weight only, so colour, wrap and alignment chosen earlier in the chain stay.
Text& Text::as_title() {
    style_.size = text_styles::title().size;
    style_.weight = text_styles::title().weight;
    return *this;
}
Text& Text::as_heading() {
    style_.size = text_styles::heading().size;
    style_.weight = text_styles::heading().weight;
    return *this;
}
// Unlike the title and heading presets this also sets colour and wrap, so the order in a chain
// matters: with_color(Primary) before as_caption() is lost, after it it wins. The weight is left
// as it was.
Text& Text::as_caption() {
    style_.size = text_styles::caption().size;
    color_ = TextColor::Secondary;
    style_.wrap = true;
    return *this;
}

void Text::set_text(std::string text) {
    if (text == text_) return;
    // A one-line text that keeps its size keeps its place (a percentage while a slider moves):
    // repainting it is enough.
    const bool same_size =
        renderer_ && !style_.wrap && !layout_dirty_ &&
        renderer_->measure(text, style_).size == renderer_->measure(text_, style_).size;
    // Must come after the comparison above, which measures the old text_. The shortcut is also
    // barred while layout_dirty_ is set, because rect_ then still belongs to an older text: going
    // from "9%" to "10%" to "11%" between two layouts, the last two may measure the same, yet the
    // box was made for "9%".
    text_ = std::move(text);
    redraw_ = true;
    paint_dirty_ = true;
    if (same_size) return;
    // Three flags with different lifetimes: changed_ is reported once by update, layout_request_
    // asks for a new layout even when only the place of the text is affected, and layout_dirty_
    // stays set until apply_layout has stored the new box.
    changed_ = true;
    layout_dirty_ = true;
    layout_request_ = true;
}

void Text::take_paint_damage(const Theme&, std::vector<Rect>& out) {
    // The exchange reads and clears the flag in one step, so one change is reported as damage
    // once.
    if (!std::exchange(paint_dirty_, false)) return;
    // Glyphs may reach a little past the laid-out box (italics, accents).
    out.push_back(paint_area(rect_, 2.0));
}

void Text::sync(SyncContext&) {}

bool Text::update() {
    bool c = changed_;
    changed_ = false;
    return c;
}

void Text::build_layout(LayoutPass& pass) {
    layout::Style s;
    s.flex_shrink = style_.wrap ? 1.0 : 0.0;
    // Without an explicit minimum of 0, a flex item's automatic minimum can stop it from shrinking
    // below its content, and the text would push its row wider instead of wrapping.
    if (style_.wrap) s.min_width = Dimension::points(0.0);
    TextRenderer* renderer = &pass.text();
    renderer_ = renderer;
    // The callback captures this widget and the renderer by pointer, and runs while the tree is
    // computed. Both must outlive that computation, and text_ and style_ are read then, not now.
    auto node = pass.tree().new_leaf_with_measure(
        s, [this, renderer](std::optional<double> kw, std::optional<double>,
                            layout::AvailableSpace aw, layout::AvailableSpace) {
            // The wrap limit is taken from the first source that has one: a width the engine has
            // already fixed, then a definite available width, then 1.0 for a minimum-content
            // query. With none of these the text is measured unbroken.
            std::optional<double> limit = kw;
            if (!limit && aw.is_definite()) limit = aw.value;
            if (!limit && aw.kind == layout::AvailableSpace::Kind::MinContent && style_.wrap) {
                limit = 1.0;  // narrowest: one word per line
            }
            auto m = renderer->measure(text_, style_, style_.wrap ? limit : std::nullopt);
            Size sz = m.size;
            // Unwrapped text is measured without a limit and then capped: a 120-point line in a
            // fixed width of 80 reports 80 wide and still one line high.
            if (!style_.wrap && kw) sz.width = std::min(sz.width, *kw);
            return sz;
        });
    pass.register_node(*this, node);
}

void Text::apply_layout(const LayoutResults& results, Point origin) {
    Rect r = results.rect_for(*this, origin);
    if (r != rect_) redraw_ = true;
    rect_ = r;
    // The engine may measure several times; the laid-out size is the one that counts.
    measured_ = {r.width(), r.height()};
    layout_dirty_ = false;
}

void Text::draw(DrawContext& ctx) {
    if (text_.empty()) return;
    // Half a point of slack keeps rounding in the layout from making the text slightly wider than
    // its own box, which could break or cut the last word. A box without width sets no limit.
    ctx.text.draw_text(
        ctx.scene, text_, style_, {rect_.x0, rect_.y0}, text_color(ctx.theme, color_),
        rect_.width() > 0 ? std::optional<double>(rect_.width() + 0.5) : std::nullopt);
}

std::optional<AccessibilityNode> Text::accessibility() const {
    AccessibilityNode n(AccessibilityRole::Label, text_);
    if (id_) n.identifier = *id_;
    return n;
}

// ---- Badge ----

Badge::Badge(std::string text, Tone tone) : text_(std::move(text)), tone_(tone) {}
Badge::Badge(std::string text, Color color) : text_(std::move(text)), color_(color) {}

namespace {
TextStyle badge_style() { return text_styles::badge(); }
}  // namespace

void Badge::build_layout(LayoutPass& pass) {
    auto m = pass.text().measure(text_, badge_style());
    // Rounded up before the padding is added, so the text never gets less than 10 points at each
    // side and 3 above and below: a text of 31.2 by 13.4 gives a badge of 52 by 20.
    fixed_leaf(pass, *this, std::ceil(m.size.width) + 20.0, std::ceil(m.size.height) + 6.0);
}

void Badge::apply_layout(const LayoutResults& results, Point origin) {
    Rect r = results.rect_for(*this, origin);
    if (r != rect_) dirty_ = true;
    rect_ = r;
    layout_rect_ = r;
}

void Badge::draw(DrawContext& ctx) {
    // A tone is looked up at each draw and so follows a theme change; a badge made with an
    // explicit colour keeps it in every theme.
    Color base = tone_ ? ctx.theme.tone(*tone_) : color_;
    ctx.scene.fill_rounded(rect_, rect_.height() / 2,
                           base.with_alpha(ctx.theme.is_dark() ? 0.28 : 0.16));
    // The text is the base colour moved away from the tinted background: towards white in a dark
    // theme, towards black in a light one.
    Color fg =
        ctx.theme.is_dark() ? base.mix(Color{1, 1, 1, 1}, 0.35) : base.mix(Color{0, 0, 0, 1}, 0.25);
    // Measured again because build_layout keeps no size. Centring spreads out what the rounding up
    // added.
    auto m = ctx.text.measure(text_, badge_style());
    ctx.text.draw_text(ctx.scene, text_, badge_style(),
                       {rect_.x0 + (rect_.width() - m.size.width) / 2,
                        rect_.y0 + (rect_.height() - m.size.height) / 2},
                       fg.with_alpha(1.0));
}

std::optional<AccessibilityNode> Badge::accessibility() const {
    return AccessibilityNode(AccessibilityRole::Label, text_);
}

// ---- IconWidget ----

IconWidget::IconWidget(std::string name, double size) : name_(std::move(name)), size_(size) {}

IconWidget& IconWidget::with_color(TextColor color) {
    color_ = color;
    return *this;
}

void IconWidget::build_layout(LayoutPass& pass) { fixed_leaf(pass, *this, size_, size_); }

void IconWidget::apply_layout(const LayoutResults& results, Point origin) {
    rect_ = results.rect_for(*this, origin);
}

void IconWidget::draw(DrawContext& ctx) {
    icons::draw(ctx.scene, name_, rect_, text_color(ctx.theme, color_));
}

// ---- Spacer ----

Spacer::Spacer(double width, double height, double grow)
    : width_(width), height_(height), grow_(grow) {}

void Spacer::build_layout(LayoutPass& pass) {
    layout::Style s;
    if (width_ > 0) s.width = Dimension::points(width_);
    if (height_ > 0) s.height = Dimension::points(height_);
    s.flex_grow = grow_;
    // Only a growing spacer may shrink again; a fixed gap keeps its size when space is short.
    s.flex_shrink = grow_ > 0 ? 1.0 : 0.0;
    s.min_width = Dimension::points(0.0);
    auto node = pass.tree().new_leaf(s);
    pass.register_node(*this, node);
}

void Spacer::apply_layout(const LayoutResults& results, Point origin) {
    rect_ = results.rect_for(*this, origin);
    laid_out_ = true;
}

// ---- ProgressBar ----

ProgressBar::ProgressBar(double fraction, std::string label)
    : fraction_(std::clamp(fraction, 0.0, 1.0)), label_(std::move(label)) {}

std::unique_ptr<ProgressBar> ProgressBar::indeterminate(std::string label) {
    auto bar = std::make_unique<ProgressBar>(0.0, std::move(label));
    bar->indeterminate_ = true;
    return bar;
}

void ProgressBar::set_fraction(double fraction) {
    fraction = std::clamp(fraction, 0.0, 1.0);
    // Compared after clamping, so setting 1.2 on a full bar changes nothing. No layout is
    // requested, since the bar's size does not depend on the fraction.
    if (fraction == fraction_) return;
    fraction_ = fraction;
    dirty_ = true;
    paint_dirty_ = true;
}

void ProgressBar::take_paint_damage(const Theme&, std::vector<Rect>& out) {
    const bool animating = indeterminate_ && !animation_suppressed_;
    // The exchange stands first so that the flag is cleared in an animating bar too; behind the
    // other test it would be skipped and stay set.
    if (!std::exchange(paint_dirty_, false) && !animating) return;
    out.push_back(paint_area(rect_, 1.0));
}

void ProgressBar::build_layout(LayoutPass& pass) {
    layout::Style s;
    s.height = Dimension::points(6.0);
    s.min_width = Dimension::points(80.0);
    s.flex_grow = 1.0;
    auto node = pass.tree().new_leaf(s);
    pass.register_node(*this, node);
}

void ProgressBar::apply_layout(const LayoutResults& results, Point origin) {
    Rect r = results.rect_for(*this, origin);
    if (r != rect_) dirty_ = true;
    rect_ = r;
}

void ProgressBar::draw(DrawContext& ctx) {
    const auto& p = ctx.theme.palette();
    double radius = rect_.height() / 2;
    ctx.scene.fill_rounded(rect_, radius, p.surface_sunken);
    if (indeterminate_) {
        double w = rect_.width() * 0.3;
        double period = 1.6;
        // With motion suppressed or reduced, the segment rests at a fixed phase where it is in
        // view.
        double phase = animation_suppressed_ || ctx.theme.reduced_motion()
                           ? 0.35
                           : std::fmod(ctx.time, period) / period;
        // The segment starts just outside the left end and leaves at the right, so the loop has no
        // visible jump. For a width of 200 it is 60 wide and x runs from x0 - 60 to x0 + 200; the
        // resting phase puts it at x0 + 31. The clip below hides what lies outside the track.
        double x = rect_.x0 - w + (rect_.width() + w) * phase;
        ctx.scene.save();
        ctx.scene.clip_rounded(rect_, radius);
        ctx.scene.fill_rounded({x, rect_.y0, x + w, rect_.y1}, radius, p.accent);
        ctx.scene.restore();
    } else if (fraction_ > 0) {
        Rect fill = rect_;
        // The fill is at least as wide as it is high, so its ends stay round: 1% of 200 would be 2
        // points, and a 6-point-high bar draws 6. A fraction of 0 draws no fill.
        fill.x1 = rect_.x0 + std::max(rect_.height(), rect_.width() * fraction_);
        ctx.scene.fill_rounded(fill, radius, p.accent);
    }
}

std::optional<AccessibilityNode> ProgressBar::accessibility() const {
    AccessibilityNode n(AccessibilityRole::ProgressIndicator, label_);
    // An indeterminate bar has no value to report, so none is set rather than a misleading 0.
    if (!indeterminate_) n.numeric_value = fraction_;
    return n;
}

// ---- Sparkline ----

Sparkline::Sparkline(std::vector<double> values, double max, std::optional<Color> color,
                     double width, double height)
    : values_(std::move(values)), max_(max), color_(color), width_(width), height_(height) {}

void Sparkline::build_layout(LayoutPass& pass) { fixed_leaf(pass, *this, width_, height_); }

void Sparkline::apply_layout(const LayoutResults& results, Point origin) {
    rect_ = results.rect_for(*this, origin);
}

void Sparkline::draw(DrawContext& ctx) {
    Color c = color_.value_or(ctx.theme.palette().accent);
    ctx.scene.line({rect_.x0, rect_.y1 - 0.5}, {rect_.x1, rect_.y1 - 0.5},
                   ctx.theme.palette().edge);
    // One value makes no line, and the step below divides by the count minus one. The baseline is
    // drawn regardless.
    if (values_.size() < 2) return;
    double top = max_;
    // A max_ of zero or less means scaling to the largest value. If that is not positive either,
    // 1.0 avoids a division by zero and the line lies flat at the bottom.
    if (top <= 0) top = *std::max_element(values_.begin(), values_.end());
    if (top <= 0) top = 1.0;
    std::vector<Point> pts;
    pts.reserve(values_.size());
    double step = rect_.width() / double(values_.size() - 1);
    for (size_t i = 0; i < values_.size(); ++i) {
        double v = std::clamp(values_[i] / top, 0.0, 1.0);
        // Two points stay free above and below. With values 2, 5, 10, no max_ and a height of 24,
        // top is 10 and the points lie 6, 12 and 22 points above the bottom edge.
        pts.push_back({rect_.x0 + step * double(i), rect_.y1 - 2 - v * (rect_.height() - 4)});
    }
    ctx.scene.polyline(pts, c, {2.0, true});
}

// ---- QrWidget ----

namespace {

// libqrencode is loaded when the first code is made: only the hotspot page shows one.
#define VYRN_QRENCODE_FUNCTIONS(X) X(QRcode_encodeString8bit) X(QRcode_free)
VYRN_LIBRARY_TABLE(QrEncode, VYRN_QRENCODE_FUNCTIONS)

const std::expected<QrEncode, std::string>& qrencode() {
    // The static keeps the outcome of the one load attempt, a failure included, so a missing
    // library is not searched for again with each code.
    static const auto lib = vyrn_rt::load_library<QrEncode>("libqrencode.so.4", QrEncode::bind_all);
    return lib;
}

}  // namespace

QrWidget::QrWidget(std::string payload, double size) : size_(size) {
    if (payload.empty()) return;
    const auto& lib = qrencode();
    if (!lib) {
        vyrn_rt::log::warn("vyrn_ui::qr", "no QR code can be drawn", {{"error", lib.error()}});
        return;
    }
    // Version 0 lets the library pick the smallest symbol that fits. The payload is passed as a C
    // string, so it ends at the first zero byte; a null result, for instance for a text that is
    // too long, leaves the widget without modules.
    QRcode* code = lib->QRcode_encodeString8bit(payload.c_str(), 0, QR_ECLEVEL_M);
    if (!code) return;
    width_ = code->width;
    modules_.resize(size_t(width_) * size_t(width_));
    // Only the lowest bit of each byte says dark or light; the others describe the module's role
    // in the symbol. The copy is made before the library frees its buffer.
    for (int i = 0; i < width_ * width_; ++i) modules_[size_t(i)] = code->data[i] & 1;
    lib->QRcode_free(code);
}

bool QrWidget::module(int x, int y) const {
    // Anything outside the symbol counts as light. Inside, modules are stored row by row: in a
    // symbol 21 wide, (3, 2) is index 45.
    if (x < 0 || y < 0 || x >= width_ || y >= width_) return false;
    return modules_[size_t(y) * size_t(width_) + size_t(x)] != 0;
}

void QrWidget::build_layout(LayoutPass& pass) { fixed_leaf(pass, *this, size_, size_); }

void QrWidget::apply_layout(const LayoutResults& results, Point origin) {
    rect_ = results.rect_for(*this, origin);
}

void QrWidget::draw(DrawContext& ctx) {
    // Always dark modules on white with a quiet zone, whatever the theme: scanners need it.
    ctx.scene.fill_rounded(rect_, 8.0, Color{1, 1, 1, 1});
    // With no code to show, a framed placeholder takes its place, so the layout stays the same.
    if (width_ <= 0) {
        ctx.scene.stroke_rounded(rect_.inset(12), 4.0, ctx.theme.palette().edge, {1.0, true});
        return;
    }
    double quiet = 4.0;
    // Rounded down to a quarter point, so the symbol and four quiet modules on each side always
    // fit. For 25 modules in 200 points, 200 / 33 is 6.06, which gives cells of 6.0, a symbol of
    // 150 and a margin of 25.
    double cell =
        std::floor(std::min(rect_.width(), rect_.height()) / (width_ + 2 * quiet) * 4) / 4;
    if (cell <= 0) return;
    double total = cell * width_;
    double ox = rect_.x0 + (rect_.width() - total) / 2;
    double oy = rect_.y0 + (rect_.height() - total) / 2;
    Color dark{0.07, 0.07, 0.09, 1};
    for (int y = 0; y < width_; ++y) {
        for (int x = 0; x < width_; ++x) {
            if (module(x, y)) {
                // The tiny overlap closes the hairline gaps that antialiasing can leave between
                // neighbouring cells.
                ctx.scene.fill_rect(
                    Rect::from_xywh(ox + x * cell, oy + y * cell, cell + 0.02, cell + 0.02), dark);
            }
        }
    }
}

std::optional<AccessibilityNode> QrWidget::accessibility() const {
    AccessibilityNode n(AccessibilityRole::Image, label_);
    n.identifier = id_;
    return n;
}

// ---- Titled card ----

namespace card {

// Takes ownership of both widgets, and either may be null: without a summary the header holds just
// the heading, with no spacer, and without content the card is only its header.
WidgetPtr surface(std::string title, WidgetPtr summary, WidgetPtr content) {
    auto header = std::make_unique<Row>();
    header->with_spacing(8.0);
    auto heading = std::make_unique<Text>(std::move(title));
    heading->as_heading();
    header->push(std::move(heading));
    if (summary) {
        header->push(Spacer::fill());
        header->push(std::move(summary));
    }
    auto column = std::make_unique<Column>();
    column->with_spacing(12.0);
    column->push(std::move(header));
    if (content) column->push(std::move(content));
    return std::make_unique<Card>(std::move(column));
}

}  // namespace card

}  // namespace vyrn_ui::widget
