#include "vyrn_ui/driver.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "vyrn_rt/watchdog.h"
#include "vyrn_ui/widget/containers.h"
#include "vyrn_ui/widget/control.h"

namespace vyrn_ui {

namespace {

void walk(Widget& w, int depth, const std::function<void(Widget&, int)>& visit) {
    visit(w, depth);
    for (Widget* c : w.children_mut()) walk(*c, depth + 1, visit);
}

Widget* find_capture(Widget& w) {
    for (Widget* c : w.children_mut()) {
        if (Widget* found = find_capture(*c)) return found;
    }
    return w.wants_pointer_capture() ? &w : nullptr;
}

// How far around a leaf without its own damage tracking is repainted, so that focus rings and
// shadows at its edges are repainted too.
constexpr double kUntrackedMargin = 8.0;

Rect clipped(const Rect& r, const Rect& clip) {
    return {std::max(r.x0, clip.x0), std::max(r.y0, clip.y0), std::min(r.x1, clip.x1),
            std::min(r.y1, clip.y1)};
}

// One walk over the tree for a frame's damage. Widgets that track their own paint changes
// (the controls, and a scroller for its bar and ring) report exactly what changed and forget
// it; the other leaves answer needs_redraw, and are asked only in a frame that follows input
// or animation, since a leaf's default answer is always yes.
struct DamageWalk {
    const Theme& theme;
    bool ask_untracked = false;
    std::vector<Rect> rects;
};

void collect_leaf_damage(Widget& w, std::optional<Rect> clip, DamageWalk& walk) {
    auto kids = w.children_mut();
    size_t first = walk.rects.size();
    if (auto* tracked = dynamic_cast<widget::PaintTracked*>(&w)) {
        tracked->take_paint_damage(walk.theme, walk.rects);
    } else if (kids.empty() && walk.ask_untracked && w.needs_redraw()) {
        walk.rects.push_back(w.get_rect().inset(-kUntrackedMargin));
    }
    if (clip) {
        // What lies outside the clip of a scrolled area is not shown: drop it.
        size_t keep = first;
        for (size_t i = first; i < walk.rects.size(); ++i) {
            if (walk.rects[i].intersects(*clip)) walk.rects[keep++] = clipped(walk.rects[i], *clip);
        }
        walk.rects.resize(keep);
    }
    if (kids.empty()) return;
    if (auto c = w.child_clip_rect()) clip = clip ? clipped(*c, *clip) : *c;
    for (Widget* c : kids) collect_leaf_damage(*c, clip, walk);
}

// Whether a tracked widget has changed something it draws since its damage was last taken.
bool any_paint_damage(Widget& w) {
    auto* tracked = dynamic_cast<widget::PaintTracked*>(&w);
    if (tracked && tracked->has_paint_damage()) return true;
    for (Widget* c : w.children_mut()) {
        if (any_paint_damage(*c)) return true;
    }
    return false;
}

// Whether a widget asked for the tree to be laid out again since the last frame (a text or a
// label set in place may have changed its size). Every request is taken, so all are asked.
bool take_layout_requests(Widget& w) {
    bool wanted = false;
    if (auto* tracked = dynamic_cast<widget::PaintTracked*>(&w))
        wanted = tracked->take_layout_request();
    for (Widget* c : w.children_mut()) wanted = take_layout_requests(*c) || wanted;
    return wanted;
}

// Whether a scroller moved (a reveal for the focus, a scroll by the program) without placing
// its content again: its content must be laid out at the new offset before it is drawn, or
// the bar and the rows disagree.
bool any_scroll_unplaced(Widget& w) {
    if (auto* s = dynamic_cast<widget::Scrollable*>(&w); s && s->placement_stale()) return true;
    for (Widget* c : w.children_mut()) {
        if (any_scroll_unplaced(*c)) return true;
    }
    return false;
}

// Keys that show where the focus is: all but typing text and lone modifier or media keys.
bool shows_focus(const Event& e) {
    if (e.kind != Event::Kind::KeyDown) return false;
    if (e.key == Key::Unknown || e.key == Key::Other) return false;
    return e.key != Key::Character || e.modifiers.ctrl || e.modifiers.alt || e.modifiers.super;
}

}  // namespace

layout::NodeId LayoutPass::build_child(Widget& child) {
    child.build_layout(*this);
    return node_of(child);
}

FrameDriver::FrameDriver(WidgetPtr root, Size viewport, double pixel_ratio)
    : root_(std::move(root)),
      viewport_(viewport),
      pixel_ratio_(pixel_ratio),
      theme_(Theme::configured()),
      base_theme_(theme_),
      start_(std::chrono::steady_clock::now()) {
    text_.set_font_family(theme_.font_family());
    text_.set_text_scale(theme_.text_scale());
    resize(viewport, pixel_ratio);
}

FrameDriver::~FrameDriver() = default;

void FrameDriver::set_theme(Theme theme) {
    base_theme_ = theme;
    theme_ = std::move(theme);
    text_.set_font_family(theme_.font_family());
    text_.set_text_scale(theme_.text_scale());
    needs_layout_ = true;
    needs_full_redraw_ = true;
}

void FrameDriver::resize(Size viewport, double pixel_ratio) {
    viewport_ = viewport;
    pixel_ratio_ = pixel_ratio;
    int w = std::max(1, int(std::lround(viewport.width * pixel_ratio)));
    int h = std::max(1, int(std::lround(viewport.height * pixel_ratio)));
    if (!surface_ || surface_->width() != w || surface_->height() != h) {
        surface_ = std::make_unique<Surface>(w, h);
    }
    needs_layout_ = true;
    needs_full_redraw_ = true;
}

bool FrameDriver::theme_from_tree() {
    auto preview = root_->theme_override();
    Theme wanted = base_theme_;
    if (preview) {
        wanted = preview->theme.with_ui_scale(preview->ui_scale)
                     .with_text_scale(preview->text_scale)
                     .with_reduced_motion(preview->reduce_motion);
        if (preview->high_contrast) {
            wanted = Theme::high_contrast()
                         .with_ui_scale(preview->ui_scale)
                         .with_text_scale(preview->text_scale)
                         .with_reduced_motion(preview->reduce_motion);
        }
    }
    if (wanted == theme_) return false;
    theme_ = std::move(wanted);
    text_.set_text_scale(theme_.text_scale());
    return true;
}

void FrameDriver::layout_now() {
    layout_pass();
    // What was read in above the focused control (a list, a status line) may have pushed it out
    // of the view its scroller revealed it in: it is brought back and placed at once.
    if (Widget* f = focused(); f && root_->keep_in_view(f)) layout_pass();
}

void FrameDriver::layout_pass() {
    // A pane may build its controls anew in its layout without carrying their state over: the
    // focus then goes on to the new control with the id of the one that held it, so Tab and
    // the ring keep their place.
    std::optional<std::string> focus_id;
    if (Widget* f = focused()) focus_id = f->widget_id();
    tree_.clear();
    double s = theme_.ui_scale() > 0 ? theme_.ui_scale() : 1.0;
    Size logical{viewport_.width / s, viewport_.height / s};
    pass_ = std::make_unique<LayoutPass>(tree_, text_, theme_, logical);
    layout::NodeId root_node = pass_->build_child(*root_);
    if (root_node != layout::kNoNode) {
        tree_.compute(root_node, logical);
    }
    LayoutResults results(tree_, *pass_);
    root_->apply_layout(results, Point{0.0, 0.0});
    needs_layout_ = false;
    if (focus_id && !focus_id->empty() && !focused()) {
        Widget* again = nullptr;
        walk(*root_, 0, [&](Widget& w, int) {
            if (!again && w.is_focusable() && w.widget_id() == focus_id) again = &w;
        });
        if (again) again->set_focus(true);
    }
    // A control that appeared in a rebuilt tree and asks for the focus (the first field of a
    // form that opened, the button the flow goes on with) gets it, unless the person is typing
    // in a field that is still there. Every appeared mark is taken, so it happens once.
    widget::ControlBase* wanted = nullptr;
    Widget* current = nullptr;
    std::vector<Widget*> marked;
    walk(*root_, 0, [&](Widget& w, int) {
        if (w.is_focused()) marked.push_back(&w);
        if (auto* c = dynamic_cast<widget::ControlBase*>(&w)) {
            if (c->take_appeared() && !wanted && c->autofocus() && c->is_focusable() &&
                c->is_enabled())
                wanted = c;
        }
    });
    // One focus: a control that shows again still marked (it was hidden while it had the focus)
    // gives way to the one the focus went to meanwhile, or gets it back if it went nowhere.
    if (!marked.empty()) {
        auto holder = std::find(marked.begin(), marked.end(), focus_holder_);
        current = holder != marked.end() ? *holder : marked.front();
        for (Widget* w : marked)
            if (w != current) w->set_focus(false);
    }
    focus_holder_ = current;
    if (wanted && wanted != current && !(current && current->hook_68())) focus(wanted);
}

FrameStats FrameDriver::frame(bool force) {
    FrameStats stats;
    ++frames_;
    SyncContext ctx;
    ctx.document = document_;
    ctx.text = &text_;
    ctx.theme = &theme_;
    ctx.app = app_;
    {
        vyrn_rt::WorkScope scope("sync", "");
        root_->sync(ctx);
    }
    stats.synced = true;

    bool changed = root_->update();
    bool structure = root_->take_structure_dirty();
    bool theme_changed = theme_from_tree();
    bool scrolled = any_scroll_unplaced(*root_);
    bool resized = take_layout_requests(*root_);
    if (needs_layout_ || structure || changed || ctx.layout_requested || theme_changed ||
        scrolled || resized || force) {
        vyrn_rt::WorkScope scope("layout", "");
        layout_now();
        // The layout may have built anew as well (a new scale builds the whole window again).
        const bool built_in_layout = root_->take_structure_dirty();
        if (structure || changed || ctx.layout_requested || built_in_layout) {
            // Controls made in this sync or layout (a pane built again) have not read the
            // document yet: they read it now, so this frame draws them as they stand rather
            // than as a new control starts, which no later turn would correct without input.
            SyncContext again = ctx;
            again.layout_requested = false;
            root_->sync(again);
            if (root_->update() || root_->take_structure_dirty() || again.layout_requested ||
                take_layout_requests(*root_))
                layout_now();
        }
        stats.laid_out = true;
        needs_full_redraw_ = true;
        // A scroll, a reveal or a new pane moved the widgets under a resting pointer: the
        // hover leaves what went away and marks what came, as a move of the pointer would.
        if (pointer_ && buttons_held_ == 0 && !find_capture(*root_)) {
            Event move;
            move.kind = Event::Kind::PointerMove;
            move.position = *pointer_;
            move.hover_only = true;
            dispatch(move);
            if (needs_layout_) {
                layout_now();
                needs_layout_ = false;
            }
        }
    }

    bool full_redraw = needs_full_redraw_ || force;
    bool active = input_since_frame_ || root_->needs_animation_frame();

    double s = theme_.ui_scale() > 0 ? theme_.ui_scale() : 1.0;
    Rect full{0, 0, viewport_.width / s, viewport_.height / s};
    std::optional<Rect> damage;
    // Even an idle frame asks the controls: a value changed by another party (a cell or the
    // document, taken in sync) must be shown. A full redraw only makes them forget theirs.
    DamageWalk walk{theme_, active && !full_redraw, {}};
    collect_leaf_damage(*root_, std::nullopt, walk);
    if (focus_visible_ != focus_visible_drawn_) {
        // The focused widget's ring appears or goes: its area and the ring's margin.
        if (Widget* f = focused()) {
            walk.rects.push_back(f->get_rect().inset(-widget::ControlBase::paint_margin(theme_)));
        }
    }
    if (!full_redraw) {
        for (const Rect& r : walk.rects) {
            if (r.width() <= 0 || r.height() <= 0) continue;
            damage = damage ? damage->united(r) : r;
        }
        stats.damage_rects = walk.rects.size();
        if (damage) damage = clipped(*damage, full);
        if (!damage || damage->width() <= 0 || damage->height() <= 0) {
            input_since_frame_ = false;
            return stats;
        }
    }

    // Without paint the frame still counts as drawn: the widgets' damage is taken as if
    // painted, so the next frame starts clean and the loop settles as it would with a screen.
    if (paint_) {
        Scene scene(*surface_, pixel_ratio_ * s);
        scene.save();
        if (damage) scene.clip(*damage);
        scene.clear(theme_.palette().window);
        double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        DrawContext dctx{scene, text_, theme_, damage, t, true, focus_visible_};
        vyrn_rt::WorkScope draw_scope("draw", "");
        root_->draw_with_presence(dctx, Presence{damage});
        root_->draw_overlay(dctx);
        scene.restore();
        surface_->flush();
    }
    root_->mark_drawn();
    focus_visible_drawn_ = focus_visible_;

    stats.drawn = true;
    stats.damage = damage.value_or(full);
    needs_full_redraw_ = false;
    input_since_frame_ = false;
    return stats;
}

bool FrameDriver::wants_frame() {
    return needs_layout_ || needs_full_redraw_ || input_since_frame_ ||
           root_->needs_animation_frame() || root_->needs_idle_sync() || any_paint_damage(*root_) ||
           any_scroll_unplaced(*root_);
}

void FrameDriver::dispatch(const Event& raw) {
    switch (raw.kind) {
        case Event::Kind::PointerMove:
        case Event::Kind::Wheel:
            pointer_ = raw.position;
            break;
        case Event::Kind::PointerDown:
            pointer_ = raw.position;
            ++buttons_held_;
            break;
        case Event::Kind::PointerUp:
            pointer_ = raw.position;
            buttons_held_ = std::max(0, buttons_held_ - 1);
            break;
        case Event::Kind::PointerLeave:
            pointer_.reset();
            buttons_held_ = 0;
            break;
        default:
            break;
    }
    Event event = raw;
    double s = theme_.ui_scale() > 0 ? theme_.ui_scale() : 1.0;
    event.position = {raw.position.x / s, raw.position.y / s};
    EventContext ctx(event);
    ctx.text = &text_;
    ctx.clipboard = clipboard_;
    // The ring follows the keyboard: shown once keys move about, hidden again by a press.
    if (shows_focus(event)) focus_visible_ = true;
    if (event.kind == Event::Kind::PointerDown) focus_visible_ = false;

    Widget* capture = event.is_pointer() ? find_capture(*root_) : nullptr;
    if (capture) {
        capture->handle_event(ctx);
    } else {
        root_->handle_event(ctx);
    }

    if (ctx.focus_request) {
        focus(ctx.focus_request);
    } else if (event.kind == Event::Kind::PointerDown && !ctx.handled) {
        focus(nullptr);
    }
    if (!ctx.handled && event.kind == Event::Kind::KeyDown && event.key == Key::Tab &&
        !event.modifiers.ctrl && !event.modifiers.alt) {
        move_focus(event.modifiers.shift);
        ctx.redraw_requested = true;
    }
    if (ctx.layout_requested) needs_layout_ = true;
    // Pointer motion over nothing interactive does not need a frame; anything handled does.
    if (ctx.redraw_requested || ctx.handled || event.kind != Event::Kind::PointerMove) {
        input_since_frame_ = true;
    }
}

Widget* FrameDriver::focused() {
    Widget* found = nullptr;
    walk(*root_, 0, [&](Widget& w, int) {
        if (!found && w.is_focused()) found = &w;
    });
    return found;
}

void FrameDriver::focus(Widget* target) {
    walk(*root_, 0, [&](Widget& w, int) {
        if (&w != target && w.is_focused()) w.set_focus(false);
    });
    focus_holder_ = target;
    if (target && !target->is_focused()) {
        target->set_focus(true);
        root_->reveal_descendant(target);
    }
    input_since_frame_ = true;
}

void FrameDriver::move_focus(bool backwards) {
    std::vector<Widget*> order;
    Widget* current = nullptr;
    // How many Tab stops come before the focused widget, also when it is no stop itself (a
    // button disabled while its work runs, the row that became "Connected"): Tab goes on from
    // where the focus is, never back to the start.
    std::optional<size_t> before;
    walk(*root_, 0, [&](Widget& w, int) {
        if (!current && w.is_focused()) {
            current = &w;
            before = order.size();
        }
        if (w.is_focusable() && w.is_enabled() && w.get_rect().area() > 0) order.push_back(&w);
    });
    if (order.empty()) return;
    size_t idx = 0;
    auto it = std::find(order.begin(), order.end(), current);
    if (it != order.end()) {
        size_t pos = size_t(it - order.begin());
        idx = backwards ? (pos + order.size() - 1) % order.size() : (pos + 1) % order.size();
    } else if (before) {
        idx = backwards ? (*before + order.size() - 1) % order.size() : *before % order.size();
    } else {
        idx = backwards ? order.size() - 1 : 0;
    }
    focus(order[idx]);
}

std::vector<AccessibilityEntry> FrameDriver::accessibility_tree() {
    std::vector<AccessibilityEntry> out;
    walk(*root_, 0, [&](Widget& w, int depth) {
        if (auto node = w.accessibility()) {
            out.push_back({std::move(*node), w.get_rect(), depth, std::string(w.type_name())});
        }
        if (auto* parts = dynamic_cast<const AccessibleParts*>(&w)) {
            for (auto& part : parts->accessible_parts()) {
                part.depth = depth + 1;
                out.push_back(std::move(part));
            }
        }
    });
    return out;
}

std::optional<CursorKind> FrameDriver::cursor_at(Point p) {
    std::optional<CursorKind> out;
    walk(*root_, 0, [&](Widget& w, int) {
        if (auto c = w.cursor_at(p)) out = c;  // the deepest widget wins
    });
    return out;
}

std::optional<std::pair<Rect, std::string>> FrameDriver::tooltip_at(Point p) {
    std::optional<std::pair<Rect, std::string>> out;
    walk(*root_, 0, [&](Widget& w, int) {
        if (auto t = w.tooltip_at(p)) out = std::move(t);
    });
    return out;
}

}  // namespace vyrn_ui
