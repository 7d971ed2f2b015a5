#pragma once
// TextInput: a one-line editable text field with caret, selection, clipboard and placeholder.
//
// Where the text lives: in the field itself, and optionally in a shared text cell
// (`from_state`), in a shared lock-guarded buffer (`with_external_buffer`), and in the pane's
// control document at the on-change path (a Text object or a string scalar). Edits are written
// to all of them; a change made outside (the cell, the buffer or the document) is picked up in
// `sync`.
//
// The secret kind (code 9) shows one bullet per character, keeps its text out of the control
// document, the accessibility tree, copy and cut, and wipes every buffer that held the text
// when it is replaced or the field is dropped.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vyrn_actions/binding.h"
#include "vyrn_ui/local_state.h"
#include "vyrn_ui/text.h"
#include "vyrn_ui/widget/control.h"

namespace vyrn_ui::widget {

// Overwrites a string's whole buffer (size and spare capacity) with zeros in a way the
// compiler cannot drop, then empties it.
void secure_wipe(std::string& s);

// A shared, lock-guarded text edited in place by a field; wiped when the last owner drops it.
struct TextBuffer {
    std::mutex mutex;
    std::string text;
    TextBuffer() = default;
    explicit TextBuffer(std::string t) : text(std::move(t)) {}
    ~TextBuffer() { secure_wipe(text); }
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;
    std::string get() {
        std::lock_guard lock(mutex);
        return text;
    }
};
using SharedTextBuffer = std::shared_ptr<TextBuffer>;

// Input-kind codes; the field behaves the same for all but Secret.
enum class InputKind : uint8_t {
    Text = 0,
    Search = 1,
    Email = 2,
    Url = 3,
    Number = 4,
    Phone = 5,
    Name = 6,
    Host = 7,
    Path = 8,
    Secret = 9,
};

// The clock a focused field's caret blinks by. By default the monotonic clock; in a headless
// run of the launcher (VYRN_UI_HEADLESS or VYRN_UI_SCREENSHOT set) none, so the caret stays
// shown and screenshots are steady. An empty function holds every caret still; a test may
// give its own clock to drive the blink.
using CaretClock = std::function<Deadline()>;
void set_caret_clock(CaretClock clock);
// Half a blink: how long the caret stays shown, and then hidden.
inline constexpr int64_t kCaretBlinkMs = 530;

class TextInput : public ControlBase {
  public:
    TextInput();
    ~TextInput() override;

    // A field that starts with `initial`.
    static std::unique_ptr<TextInput> new_(std::string initial = {});
    // A field whose text is kept outside the control document (give it an external buffer).
    static std::unique_ptr<TextInput> local();
    // A field sharing its text with a cell.
    static std::unique_ptr<TextInput> from_state(LocalState<std::string> cell);

    TextInput& with_id(std::string id);
    TextInput& with_kind(uint8_t code);
    TextInput& with_kind(InputKind kind) { return with_kind(static_cast<uint8_t>(kind)); }
    TextInput& with_placeholder(std::string placeholder);
    TextInput& with_initial_value(std::string text);
    TextInput& with_external_buffer(SharedTextBuffer buffer);
    // The control-document key that receives the text after each edit.
    TextInput& with_on_change_path(std::string key);
    TextInput& with_accessible_name(std::string name);
    // Binds the field to an action taking its text; the field is focusable and editable only
    // while that action is available, and Enter queues an invocation with the text.
    TextInput& on_action(vyrn_actions::ActionBinding<std::string> binding);
    // Width in logical pixels; 0 fills the space the parent gives.
    TextInput& with_width(double width);
    TextInput& with_text_size(double size);
    TextInput& with_disabled(bool disabled);
    // Called on the UI thread after every edit, with the new text (not for the secret kind).
    TextInput& with_on_change(std::function<void(const std::string&)> fn);
    // Called when Enter is pressed.
    TextInput& with_on_submit(std::function<void()> fn);

    // The current text (for the secret kind: the secret itself; callers must not log it).
    const std::string& text() const { return text_; }
    // Replaces the text as if the person had typed it (writes the cell, buffer and document).
    void set_text(std::string text);
    bool is_secret() const { return kind_ == static_cast<uint8_t>(InputKind::Secret); }
    size_t caret() const { return caret_; }
    // Selected byte range [first, second); empty when nothing is selected.
    std::pair<size_t, size_t> selection() const;
    std::string selected_text() const;
    bool pointer_selecting() const { return pointer_selecting_; }
    // Whether the caret is in the shown half of its blink (it is drawn only while focused).
    bool caret_shown() const { return caret_on_; }
    bool focus_gained() const { return focus_gained_; }
    // What is shown: the text, or one bullet per character for the secret kind.
    std::string display_text() const;

    std::string_view type_name() const override { return "vyrn_ui::widget::text_input::TextInput"; }
    std::string_view short_type_name() const override { return "TextInput"; }
    std::optional<std::string> widget_id() const override;
    void set_interaction_environment(const InteractionEnvironment& env) override;
    void sync(SyncContext& ctx) override;
    void build_layout(LayoutPass& pass) override;
    Size measure() const override { return measured_; }
    void apply_layout(const LayoutResults& results, Point origin) override;
    void draw(DrawContext& ctx) override;
    void handle_event(EventContext& ctx) override;
    std::optional<AccessibilityNode> accessibility() const override;
    std::optional<CursorKind> cursor_at(Point p) const override;
    bool is_focusable() const override;
    // A field is never reported disabled as such; whether it takes input is is_focusable.
    bool is_enabled() const override { return true; }
    void set_focus(bool focused) override;
    bool hook_68() const override { return ime_flag_; }
    std::optional<Rect> ime_cursor_rect() const override;
    bool perform_action(AccessibilityAction action) override;
    std::optional<uint8_t> hook_80() const override { return kind_; }
    bool needs_commit() override { return pending_commit_; }
    void on_commit() override { pending_commit_ = false; }
    std::optional<TextReview> text_review() const override;
    std::optional<uint64_t> presence_key() const override;
    bool wants_pointer_capture() const override { return pointer_selecting_; }
    // The next blink of the caret, only while focused and while a clock drives the blink.
    std::optional<Deadline> next_wake_deadline() override;
    // A blink repaints only the caret; anything else repaints the field.
    void take_paint_damage(const Theme& theme, std::vector<Rect>& out) override;
    bool has_paint_damage() const override { return paint_dirty_ || caret_dirty_; }
    bool layout_needs_measure() override;
    void draw_overlay(DrawContext&) override {}
    void adopt_live_state(ControlBase& old) override;

  private:
    void handle_input(EventContext& ctx);
    void edit(size_t from, size_t to, std::string_view insert);
    void replace_text(std::string next);
    void after_edit();
    void move_caret(size_t to, bool extend);
    size_t prev_char(size_t i) const;
    size_t next_char(size_t i) const;
    size_t prev_word(size_t i) const;
    size_t next_word(size_t i) const;
    // The word (or run of other characters) under a text position, as a byte range.
    std::pair<size_t, size_t> word_at(size_t i) const;
    bool word_char_at(size_t i) const;
    // A key or a click: the caret shows at once and the blink starts over.
    void restart_blink();
    size_t display_index(size_t text_index) const;
    size_t text_index(size_t display_index) const;
    TextStyle style() const;
    double text_left() const;
    size_t index_at(TextRenderer& text, double x) const;

    std::string id_;
    std::string text_;
    std::string placeholder_;
    std::string accessible_name_;
    std::optional<LocalState<std::string>> cell_;
    std::string last_cell_;
    SharedTextBuffer buffer_;
    std::optional<std::string> change_path_;
    std::function<void(const std::string&)> on_change_;
    std::function<void()> on_submit_;
    std::optional<vyrn_actions::ActionBinding<std::string>> action_;
    uint8_t kind_ = 0;
    double width_ = 240.0;
    double text_size_ = 14.0;
    bool disabled_ = false;
    bool pointer_selecting_ = false;
    // Layout flags: the field's own size settings changed; the text size changed.
    bool size_dirty_ = true;
    bool font_dirty_ = false;
    bool ime_flag_ = false;
    bool focus_gained_ = false;
    bool pending_commit_ = false;
    bool doc_dirty_ = false;
    bool buffer_seeded_ = false;
    size_t caret_ = 0;
    // Transient editing state that losing focus clears: the selection's extent from the caret
    // (signed, bytes) and the horizontal scroll of long text.
    std::ptrdiff_t selection_extent_ = 0;
    double scroll_x_ = 0.0;
    Size measured_;
    // The blink: shown or hidden, when it next flips, and where the caret was last drawn (the
    // one area a flip repaints).
    bool caret_on_ = true;
    bool caret_dirty_ = false;
    bool reduced_motion_ = false;
    std::optional<Deadline> blink_at_;
    Rect caret_drawn_;
    TextRenderer* renderer_ = nullptr;
};

}  // namespace vyrn_ui::widget
