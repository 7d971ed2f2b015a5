/*
 * Gives the UI its passive building blocks: widgets that measure themselves, take a place in the
 * layout and paint, with no event handling declared here. A frame passes through them in a fixed
 * order: build_layout describes the widget to the layout pass, apply_layout receives the results
 * and the origin, and draw paints into the rectangle kept from that step. Text and ProgressBar
 * also report their own repaint areas through PaintTracked, so that a change made from code
 * reaches the screen without input. The others are set up when they are built and rely on the
 * plain Widget redraw questions. Widgets share no state with each other.
 */
#pragma once
// Display widgets: Text, Badge, IconWidget, Spacer, ProgressBar, Sparkline and QrWidget,
// and the titled card surface that the row builders use.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vyrn_ui/frame.h"
#include "vyrn_ui/text.h"
#include "vyrn_ui/theme.h"
#include "vyrn_ui/widget.h"
#include "vyrn_ui/widget/paint_tracked.h"

namespace vyrn_ui::widget {

// Which palette colour a text uses.
enum class TextColor : uint8_t { Primary, Secondary, Accent, Positive, Warning, Critical };

// A text; `set_text` changes it in place: the next frame lays the tree out again (the size may
// change) and repaints it, also when no input came and whatever holds it.
class Text : public Widget, public PaintTracked {
  public:
    explicit Text(std::string text);
    static std::unique_ptr<Text> new_(std::string text) {
        return std::make_unique<Text>(std::move(text));
    }

    // The setters return a reference, not the owning pointer. Keep the pointer from new_ in a
    // variable before chaining: a chain on the temporary destroys the widget at the end of the
    // statement and leaves the reference dangling.
    Text& with_id(std::string id);
    Text& with_size(double size);
    Text& with_weight(FontWeight weight);
    Text& with_color(TextColor color);
    Text& with_wrap(bool wrap, int max_lines = 0);
    Text& with_align(TextAlign align);
    Text& with_monospace(bool mono = true);
    // Role sugar used by the row builders.
    Text& as_title();
    Text& as_heading();
    Text& as_caption();

    void set_text(std::string text);
    const std::string& text() const { return text_; }
    const TextStyle& text_style() const { return style_; }

    std::string_view type_name() const override { return "vyrn_ui::widget::text::Text"; }
    std::string_view short_type_name() const override { return "Text"; }
    std::optional<std::string> widget_id() const override { return id_; }
    void sync(SyncContext& ctx) override;
    bool update() override;
    void build_layout(LayoutPass& pass) override;
    // Hands back the stored size without measuring again, so before the first layout it is just
    // the default Size.
    Size measure() const override { return measured_; }
    void apply_layout(const LayoutResults& results, Point origin) override;
    void draw(DrawContext& ctx) override;
    Rect get_rect() const override { return rect_; }
    std::optional<AccessibilityNode> accessibility() const override;
    // Constant answers here and in needs_idle_sync: a changed text announces itself through
    // has_paint_damage and take_layout_request instead.
    bool needs_commit() override { return false; }
    bool needs_idle_sync() const override { return false; }
    // Starts true and stays true until mark_drawn. It is separate from paint_dirty_, so marking
    // the text drawn does not discard damage that the frame driver has yet to take.
    bool needs_redraw() override { return redraw_; }
    void mark_drawn() override { redraw_ = false; }
    bool is_layout_dirty() override { return layout_dirty_; }
    void take_paint_damage(const Theme& theme, std::vector<Rect>& out) override;
    // Only looks at the flag, so it can be asked repeatedly; take_paint_damage is the call that
    // consumes the damage.
    bool has_paint_damage() const override { return paint_dirty_; }
    // Reads and clears in one step: after one request the first call answers true and the next
    // false. A caller that gets true must lay the tree out, because the request is not repeated.
    bool take_layout_request() override { return std::exchange(layout_request_, false); }

  private:
    std::string text_;
    std::optional<std::string> id_;
    TextStyle style_;
    TextColor color_ = TextColor::Primary;
    Rect rect_;
    Size measured_;
    bool redraw_ = true;
    bool layout_dirty_ = true;
    bool changed_ = false;
    // Never drawn yet; then set by set_text and taken by the frame driver.
    bool paint_dirty_ = true;
    // Starts false although layout_dirty_ starts true: a new text reports its first layout through
    // is_layout_dirty, and this flag is for later changes in place.
    bool layout_request_ = false;
    // The renderer of the last layout, which set_text measures with.
    TextRenderer* renderer_ = nullptr;
};

// A short text coloured either by a Tone or by an explicit Color; the type of the second
// constructor argument picks which. The text has no setter, so a different one needs a new badge.
class Badge : public Widget {
  public:
    Badge(std::string text, Tone tone);
    Badge(std::string text, Color color);
    static std::unique_ptr<Badge> with_tone(std::string text, Tone tone) {
        return std::make_unique<Badge>(std::move(text), tone);
    }
    static std::unique_ptr<Badge> with_color(std::string text, Color color) {
        return std::make_unique<Badge>(std::move(text), color);
    }
    const std::string& text() const { return text_; }

    std::string_view type_name() const override { return "vyrn_ui::widget::badge::Badge"; }
    std::string_view short_type_name() const override { return "Badge"; }
    void build_layout(LayoutPass& pass) override;
    void apply_layout(const LayoutResults& results, Point origin) override;
    void draw(DrawContext& ctx) override;
    Rect get_rect() const override { return rect_; }
    std::optional<AccessibilityNode> accessibility() const override;
    bool needs_redraw() override { return dirty_; }
    void mark_drawn() override { dirty_ = false; }
    // Judged by layout_rect_, not by the rect_ that get_rect reports; the badge asks for layout
    // for as long as layout_rect_ is zero.
    bool is_layout_dirty() override { return layout_rect_.is_zero(); }

  private:
    std::string text_;
    // Optional because a badge built from a plain Color has no tone to name.
    std::optional<Tone> tone_;
    Color color_;
    Rect rect_;
    Rect layout_rect_;
    bool dirty_ = true;
};

class IconWidget : public Widget {
  public:
    explicit IconWidget(std::string name, double size = 20.0);
    static std::unique_ptr<IconWidget> new_(std::string name, double size = 20.0) {
        return std::make_unique<IconWidget>(std::move(name), size);
    }
    // Takes a palette role instead of a Color, so the icon stores no colour tied to one theme.
    IconWidget& with_color(TextColor color);

    std::string_view type_name() const override { return "vyrn_ui::widget::icon::IconWidget"; }
    std::string_view short_type_name() const override { return "IconWidget"; }
    void build_layout(LayoutPass& pass) override;
    void apply_layout(const LayoutResults& results, Point origin) override;
    void draw(DrawContext& ctx) override;
    Rect get_rect() const override { return rect_; }
    // A zero rectangle stands for "not laid out yet", so an icon given no area keeps reporting
    // dirty.
    bool is_layout_dirty() override { return rect_.is_zero(); }

  private:
    std::string name_;
    double size_;
    TextColor color_ = TextColor::Primary;
    Rect rect_;
};

class Spacer : public Widget {
  public:
    // A fixed gap, or (grow > 0) space that takes what is left in a row or column.
    explicit Spacer(double width = 0.0, double height = 0.0, double grow = 0.0);
    // Zero fixed size and a grow of 1, so its extent comes only from the space left over.
    static std::unique_ptr<Spacer> fill() { return std::make_unique<Spacer>(0.0, 0.0, 1.0); }
    static std::unique_ptr<Spacer> fixed(double w, double h) {
        return std::make_unique<Spacer>(w, h);
    }

    std::string_view type_name() const override { return "vyrn_ui::widget::spacer::Spacer"; }
    std::string_view short_type_name() const override { return "Spacer"; }
    void build_layout(LayoutPass& pass) override;
    void apply_layout(const LayoutResults& results, Point origin) override;
    void draw(DrawContext&) override {}
    Rect get_rect() const override { return rect_; }
    bool needs_redraw() override { return false; }
    // Uses a flag instead of testing rect_ for zero, because zero is a valid size here: Spacer(0,
    // 0, 0) would otherwise ask for layout for ever.
    bool is_layout_dirty() override { return !laid_out_; }
    // Overridden along with draw, so that neither drawing path paints anything for a gap.
    void draw_with_presence(DrawContext&, const Presence&) override {}

  private:
    double width_, height_, grow_;
    Rect rect_;
    bool laid_out_ = false;
};

// A bar; `set_fraction` repaints it on the next frame, also when no input came.
class ProgressBar : public Widget, public PaintTracked {
  public:
    explicit ProgressBar(double fraction, std::string label = {});
    static std::unique_ptr<ProgressBar> new_(double fraction, std::string label = {}) {
        return std::make_unique<ProgressBar>(fraction, std::move(label));
    }
    // The way to get a bar without a known fraction; the public constructor has no parameter for
    // it and indeterminate_ defaults to false.
    static std::unique_ptr<ProgressBar> indeterminate(std::string label = {});
    void set_fraction(double fraction);
    // Leaves indeterminate_ as it is, so lifting the suppression lets the animation go on.
    void suppress_animation(bool suppressed) { animation_suppressed_ = suppressed; }

    std::string_view type_name() const override {
        return "vyrn_ui::widget::progress_bar::ProgressBar";
    }
    std::string_view short_type_name() const override { return "ProgressBar"; }
    void build_layout(LayoutPass& pass) override;
    void apply_layout(const LayoutResults& results, Point origin) override;
    void draw(DrawContext& ctx) override;
    Rect get_rect() const override { return rect_; }
    std::optional<AccessibilityNode> accessibility() const override;
    bool needs_animation_frame() override { return indeterminate_ && !animation_suppressed_; }
    // While the bar animates, mark_drawn cannot quiet this, since the second condition stays true.
    // With animation suppressed, an indeterminate bar answers by dirty_ alone, like an ordinary
    // one.
    bool needs_redraw() override { return dirty_ || (indeterminate_ && !animation_suppressed_); }
    void mark_drawn() override { dirty_ = false; }
    bool is_layout_dirty() override { return rect_.is_zero(); }
    // The bar when its fraction changed since the last call, and in every frame it animates.
    void take_paint_damage(const Theme& theme, std::vector<Rect>& out) override;
    bool has_paint_damage() const override { return paint_dirty_; }

  private:
    double fraction_;
    std::string label_;
    bool indeterminate_ = false;
    bool animation_suppressed_ = false;
    bool dirty_ = true;
    // Kept apart from dirty_, which mark_drawn clears without touching this one.
    bool paint_dirty_ = true;
    Rect rect_;
};

// A small chart of a fixed series: values, maximum and size are set at construction, so new data
// means a new widget.
class Sparkline : public Widget {
  public:
    Sparkline(std::vector<double> values, double max, std::optional<Color> color, double width,
              double height);
    static std::unique_ptr<Sparkline> new_(std::vector<double> values, double max,
                                           std::optional<Color> color = {}, double width = 240,
                                           double height = 48) {
        return std::make_unique<Sparkline>(std::move(values), max, color, width, height);
    }

    std::string_view type_name() const override { return "vyrn_ui::widget::chart::Sparkline"; }
    std::string_view short_type_name() const override { return "Sparkline"; }
    void build_layout(LayoutPass& pass) override;
    void apply_layout(const LayoutResults& results, Point origin) override;
    void draw(DrawContext& ctx) override;
    Rect get_rect() const override { return rect_; }
    bool is_layout_dirty() override { return rect_.is_zero(); }

  private:
    std::vector<double> values_;
    double max_;
    // Empty when the caller named no colour, which leaves the choice to drawing.
    std::optional<Color> color_;
    double width_, height_;
    Rect rect_;
};

// Holds a QR code as a square grid of modules. The payload itself is not kept as a member, so
// showing another one takes a new widget.
class QrWidget : public Widget {
  public:
    // Encodes `payload` at error-correction level M; an empty or unencodable payload shows a
    // placeholder frame.
    explicit QrWidget(std::string payload, double size = 176.0);
    static std::unique_ptr<QrWidget> new_(std::string payload, double size = 176.0) {
        return std::make_unique<QrWidget>(std::move(payload), size);
    }
    // Modules along one side, not the total; 0 when there is no code, which is also what encoded()
    // tests.
    int modules() const { return width_; }
    bool module(int x, int y) const;
    bool encoded() const { return width_ > 0; }

    std::string_view type_name() const override { return "vyrn_ui::widget::qr::QrWidget"; }
    std::string_view short_type_name() const override { return "QrWidget"; }
    std::optional<std::string> widget_id() const override { return id_; }
    void build_layout(LayoutPass& pass) override;
    void apply_layout(const LayoutResults& results, Point origin) override;
    void draw(DrawContext& ctx) override;
    Rect get_rect() const override { return rect_; }
    std::optional<AccessibilityNode> accessibility() const override;

  private:
    std::string id_ = "qr_widget";
    std::string label_ = "QR code";
    double size_;
    int width_ = 0;
    std::vector<uint8_t> modules_;
    Rect rect_;
};

namespace card {
// A titled card: the title (and an optional summary widget beside it) above the content.
WidgetPtr surface(std::string title, WidgetPtr summary, WidgetPtr content);
}  // namespace card

// Resolves a role against the theme passed in, so the same TextColor can give another colour under
// another theme; a stored result would not follow a theme change.
Color text_color(const Theme& theme, TextColor c);

}  // namespace vyrn_ui::widget
