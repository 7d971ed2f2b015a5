// Finishing touches of the input controls through the headless harness: selecting a word or the
// line with the pointer, the caret's blink (its wake-up and its damage), and a dropdown list
// that stays inside the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "vyrn_ui/testing/harness.h"
#include "vyrn_ui/widget/containers.h"
#include "vyrn_ui/widget/display.h"
#include "vyrn_ui/widget/dropdown.h"
#include "vyrn_ui/widget/text_input.h"
#include "vyrn_ui/widget/text_styles.h"

namespace vyrn_ui {
namespace {

using namespace widget;
using testing::Harness;

// Anti-aliased clip edges may round a channel differently by a step or two.
int max_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return 255;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}
bool contains(const Rect& outer, const Rect& inner) {
    return inner.x0 >= outer.x0 && inner.y0 >= outer.y0 && inner.x1 <= outer.x1 &&
           inner.y1 <= outer.y1;
}

// A field in a small window, and a clock the caret blinks by that the test moves by hand.
struct FieldWindow {
    Deadline now{1000, 0};
    TextInput* input = nullptr;
    std::unique_ptr<Harness> h;

    explicit FieldWindow(std::unique_ptr<TextInput> field) {
        set_caret_clock([this] { return now; });
        input = field.get();
        auto col = std::make_unique<Column>();
        col->with_padding(20);
        col->push(std::move(field));
        h = std::make_unique<Harness>(std::move(col), Size{400, 120});
        h->settle();
    }
    ~FieldWindow() {
        set_caret_clock([] { return Deadline::now(); });
    }

    void advance(int64_t ms) {
        int64_t ns = int64_t(now.nanos) + ms * 1000000;
        now.seconds += ns / 1000000000;
        now.nanos = uint32_t(ns % 1000000000);
    }
    Deadline later(int64_t ms) const {
        Deadline d = now;
        int64_t ns = int64_t(d.nanos) + ms * 1000000;
        d.seconds += ns / 1000000000;
        d.nanos = uint32_t(ns % 1000000000);
        return d;
    }
    // A press with the given click count over the middle of the code point starting at `byte`.
    void press_on(size_t byte, int clicks) {
        const std::string shown = input->display_text();
        size_t end = byte + 1;
        while (end < shown.size() && (static_cast<unsigned char>(shown[end]) & 0xC0) == 0x80) ++end;
        TextStyle st;
        st.size = 14.0;
        auto& text = h->driver().text();
        double x = (text.x_for_index(shown, st, byte) + text.x_for_index(shown, st, end)) / 2;
        Rect r = input->get_rect();
        Event e;
        e.kind = Event::Kind::PointerDown;
        e.position = {r.x0 + 10 + x, (r.y0 + r.y1) / 2};
        e.button = 1;
        e.clicks = clicks;
        h->driver().dispatch(e);
        e.kind = Event::Kind::PointerUp;
        h->driver().dispatch(e);
        h->frame();
    }
    std::vector<uint8_t> pixels() {
        Surface& s = h->surface();
        return std::vector<uint8_t>(s.pixels(), s.pixels() + size_t(s.stride()) * s.height());
    }
};

TEST(TextInputPolish, DoubleClickSelectsTheWordTripleClickTheLine) {
    struct Case {
        const char* name;
        std::string text;
        std::string under;  // the press lands on the first code point of this text
        int clicks;
        std::string selected;
    };
    const std::vector<Case> cases = {
        {"ascii word", "alpha beta_2 gamma", "ta_2", 2, "beta_2"},
        {"multibyte letter under the pointer", "grüße wörld", "ö", 2, "wörld"},
        {"word ending in a multibyte letter", "x grüß y", "ß", 2, "grüß"},
        {"dash between words splits them", "wörld\xE2\x80\x94ok", "ok", 2, "ok"},
        {"run of spaces", "ab   cd", "  cd", 2, "   "},
        {"triple click takes the line", "alpha beta gamma", "eta", 3, "alpha beta gamma"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FieldWindow w(TextInput::new_(c.text));
        size_t at = c.text.find(c.under);
        ASSERT_NE(at, std::string::npos);
        w.press_on(at, c.clicks);
        EXPECT_TRUE(w.input->is_focused());
        EXPECT_EQ(w.input->selected_text(), c.selected);
        EXPECT_FALSE(w.input->pointer_selecting());
        // A single press afterwards clears the selection again.
        w.press_on(at, 1);
        EXPECT_EQ(w.input->selected_text(), "");
    }
}

TEST(TextInputPolish, DoubleClickInASecretSelectsEverything) {
    FieldWindow w(TextInput::new_());
    w.input->with_kind(InputKind::Secret).set_text("pass word");
    w.h->settle();
    // The second bullet: inside what would be the first word.
    w.press_on(3, 2);
    auto [a, b] = w.input->selection();
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, w.input->text().size());
}

TEST(TextInputPolish, CaretBlinksOnlyWhileFocusedRepaintingOnlyTheCaret) {
    FieldWindow w(TextInput::new_("blink"));
    auto& h = *w.h;
    EXPECT_FALSE(w.input->next_wake_deadline());
    EXPECT_FALSE(h.driver().next_deadline());

    h.driver().focus(w.input);
    h.settle();
    ASSERT_TRUE(w.input->is_focused());
    ASSERT_TRUE(h.driver().next_deadline());
    EXPECT_EQ(*h.driver().next_deadline(), w.later(kCaretBlinkMs));
    // Idle before the deadline: no frame is drawn.
    w.advance(kCaretBlinkMs - 1);
    EXPECT_FALSE(h.frame().drawn);
    EXPECT_TRUE(w.input->caret_shown());

    // The blink: one small repaint around the caret, inside the field, then nothing.
    Rect field = w.input->get_rect();
    for (bool shown : {false, true, false}) {
        w.advance(kCaretBlinkMs);
        auto stats = h.frame();
        ASSERT_TRUE(stats.drawn);
        EXPECT_EQ(w.input->caret_shown(), shown);
        EXPECT_TRUE(contains(field, stats.damage));
        EXPECT_LE(stats.damage.width(), 6.0);
        EXPECT_LT(stats.damage.height(), field.height());
        EXPECT_FALSE(h.frame().drawn);
        EXPECT_EQ(*h.driver().next_deadline(), w.later(kCaretBlinkMs));
    }
    // The partial repaint left the window as a full repaint draws it: no stale caret.
    auto partial = w.pixels();
    ASSERT_TRUE(h.frame(true).drawn);
    EXPECT_LE(max_difference(partial, w.pixels()), 2);
    EXPECT_FALSE(w.input->caret_shown());

    // A key shows the caret at once and starts the blink over.
    w.advance(100);
    h.key(Key::End);
    EXPECT_TRUE(w.input->caret_shown());
    EXPECT_EQ(*h.driver().next_deadline(), w.later(kCaretBlinkMs));
    EXPECT_TRUE(h.frame().drawn);

    // Without focus: no deadline, no repaint however long it waits, and the caret state reset.
    h.driver().focus(nullptr);
    h.settle();
    EXPECT_FALSE(h.driver().next_deadline());
    w.advance(10 * kCaretBlinkMs);
    EXPECT_FALSE(h.frame().drawn);
    EXPECT_TRUE(w.input->caret_shown());
}

// Without a clock (a headless run) or with reduced motion the caret stays shown and nothing
// asks to be woken.
TEST(TextInputPolish, CaretHoldsStillWithoutAClockOrWithReducedMotion) {
    for (bool reduced_motion : {false, true}) {
        SCOPED_TRACE(reduced_motion ? "reduced motion" : "no clock");
        FieldWindow w(TextInput::new_("still"));
        if (reduced_motion)
            w.h->driver().set_theme(w.h->driver().theme().with_reduced_motion(true));
        else
            set_caret_clock({});
        w.h->driver().focus(w.input);
        w.h->settle();
        ASSERT_TRUE(w.input->is_focused());
        EXPECT_FALSE(w.h->driver().next_deadline());
        w.advance(3 * kCaretBlinkMs);
        EXPECT_FALSE(w.h->frame().drawn);
        EXPECT_TRUE(w.input->caret_shown());
    }
}

// A dropdown below a spacer of the given height in a 400 x 300 window.
struct DropdownWindow {
    Dropdown* dropdown = nullptr;
    std::unique_ptr<Harness> h;
    Rect window{0, 0, 400, 300};

    DropdownWindow(double above, std::vector<std::string> options) {
        auto d = Dropdown::new_(std::move(options), "choice");
        dropdown = d.get();
        auto col = std::make_unique<Column>();
        col->with_padding(10);
        col->push(Spacer::fixed(10, above));
        col->push(std::move(d));
        h = std::make_unique<Harness>(std::move(col), Size{400, 300});
        h->settle();
    }
    void open() {
        Rect r = dropdown->get_rect();
        h->click({(r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2});
        h->settle();
    }
};

TEST(Dropdown, OpenListStaysInsideTheWindow) {
    const std::vector<std::string> four = {"One", "Two", "Three", "Four"};
    std::vector<std::string> twelve;
    for (int i = 1; i <= 12; ++i) twelve.push_back("Option " + std::to_string(i));
    enum class Where { Below, Above, Shifted };
    struct Case {
        const char* name;
        double above;
        std::vector<std::string> options;
        Where where;
    };
    const std::vector<Case> cases = {
        {"room below", 0, four, Where::Below},
        {"near the bottom", 230, four, Where::Above},
        {"room on neither side", 110, twelve, Where::Shifted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DropdownWindow w(c.above, c.options);
        w.open();
        ASSERT_TRUE(w.dropdown->is_open());
        Rect control = w.dropdown->get_rect();
        Rect list = w.dropdown->list_rect();
        EXPECT_TRUE(contains(w.window, list));
        if (c.where == Where::Below) {
            EXPECT_GE(list.y0, control.y1);
        }
        if (c.where == Where::Above) {
            EXPECT_LE(list.y1, control.y0);
        }

        // Every item can be reached and shows inside the list.
        w.h->key(Key::End);
        w.h->frame();
        ASSERT_EQ(w.dropdown->highlighted(), c.options.size() - 1);
        auto caret = w.dropdown->ime_cursor_rect();
        ASSERT_TRUE(caret);
        EXPECT_TRUE(contains(list, *caret));
        w.h->key(Key::Home);
        w.h->frame();
        caret = w.dropdown->ime_cursor_rect();
        ASSERT_TRUE(caret);
        EXPECT_TRUE(contains(list, *caret));

        // A click on the second row where it is drawn chooses it.
        Point second{(list.x0 + list.x1) / 2, caret->y1 + caret->height() / 2};
        w.h->click(second);
        w.h->settle();
        EXPECT_FALSE(w.dropdown->is_open());
        EXPECT_EQ(w.dropdown->selected(), c.options[1]);
        // The damage of the closed list reached the whole of it.
        EXPECT_FALSE(w.h->frame().drawn);
    }
}

// The list's repaint follows it upward: opening and closing above the control leaves no stale
// pixel behind.
TEST(Dropdown, ListOpenedUpwardRepaintsCleanly) {
    DropdownWindow w(230, {"One", "Two", "Three", "Four"});
    auto pixels = [&] {
        Surface& s = w.h->surface();
        return std::vector<uint8_t>(s.pixels(), s.pixels() + size_t(s.stride()) * s.height());
    };
    auto closed = pixels();
    w.open();
    ASSERT_TRUE(w.dropdown->is_open());
    EXPECT_NE(pixels(), closed);
    w.h->key(Key::Escape);
    w.h->settle();
    ASSERT_FALSE(w.dropdown->is_open());
    auto partial = pixels();
    ASSERT_TRUE(w.h->frame(true).drawn);
    EXPECT_LE(max_difference(partial, pixels()), 2);
}

// Long options (keyboard layouts with their variants) are read whole: the list grows to the
// left from the control at the right of its row, as wide as its widest option needs, and a
// list of short options keeps the control's width and edge.
TEST(Dropdown, AListOfLongOptionsIsWideEnoughToReadThem) {
    std::vector<std::string> layouts = {"Albanian", "Arabic (Morocco)",
                                        "Arabic (Morocco) — Berber (Morocco, Tifinagh extended "
                                        "phonetic)",
                                        "English (US)"};
    for (int i = 0; i < 20; ++i) layouts.push_back("Layout " + std::to_string(i));
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool grows;
    };
    const std::vector<Case> cases = {{"long options", layouts, true},
                                     {"short options", {"Small", "Default", "Large"}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = Dropdown::new_(c.options, "layout");
        d->with_width(220);
        Dropdown* dd = d.get();
        auto row = std::make_unique<Row>();
        row->push(Spacer::fill());
        row->push(std::move(d));
        Harness h(std::move(row), Size{800, 400});
        // Opened once at the default text size, then again after the text grew.
        for (double scale : {1.0, 1.3}) {
            SCOPED_TRACE(scale);
            h.driver().set_theme(h.driver().theme().with_text_scale(scale));
            h.settle();
            const Rect control = dd->get_rect();
            h.click({(control.x0 + control.x1) / 2, (control.y0 + control.y1) / 2});
            h.settle();
            ASSERT_TRUE(dd->is_open());
            const Rect list = dd->list_rect();
            EXPECT_DOUBLE_EQ(list.x1, control.x1);
            EXPECT_GE(list.x0, 0.0);
            if (!c.grows) {
                EXPECT_DOUBLE_EQ(list.width(), control.width());
            }
            // Every row shown has room for its whole text, where the row draws it.
            for (const auto& part : dd->accessible_parts()) {
                const double text =
                    h.driver().text().measure(part.node.label, text_styles::option()).size.width;
                EXPECT_GE(part.rect.width() - 36.0, text) << part.node.label;
            }
            h.key(Key::Escape);
            h.settle();
            ASSERT_FALSE(dd->is_open());
        }
    }
}

}  // namespace
}  // namespace vyrn_ui
