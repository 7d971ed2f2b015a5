/*
 * Builds the navigation list and runs its rows. A query is filtered into sections, each section
 * becomes a row, and a row that is clicked, keyed or activated through accessibility publishes its
 * section through the request cell instead of changing the selection itself. Rows of one column
 * share a NavTabStop, which lets Tab reach one of them at a time. Layout has to come before
 * drawing and pointer handling: build_layout stores the font size, and apply_layout stores the
 * rectangle that painting and hit tests read.
 */
#include "settings/sidebar.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>

#include "settings/resources/tree.h"
#include "settings/row_builders.h"
#include "vyrn_rt/log.h"
#include "vyrn_ui/events.h"
#include "vyrn_ui/frame.h"
#include "vyrn_ui/icons.h"
#include "vyrn_ui/scene.h"
#include "vyrn_ui/text.h"
#include "vyrn_ui/theme.h"
#include "vyrn_ui/widget/containers.h"
#include "vyrn_ui/widget/display.h"

namespace settings {

using namespace vyrn_ui;
using vyrn_ui::widget::Column;
using vyrn_ui::widget::Container;
using vyrn_ui::widget::Scrollable;
using vyrn_ui::widget::Text;
using vyrn_ui::widget::TextColor;

namespace {

constexpr double kMinRowHeight = 40.0;
// Title width used while the row's own width is unknown: what a row 256 wide leaves after
// title_limit takes off its 72.
constexpr double kNoWidthLimit = 184.0;

// Changes the bytes a to z alone, so multi-byte UTF-8 characters in a label pass through intact.
std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    }
    return out;
}

}  // namespace

SidebarRow::SidebarRow(Section section, bool active, SectionRequestCell request_cell)
    : request_cell_(std::move(request_cell)), section_(section), active_(active) {}

// active_ stays as it is here; the row just publishes the wish to open its section.
void SidebarRow::request_pane() const { request_cell_.publish(section_.value()); }

SidebarRow& SidebarRow::with_tab_stop(std::shared_ptr<NavTabStop> stop) {
    tab_stop_ = std::move(stop);
    return *this;
}

SidebarRow& SidebarRow::with_header(const Widget* header) {
    header_ = header;
    return *this;
}

// With a shared stop, the row holding focus is the focusable one, and home takes that part while
// no row has focus. With home A and focus on B, B answers true and A false; once B loses focus, A
// answers true again. A row without a stop is always focusable.
bool SidebarRow::is_focusable() const {
    if (!tab_stop_) return true;
    return tab_stop_->focused.value_or(tab_stop_->home) == section_;
}

void SidebarRow::set_focus(bool focused) {
    focused_ = focused;
    // The entry is cleared only if it still names this section. When focus goes from A to B and B
    // is told first, A's later loss must not wipe out B's entry.
    if (!tab_stop_) return;
    if (focused)
        tab_stop_->focused = section_;
    else if (tab_stop_->focused == section_)
        tab_stop_->focused.reset();
}

std::optional<std::string> SidebarRow::widget_id() const { return std::string(section_.title()); }

TextStyle SidebarRow::text_style() const {
    TextStyle s;
    s.size = font_size_;
    s.line_height = 1.25;
    return s;
}

double SidebarRow::title_limit(std::optional<double> w) {
    if (!w) return kNoWidthLimit;
    // The 72 is the 52 before the title, as in draw, plus 20 kept free on the right. A width of
    // 240 leaves 168; a width of 60 would go negative and becomes 0.
    return std::max(*w - 72.0, 0.0);
}

Size SidebarRow::measure_for(TextRenderer& text, std::optional<double> known_width,
                             std::optional<double> known_height,
                             layout::AvailableSpace available_width) const {
    // A width fixed by the layout wins over the space merely available; with neither, title_limit
    // falls back to its constant.
    std::optional<double> w = known_width;
    if (!w && available_width.is_definite()) w = available_width.value;
    auto m = text.measure(section_.title(), text_style(), title_limit(w));
    Size out;
    // An unknown width is reported as 0, since the leaf's style already asks for the full width of
    // its parent. The height follows the wrapped title: text 35 high gives 51, while text 18 high
    // gives 34 and is raised to 40.
    out.width = known_width.value_or(0.0);
    out.height = known_height ? *known_height : std::max(m.size.height + 16.0, kMinRowHeight);
    return out;
}

void SidebarRow::build_layout(LayoutPass& pass) {
    // Must be set before the leaf is measured, because text_style reads it both in the measure
    // callback and later in draw.
    font_size_ = float(pass.theme().body_size());
    layout::Style s;
    s.width = layout::Dimension::percent(1.0);
    s.height = layout::Dimension::auto_();
    s.min_height = layout::Dimension::points(kMinRowHeight);
    // The callback holds plain pointers to this row and to the text renderer, so both must stay
    // alive and in place for as long as the tree may measure the leaf.
    TextRenderer* text = &pass.text();
    auto node = pass.tree().new_leaf_with_measure(
        s,
        [this, text](std::optional<double> kw, std::optional<double> kh, layout::AvailableSpace aw,
                     layout::AvailableSpace) { return measure_for(*text, kw, kh, aw); });
    if (node == layout::kNoNode) {
        vyrn_rt::log::error("vyrn::settings", "sidebar row: the layout engine refused a leaf node");
        std::abort();
    }
    pass.register_node(*this, node);
}

void SidebarRow::apply_layout(const LayoutResults& results, Point origin) {
    rect_ = results.rect_for(*this, origin);
}

// Picks the highlight's look by priority: active first, then pressed, then hovered. A press counts
// only while the pointer is over the row, so dragging off it drops the pressed look even though
// the button is still down.
SelectionTier selection_tier(const Theme& theme, bool active, bool hovered, bool pressed) {
    const Palette& p = theme.palette();
    SelectionTier t;
    t.fill = Color{0, 0, 0, 0};
    t.ring = p.accent;
    if (active) {
        t.fill = p.selection;
        // Hover strengthens the selection colour by its own alpha, capped at opaque: 0.2 becomes
        // 0.27, and 0.8 would be 1.08 and stays at 1.0.
        if (hovered) t.fill = p.selection.with_alpha(std::min(1.0, p.selection.a * 1.35));
        // A faint accent edge keeps the selection readable on every palette.
        t.outline = p.accent.with_alpha(theme.is_high_contrast() ? 1.0 : 0.22);
        t.inner_ring = theme.is_high_contrast();
    } else if (pressed && hovered) {
        t.fill = p.pressed;
    } else if (hovered) {
        t.fill = p.hover;
    }
    // Kept outside the chain above so that an active row, whose fill ignores the press, still
    // shrinks when pressed.
    if (pressed && hovered) t.scale = 0.985;
    return t;
}

void SidebarRow::draw(DrawContext& ctx) {
    Scene& scene = ctx.scene;
    const Theme& theme = ctx.theme;
    const Palette& pal = theme.palette();
    Rect hl{rect_.x0 + 8, rect_.y0 + 4, rect_.x1 - 8, rect_.y1 - 4};
    // Holds a corner radius to half the shorter side. A row 40 high has a highlight 32 high, so
    // its radius cannot exceed 16.
    auto clamp_radius = [](const Rect& r, double radius) {
        return std::max(0.0, std::min(radius, std::min(r.width(), r.height()) / 2));
    };
    double r = clamp_radius(hl, theme.control_radius());

    TextStyle style = text_style();
    // Uses the same limit rule as measure_for, so the title wraps here as it did when the row's
    // height was chosen.
    double limit = title_limit(rect_.width());
    auto m = ctx.text.measure(section_.title(), style, limit);

    SelectionTier tier = selection_tier(theme, active_, hovered_, pressed_);
    bool scaled = std::abs(tier.scale - 1.0) > std::numeric_limits<double>::epsilon();
    scene.save();
    if (scaled) {
        // Moving the centre to the origin and back makes the highlight shrink in place; scaling
        // alone would also pull it towards the scene's origin.
        double cx = (hl.x0 + hl.x1) / 2, cy = (hl.y0 + hl.y1) / 2;
        scene.translate(cx, cy);
        scene.scale_by(tier.scale, tier.scale);
        scene.translate(-cx, -cy);
    }
    if (tier.fill.a > 0) scene.fill_rounded(hl, r, tier.fill);
    StrokeStyle thin{1.0, true};
    if (tier.outline) {
        Rect edge{hl.x0 + 0.5, hl.y0 + 0.5, hl.x1 - 0.5, hl.y1 - 0.5};
        scene.stroke_rounded(edge, clamp_radius(edge, r), *tier.outline, thin);
    }
    if (tier.inner_ring) {
        Rect inner{std::min(hl.x0, hl.x1) + 1.5, std::min(hl.y0, hl.y1) + 1.5,
                   std::max(hl.x0, hl.x1) - 1.5, std::max(hl.y0, hl.y1) - 1.5};
        // The radius shrinks by the same 1.5 as the rectangle, which keeps the inner corners
        // parallel to the outer ones: 8 becomes 6.5.
        scene.stroke_rounded(inner, clamp_radius(inner, std::max(r - 1.5, 0.0)), tier.ring, thin);
    }
    // Ends the press scaling before the focus ring, icon and title are drawn, so only the
    // highlight shrinks.
    scene.restore();

    if (focused_ && ctx.focus_visible) {
        scene.stroke_rounded(hl, r, pal.focus_ring, StrokeStyle{2.0, true});
    }

    // The icon is 18 square and centred on the row's height. It ends 39 from the left edge, which
    // leaves 13 before the title at 52.
    double cy = (rect_.y0 + rect_.y1) / 2;
    Rect icon = Rect::from_xywh(rect_.x0 + 21, cy - 9, 18, 18);
    icons::draw(scene, icon_name_for_code(section_.icon()), icon, active_ ? pal.accent : pal.text);

    Point origin{rect_.x0 + 52, rect_.y0 + (rect_.height() - m.size.height) / 2};
    ctx.text.draw_text(scene, section_.title(), style, origin, pal.text, limit);
}

// A click is a press and a release on the same row, tracked by hovered_ and pressed_. Button
// events carry no hit test of their own: they rely on hovered_ from the last PointerMove. A press
// that slides off and comes back before the release still opens the section.
void SidebarRow::handle_event(EventContext& ctx) {
    const Event& e = ctx.event;
    switch (e.kind) {
        case Event::Kind::PointerMove: {
            bool over = rect_.contains(e.position);
            if (over != hovered_) {
                hovered_ = over;
                // Not consumed: the neighbouring rows must see the move too to end their hover.
                ctx.request_redraw();
            }
            break;
        }
        case Event::Kind::PointerLeave:
            // Dropping the press as well means that a release after the pointer has left cannot
            // open the section.
            if (hovered_ || pressed_) {
                hovered_ = false;
                pressed_ = false;
                ctx.request_redraw();
            }
            break;
        case Event::Kind::PointerDown:
        case Event::Kind::PointerUp: {
            if (e.button != 1) break;
            // A release away from the row ends the press without a request.
            if (!hovered_) {
                if (pressed_) {
                    pressed_ = false;
                    ctx.request_redraw();
                }
                break;
            }
            bool down = e.kind == Event::Kind::PointerDown;
            // Skips a release whose press began elsewhere, since both values are then false, and a
            // second press while one is already held.
            if (down == pressed_) break;
            pressed_ = down;
            ctx.consume();
            if (down) {
                ctx.request_focus(this);
            } else {
                request_pane();
            }
            break;
        }
        case Event::Kind::KeyDown:
            if (focused_ && (e.key == Key::Enter || e.key == Key::Space)) {
                request_pane();
                ctx.consume();
            }
            break;
        default:
            break;
    }
}

std::optional<CursorKind> SidebarRow::cursor_at(Point p) const {
    if (rect_.contains(p)) return CursorKind::Pointer;
    return std::nullopt;
}

// Reports each row as focusable whatever the shared tab stop says, so this differs from
// is_focusable, which lets one row through at a time.
std::optional<AccessibilityNode> SidebarRow::accessibility() const {
    AccessibilityNode n(AccessibilityRole::SidebarRow, std::string(section_.title()));
    n.with_action(resources::section_open_address(section_).encode());
    n.selected = active_;
    n.current = active_;
    n.focused = focused_;
    n.focusable = true;
    return n;
}

bool SidebarRow::perform_action(AccessibilityAction action) {
    if (action != AccessibilityAction::Default) return false;
    request_pane();
    return true;
}

bool SidebarRow::perform_action_with_context(AccessibilityAction action,
                                             const vyrn_actions::ActionContext&) {
    return perform_action(action);
}

bool SidebarRow::perform_named_action(std::string_view name, AccessibilityAction action) {
    // The name only has to parse as a key action; which key it names makes no difference to the
    // result.
    if (!parse_key_action(name)) return false;
    return perform_action(action);
}

std::optional<std::string> SidebarRow::get_state() const {
    return std::string(active_ ? "active" : "inactive");
}

std::string no_match_caption(std::string_view trimmed_query) {
    return "No settings match \u201C" + std::string(trimmed_query) + "\u201D";
}

WidgetPtr nav_group_header(std::string_view label, std::vector<WidgetPtr> rows) {
    auto caption_col = std::make_unique<Column>();
    caption_col->with_padding_axes(20, 0);
    auto caption = std::make_unique<Text>(ascii_upper(label));
    caption->with_size(kCaptionTextSize)
        .with_color(TextColor::Secondary)
        .with_weight(FontWeight::Semibold);
    caption_col->push(std::move(caption));
    // Must run before the rows are moved out below, while front() still holds its widget. The row
    // keeps a plain pointer to the caption column, which stays valid because moving a unique_ptr
    // leaves the widget where it is, and the returned block owns both. A first entry that is not a
    // SidebarRow, such as the no-match caption, gets no header.
    if (!rows.empty())
        if (auto* first = dynamic_cast<SidebarRow*>(rows.front().get()))
            first->with_header(caption_col.get());

    auto rows_col = std::make_unique<Column>();
    rows_col->with_spacing(4);
    for (auto& r : rows) rows_col->push(std::move(r));

    auto block = std::make_unique<Column>();
    block->with_spacing(8);
    block->push(std::move(caption_col));
    block->push(std::move(rows_col));
    return block;
}

// Matches come in sidebar order. A blank query yields an empty list, not all sections, so a caller
// that wants the full list has to fill it in itself.
std::vector<Section> nav_matches(std::string_view query) {
    std::vector<Section> out;
    std::string_view trimmed = trim_unicode_space(query);
    if (trimmed.empty()) return out;
    for (Section s : Section::SIDEBAR_ORDER) {
        if (s.matches(trimmed)) out.push_back(s);
    }
    return out;
}

// For "key", a title "Keyboard" scores 1 and "Hotkeys" scores 2, while a section that matched by
// something other than its title scores 3. min_element returns the first of equal scores, so ties
// go to the section higher in the sidebar.
std::optional<Section> nav_best_match(std::string_view query) {
    const std::vector<Section> listed = nav_matches(query);
    if (listed.empty()) return std::nullopt;
    const std::string q = ascii_lower(trim_unicode_space(query));
    // Lower is better: the title is the text, starts with it, contains it, or none of these.
    auto fit = [&](Section s) {
        const std::string t = ascii_lower(s.title());
        if (t == q) return 0;
        if (t.starts_with(q)) return 1;
        if (t.find(q) != std::string::npos) return 2;
        return 3;
    };
    return *std::min_element(listed.begin(), listed.end(),
                             [&](Section a, Section b) { return fit(a) < fit(b); });
}

// Walks the tree depth first, parents before children. The pointers are borrowed from the tree and
// are valid only while its widgets exist.
std::vector<SidebarRow*> nav_rows(Widget& nav) {
    std::vector<SidebarRow*> out;
    std::function<void(Widget&)> visit = [&](Widget& w) {
        if (auto* r = dynamic_cast<SidebarRow*>(&w)) out.push_back(r);
        for (Widget* c : w.children_mut()) visit(*c);
    };
    visit(nav);
    return out;
}

namespace {

// The sidebar's list: bringing a group's first row into view from below brings its header too.
class NavScroller : public Scrollable {
  public:
    using Scrollable::Scrollable;
    bool reveal_descendant(const Widget* target) override {
        const auto* row = dynamic_cast<const SidebarRow*>(target);
        const Rect view = get_rect();
        // Reveals the header in place of the row when the header's top lies above the margin. With
        // the view's top at 100, a header at 105 is under 112 and is revealed itself; at 130 the
        // row is. A view without height skips the test.
        if (row && row->header() && view.height() > 0 &&
            row->header()->get_rect().y0 < view.y0 + kHeaderMargin)
            return Scrollable::reveal_descendant(row->header());
        return Scrollable::reveal_descendant(target);
    }

  private:
    // As far from the list's top edge as a revealed row keeps.
    static constexpr double kHeaderMargin = 12.0;
};

}  // namespace

WidgetPtr build_nav_column(Section selected, std::string_view query,
                           const SectionRequestCell& request_cell) {
    auto outer = std::make_unique<Column>();
    outer->with_padding(8).with_spacing(24).with_padding_axes(4, 4);
    std::string_view trimmed = trim_unicode_space(query);
    std::vector<Section> listed = nav_matches(trimmed);
    if (trimmed.empty())
        listed.assign(Section::SIDEBAR_ORDER.begin(), Section::SIDEBAR_ORDER.end());
    bool selected_listed = std::find(listed.begin(), listed.end(), selected) != listed.end();
    // Home is the selected section when it is listed. If the filter hides it, the first result
    // takes over, so Tab can still reach a row; with no results the value has no row to apply to.
    auto stop = std::make_shared<NavTabStop>(
        NavTabStop{selected_listed || listed.empty() ? selected : listed.front(), std::nullopt});
    auto row = [&](Section s) {
        auto r = std::make_unique<SidebarRow>(s, s == selected, request_cell);
        r->with_tab_stop(stop);
        return r;
    };
    if (trimmed.empty()) {
        // Groups appear in the order of their numeric values, and rows inside a group keep their
        // sidebar order.
        for (uint8_t g = 0; g < SidebarGroup::COUNT; ++g) {
            std::vector<WidgetPtr> rows;
            for (Section s : Section::SIDEBAR_ORDER) {
                if (s.group().value() == g) rows.push_back(row(s));
            }
            outer->push(
                nav_group_header(SidebarGroup(SidebarGroup::Value(g)).label(), std::move(rows)));
        }
    } else {
        std::vector<WidgetPtr> rows;
        for (Section s : listed) rows.push_back(row(s));
        // The caption is added as if it were a row, so an empty result still gets the "Results"
        // header above it.
        if (rows.empty()) {
            auto caption = std::make_unique<Text>(no_match_caption(trimmed));
            caption->with_size(kCaptionTextSize).with_color(TextColor::Secondary).with_wrap(true);
            // Indented like the row titles' icons so the caption reads as part of the group.
            auto pad = std::make_unique<Column>();
            pad->with_padding_axes(20, 4);
            pad->push(std::move(caption));
            rows.push_back(std::move(pad));
        }
        outer->push(nav_group_header("Results", std::move(rows)));
    }
    return Container::with_child(std::make_unique<NavScroller>(std::move(outer)));
}

WidgetPtr pane_header(std::string_view title, std::string_view description) {
    auto col = std::make_unique<Column>();
    col->with_spacing(4);
    auto kicker = std::make_unique<Text>("SETTINGS");
    kicker->with_size(kCaptionTextSize)
        .with_color(TextColor::Secondary)
        .with_weight(FontWeight::Semibold);
    auto t = std::make_unique<Text>(std::string(title));
    t->with_size(kSectionTitleTextSize).with_weight(FontWeight::Semibold);
    auto d = std::make_unique<Text>(std::string(description));
    d->with_size(13).with_color(TextColor::Secondary).with_wrap(true);
    col->push(std::move(kicker));
    col->push(std::move(t));
    col->push(std::move(d));
    return col;
}

}  // namespace settings
