// The layout engine: a single-line flexbox over Tree nodes.
//
// One entry point, Engine::compute, sizes a node under given inputs (sizes the parent already
// fixed, the parent's content size for percentages, the available space). In ComputeSize mode it
// only works out the sides the caller needs and memoises the answer for the rest of the compute
// call; in PerformLayout mode it also places the node's children and runs their final layout,
// once per node. Measure callbacks are memoised separately, because different engine inputs
// often end in the same measure question.
//
// As in browsers, widths come before heights: a row flexes its items' widths and then measures
// their heights at those widths; a column first settles its own width from its items' widths and
// then lays them out at it. The memo's shortcuts (an answer found with max-content room stands for
// any room that holds it; a leaf fixed to the size it would take anyway) are checked against
// answering everything afresh by the random-tree test.

#include "vyrn_ui/layout.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>

namespace vyrn_ui::layout {

namespace {

using Opt = std::optional<double>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

enum class Mode : uint8_t { ComputeSize, PerformLayout };

Opt resolve(const Dimension& d, Opt parent) {
    switch (d.kind) {
        case Dimension::Kind::Points:
            return d.value;
        case Dimension::Kind::Percent:
            if (parent) return *parent * d.value;
            return std::nullopt;
        case Dimension::Kind::Auto:
            break;
    }
    return std::nullopt;
}

// Clamp where the minimum wins over a smaller maximum, as in CSS.
double clamp_to(double v, Opt mn, Opt mx) {
    if (mx && v > *mx) v = *mx;
    if (mn && v < *mn) v = *mn;
    return v;
}

Opt clamp_opt(Opt v, Opt mn, Opt mx) {
    if (!v) return v;
    return clamp_to(*v, mn, mx);
}

Opt minus(Opt v, double d) {
    if (!v) return std::nullopt;
    return std::max(0.0, *v - d);
}

double key_of(Opt v) { return v ? *v : kNaN; }
double key_of(AvailableSpace a) { return a.is_definite() ? a.value : kNaN; }
bool same_key(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Whether a memo entry made under available space (entry_kind, entry_value) answers a question
// under (kind, value). Besides equal space, an answer found under max-content space stands for
// any definite space that holds it: given room for its max-content size, content takes just that.
bool avail_matches(int entry_kind, double entry_value, int kind, double value, double entry_size) {
    constexpr int definite = int(AvailableSpace::Kind::Definite);
    constexpr int max_content = int(AvailableSpace::Kind::MaxContent);
    if (entry_kind == kind) return kind != definite || entry_value == value;
    return entry_kind == max_content && kind == definite && value >= entry_size;
}

// Whether a memo entry answers a question along one axis. A known size matches the same known
// size, or, where `fixed_rule` allows, an entry that was free in this axis and came out at exactly
// that size (fixing content to the size it takes anyway changes nothing). Without a known size
// the available spaces must match as above, or just be equal where `room_rule` is off.
bool axis_matches(double entry_known, int entry_kind, double entry_avail, double entry_size,
                  double known, int kind, double avail, double margins, bool room_rule,
                  bool fixed_rule) {
    if (!std::isnan(known)) {
        return entry_known == known ||
               (fixed_rule && std::isnan(entry_known) && entry_size == known);
    }
    if (!std::isnan(entry_known)) return false;
    if (!room_rule) return entry_kind == kind && same_key(entry_avail, avail);
    return avail_matches(entry_kind, entry_avail, kind, avail, entry_size + margins);
}

AvailableSpace reduce(AvailableSpace a, double by) {
    if (a.is_definite()) return AvailableSpace::definite(std::max(0.0, a.value - by));
    return a;
}

constexpr uint8_t kContentW = 1, kContentH = 2;
constexpr uint8_t kNeedW = 1, kNeedH = 2;

struct Input {
    Opt known_w, known_h;             // border-box sizes the parent already fixed
    Opt parent_w, parent_h;           // the parent's content box, for percentages
    AvailableSpace avail_w, avail_h;  // space for the node's margin box
    // Size the content along one axis, ignoring the node's own size and min/max styles in that
    // axis (for the automatic minimum size of flex items): kContentW and/or kContentH.
    uint8_t content_only = 0;
    // The sides the caller needs (kNeedW, kNeedH); a size-only pass may skip the others and
    // leave them zero.
    uint8_t need = kNeedW | kNeedH;
};

// The node's own sizes as far as its style and the inputs fix them.
struct Own {
    Opt w, h;
    Opt min_w, max_w, min_h, max_h;
    double pbw = 0.0, pbh = 0.0;
};

Own resolve_own(const Style& s, const Input& in) {
    Own o;
    o.pbw = s.padding.horizontal() + s.border.horizontal();
    o.pbh = s.padding.vertical() + s.border.vertical();
    if (in.content_only & kContentW) {
        o.w = in.known_w;
    } else {
        o.min_w = resolve(s.min_width, in.parent_w);
        o.max_w = resolve(s.max_width, in.parent_w);
        o.w = in.known_w ? in.known_w : clamp_opt(resolve(s.width, in.parent_w), o.min_w, o.max_w);
    }
    if (in.content_only & kContentH) {
        o.h = in.known_h;
    } else {
        o.min_h = resolve(s.min_height, in.parent_h);
        o.max_h = resolve(s.max_height, in.parent_h);
        o.h = in.known_h ? in.known_h : clamp_opt(resolve(s.height, in.parent_h), o.min_h, o.max_h);
    }
    if (o.w) o.w = std::max(*o.w, o.pbw);
    if (o.h) o.h = std::max(*o.h, o.pbh);
    return o;
}

bool is_scroll(const Style& s) { return s.overflow_scroll_x || s.overflow_scroll_y; }

// Fields without an initializer are set before use; leaving them alone saves clearing a few
// hundred bytes per item on every pass.
struct FlexItem {
    FlexItem(NodeId node, const Style* s) : id(node), style(s) {}

    NodeId id;
    const Style* style;
    Align align = Align::Stretch;
    bool scroll = false;
    bool min_pending = false;  // automatic minimum not computed yet (it cannot bind so far)
    bool frozen = false;
    bool basis_explicit = false;  // from flex_basis rather than the size or the content
    double ms, me, cs, ce;        // margins: main start/end, cross start/end
    double pb_main, pb_cross;
    Opt size_main, size_cross, max_main, min_cross, max_cross;
    Opt min_content;  // min-content main size, computed on demand
    double min_main;
    Opt known_cross;  // cross size fixed before the main sizes are known
    double basis, hyp, target, violation = 0;
    double cross = 0;
    double pos_main = 0, pos_cross = 0;

    double outer_main_margins() const { return ms + me; }
    double outer_cross_margins() const { return cs + ce; }
};

// Space for the items: the content box when the size is fixed, otherwise what the parent offers
// less margins, padding and border. A max size applies to the box found, not to the room its
// content is sized in, as in CSS.
AvailableSpace inner_avail(Opt size, AvailableSpace a, double margins, double pb) {
    if (size) return AvailableSpace::definite(std::max(0.0, *size - pb));
    return reduce(reduce(a, margins), pb);
}

// What the phases of one flex container's pass share: its axes, its own box, the room for its
// items, and the items themselves (a span of the engine's buffer).
struct FlexPass {
    FlexPass(const Style& style, const Input& in, const Own& own_box)
        : s(style), row(style.direction == Direction::Row), own(own_box) {
        pb_main = row ? own.pbw : own.pbh;
        pb_cross = row ? own.pbh : own.pbw;
        node_main = row ? own.w : own.h;
        node_cross = row ? own.h : own.w;
        main_gap = row ? s.gap_column : s.gap_row;
        const AvailableSpace avail_w =
            inner_avail(own.w, in.avail_w, s.margin.horizontal(), own.pbw);
        const AvailableSpace avail_h = inner_avail(own.h, in.avail_h, s.margin.vertical(), own.pbh);
        avail_main = row ? avail_w : avail_h;
        avail_cross = row ? avail_h : avail_w;
        content_w = minus(own.w, own.pbw);
        content_h = minus(own.h, own.pbh);
        inner_main_def = row ? content_w : content_h;
        inner_cross_def = row ? content_h : content_w;
    }

    const Style& s;
    const bool row;
    const Own own;
    double pb_main = 0.0, pb_cross = 0.0;
    double main_gap = 0.0;
    // The container's border-box sizes, once known.
    Opt node_main, node_cross;
    AvailableSpace avail_main, avail_cross;
    // The content box (the items' percentages resolve against it), per axis and per direction.
    Opt content_w, content_h;
    Opt inner_main_def, inner_cross_def;
    size_t base = 0;
    std::span<FlexItem> items;
    double gaps = 0.0;
    double sum_hyp = 0.0;
};

}  // namespace

class Engine {
  public:
    explicit Engine(Tree& tree)
        : t_(tree), borrowed_(!spare_items_in_use), items_(borrowed_ ? spare_items : own_items_) {
        if (borrowed_) spare_items_in_use = true;
        items_.clear();
        items_.reserve(tree.nodes_.size() + 1);
    }
    ~Engine() {
        if (borrowed_) {
            items_.clear();
            spare_items_in_use = false;
        }
    }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Lays out the subtree of `root`; `memo` off answers every question afresh (for tests).
    static void run(Tree& t, NodeId root, AvailableSpace width, AvailableSpace height, bool memo);
    Size compute(NodeId id, const Input& in, Mode mode);
    size_t measure_calls() const { return measure_calls_; }
    void hide_subtree(NodeId id);
    Tree::Memo& fresh_memo(NodeId id) {
        auto& m = t_.memo_[id];
        if (m.epoch != t_.epoch_) {
            m.epoch = t_.epoch_;
            m.size_count = m.size_next = 0;
            m.measure_count = m.measure_next = 0;
        }
        return m;
    }

  private:
    Size compute_leaf(NodeId id, const Input& in, const Own& own, Mode mode);
    Size compute_flex(NodeId id, const Input& in, const Own& own_in, Mode mode);
    // The phases of compute_flex, in order.
    std::optional<Size> settle_column_width(NodeId id, const Input& in, Own& own, Mode mode);
    void build_flex_items(FlexPass& f, NodeId id, Mode mode);
    void flex_base_sizes(FlexPass& f);
    void container_main_size(FlexPass& f);
    void resolve_flexible_lengths(FlexPass& f, double inner_main);
    void hypothetical_cross_sizes(FlexPass& f);
    double line_cross_size(FlexPass& f);
    void place_flex_items(FlexPass& f, double inner_main, double line_cross, double node_w,
                          double node_h);
    // An item's main size under the given room, and its automatic minimum.
    double measure_main(const FlexPass& f, const FlexItem& it, AvailableSpace a, bool content_only);
    double min_content(const FlexPass& f, FlexItem& it);
    void ensure_min(const FlexPass& f, FlexItem& it);
    double min_contribution(const FlexPass& f, FlexItem& it);
    Size call_measure(NodeId id, Opt kw, Opt kh, AvailableSpace aw, AvailableSpace ah);
    void layout_absolute(NodeId child, const Style& parent_style, double node_w, double node_h);
    void finish_content_size(NodeId id, double node_w, double node_h);

    Tree& t_;
    // The item buffer outlives one compute, so a frame does not allocate (and fault in) a fresh
    // one; a compute started from inside another on the same thread gets its own.
    static thread_local std::vector<FlexItem> spare_items;
    static thread_local bool spare_items_in_use;
    std::vector<FlexItem> own_items_;
    bool borrowed_;
    // Flex items of every container on the recursion path. Each node is on the path at most once,
    // so the reserved capacity (one per node) is never exceeded and pointers stay valid.
    std::vector<FlexItem>& items_;
    size_t measure_calls_ = 0;
    bool use_memo_ = true;
};

thread_local std::vector<FlexItem> Engine::spare_items;
thread_local bool Engine::spare_items_in_use = false;

void Engine::hide_subtree(NodeId id) {
    auto& n = t_.nodes_[id];
    n.layout = ComputedLayout{};
    for (NodeId c : n.children) hide_subtree(c);
}

Size Engine::call_measure(NodeId id, Opt kw, Opt kh, AvailableSpace aw, AvailableSpace ah) {
    auto& n = t_.nodes_[id];
    auto& memo = fresh_memo(id);
    const double key[4] = {key_of(kw), key_of(kh), key_of(aw), key_of(ah)};
    const uint8_t kinds = uint8_t(uint8_t(aw.kind) | (uint8_t(ah.kind) << 2));
    for (uint8_t i = 0; use_memo_ && i < memo.measure_count; ++i) {
        const auto& m = memo.measure[i];
        if (axis_matches(m.key[0], m.kinds & 3, m.key[2], m.out.width, key[0], kinds & 3, key[2],
                         0.0, true, true) &&
            axis_matches(m.key[1], m.kinds >> 2, m.key[3], m.out.height, key[1], kinds >> 2, key[3],
                         0.0, true, true))
            return m.out;
    }
    ++measure_calls_;
    Size out = n.measure(kw, kh, aw, ah);
    if (!std::isfinite(out.width) || out.width < 0) out.width = 0;
    if (!std::isfinite(out.height) || out.height < 0) out.height = 0;
    constexpr uint8_t cap = std::size(decltype(memo.measure){});
    auto& slot = memo.measure[memo.measure_next];
    std::copy(std::begin(key), std::end(key), slot.key);
    slot.kinds = kinds;
    slot.out = out;
    memo.measure_next = uint8_t((memo.measure_next + 1) % cap);
    if (memo.measure_count < cap) ++memo.measure_count;
    return out;
}

Size Engine::compute(NodeId id, const Input& in_raw, Mode mode) {
    auto& n = t_.nodes_[id];
    const Style& st = n.style;
    Input in = in_raw;
    // A min-content height is the max-content height (as in CSS for horizontal text), so the two
    // share memo entries.
    if (in.avail_h.kind == AvailableSpace::Kind::MinContent)
        in.avail_h = AvailableSpace::max_content();
    // Sizing the content alone changes nothing for a node without size styles in that axis.
    if ((in.content_only & kContentW) && st.width.is_auto() && st.min_width.is_auto() &&
        st.max_width.is_auto())
        in.content_only &= uint8_t(~kContentW);
    if ((in.content_only & kContentH) && st.height.is_auto() && st.min_height.is_auto() &&
        st.max_height.is_auto())
        in.content_only &= uint8_t(~kContentH);
    // Without the memo (the tests' reference) every pass works out both sides.
    if (mode == Mode::PerformLayout || !use_memo_) in.need = kNeedW | kNeedH;

    const Own own = resolve_own(st, in);
    if (mode == Mode::PerformLayout) {
        return n.children.empty() ? compute_leaf(id, in, own, mode)
                                  : compute_flex(id, in, own, mode);
    }
    if ((!(in.need & kNeedW) || own.w) && (!(in.need & kNeedH) || own.h))
        return {own.w.value_or(0.0), own.h.value_or(0.0)};

    auto& memo = fresh_memo(id);
    // Keys use the node's effective known sizes; the parent's size only matters through the
    // node's own percentages.
    const bool pct_w = st.width.kind == Dimension::Kind::Percent ||
                       st.min_width.kind == Dimension::Kind::Percent ||
                       st.max_width.kind == Dimension::Kind::Percent;
    const bool pct_h = st.height.kind == Dimension::Kind::Percent ||
                       st.min_height.kind == Dimension::Kind::Percent ||
                       st.max_height.kind == Dimension::Kind::Percent;
    const double key[6] = {key_of(own.w),
                           key_of(own.h),
                           pct_w ? key_of(in.parent_w) : kNaN,
                           pct_h ? key_of(in.parent_h) : kNaN,
                           key_of(in.avail_w),
                           key_of(in.avail_h)};
    // A leaf always works out both sides, whatever was asked.
    const uint8_t worked_out = n.children.empty() ? uint8_t(kNeedW | kNeedH) : in.need;
    const uint8_t kinds = uint8_t(uint8_t(in.avail_w.kind) | (uint8_t(in.avail_h.kind) << 2) |
                                  (in.content_only << 4) | (worked_out << 6));
    const double mw = st.margin.horizontal(), mh = st.margin.vertical();
    // A max size can clamp the answer below the content's own size, and then more room than the
    // answer is not room for the content.
    const bool room_w = (in.content_only & kContentW) || st.max_width.is_auto();
    const bool room_h = (in.content_only & kContentH) || st.max_height.is_auto();
    // Fixing a container to the size it would take is not neutral: percentages of its children
    // then resolve and stretched children are measured at its size.
    const bool leaf = n.children.empty();
    for (uint8_t i = 0; use_memo_ && i < memo.size_count; ++i) {
        const auto& m = memo.size[i];
        const uint8_t m_need = uint8_t(m.kinds >> 6);
        // Same content flags, and the entry answered at least the sides asked for now.
        if (((m.kinds >> 4) & 3) != in.content_only || (m_need & in.need) != in.need ||
            !same_key(m.key[2], key[2]) || !same_key(m.key[3], key[3]))
            continue;
        // A side the entry did not work out cannot vouch for a shortcut in that axis.
        if (axis_matches(m.key[0], m.kinds & 3, m.key[4], m.out.width, key[0], kinds & 3, key[4],
                         mw, room_w && (m_need & kNeedW), leaf) &&
            axis_matches(m.key[1], (m.kinds >> 2) & 3, m.key[5], m.out.height, key[1],
                         (kinds >> 2) & 3, key[5], mh, room_h && (m_need & kNeedH), leaf))
            return m.out;
    }
    const Size out = leaf ? compute_leaf(id, in, own, mode) : compute_flex(id, in, own, mode);
    // `n` and `memo` stay valid: neither vector changes during a compute.
    constexpr uint8_t cap = std::size(decltype(memo.size){});
    auto& slot = memo.size[memo.size_next];
    std::copy(std::begin(key), std::end(key), slot.key);
    slot.kinds = kinds;
    slot.out = out;
    memo.size_next = uint8_t((memo.size_next + 1) % cap);
    if (memo.size_count < cap) ++memo.size_count;
    return out;
}

Size Engine::compute_leaf(NodeId id, const Input& in, const Own& own, Mode mode) {
    auto& n = t_.nodes_[id];
    const Style& s = n.style;
    double w, h;
    if (own.w && own.h) {
        w = *own.w;
        h = *own.h;
    } else if (!n.measure) {
        w = own.w ? *own.w : std::max(clamp_to(own.pbw, own.min_w, own.max_w), own.pbw);
        h = own.h ? *own.h : std::max(clamp_to(own.pbh, own.min_h, own.max_h), own.pbh);
    } else {
        const Opt kw = own.w ? Opt(*own.w - own.pbw) : std::nullopt;
        const Opt kh = own.h ? Opt(*own.h - own.pbh) : std::nullopt;
        // The content gets the available space less margins; a max size is applied to the
        // answer (and the content measured again at the clamped width), as a box narrower than
        // its room still spans its max size in CSS.
        auto avail = [&](Opt known, AvailableSpace a, double margins, double pb) {
            if (known) return AvailableSpace::definite(*known);
            return reduce(reduce(a, margins), pb);
        };
        const AvailableSpace aw = avail(kw, in.avail_w, s.margin.horizontal(), own.pbw);
        const AvailableSpace ah = avail(kh, in.avail_h, s.margin.vertical(), own.pbh);
        const Size m = call_measure(id, kw, kh, aw, ah);
        double content_w = m.width;
        if (!kw && aw.is_definite() && m.width < aw.value) {
            // Fit-content, as in CSS: content that had to wrap in a definite width spans all of
            // it, rather than just its longest line.
            const Size full = call_measure(id, std::nullopt, kh, AvailableSpace::max_content(), ah);
            if (full.width > aw.value) content_w = aw.value;
        }
        w = own.w ? *own.w : std::max(clamp_to(content_w + own.pbw, own.min_w, own.max_w), own.pbw);
        h = own.h ? *own.h : std::max(clamp_to(m.height + own.pbh, own.min_h, own.max_h), own.pbh);
        // A width other than the measured one (min/max, fit-content) is measured again, or
        // wrapped text gets the height of a different width.
        if (!own.w && !own.h && w != m.width + own.pbw) {
            const double cw = w - own.pbw;
            const Size m2 = call_measure(id, cw, std::nullopt, AvailableSpace::definite(cw), ah);
            h = std::max(clamp_to(m2.height + own.pbh, own.min_h, own.max_h), own.pbh);
        }
    }
    if (mode == Mode::PerformLayout) {
        double cw = w, ch = h;
        if (n.measure && is_scroll(s)) {
            // A scrolling leaf reports the extent of its content in the scrolling axes.
            const Opt kw = s.overflow_scroll_x ? std::nullopt : Opt(w - own.pbw);
            const Opt kh = s.overflow_scroll_y ? std::nullopt : Opt(h - own.pbh);
            const auto aw = kw ? AvailableSpace::definite(*kw) : AvailableSpace::max_content();
            const auto ah = kh ? AvailableSpace::definite(*kh) : AvailableSpace::max_content();
            const Size m = call_measure(id, kw, kh, aw, ah);
            cw = std::max(cw, m.width + own.pbw);
            ch = std::max(ch, m.height + own.pbh);
        }
        n.layout.content_width = cw;
        n.layout.content_height = ch;
    }
    return {w, h};
}

namespace {

// Offsets of the first item and the extra space between items for justify-content.
void justify_offsets(Justify j, double free, size_t count, double& first, double& between) {
    first = 0.0;
    between = 0.0;
    switch (j) {
        case Justify::Start:
            break;
        case Justify::Center:
            first = free / 2;
            break;
        case Justify::End:
            first = free;
            break;
        case Justify::SpaceBetween:
            if (free > 0 && count > 1) between = free / double(count - 1);
            break;
        case Justify::SpaceAround:
            if (free > 0 && count > 0) {
                between = free / double(count);
                first = between / 2;
            } else {
                first = free / 2;
            }
            break;
        case Justify::SpaceEvenly:
            if (free > 0 && count > 0) {
                between = free / double(count + 1);
                first = between;
            } else {
                first = free / 2;
            }
            break;
    }
}

double align_offset(Align a, double free) {
    switch (a) {
        case Align::Center:
            return free / 2;
        case Align::End:
            return free;
        case Align::Start:
        case Align::Stretch:
            break;
    }
    return 0.0;
}

}  // namespace

Size Engine::compute_flex(NodeId id, const Input& in, const Own& own_in, Mode mode) {
    auto& n = t_.nodes_[id];
    const Style& s = n.style;
    Own own = own_in;
    if (s.direction != Direction::Row && !own.w) {
        if (auto width_only = settle_column_width(id, in, own, mode)) return *width_only;
    }
    FlexPass f(s, in, own);
    build_flex_items(f, id, mode);
    flex_base_sizes(f);
    container_main_size(f);
    if (mode == Mode::ComputeSize && f.row && in.need == kNeedW) {
        items_.erase(items_.begin() + std::ptrdiff_t(f.base), items_.end());
        return {*f.node_main, 0.0};
    }
    const double inner_main = std::max(0.0, *f.node_main - f.pb_main);
    resolve_flexible_lengths(f, inner_main);
    hypothetical_cross_sizes(f);
    const double line_cross = line_cross_size(f);

    const double node_w = f.row ? *f.node_main : *f.node_cross;
    const double node_h = f.row ? *f.node_cross : *f.node_main;
    if (mode == Mode::ComputeSize) {
        items_.erase(items_.begin() + std::ptrdiff_t(f.base), items_.end());
        return {node_w, node_h};
    }
    place_flex_items(f, inner_main, line_cross, node_w, node_h);
    items_.erase(items_.begin() + std::ptrdiff_t(f.base), items_.end());

    for (NodeId c : n.children) {
        const Style& cs = t_.nodes_[c].style;
        if (!cs.display_none && cs.position == Position::Absolute)
            layout_absolute(c, s, node_w, node_h);
    }
    finish_content_size(id, node_w, node_h);
    return {node_w, node_h};
}

// A column settles its width before its heights, as browsers do: the widest item's width in the
// room offered, then its own min/max. Its items are then laid out at that width, so wrapped text
// gets the height of the width it will have. Answers the size when only the width was asked for.
std::optional<Size> Engine::settle_column_width(NodeId id, const Input& in, Own& own, Mode mode) {
    auto& n = t_.nodes_[id];
    const Style& s = n.style;
    const AvailableSpace room =
        inner_avail(std::nullopt, in.avail_w, s.margin.horizontal(), own.pbw);
    const Opt content_h = minus(own.h, own.pbh);
    double widest = 0.0;
    for (NodeId c : n.children) {
        const Style& cs = t_.nodes_[c].style;
        if (cs.display_none || cs.position == Position::Absolute) continue;
        Input ci;
        ci.parent_h = content_h;
        ci.avail_w = room;
        ci.avail_h = AvailableSpace::max_content();
        ci.need = kNeedW;
        widest = std::max(widest, compute(c, ci, Mode::ComputeSize).width + cs.margin.horizontal());
    }
    own.w = std::max(clamp_to(widest + own.pbw, own.min_w, own.max_w), own.pbw);
    if (mode == Mode::ComputeSize && in.need == kNeedW) return Size{*own.w, 0.0};
    return std::nullopt;
}

// Build the items.
void Engine::build_flex_items(FlexPass& f, NodeId id, Mode mode) {
    const bool row = f.row;
    f.base = items_.size();
    for (NodeId c : t_.nodes_[id].children) {
        const Style& cs = t_.nodes_[c].style;
        if (cs.display_none) {
            if (mode == Mode::PerformLayout) hide_subtree(c);
            continue;
        }
        if (cs.position == Position::Absolute) continue;
        FlexItem& it = items_.emplace_back(c, &cs);
        it.align = cs.align_self.value_or(f.s.align_items);
        it.scroll = is_scroll(cs);
        it.ms = row ? cs.margin.left : cs.margin.top;
        it.me = row ? cs.margin.right : cs.margin.bottom;
        it.cs = row ? cs.margin.top : cs.margin.left;
        it.ce = row ? cs.margin.bottom : cs.margin.right;
        const double cpbw = cs.padding.horizontal() + cs.border.horizontal();
        const double cpbh = cs.padding.vertical() + cs.border.vertical();
        it.pb_main = row ? cpbw : cpbh;
        it.pb_cross = row ? cpbh : cpbw;
        const Dimension& d_main = row ? cs.width : cs.height;
        const Dimension& d_cross = row ? cs.height : cs.width;
        const Opt explicit_min = resolve(row ? cs.min_width : cs.min_height, f.inner_main_def);
        it.max_main = resolve(row ? cs.max_width : cs.max_height, f.inner_main_def);
        it.min_cross = resolve(row ? cs.min_height : cs.min_width, f.inner_cross_def);
        it.max_cross = resolve(row ? cs.max_height : cs.max_width, f.inner_cross_def);
        it.size_main = clamp_opt(resolve(d_main, f.inner_main_def), explicit_min, it.max_main);
        if (it.size_main) it.size_main = std::max(*it.size_main, it.pb_main);
        it.size_cross = clamp_opt(resolve(d_cross, f.inner_cross_def), it.min_cross, it.max_cross);
        if (it.size_cross) it.size_cross = std::max(*it.size_cross, it.pb_cross);
        if (it.size_cross) {
            it.known_cross = it.size_cross;
        } else if (it.align == Align::Stretch && f.inner_cross_def) {
            // A stretched item in a container of definite cross size has a definite cross size
            // from the start, so text in a column is measured at the column's width.
            it.known_cross = std::max(
                clamp_to(*f.inner_cross_def - it.outer_cross_margins(), it.min_cross, it.max_cross),
                it.pb_cross);
        }
        if (explicit_min) {
            it.min_main = std::max(*explicit_min, it.pb_main);
        } else {
            it.min_main = it.pb_main;
            it.min_pending = true;
        }
    }
    f.items = std::span<FlexItem>(items_.data() + f.base, items_.size() - f.base);
}

// Sizes of an item along the main axis under the given available main space.
double Engine::measure_main(const FlexPass& f, const FlexItem& it, AvailableSpace a,
                            bool content_only) {
    const bool row = f.row;
    Input ci;
    ci.content_only = content_only ? (row ? kContentW : kContentH) : 0;
    ci.need = row ? kNeedW : kNeedH;
    ci.parent_w = f.content_w;
    ci.parent_h = f.content_h;
    if (row) {
        ci.known_h = it.known_cross;
        ci.avail_w = a;
        ci.avail_h = f.avail_cross;
    } else {
        ci.known_w = it.known_cross;
        ci.avail_w = f.avail_cross;
        ci.avail_h = a;
    }
    const Size r = compute(it.id, ci, Mode::ComputeSize);
    return row ? r.width : r.height;
}

double Engine::min_content(const FlexPass& f, FlexItem& it) {
    if (!it.min_content) it.min_content = measure_main(f, it, AvailableSpace::min_content(), true);
    return *it.min_content;
}

// The automatic minimum size: the min-content size (no more than a definite size or the max
// size), or zero for scroll containers.
void Engine::ensure_min(const FlexPass& f, FlexItem& it) {
    if (!it.min_pending) return;
    it.min_pending = false;
    if (it.scroll) return;
    double m = min_content(f, it);
    if (it.size_main) m = std::min(m, *it.size_main);
    if (it.max_main) m = std::min(m, *it.max_main);
    it.min_main = std::max(m, it.pb_main);
}

double Engine::min_contribution(const FlexPass& f, FlexItem& it) {
    double c;
    if (it.size_main) {
        c = *it.size_main;
    } else {
        ensure_min(f, it);
        c = clamp_to(min_content(f, it), it.min_main, it.max_main);
    }
    if (it.style->flex_shrink <= 0) c = std::max(c, it.hyp);
    return c + it.outer_main_margins();
}

// Flex base sizes and hypothetical main sizes.
void Engine::flex_base_sizes(FlexPass& f) {
    for (FlexItem& it : f.items) {
        const Opt fb = resolve(it.style->flex_basis, f.inner_main_def);
        if (fb) {
            it.basis = *fb;
            it.basis_explicit = true;
            ensure_min(f, it);  // a basis below the content may be raised by the automatic minimum
        } else if (it.size_main) {
            it.basis = *it.size_main;
        } else {
            it.basis = measure_main(f, it, AvailableSpace::max_content(), false);
        }
        it.basis = std::max(it.basis, it.pb_main);
        it.hyp = clamp_to(it.basis, it.min_main, it.max_main);
    }
    f.gaps = f.items.empty() ? 0.0 : f.main_gap * double(f.items.size() - 1);
    f.sum_hyp = f.gaps;
    for (const FlexItem& it : f.items) f.sum_hyp += it.hyp + it.outer_main_margins();
}

// The container's main size, if the inputs did not fix it.
void Engine::container_main_size(FlexPass& f) {
    if (f.node_main) return;
    double content = f.sum_hyp;
    if (f.row) {
        // Widths follow fit-content: the max-content width within the available width, but
        // never below the min-content width. As in browsers, an explicit flex basis does not
        // count here: an item contributes its max-content size.
        double sum_max = f.gaps;
        for (FlexItem& it : f.items) {
            double c = it.hyp;
            if (it.basis_explicit && !it.size_main) {
                c = clamp_to(measure_main(f, it, AvailableSpace::max_content(), false), it.min_main,
                             it.max_main);
            } else if (it.basis_explicit) {
                c = *it.size_main;
            }
            sum_max += c + it.outer_main_margins();
        }
        content = sum_max;
        const bool min_sized = f.avail_main.kind == AvailableSpace::Kind::MinContent;
        const bool overflows = f.avail_main.is_definite() && sum_max > f.avail_main.value;
        if (min_sized || overflows) {
            double sum_min = f.gaps;
            for (FlexItem& it : f.items) sum_min += min_contribution(f, it);
            content = min_sized ? sum_min : std::max(f.avail_main.value, sum_min);
            content = std::min(content, sum_max);
        }
    }
    const Opt min_main = f.row ? f.own.min_w : f.own.min_h;
    const Opt max_main = f.row ? f.own.max_w : f.own.max_h;
    f.node_main = std::max(clamp_to(content + f.pb_main, min_main, max_main), f.pb_main);
}

// Resolve the flexible lengths.
void Engine::resolve_flexible_lengths(FlexPass& f, double inner_main) {
    const std::span<FlexItem> items = f.items;
    if (items.empty()) return;
    const bool growing = f.sum_hyp < inner_main;
    if (f.sum_hyp > inner_main) {
        for (FlexItem& it : items) ensure_min(f, it);
    }
    size_t unfrozen = 0;
    for (FlexItem& it : items) {
        const double factor = growing ? it.style->flex_grow : it.style->flex_shrink;
        it.target = it.hyp;
        it.frozen = factor <= 0 || (growing && it.basis > it.hyp) ||
                    (!growing && it.basis < it.hyp) || f.sum_hyp == inner_main;
        if (!it.frozen) ++unfrozen;
    }
    auto free_space = [&] {
        double used = f.gaps;
        for (const FlexItem& it : items)
            used += (it.frozen ? it.target : it.basis) + it.outer_main_margins();
        return inner_main - used;
    };
    const double initial_free = free_space();
    while (unfrozen > 0) {
        double remaining = free_space();
        double sum_factors = 0.0, sum_scaled = 0.0;
        for (const FlexItem& it : items) {
            if (it.frozen) continue;
            if (growing) {
                sum_factors += it.style->flex_grow;
            } else {
                sum_factors += it.style->flex_shrink;
                sum_scaled += it.style->flex_shrink * std::max(0.0, it.basis - it.pb_main);
            }
        }
        if (sum_factors < 1.0) {
            const double scaled = initial_free * sum_factors;
            if (std::abs(scaled) < std::abs(remaining)) remaining = scaled;
        }
        double total_violation = 0.0;
        for (FlexItem& it : items) {
            if (it.frozen) continue;
            double t = it.basis;
            if (growing) {
                if (sum_factors > 0) t += remaining * it.style->flex_grow / sum_factors;
            } else if (sum_scaled > 0) {
                const double scaled = it.style->flex_shrink * std::max(0.0, it.basis - it.pb_main);
                t += remaining * scaled / sum_scaled;
            } else if (sum_factors > 0) {
                // Only padding and border left to shrink: nothing can give.
                t = it.basis;
            }
            const double clamped = clamp_to(t, it.min_main, it.max_main);
            it.violation = clamped - t;
            it.target = clamped;
            total_violation += it.violation;
        }
        for (FlexItem& it : items) {
            if (it.frozen) continue;
            const bool freeze = total_violation == 0.0 ||
                                (total_violation > 0 && it.violation > 0) ||
                                (total_violation < 0 && it.violation < 0);
            if (freeze) {
                it.frozen = true;
                --unfrozen;
            }
        }
    }
}

// Hypothetical cross sizes.
void Engine::hypothetical_cross_sizes(FlexPass& f) {
    const bool row = f.row;
    for (FlexItem& it : f.items) {
        if (it.known_cross) {
            it.cross = *it.known_cross;
            continue;
        }
        Input ci;
        ci.parent_w = f.content_w;
        ci.parent_h = f.content_h;
        ci.need = row ? kNeedH : kNeedW;
        const auto amain = AvailableSpace::definite(it.target + it.outer_main_margins());
        if (row) {
            ci.known_w = it.target;
            ci.avail_w = amain;
            ci.avail_h = f.avail_cross;
        } else {
            ci.known_h = it.target;
            ci.avail_w = f.avail_cross;
            ci.avail_h = amain;
        }
        const Size r = compute(it.id, ci, Mode::ComputeSize);
        it.cross =
            std::max(clamp_to(row ? r.height : r.width, it.min_cross, it.max_cross), it.pb_cross);
    }
}

// The line's cross size, and the container's if not fixed.
double Engine::line_cross_size(FlexPass& f) {
    if (!f.node_cross) {
        double m = 0.0;
        for (const FlexItem& it : f.items) m = std::max(m, it.cross + it.outer_cross_margins());
        const Opt min_cross = f.row ? f.own.min_h : f.own.min_w;
        const Opt max_cross = f.row ? f.own.max_h : f.own.max_w;
        f.node_cross = std::max(clamp_to(m + f.pb_cross, min_cross, max_cross), f.pb_cross);
    }
    return std::max(0.0, *f.node_cross - f.pb_cross);
}

// Stretch, then place along both axes. Positions are offsets from the content origin.
void Engine::place_flex_items(FlexPass& f, double inner_main, double line_cross, double node_w,
                              double node_h) {
    const bool row = f.row;
    const Style& s = f.s;
    const std::span<FlexItem> items = f.items;
    for (FlexItem& it : items) {
        if (it.align == Align::Stretch && !it.size_cross) {
            it.cross = std::max(
                clamp_to(line_cross - it.outer_cross_margins(), it.min_cross, it.max_cross),
                it.pb_cross);
        }
    }
    const double pb_main_start =
        row ? s.padding.left + s.border.left : s.padding.top + s.border.top;
    const double pb_cross_start =
        row ? s.padding.top + s.border.top : s.padding.left + s.border.left;
    double used = f.gaps;
    for (const FlexItem& it : items) used += it.target + it.outer_main_margins();
    double first = 0.0, between = 0.0;
    justify_offsets(s.justify_content, inner_main - used, items.size(), first, between);
    double cursor = first;
    for (FlexItem& it : items) {
        it.pos_main = pb_main_start + cursor + it.ms;
        cursor += it.ms + it.target + it.me + f.main_gap + between;
        const double free_cross = line_cross - it.cross - it.outer_cross_margins();
        it.pos_cross = pb_cross_start + it.cs + align_offset(it.align, free_cross);
    }

    const Opt final_cw = std::max(0.0, node_w - f.own.pbw);
    const Opt final_ch = std::max(0.0, node_h - f.own.pbh);
    for (size_t i = 0; i < items.size(); ++i) {
        // Re-read through the index: the items of deeper containers live after ours.
        const FlexItem it = items[i];
        const double w = row ? it.target : it.cross;
        const double h = row ? it.cross : it.target;
        Input ci{w,
                 h,
                 final_cw,
                 final_ch,
                 AvailableSpace::definite(w + (row ? it.ms + it.me : it.cs + it.ce)),
                 AvailableSpace::definite(h + (row ? it.cs + it.ce : it.ms + it.me))};
        compute(it.id, ci, Mode::PerformLayout);
        auto& cl = t_.nodes_[it.id].layout;
        cl.x = row ? it.pos_main : it.pos_cross;
        cl.y = row ? it.pos_cross : it.pos_main;
        cl.width = w;
        cl.height = h;
    }
}

void Engine::layout_absolute(NodeId child, const Style& ps, double node_w, double node_h) {
    const Style& cs = t_.nodes_[child].style;
    // The containing block is the padding box.
    const double cb_w = std::max(0.0, node_w - ps.border.horizontal());
    const double cb_h = std::max(0.0, node_h - ps.border.vertical());
    const Opt l = resolve(cs.inset_left, cb_w), r = resolve(cs.inset_right, cb_w);
    const Opt t = resolve(cs.inset_top, cb_h), b = resolve(cs.inset_bottom, cb_h);
    const double pbw = cs.padding.horizontal() + cs.border.horizontal();
    const double pbh = cs.padding.vertical() + cs.border.vertical();
    const Opt min_w = resolve(cs.min_width, cb_w), max_w = resolve(cs.max_width, cb_w);
    const Opt min_h = resolve(cs.min_height, cb_h), max_h = resolve(cs.max_height, cb_h);
    Opt w = resolve(cs.width, cb_w), h = resolve(cs.height, cb_h);
    if (!w && l && r) w = cb_w - *l - *r - cs.margin.horizontal();
    if (!h && t && b) h = cb_h - *t - *b - cs.margin.vertical();
    w = clamp_opt(w, min_w, max_w);
    h = clamp_opt(h, min_h, max_h);
    if (w) w = std::max(*w, pbw);
    if (h) h = std::max(*h, pbh);
    if (!w || !h) {
        Input ci{w,
                 h,
                 cb_w,
                 cb_h,
                 AvailableSpace::definite(cb_w - l.value_or(0) - r.value_or(0)),
                 AvailableSpace::definite(cb_h - t.value_or(0) - b.value_or(0))};
        const Size sz = compute(child, ci, Mode::ComputeSize);
        w = sz.width;
        h = sz.height;
    }
    Input fi{w, h, cb_w, cb_h, AvailableSpace::definite(*w), AvailableSpace::definite(*h)};
    compute(child, fi, Mode::PerformLayout);

    // Without insets the box sits where it would as the container's only flex item.
    const bool row = ps.direction == Direction::Row;
    auto static_pos = [&](bool horizontal) {
        const double start = horizontal ? ps.border.left + ps.padding.left + cs.margin.left
                                        : ps.border.top + ps.padding.top + cs.margin.top;
        const double inner = horizontal ? node_w - ps.border.horizontal() - ps.padding.horizontal()
                                        : node_h - ps.border.vertical() - ps.padding.vertical();
        const double outer = horizontal ? *w + cs.margin.horizontal() : *h + cs.margin.vertical();
        const double free = inner - outer;
        if (horizontal == row) {
            double first = 0.0, between = 0.0;
            justify_offsets(ps.justify_content, free, 1, first, between);
            return start + first;
        }
        return start + align_offset(cs.align_self.value_or(ps.align_items), free);
    };
    auto& cl = t_.nodes_[child].layout;
    cl.width = *w;
    cl.height = *h;
    if (l)
        cl.x = ps.border.left + *l + cs.margin.left;
    else if (r)
        cl.x = node_w - ps.border.right - *r - cs.margin.right - *w;
    else
        cl.x = static_pos(true);
    if (t)
        cl.y = ps.border.top + *t + cs.margin.top;
    else if (b)
        cl.y = node_h - ps.border.bottom - *b - cs.margin.bottom - *h;
    else
        cl.y = static_pos(false);
}

void Engine::finish_content_size(NodeId id, double node_w, double node_h) {
    auto& n = t_.nodes_[id];
    const Style& s = n.style;
    double cw = node_w, ch = node_h;
    for (NodeId c : n.children) {
        const auto& cn = t_.nodes_[c];
        if (cn.style.display_none) continue;
        const auto& cl = cn.layout;
        // A child that does not clip passes its own overflow on.
        const double ew =
            cn.style.overflow_scroll_x ? cl.width : std::max(cl.width, cl.content_width);
        const double eh =
            cn.style.overflow_scroll_y ? cl.height : std::max(cl.height, cl.content_height);
        const bool in_flow = cn.style.position != Position::Absolute;
        const double end_w = in_flow ? s.padding.right + s.border.right : s.border.right;
        const double end_h = in_flow ? s.padding.bottom + s.border.bottom : s.border.bottom;
        cw = std::max(cw, cl.x + ew + cn.style.margin.right + end_w);
        ch = std::max(ch, cl.y + eh + cn.style.margin.bottom + end_h);
    }
    n.layout.content_width = cw;
    n.layout.content_height = ch;
}

// ---- Tree ----

NodeId Tree::new_leaf(const Style& style) {
    nodes_.push_back(Node{});
    nodes_.back().style = style;
    return NodeId(nodes_.size() - 1);
}

NodeId Tree::new_leaf_with_measure(const Style& style, MeasureFn measure) {
    const NodeId id = new_leaf(style);
    nodes_[id].measure = std::move(measure);
    return id;
}

NodeId Tree::new_node(const Style& style, std::span<const NodeId> children) {
    const NodeId id = new_leaf(style);
    nodes_[id].children.reserve(children.size());
    for (NodeId c : children) add_child(id, c);
    return id;
}

bool Tree::add_child(NodeId parent, NodeId child) {
    if (!contains(parent) || !contains(child) || parent == child) return false;
    for (NodeId a = nodes_[parent].parent; a != kNoNode; a = nodes_[a].parent) {
        if (a == child) return false;
    }
    if (const NodeId old = nodes_[child].parent; old != kNoNode) {
        auto& siblings = nodes_[old].children;
        siblings.erase(std::find(siblings.begin(), siblings.end(), child));
    }
    nodes_[parent].children.push_back(child);
    nodes_[child].parent = parent;
    return true;
}

void Tree::set_style(NodeId node, const Style& style) { nodes_.at(node).style = style; }

const Style& Tree::style(NodeId node) const { return nodes_.at(node).style; }

Style& Tree::style_mut(NodeId node) { return nodes_.at(node).style; }

void Tree::set_measure(NodeId node, MeasureFn measure) {
    if (contains(node)) nodes_[node].measure = std::move(measure);
}

std::span<const NodeId> Tree::children(NodeId node) const {
    if (!contains(node)) return {};
    return nodes_[node].children;
}

std::optional<NodeId> Tree::first_child(NodeId node) const {
    if (!contains(node) || nodes_[node].children.empty()) return std::nullopt;
    return nodes_[node].children.front();
}

std::optional<NodeId> Tree::parent(NodeId node) const {
    if (!contains(node) || nodes_[node].parent == kNoNode) return std::nullopt;
    return nodes_[node].parent;
}

void Tree::clear() {
    nodes_.clear();
    last_measure_calls_ = 0;
}

std::optional<ComputedLayout> Tree::layout(NodeId node) const {
    if (!contains(node)) return std::nullopt;
    return nodes_[node].layout;
}

void Tree::compute(NodeId root, AvailableSpace width, AvailableSpace height) {
    Engine::run(*this, root, width, height, true);
}

// For tests (declared there): Tree::compute with every size and measure question answered
// afresh and every size pass working out both sides. Its results must equal Tree::compute's.
void compute_unmemoised(Tree& tree, NodeId root, AvailableSpace width, AvailableSpace height);
void compute_unmemoised(Tree& tree, NodeId root, AvailableSpace width, AvailableSpace height) {
    Engine::run(tree, root, width, height, false);
}

void Engine::run(Tree& t, NodeId root, AvailableSpace width, AvailableSpace height, bool memo) {
    if (!t.contains(root)) return;
    // A new epoch invalidates every memo entry without touching the nodes.
    if (++t.epoch_ == 0) {
        for (auto& m : t.memo_) m.epoch = 0;
        t.epoch_ = 1;
    }
    if (t.memo_.size() < t.nodes_.size()) t.memo_.resize(t.nodes_.size());
    Engine engine(t);
    engine.use_memo_ = memo;
    const Style& s = t.nodes_[root].style;
    if (s.display_none) {
        engine.hide_subtree(root);
        t.last_measure_calls_ = 0;
        return;
    }
    Input in;
    in.parent_w = width.is_definite() ? Opt(width.value) : std::nullopt;
    in.parent_h = height.is_definite() ? Opt(height.value) : std::nullopt;
    in.avail_w = width;
    in.avail_h = height;
    // Like a block in a viewport, an auto-width root fills a definite width.
    if (s.width.is_auto() && width.is_definite()) {
        const double pbw = s.padding.horizontal() + s.border.horizontal();
        in.known_w = std::max(clamp_to(width.value, resolve(s.min_width, in.parent_w),
                                       resolve(s.max_width, in.parent_w)),
                              pbw);
    }
    const Size sz = engine.compute(root, in, Mode::PerformLayout);
    auto& l = t.nodes_[root].layout;
    l.x = 0.0;
    l.y = 0.0;
    l.width = sz.width;
    l.height = sz.height;
    t.last_measure_calls_ = engine.measure_calls();
}

}  // namespace vyrn_ui::layout
