/*
 * Holds a one-line text field as UTF-8 with a byte-offset caret and a signed distance from the
 * caret to the selection's other end. Input events change the text through edit and the caret
 * through move_caret; after_edit then passes a new text on to the bound cell, the shared buffer,
 * the document flag and the callback. In the other direction, sync takes in changes made outside
 * the field and also drives the caret's blink. Drawing and hit testing work on a display string,
 * which in a secret field is one bullet per character, so offsets are converted between the two
 * strings on the way in and out.
 */
#include "vyrn_ui/widget/text_input.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "vyrn_ui/scene.h"
#include "vyrn_ui/theme.h"

namespace vyrn_ui::widget {

namespace {

// Display offsets in a secret field are multiples of this length, and both index conversions rely
// on it.
constexpr std::string_view kBullet = "\xE2\x80\xA2";  // U+2022, three bytes
constexpr double kPadX = 10.0;
constexpr double kInputHeight = 34.0;

// Continuation bytes have the top bits 10 (0x80 to 0xBF), so ASCII and lead bytes give false.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Counts the characters that start within the first `upto` bytes. For "é1" (C3 A9 31), 3 gives 2;
// an `upto` past the end counts the whole string.
size_t char_count(std::string_view s, size_t upto) {
    size_t n = 0;
    for (size_t i = 0; i < upto && i < s.size(); ++i) {
        if (!is_continuation(static_cast<unsigned char>(s[i]))) ++n;
    }
    return n;
}

// The code point starting at byte i (a lead byte); a broken sequence reads as its first byte.
char32_t decode_at(std::string_view s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the length: 0xE2 >> 4 is 0xE, so three bytes. A stray
    // continuation byte matches no pattern and counts as one.
    int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off by the end of the string returns here, which keeps the loop below from
    // reading past it.
    if (len == 1 || i + size_t(len) > s.size()) return c;
    // The shift leaves the lead byte's payload bits: 0x1F, 0x0F or 0x07 for two, three or four
    // bytes. For E2 80 A2 the value grows from 0x2 to 0x80 to 0x2022.
    char32_t cp = c & (0x7F >> len);
    for (int k = 1; k < len; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + size_t(k)]) & 0x3F);
    return cp;
}

// Letters, digits and the underscore, in any script. Outside ASCII everything counts as a
// letter except the blocks of spaces, punctuation and symbols people type between words.
bool is_word_code_point(char32_t c) {
    if (c < 0x80) return std::isalnum(static_cast<int>(c)) || c == '_';
    if (c < 0xC0) return c == 0xAA || c == 0xB5 || c == 0xBA;  // Latin-1 signs, but not its letters
    if (c == 0xD7 || c == 0xF7) return false;                  // multiplication and division
    if (c >= 0x2000 && c <= 0x2BFF) return false;              // punctuation, arrows, maths, shapes
    if (c >= 0x3000 && c <= 0x303F) return false;              // CJK spaces and punctuation
    if (c >= 0xFF01 && c <= 0xFF0F) return false;              // full-width punctuation
    if (c == 0xFEFF) return false;
    if (c >= 0x1F000 && c <= 0x1FAFF) return false;  // emoji and pictographs
    return true;
}

// Adds in 64 bits and carries whole seconds: 1 s 800000000 ns plus 500 ms is 1300000000 ns, which
// becomes 2 s 300000000 ns. `ms` is expected not to be negative, since the remainder is stored
// unsigned.
Deadline plus_ms(Deadline d, int64_t ms) {
    int64_t ns = int64_t(d.nanos) + ms * 1000000;
    d.seconds += ns / 1000000000;
    d.nanos = uint32_t(ns % 1000000000);
    return d;
}

// Unset, empty and exactly "0" count as off; other values, even "false", count as on.
bool env_set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v && std::string_view(v) != "0";
}

// Returns a reference to the one clock that the fields share, so set_caret_clock can replace it.
// The environment is read once, at the first call. An empty clock means that carets do not blink.
CaretClock& caret_clock() {
    // A headless run of the launcher holds the caret still so that its frames are steady.
    static CaretClock clock = env_set("VYRN_UI_HEADLESS") || env_set("VYRN_UI_SCREENSHOT")
                                  ? CaretClock{}
                                  : CaretClock{[] { return Deadline::now(); }};
    return clock;
}

// Keeps what a one-line field can hold: no control characters, no line breaks.
std::string clean_insert(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (char c : in) {
        unsigned char u = static_cast<unsigned char>(c);
        // Each break becomes its own space, so "a\r\nb" turns into "a", two spaces and "b". Bytes
        // from 0x80 up pass the test below, which keeps multi-byte characters whole.
        if (u == '\n' || u == '\r' || u == '\t') {
            out.push_back(' ');
        } else if (u >= 0x20 && u != 0x7F) {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

// With an empty clock, a focused field shows a steady caret from its next sync on.
void set_caret_clock(CaretClock clock) { caret_clock() = std::move(clock); }

// Overwrites the whole capacity and not just the current size, because an earlier, longer text can
// leave bytes beyond it. The writes go through a volatile pointer so that the compiler does not
// drop them as having no effect.
void secure_wipe(std::string& s) {
    if (s.capacity() > 0) {
        volatile char* p = s.data();
        for (size_t i = 0; i < s.capacity(); ++i) p[i] = 0;
    }
    s.clear();
}

TextInput::TextInput() = default;

TextInput::~TextInput() {
    secure_wipe(text_);
    secure_wipe(last_cell_);
}

std::unique_ptr<TextInput> TextInput::new_(std::string initial) {
    auto t = std::make_unique<TextInput>();
    t->with_initial_value(std::move(initial));
    return t;
}

std::unique_ptr<TextInput> TextInput::local() { return std::make_unique<TextInput>(); }

std::unique_ptr<TextInput> TextInput::from_state(LocalState<std::string> cell) {
    auto t = std::make_unique<TextInput>();
    // Remembering the value read here lets the first sync see an unchanged cell and leave the
    // caret alone. The read has to come before the cell is moved into the field.
    t->last_cell_ = cell.get();
    t->text_ = t->last_cell_;
    t->caret_ = t->text_.size();
    t->cell_ = std::move(cell);
    return t;
}

TextInput& TextInput::with_id(std::string id) {
    id_ = std::move(id);
    return *this;
}
TextInput& TextInput::with_kind(uint8_t code) {
    set_drawn(kind_, code);
    if (is_secret()) {
        // Room up front so typing a password rarely reallocates (each reallocation is wiped).
        std::string next;
        // Reserves twice the present length but at least 64 bytes: a text of 40 bytes gets 80, one
        // of 10 gets 64.
        next.reserve(std::max<size_t>(64, text_.size() * 2));
        // A copy, since moving text_ in would bring its old allocation along and lose the room
        // just reserved. The old buffer is wiped before the swap hands it to `next` to be freed.
        next = text_;
        secure_wipe(text_);
        text_.swap(next);
    }
    return *this;
}
TextInput& TextInput::with_placeholder(std::string placeholder) {
    set_drawn(placeholder_, std::move(placeholder));
    size_dirty_ = true;
    return *this;
}
// Unlike set_text this does not go through after_edit, so neither the cell, the buffer nor the
// callback hears of the initial value.
TextInput& TextInput::with_initial_value(std::string text) {
    replace_text(clean_insert(text));
    if (is_secret()) secure_wipe(text);
    caret_ = text_.size();
    selection_extent_ = 0;
    return *this;
}
// The buffer is just stored here; whether its text or the field's wins is settled at the next
// sync.
TextInput& TextInput::with_external_buffer(SharedTextBuffer buffer) {
    buffer_ = std::move(buffer);
    return *this;
}
TextInput& TextInput::with_on_change_path(std::string key) {
    change_path_ = std::move(key);
    return *this;
}
TextInput& TextInput::with_accessible_name(std::string name) {
    accessible_name_ = std::move(name);
    return *this;
}
TextInput& TextInput::on_action(vyrn_actions::ActionBinding<std::string> binding) {
    // The ids are read out first because the next line moves the binding away. Once binding_ is
    // set, the field can take the focus only while available_ is true.
    binding_ = ActionBindingInfo{binding.resource_id(), binding.action()};
    action_ = std::move(binding);
    return *this;
}
// A width of zero or less makes build_layout fill the row instead.
TextInput& TextInput::with_width(double width) {
    set_drawn(width_, width);
    size_dirty_ = true;
    return *this;
}
TextInput& TextInput::with_text_size(double size) {
    set_drawn(text_size_, size);
    font_dirty_ = true;
    return *this;
}
TextInput& TextInput::with_disabled(bool disabled) {
    set_drawn(disabled_, disabled);
    if (disabled) set_focused_flag(false);
    return *this;
}
// The callback does not run for a secret field; after_edit skips it there.
TextInput& TextInput::with_on_change(std::function<void(const std::string&)> fn) {
    on_change_ = std::move(fn);
    return *this;
}
// Runs on Enter in a secret field too, where the bound action is held back. It is handed no text.
TextInput& TextInput::with_on_submit(std::function<void()> fn) {
    on_submit_ = std::move(fn);
    return *this;
}

// Fields without an id share the name "text_input", which is also what presence_key passes on for
// them.
std::optional<std::string> TextInput::widget_id() const {
    return id_.empty() ? std::string("text_input") : id_;
}

// Counts as an edit: after_edit runs even when the text is the same as before, so the callback may
// fire without a difference.
void TextInput::set_text(std::string text) {
    replace_text(clean_insert(text));
    if (is_secret()) secure_wipe(text);
    caret_ = text_.size();
    selection_extent_ = 0;
    after_edit();
}

// The anchor is the caret plus the signed extent, and the result is put in order: caret 5 with
// extent -3 and caret 2 with extent 3 both give {2, 5}. The anchor is clamped in case the text has
// become shorter; caret_ is expected to be within the text already.
std::pair<size_t, size_t> TextInput::selection() const {
    size_t anchor = static_cast<size_t>(static_cast<std::ptrdiff_t>(caret_) + selection_extent_);
    anchor = std::min(anchor, text_.size());
    return {std::min(anchor, caret_), std::max(anchor, caret_)};
}

std::string TextInput::selected_text() const {
    auto [a, b] = selection();
    return text_.substr(a, b - a);
}

// A secret shows one bullet per code point, whatever its byte length: "aé" is three bytes of text
// and six bytes of display.
std::string TextInput::display_text() const {
    if (!is_secret()) return text_;
    std::string out;
    size_t n = char_count(text_, text_.size());
    out.reserve(n * kBullet.size());
    for (size_t i = 0; i < n; ++i) out += kBullet;
    return out;
}

// Converts a text offset to a display offset. In the secret "aé", offset 3 lies after two
// characters and so becomes 6.
size_t TextInput::display_index(size_t i) const {
    if (!is_secret()) return i;
    return char_count(text_, i) * kBullet.size();
}

// The inverse of display_index: display offset 6 in the secret "aé" is two characters, stepped
// over as 0, 1, 3. Offsets past the end stop at the text's size.
size_t TextInput::text_index(size_t d) const {
    if (!is_secret()) return std::min(d, text_.size());
    size_t chars = d / kBullet.size();
    size_t i = 0;
    while (i < text_.size() && chars > 0) {
        i = next_char(i);
        --chars;
    }
    return i;
}

// Steps back over continuation bytes to the start of the character before: in "aé" (61 C3 A9), 3
// goes to 1. At 0 it stays there, so callers need no check of their own.
size_t TextInput::prev_char(size_t i) const {
    if (i == 0) return 0;
    --i;
    while (i > 0 && is_continuation(static_cast<unsigned char>(text_[i]))) --i;
    return i;
}

// Moves at least one byte unless already at the end, so loops built on it finish even on broken
// UTF-8.
size_t TextInput::next_char(size_t i) const {
    if (i >= text_.size()) return text_.size();
    ++i;
    while (i < text_.size() && is_continuation(static_cast<unsigned char>(text_[i]))) ++i;
    return i;
}

// `i` must be the start of a character, as decode_at expects a lead byte. The end of the text
// counts as no word character.
bool TextInput::word_char_at(size_t i) const {
    return i < text_.size() && is_word_code_point(decode_at(text_, i));
}

// Goes back over separators first and then over the word before them: in "foo bar " offset 8 moves
// to 7 and then to 4.
size_t TextInput::prev_word(size_t i) const {
    // A secret's word boundaries would tell its shape; it moves to the start instead.
    if (is_secret()) return 0;
    while (i > 0 && !word_char_at(prev_char(i))) i = prev_char(i);
    while (i > 0 && word_char_at(prev_char(i))) i = prev_char(i);
    return i;
}

// Skips separators and then a word, so it stops at the word's end: in "foo bar" 0 goes to 3, and 3
// goes to 7.
size_t TextInput::next_word(size_t i) const {
    if (is_secret()) return text_.size();
    size_t n = text_.size();
    while (i < n && !word_char_at(i)) i = next_char(i);
    while (i < n && word_char_at(i)) i = next_char(i);
    return i;
}

// Returns the run of like characters around `i`, be it a word or the separators between words. In
// "ab, c" offset 1 gives {0, 2} and offset 3 gives {2, 4}.
std::pair<size_t, size_t> TextInput::word_at(size_t i) const {
    size_t n = text_.size();
    if (n == 0) return {0, 0};
    i = std::min(i, n);
    while (i > 0 && i < n && is_continuation(static_cast<unsigned char>(text_[i]))) --i;
    // A position just after a word (the pointer on a letter's right half) belongs to that word.
    size_t at = i;
    // At the end of the text there is no character to look at, so the last one is taken. In "ab,
    // c" offset 2 is the comma, but the "b" before it is a word character, so the word {0, 2} is
    // chosen.
    if (at == n || (!word_char_at(at) && at > 0 && word_char_at(prev_char(at)))) at = prev_char(at);
    bool word = word_char_at(at);
    size_t a = at;
    size_t b = next_char(at);
    while (a > 0 && word_char_at(prev_char(a)) == word) a = prev_char(a);
    while (b < n && word_char_at(b) == word) b = next_char(b);
    return {a, b};
}

// Sets the text alone. caret_ and selection_extent_ may then point past its end, so the callers
// here set both right afterwards.
void TextInput::replace_text(std::string next) {
    mark_paint_dirty();
    if (is_secret()) {
        // Build the new text in a fresh buffer and wipe the old one, so no stale copy of the
        // secret stays behind in freed memory.
        std::string fresh;
        // Enough room for the append to fit without reallocating, with spare for later typing: 30
        // bytes get at least 64, 50 get at least 100. Counting the old capacity keeps the buffer
        // from shrinking.
        fresh.reserve(std::max<size_t>({64, next.size() * 2, text_.capacity()}));
        fresh.append(next);
        secure_wipe(next);
        secure_wipe(text_);
        text_.swap(fresh);
    } else {
        text_ = std::move(next);
    }
}

// Every change by typing, pasting, cutting or deleting comes through here: it replaces the bytes
// from `from` to `to` with the cleaned insert and leaves the caret after it.
void TextInput::edit(size_t from, size_t to, std::string_view insert) {
    from = std::min(from, text_.size());
    // An end before the start becomes an empty range at the start: from 5 to 2 inserts at 5.
    to = std::min(std::max(from, to), text_.size());
    std::string cleaned = clean_insert(insert);
    // Nothing would change, so nobody is notified. With a non-empty range the edit goes on even if
    // the insert cleans to nothing, and the range is deleted.
    if (from == to && cleaned.empty()) return;
    if (is_secret()) {
        std::string next;
        // The new secret is put together in its own buffer, since growing text_ in place could
        // free the old allocation unwiped. The reserved room covers the three appends.
        next.reserve(std::max<size_t>({64, (text_.size() + cleaned.size()) * 2}));
        next.append(text_, 0, from);
        next.append(cleaned);
        next.append(text_, to, std::string::npos);
        replace_text(std::move(next));
    } else {
        text_.replace(from, to - from, cleaned);
    }
    // Uses the cleaned length, which can be less than that of `insert`. It has to be read before
    // secure_wipe empties `cleaned` below.
    caret_ = from + cleaned.size();
    selection_extent_ = 0;
    if (is_secret()) secure_wipe(cleaned);
    after_edit();
}

void TextInput::after_edit() {
    mark_paint_dirty();
    caret_ = std::min(caret_, text_.size());
    if (cell_) {
        if (is_secret()) secure_wipe(last_cell_);
        // Recorded along with publishing, so that the next sync finds the cell equal to last_cell_
        // and does not take the field's own edit for an outside change, which would send the caret
        // to the end.
        last_cell_ = text_;
        cell_->publish(text_);
    }
    if (buffer_) {
        // The text is shared, so it is touched under the buffer's mutex; the lock ends with this
        // block, before the callback runs.
        std::lock_guard lock(buffer_->mutex);
        if (is_secret()) secure_wipe(buffer_->text);
        buffer_->text = text_;
    }
    // No document is at hand here, so the write is left to the next sync. Neither the document nor
    // the callback receives a secret.
    if (change_path_ && !is_secret()) doc_dirty_ = true;
    if (on_change_ && !is_secret()) on_change_(text_);
}

// Moves the caret without marking the field for repaint; handle_event does that by comparing the
// caret and extent before and after.
void TextInput::move_caret(size_t to, bool extend) {
    to = std::min(to, text_.size());
    if (extend) {
        // The anchor is worked out from the old caret before it moves, then expressed relative to
        // the new one. With caret 5 and extent -3 the anchor is 2, and moving to 8 makes the
        // extent -6.
        size_t anchor =
            static_cast<size_t>(static_cast<std::ptrdiff_t>(caret_) + selection_extent_);
        caret_ = to;
        selection_extent_ =
            static_cast<std::ptrdiff_t>(anchor) - static_cast<std::ptrdiff_t>(caret_);
    } else {
        caret_ = to;
        selection_extent_ = 0;
    }
}

void TextInput::set_interaction_environment(const InteractionEnvironment& env) {
    store_environment(env, true);
}

void TextInput::sync(SyncContext& ctx) {
    // Kept for ime_cursor_rect, which is not handed a renderer.
    if (ctx.text) renderer_ = ctx.text;
    if (ctx.theme) reduced_motion_ = ctx.theme->reduced_motion();
    if (focused_) {
        const CaretClock& clock = caret_clock();
        // Without a clock or with reduced motion the caret stays on. restart_blink is called just
        // when a deadline is still set or the caret is hidden, so a steady caret costs nothing.
        if (!clock || reduced_motion_) {
            if (blink_at_ || !caret_on_) restart_blink();
        } else if (!blink_at_) {
            restart_blink();
        } else if (Deadline now = clock(); now >= *blink_at_) {
            caret_on_ = !caret_on_;
            caret_dirty_ = true;
            // Counted from now and not from the missed deadline, so a late sync toggles the caret
            // once instead of catching up.
            blink_at_ = plus_ms(now, kCaretBlinkMs);
        }
    }
    crdt::Document* doc = ctx.document;
    // The field's own edit goes out before anything is read. Reading first would bring back the
    // document's older text over what was just typed.
    if (doc_dirty_) {
        if (doc && change_path_ && !is_secret())
            control_doc::write_text(*doc, *change_path_, text_);
        doc_dirty_ = false;
        return;
    }
    // Takes in an outside value without after_edit, so it is not published back to where it came
    // from. The old caret means nothing in the new text, so it goes to the end and the selection
    // is dropped.
    auto adopt = [this](std::string value) {
        replace_text(clean_insert(value));
        if (is_secret()) secure_wipe(value);
        caret_ = text_.size();
        selection_extent_ = 0;
    };
    // The sources are asked in the order cell, buffer, document, and the first one that differs
    // ends the sync.
    if (cell_) {
        std::string v = cell_->get();
        if (v != last_cell_) {
            if (is_secret()) secure_wipe(last_cell_);
            // Must happen before `v` is moved into the field on the next line.
            last_cell_ = v;
            adopt(std::move(v));
            if (buffer_) {
                std::lock_guard lock(buffer_->mutex);
                if (is_secret()) secure_wipe(buffer_->text);
                buffer_->text = text_;
            }
            // The document still holds the old text, and a later sync would read it back over the
            // cell's value.
            if (change_path_ && !is_secret() && doc)
                control_doc::write_text(*doc, *change_path_, text_);
            return;
        } else if (is_secret()) {
            // `v` is a copy of the secret, so it is wiped even though the cell has not changed.
            secure_wipe(v);
        }
    }
    if (buffer_ && !buffer_seeded_) {
        // The first look at a buffer: a field given a text of its own fills an empty buffer;
        // otherwise the buffer's text is the field's.
        buffer_seeded_ = true;
        std::lock_guard lock(buffer_->mutex);
        if (buffer_->text.empty() && !text_.empty()) buffer_->text = text_;
    }
    if (buffer_) {
        std::unique_lock lock(buffer_->mutex);
        if (buffer_->text != text_) {
            // Copied under the lock and taken in after the unlock, so the mutex is not held while
            // the field replaces its text.
            std::string v = buffer_->text;
            lock.unlock();
            adopt(std::move(v));
            return;
        }
    }
    if (doc && change_path_ && !is_secret()) {
        if (auto v = control_doc::read_text(*doc, *change_path_); v && *v != text_)
            adopt(std::move(*v));
    }
}

// Drawing, hit testing and the input method's rectangle share this style; with differing ones
// their offsets would not agree.
TextStyle TextInput::style() const {
    TextStyle s;
    s.size = text_size_;
    return s;
}

void TextInput::build_layout(LayoutPass& pass) {
    renderer_ = &pass.text();
    layout::Style s;
    // Text size 14 at scale 1 needs ceil(17.5) + 14 = 32, so the minimum of 34 applies; at scale 2
    // it is 35 + 14 = 49.
    double h =
        std::max(kInputHeight, std::ceil(text_size_ * 1.25 * pass.text().text_scale()) + 14.0);
    s.height = layout::Dimension::points(h);
    if (width_ > 0) {
        // A set width may shrink in a tight row, down to 120 or to itself if smaller: 300 can go
        // to 120, while 90 stays at 90.
        s.width = layout::Dimension::points(width_);
        s.flex_shrink = 1.0;
        s.min_width = layout::Dimension::points(std::min(width_, 120.0));
    } else {
        // Without a set width the field fills its row and grows, but keeps at least 80.
        s.width = layout::Dimension::percent(1.0);
        s.flex_grow = 1.0;
        s.min_width = layout::Dimension::points(80.0);
    }
    measured_ = {width_ > 0 ? width_ : 80.0, h};
    auto node = pass.tree().new_leaf(s);
    pass.register_node(*this, node);
}

void TextInput::apply_layout(const LayoutResults& results, Point origin) {
    ControlBase::apply_layout(results, origin);
    size_dirty_ = false;
    font_dirty_ = false;
}

bool TextInput::layout_needs_measure() {
    // An empty rectangle means that the field has not been given a place yet.
    if (rect_.is_zero()) return true;
    return size_dirty_ || font_dirty_;
}

double TextInput::text_left() const { return rect_.x0 + kPadX; }

size_t TextInput::index_at(TextRenderer& text, double x) const {
    std::string shown = display_text();
    // Turns the pointer's position into one within the text. With the field at 100, padding 10 and
    // scroll 20, a pointer at 150 is at 150 - 110 + 20 = 60.
    size_t d = text.index_for_x(shown, style(), x - text_left() + scroll_x_);
    // With three-byte bullets, offset 4 rounds to 3 and offset 5 to 6, which text_index can then
    // divide evenly.
    if (is_secret()) {
        // Snap to a bullet boundary.
        d = (d + kBullet.size() / 2) / kBullet.size() * kBullet.size();
        secure_wipe(shown);
    }
    return text_index(d);
}

// A field with a bound action follows that action's availability; one without is usable whenever
// it is not disabled.
bool TextInput::is_focusable() const {
    if (disabled_) return false;
    if (!binding_) return true;
    return available_;
}

void TextInput::set_focus(bool focused) {
    // Set on the change from unfocused to focused, so focusing a focused field again does not
    // count as a gain.
    if (focused && !focused_) focus_gained_ = true;
    set_focused_flag(focused);
    ime_flag_ = focused;
    // Losing the focus drops the selection and scrolls back to the start, but keeps the caret's
    // position. The caret is left switched on for the next focus, and clearing caret_drawn_ makes
    // a blink before the next drawing repaint the whole field.
    if (!focused) {
        selection_extent_ = 0;
        scroll_x_ = 0.0;
        pointer_selecting_ = false;
        blink_at_.reset();
        caret_on_ = true;
        caret_dirty_ = false;
        caret_drawn_ = {};
    } else {
        // Has to follow set_focused_flag, because restart_blink sets a deadline only when focused_
        // is true.
        restart_blink();
    }
}

// Shows the caret and gives it a full interval before it next hides, so it stays visible while
// someone types. A repaint is asked for just when it was hidden.
void TextInput::restart_blink() {
    if (!caret_on_) {
        caret_on_ = true;
        caret_dirty_ = true;
    }
    const CaretClock& clock = caret_clock();
    if (focused_ && clock && !reduced_motion_)
        blink_at_ = plus_ms(clock(), kCaretBlinkMs);
    else
        blink_at_.reset();
}

// A steady caret has no deadline, so the field then asks for no wake-up.
std::optional<Deadline> TextInput::next_wake_deadline() {
    if (!focused_) return std::nullopt;
    return blink_at_;
}

void TextInput::take_paint_damage(const Theme& theme, std::vector<Rect>& out) {
    // A full repaint covers the caret as well, so its separate damage is dropped.
    if (paint_dirty_) {
        caret_dirty_ = false;
        ControlBase::take_paint_damage(theme, out);
        return;
    }
    // From here on just the blink needs painting, so the damage can be limited to where the caret
    // was last drawn. Moves and edits have set paint_dirty_ and were dealt with above.
    if (!caret_dirty_) return;
    caret_dirty_ = false;
    // Never drawn focused yet: the whole field, which draws the caret where it belongs.
    if (caret_drawn_.is_zero())
        out.push_back(rect_.inset(-paint_margin(theme)));
    else {
        out.push_back(paint_area(caret_drawn_, 1.0));
    }
}

std::optional<CursorKind> TextInput::cursor_at(Point p) const {
    if (disabled_) return std::nullopt;
    if (binding_ && !available_) return std::nullopt;
    if (!rect_.contains(p)) return std::nullopt;
    return CursorKind::Text;
}

std::optional<Rect> TextInput::ime_cursor_rect() const {
    // renderer_ stays null until a sync or a layout pass has supplied one.
    if (!focused_ || !renderer_) return std::nullopt;
    double x = renderer_->x_for_index(display_text(), style(), display_index(caret_));
    double cx = text_left() + x - scroll_x_;
    return Rect{cx, rect_.y0 + 6, cx + 1, rect_.y1 - 6};
}

bool TextInput::perform_action(AccessibilityAction action) {
    if (!is_focusable()) return false;
    if (action == AccessibilityAction::Default || action == AccessibilityAction::Focus) {
        set_focus(true);
        return true;
    }
    return false;
}

std::optional<TextReview> TextInput::text_review() const {
    return TextReview{display_text(), display_index(caret_)};
}

std::optional<uint64_t> TextInput::presence_key() const {
    return widget_key(widget_id().value_or("text_input"));
}

std::optional<AccessibilityNode> TextInput::accessibility() const {
    AccessibilityNode n(AccessibilityRole::TextInput,
                        !accessible_name_.empty() ? accessible_name_ : placeholder_);
    fill_accessibility(n);
    n.focusable = is_focusable();
    // This also reports a field as disabled when its bound action is unavailable.
    n.disabled = !is_focusable();
    if (is_secret()) {
        // Never the secret; not even its length.
        n.description = "secret";
    } else {
        n.value = text_;
    }
    return n;
}

void TextInput::handle_event(EventContext& ctx) {
    // Selecting all or by double click moves the caret without an edit.
    size_t caret = caret_;
    std::ptrdiff_t extent = selection_extent_;
    // Noted beforehand so that an event which arrived already handled does not restart this
    // field's blink.
    bool handled = ctx.handled;
    handle_input(ctx);
    if (caret_ != caret || selection_extent_ != extent) mark_paint_dirty();
    if (focused_ && ctx.handled && !handled) restart_blink();
}

void TextInput::handle_input(EventContext& ctx) {
    const Event& e = ctx.event;
    bool inside = rect_.contains(e.position);
    bool usable = is_focusable();
    switch (e.kind) {
        case Event::Kind::PointerMove:
            set_hovered(inside);
            // `inside` is not asked for here, so a drag goes on selecting after the pointer has
            // left the field.
            if (pointer_selecting_ && ctx.text) {
                move_caret(index_at(*ctx.text, e.position.x), true);
                ctx.consume();
            }
            return;
        case Event::Kind::PointerLeave:
            set_hovered(false);
            return;
        case Event::Kind::PointerDown:
            if (!inside || e.button != 1 || !usable) return;
            ctx.request_focus(this);
            if (!focused_) set_focus(true);
            if (e.clicks >= 3 || (e.clicks == 2 && is_secret())) {
                // Three clicks take the whole line; so do two in a secret, whose words would
                // show its structure.
                caret_ = text_.size();
                // Caret at the end and anchor at 0: for a text of 5 bytes the extent is -5.
                selection_extent_ = -static_cast<std::ptrdiff_t>(text_.size());
                pointer_selecting_ = false;
            } else if (e.clicks == 2) {
                // Without a renderer the pointer cannot be mapped to a character, so the word at
                // the present caret is taken.
                auto [a, b] = word_at(ctx.text ? index_at(*ctx.text, e.position.x) : caret_);
                caret_ = b;
                selection_extent_ = static_cast<std::ptrdiff_t>(a) - static_cast<std::ptrdiff_t>(b);
                pointer_selecting_ = false;
            } else if (ctx.text) {
                // With Shift the old anchor stays and the selection reaches to the click; without
                // it the caret just moves there. Later moves extend from that anchor until the
                // button is released.
                move_caret(index_at(*ctx.text, e.position.x), e.modifiers.shift);
                pointer_selecting_ = true;
            }
            ctx.consume();
            return;
        case Event::Kind::PointerUp:
            if (pointer_selecting_) {
                pointer_selecting_ = false;
                ctx.consume();
            }
            return;
        case Event::Kind::TextInput:
            if (!focused_ || !usable) return;
            if (!e.text.empty()) {
                auto [a, b] = selection();
                // Typed text replaces the selection; with none, a and b are equal and it is
                // inserted at the caret.
                edit(a, b, e.text);
            }
            ctx.consume();
            return;
        case Event::Kind::KeyDown:
            break;
        default:
            return;
    }
    if (!focused_ || !usable) return;

    const Modifiers& m = e.modifiers;
    auto [sa, sb] = selection();
    bool has_sel = sa != sb;
    switch (e.key) {
        case Key::Left:
            // A plain arrow with a selection closes it at the edge on that side and does not move
            // a further step, even with Ctrl.
            if (has_sel && !m.shift)
                move_caret(sa, false);
            else
                move_caret(m.ctrl ? prev_word(caret_) : prev_char(caret_), m.shift);
            break;
        case Key::Right:
            if (has_sel && !m.shift)
                move_caret(sb, false);
            else
                move_caret(m.ctrl ? next_word(caret_) : next_char(caret_), m.shift);
            break;
        // With a single line there is nowhere to go up or down, so these keys act as Home and End.
        case Key::Home:
        case Key::Up:
            move_caret(0, m.shift);
            break;
        case Key::End:
        case Key::Down:
            move_caret(text_.size(), m.shift);
            break;
        case Key::Backspace:
            // A selection is deleted whole, whatever the modifiers. With Ctrl in a secret field
            // prev_word gives 0, so everything before the caret goes.
            if (has_sel)
                edit(sa, sb, {});
            else if (caret_ > 0)
                edit(m.ctrl ? prev_word(caret_) : prev_char(caret_), caret_, {});
            break;
        case Key::Delete:
            // The mirror of Backspace: with Ctrl in a secret field everything after the caret
            // goes.
            if (has_sel)
                edit(sa, sb, {});
            else if (caret_ < text_.size())
                edit(caret_, m.ctrl ? next_word(caret_) : next_char(caret_), {});
            break;
        case Key::Enter:
            // Carried over by adopt_live_state, so a rebuild after Enter keeps the text that was
            // submitted.
            pending_commit_ = true;
            if (on_submit_) on_submit_();
            // A secret is never put into an invocation that the toolkit may hand on or log.
            if (action_ && !is_secret()) {
                if (auto inv = action_->invocation_for(text_)) queue_invocation(std::move(*inv));
            }
            break;
        case Key::Character: {
            // Plain characters are left unconsumed, since typed text arrives as a TextInput event;
            // inserting here as well would double it. Ctrl together with Alt is left alone too.
            if (!m.ctrl || m.alt) return;
            const std::string& k = e.keysym;
            if (k == "a" || k == "A") {
                caret_ = text_.size();
                selection_extent_ = -static_cast<std::ptrdiff_t>(text_.size());
            } else if (k == "c" || k == "C" || k == "x" || k == "X") {
                // A secret never leaves the field through the clipboard.
                if (!is_secret() && has_sel && ctx.clipboard) {
                    // The copy comes before the cut, which removes these bytes from the text.
                    ctx.clipboard->set(text_.substr(sa, sb - sa));
                    if (k == "x" || k == "X") edit(sa, sb, {});
                }
            } else if (k == "v" || k == "V") {
                if (ctx.clipboard) {
                    std::string pasted = ctx.clipboard->get();
                    // Line breaks in the pasted text become spaces in edit, so several lines end
                    // up as one.
                    edit(sa, sb, pasted);
                    if (is_secret()) secure_wipe(pasted);
                }
            } else {
                // Returns past the consume below, so other Ctrl combinations stay unhandled.
                return;
            }
            break;
        }
        default:
            return;
    }
    ctx.consume();
}

void TextInput::draw(DrawContext& ctx) {
    const auto& pal = ctx.theme.palette();
    double radius = ctx.theme.control_radius();
    Rect box = ctx.scene.snap(rect_);
    bool usable = is_focusable();
    Color fill =
        usable ? pal.surface_sunken : pal.surface_sunken.with_alpha(pal.surface_sunken.a * 0.6);
    if (usable && hovered_ && !focused_) fill = control_fill(ctx.theme, true, false);
    ctx.scene.fill_rounded(box, radius, fill);
    Color edge = focused_ ? pal.focus_ring : pal.edge;
    ctx.scene.stroke_rounded(box.inset(0.5), radius - 0.5, edge, {focused_ ? 1.5 : 1.0, true});
    if (focused_) draw_focus_ring(ctx, box, radius);

    TextStyle st = style();
    std::string shown = display_text();
    double inner_w = std::max(1.0, rect_.width() - 2 * kPadX);
    // Measured from a fixed sample, so the line keeps its height and position whether the field is
    // empty or not.
    double line_h = ctx.text.measure("Ag", st).size.height;
    double ty = rect_.y0 + (rect_.height() - line_h) / 2;

    double caret_x = ctx.text.x_for_index(shown, st, display_index(caret_));
    // Scrolls just far enough to keep the caret in view. With a width of 100 and the caret at 150,
    // scroll becomes 52 and the caret shows at 98; if it then moves to 30, scroll becomes 30 and
    // it shows at the left edge.
    if (caret_x - scroll_x_ > inner_w - 2) scroll_x_ = caret_x - inner_w + 2;
    if (caret_x - scroll_x_ < 0) scroll_x_ = caret_x;
    if (scroll_x_ < 0) scroll_x_ = 0;

    ctx.scene.save();
    // One unit wider than the text area on both sides, which leaves room for a caret standing at
    // the edge.
    ctx.scene.clip(Rect{rect_.x0 + kPadX - 1, rect_.y0 + 1, rect_.x1 - kPadX + 1, rect_.y1 - 1});
    double x0 = text_left() - scroll_x_;
    if (text_.empty()) {
        if (!placeholder_.empty()) {
            // Drawn from text_left without the scroll offset and limited to the inner width.
            ctx.text.draw_text(ctx.scene, placeholder_, st, {text_left(), ty}, pal.text_secondary,
                               inner_w);
        }
    } else {
        auto [a, b] = selection();
        if (a != b && focused_) {
            // Selection offsets refer to the text while `shown` may be bullets, so they are
            // converted before measuring.
            double sx0 = ctx.text.x_for_index(shown, st, display_index(a));
            double sx1 = ctx.text.x_for_index(shown, st, display_index(b));
            ctx.scene.fill_rounded(Rect{x0 + sx0, ty - 1, x0 + sx1, ty + line_h + 1}, 3.0,
                                   pal.accent.with_alpha(ctx.theme.is_dark() ? 0.45 : 0.28));
        }
        ctx.text.draw_text(ctx.scene, shown, st, {x0, ty}, usable ? pal.text : pal.text_disabled);
    }
    if (focused_) {
        // Rounds to a whole device pixel so that the caret's left edge is sharp: at scale 2, 10.3
        // becomes 21 / 2 = 10.5.
        double cx = std::round((x0 + caret_x) * ctx.scene.scale()) / ctx.scene.scale();
        // Recorded even while the caret is hidden, because the blink that shows it again needs to
        // know which area to repaint.
        caret_drawn_ = Rect{cx, ty, cx + 1.5, ty + line_h};
        if (caret_on_) ctx.scene.fill_rect(caret_drawn_, pal.accent);
    } else {
        caret_drawn_ = {};
    }
    ctx.scene.restore();
    if (is_secret()) secure_wipe(shown);
}

void TextInput::adopt_live_state(ControlBase& old) {
    ControlBase::adopt_live_state(old);
    // A field that keeps the focus across a rebuild still takes typed text (an input method
    // stays attached, and nothing takes the keyboard from it).
    ime_flag_ = focused_;
    // The cast is unchecked, so the caller must pass the TextInput that this one replaces.
    auto& o = static_cast<TextInput&>(old);
    // Over the same shared buffer the field shows the old one's text at once: the caret and
    // the selection below keep their places, where a first read of the buffer would put the
    // caret at the end and drop the selection (typed text would then be added, not replace it).
    if (buffer_ && buffer_ == o.buffer_) {
        text_ = o.text_;
        // Taken over with the text; otherwise the next sync could treat a buffer already in use as
        // seen for the first time.
        buffer_seeded_ = o.buffer_seeded_;
        size_dirty_ = true;
    }
    // An edit not yet written to the document is kept, and so is where the person was typing.
    if (o.doc_dirty_ || o.pending_commit_) {
        text_ = o.text_;
        doc_dirty_ = o.doc_dirty_;
        pending_commit_ = o.pending_commit_;
        size_dirty_ = true;
    }
    if (o.focused_) {
        // Clamped because this field may hold a shorter text than the old one did.
        caret_ = std::min(o.caret_, text_.size());
        selection_extent_ = o.selection_extent_;
        scroll_x_ = o.scroll_x_;
        pointer_selecting_ = o.pointer_selecting_;
        focus_gained_ = o.focus_gained_;
    }
    mark_paint_dirty();
}

}  // namespace vyrn_ui::widget
