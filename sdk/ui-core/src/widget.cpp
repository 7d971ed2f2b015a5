/*
 * Supplies the fallback behaviour of a node in the widget tree, plus a parser for key action names
 * and a text hash. A default either gives a neutral answer or asks the children listed by
 * children_mut(), which is empty here, so a leaf ends the recursion and a container joins in by
 * overriding that method. Yes/no queries mostly stop at the first child that says yes, while
 * notifications visit all children. Resource operations fall through a chain, from start with a
 * document to plain start, then invoke, then execute, so a widget can take part at whichever level
 * it needs.
 */
#include "vyrn_ui/widget.h"

#include <charconv>
#include <cmath>

#include "vyrn_ui/frame.h"
#include "vyrn_ui/theme.h"

namespace vyrn_ui {

Widget::~Widget() = default;

std::optional<std::string> Widget::diagnostic_snapshot() const { return std::nullopt; }

void Widget::hook_33(bool flag) {
    for (Widget* c : children_mut()) c->hook_33(flag);
}

void Widget::set_interaction_environment(const InteractionEnvironment& env) {
    for (Widget* c : children_mut()) c->set_interaction_environment(env);
}

void Widget::sync(SyncContext&) {}

bool Widget::update() { return false; }

Size Widget::measure() const { return {0.0, 0.0}; }

bool Widget::adjust_layout_style(LayoutPass&) { return false; }

// Falls back to the style-only hook, so a widget that overrides just adjust_layout_style is also
// reached on the measuring path.
bool Widget::adjust_layout_with_measure(LayoutPass& pass) { return adjust_layout_style(pass); }

void Widget::handle_event(EventContext&) {}

std::vector<const Widget*> Widget::children() const { return {}; }

// needs_redraw and is_layout_dirty walk the children through here; the other recursive defaults
// loop over children_mut directly.
void Widget::for_each_child(const std::function<void(Widget&)>& visit) {
    for (Widget* c : children_mut()) visit(*c);
}

std::vector<Widget*> Widget::children_mut() { return {}; }

std::vector<std::string> Widget::operation_types() const { return {}; }

std::set<std::string> Widget::resource_operation_handlers() {
    std::set<std::string> out;
    for (auto& t : operation_types()) out.insert(std::move(t));
    // A type named by several widgets appears once: merge leaves duplicates behind in the
    // temporary set, which is then dropped.
    for (Widget* c : children_mut()) out.merge(c->resource_operation_handlers());
    return out;
}

std::optional<std::string> Widget::widget_id() const { return std::nullopt; }

Widget* Widget::as_any() { return nullptr; }

// Searches depth first and only reports whether the target lies below this widget; nothing is
// moved here. The widget itself does not count as its own descendant.
bool Widget::reveal_descendant(const Widget* target) {
    for (Widget* c : children_mut()) {
        if (c == target || c->reveal_descendant(target)) return true;
    }
    return false;
}

bool Widget::keep_in_view(const Widget* target) {
    for (Widget* c : children_mut()) {
        // Unlike reveal_descendant, finding the target as a direct child ends the search with
        // false. True can only come from an override further down that did something for the
        // target.
        if (c == target) return false;
        if (c->keep_in_view(target)) return true;
    }
    return false;
}

std::optional<Rect> Widget::child_clip_rect() const { return std::nullopt; }

std::optional<CursorKind> Widget::cursor_at(Point) const { return std::nullopt; }

std::optional<std::string> Widget::tooltip() const { return std::nullopt; }

std::optional<std::pair<Rect, std::string>> Widget::tooltip_at(Point p) const {
    Rect r = get_rect();
    if (!r.contains(p)) return std::nullopt;
    auto t = tooltip();
    // An empty text counts as no tooltip, so a returned pair has something to show.
    if (!t || t->empty()) return std::nullopt;
    return std::make_pair(r, *t);
}

bool Widget::is_focusable() const { return false; }
void Widget::set_focus(bool) {}
bool Widget::is_focused() const { return false; }
bool Widget::hook_68() const { return false; }
std::optional<Rect> Widget::ime_cursor_rect() const { return std::nullopt; }
bool Widget::hook_70() const { return false; }
std::optional<AccessibilityNode> Widget::accessibility() const { return std::nullopt; }
bool Widget::perform_action(AccessibilityAction) { return false; }

bool Widget::perform_action_with_context(AccessibilityAction action,
                                         const vyrn_actions::ActionContext&) {
    return perform_action(action);
}

bool Widget::perform_named_action(std::string_view name, AccessibilityAction action) {
    // The name only has to parse; its target and path are not compared with this widget, so the
    // caller must already have picked the right one.
    if (!parse_key_action(name)) return false;
    return perform_action(action);
}

bool Widget::is_enabled() const { return true; }
std::optional<uint8_t> Widget::hook_80() const { return std::nullopt; }

bool Widget::needs_commit() {
    for (Widget* c : children_mut()) {
        if (c->needs_commit()) return true;
    }
    return false;
}

std::optional<PreferencePaneRecord> Widget::editing_record() {
    for (Widget* c : children_mut()) {
        if (auto r = c->editing_record()) return r;
    }
    return std::nullopt;
}

std::optional<vyrn_actions::ControlInvocation> Widget::take_control_invocation() {
    for (Widget* c : children_mut()) {
        // The first child with an invocation ends the loop. Later siblings are not asked, so
        // whatever they hold stays with them until another call.
        if (auto inv = c->take_control_invocation()) return inv;
    }
    return std::nullopt;
}

std::vector<ControlActionBinding> Widget::control_action_bindings() {
    std::vector<ControlActionBinding> out;
    // This widget's own bindings come first, then those of each child's subtree in child order.
    if (auto node = accessibility()) out = semantic_action_bindings(*node);
    for (Widget* c : children_mut()) {
        auto more = c->control_action_bindings();
        out.insert(out.end(), std::make_move_iterator(more.begin()),
                   std::make_move_iterator(more.end()));
    }
    return out;
}

bool Widget::has_action_control_bindings() {
    // Gathers the bindings of the whole subtree before looking for a bound one, so the cost grows
    // with the tree even when the first one matches.
    for (const auto& b : control_action_bindings()) {
        if (b.bound) return true;
    }
    return false;
}

void Widget::refresh_control_action_availability(const AvailabilityQuery& query) {
    for (Widget* c : children_mut()) c->refresh_control_action_availability(query);
}

void Widget::on_commit() {
    for (Widget* c : children_mut()) c->on_commit();
}

std::optional<std::string> Widget::get_state() const { return std::nullopt; }
void Widget::set_state(std::string_view) {}
std::optional<TextReview> Widget::text_review() const { return std::nullopt; }
std::optional<ThemePreview> Widget::theme_override() const { return std::nullopt; }
std::optional<uint64_t> Widget::presence_key() const { return std::nullopt; }
bool Widget::needs_idle_sync() const { return false; }

std::expected<void, std::string> Widget::settle_document(crdt::Document& doc) {
    for (Widget* c : children_mut()) {
        // The first error ends the walk, leaving later siblings unsettled in this call.
        if (auto r = c->settle_document(doc); !r) return r;
    }
    return {};
}

std::expected<void, std::string> Widget::check_settled(const crdt::Document& doc,
                                                       std::string_view action_type,
                                                       std::string_view payload) {
    for (Widget* c : children_mut()) {
        if (auto r = c->check_settled(doc, action_type, payload); !r) return r;
    }
    return {};
}
std::optional<std::string> Widget::permission_scope() const { return std::nullopt; }
std::vector<std::shared_ptr<SearchProvider>> Widget::search_providers() { return {}; }
std::optional<StoredRequest> Widget::take_pending_request() { return std::nullopt; }

ExecuteResult Widget::execute_resource_operation(const ResourceOperationRequest& req) {
    // Effect code 0 is declined before any child is asked; false means "not taken", not an error.
    if (req.effect == 0) return false;
    for (Widget* c : children_mut()) {
        auto r = c->execute_resource_operation(req);
        // Both an error and true are final. Only false passes the request on to the next sibling.
        if (!r || *r) return r;
    }
    return false;
}

// Translates the three results of execute: an error stays an error, true becomes a Completed
// outcome, and false becomes an empty optional, meaning nobody took it.
InvokeResult Widget::invoke_resource_operation_v2(const ResourceOperationRequest& req) {
    auto r = execute_resource_operation(req);
    if (!r) return std::unexpected(r.error());
    if (*r) {
        OperationOutcome done;
        done.kind = OperationOutcome::Kind::Completed;
        return std::optional<OperationOutcome>(std::move(done));
    }
    return std::optional<OperationOutcome>();
}

// Children are asked first, then this widget through invoke, whose default goes down to the
// children again. A handler that declines may therefore be asked several times for one request, so
// declining must change nothing.
StartResult Widget::start_resource_operation(const OperationId& id,
                                             const ResourceOperationRequest& req) {
    for (Widget* c : children_mut()) {
        auto r = c->start_resource_operation(id, req);
        if (!std::holds_alternative<NotTaken>(r)) return r;
    }
    auto own = invoke_resource_operation_v2(req);
    if (!own) return StartError{own.error()};
    if (!*own) return NotTaken{};
    return std::move(**own);
}

StartResult Widget::start_resource_operation_with_document(const OperationId& id,
                                                           const ResourceOperationRequest& req,
                                                           crdt::Document* doc) {
    // With defaults throughout and a nonzero effect, a leaf directly under the root has execute
    // called three times before the root answers NotTaken: from its own start, from the root's
    // start, and from the root's execute.
    for (Widget* c : children_mut()) {
        auto r = c->start_resource_operation_with_document(id, req, doc);
        if (!std::holds_alternative<NotTaken>(r)) return r;
    }
    // The document is not passed on from here, so a widget that needs it must override this method
    // rather than start_resource_operation.
    return start_resource_operation(id, req);
}

std::optional<OperationOutcome> Widget::poll_resource_operation(
    const OperationId& id, bool cancel, const vyrn_actions::ActionContext& ctx) {
    for (Widget* c : children_mut()) {
        // Children are asked in turn until one answers, and the cancel flag goes to each of them,
        // so an override must match the id before it acts on cancel.
        if (auto r = c->poll_resource_operation(id, cancel, ctx)) return r;
    }
    return std::nullopt;
}

bool Widget::wants_pointer_capture() const { return false; }

bool Widget::needs_animation_frame() {
    for (Widget* c : children_mut()) {
        if (c->needs_animation_frame()) return true;
    }
    return false;
}

std::optional<Deadline> Widget::next_wake_deadline() {
    std::optional<Deadline> best;
    for (Widget* c : children_mut()) {
        auto d = c->next_wake_deadline();
        if (!d) continue;
        // Keeps the earliest deadline. Children without one are skipped, and the result is empty
        // when none has any.
        if (!best || *d < *best) best = d;
    }
    return best;
}

bool Widget::take_structure_dirty() {
    bool any = false;
    // The call stands before "|| any" on purpose: the other way round, the first true would
    // short-circuit and later children would keep their flags for another round.
    for (Widget* c : children_mut()) any = c->take_structure_dirty() || any;
    return any;
}

bool Widget::needs_redraw() {
    bool visited = false;
    bool dirty = false;
    for_each_child([&](Widget& c) {
        visited = true;
        // The visitor cannot break out of the walk, so after the first dirty child the rest are
        // visited but no longer queried.
        if (!dirty && c.needs_redraw()) dirty = true;
    });
    // A widget without children has nobody to ask and counts as dirty every time. A leaf that can
    // tell when it is unchanged must override this.
    return !visited || dirty;
}

void Widget::collect_damage(std::vector<Rect>& damage) {
    // Damage is this widget's whole rectangle, even if a single small child asked for the redraw.
    if (needs_redraw()) damage.push_back(get_rect());
}

void Widget::mark_drawn() {
    for (Widget* c : children_mut()) c->mark_drawn();
}

void Widget::release_scene_cache() {
    for (Widget* c : children_mut()) c->release_scene_cache();
}

bool Widget::is_layout_dirty() {
    bool visited = false;
    bool dirty = false;
    for_each_child([&](Widget& c) {
        visited = true;
        if (!dirty && c.is_layout_dirty()) dirty = true;
    });
    // Same rule as needs_redraw: no children means dirty, otherwise the children decide.
    return !visited || dirty;
}

bool Widget::layout_needs_measure() {
    auto kids = children_mut();
    // Only a leaf consults its own is_layout_dirty; a container's answer comes from its children
    // alone.
    if (kids.empty()) return is_layout_dirty();
    for (Widget* c : kids) {
        if (c->layout_needs_measure()) return true;
    }
    return false;
}

namespace {
// max/min that ignore an operand that is not a number.
double nan_max(double a, double b) {
    // If both operands are NaN the result is NaN, since the first test then returns b.
    return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b);
}
double nan_min(double a, double b) {
    return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b);
}
}  // namespace

// The clip only decides whether to draw at all; it is not applied to the drawing itself. Without a
// clip, draw runs even for an empty rectangle.
void Widget::draw_with_presence(DrawContext& ctx, const Presence& presence) {
    if (presence.clip) {
        Rect r = get_rect();
        const Rect& c = *presence.clip;
        double left = nan_max(r.x0, c.x0);
        double top = nan_max(r.y0, c.y0);
        double right = nan_min(r.x1, c.x1);
        double bottom = nan_min(r.y1, c.y1);
        // Clamping turns a missed overlap into zero width or height. With x from 0 to 100 and a
        // clip from 120 to 200, left is 120 and right is 100, raised to 120. Unclamped, two
        // negative extents such as -20 and -30 would multiply to a positive area and be drawn.
        right = nan_max(right, left);
        bottom = nan_max(bottom, top);
        // An area that is NaN does not equal zero, so the widget is drawn in that case.
        if ((right - left) * (bottom - top) == 0.0) return;
    }
    draw(ctx);
}

void Widget::draw_overlay(DrawContext& ctx) {
    for (Widget* c : children_mut()) c->draw_overlay(ctx);
}

// Splits a name into prefix, target and a path of numbers. After the prefix, "save:0/+2" gives
// target "save" and path {0, 2}. The first colon ends the target, which may be empty but cannot
// contain a colon itself.
std::optional<KeyActionAddress> parse_key_action(std::string_view name) {
    if (!name.starts_with(kKeyActionPrefix)) return std::nullopt;
    std::string_view rest = name.substr(kKeyActionPrefix.size());
    auto colon = rest.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    KeyActionAddress out;
    out.target = std::string(rest.substr(0, colon));
    std::string_view path = rest.substr(colon + 1);
    while (true) {
        auto slash = path.find('/');
        // On the last segment slash is npos, and substr then takes all that is left.
        std::string_view seg = path.substr(0, slash);
        // Digits only, with an optional leading "+".
        if (seg.starts_with('+')) seg.remove_prefix(1);
        uint64_t v = 0;
        auto [ptr, ec] = std::from_chars(seg.data(), seg.data() + seg.size(), v);
        // Rejects an empty segment (as in "3/"), a number too large for 64 bits, and leftover
        // characters (as in "3a"). A second "+" or a "-" fails too, because from_chars accepts
        // neither for an unsigned value.
        if (seg.empty() || ec != std::errc() || ptr != seg.data() + seg.size()) return std::nullopt;
        out.path.push_back(v);
        if (slash == std::string_view::npos) break;
        path = path.substr(slash + 1);
    }
    return out;
}

// A 64-bit FNV-1a hash of the bytes, with one extra 0xFF byte mixed in at the end, so it differs
// from plain FNV-1a of the same text. Multiplication wraps, as unsigned arithmetic defines.
uint64_t widget_key(std::string_view text) {
    uint64_t h = 0xcbf29ce484222325ULL;
    // Reading bytes as unsigned matters: a signed char of 0x80 or more would sign-extend and flip
    // the upper bits of h, giving platform-dependent keys.
    for (unsigned char ch : text) {
        h ^= ch;
        h *= 0x100000001b3ULL;
    }
    h ^= 0xFFu;
    h *= 0x100000001b3ULL;
    return h;
}

}  // namespace vyrn_ui
