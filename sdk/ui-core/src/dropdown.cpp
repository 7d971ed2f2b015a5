/*
 * Shows a closed control with the current choice and, when open, a scrollable list over the rest
 * of the window that typing narrows down. The state hangs on indices: find() fills shown_ with the
 * ascending indices of the options matching query_, highlight_ is an index into options_, and top_
 * is a position in shown_. Geometry is worked out afresh from that state by list_rect(),
 * row_rect() and scroll_track(), so drawing, hit testing and accessibility share the same
 * rectangles. handle_event() passes pointer, wheel and key events to helpers that move the
 * highlight, scroll, search, or end in choose(), which closes the list, stores and publishes the
 * value and queues the action. build_layout() records the window size and text measurer that the
 * list's sizing relies on.
 */
#include "vyrn_ui/widget/dropdown.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "vyrn_ui/scene.h"
#include "vyrn_ui/text.h"
#include "vyrn_ui/theme.h"
#include "vyrn_ui/widget/text_styles.h"

namespace vyrn_ui::widget {

namespace {
constexpr double kHeight = 32.0;
constexpr double kRow = 30.0;
constexpr double kListPad = 4.0;
// Rows shown before the list scrolls. A full list without a search line is 10 * 30 + 2 * 4 = 308
// high.
constexpr size_t kMaxVisible = 10;
// Between the control and its list.
constexpr double kGap = 4.0;
// The open list's scroll bar: its width and its distance from the list's edge.
constexpr double kBarWidth = 6.0;
constexpr double kBarInset = 3.0;
// An option's text starts this far into its row and ends this far before the row's end.
constexpr double kOptionText = 28.0;
constexpr double kOptionEnd = 8.0;
// The widest an open list grows for long options, at the default text size.
constexpr double kMaxListWidth = 520.0;

// Used both for measuring options and for drawing them, so the list width computed from it matches
// the text drawn.
TextStyle option_style() { return text_styles::option(); }

// Lower-case ASCII, "_" as a space: "America/New_York" is found by "new york".
std::string folded(std::string_view text) {
    // Bytes are replaced one for one, so offsets in the folded text match the original. Bytes
    // outside ASCII pass through unchanged, so accented letters still match by case.
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == '_') c = ' ';
    }
    return out;
}

// Expects folded text, where "_" is already a space, so an underscore also begins a word. In
// "america/new york", "york" is at 12 and follows a space, so it counts; "ork" at 13 follows "y"
// and does not.
bool word_start(std::string_view text, size_t at) {
    if (at == 0) return true;
    const char before = text[at - 1];
    return before == '/' || before == ' ' || before == '-' || before == '(' || before == '.';
}

// Exactly one byte, so a letter encoded in several UTF-8 bytes is not matched here and reaches the
// search as text input instead. The cast matters because isalnum is undefined for negative char
// values.
bool typed_text(std::string_view text) {
    return text.size() == 1 && std::isalnum(static_cast<unsigned char>(text[0]));
}

// A letter or digit key (its name is the character).
bool typed_key(const Event& e) {
    return e.kind == Event::Kind::KeyDown && e.key == Key::Character && typed_text(e.keysym);
}

// The byte length of the last UTF-8 character of a non-empty text.
size_t last_char_size(std::string_view text) {
    // Steps back over continuation bytes (10xxxxxx) until a lead byte. For "é", bytes C3 A9, n
    // starts at 1, A9 is a continuation, n becomes 2, C3 is not, so the result is 2.
    size_t n = 1;
    while (n < text.size() && (static_cast<unsigned char>(text[text.size() - n]) & 0xC0) == 0x80)
        ++n;
    return n;
}
}  // namespace

std::unique_ptr<Dropdown> Dropdown::new_(std::vector<std::string> options, std::string key) {
    auto d = std::make_unique<Dropdown>();
    d->options_ = std::move(options);
    // An empty key leaves key_ unset, which lets with_id() supply one later and makes choose()
    // publish with a false key flag.
    if (!key.empty()) d->key_ = std::move(key);
    return d;
}

std::unique_ptr<Dropdown> Dropdown::from_state(std::vector<std::string> options,
                                               LocalState<std::string> cell) {
    auto d = std::make_unique<Dropdown>();
    d->options_ = std::move(options);
    // The cell is read before it is moved into shared_. selected_ and last_cell start out equal,
    // so the control begins in step with the cell.
    d->shared_.last_cell = cell.get();
    d->selected_ = d->shared_.last_cell;
    d->shared_.cell = std::move(cell);
    return d;
}

Dropdown& Dropdown::with_id(std::string id) {
    // The id doubles as the key unless a key was given. It must be copied here, before the next
    // line moves the string away.
    if (!key_ && !id.empty()) key_ = id;
    id_ = std::move(id);
    return *this;
}
Dropdown& Dropdown::with_label(std::string label) {
    label_ = std::move(label);
    return *this;
}
Dropdown& Dropdown::with_placeholder(std::string placeholder) {
    set_drawn(placeholder_, std::move(placeholder));
    return *this;
}
Dropdown& Dropdown::with_selected(std::string option) {
    set_drawn(selected_, std::move(option));
    return *this;
}
Dropdown& Dropdown::with_width(double width) {
    width_ = width;
    return *this;
}
Dropdown& Dropdown::with_unlisted_as_placeholder(bool on) {
    set_drawn(unlisted_as_placeholder_, on);
    return *this;
}
Dropdown& Dropdown::with_enabled(bool enabled) {
    set_enabled(enabled);
    // open() refuses a disabled control, so a list already open has to be shut here as well.
    if (!enabled) set_drawn(open_, false);
    return *this;
}
Dropdown& Dropdown::on_action(vyrn_actions::ActionBinding<std::string> binding) {
    // The resource id and action name are copied out first, because the next line moves the
    // binding.
    binding_ = ActionBindingInfo{binding.resource_id(), binding.action()};
    action_ = std::move(binding);
    return *this;
}

// Returns true just when the value changed. A disabled control or an index past the end does
// nothing and leaves the list as it is; picking the option already selected closes the list but
// neither publishes nor queues an action.
bool Dropdown::choose(size_t index) {
    if (!is_enabled() || index >= options_.size()) return false;
    close();
    if (options_[index] == selected_) return false;
    selected_ = options_[index];
    mark_paint_dirty();
    // selected_ is already updated here, so the published value and the action's invocation below
    // both carry the new choice.
    shared_.publish(selected_, key_.has_value());
    if (action_) {
        if (auto inv = action_->invocation_for(selected_)) queue_invocation(std::move(*inv));
    }
    return true;
}

// Caches the width of the widest option in options_width_, and measures again only when the text
// scale differs from the one used last time. Does nothing until build_layout() has supplied text_.
void Dropdown::measure_options() {
    if (!text_ || (options_width_ && measured_scale_ == text_->text_scale())) return;
    measured_scale_ = text_->text_scale();
    // The longest texts are the widest, near enough: a few of them are measured, not a list of
    // hundreds of keyboard layouts.
    std::vector<const std::string*> longest;
    for (const auto& o : options_) longest.push_back(&o);
    // Length is compared in bytes, and at most 12 texts are measured. With 400 options,
    // partial_sort brings the 12 longest to the front and leaves the rest unordered.
    const size_t n = std::min<size_t>(longest.size(), 12);
    std::partial_sort(
        longest.begin(), longest.begin() + std::ptrdiff_t(n), longest.end(),
        [](const std::string* a, const std::string* b) { return a->size() > b->size(); });
    double widest = 0.0;
    for (size_t i = 0; i < n; ++i)
        widest = std::max(widest, text_->measure(*longest[i], option_style()).size.width);
    options_width_ = widest;
}

// Does nothing when disabled or without options, so callers check open_ afterwards if they depend
// on it.
void Dropdown::open() {
    if (!is_enabled() || options_.empty()) return;
    measure_options();
    set_drawn(open_, true);
    // An empty search lists every option again. This has to come before the highlight is set,
    // since the highlight's row is looked up in shown_, which may still hold the matches of an
    // earlier search.
    find({});
    auto it = std::find(options_.begin(), options_.end(), selected_);
    // A selected value that is not among the options puts the highlight on the first one. If the
    // same text occurs twice, the first occurrence gets it.
    set_highlight(it == options_.end() ? 0 : size_t(it - options_.begin()));
    centre_highlight();
    update_caret();
}

// Clears the search and any scroll-bar drag along with the list. shown_ keeps its old contents,
// which is harmless to reopening because open() rebuilds it.
void Dropdown::close() {
    set_drawn(open_, false);
    thumb_drag_.reset();
    set_drawn(query_, std::string());
    caret_rect_.reset();
}

// Rebuilds shown_ for the new text. Indices are added in ascending order, and highlight_slot(),
// row_rect() and adopt_live_state() depend on that for their binary searches. An empty query shows
// all options and leaves highlight_ alone; a query without matches leaves shown_ empty and
// highlight_ unchanged.
void Dropdown::find(std::string query) {
    set_drawn(query_, std::move(query));
    shown_.clear();
    if (query_.empty()) {
        shown_.resize(options_.size());
        for (size_t i = 0; i < options_.size(); ++i) shown_[i] = i;
        centre_highlight();
        return;
    }
    const std::string q = folded(query_);
    // The option named just as typed ("UTC" before "Etc/UTC"), else the first whose word starts
    // with the text.
    std::optional<size_t> best, named;
    for (size_t i = 0; i < options_.size(); ++i) {
        const std::string o = folded(options_[i]);
        size_t at = o.find(q);
        if (at == std::string::npos) continue;
        shown_.push_back(i);
        if (!named && o == q) named = i;
        // Later occurrences in the same option are tried too, as the first may fall inside a word:
        // "an" in "oman/an nab" is rejected at 2 but accepted at 5. Once best is set the loop is
        // skipped, so the earliest option wins.
        for (; !best && at != std::string::npos; at = o.find(q, at + 1))
            if (word_start(o, at)) best = i;
    }
    // Preference runs from an exact name, to a word start, to the first match of any kind.
    if (!shown_.empty()) set_highlight(named.value_or(best.value_or(shown_.front())));
    centre_highlight();
    mark_paint_dirty();
}

// Position of the highlighted option within shown_, or 0 when the search has filtered it out. With
// shown_ {2, 5, 9} and highlight_ 5 the result is 1.
size_t Dropdown::highlight_slot() const {
    auto it = std::lower_bound(shown_.begin(), shown_.end(), highlight_);
    return it != shown_.end() && *it == highlight_ ? size_t(it - shown_.begin()) : 0;
}

void Dropdown::find_more(std::string_view text) {
    const std::string before = query_;
    // Saved because find(before) picks its own best match when the earlier query is not empty,
    // which would lose a highlight moved with the arrow keys.
    const size_t keep = highlight_;
    find(before + std::string(text));
    if (shown_.empty()) {
        // Text that finds nothing is not taken: the list stays as it was.
        find(before);
        set_highlight(keep);
    }
}

// The search line takes one row's height at the top of the list, and only while there is text. Row
// count, track and row positions all add it, so they shift together.
double Dropdown::find_line_height() const { return query_.empty() ? 0.0 : kRow; }

void Dropdown::add_paint_damage(const Theme& theme, std::vector<Rect>& out) const {
    // The list's shadow reaches further out than a control's ring.
    double m = paint_margin(theme) + 12.0;
    if (open_) out.push_back(list_rect().inset(-m));
    // The area the list covered when last drawn is damaged too, so closing, moving or resizing it
    // repaints what lay beneath.
    if (!drawn_list_.is_zero() && drawn_list_ != list_rect()) out.push_back(drawn_list_.inset(-m));
}

size_t Dropdown::visible_rows() const {
    size_t n = std::min(shown_.size(), kMaxVisible);
    // A window too short for the whole list shows fewer rows, at least one.
    if (window_.height > 0) {
        // In a window 200 high, floor((200 - 8) / 30) gives 6 rows; with a search line, floor((200
        // - 8 - 30) / 30) gives 5. A tiny window can make this negative, so it is raised to 1
        // before the conversion to size_t. With no matches the result stays 0.
        double fit = std::floor((window_.height - 2 * kListPad - find_line_height()) / kRow);
        n = std::min(n, size_t(std::max(1.0, fit)));
    }
    return n;
}

// top_ may be too large after a search shortens the list or the window grows, so it is clamped on
// reading. Callers use this instead of top_ to avoid running past the end of shown_.
size_t Dropdown::first_visible() const {
    size_t rows = visible_rows();
    if (shown_.size() <= rows) return 0;
    return std::min(top_, shown_.size() - rows);
}

// Takes a fractional or out-of-range position, rounds it and clamps it to the last full page.
// Returns true only if the visible rows changed, which callers use to decide on a new layout.
bool Dropdown::scroll_to_slot(double slot) {
    const size_t rows = visible_rows();
    const size_t last = shown_.size() > rows ? shown_.size() - rows : 0;
    const size_t to = size_t(std::clamp(std::round(slot), 0.0, double(last)));
    if (to == first_visible()) {
        // The view is the same, but top_ may hold a stale value beyond the limit, so the clamped
        // one is stored.
        top_ = to;
        return false;
    }
    set_drawn(top_, to);
    return true;
}

// Scrolls by the least amount that brings the highlight into view. With 10 rows from position 0
// and the highlight at 12, the first row becomes 12 + 1 - 10 = 3.
void Dropdown::keep_highlight_visible() {
    const size_t slot = highlight_slot();
    const size_t rows = std::max<size_t>(1, visible_rows());
    const size_t first = first_visible();
    if (slot < first)
        scroll_to_slot(double(slot));
    else if (slot >= first + rows)
        scroll_to_slot(double(slot + 1 - rows));
}

void Dropdown::centre_highlight() {
    const size_t slot = highlight_slot();
    const size_t rows = visible_rows();
    // With 10 rows, position 20 puts the first row at 15. The comparison avoids unsigned
    // wraparound for positions near the start, such as 3, which give 0.
    scroll_to_slot(slot >= rows / 2 ? double(slot - rows / 2) : 0.0);
}

// Zero when closed or when every match fits, and other methods take a zero track to mean there is
// no scroll bar.
Rect Dropdown::scroll_track() const {
    if (!open_ || shown_.size() <= visible_rows()) return {};
    const Rect l = list_rect();
    const double top = l.y0 + kListPad + find_line_height();
    return {l.x1 - kBarInset - kBarWidth, top, l.x1 - kBarInset, l.y1 - kListPad};
}

Rect Dropdown::scroll_thumb() const {
    const Rect track = scroll_track();
    if (track.is_zero()) return {};
    const double total = double(shown_.size());
    const double rows = double(visible_rows());
    // The thumb's share of the track equals the share of rows shown, but never under 24 so it can
    // still be grabbed. With 40 options, 10 rows and a track of 300, it is 75 long and travels
    // 225; a first row of 15 out of a possible 30 puts it 112.5 down.
    const double len = std::max(24.0, track.height() * rows / total);
    const double travel = track.height() - len;
    const double last = total - rows;
    const double top = track.y0 + (last > 0 ? travel * double(first_visible()) / last : 0.0);
    return {track.x0, top, track.x1, top + len};
}

Rect Dropdown::list_rect() const {
    if (!open_) return {};
    // The list is at least as wide as the control and at least 160. Until the options have been
    // measured, this width is used as it is.
    double w = std::max(rect_.width(), 160.0);
    if (options_width_) {
        const double bar = shown_.size() > visible_rows() ? kBarWidth + kBarInset : 0.0;
        // An option 200 wide needs 200 + 28 + 8 + 8 = 244, or 253 with a scroll bar.
        const double needed = *options_width_ + kOptionText + kOptionEnd + 2 * kListPad + bar;
        // Larger text may take a wider list.
        w = std::max(w, std::min(needed, kMaxListWidth * std::max(1.0, measured_scale_)));
    }
    if (window_.width > 0) w = std::min(w, window_.width);
    // The line of the typed text stays when nothing is found, so the list keeps its place.
    double h = double(visible_rows()) * kRow + 2 * kListPad + find_line_height();
    // A list wider than the control lines up with its right edge and grows leftwards. The steps
    // below then push it back inside the window's right and left edges.
    double x = w > rect_.width() ? rect_.x1 - w : rect_.x0;
    double y = rect_.y1 + kGap;
    if (window_.width > 0 && x + w > window_.width) x = window_.width - w;
    x = std::max(0.0, x);
    if (window_.height > 0 && y + h > window_.height) {
        // No room below: open upward when it fits there, otherwise shift up until it fits.
        double above = rect_.y0 - kGap - h;
        // With the control at 500 to 532 in a window 600 high, a list of 308 would end at 844.
        // Above it there is 500 - 4 - 308 = 188, so it opens upward at 188.
        y = above >= 0 ? above : std::max(0.0, window_.height - h);
    }
    return Rect::from_xywh(x, y, w, h);
}

// `i` is an option's index; it must be one of those shown.
Rect Dropdown::row_rect(size_t i) const {
    Rect l = list_rect();
    auto it = std::lower_bound(shown_.begin(), shown_.end(), i);
    // Counted from the first visible row, in unsigned arithmetic, so the option must not lie
    // before that row.
    size_t slot = size_t(it - shown_.begin()) - first_visible();
    // A scroll bar takes its strip at the right; the rows end before it.
    const double bar = scroll_track().is_zero() ? 0.0 : kBarWidth + kBarInset;
    return Rect::from_xywh(l.x0 + kListPad, l.y0 + kListPad + find_line_height() + slot * kRow,
                           l.width() - 2 * kListPad - bar, kRow);
}

// Index of the option under the point, looking just at rows on screen. The padding, the search
// line and the scroll bar's strip belong to no row and give nullopt.
std::optional<size_t> Dropdown::row_at(Point p) const {
    if (!open_ || !list_rect().contains(p)) return std::nullopt;
    size_t first = first_visible();
    size_t n = std::min(shown_.size() - first, visible_rows());
    for (size_t k = first; k < first + n; ++k) {
        if (row_rect(shown_[k]).contains(p)) return shown_[k];
    }
    return std::nullopt;
}

// Publishes the highlighted row's rectangle through caret_rect_. It depends on the highlight, the
// scroll position and shown_, so it is called after a change to any of them.
void Dropdown::update_caret() {
    if (open_ && !shown_.empty() && highlight_ < options_.size())
        caret_rect_ = row_rect(highlight_);
    else
        caret_rect_.reset();
}

void Dropdown::set_focus(bool focused) {
    set_focused_flag(focused);
    if (!focused) close();
}

void Dropdown::sync(SyncContext& ctx) {
    // Another party may have changed the cell or the document.
    if (shared_.exchange(ctx.document, key_, selected_, false, std::identity{})) mark_paint_dirty();
}

void Dropdown::build_layout(LayoutPass& pass) {
    // The list opens inside the window, so it keeps the window's size.
    window_ = pass.viewport();
    // Kept as a plain pointer because open() measures options outside a layout pass. The text
    // object must therefore outlive its use here.
    text_ = &pass.text();
    register_sized_node(pass, width_, 120.0, kHeight);
}

namespace {
// With size 4 and up false, the ends sit 2 above the centre and the tip 2 below, so it points
// down. Setting up mirrors it.
void chevron(Scene& scene, Point c, double size, const Color& color, bool up) {
    double d = up ? -1.0 : 1.0;
    scene.polyline({{c.x - size, c.y - d * size / 2},
                    {c.x, c.y + d * size / 2},
                    {c.x + size, c.y - d * size / 2}},
                   color, {1.6, true});
}
}  // namespace

void Dropdown::draw(DrawContext& ctx) {
    const auto& pal = ctx.theme.palette();
    Rect r = ctx.scene.snap(rect_);
    double radius = ctx.theme.control_radius();
    bool enabled = is_enabled();
    if (!enabled) {
        const double m = paint_margin(ctx.theme);
        // The group covers the margin around the control as well, so the shadow fades with it. It
        // must be closed by the matching pop_alpha, and the focus ring comes after that at full
        // strength.
        ctx.scene.push_alpha(Rect{rect_.x0 - m, rect_.y0 - m, rect_.x1 + m, rect_.y1 + m});
    }
    Color fill = pal.surface_raised;
    if (enabled && (hovered_ || open_)) fill = fill.mix(pal.hover.with_alpha(1.0), pal.hover.a);
    if (!ctx.theme.is_dark())
        ctx.scene.shadow(r, radius, 1.5, pal.shadow.with_alpha(pal.shadow.a * 0.5));
    ctx.scene.fill_rounded(r, radius, fill);
    ctx.scene.stroke_rounded(r.inset(0.5), radius - 0.5, open_ ? pal.accent : pal.edge,
                             {1.0, true});
    TextStyle st = option_style();
    const std::string& shown = shown_text();
    // A value the placeholder names is drawn as a value.
    const bool empty = selected_.empty();
    auto m = ctx.text.measure(shown.empty() ? std::string_view("Ag") : std::string_view(shown), st);
    if (!shown.empty()) {
        // Text starts 12 in and may use the width less 40, which leaves 28 at the right for the
        // chevron.
        ctx.text.draw_text(ctx.scene, shown, st,
                           {r.x0 + 12, r.y0 + (r.height() - m.size.height) / 2},
                           empty ? pal.text_secondary : pal.text, std::max(1.0, r.width() - 40));
    }
    chevron(ctx.scene, {r.x1 - 16, (r.y0 + r.y1) / 2}, 4.0, pal.text_secondary, false);
    if (!enabled) ctx.scene.pop_alpha(0.45);
    if (focused_) draw_focus_ring(ctx, r, radius);
}

void Dropdown::draw_overlay(DrawContext& ctx) {
    // Recorded even when closed, where list_rect() is zero, so add_paint_damage() stops repainting
    // the old area once it has been redrawn.
    drawn_list_ = list_rect();
    if (!open_) return;
    const auto& pal = ctx.theme.palette();
    Rect l = ctx.scene.snap(list_rect());
    double radius = ctx.theme.control_radius() + 2;
    ctx.scene.shadow(l, radius, 10.0, pal.shadow.with_alpha(std::min(1.0, pal.shadow.a * 1.6)));
    ctx.scene.fill_rounded(l, radius, pal.surface_raised);
    ctx.scene.stroke_rounded(l.inset(0.5), radius - 0.5, pal.edge, {1.0, true});
    TextStyle st = option_style();
    if (!query_.empty()) {
        const std::string line = "Find: " + query_;
        auto m = ctx.text.measure(line, st);
        ctx.text.draw_text(ctx.scene, line, st,
                           {l.x0 + kListPad + 12, l.y0 + kListPad + (kRow - m.size.height) / 2},
                           pal.text_secondary, std::max(1.0, l.width() - 2 * kListPad - 24));
    }
    size_t first = first_visible();
    size_t n = std::min(shown_.size() - first, visible_rows());
    for (size_t k = first; k < first + n; ++k) {
        const size_t i = shown_[k];
        Rect row = row_rect(i);
        bool hi = i == highlight_;
        if (hi)
            ctx.scene.fill_rounded(row, radius - 3,
                                   pal.accent.with_alpha(ctx.theme.is_dark() ? 0.24 : 0.14));
        auto m = ctx.text.measure(options_[i], st);
        ctx.text.draw_text(ctx.scene, options_[i], st,
                           {row.x0 + kOptionText, row.y0 + (row.height() - m.size.height) / 2},
                           pal.text, std::max(1.0, row.width() - kOptionText - kOptionEnd));
        // Compared by text, so options with equal text all get the tick. The tick spans 8.5 to 18
        // from the row's left, inside the 28 kept free before the text.
        if (options_[i] == selected_) {
            double cy = (row.y0 + row.y1) / 2;
            double cx = row.x0 + 13;
            ctx.scene.polyline({{cx - 4.5, cy}, {cx - 1.5, cy + 3.5}, {cx + 5, cy - 4}}, pal.accent,
                               {1.8, true});
        }
    }
    // More options than rows: a bar says so, and where in the list the rows shown are.
    if (Rect thumb = scroll_thumb(); !thumb.is_zero()) {
        Rect track = scroll_track();
        ctx.scene.fill_rounded(track, kBarWidth / 2, pal.text.with_alpha(0.08));
        ctx.scene.fill_rounded(thumb, kBarWidth / 2,
                               pal.text.with_alpha(thumb_drag_ ? 0.55 : 0.38));
    }
}

void Dropdown::handle_event(EventContext& ctx) {
    const Event& e = ctx.event;
    switch (e.kind) {
        case Event::Kind::PointerMove:
            on_pointer_move(ctx);
            return;
        case Event::Kind::PointerLeave:
            set_hovered(false);
            return;
        case Event::Kind::Wheel:
            on_wheel(ctx);
            return;
        case Event::Kind::PointerDown:
            on_pointer_down(ctx);
            return;
        case Event::Kind::PointerUp:
            on_pointer_up(ctx);
            return;
        case Event::Kind::KeyDown:
        case Event::Kind::TextInput:
            break;
        default:
            return;
    }
    // Keys count only with focus, and Ctrl combinations are left unconsumed for others. Pointer
    // events have returned before this point.
    if (!focused_ || e.modifiers.ctrl) return;
    // Typing finds an option. A letter or digit is taken from its key; the text the key also
    // produces is then passed over. A lone space only opens or chooses (its key did that).
    const bool typed = typed_key(e);
    if (e.kind == Event::Kind::TextInput || typed) {
        on_typing(ctx, typed);
        return;
    }
    on_list_key(ctx);
}

void Dropdown::on_pointer_move(EventContext& ctx) {
    const Event& e = ctx.event;
    // Checked before anything else so a drag carries on when the pointer strays off the bar or the
    // list.
    if (open_ && thumb_drag_) {
        const Rect track = scroll_track();
        const Rect thumb = scroll_thumb();
        const double travel = track.height() - thumb.height();
        const double rows = double(shown_.size() - visible_rows());
        // The target is computed from where the drag began, not from the last move, so rounding
        // does not build up. With 30 hidden rows and a travel of 225, moving 15 down scrolls 15 *
        // 30 / 225 = 2 rows.
        if (travel > 0 && scroll_to_slot(double(thumb_drag_->second) +
                                         (e.position.y - thumb_drag_->first) * rows / travel)) {
            update_caret();
            ctx.request_layout();
        }
        ctx.consume();
        return;
    }
    if (open_) {
        // The list's highlight follows the person's own moves, not a resting pointer.
        if (auto i = row_at(e.position); i && *i != highlight_ && !e.hover_only) {
            set_highlight(*i);
            update_caret();
            ctx.request_redraw();
        }
        ctx.consume();
    } else {
        track_hover(ctx, rect_.contains(e.position));
    }
}

void Dropdown::on_wheel(EventContext& ctx) {
    const Event& e = ctx.event;
    if (!open_) return;
    // The open list keeps the wheel: a turn scrolls it, never the pane beneath.
    if (list_rect().contains(e.position) && e.wheel_dy != 0.0) {
        // One row per 30 units of wheel movement and at least one: a delta of 90 scrolls 3 rows, a
        // delta of 10 scrolls 1.
        const double rows = std::max(1.0, std::round(std::abs(e.wheel_dy) / kRow));
        if (scroll_to_slot(double(first_visible()) + (e.wheel_dy > 0 ? rows : -rows))) {
            // The row now under the pointer is the one it points at.
            if (auto i = row_at(e.position)) set_highlight(*i);
            update_caret();
            ctx.request_layout();
        }
    }
    ctx.consume();
}

void Dropdown::on_pointer_down(EventContext& ctx) {
    const Event& e = ctx.event;
    if (open_) {
        if (Rect track = scroll_track();
            !track.is_zero() && e.button == 1 &&
            Rect{track.x0 - kBarInset, track.y0, list_rect().x1, track.y1}.contains(e.position)) {
            // The area tested above is wider than the bar drawn: 3 to its left, the bar's 6 and
            // the 3 up to the list's edge make 12.
            const Rect thumb = scroll_thumb();
            if (e.position.y >= thumb.y0 && e.position.y < thumb.y1) {
                // Holds the pointer's y and the first row at the press, the fixed origin that
                // on_pointer_move() measures the drag from.
                thumb_drag_ = std::pair{e.position.y, first_visible()};
                mark_paint_dirty();
            } else {
                // A press on the track pages towards it.
                const double page = double(std::max<size_t>(1, visible_rows() - 1));
                scroll_to_slot(double(first_visible()) + (e.position.y < thumb.y0 ? -page : page));
                update_caret();
            }
            ctx.request_layout();
            ctx.consume();
            return;
        }
        if (auto i = row_at(e.position)) {
            choose(*i);
        } else {
            // A press on the control itself also lands here while the list is open, so pressing it
            // again closes the list.
            close();
        }
        // The list covered other widgets: repaint everything it was drawn over.
        ctx.request_layout();
        ctx.consume();
        return;
    }
    if (!rect_.contains(e.position) || e.button != 1) return;
    ctx.request_focus(this);
    open();
    ctx.request_layout();
    ctx.consume();
}

void Dropdown::on_pointer_up(EventContext& ctx) {
    if (thumb_drag_) {
        thumb_drag_.reset();
        mark_paint_dirty();
    }
    if (open_) ctx.consume();
}

void Dropdown::on_typing(EventContext& ctx, bool typed) {
    const Event& e = ctx.event;
    if (e.kind == Event::Kind::TextInput &&
        (e.text.empty() || typed_text(e.text) ||
         (query_.empty() && e.text.find_first_not_of(' ') == std::string::npos)))
        return;
    // Typing on a closed control opens it and begins the search with that same character. If
    // open() refuses, the event is left unconsumed.
    if (!open_) open();
    if (!open_) return;
    find_more(typed ? std::string_view(e.keysym) : std::string_view(e.text));
    keep_highlight_visible();
    update_caret();
    ctx.request_layout();
    ctx.consume();
}

// Handles keys that are not letters or digits. A closed list reacts just to the opening keys and
// lets others through; an open one consumes every key except Tab.
void Dropdown::on_list_key(EventContext& ctx) {
    const Event& e = ctx.event;
    if (!open_) {
        if (e.key == Key::Space || e.key == Key::Enter || e.key == Key::Down ||
            (e.key == Key::Up && e.modifiers.alt)) {
            open();
            ctx.request_layout();
            ctx.consume();
        }
        return;
    }
    // Arrows move through shown_ rather than options_, so they skip filtered-out options and stop
    // at the ends. With shown_ {2, 5, 9} and 5 highlighted, Down goes to 9.
    const size_t slot = highlight_slot();
    switch (e.key) {
        case Key::Up:
            if (!shown_.empty() && slot > 0) set_highlight(shown_[slot - 1]);
            break;
        case Key::Down:
            if (slot + 1 < shown_.size()) set_highlight(shown_[slot + 1]);
            break;
        case Key::Home:
        case Key::PageUp:
            if (!shown_.empty()) set_highlight(shown_.front());
            break;
        case Key::End:
        case Key::PageDown:
            if (!shown_.empty()) set_highlight(shown_.back());
            break;
        case Key::Space:
            // While finding, a space is part of the text (it arrives as text input).
            if (!query_.empty()) {
                ctx.consume();
                return;
            }
            [[fallthrough]];
        case Key::Enter:
            if (!shown_.empty()) choose(highlight_);
            break;
        case Key::Backspace:
            if (!query_.empty()) {
                const size_t keep = highlight_;
                // Removes a whole UTF-8 character, since cutting a single byte could leave a
                // broken sequence in the query.
                find(query_.substr(0, query_.size() - last_char_size(query_)));
                if (query_.empty()) set_highlight(keep);
            }
            break;
        case Key::Escape:
            close();
            break;
        case Key::Tab:
            close();
            ctx.request_layout();
            return;  // focus still moves on
        default:
            ctx.consume();  // the open list keeps the keyboard
            return;
    }
    if (open_) keep_highlight_visible();
    update_caret();
    ctx.request_layout();
    ctx.consume();
}

// Returns a reference to a member, never a copy. accessibility() compares its address with
// placeholder_, so both placeholder cases must return that very member.
const std::string& Dropdown::shown_text() const {
    if (selected_.empty()) return placeholder_;
    if (unlisted_as_placeholder_ &&
        std::find(options_.begin(), options_.end(), selected_) == options_.end())
        return placeholder_;
    return selected_;
}

std::optional<AccessibilityNode> Dropdown::accessibility() const {
    AccessibilityNode n(AccessibilityRole::ComboBox, label_.empty() ? placeholder_ : label_);
    fill_accessibility(n);
    // Comparing addresses tells a real value from the placeholder even when both have the same
    // text. A selected but unlisted value is reported through the placeholder, and with nothing
    // selected the value stays unset.
    if (const std::string& shown = shown_text(); &shown != &placeholder_)
        n.value = shown;
    else if (!selected_.empty())
        n.value = placeholder_;
    n.selected = open_;
    return n;
}

bool Dropdown::perform_action(AccessibilityAction action) {
    switch (action) {
        case AccessibilityAction::Default:
        case AccessibilityAction::Expand:
            if (!is_enabled()) return false;
            if (open_)
                close();
            else
                open();
            return true;
        case AccessibilityAction::Collapse:
            close();
            return true;
        default:
            return false;
    }
}

// Takes over the state of the widget this one replaces. The cast is unchecked, so old must be a
// Dropdown.
void Dropdown::adopt_live_state(ControlBase& old) {
    ControlBase::adopt_live_state(old);
    auto& o = static_cast<Dropdown&>(old);
    if (o.shared_.doc_dirty) {
        // A choice still marked dirty in the old widget overrides this one's selection, and the
        // mark moves along with it.
        set_drawn(selected_, o.selected_);
        shared_.doc_dirty = true;
    }
    // An open list stays open on the option the person was at, if the options still hold it.
    if (o.open_ && is_enabled() && !options_.empty()) {
        // Taken over first, because measure_options() needs text_ and the row calculations need
        // the window's size.
        window_ = o.window_;
        text_ = o.text_;
        if (options_ == o.options_) {
            // The measured width is reused only for identical options; otherwise measure_options()
            // works it out again.
            options_width_ = o.options_width_;
            measured_scale_ = o.measured_scale_;
        }
        measure_options();
        set_drawn(open_, true);
        find(o.query_);
        // Restored after find(), which scrolls to centre the highlight and would overwrite it. If
        // the new list is shorter, first_visible() clamps it.
        top_ = o.top_;
        thumb_drag_ = o.thumb_drag_;
        size_t at = o.highlight_ < o.options_.size() ? o.highlight_ : 0;
        // Matched by text because the same option may now have another index. If it is gone or the
        // search hides it, the first option shown takes the highlight.
        auto it = std::find(options_.begin(), options_.end(),
                            at < o.options_.size() ? o.options_[at] : std::string());
        if (it != options_.end() &&
            std::binary_search(shown_.begin(), shown_.end(), size_t(it - options_.begin())))
            set_highlight(size_t(it - options_.begin()));
        else if (!shown_.empty())
            set_highlight(shown_.front());
        update_caret();
    }
}

// One entry for each row on screen, none while closed. Here selected means highlighted, while the
// value "chosen" marks the option that is the control's current value.
std::vector<AccessibilityEntry> Dropdown::accessible_parts() const {
    std::vector<AccessibilityEntry> out;
    if (!open_) return out;
    size_t first = first_visible();
    size_t n = std::min(shown_.size() - first, visible_rows());
    for (size_t k = first; k < first + n; ++k) {
        const size_t i = shown_[k];
        AccessibilityNode node(AccessibilityRole::ListItem, options_[i]);
        node.selected = i == highlight_;
        node.value = options_[i] == selected_ ? std::optional<std::string>("chosen") : std::nullopt;
        out.push_back({std::move(node), row_rect(i), 0, "DropdownOption"});
    }
    return out;
}

}  // namespace vyrn_ui::widget
