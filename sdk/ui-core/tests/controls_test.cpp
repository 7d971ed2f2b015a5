// The input controls: identity, enablement, cursor and tooltip edges, key actions, and their
// keyboard and pointer paths through the headless harness; the invocation emitter; the typed
// action host.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>

#include "crdt/document.h"
#include "vyrn_actions/resource.h"
#include "vyrn_ui/action_emitter.h"
#include "vyrn_ui/action_host.h"
#include "vyrn_ui/testing/harness.h"
#include "vyrn_ui/widget/button.h"
#include "vyrn_ui/widget/containers.h"
#include "vyrn_ui/widget/dropdown.h"
#include "vyrn_ui/widget/shortcut_recorder.h"
#include "vyrn_ui/widget/slider.h"
#include "vyrn_ui/widget/text_input.h"
#include "vyrn_ui/widget/toggle.h"

namespace vyrn_ui {
namespace {

using namespace widget;
using testing::Harness;
using vyrn_actions::ActionArgs;
using vyrn_actions::ActionBinding;
using vyrn_actions::ActionParam;
using vyrn_actions::ActionSpec;
using vyrn_actions::EncodedAction;
using vyrn_actions::Resource;

// A section-like resource with a number action, a flag action and a choice action.
Resource test_resource() {
    // The encoder turns the arguments, whatever they are, into their JSON text under the type
    // "test.set", so the three actions below differ only in their parameter, not in how they
    // encode.
    auto enc = [](const ActionArgs& a) { return EncodedAction{"test.set", a.json().dump()}; };
    return Resource::new_("settings.section:test", "settings.section", "Test")
        .with_action(
            ActionSpec::with_encoder("volume", "Volume", "", false,
                                     {ActionParam::number("value", "Value")
                                          .with_schema({{"minimum", 0.0}, {"maximum", 1.0}})},
                                     enc))
        .with_action(ActionSpec::with_encoder("mute", "Mute", "", false,
                                              {ActionParam::boolean("value", "Value")}, enc))
        .with_action(ActionSpec::with_encoder(
            "theme", "Theme", "", false, {ActionParam::choice("value", "Value", {"Light", "Dark"})},
            enc));
}

// Builds a binding that carries a plain value of type T as the argument "value", the one parameter
// name that the three actions of test_resource share. T has to suit the action's parameter, double
// for "volume" and bool for "mute", and the action has to be one that the resource publishes,
// because the result is dereferenced on return.
template <class T>
ActionBinding<T> bind(const char* action) {
    auto b = ActionBinding<T>::for_action(test_resource(), action, [](const T& v) {
        ActionArgs a;
        a.set("value", v);
        return a;
    });
    EXPECT_TRUE(b.has_value());
    return *b;
}

TEST(Controls, IdentityAndDefaultIds) {
    struct Row {
        std::unique_ptr<Widget> w;
        std::string_view type, short_name;
        std::optional<std::string> id;
    };
    // An empty id is not handled alike by the controls: the toggle keeps "" as its id, while the
    // dropdown falls back to its default "dropdown". The table below pins both, next to the ids
    // the same controls have when none is set.
    auto empty_toggle = Toggle::new_();
    empty_toggle->with_id("");
    auto empty_dropdown = Dropdown::new_({});
    empty_dropdown->with_id("");
    auto named_slider = Slider::new_();
    named_slider->with_id("audio.volume");
    std::vector<Row> rows;
    rows.push_back({Button::new_("open-workspace-privacy", "Open"),
                    "vyrn_ui::widget::button::Button", "Button", "open-workspace-privacy"});
    rows.push_back({Toggle::new_(), "vyrn_ui::widget::toggle::Toggle", "Toggle", "toggle"});
    rows.push_back({std::move(empty_toggle), "vyrn_ui::widget::toggle::Toggle", "Toggle", ""});
    rows.push_back({Slider::new_(), "vyrn_ui::widget::slider::Slider", "Slider", "slider"});
    rows.push_back(
        {std::move(named_slider), "vyrn_ui::widget::slider::Slider", "Slider", "audio.volume"});
    rows.push_back(
        {Dropdown::new_({}), "vyrn_ui::widget::dropdown::Dropdown", "Dropdown", "dropdown"});
    rows.push_back(
        {std::move(empty_dropdown), "vyrn_ui::widget::dropdown::Dropdown", "Dropdown", "dropdown"});
    rows.push_back(
        {TextInput::new_(), "vyrn_ui::widget::text_input::TextInput", "TextInput", "text_input"});
    rows.push_back(
        {ShortcutRecorder::new_("shortcuts.search", "shortcuts.search.edit", "Super+Space", ""),
         "vyrn_ui::widget::shortcut_recorder::ShortcutRecorder", "ShortcutRecorder",
         "shortcuts.search"});
    for (auto& r : rows) {
        EXPECT_EQ(r.w->type_name(), r.type);
        EXPECT_EQ(r.w->short_type_name(), r.short_name);
        EXPECT_EQ(r.w->widget_id(), r.id) << r.type;
        EXPECT_TRUE(r.w->is_focusable()) << r.type;
    }
}

TEST(Controls, EnabledOnlyWhileTheBoundActionIsAvailable) {
    auto slider = Slider::new_();
    EXPECT_TRUE(slider->is_enabled());  // unbound
    slider->on_action(bind<double>("volume"));
    EXPECT_TRUE(slider->is_enabled());
    // The control asks the callback about its own binding, passing the resource id and the action
    // id, and takes the answer as its availability. Answering false is enough to disable a slider
    // that was enabled a moment before.
    slider->refresh_control_action_availability([](std::string_view res, std::string_view act) {
        EXPECT_EQ(res, "settings.section:test");
        EXPECT_EQ(act, "volume");
        return false;
    });
    EXPECT_FALSE(slider->is_enabled());
    // Availability and the enabled flag are two separate conditions and both must hold. With
    // availability restored, clearing the flag alone still leaves the slider disabled.
    slider->set_action_available(true);
    slider->with_enabled(false);
    EXPECT_FALSE(slider->is_enabled());

    // Disabled controls ignore the person.
    auto toggle = Toggle::new_();
    // The toggle starts at false, so a value that is still false after activate() shows that the
    // refused activation did not flip it.
    toggle->on_action(bind<bool>("mute")).set_action_available(false);
    EXPECT_FALSE(toggle->activate());
    EXPECT_FALSE(toggle->value());

    // A binding to an action the resource does not publish is refused.
    auto missing = ActionBinding<bool>::for_action(test_resource(), "nope",
                                                   [](const bool&) { return ActionArgs{}; });
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is_not_exported());
}

TEST(Controls, CursorAndTooltipEdges) {
    auto button = Button::new_("b", "Press");
    auto recorder = ShortcutRecorder::new_("r", "r.edit", "", "");
    auto col = std::make_unique<Column>();
    // The raw pointers are taken before the widgets are moved into the column, and the column then
    // goes to the harness. They stay usable because the harness, which outlives their last use
    // here, keeps the tree.
    Button* b = button.get();
    ShortcutRecorder* rec = recorder.get();
    col->push(std::move(button)).push(std::move(recorder)).with_padding(10);
    Harness h(std::move(col), {300, 200});
    h.settle();
    // Rectangles are read only after settle(), since the points below are derived from where
    // layout put the button.
    Rect r = b->get_rect();
    double nan = std::numeric_limits<double>::quiet_NaN();
    // The hit area is half open: the left and top edges belong to the button and the right and
    // bottom ones do not. The corner (x0, y0) hits, x1 misses even with y well inside, and a point
    // 0.01 short of both far edges hits again. A NaN coordinate hits nothing, as it fails every
    // ordered comparison.
    struct Case {
        Point p;
        std::optional<CursorKind> want;
    } cases[] = {{{r.x0, r.y0}, CursorKind::Pointer},
                 {{r.x1, r.y0 + 1}, std::nullopt},
                 {{r.x0 + 1, r.y1}, std::nullopt},
                 {{r.x1 - 0.01, r.y1 - 0.01}, CursorKind::Pointer},
                 {{nan, r.y0 + 1}, std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(b->cursor_at(c.p), c.want) << c.p.x << "," << c.p.y;

    Point in{r.x0 + 2, r.y0 + 2};
    EXPECT_EQ(b->tooltip_at(in), std::nullopt);
    // An empty tooltip counts as none, so no empty bubble is reported for it. The same half-open
    // edge applies as for the cursor: x1 is already outside.
    b->with_tooltip("");
    EXPECT_EQ(b->tooltip_at(in), std::nullopt);
    b->with_tooltip("Opens the privacy page");
    ASSERT_TRUE(b->tooltip_at(in));
    EXPECT_EQ(b->tooltip_at(in)->second, "Opens the privacy page");
    EXPECT_EQ(b->tooltip_at({r.x1, r.y0 + 2}), std::nullopt);

    Rect rr = rec->get_rect();
    Point rin{rr.x0 + 1, rr.y0 + 1};
    EXPECT_EQ(rec->tooltip_at(rin), std::nullopt);
    // The recorder has no tooltip of its own until it is marked unavailable; then it reports a
    // fixed text together with its whole rectangle as the anchor. The mark does not change the
    // cursor.
    rec->with_unavailable(true);
    auto tip = rec->tooltip_at(rin);
    ASSERT_TRUE(tip);
    EXPECT_EQ(tip->first, rr);
    EXPECT_EQ(tip->second, "Shortcut unavailable");
    EXPECT_EQ(rec->cursor_at(rin), CursorKind::Pointer);
}

// An accepted name is the prefix "vyrn.key-action:", a word, a colon and then one or more whole
// numbers parted by single slashes. Empty parts are refused, as in "1//2" or after a bare colon,
// and a leading plus is allowed. 18446744073709551616 is 2 to the power 64, one more than an
// unsigned 64-bit number can hold, so it is refused and not wrapped to 0.
TEST(Controls, NamedKeyActions) {
    struct Case {
        std::string name;
        bool accepted;
    } cases[] = {
        {"vyrn.key-action:pane:1/2", true},
        {"vyrn.key-action:pane:7", true},
        {"vyrn.key-action:pane:+3", true},
        {"vyrn.key-action:pane:1/x", false},
        {"vyrn.key-action:pane:1//2", false},
        {"vyrn.key-action:pane", false},
        {"vyrn.key-action:pane:18446744073709551616", false},
        {"vyrn.key-action:pane:", false},
        {"other:pane:1", false},
    };
    for (const auto& c : cases) {
        auto t = Toggle::new_();
        EXPECT_EQ(t->perform_named_action(c.name, AccessibilityAction::Default), c.accepted)
            << c.name;
        // Each case has a new toggle that starts at false, so its value afterwards equals the
        // expected acceptance: an accepted name flips it once and a refused one leaves it alone.
        EXPECT_EQ(t->value(), c.accepted) << c.name;
    }
}

// A chord is shown with its key in words a person reads; the modifiers and plain keys as they
// are.
TEST(Controls, ChordsAreShownInWords) {
    // Key names are rewritten by several rules: an underscore becomes a space, the XF86 prefix is
    // dropped and the run-together words after it are split, and some names are replaced outright,
    // such as Return by Enter. In "Ctrl++" the second plus is the key itself, so the text cannot
    // simply be split at every plus. An empty chord stays empty.
    const std::pair<const char*, const char*> cases[] = {
        {"Super+space", "Super+Space"},
        {"Ctrl+Super+Page_Up", "Ctrl+Super+Page Up"},
        {"Super+Return", "Super+Enter"},
        {"XF86AudioRaiseVolume", "Audio Raise Volume"},
        {"Shift+XF86MonBrightnessUp", "Shift+Mon Brightness Up"},
        {"Ctrl+Alt+L", "Ctrl+Alt+L"},
        {"Super+F1", "Super+F1"},
        {"Ctrl++", "Ctrl++"},
        {"Print", "Print Screen"},
        {"", ""},
    };
    for (const auto& [chord, shown] : cases) EXPECT_EQ(chord_display_text(chord), shown) << chord;
}

TEST(Controls, ShortcutRecorderStopsRecordingWhenFocusLeaves) {
    auto rec = ShortcutRecorder::new_("shortcuts.search", "shortcuts.search.edit", "Super+Space",
                                      "Super+Space");
    // Only the default action starts a recording; Increment is refused and leaves the recorder
    // idle.
    EXPECT_FALSE(rec->perform_action(AccessibilityAction::Increment));
    EXPECT_TRUE(rec->perform_action(AccessibilityAction::Default));
    EXPECT_TRUE(rec->recording());
    // Gaining focus does not disturb a recording already under way; it is losing focus that ends
    // it.
    rec->set_focus(true);
    EXPECT_TRUE(rec->recording());
    rec->set_focus(false);
    EXPECT_FALSE(rec->recording());
    rec->hook_33(true);
    EXPECT_TRUE(rec->hook_33_flag());
    EXPECT_FALSE(rec->hook_33_inverse());
}

// A pane-like column of every control, sharing cells and a control document.
struct Pane {
    // The harness driver is given the address of this document, so a Pane has to stay where it was
    // built. Members are destroyed in reverse order, which makes the harness, declared last, go
    // before the document and the cells that its widgets use.
    crdt::Document doc;
    LocalState<bool> wifi{false};
    LocalState<double> volume{0.5};
    LocalState<std::string> theme{std::string("Light")};
    // These pointers do not own anything. The widgets belong to the column inside the harness, and
    // the pointers are good for as long as it lives.
    Toggle* toggle = nullptr;
    Slider* slider = nullptr;
    Dropdown* dropdown = nullptr;
    Button* button = nullptr;
    ShortcutRecorder* recorder = nullptr;
    std::unique_ptr<Harness> h;

    Pane() {
        auto t = Toggle::from_state(wifi);
        // The id doubles as the key under which the value appears in the document, here
        // "network.wifi". The bound action is independent of that: "mute" serves because it is the
        // test resource's boolean action, and invocations therefore name "mute" and not the id.
        t->with_id("network.wifi").with_label("Wi-Fi").on_action(bind<bool>("mute"));
        auto s = Slider::from_state(volume);
        s->with_id("audio.volume")
            .with_label("Volume")
            .with_step(0.05)
            .on_action(bind<double>("volume"));
        // The dropdown has a cell and an id but no bound action, so a choice made here is checked
        // through the cell and the document alone.
        auto d = Dropdown::from_state({"Light", "Dark", "Vyrn Blue"}, theme);
        d->with_id("appearance.theme").with_label("Theme");
        // The third argument is the document key that a press sets to true. It is given apart from
        // the id, although both have the same text here.
        auto b = Button::new_("audio.refresh", "Refresh", std::string("audio.refresh"));
        // The recorder takes two names: the first is its widget id, the second the document key
        // that receives the recorded chord.
        auto r = ShortcutRecorder::new_("shortcuts.search", "shortcuts.search.edit", "Super+Space",
                                        "Super+Space");
        toggle = t.get();
        slider = s.get();
        dropdown = d.get();
        button = b.get();
        recorder = r.get();
        auto col = std::make_unique<Column>();
        col->with_padding(20).with_spacing(12);
        col->with_align(layout::Align::Start);
        // The order of the pushes is also the order in which Tab visits the controls, and the
        // dropdown test counts on it.
        col->push(std::move(t))
            .push(std::move(s))
            .push(std::move(d))
            .push(std::move(b))
            .push(std::move(r));
        h = std::make_unique<Harness>(std::move(col), Size{480, 400});
        h->driver().set_document(&doc);
        h->settle();
    }
    // Reads the rectangle at the time of the call, so it gives a useful point only once the
    // harness has laid the column out. The middle is well clear of the half-open edges.
    Point centre(const Widget& w) const {
        Rect r = w.get_rect();
        return {(r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2};
    }
};

TEST(Controls, ToggleByPointerAndSpaceReachesCellAndDocument) {
    Pane p;
    p.h->click(p.centre(*p.toggle));
    // The cell and the document are looked at after a frame has run, not straight after the click.
    // The other tests that use a Pane keep to the same order: input, frame, then the shared state.
    p.h->frame();
    EXPECT_TRUE(p.toggle->is_focused());
    EXPECT_TRUE(p.wifi.get());
    EXPECT_EQ(control_doc::read_bool(p.doc, "network.wifi"), true);
    // The invocation is taken from the root, so it has travelled up from the toggle through the
    // column. It arrives in addition to the change in the cell and the document, with the new
    // value under "value".
    auto inv = p.h->root().take_control_invocation();
    ASSERT_TRUE(inv);
    EXPECT_EQ(inv->resource_id, "settings.section:test");
    EXPECT_EQ(inv->action, "mute");
    EXPECT_EQ(inv->args.json()["value"], true);

    p.h->key(Key::Space);
    p.h->frame();
    EXPECT_FALSE(p.wifi.get());
    EXPECT_EQ(control_doc::read_bool(p.doc, "network.wifi"), false);

    // The accessibility node carries the bound action's key.
    auto node = p.toggle->accessibility();
    ASSERT_TRUE(node);
    EXPECT_EQ(node->role, AccessibilityRole::Toggle);
    EXPECT_EQ(node->identifier, "network.wifi");
    EXPECT_EQ(node->checked, false);
    // The node's key is derived from the address of the bound resource and action, while its
    // identifier stays the widget id. Two controls with different ids but the same binding would
    // therefore share a key.
    std::string address = vyrn_actions::ActionAddress{"settings.section:test", "mute"}.encode();
    EXPECT_EQ(node->key, widget_key(address));

    // Outside changes show: first the cell, then the document.
    p.wifi.publish(true);
    p.h->frame();
    EXPECT_TRUE(p.toggle->value());
    // The toggle shows true at this point, from the cell, so writing false is a real change. It
    // has to reach both the toggle and the cell, which shows that a document change is passed on
    // to the shared cell as well.
    ASSERT_TRUE(p.doc.put(crdt::ROOT, "network.wifi", false));
    p.h->frame();
    EXPECT_FALSE(p.toggle->value());
    EXPECT_FALSE(p.wifi.get());
}

TEST(Controls, InteractionEnvironmentClearsThePointerFlag) {
    Pane p;
    p.h->move(p.centre(*p.toggle));
    ASSERT_TRUE(p.toggle->pointer_over());
    p.toggle->set_interaction_environment({0, 0, 0, 0, 0});
    EXPECT_TRUE(p.toggle->pointer_over());  // bit clear: untouched
    // Only the first field differs from the environment set above, so that field alone accounts
    // for the flag being cleared. The environment is also stored as given and can be read back.
    InteractionEnvironment left{1, 0, 0, 0, 0};
    p.toggle->set_interaction_environment(left);
    EXPECT_FALSE(p.toggle->pointer_over());
    EXPECT_EQ(p.toggle->interaction_environment(), left);
    // The pointer is moved onto the recorder first, so that its flag is set and could be seen to
    // drop.
    p.h->move(p.centre(*p.recorder));
    p.recorder->set_interaction_environment(left);  // the recorder only stores it
    EXPECT_TRUE(p.recorder->pointer_over());
}

TEST(Controls, SliderDragAndArrowsStayInRange) {
    Pane p;
    Rect r = p.slider->get_rect();
    Point c = p.centre(*p.slider);
    // A press 2 units in from the left edge already sets the value to exactly 0.0 from the
    // starting 0.5. From the press until the release the slider asks for pointer capture, which is
    // what lets the next move count although it lies outside the rectangle.
    p.h->move({r.x0 + 2, c.y});
    p.h->press({r.x0 + 2, c.y});
    EXPECT_TRUE(p.slider->wants_pointer_capture());
    EXPECT_DOUBLE_EQ(p.slider->value(), 0.0);
    // Dragging beyond the end clamps; the knob keeps the pointer outside its rectangle.
    p.h->move({r.x1 + 200, c.y + 50});
    EXPECT_DOUBLE_EQ(p.slider->value(), 1.0);
    p.h->move({(r.x0 + r.x1) / 2, c.y});
    p.h->release({(r.x0 + r.x1) / 2, c.y});
    EXPECT_FALSE(p.slider->wants_pointer_capture());
    // The allowance of 0.05 is one step of the slider. The cell and the document are then compared
    // with the slider's own value, so they must match it exactly, wherever it came to rest.
    EXPECT_NEAR(p.slider->value(), 0.5, 0.05);
    p.h->frame();
    EXPECT_DOUBLE_EQ(p.volume.get(), p.slider->value());
    EXPECT_EQ(control_doc::read_f64(p.doc, "audio.volume"), p.slider->value());

    // The keys are traced in turn: End gives 1.0, Right cannot pass it, Left takes off one step
    // for 0.95, Home gives 0.0, Down cannot go below it, and PageUp adds 0.1, twice the arrow
    // step. Sums of steps are compared with a small tolerance, while the two ends are compared as
    // exact values.
    p.h->key(Key::End);
    EXPECT_DOUBLE_EQ(p.slider->value(), 1.0);
    p.h->key(Key::Right);
    EXPECT_DOUBLE_EQ(p.slider->value(), 1.0);
    p.h->key(Key::Left);
    EXPECT_NEAR(p.slider->value(), 0.95, 1e-9);
    p.h->key(Key::Home);
    p.h->key(Key::Down);
    EXPECT_DOUBLE_EQ(p.slider->value(), 0.0);
    p.h->key(Key::PageUp);
    EXPECT_NEAR(p.slider->value(), 0.1, 1e-9);
}

TEST(Controls, DropdownKeyboardPathsAndPointerChoice) {
    Pane p;
    // Reach the dropdown with Tab from the toggle.
    p.h->click(p.centre(*p.toggle));
    // The click puts the focus on the toggle; one Tab moves it to the slider and the second to the
    // dropdown.
    p.h->key(Key::Tab);
    p.h->key(Key::Tab);
    ASSERT_TRUE(p.dropdown->is_focused());
    p.h->key(Key::Enter);
    ASSERT_TRUE(p.dropdown->is_open());
    EXPECT_TRUE(p.dropdown->wants_pointer_capture());
    EXPECT_EQ(p.dropdown->highlighted(), 0u);  // the current choice
    EXPECT_TRUE(p.dropdown->ime_cursor_rect().has_value());
    // The highlight goes 0, 1, 2 and then stays at 2, without wrapping round to the first option.
    // Up brings it to 1, so Enter chooses "Dark". The highlight is only a candidate until then.
    p.h->key(Key::Down);
    p.h->key(Key::Down);
    p.h->key(Key::Down);  // stays on the last option
    EXPECT_EQ(p.dropdown->highlighted(), 2u);
    p.h->key(Key::Up);
    p.h->key(Key::Enter);
    EXPECT_FALSE(p.dropdown->is_open());
    EXPECT_EQ(p.dropdown->ime_cursor_rect(), std::nullopt);
    p.h->frame();
    EXPECT_EQ(p.theme.get(), "Dark");
    EXPECT_EQ(control_doc::read_string(p.doc, "appearance.theme"), "Dark");

    // Escape closes without choosing.
    p.h->key(Key::Space);
    ASSERT_TRUE(p.dropdown->is_open());
    // The highlight moves from "Dark" to "Vyrn Blue" before Escape, so an unchanged selection
    // shows that the move was dropped and not committed.
    p.h->key(Key::Down);
    p.h->key(Key::Escape);
    EXPECT_FALSE(p.dropdown->is_open());
    EXPECT_EQ(p.dropdown->selected(), "Dark");

    // Letters typed move to the first option starting with them, in any case; letters no
    // option starts with leave the place.
    p.h->key(Key::Space);
    // The list opens on "Dark" at index 1, so index 2 shows that the letter moved the highlight.
    // The "Y" goes on to spell the start of "Vyrn Blue" in another case, and with the "x" no
    // option fits, so the highlight stays at 2.
    p.h->key(Key::Character, {}, "v");
    EXPECT_EQ(p.dropdown->highlighted(), 2u);
    p.h->key(Key::Character, {}, "Y");
    p.h->key(Key::Character, {}, "x");
    EXPECT_EQ(p.dropdown->highlighted(), 2u);
    p.h->key(Key::Escape);
    EXPECT_EQ(p.dropdown->selected(), "Dark");

    // The pointer: open, then click the third row; a click outside closes.
    p.h->click(p.centre(*p.dropdown));
    ASSERT_TRUE(p.dropdown->is_open());
    Rect l = p.dropdown->list_rect();
    // The list has three rows and this point is 10 units above its lower edge, which puts it in
    // the last one.
    p.h->click({l.x0 + 40, l.y1 - 10});
    EXPECT_FALSE(p.dropdown->is_open());
    EXPECT_EQ(p.dropdown->selected(), "Vyrn Blue");
    p.h->click(p.centre(*p.dropdown));
    ASSERT_TRUE(p.dropdown->is_open());
    // The point is near the lower right corner of the 480 by 400 window, away from the open list.
    // The click closes the list and keeps the choice.
    p.h->click({470, 390});
    EXPECT_FALSE(p.dropdown->is_open());
    EXPECT_EQ(p.dropdown->selected(), "Vyrn Blue");
}

// Typing finds an option in a long list: the list keeps the options that contain the text,
// the one named just so, else the first whose word starts with it, is highlighted; text that
// finds nothing is not taken; Backspace takes a character back; Escape closes.
TEST(Controls, DropdownTypeToFind) {
    std::vector<std::string> zones = {"America/New_York",
                                      "America/Santo_Domingo",
                                      "Asia/Tokyo",
                                      "Europe/Berlin",
                                      "Europe/London",
                                      "Etc/UTC",
                                      "UTC"};
    // The list comes to 47 options, far more than the ten rows shown at once. The added names
    // contain no "n" and no "to", so they do not disturb the short result lists expected below.
    for (int i = 0; i < 40; ++i) zones.push_back("Etc/GMT+" + std::to_string(i));
    auto d = Dropdown::new_(zones);
    d->with_id("time.timezone").with_selected("UTC");
    Dropdown* dd = d.get();
    Harness h(std::move(d), Size{480, 600});
    h.settle();
    const Rect r = dd->get_rect();
    h.click({(r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2});
    ASSERT_TRUE(dd->is_open());
    auto listed = [&] {
        std::vector<std::string> out;
        for (auto& e : dd->accessible_parts()) out.push_back(e.node.label);
        return out;
    };
    // The highlighted index counts in the full list of options, not in the filtered rows, so it
    // can be looked up in zones directly even while only a few are listed.
    auto highlighted = [&] { return dd->highlighted() ? zones[*dd->highlighted()] : "<none>"; };

    // The steps run in order on one dropdown, and each starts from the text and highlight that the
    // step before left behind. Moving or removing one changes what the later ones see: typing
    // "UROPE", for example, gives "EUROPE" only because the step before it typed "E".
    struct Step {
        const char* name;
        std::function<void()> act;
        std::string find_text;
        std::vector<std::string> listed;  // empty: not checked
        std::string highlighted;
    };
    const std::vector<Step> steps = {
        {"a word's start is preferred to an earlier match inside a word",
         [&] { h.type("to"); },
         "to",
         {"America/Santo_Domingo", "Asia/Tokyo"},
         "Asia/Tokyo"},
        {"typing on the closed field opens it; a space finds an underscore",
         [&] {
             // Escape closes the list and drops the text of the step before. Without it the new
             // letters would be added to "to", find nothing and be refused.
             h.key(Key::Escape);
             h.type("new y");
         },
         "new y",
         {"America/New_York"},
         "America/New_York"},
        {"text that finds nothing is not taken",
         [&] { h.type("zz"); },
         "new y",
         {"America/New_York"},
         "America/New_York"},
        {"Backspace takes characters back",
         [&] {
             // The text "new y" has five characters, so four Backspaces leave "n", and the list
             // widens again to every option with an "n" in it.
             for (int i = 0; i < 4; ++i) h.key(Key::Backspace);
         },
         "n",
         {"America/New_York", "America/Santo_Domingo", "Europe/Berlin", "Europe/London"},
         "America/New_York"},
        {"a letter key finds as its text does",
         [&] {
             h.key(Key::Escape);
             h.key(Key::Space);
             // Both America entries contain an "e" and come earlier, but only inside a word, so
             // the highlight goes to "Europe/Berlin". The rows are left unchecked: 45 of the 47
             // options contain the letter.
             h.key(Key::Character, {}, "E");
         },
         "E",
         {},
         "Europe/Berlin"},
        {"letter case does not matter",
         [&] { h.type("UROPE"); },
         "EUROPE",
         {"Europe/Berlin", "Europe/London"},
         "Europe/Berlin"},
        {"Down moves among the found options",
         [&] {
             // Two options are found. The first Down goes from Berlin to London and the second
             // stays there, so moving is bounded by the results and not by the whole list.
             h.key(Key::Down);
             h.key(Key::Down);
         },
         "EUROPE",
         {"Europe/Berlin", "Europe/London"},
         "Europe/London"},
        {"the option named just as typed is preferred to the same word in an earlier one",
         [&] {
             // In "Etc/UTC" the word also starts with the text, and that option comes first. "UTC"
             // wins all the same because its entire name is what was typed.
             h.key(Key::Escape);
             h.type("utc");
         },
         "utc",
         {"Etc/UTC", "UTC"},
         "UTC"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        s.act();
        // A step that closed the list would make the checks after it meaningless, so this one
        // stops the test.
        ASSERT_TRUE(dd->is_open());
        EXPECT_EQ(dd->find_text(), s.find_text);
        if (!s.listed.empty()) {
            EXPECT_EQ(listed(), s.listed);
        }
        EXPECT_EQ(highlighted(), s.highlighted);
    }
    h.key(Key::Escape);
    EXPECT_FALSE(dd->is_open());
    EXPECT_EQ(dd->find_text(), "");
    // All the steps above moved the highlight without choosing, so the selection is still the one
    // set at the start.
    EXPECT_EQ(dd->selected(), "UTC");
    h.key(Key::Space);
    EXPECT_EQ(listed().size(), 10u) << "without text the whole list scrolls, ten rows at a time";

    // Enter chooses the found option; a space while finding is text, not a choice.
    h.type("tok");
    // No option has a space or underscore after "tok", so the space cannot narrow the list
    // further. The highlight stays on "Asia/Tokyo" for Enter to choose.
    h.key(Key::Space);
    EXPECT_TRUE(dd->is_open());
    h.key(Key::Enter);
    EXPECT_FALSE(dd->is_open());
    EXPECT_EQ(dd->selected(), "Asia/Tokyo");

    // A lone space on the closed field opens nothing by itself.
    h.type(" ");
    // The space key opens the closed field, as above, but a space arriving as typed text does not,
    // unlike letters, which open it and begin a search.
    EXPECT_FALSE(dd->is_open());
    EXPECT_EQ(dd->selected(), "Asia/Tokyo");
}

TEST(Controls, ButtonTriggerAndShortcutRecording) {
    Pane p;
    p.h->click(p.centre(*p.button));
    p.h->frame();
    EXPECT_EQ(control_doc::read_bool(p.doc, "audio.refresh"), true);

    p.h->click(p.centre(*p.recorder));
    ASSERT_TRUE(p.recorder->recording());
    // A modifier pressed alone reaches the recorder as a key with its own name, and must not be
    // taken as the whole chord. The recording ends at the first key that is not a modifier, and
    // the letter is written in upper case after the held modifiers.
    p.h->key(Key::Other, {.ctrl = true}, "Control_L");  // a lone modifier waits
    EXPECT_TRUE(p.recorder->recording());
    p.h->key(Key::Character, {.ctrl = true, .alt = true}, "t");
    EXPECT_FALSE(p.recorder->recording());
    EXPECT_EQ(p.recorder->current_label(), "Ctrl+Alt+T");
    p.h->frame();
    // The chord is stored under the recorder's second name, not under its widget id.
    EXPECT_EQ(control_doc::read_string(p.doc, "shortcuts.search.edit"), "Ctrl+Alt+T");

    // Escape cancels a recording.
    p.h->key(Key::Enter);
    ASSERT_TRUE(p.recorder->recording());
    p.h->key(Key::Escape);
    EXPECT_FALSE(p.recorder->recording());
    EXPECT_EQ(p.recorder->current_label(), "Ctrl+Alt+T");
}

TEST(Controls, ButtonForControlPublishesAndInvokes) {
    struct Case {
        std::string id;
        std::string payload;
    } cases[] = {{"open-workspace-privacy", "\"open-workspace-privacy\""},
                 {"say \"hi\"", "\"say \\\"hi\\\"\""}};
    for (const auto& c : cases) {
        int runs = 0;
        // Wraps a button so that it publishes a resource of its own, named after its id, with the
        // single action "invoke". The callback counts its runs, and the count is followed through
        // each way of invoking the button: 1 and 2 by operation requests, 3 by the default action.
        auto b = Button::for_control(Button::new_(c.id, "Open privacy"), [&] { ++runs; });
        const auto& res = b->control_resource();
        ASSERT_TRUE(res);
        EXPECT_EQ(res->id(), "vyrn.control:" + c.id);
        EXPECT_EQ(res->kind(), "vyrn.control");
        EXPECT_EQ(res->title(), "Open privacy");
        ASSERT_EQ(res->actions().size(), 1u);
        const auto& spec = res->actions()[0];
        EXPECT_EQ(spec.id, "invoke");
        EXPECT_EQ(spec.marker2, true);
        auto enc = spec.encode(ActionArgs{});
        ASSERT_TRUE(enc);
        EXPECT_EQ(enc->action_type, "vyrn.ui.control.invoke");
        // The payload is the id written as a JSON string, so quotes within it are escaped: say
        // "hi" becomes "say \"hi\"" with outer quotes added. Operation requests must carry the
        // same text to be taken.
        EXPECT_EQ(enc->payload, c.payload);
        EXPECT_TRUE(b->has_action_control_bindings());

        ResourceOperationRequest req;
        req.effect = 1;
        req.operation_type = "vyrn.ui.control.invoke";
        req.payload = c.payload;
        auto r = b->invoke_resource_operation_v2(req);
        ASSERT_TRUE(r && *r);
        EXPECT_EQ(runs, 1);
        // The request completes within the call: the outcome is returned at once, and the callback
        // has already run. A null document does not prevent it, since the callback needs none.
        auto started = b->start_resource_operation_with_document(OperationId{}, req, nullptr);
        EXPECT_TRUE(std::holds_alternative<OperationOutcome>(started));
        EXPECT_EQ(runs, 2);
        // The operation type still fits, but the payload names another control. The button answers
        // that it has not taken the request, and the callback does not run.
        req.payload = "\"another\"";
        EXPECT_TRUE(
            std::holds_alternative<NotTaken>(b->start_resource_operation(OperationId{}, req)));
        EXPECT_EQ(runs, 2);
        EXPECT_TRUE(b->perform_action(AccessibilityAction::Default));
        EXPECT_EQ(runs, 3);
        auto inv = b->take_control_invocation();
        ASSERT_TRUE(inv);
        EXPECT_EQ(inv->resource_id, "vyrn.control:" + c.id);
        EXPECT_EQ(inv->action, "invoke");
    }
}

// ---- ActionEmitter ----

struct LogCapture {
    // The sink writes into this stream by reference, so the stream has to outlive its use as the
    // log target. The destructor puts the former default logger back before the members are
    // destroyed. The default logger is shared by the whole process, so captures must be nested and
    // not overlap.
    std::ostringstream out;
    std::shared_ptr<spdlog::logger> previous = spdlog::default_logger();
    LogCapture() {
        auto logger = std::make_shared<spdlog::logger>(
            "capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(out));
        spdlog::set_default_logger(logger);
    }
    ~LogCapture() { spdlog::set_default_logger(previous); }
    size_t count(std::string_view needle) const {
        std::string s = out.str();
        size_t n = 0;
        // The search goes on one character after each hit, so overlapping occurrences are counted
        // too: "aa" is found twice in "aaa".
        for (size_t at = s.find(needle); at != std::string::npos; at = s.find(needle, at + 1)) ++n;
        return n;
    }
};

TEST(ActionEmitter, KeepsTheNewest64AndWarnsOncePerEviction) {
    LogCapture log;
    ActionEmitter<double> em(bind<double>("volume"));
    // The loop runs 65 times, for 0.00 to 0.64, against a limit of 64. The last emit pushes out
    // the oldest value and logs one warning, and every value stays within the action's range of 0
    // to 1.
    for (int i = 0; i <= 64; ++i) ASSERT_TRUE(em.emit(i / 100.0));
    EXPECT_EQ(em.size(), 64u);
    EXPECT_EQ(log.count("control invocation backlog full; evicting oldest intent"), 1u);
    EXPECT_NE(log.out.str().find("settings.section:test"), std::string::npos);
    auto first = em.take();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->args.json()["value"], 0.01);  // 0.00 was evicted
    // Taking one value left 63, so this one fits as the 64th. The count of warnings stays at 1.
    ASSERT_TRUE(em.emit(0.5));
    EXPECT_EQ(log.count("evicting oldest intent"), 1u);  // room again: no eviction
}

TEST(ActionEmitter, RefusedValuesAndDisabledEmitterQueueNothing) {
    ActionEmitter<double> em(bind<double>("volume"));
    auto bad = em.emit(2.0);  // above the schema's maximum
    ASSERT_FALSE(bad);
    EXPECT_EQ(em.size(), 0u);
    // A disabled emitter reports success although it queues nothing, so the result of emit() alone
    // does not tell whether an invocation is waiting.
    ActionEmitter<double> off(bind<double>("volume"), false);
    EXPECT_TRUE(off.emit(0.5));
    EXPECT_EQ(off.size(), 0u);
    EXPECT_EQ(off.take(), std::nullopt);
}

// ---- ActionHost ----

class PutAction : public vyrn_actions::TypedAction {
  public:
    PutAction(std::string key, bool ok) : key_(std::move(key)), ok_(ok) {}
    std::string debug_string() const override { return "Put"; }
    // With ok_ false it fails before touching the document. Otherwise it writes true under its key
    // at the root, and a failed write is passed on as its message.
    std::expected<void, std::string> apply(crdt::Document& doc) override {
        if (!ok_) return std::unexpected(std::string("refused"));
        if (auto r = doc.put(crdt::ROOT, key_, true); !r) return std::unexpected(r.error().message);
        return {};
    }

  private:
    std::string key_;
    bool ok_;
};

TEST(ActionHost, KeepsHeadsBeforeTheFirstDispatchAndTheLastAction) {
    LogCapture log;
    crdt::Document doc;
    ASSERT_TRUE(doc.put(crdt::ROOT, "seed", 1.0));
    // The heads after the seed write, which are not empty, are the state that the host is later
    // expected to remember.
    auto heads0 = doc.heads();
    ActionHost host;

    PutAction refused("a", false);
    host.dispatch_with_context(doc, "settings.action",
                               EncodedAction{"settings.action", "{\"x\":0}"}, refused,
                               std::nullopt);
    // A refused action leaves no trace in the host: neither the heads nor the action are recorded,
    // and the only sign is one log line.
    EXPECT_EQ(host.heads_before(), std::nullopt);
    EXPECT_EQ(host.last_action(), std::nullopt);
    EXPECT_EQ(log.count("action dispatch failed"), 1u);

    PutAction first("a", true);
    host.dispatch_with_context(doc, "settings.action",
                               EncodedAction{"settings.action", "{\"x\":1}"}, first, std::nullopt);
    EXPECT_FALSE(host.last_used_context());  // neither a default nor a call context
    auto heads1 = doc.heads();
    PutAction second("b", true);
    vyrn_actions::ActionContext ctx;
    ctx.label = "Set setting";
    host.dispatch_with_context(doc, "settings.action",
                               EncodedAction{"settings.action", "{\"x\":2}"}, second, ctx);
    EXPECT_TRUE(host.last_used_context());
    // Two dispatches have succeeded by now, and the host still holds the heads from before the
    // first. Had it replaced them each time they would equal heads1, which the next check shows to
    // be different from heads0. The last action, in contrast, is replaced each time.
    ASSERT_TRUE(host.heads_before());
    EXPECT_EQ(*host.heads_before(), heads0);
    EXPECT_NE(heads1, heads0);
    ASSERT_TRUE(host.last_action());
    EXPECT_EQ(host.last_action()->payload, "{\"x\":2}");

    // An encoding failure is logged and changes nothing.
    host.dispatch_with_context(doc, "settings.action",
                               std::unexpected(vyrn_actions::ActionError::encode("bad")), second,
                               std::nullopt);
    EXPECT_EQ(host.last_action()->payload, "{\"x\":2}");
    EXPECT_EQ(log.count("action dispatch failed"), 2u);
}

TEST(ActionHost, ObserverSeesHeadsBeforeAndAfter) {
    crdt::Document doc;
    std::vector<crdt::ChangeHash> seen_before, seen_after;
    // The observer is shared state outside the host and refers to the two local vectors. It is
    // cleared after the dispatch, because a later dispatch would otherwise write to vectors that
    // no longer exist.
    bound_dispatch::set_observer([&](const crdt::Document&,
                                     const bound_dispatch::TypedActionBefore& b,
                                     const std::vector<crdt::ChangeHash>& after) {
        seen_before = b.heads;
        seen_after = after;
    });
    ActionHost host;
    PutAction put("k", true);
    host.dispatch_with_context(doc, "settings.action", EncodedAction{"settings.action", "{}"}, put,
                               std::nullopt);
    bound_dispatch::set_observer({});
    // The document had no changes before the dispatch, so it had no heads either. The heads
    // reported afterwards are the document's current ones.
    EXPECT_TRUE(seen_before.empty());
    EXPECT_EQ(seen_after, doc.heads());
}

}  // namespace
}  // namespace vyrn_ui
