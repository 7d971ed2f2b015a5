// Frame damage of the input controls: a change to one control repaints that control (and its
// focus ring) and nothing else, including changes made by another party through a cell or the
// document, focus moving between two controls, and a dropdown's list outside its rectangle.
// Also the activation path the button, the toggle and the shortcut recorder share: which keys
// and pointer sequences activate each of them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "crdt/document.h"
#include "vyrn_ui/local_state.h"
#include "vyrn_ui/testing/harness.h"
#include "vyrn_ui/widget/button.h"
#include "vyrn_ui/widget/containers.h"
#include "vyrn_ui/widget/display.h"
#include "vyrn_ui/widget/dropdown.h"
#include "vyrn_ui/widget/shortcut_recorder.h"
#include "vyrn_ui/widget/slider.h"
#include "vyrn_ui/widget/text_input.h"
#include "vyrn_ui/widget/toggle.h"

namespace vyrn_ui {
namespace {

using namespace widget;
using testing::Harness;

// Labelled rows of controls, one control per row, in a column.
struct DamageCard {
    crdt::Document doc;
    LocalState<bool> shared{false};
    Toggle* first = nullptr;
    Toggle* second = nullptr;
    Slider* slider = nullptr;
    Dropdown* dropdown = nullptr;
    TextInput* field = nullptr;
    Button* button = nullptr;
    std::unique_ptr<Harness> h;

    DamageCard() {
        auto col = std::make_unique<Column>();
        col->with_padding(24).with_spacing(16);
        auto add = [&](const char* label, WidgetPtr control) {
            auto row = std::make_unique<Row>();
            row->with_spacing(12).with_align(layout::Align::Center);
            row->push(Text::new_(label)).push(Spacer::fill()).push(std::move(control));
            col->push(std::move(row));
        };
        auto t1 = Toggle::new_("First", "first");
        auto t2 = Toggle::from_state(shared);
        t2->with_label("Second");
        auto s = Slider::new_(0.25, "level");
        auto d = Dropdown::new_({"One", "Two", "Three", "Four"}, "choice");
        d->with_selected("One");
        auto f = TextInput::new_("text");
        auto b = Button::new_("apply", "Apply");
        first = t1.get();
        second = t2.get();
        slider = s.get();
        dropdown = d.get();
        field = f.get();
        button = b.get();
        add("First", std::move(t1));
        add("Second", std::move(t2));
        add("Level", std::move(s));
        add("Choice", std::move(d));
        add("Name", std::move(f));
        add("Apply", std::move(b));
        h = std::make_unique<Harness>(std::move(col), Size{520, 480});
        h->driver().set_document(&doc);
        h->settle();
    }

    double margin() const { return ControlBase::paint_margin(h->driver().theme()); }
    uint32_t pixel(Point p) {
        Surface& s = h->surface();
        uint32_t v;
        std::memcpy(&v, s.pixels() + int(p.y) * s.stride() + int(p.x) * 4, 4);
        return v;
    }
};

Point centre(const Widget& w) {
    Rect r = w.get_rect();
    return {(r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2};
}

bool contains(const Rect& outer, const Rect& inner) {
    return outer.x0 <= inner.x0 && outer.y0 <= inner.y0 && inner.x1 <= outer.x1 &&
           inner.y1 <= outer.y1;
}

// The damage covers the control and reaches no further than its focus ring margin.
void expect_damage_of(const FrameStats& stats, const Widget& control, double margin) {
    EXPECT_TRUE(stats.drawn);
    EXPECT_FALSE(stats.laid_out);
    EXPECT_TRUE(contains(stats.damage, control.get_rect()));
    EXPECT_TRUE(contains(control.get_rect().inset(-margin), stats.damage));
}

TEST(ControlDamage, OneToggleRepaintsOnlyItsOwnRectangle) {
    DamageCard c;
    EXPECT_FALSE(c.h->frame().drawn);  // settled: nothing to paint

    Rect r = c.first->get_rect();
    Point knob_off{r.x0 + 8, (r.y0 + r.y1) / 2};  // the knob's place while off
    uint32_t before = c.pixel(knob_off);
    ASSERT_TRUE(c.first->activate());
    auto stats = c.h->frame();
    expect_damage_of(stats, *c.first, c.margin());
    EXPECT_EQ(stats.damage_rects, 1u);
    // The clipped repaint really drew the toggle: the knob left that side.
    EXPECT_NE(c.pixel(knob_off), before);
    EXPECT_FALSE(c.h->frame().drawn);

    // Hover, then a click (focus and value), then Space: each repaints the toggle alone.
    c.h->move({4, 4});
    c.h->frame();
    c.h->move(centre(*c.first));
    expect_damage_of(c.h->frame(), *c.first, c.margin());
    c.h->press(centre(*c.first));
    c.h->release(centre(*c.first));
    ASSERT_TRUE(c.first->is_focused());
    EXPECT_FALSE(c.first->value());
    expect_damage_of(c.h->frame(), *c.first, c.margin());
    c.h->key(Key::Space);
    EXPECT_TRUE(c.first->value());
    expect_damage_of(c.h->frame(), *c.first, c.margin());

    // After a click on the next toggle, Space repaints that toggle alone.
    c.h->click(centre(*c.second));
    ASSERT_TRUE(c.second->is_focused());
    c.h->key(Key::Space);
    stats = c.h->frame();
    expect_damage_of(stats, *c.second, c.margin());

    // The public answer stays the interface default of a widget without children.
    EXPECT_TRUE(c.first->needs_redraw());
}

TEST(ControlDamage, ClickOnAnotherToggleRepaintsBothFocusRings) {
    DamageCard c;
    c.h->driver().focus(c.first);
    c.h->frame();
    c.h->press(centre(*c.second));
    c.h->release(centre(*c.second));
    auto stats = c.h->frame();
    EXPECT_TRUE(contains(stats.damage, c.first->get_rect()));
    EXPECT_TRUE(contains(stats.damage, c.second->get_rect()));
    EXPECT_LT(stats.damage.y1, c.slider->get_rect().y0);
    EXPECT_EQ(stats.damage_rects, 2u);
}

TEST(ControlDamage, ValuesChangedByAnotherPartyAreRepainted) {
    DamageCard c;
    // A cell published elsewhere: seen in sync, painted although no input came.
    c.shared.publish(true);
    auto stats = c.h->frame();
    EXPECT_TRUE(c.second->value());
    expect_damage_of(stats, *c.second, c.margin());

    // Document writes for a toggle, a slider and a text field, one frame each.
    struct Case {
        const char* key;
        std::function<void(crdt::Document&)> write;
        const Widget* control;
    };
    const Case cases[] = {
        {"first", [](crdt::Document& d) { ASSERT_TRUE(d.put(crdt::ROOT, "first", true)); },
         c.first},
        {"level", [](crdt::Document& d) { ASSERT_TRUE(d.put(crdt::ROOT, "level", 0.75)); },
         c.slider},
        {"choice",
         [](crdt::Document& d) { ASSERT_TRUE(d.put(crdt::ROOT, "choice", std::string("Three"))); },
         c.dropdown},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.key);
        k.write(c.doc);
        expect_damage_of(c.h->frame(), *k.control, c.margin());
        EXPECT_FALSE(c.h->frame().drawn);
    }
    EXPECT_TRUE(c.first->value());
    EXPECT_DOUBLE_EQ(c.slider->value(), 0.75);
    EXPECT_EQ(c.dropdown->selected(), "Three");

    // The same value written again changes nothing drawn.
    ASSERT_TRUE(c.doc.put(crdt::ROOT, "level", 0.75));
    EXPECT_FALSE(c.h->frame().drawn);
}

TEST(ControlDamage, FocusMoveRepaintsTheOldAndTheNewControl) {
    DamageCard c;
    c.h->driver().focus(c.slider);
    expect_damage_of(c.h->frame(), *c.slider, c.margin());
    c.h->key(Key::Tab);
    ASSERT_TRUE(c.dropdown->is_focused());
    auto stats = c.h->frame();
    EXPECT_TRUE(contains(stats.damage, c.slider->get_rect()));
    EXPECT_TRUE(contains(stats.damage, c.dropdown->get_rect()));
    EXPECT_GT(stats.damage.y0, c.second->get_rect().y1);
    EXPECT_LT(stats.damage.y1, c.field->get_rect().y0);
    // Focus leaving for nothing repaints the control that had it.
    c.h->driver().focus(nullptr);
    expect_damage_of(c.h->frame(), *c.dropdown, c.margin());
    // A text field shows its caret when focused.
    c.h->driver().focus(c.field);
    expect_damage_of(c.h->frame(), *c.field, c.margin());
    c.h->key(Key::Home);
    expect_damage_of(c.h->frame(), *c.field, c.margin());
}

TEST(ControlDamage, DropdownListOutsideItsRectangleIsRepainted) {
    DamageCard c;
    c.h->click(centre(*c.dropdown));
    c.h->settle();
    ASSERT_TRUE(c.dropdown->is_open());
    Rect list = c.dropdown->list_rect();
    ASSERT_GT(list.y0, c.dropdown->get_rect().y1);

    // Moving the highlight over the list: the list is repainted, not just the field.
    c.h->move({(list.x0 + list.x1) / 2, list.y1 - 10});
    auto stats = c.h->frame();
    EXPECT_TRUE(stats.drawn);
    EXPECT_TRUE(contains(stats.damage, list));

    // Closing without a pointer event (the accessibility collapse) clears the list's area.
    ASSERT_TRUE(c.dropdown->perform_action(AccessibilityAction::Collapse));
    stats = c.h->frame();
    EXPECT_TRUE(contains(stats.damage, list));
    EXPECT_FALSE(c.h->frame().drawn);
}

// The ring shows once keys are used and not after a click, which still takes the focus; its
// coming and going repaints the control alone.
TEST(ControlDamage, FocusRingFollowsTheKeyboard) {
    DamageCard c;
    Rect r = c.first->get_rect();
    double m = c.margin();
    // The pixels of the band around the toggle, where its ring is drawn.
    auto band = [&] {
        std::vector<uint32_t> out;
        for (double y = r.y0 - m; y < r.y1 + m; ++y) {
            for (double x = r.x0 - m; x < r.x1 + m; ++x) {
                if (!r.contains({x, y})) out.push_back(c.pixel({x, y}));
            }
        }
        return out;
    };
    auto unfocused = band();
    c.h->click(centre(*c.first));
    ASSERT_TRUE(c.first->is_focused());
    EXPECT_FALSE(c.h->driver().focus_visible());
    EXPECT_EQ(band(), unfocused);

    c.h->key(Key::Escape);  // a key the toggle ignores
    EXPECT_TRUE(c.h->driver().focus_visible());
    expect_damage_of(c.h->frame(), *c.first, m);
    EXPECT_NE(band(), unfocused);

    c.h->press(centre(*c.first));
    EXPECT_FALSE(c.h->driver().focus_visible());
    c.h->release(centre(*c.first));
    expect_damage_of(c.h->frame(), *c.first, m);
    EXPECT_EQ(band(), unfocused);
}

// The window after a run of partial repaints looks as a full repaint of the same state draws
// it: the damage left no stale pixel behind (a focus ring, a knob, a hover fill).
TEST(ControlDamage, PartialRepaintsMatchAFullRepaint) {
    DamageCard c;
    auto snapshot = [&] {
        Surface& s = c.h->surface();
        return std::vector<uint8_t>(s.pixels(), s.pixels() + size_t(s.stride()) * s.height());
    };
    auto max_difference = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        int worst = 0;
        for (size_t i = 0; i < a.size() && i < b.size(); ++i)
            worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
        return worst;
    };
    c.h->driver().focus(c.first);
    c.h->frame();
    c.h->key(Key::Space);
    c.h->frame();
    c.h->key(Key::Tab);  // to the second toggle
    c.h->frame();
    c.h->key(Key::Tab);  // to the slider
    c.h->frame();
    c.h->key(Key::Right);
    c.h->frame();
    c.shared.publish(true);
    c.h->frame();
    c.h->move(centre(*c.slider));
    c.h->frame();
    c.h->key(Key::Tab);  // to the dropdown
    c.h->frame();
    c.h->move({2, 2});
    c.h->frame();
    ASSERT_TRUE(c.dropdown->is_focused());
    ASSERT_FALSE(c.h->frame().drawn);
    auto partial = snapshot();
    ASSERT_TRUE(c.h->frame(true).drawn);
    // Anti-aliased clip edges may round a channel differently by a step or two.
    EXPECT_LE(max_difference(partial, snapshot()), 2);
}

// A button, a toggle and a shortcut recorder side by side; `activated` tells, for each, whether
// what was sent since `reset` activated it.
struct Activation {
    int presses = 0;
    Button* button = nullptr;
    Toggle* toggle = nullptr;
    ShortcutRecorder* recorder = nullptr;
    std::unique_ptr<Harness> h;
    int presses_at_reset = 0;
    bool toggle_at_reset = false;

    Activation() {
        auto b = Button::new_("go", "Go");
        b->with_on_press([this] { ++presses; });
        auto t = Toggle::new_("Flag");
        auto r = ShortcutRecorder::new_("keys", "", "Ctrl+K", "Ctrl+K");
        button = b.get();
        toggle = t.get();
        recorder = r.get();
        auto row = std::make_unique<Row>();
        row->with_spacing(24);
        row->push(std::move(b)).push(std::move(t)).push(std::move(r));
        auto col = std::make_unique<Column>();
        col->with_padding(20);
        col->push(std::move(row));
        h = std::make_unique<Harness>(std::move(col), Size{600, 120});
        h->settle();
    }
    void reset(Widget* focus) {
        h->driver().focus(nullptr);  // also ends a recording
        h->driver().focus(focus);
        presses_at_reset = presses;
        toggle_at_reset = toggle->value();
    }
    bool activated(const Widget* w) const {
        if (w == button) return presses != presses_at_reset;
        if (w == toggle) return toggle->value() != toggle_at_reset;
        return recorder->recording();
    }
};

TEST(ControlActivation, KeysActivateOnlyTheFocusedControlWithTheRightModifiers) {
    struct Case {
        const char* name;
        Key key;
        Modifiers mods;
        bool focused;
        bool button, toggle, recorder;  // expected activation of each
    };
    const Case cases[] = {
        {"Space", Key::Space, {}, true, true, true, true},
        {"Enter", Key::Enter, {}, true, true, true, true},
        // The recorder takes only bare keys: Shift+Space may be the chord to record.
        {"Shift+Space", Key::Space, {.shift = true}, true, true, true, false},
        {"Super+Enter", Key::Enter, {.super = true}, true, true, true, false},
        {"Ctrl+Space", Key::Space, {.ctrl = true}, true, false, false, false},
        {"Alt+Enter", Key::Enter, {.alt = true}, true, false, false, false},
        {"Escape", Key::Escape, {}, true, false, false, false},
        {"Space unfocused", Key::Space, {}, false, false, false, false},
    };
    Activation a;
    for (const auto& c : cases) {
        for (Widget* w : {static_cast<Widget*>(a.button), static_cast<Widget*>(a.toggle),
                          static_cast<Widget*>(a.recorder)}) {
            SCOPED_TRACE(std::string(c.name) + " on " + std::string(w->short_type_name()));
            a.reset(c.focused ? w : nullptr);
            a.h->key(c.key, c.mods);
            bool expected = w == a.button ? c.button : w == a.toggle ? c.toggle : c.recorder;
            EXPECT_EQ(a.activated(w), expected);
        }
    }
}

TEST(ControlActivation, PointerActivatesOnReleaseInsideOrAtOnceForTheRecorder) {
    Activation a;
    auto outside = [](const Widget& w) { return Point{w.get_rect().x0 + 2, w.get_rect().y1 + 30}; };
    for (Widget* w : {static_cast<Widget*>(a.button), static_cast<Widget*>(a.toggle)}) {
        SCOPED_TRACE(std::string(w->short_type_name()));
        // Pressed, then released outside: not activated, but focused.
        a.reset(nullptr);
        a.h->press(centre(*w));
        EXPECT_TRUE(w->is_focused());
        a.h->release(outside(*w));
        EXPECT_FALSE(a.activated(w));
        // A release inside without a press on it does nothing; a press with another button
        // neither.
        a.h->release(centre(*w));
        a.h->press(centre(*w), 3);
        a.h->release(centre(*w), 3);
        EXPECT_FALSE(a.activated(w));
        // Pressed and released inside: activated once.
        a.h->press(centre(*w));
        EXPECT_FALSE(a.activated(w));
        a.h->release(centre(*w));
        EXPECT_TRUE(a.activated(w));
    }
    EXPECT_EQ(a.presses, 1);

    // The recorder starts recording on the press itself and takes the focus.
    a.reset(nullptr);
    a.h->press(centre(*a.recorder));
    EXPECT_TRUE(a.recorder->recording());
    EXPECT_TRUE(a.recorder->is_focused());
    a.h->release(outside(*a.recorder));
    EXPECT_TRUE(a.recorder->recording());

    // A disabled toggle takes the focus on a press but is neither pressed nor flipped.
    a.toggle->with_enabled(false);
    a.reset(nullptr);
    a.h->press(centre(*a.toggle));
    a.h->release(centre(*a.toggle));
    a.h->key(Key::Space);
    EXPECT_FALSE(a.activated(a.toggle));
}

}  // namespace
}  // namespace vyrn_ui
