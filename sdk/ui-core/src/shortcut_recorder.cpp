/*
 * Records a keyboard shortcut and shows it in a fixed-size box. Activation turns recording on;
 * from then on handle_event passes key presses to record_key, which builds the chord text, stores
 * it in current_ and raises pending_write_. The next sync with a document writes that chord out,
 * and otherwise sync takes over a chord that changed in the document. The stored text uses key
 * names such as "Page_Up"; only drawing converts them to friendlier words.
 */
#include "vyrn_ui/widget/shortcut_recorder.h"

#include <cctype>
#include <string_view>
#include <utility>

#include "vyrn_ui/scene.h"
#include "vyrn_ui/text.h"
#include "vyrn_ui/theme.h"
#include "vyrn_ui/widget/text_styles.h"

namespace vyrn_ui::widget {

namespace {
constexpr double kWidth = 180.0;
constexpr double kHeight = 32.0;

// Matching by prefix covers the left and right variants, such as "Shift_L" and "Control_R".
bool is_modifier_name(std::string_view k) {
    for (std::string_view m :
         {"Shift", "Control", "Ctrl", "Alt", "Super", "Meta", "Hyper", "ISO_Level3", "Caps_Lock"}) {
        if (k.starts_with(m)) return true;
    }
    return false;
}

std::string key_name(const Event& e) {
    switch (e.key) {
        case Key::Tab:
            return "Tab";
        case Key::Enter:
            return "Return";
        case Key::Escape:
            return "Escape";
        case Key::Space:
            return "space";
        case Key::Backspace:
            return "BackSpace";
        case Key::Delete:
            return "Delete";
        case Key::Left:
            return "Left";
        case Key::Right:
            return "Right";
        case Key::Up:
            return "Up";
        case Key::Down:
            return "Down";
        case Key::Home:
            return "Home";
        case Key::End:
            return "End";
        case Key::PageUp:
            return "Page_Up";
        case Key::PageDown:
            return "Page_Down";
        case Key::Character: {
            std::string k = e.keysym.empty() ? e.text : e.keysym;
            // Single characters are uppercased so that "k" and "K" give the same chord; longer
            // names such as "comma" keep their spelling. The cast matters because toupper is
            // undefined for negative char values.
            if (k.size() == 1)
                k[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(k[0])));
            return k;
        }
        default:
            return e.keysym;
    }
}
}  // namespace

// Modifiers are added in a fixed order, so one combination gives one text whatever was pressed
// first: Shift, then Ctrl, then k gives "Ctrl+Shift+K". Other event kinds, lone modifiers and keys
// without a name give nothing.
std::optional<std::string> chord_text(const Event& e) {
    if (e.kind != Event::Kind::KeyDown) return std::nullopt;
    if (is_modifier_name(e.keysym)) return std::nullopt;
    std::string key = key_name(e);
    if (key.empty()) return std::nullopt;
    std::string out;
    if (e.modifiers.ctrl) out += "Ctrl+";
    if (e.modifiers.alt) out += "Alt+";
    if (e.modifiers.shift) out += "Shift+";
    if (e.modifiers.super) out += "Super+";
    return out + key;
}

std::string chord_display_text(std::string_view chord) {
    // The key is what follows the last "+", unless the key is "+" itself.
    const size_t cut =
        chord.size() > 1 && chord.back() == '+' ? chord.size() - 1 : chord.rfind('+');
    // For "Ctrl+Page_Up" the cut is at 4, so "Ctrl+" is kept and "Page_Up" is reworded. For
    // "Ctrl++" the cut is the last character, which leaves the key empty and returns the text
    // unchanged.
    const size_t start = cut == std::string_view::npos ? 0 : cut + 1;
    std::string out(chord.substr(0, start));
    std::string_view key = chord.substr(start);
    static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
        {"Return", "Enter"},
        {"BackSpace", "Backspace"},
        {"Prior", "Page Up"},
        {"Next", "Page Down"},
        {"Print", "Print Screen"}};
    for (const auto& [name, shown] : kNamed)
        if (key == name) return out + std::string(shown);
    std::string shown;
    if (key.starts_with("XF86") && key.size() > 4) {
        // "XF86AudioRaiseVolume": the words its capitals start.
        key.remove_prefix(4);
        // A space goes in only where a capital follows a small letter, so "AudioRaiseVolume"
        // becomes "Audio Raise Volume" and a run of capitals stays together.
        for (size_t i = 0; i < key.size(); ++i) {
            if (i > 0 && std::isupper(static_cast<unsigned char>(key[i])) &&
                std::islower(static_cast<unsigned char>(key[i - 1])))
                shown += ' ';
            shown += key[i];
        }
    } else {
        shown = std::string(key);
        for (char& c : shown)
            if (c == '_') c = ' ';
    }
    // The key is empty for a chord that ends in "+", and shown[0] must not be written then.
    if (!shown.empty())
        shown[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(shown[0])));
    return out + shown;
}

ShortcutRecorder::ShortcutRecorder(std::string id, std::string edit_path, std::string current_label,
                                   std::string default_label)
    : id_(std::move(id)),
      edit_path_(std::move(edit_path)),
      current_(std::move(current_label)),
      default_(std::move(default_label)) {}

ShortcutRecorder& ShortcutRecorder::with_unavailable(bool unavailable) {
    set_drawn(unavailable_, unavailable);
    return *this;
}

// Losing focus ends recording and leaves the previous chord in place.
void ShortcutRecorder::set_focus(bool focused) {
    set_focused_flag(focused);
    if (!focused) set_drawn(recording_, false);
}

bool ShortcutRecorder::perform_action(AccessibilityAction action) {
    if (action != AccessibilityAction::Default) return false;
    set_drawn(recording_, true);
    return true;
}

std::optional<CursorKind> ShortcutRecorder::cursor_at(Point p) const {
    if (!rect_.contains(p)) return std::nullopt;
    return CursorKind::Pointer;
}

std::optional<std::string> ShortcutRecorder::tooltip() const {
    if (unavailable_) return std::string("Shortcut unavailable");
    return std::nullopt;
}

std::vector<ControlActionBinding> ShortcutRecorder::control_action_bindings() {
    auto node = accessibility();
    return node ? semantic_action_bindings(*node) : std::vector<ControlActionBinding>{};
}

// A pending chord is written before anything is read; the other way round, the old document value
// would replace what was just recorded. Without a document or a path, pending_write_ stays set for
// a later sync.
void ShortcutRecorder::sync(SyncContext& ctx) {
    crdt::Document* doc = ctx.document;
    if (!doc || edit_path_.empty()) return;
    if (pending_write_) {
        control_doc::write_string(*doc, edit_path_, current_);
        // Remembering the written text keeps the next sync from taking it for an outside change.
        last_doc_ = current_;
        pending_write_ = false;
        return;
    }
    // The pane writes the edit path when it seeds or restores a chord: show what it wrote.
    if (auto v = control_doc::read_string(*doc, edit_path_); v && *v != last_doc_) {
        last_doc_ = *v;
        set_drawn(current_, *v);
    }
}

void ShortcutRecorder::build_layout(LayoutPass& pass) {
    layout::Style s;
    s.width = layout::Dimension::points(kWidth);
    s.height = layout::Dimension::points(kHeight);
    // Keeps the box at its full width when a row runs short of space.
    s.flex_shrink = 0.0;
    pass.register_node(*this, pass.tree().new_leaf(s));
}

void ShortcutRecorder::draw(DrawContext& ctx) {
    const auto& pal = ctx.theme.palette();
    Rect r = ctx.scene.snap(rect_);
    double radius = ctx.theme.control_radius();
    Color fill =
        recording_ ? pal.accent.with_alpha(ctx.theme.is_dark() ? 0.22 : 0.10) : pal.surface_sunken;
    if (!recording_ && hovered_) fill = control_fill(ctx.theme, true, false);
    ctx.scene.fill_rounded(r, radius, fill);
    // A stroke is centred on its path, so the half-unit inset puts the 1.0 wide edge wholly inside
    // the fill. The radius shrinks by the same amount to keep the corners parallel.
    ctx.scene.stroke_rounded(r.inset(0.5), radius - 0.5, recording_ ? pal.accent : pal.edge,
                             {recording_ ? 1.5 : 1.0, true});
    TextStyle st = text_styles::shortcut();
    st.weight = FontWeight::Regular;
    std::string shown;
    Color color = pal.text;
    if (recording_) {
        shown = "Press a shortcut…";
        color = pal.accent;
    } else if (current_.empty()) {
        shown = "Disabled";
        color = pal.text_secondary;
    } else {
        shown = chord_display_text(current_);
        st.weight = text_styles::shortcut().weight;
        st.monospace = false;
    }
    // While recording, the prompt keeps its accent colour even if the shortcut is unavailable.
    if (unavailable_ && !recording_) color = pal.text_disabled;
    auto m = ctx.text.measure(shown, st);
    // Text is centred, but its width counts as at most the box less 16. In a box 180 wide, long
    // text therefore starts 8 from the left edge and is given 164.
    ctx.text.draw_text(ctx.scene, shown, st,
                       {r.x0 + (r.width() - std::min(m.size.width, r.width() - 16)) / 2,
                        r.y0 + (r.height() - m.size.height) / 2},
                       color, r.width() - 16);
    if (focused_) draw_focus_ring(ctx, r, radius);
}

void ShortcutRecorder::handle_event(EventContext& ctx) {
    // Recording comes ahead of activation, so Space and Enter can be recorded instead of
    // activating the control again.
    if (ctx.event.kind == Event::Kind::KeyDown && recording_) {
        record_key(ctx);
        return;
    }
    // Recording starts at once on a press, and from Space or Enter without modifiers.
    handle_activation_event(ctx, {.on_press = true, .bare_keys_only = true});
}

// Only bare Escape and bare Tab end recording without a chord; with a modifier, as in Ctrl+Tab,
// they are recorded like other keys.
void ShortcutRecorder::record_key(EventContext& ctx) {
    const Event& e = ctx.event;
    // Returns without consuming, which leaves the key to other handlers.
    if (!focused_) return;
    if (e.key == Key::Escape && !e.modifiers.any()) {
        set_drawn(recording_, false);
        ctx.consume();
        return;
    }
    if (e.key == Key::Tab && !e.modifiers.any()) {
        set_drawn(recording_, false);  // Tab still moves focus on, so the recorder is never a trap
        return;
    }
    auto chord = chord_text(e);
    if (!chord) {
        ctx.consume();  // a lone modifier: keep waiting for the key
        return;
    }
    current_ = *chord;
    recording_ = false;
    mark_paint_dirty();
    // The document is not reachable from here, so the write waits for sync.
    pending_write_ = true;
    ctx.consume();
}

std::optional<AccessibilityNode> ShortcutRecorder::accessibility() const {
    // An empty chord is announced as "Disabled", while the value below stays empty.
    AccessibilityNode n(AccessibilityRole::Button,
                        current_.empty() ? std::string("Disabled") : current_);
    n.identifier = id_;
    n.value = current_;
    if (!default_.empty()) n.description = "Default: " + default_;
    n.focused = focused_;
    n.focusable = true;
    n.selected = recording_;
    return n;
}

// Carries an unfinished recording over from the control this one replaces. old must be a
// ShortcutRecorder, since the cast is unchecked.
void ShortcutRecorder::adopt_live_state(ControlBase& old) {
    ControlBase::adopt_live_state(old);
    auto& o = static_cast<ShortcutRecorder&>(old);
    recording_ = o.recording_;
    // Without this, a chord recorded but not yet synced would be lost with the old control.
    if (o.pending_write_) {
        current_ = o.current_;
        pending_write_ = true;
    }
    mark_paint_dirty();
}

}  // namespace vyrn_ui::widget
