// Keyboard to the end of a flow: a form finished by Enter and taken back by Escape, the focus
// kept in place when the control that held it goes away in a rebuild, a control that appears
// and asks for the focus, and a dropdown list longer than it shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "crdt/document.h"
#include "vyrn_ui/testing/harness.h"
#include "vyrn_ui/widget/button.h"
#include "vyrn_ui/widget/containers.h"
#include "vyrn_ui/widget/dropdown.h"
#include "vyrn_ui/widget/text_input.h"
#include "vyrn_ui/widget/toggle.h"

namespace vyrn_ui {
namespace {

using namespace widget;
using testing::Harness;

// Visits a widget before its children, in child order, so a search that keeps its first match gets
// the outermost and earliest one. The walk cannot be stopped early, which is why callers test
// whether they already have a match.
void walk(Widget& w, const std::function<void(Widget&)>& visit) {
    visit(w);
    for (Widget* c : w.children_mut()) walk(*c, visit);
}

std::string focused_id(Harness& h) {
    Widget* f = h.driver().focused();
    return f ? f->widget_id().value_or("?") : "<none>";
}

// A pane in miniature: its tree is built again whenever the test says, the way a pane builds
// its tree when its structure changes (the old tree's live state carried over).
class Rebuilt : public ContainerBase {
  public:
    // The builder runs inside the constructor, so whatever it captures by reference must already
    // be set up, and must outlive the pane because rebuild calls it again.
    explicit Rebuilt(std::function<WidgetPtr()> build) : build_(std::move(build)) {
        append(build_());
    }
    // The order matters: the new tree is built while the old one still exists, live state is
    // carried across from old to new, and only then is the old tree dropped. Raw pointers into the
    // old tree are dead afterwards, so tests look at ids after a rebuild. The dirty mark tells the
    // framework that the children were replaced.
    void rebuild() {
        WidgetPtr next = build_();
        carry_live_state(*children_.front(), *next);
        children_.clear();
        append(std::move(next));
        structure_dirty_ = true;
    }
    std::string_view type_name() const override { return "test::Rebuilt"; }
    std::string_view short_type_name() const override { return "Rebuilt"; }
    void build_layout(LayoutPass& pass) override {
        layout::Style s;
        s.direction = layout::Direction::Column;
        s.align_items = layout::Align::Start;
        s.padding = layout::Edges::all(16);
        build_node(pass, s);
    }
    void apply_layout(const LayoutResults& results, Point origin) override {
        place(results, origin);
    }
    void draw(DrawContext& ctx) override { draw_children(ctx); }

  private:
    std::function<WidgetPtr()> build_;
};

std::unique_ptr<Column> column_of(std::vector<WidgetPtr> children) {
    auto col = Column::new_();
    col->with_spacing(8);
    for (auto& c : children) col->push(std::move(c));
    return col;
}

WidgetPtr field(std::string id, bool autofocus = false) {
    auto f = TextInput::new_();
    f->with_id(std::move(id)).with_width(200);
    f->with_autofocus(autofocus);
    return f;
}

WidgetPtr button(std::string id, bool autofocus = false) {
    // The one string serves as id, label and trigger key, so it is copied three times rather than
    // moved.
    auto b = Button::new_(id, id, id);
    b->with_autofocus(autofocus);
    return b;
}

TEST(KeyboardFlow, FocusStaysInPlaceWhenItsControlGoesAndAnAppearingControlMayTakeIt) {
    // One rebuild to try: the ids in the pane before and after, which control has the focus when
    // it happens, and which should have it once things settle. The focused id may also be
    // "outside", a button beside the pane that no rebuild touches.
    struct Case {
        const char* name;
        std::vector<std::string> before;  // ids; "*" before an id asks for the focus
        std::string focused;              // focused in `before`
        std::vector<std::string> after;
        std::string expected;  // focused once the rebuilt tree is laid out
    };
    const std::vector<Case> cases = {
        {"the control before the lost one takes the focus",
         {"a", "apply", "c"},
         "apply",
         {"a", "c"},
         "a"},
        {"with nothing before it, the control after it", {"apply", "c"}, "apply", {"c"}, "c"},
        {"a control that appears asking for the focus takes it from a button",
         {"a", "apply"},
         "apply",
         {"a", "*keep", "revert"},
         "keep"},
        {"a form's first field that appears takes the focus from its opener",
         {"add", "other"},
         "add",
         {"add", "*field:name", "field:login", "other"},
         "field:name"},
        {"a field being typed in keeps the focus",
         {"field:typing", "b"},
         "field:typing",
         {"field:typing", "b", "*keep"},
         "field:typing"},
        {"a control that was there already takes nothing",
         {"a", "*keep"},
         "a",
         {"a", "*keep"},
         "a"},
        {"the kept control keeps the focus", {"a", "b"}, "b", {"x", "a", "b"}, "b"},
        {"a tree rebuilt while the focus is outside it takes none",
         {"a"},
         "outside",
         {"a", "*keep"},
         "outside"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The builder reads the list through this pointer, captured by reference. Pointing it at
        // the other list changes what the next build makes, without a new builder.
        const std::vector<std::string>* spec = &c.before;
        auto build = [&]() -> WidgetPtr {
            std::vector<WidgetPtr> kids;
            // Taken by copy because the star is cut off. "*field:name" becomes a text input with
            // the id "field:name" that asks for the focus: the star goes, while the "field:"
            // prefix selects the kind of widget and stays in the id.
            for (std::string id : *spec) {
                const bool autofocus = id.starts_with('*');
                if (autofocus) id.erase(0, 1);
                kids.push_back(id.starts_with("field:") ? field(id, autofocus)
                                                        : button(id, autofocus));
            }
            return column_of(std::move(kids));
        };
        auto rebuilt = std::make_unique<Rebuilt>(build);
        Rebuilt* pane = rebuilt.get();
        std::vector<WidgetPtr> top;
        top.push_back(button("outside"));
        top.push_back(std::move(rebuilt));
        Harness h(column_of(std::move(top)), Size{400, 400});
        h.settle();
        EXPECT_EQ(focused_id(h), "<none>") << "nothing takes the focus in the first tree";
        Widget* first = nullptr;
        walk(h.root(), [&](Widget& w) {
            // The id alone is not enough: the match must also be able to take the focus.
            if (!first && w.is_focusable() && w.widget_id() == c.focused) first = &w;
        });
        ASSERT_NE(first, nullptr);
        h.driver().focus(first);
        h.settle();
        // The list has to be switched before the rebuild, which calls the builder at once. In the
        // first case the focus is on "apply" among "a", "apply", "c"; the builder now makes "a",
        // "c", and "a" is expected to hold the focus. The pointer found above may dangle from here
        // on, so the check compares ids.
        spec = &c.after;
        pane->rebuild();
        h.settle();
        EXPECT_EQ(focused_id(h), c.expected);
    }
}

// A field typing into a shared buffer, rebuilt while the person has selected its text (the pane
// read something again): the selection is still there, and what is typed replaces it.
TEST(KeyboardFlow, ASelectionInABufferedFieldOutlivesARebuild) {
    auto buffer = std::make_shared<TextBuffer>();
    buffer->text = "https://old.example.net/v1";
    // A plain pointer is kept so that the test can call rebuild; ownership passes to the harness
    // just below. The buffer is declared before the harness and so outlives the tree that uses it.
    auto* pane = new Rebuilt([&] {
        auto f = TextInput::local();
        f->with_id("endpoint").with_width(300).with_external_buffer(buffer);
        return WidgetPtr(std::move(f));
    });
    Harness h(WidgetPtr(pane), Size{400, 200});
    h.settle();
    Widget* field = nullptr;
    walk(h.root(), [&](Widget& w) {
        if (!field && w.widget_id() == "endpoint") field = &w;
    });
    ASSERT_NE(field, nullptr);
    h.driver().focus(field);
    // End puts the caret behind the last character, and Home with Shift then selects back to the
    // start, so the whole address is selected.
    h.key(Key::End);
    h.key(Key::Home, Modifiers{.shift = true});
    h.settle();
    pane->rebuild();
    h.settle();
    ASSERT_EQ(focused_id(h), "endpoint");
    // With the selection lost, these characters would go in beside the old address and the buffer
    // would hold both. Equality with the new address alone proves that the selection survived.
    h.type("https://new.example.org/v2");
    h.settle();
    std::lock_guard lock(buffer->mutex);
    EXPECT_EQ(buffer->text, "https://new.example.org/v2");
}

// A button disabled while its work runs keeps the focus where it is: Tab and Shift-Tab go on
// from its place, never back to the start of the window.
TEST(KeyboardFlow, TabGoesOnFromAFocusedControlThatTakesNoTabStop) {
    std::vector<WidgetPtr> kids;
    for (const char* id : {"first", "before", "check", "after"}) kids.push_back(button(id));
    Harness h(column_of(std::move(kids)), Size{400, 400});
    h.settle();
    Button* check = nullptr;
    walk(h.root(), [&](Widget& w) {
        if (auto* b = dynamic_cast<Button*>(&w); b && b->id() == "check") check = b;
    });
    ASSERT_NE(check, nullptr);
    // The order on screen is first, before, check, after, so Tab from "check" must reach "after"
    // and Shift-Tab "before". Starting over from the top of the window would give "first" or
    // "after" instead.
    for (auto [backwards, expected] : {std::pair{false, "after"}, std::pair{true, "before"}}) {
        h.driver().focus(check);
        // Disabled only after it has the focus, as happens when a press starts its work. The
        // assertion below makes sure that disabling did not move the focus, since the Tab check
        // would mean nothing otherwise.
        check->with_enabled(false);
        h.settle();
        ASSERT_EQ(focused_id(h), "check");
        h.key(Key::Tab, Modifiers{.shift = backwards});
        h.settle();
        EXPECT_EQ(focused_id(h), expected);
        // Enabled again so that the second direction starts from the same state.
        check->with_enabled(true);
    }
}

// A form: two fields, a switch and a list, a submit and a cancel button; Enter in a field
// finishes it, Escape takes it back.
struct FormFixture {
    // Declared before the harness, which is given a pointer to it: members are destroyed in
    // reverse order, so the document outlives the tree.
    crdt::Document doc;
    // These pointers borrow from the tree that the harness owns. They stay valid for the fixture's
    // life because this tree is not rebuilt.
    TextInput* name = nullptr;
    TextInput* password = nullptr;
    Toggle* share = nullptr;
    Dropdown* band = nullptr;
    Button* cancel = nullptr;
    Button* outside = nullptr;
    std::unique_ptr<Harness> h;

    FormFixture() {
        auto n = TextInput::new_();
        n->with_id("form.name").with_on_change_path("form.name").with_width(200);
        auto p = TextInput::local();
        // The password is a local input without a document path, unlike the name, whose text is
        // written to "form.name" and checked at the end of the test.
        p->with_id("form.password").with_kind(InputKind::Secret).with_width(200);
        auto t = Toggle::new_("Share", "form.share");
        t->with_id("form.share");
        auto d = Dropdown::new_({"Automatic", "2.4 GHz", "5 GHz"}, "form.band");
        d->with_id("form.band");
        // The last argument is the document key that a press sets to true; pressed reads the same
        // key.
        auto submit = Button::new_("form.submit", "Join", std::string("form.submit"));
        auto c = Button::new_("form.cancel", "Cancel", std::string("form.cancel"));
        auto o = Button::new_("other", "Other", std::string("other"));
        // Taken before the widgets are moved into the tree, since the unique pointers are empty
        // after that.
        name = n.get();
        password = p.get();
        share = t.get();
        band = d.get();
        cancel = c.get();
        outside = o.get();
        std::vector<WidgetPtr> kids;
        kids.push_back(std::move(n));
        kids.push_back(std::move(p));
        kids.push_back(std::move(t));
        kids.push_back(std::move(d));
        kids.push_back(std::move(submit));
        kids.push_back(std::move(c));
        auto form = Form::new_(column_of(std::move(kids)));
        // The form finds its two buttons by id. The "other" button is placed beside the form, not
        // in it, so that a key pressed there can be shown to leave the form alone.
        form->with_submit("form.submit").with_cancel("form.cancel");
        std::vector<WidgetPtr> top;
        top.push_back(std::move(form));
        top.push_back(std::move(o));
        h = std::make_unique<Harness>(column_of(std::move(top)), Size{480, 480});
        h->driver().set_document(&doc);
        h->settle();
    }
    // Which of the two buttons were pressed since the last call (their triggers, taken).
    std::string pressed() {
        // A frame runs first so that a trigger written during it is counted in this call and not
        // in the next.
        h->frame();
        std::string out;
        for (const char* key : {"form.submit", "form.cancel", "other"}) {
            if (control_doc::read_bool(doc, key) == true) {
                // Several presses are joined with commas, as in "form.submit,other", so a step
                // that presses one button too many fails the comparison as well.
                out += out.empty() ? key : std::string(",") + key;
                control_doc::write_bool(doc, key, false);
            }
        }
        return out;
    }
};

TEST(KeyboardFlow, EnterInAFieldFinishesItsFormAndEscapeTakesItBack) {
    FormFixture f;
    // One key press or short run of them, the widget focused before it, the buttons it should
    // press and the focus it should leave. An empty string means that no button is pressed.
    struct Step {
        const char* name;
        Widget* focus;
        std::function<void()> act;
        std::string pressed;
        std::string focused_after;
    };
    // The steps share one fixture and their order counts: the list that Enter opens in the fourth
    // step is the one that Escape closes in the fifth.
    const std::vector<Step> steps = {
        {"Enter in a text field presses the submit button", f.name,
         [&] {
             f.h->type("Home");
             f.h->key(Key::Enter);
         },
         "form.submit", "form.name"},
        {"so does Enter in a secret field", f.password, [&] { f.h->key(Key::Enter); },
         "form.submit", "form.password"},
        {"Enter on a switch is the switch's own", f.share, [&] { f.h->key(Key::Enter); }, "",
         "form.share"},
        {"Enter on a closed list opens it and submits nothing", f.band,
         [&] { f.h->key(Key::Enter); }, "", "form.band"},
        {"Escape with a list open closes only the list", f.band,
         [&] {
             // A failed assertion leaves this lambda only; the loop's own checks still run
             // afterwards.
             ASSERT_TRUE(f.band->is_open());
             f.h->key(Key::Escape);
             EXPECT_FALSE(f.band->is_open());
         },
         "", "form.band"},
        {"Escape in a field presses cancel and leaves the focus on it", f.name,
         [&] { f.h->key(Key::Escape); }, "form.cancel", "form.cancel"},
        {"Escape outside the form is not the form's", f.outside, [&] { f.h->key(Key::Escape); }, "",
         "other"},
        {"Enter with a modifier is not a submit", f.name,
         [&] { f.h->key(Key::Enter, Modifiers{.ctrl = true}); }, "", "form.name"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        f.h->driver().focus(s.focus);
        f.h->settle();
        // Takes and throws away whatever was triggered before the step, so the next call reports
        // this step's presses alone.
        f.pressed();
        s.act();
        EXPECT_EQ(f.pressed(), s.pressed);
        EXPECT_EQ(focused_id(*f.h), s.focused_after);
    }
    EXPECT_EQ(control_doc::read_string(f.doc, "form.name"), "Home")
        << "the field's text is written no later than the submit it started";
}

// A list of twelve options shows ten: a bar says it scrolls; the wheel, the bar and the keys
// bring the last options into view.
TEST(KeyboardFlow, ALongDropdownListScrollsAndShowsItsBar) {
    // Twelve options with ten in view leave two steps of scrolling. At the top "Light" to "Night"
    // are listed; "OLED", the eleventh, comes in after one row and "Beige" after two. That makes
    // "OLED" the sign that the list has left its top.
    std::vector<std::string> themes = {"Light", "Dark", "Vyrn Blue", "Forest", "Sunset", "Slate",
                                       "Rose",  "Mint", "Sand",      "Night",  "OLED",   "Beige"};
    auto d = Dropdown::new_(themes);
    d->with_id("appearance.theme").with_selected("Light");
    Dropdown* dd = d.get();
    auto short_list = Dropdown::new_({"Automatic", "Metered", "Unmetered"});
    short_list->with_id("short");
    Dropdown* sd = short_list.get();
    std::vector<WidgetPtr> kids;
    kids.push_back(std::move(d));
    kids.push_back(std::move(short_list));
    Harness h(column_of(std::move(kids)), Size{480, 600});
    h.settle();
    // The accessible parts of an open list are the rows in view, not all options, so they tell how
    // far it has scrolled.
    auto listed = [&] {
        std::vector<std::string> out;
        for (auto& e : dd->accessible_parts()) out.push_back(e.node.label);
        return out;
    };
    auto shows = [&](const std::string& option) {
        auto l = listed();
        return std::find(l.begin(), l.end(), option) != l.end();
    };
    auto centre = [](const Rect& r) { return Point{(r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2}; };

    h.click(centre(sd->get_rect()));
    ASSERT_TRUE(sd->is_open());
    EXPECT_TRUE(sd->scroll_thumb().is_zero()) << "a list that fits has no bar";
    h.key(Key::Escape);

    h.click(centre(dd->get_rect()));
    ASSERT_TRUE(dd->is_open());
    h.settle();
    EXPECT_EQ(listed().size(), 10u);
    EXPECT_FALSE(shows("OLED"));
    // Both rectangles are taken while the list is at its top. The list's is reused by the steps
    // below, but of the thumb only the horizontal place is, because scrolling moves it up and
    // down.
    const Rect thumb = dd->scroll_thumb();
    ASSERT_FALSE(thumb.is_zero());
    const Rect list = dd->list_rect();
    EXPECT_NEAR(thumb.y0, list.y0 + 4, 1.0) << "at the top, the thumb is at the top";
    // The track is inset by 4 at each end of the list, hence 4 below its top and 8 off its height.
    EXPECT_LT(thumb.height(), list.height() - 8) << "the thumb is shorter than its track";
    // The bar is drawn: the thumb's middle is darker than the list beside it.
    auto at = [&](Point p) {
        Surface& sf = h.surface();
        // Rows are stride bytes apart and a pixel takes four bytes, stored blue, green, red. The
        // point (10.5, 3) is cut to whole pixels and read at 3 * stride + 40. Layout units are
        // used as pixels directly, which holds at a scale of one.
        const uint8_t* px = sf.pixels() + size_t(p.y) * size_t(sf.stride()) + size_t(p.x) * 4;
        return Color{px[2] / 255.0, px[1] / 255.0, px[0] / 255.0, 1.0};
    };
    const Point thumb_mid = centre(thumb);
    const Color bar = at(thumb_mid);
    // The same height but 12 to the left of the bar, so both samples come from the same row.
    const Color beside = at({thumb.x0 - 12, thumb_mid.y});
    // The differences are absolute, so a bar lighter than the list would pass too. The sum has to
    // exceed 0.05, about 13 of the 255 levels of a channel.
    EXPECT_GT(std::abs(bar.r - beside.r) + std::abs(bar.g - beside.g), 0.05);
    // Rows end before the bar.
    for (auto& e : dd->accessible_parts()) EXPECT_LE(e.rect.x1, thumb.x0);

    struct Step {
        const char* name;
        std::function<void()> act;
        bool oled_shown;
    };
    // Each step starts from the scroll position the last one left. The wheel goes down and back
    // up, so the press on the track finds the thumb at the top again and the track below it free.
    const std::vector<Step> steps = {
        {"the wheel over the list scrolls it", [&] { h.wheel(centre(list), 90); }, true},
        {"the wheel back scrolls it back", [&] { h.wheel(centre(list), -200); }, false},
        {"a press on the track below the thumb pages down",
         [&] {
             h.click({thumb.x0 + 2, list.y1 - 8});
         },
         true},
        {"dragging the thumb to the top",
         [&] {
             // Read again because paging down has moved the thumb since the first rectangle was
             // taken.
             Rect t = dd->scroll_thumb();
             h.press(centre(t));
             // The pointer goes 40 above the list's top, past the end of the track, so the thumb
             // has to stop at the top and the drag has to go on outside the list.
             h.move({t.x0 + 2, list.y0 - 40});
             h.release({t.x0 + 2, list.y0 - 40});
             h.frame();
         },
         false},
        {"End brings the last option into view and highlights it", [&] { h.key(Key::End); }, true},
        {"Home the first", [&] { h.key(Key::Home); }, false},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        s.act();
        h.settle();
        ASSERT_TRUE(dd->is_open());
        EXPECT_EQ(shows("OLED"), s.oled_shown);
        // Ten rows at either end as well: scrolling stops at the last option and leaves no empty
        // rows behind it.
        EXPECT_EQ(listed().size(), 10u);
    }
    // The wheel over the open list never scrolls or closes anything else, and a choice after
    // scrolling picks what is under the pointer.
    h.wheel(centre(list), 300);
    h.settle();
    ASSERT_TRUE(shows("Beige"));
    for (auto& e : dd->accessible_parts()) {
        // "Beige" is now the tenth row in view with two rows scrolled away. A click that ignored
        // the scrolling would choose the tenth option, "Night".
        if (e.node.label == "Beige") h.click(centre(e.rect));
    }
    EXPECT_FALSE(dd->is_open());
    EXPECT_EQ(dd->selected(), "Beige");
    // Typing finds in the long list too.
    h.key(Key::Space);
    // Lower case finds "OLED", and no other option starts with these letters. The selection was
    // "Beige", so the check below cannot pass on an old value.
    h.type("ole");
    h.key(Key::Enter);
    EXPECT_EQ(dd->selected(), "OLED");
}

}  // namespace
}  // namespace vyrn_ui
