// The time-zone map widget: projection, hit testing, keyboard stepping, drawing.

#include "sections/time_date/zone_map.h"

#include <algorithm>
#include <cmath>

#include "vyrn_ui/scene.h"
#include "vyrn_ui/text.h"
#include "vyrn_ui/theme.h"

namespace settings::sections::time_date {

using vyrn_ui::Point;
using vyrn_ui::Rect;

namespace {

// Draws the zones as dots and turns clicks, keys and the accessibility action into a zone choice.
// Dots and hit tests both go through map_rect and project, so what is drawn is what can be hit.
// hover_ and cursor_ are indexes into zones_, while selected_ is an id that need not be in the
// list. Moving the pointer or the highlight changes only what is drawn; a choice goes through
// select_zone, which queues the invocation.
constexpr double kInset = 10.0;
constexpr double kBottomInset = 34.0;
constexpr double kSideWeight = 2.5;
constexpr double kDot = 2.2;
constexpr double kSelectedDot = 4.5;
constexpr double kCaptionSize = 11.0;
constexpr std::string_view kDescription =
    "Installed IANA time zones with published coordinates. Use arrow keys to move and Enter to "
    "apply; the searchable selector includes aliases without coordinates.";

double degrees(std::int32_t millionths) { return millionths / 1'000'000.0; }

// Half-open: the left and top edges belong to the rectangle, the right and bottom edges do not.
bool inside(const Rect& r, Point p) {
    return r.x0 <= p.x && p.x < r.x1 && r.y0 <= p.y && p.y < r.y1;
}

}  // namespace

TimeZoneMap::TimeZoneMap(std::vector<ZoneEntry> zones, std::string selected,
                         std::optional<vyrn_actions::ActionBinding<std::string>> binding)
    : zones_(std::move(zones)), selected_(std::move(selected)), action_(std::move(binding)) {
    if (action_)
        binding_ = vyrn_ui::widget::ActionBindingInfo{action_->resource_id(), action_->action()};
    // Stays empty when the selected zone has no place in the list; set_focus then supplies a
    // starting point.
    cursor_ = index_of_selected();
}

Rect TimeZoneMap::map_rect() const {
    const double left = rect_.x0 + kInset;
    const double top = rect_.y0 + kInset;
    // The lower bound keeps a tiny widget from giving an inverted map: at 15 wide the right edge
    // would fall at 5, left of the left edge at 10, so 11 is used.
    const double right = std::max(rect_.x1 - kInset, rect_.x0 + kInset + 1.0);
    const double bottom = std::max(rect_.y1 - kBottomInset, rect_.y0 + kInset + 1.0);
    return Rect{left, top, right, bottom};
}

Point TimeZoneMap::project(std::size_t index) const {
    if (index >= zones_.size()) return {0.0, 0.0};
    const Rect m = map_rect();
    const double lon = degrees(zones_[index].longitude);
    const double lat = degrees(zones_[index].latitude);
    // Longitude -180 to 180 spans the width, and latitude is taken from 90 because y grows
    // downwards. On a map 360 wide and 132 high, longitude 0 and latitude 45 land 180 from the
    // left and 33 from the top.
    return {m.x0 + (m.x1 - m.x0) * (lon + 180.0) / 360.0,
            m.y0 + (m.y1 - m.y0) * (90.0 - lat) / 180.0};
}

std::optional<std::size_t> TimeZoneMap::hit_test(Point p) const {
    // Tested against the whole widget and not map_rect, so a dot at the map's edge can also be hit
    // from the margin around it.
    if (!inside(rect_, p)) return std::nullopt;
    std::optional<std::size_t> best;
    double best_distance = 0.0;
    for (std::size_t i = 0; i < zones_.size(); ++i) {
        const Point q = project(i);
        const double d = std::hypot(q.x - p.x, q.y - p.y);
        if (d > kHitRadius) continue;
        // Strictly nearer only: among equals the first in order (west, then north) stays.
        if (!best || d < best_distance) {
            best = i;
            best_distance = d;
        }
    }
    return best;
}

std::optional<std::size_t> TimeZoneMap::index_of_selected() const {
    auto it = std::ranges::find(zones_, selected_, &ZoneEntry::id);
    if (it == zones_.end()) return std::nullopt;
    return static_cast<std::size_t>(it - zones_.begin());
}

// Scores by degrees, lower being better: the distance along the arrow plus the weighted distance
// across it. For Right, a zone 10 east and 4 north scores 10 + 2.5 * 4 = 20 and loses to one 15
// due east, which scores 15.
std::optional<double> TimeZoneMap::arrow_candidate(std::size_t i, std::size_t from, int dx,
                                                   int dy) const {
    const double d_lon = degrees(zones_[i].longitude) - degrees(zones_[from].longitude);
    // Reversed against the longitude line, so that south is positive and matches dy.
    const double d_lat = degrees(zones_[from].latitude) - degrees(zones_[i].latitude);
    const double along = d_lon * dx + d_lat * dy;
    // Zones behind or exactly sideways are left out, so each step makes headway in the arrow's
    // direction.
    if (along <= 0.0) return std::nullopt;
    return along + kSideWeight * std::abs(d_lon * dy - dx * d_lat);
}

void TimeZoneMap::step_cursor(int dx, int dy) {
    if (zones_.empty()) return;
    // Steps start at the highlight, else the selected zone, else the first one; index 0 is valid
    // because the list is not empty here.
    const std::size_t from = cursor_.value_or(index_of_selected().value_or(0));
    std::optional<std::size_t> best;
    double best_score = 0.0;
    for (std::size_t i = 0; i < zones_.size(); ++i) {
        if (i == from) continue;
        auto score = arrow_candidate(i, from, dx, dy);
        if (score && (!best || *score < best_score)) {
            best = i;
            best_score = *score;
        }
    }
    // With no zone further that way the highlight stays where it is, since longitudes do not wrap.
    if (best) set_drawn(cursor_, best);
}

void TimeZoneMap::select_zone(std::size_t index) {
    if (index >= zones_.size() || zones_[index].id == selected_) return;
    // Stored before the invocation is made from it, so the map shows the choice at once, ahead of
    // the operation's outcome.
    selected_ = zones_[index].id;
    // Later arrow keys go on from the zone just chosen, also after a click.
    cursor_ = index;
    mark_paint_dirty();
    if (action_) {
        if (auto inv = action_->invocation_for(selected_)) queue_invocation(std::move(*inv));
    }
}

std::string TimeZoneMap::caption() const {
    std::optional<std::size_t> shown = hover_;
    // The highlight counts only while the map has focus, and the pointer takes precedence over it.
    if (!shown && focused_) shown = cursor_;
    if (shown && *shown < zones_.size())
        return zones_[*shown].city + " \u2014 " + zones_[*shown].region;
    return "Selected: " + selected_;
}

void TimeZoneMap::build_layout(vyrn_ui::LayoutPass& pass) {
    register_sized_node(pass, 0.0, 1.0, kHeight);
}

void TimeZoneMap::draw(vyrn_ui::DrawContext& ctx) {
    const auto& pal = ctx.theme.palette();
    // Capped at half the shorter side so the corner arcs cannot overlap.
    const double radius =
        std::min(ctx.theme.control_radius(), std::min(rect_.width(), rect_.height()) / 2.0);
    // A sunken panel: the map sits inside its card.
    ctx.scene.fill_rounded(rect_, radius, pal.surface_sunken);
    // Half a pixel inwards keeps the one-wide line inside the panel, with the radius reduced to
    // match.
    ctx.scene.stroke_rounded(rect_.inset(0.5), std::max(0.0, radius - 0.5), pal.edge, {1.0, true});

    const Rect m = map_rect();
    const vyrn_ui::StrokeStyle grid{1.0, true};
    for (double lon : {-120.0, -60.0, 0.0, 60.0, 120.0}) {
        // Same formula as project, so grid lines and dots agree; a change to one needs the other.
        const double x = m.x0 + (m.x1 - m.x0) * (lon + 180.0) / 360.0;
        ctx.scene.line({x, m.y0}, {x, m.y1}, pal.edge, grid);
    }
    for (double lat : {-45.0, 0.0, 45.0}) {
        const double y = m.y0 + (m.y1 - m.y0) * (90.0 - lat) / 180.0;
        ctx.scene.line({m.x0, y}, {m.x1, y}, pal.edge, grid);
    }

    vyrn_ui::TextStyle small;
    small.size = kCaptionSize;
    if (zones_.empty()) {
        ctx.text.draw_text(ctx.scene, kUnavailable, small, {m.x0 + 8, (m.y0 + m.y1) / 2 - 6},
                           pal.text_secondary, std::max(m.x1 - m.x0 - 16, 1.0));
        // The early return skips the usual ring at the end, so focus is drawn here as well.
        if (focused_) draw_focus_ring(ctx, rect_, radius);
        return;
    }

    const auto selected = index_of_selected();
    const vyrn_ui::Color dot = pal.text_secondary.with_alpha(pal.text_secondary.a * 2.0 / 3.0);
    for (std::size_t i = 0; i < zones_.size(); ++i) {
        if (selected && *selected == i) continue;  // drawn last, above its neighbours
        ctx.scene.fill_circle(project(i), kDot, dot);
    }
    if (selected) ctx.scene.fill_circle(project(*selected), kSelectedDot, pal.accent);
    auto ring = [&](std::size_t i) {
        // Leaves a gap around the dot: radius 8.5 for the selected zone, 6.2 for others.
        const double r = (selected && *selected == i ? kSelectedDot : kDot) + 4.0;
        ctx.scene.stroke_circle(project(i), r, pal.focus_ring, {2.0, true});
    };
    if (hover_ && *hover_ < zones_.size()) ring(*hover_);
    // Skipped when the pointer is on the same zone, whose ring is already drawn.
    if (focused_ && cursor_ && *cursor_ < zones_.size() && cursor_ != hover_) ring(*cursor_);

    ctx.text.draw_text(ctx.scene, caption(), small, {rect_.x0 + 10, rect_.y1 - 23}, pal.text,
                       std::max(rect_.x1 - rect_.x0 - 20, 1.0));
    if (focused_) draw_focus_ring(ctx, rect_, radius);
}

void TimeZoneMap::handle_event(vyrn_ui::EventContext& ctx) {
    using Kind = vyrn_ui::Event::Kind;
    using vyrn_ui::Key;
    const vyrn_ui::Event& e = ctx.event;
    switch (e.kind) {
        case Kind::PointerMove: {
            pointer_ = e.position;
            const auto h = hit_test(pointer_);
            // Moves that stay on one dot, or on empty map, change nothing and are not consumed.
            if (h != hover_) {
                set_drawn(hover_, h);
                ctx.consume();
            }
            return;
        }
        case Kind::PointerLeave:
            set_drawn(hover_, std::nullopt);
            return;
        case Kind::PointerDown: {
            if (e.button != 1) return;
            pointer_ = e.position;
            if (auto h = hit_test(pointer_)) {
                select_zone(*h);
                ctx.request_focus(this);
                ctx.consume();
            }
            return;
        }
        case Kind::KeyDown:
            // Only key presses get past this switch; the other kinds have returned.
            break;
        default:
            return;
    }
    // Combinations with Ctrl or Alt are left unconsumed for other handlers.
    if (!focused_ || e.modifiers.ctrl || e.modifiers.alt) return;
    switch (e.key) {
        case Key::Enter:
        case Key::Space:
            if (cursor_) select_zone(*cursor_);
            break;
        case Key::Left:
            step_cursor(-1, 0);
            break;
        case Key::Right:
            step_cursor(1, 0);
            break;
        case Key::Up:
            step_cursor(0, -1);
            break;
        case Key::Down:
            step_cursor(0, 1);
            break;
        default:
            // Other keys return before the consume below, while an arrow is consumed even when no
            // zone lies that way.
            return;
    }
    ctx.consume();
}

std::optional<vyrn_ui::CursorKind> TimeZoneMap::cursor_at(Point p) const {
    if (hit_test(p)) return vyrn_ui::CursorKind::Pointer;
    return std::nullopt;
}

std::optional<std::string> TimeZoneMap::tooltip() const {
    if (hover_ && *hover_ < zones_.size()) return zones_[*hover_].id;
    return std::nullopt;
}

// The point only has to be inside the widget; the text comes from hover_, as the last pointer
// event left it.
std::optional<std::pair<Rect, std::string>> TimeZoneMap::tooltip_at(Point p) const {
    if (!inside(rect_, p)) return std::nullopt;
    auto text = tooltip();
    if (!text || text->empty()) return std::nullopt;
    return std::pair{rect_, std::move(*text)};
}

void TimeZoneMap::set_focus(bool focused) {
    set_focused_flag(focused);
    // An empty list would give index 0 here too, which is why uses of cursor_ compare it with the
    // list's size.
    if (focused && !cursor_) set_drawn(cursor_, index_of_selected().value_or(0));
}

std::optional<vyrn_ui::AccessibilityNode> TimeZoneMap::accessibility() const {
    vyrn_ui::AccessibilityNode n(vyrn_ui::AccessibilityRole::Map, std::string(kLabel));
    fill_accessibility(n);
    n.description = std::string(kDescription);
    // Reports the highlighted zone, so arrow steps are reflected before Enter applies them.
    n.value = cursor_ && *cursor_ < zones_.size() ? zones_[*cursor_].id : selected_;
    n.disabled = false;
    return n;
}

bool TimeZoneMap::perform_action(vyrn_ui::AccessibilityAction action) {
    if (action != vyrn_ui::AccessibilityAction::Default) return false;
    // Unlike Enter, this falls back to the selected zone. The result is then true although
    // select_zone has nothing to change.
    const auto index = cursor_ ? cursor_ : index_of_selected();
    if (!index) return false;
    select_zone(*index);
    return true;
}

// The old control must be a TimeZoneMap, since the cast below does not check it.
void TimeZoneMap::adopt_live_state(vyrn_ui::widget::ControlBase& old) {
    ControlBase::adopt_live_state(old);
    // The keyboard highlight stays on its zone when the new map still has it.
    const auto& o = static_cast<TimeZoneMap&>(old);
    if (o.focused_ && o.cursor_ && *o.cursor_ < o.zones_.size()) {
        // Matched by id because the same index may mean another zone in the new list. If the id is
        // gone, the constructor's cursor remains.
        auto it = std::ranges::find(zones_, o.zones_[*o.cursor_].id, &ZoneEntry::id);
        if (it != zones_.end()) cursor_ = static_cast<std::size_t>(it - zones_.begin());
    }
}

}  // namespace settings::sections::time_date
