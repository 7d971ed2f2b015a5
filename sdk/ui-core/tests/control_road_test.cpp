// The person's road from a bound control to its action, through the whole-window fixture: the
// same event loop turn as the executable, events aimed at controls by their accessible label.
#include "vyrn_ui/control_road.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "crdt/document.h"
#include "vyrn_actions/executor.h"
#include "vyrn_actions/resource.h"
#include "vyrn_ui/app.h"
#include "vyrn_ui/frame.h"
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

using vyrn_actions::ActionArgs;
using vyrn_actions::ActionParam;
using vyrn_actions::ActionSpec;
using vyrn_actions::EncodedAction;
using vyrn_actions::Json;
using vyrn_actions::Resource;
using widget::Button;
using widget::Column;
using widget::Dropdown;
using widget::ShortcutRecorder;
using widget::Slider;
using widget::TextInput;
using widget::Toggle;

// Offers one action of each kind used here: "volume" becomes an operation that the root widget
// starts and polls, while "pin" is a ready-encoded action that the registry decodes and applies to
// the document.
Resource sound_resource() {
    auto volume = ActionSpec::for_operation(
        "volume", "Set output volume", "Output volume", true, "test.audio-operation",
        {ActionParam::number("value", "Volume")
             .with_schema(Json{{"minimum", 0.0}, {"maximum", 1.0}})},
        [](const ActionArgs& a) {
            // A value of 0.9 is encoded as {"SetOutputVolume":{"value":0.9}}, the shape Root reads
            // back when it starts the operation; a missing number becomes 0.
            return vyrn_actions::encode_json_action(
                "test.audio-operation",
                Json{{"SetOutputVolume", {{"value", a.number("value").value_or(0)}}}});
        });
    // The payload is fixed, so the toggle's state never reaches it: switching on and switching off
    // both write "pinned".
    auto pin = ActionSpec::with_fixed(
        "pin", "Turn on pin", false, false,
        EncodedAction{"settings.action", R"({"key":"note","value":"pinned"})"});
    return Resource("test.section:sound", "settings.section", "Sound")
        .with_action(std::move(volume))
        .with_action(std::move(pin));
}

// A root that is one column of controls, as a pane's tree is.
class ColumnRoot : public Widget {
  public:
    // The column exists before a derived constructor runs, so subclasses can push controls into it
    // from their own constructors.
    ColumnRoot() : column_(std::make_unique<Column>()) {}
    void sync(SyncContext& ctx) override { column_->sync(ctx); }
    void build_layout(LayoutPass& pass) override {
        // The root registers itself on the node built for its column, so both share one layout
        // node, and the rectangle it reports is the column's.
        pass.register_node(*this, pass.build_child(*column_));
    }
    void apply_layout(const LayoutResults& r, Point o) override { column_->apply_layout(r, o); }
    void draw(DrawContext& ctx) override { column_->draw(ctx); }
    void handle_event(EventContext& ctx) override { column_->handle_event(ctx); }
    Rect get_rect() const override { return column_->get_rect(); }
    std::vector<const Widget*> children() const override { return {column_.get()}; }
    std::vector<Widget*> children_mut() override { return {column_.get()}; }

    // Public so that a test can reach the controls themselves; the order in which they are pushed
    // is their index among the children.
    std::unique_ptr<Column> column_;
};

// The root: a column of bound controls, publishing the Sound resource and running one
// operation at a time that needs a few polls to finish, like the settings root widget.
class Root final : public ColumnRoot {
  public:
    Root() {
        auto sound = sound_resource();
        auto slider = Slider::new_(0.5, "volume");
        slider->with_id("volume").with_label("Volume").with_width(400);
        // for_action gives an optional that is dereferenced unchecked, so the action name must
        // exist in the resource and fit the value type.
        slider->on_action(
            *vyrn_actions::ActionBinding<double>::for_action(sound, "volume", [](const double& v) {
                return ActionArgs(Json{{"value", v}});
            }));
        column_->push(std::move(slider));
        auto toggle = Toggle::new_("Pin", "pin");
        toggle->with_id("pin").with_label("Pin");
        toggle->on_action(*vyrn_actions::ActionBinding<bool>::for_action(
            sound, "pin", [](const bool&) { return ActionArgs{}; }));
        column_->push(std::move(toggle));
        // This button has no bound action, only a handler that counts its runs; the refusal test
        // relies on that to show that no resource is looked up for it.
        column_->push(Button::for_control(Button::new_("open-thing", "Open thing"),
                                          [this] { ++handler_runs; }));
    }

    std::string_view type_name() const override { return "Root"; }
    std::string_view short_type_name() const override { return "Root"; }

    std::optional<Resource> resource_by_id(SyncContext&, std::string_view id) override {
        // Counts every lookup, including those for unknown ids, so a test can prove that a click
        // caused none.
        ++lookups;
        if (id == "test.section:sound") return sound_resource();
        return std::nullopt;
    }

    // Takes at most one operation at a time. The checks run in order: a foreign type is declined,
    // then the attempt's context is recorded, then a refusal or a busy answer is given, and only
    // after these is the operation started.
    StartResult start_resource_operation_with_document(const OperationId& id,
                                                       const ResourceOperationRequest& req,
                                                       crdt::Document*) override {
        if (req.operation_type != "test.audio-operation") return NotTaken{};
        // Recorded before the refusals, so the size of contexts counts attempts while the size of
        // started counts the operations that really began.
        contexts.push_back(req.context);
        if (refuse) return StartError{"output volume refused"};
        // The second field marks the refusal as a passing one: the road keeps the value waiting
        // and tries again, unlike the plain refusal above, which is final.
        if (running) return StartError{"still running", true};
        running = id;
        polls_left = polls_needed;
        // Reads the number back out of the encoded payload, so the tests compare what travelled
        // and not what the slider held.
        started.push_back(Json::parse(req.payload)["SetOutputVolume"]["value"].get<double>());
        return OperationOutcome::pending();
    }

    std::optional<OperationOutcome> poll_resource_operation(
        const OperationId& id, bool, const vyrn_actions::ActionContext&) override {
        // An id that is not the running one gets no answer at all, which differs from pending.
        if (!running || *running != id) return std::nullopt;
        // With polls_needed at 4, the first three polls leave 3, 2 and 1 and report pending; the
        // fourth reaches 0 and completes.
        if (--polls_left > 0) return OperationOutcome::pending();
        // Cleared on completion so that the next start, such as a value kept waiting, is accepted.
        running.reset();
        return OperationOutcome::completed("output volume updated");
    }

    int handler_runs = 0;
    int lookups = 0;
    bool refuse = false;
    int polls_needed = 4;
    int polls_left = 0;
    std::optional<OperationId> running;
    std::vector<double> started;
    std::vector<vyrn_actions::ActionContext> contexts;
};

class PutNote final : public vyrn_actions::TypedAction {
  public:
    explicit PutNote(std::string value) : value_(std::move(value)) {}
    std::string debug_string() const override { return "PutNote"; }
    // A failed write is passed on as its message; the action's result type carries plain text.
    std::expected<void, std::string> apply(crdt::Document& doc) override {
        auto r = doc.put(crdt::ROOT, "note", crdt::ScalarValue{value_});
        if (!r) return std::unexpected(r.error().message);
        return {};
    }

  private:
    std::string value_;
};

// Opens a whole window around Root, with a decoder for "settings.action" that turns the payload's
// value into a PutNote on the window's document.
struct Fixture {
    // A borrowed pointer, set when the factory runs; the widget itself is handed over to the
    // window, so use it only while the window lives.
    Root* root = nullptr;
    std::unique_ptr<testing::Window> window;

    Fixture() {
        LaunchDescriptor d;
        d.app_id = "test.control-road";
        // The factory captures this and writes root through it, so the fixture must stay at its
        // address while the window may call it.
        d.root_factory = [this]() -> WidgetPtr {
            auto r = std::make_unique<Root>();
            root = r.get();
            return r;
        };
        d.configure = [](app::App& app) {
            app.action_registry_mut().insert(
                "settings.action",
                [](std::string_view, std::string_view payload)
                    -> std::expected<std::unique_ptr<vyrn_actions::TypedAction>,
                                     vyrn_actions::ActionError> {
                    // Only the "value" member is used; if it is absent the note becomes empty
                    // text. Text that is not JSON would throw from the parse.
                    return std::make_unique<PutNote>(Json::parse(payload).value("value", ""));
                });
        };
        window = std::make_unique<testing::Window>(d, Size{600, 300});
        window->settle();
    }

    // Gives nothing when the read fails, the key is missing or the value is not a string, so a
    // comparison with "pinned" fails in all three cases without a crash.
    std::optional<std::string> note() {
        auto v = window->document().get(crdt::ROOT, "note");
        if (!v || !*v) return std::nullopt;
        auto* scalar = std::get_if<crdt::ScalarValue>(&**v);
        auto* s = scalar ? std::get_if<std::string>(scalar) : nullptr;
        return s ? std::optional<std::string>(*s) : std::nullopt;
    }
};

TEST(ControlRoad, AToggleBoundToASettingIsAppliedToTheWindowDocumentByAClickOrAKey) {
    Fixture f;
    ASSERT_TRUE(f.window->click("Pin", AccessibilityRole::Toggle));
    EXPECT_EQ(f.note(), "pinned");
    auto& last = f.window->loop().road().last_result();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->kind, ControlRoad::Result::Kind::Applied);

    (void)f.window->document().put(crdt::ROOT, "note", crdt::ScalarValue{std::string("cleared")});
    f.window->key(Key::Space);  // the click left the focus on the toggle
    // The note was overwritten with "cleared" just before, so finding "pinned" again proves that
    // the key ran the action a second time.
    EXPECT_EQ(f.note(), "pinned");
}

TEST(ControlRoad, ADragStartsOperationsAndEndsOnTheLastValueWhenStartsAreRefusedAsBusy) {
    Fixture f;
    // Each operation needs four polls, so the eight steps of the drag bring new values while an
    // earlier one is still running.
    ASSERT_TRUE(f.window->drag("Volume", 0.5, 0.9, 8, AccessibilityRole::Slider));
    // Both conditions are needed: between two operations nothing runs although a value may still
    // wait, and while the last one runs nothing waits.
    ASSERT_TRUE(f.window->run_until(
        [&] { return !f.root->running && f.window->loop().road().waiting() == 0; }));
    ASSERT_GE(f.root->started.size(), 2u);
    // Later motions were refused while the first ran; the newest one went through at the end.
    EXPECT_LT(f.root->started.size(), 9u);
    // The slider is the first control Root pushes, hence index 0; the cast fails visibly if that
    // order changes.
    auto* slider = dynamic_cast<Slider*>(f.root->column_->children_mut()[0]);
    ASSERT_NE(slider, nullptr);
    // Compared with the slider's own final value and not with 0.9, since what matters is that the
    // last value shown is also the last one started.
    EXPECT_NEAR(f.root->started.back(), slider->value(), 1e-9);
    EXPECT_GT(slider->value(), 0.8);
    // The person's own change needs no confirmation card.
    for (const auto& ctx : f.root->contexts) {
        EXPECT_TRUE(ctx.confirmed_by_person);
        EXPECT_FALSE(ctx.caller);
    }
    EXPECT_EQ(f.window->loop().road().running(), 0u);
    EXPECT_EQ(f.window->loop().road().last_result()->kind, ControlRoad::Result::Kind::Completed);
}

TEST(ControlRoad, ARefusalForAnotherReasonIsNotRetriedAndAControlButtonRunsOnlyItsHandler) {
    Fixture f;
    EXPECT_FALSE(f.window->loop().road().last_result());
    f.root->refuse = true;
    // Start and end are the same point, so the drag yields a single value and a single attempt.
    ASSERT_TRUE(f.window->drag("Volume", 0.8, 0.8, 1, AccessibilityRole::Slider));
    f.window->settle();
    EXPECT_EQ(f.window->loop().road().waiting(), 0u);
    // One recorded context after settling means the refused value was not offered again.
    EXPECT_EQ(f.root->contexts.size(), 1u);
    EXPECT_EQ(f.window->loop().road().last_result()->kind, ControlRoad::Result::Kind::Refused);
    EXPECT_EQ(f.window->loop().road().last_result()->message, "output volume refused");

    // The drag above already caused lookups, so the count is taken here and compared after the
    // click.
    int lookups = f.root->lookups;
    ASSERT_TRUE(f.window->click("Open thing", AccessibilityRole::Button));
    EXPECT_EQ(f.root->handler_runs, 1);
    // The click still leaves a result, Skipped, which replaces the earlier Refused: the road saw
    // the control and found no action to run.
    EXPECT_EQ(f.window->loop().road().last_result()->kind, ControlRoad::Result::Kind::Skipped);
    EXPECT_EQ(f.root->lookups, lookups);
}

// ---- Every ready-made control reaches its bound action, by pointer and by keyboard ----

// One "settings.action" per control: the control's name as the key, its value as the text.
Resource controls_resource() {
    auto setting = [](std::string id, std::vector<ActionParam> params) {
        return ActionSpec::with_encoder(
            id, id, id, false, std::move(params), [id](const ActionArgs& a) {
                // The value is stored as its JSON text: true becomes "true", 1.0 becomes "1.0",
                // and the text Three keeps its quotes. The button sends no value and falls back to
                // "pressed", also quoted.
                Json value = a.json().value("value", Json("pressed"));
                return vyrn_actions::encode_json_action("settings.action",
                                                        Json{{"key", id}, {"value", value.dump()}});
            });
    };
    return Resource("test.section:controls", "settings.section", "Controls")
        .with_action(setting("button", {}))
        .with_action(setting("toggle", {ActionParam::boolean("value", "On")}))
        .with_action(setting("slider", {ActionParam::number("value", "Level")}))
        .with_action(setting("dropdown", {ActionParam::text("value", "Choice")}))
        .with_action(setting("field", {ActionParam::text("value", "Text")}));
}

template <class T>
vyrn_actions::ActionBinding<T> bind(std::string_view action) {
    // The result is dereferenced unchecked, so the name must be one of the actions in
    // controls_resource. A Unit binding passes no arguments, which leads to the "pressed" fallback
    // there.
    return *vyrn_actions::ActionBinding<T>::for_action(controls_resource(), action, [](const T& v) {
        if constexpr (std::is_same_v<T, vyrn_actions::Unit>)
            return ActionArgs{};
        else
            return ActionArgs(Json{{"value", v}});
    });
}

class ControlsRoot final : public ColumnRoot {
  public:
    ControlsRoot() {
        auto button = Button::new_("button", "Press me");
        button->on_action(bind<vyrn_actions::Unit>("button"));
        column_->push(std::move(button));
        auto toggle = Toggle::new_("Switch", "toggle");
        toggle->with_id("toggle").with_label("Switch");
        toggle->on_action(bind<bool>("toggle"));
        column_->push(std::move(toggle));
        auto slider = Slider::new_(0.5, "slider");
        slider->with_id("slider").with_label("Level").with_width(300);
        slider->on_action(bind<double>("slider"));
        column_->push(std::move(slider));
        auto dropdown = Dropdown::new_({"One", "Two", "Three"}, "dropdown");
        dropdown->with_id("dropdown").with_label("Choice").with_selected("One");
        dropdown->on_action(bind<std::string>("dropdown"));
        column_->push(std::move(dropdown));
        auto field = TextInput::new_();
        field->with_id("field").with_accessible_name("Name");
        field->on_action(bind<std::string>("field"));
        column_->push(std::move(field));
        // The recorder has no bound action; it writes the recorded chord to its own document path,
        // which is why its case reads "recorder.chord" without the "applied." prefix.
        column_->push(ShortcutRecorder::new_("recorder", "recorder.chord", "Ctrl+K", "Ctrl+K"));
    }
    std::string_view type_name() const override { return "ControlsRoot"; }
    std::string_view short_type_name() const override { return "ControlsRoot"; }
    std::optional<Resource> resource_by_id(SyncContext&, std::string_view id) override {
        if (id == "test.section:controls") return controls_resource();
        return std::nullopt;
    }
};

class PutKey final : public vyrn_actions::TypedAction {
  public:
    PutKey(std::string key, std::string value) : key_(std::move(key)), value_(std::move(value)) {}
    std::string debug_string() const override { return "PutKey"; }
    std::expected<void, std::string> apply(crdt::Document& doc) override {
        // The prefix keeps the action's write apart from the paths the controls are bound to: the
        // toggle has "toggle" for itself, while its action writes "applied.toggle". A test reading
        // the prefixed key therefore sees the action's work alone.
        auto r = doc.put(crdt::ROOT, "applied." + key_, crdt::ScalarValue{value_});
        if (!r) return std::unexpected(r.error().message);
        return {};
    }

  private:
    std::string key_, value_;
};

// Returns a settled window with its own document, so nothing carries over from one window to the
// next.
std::unique_ptr<testing::Window> controls_window() {
    LaunchDescriptor d;
    d.app_id = "test.controls";
    d.root_factory = [] { return std::make_unique<ControlsRoot>(); };
    d.configure = [](app::App& app) {
        app.action_registry_mut().insert(
            "settings.action",
            [](std::string_view, std::string_view payload)
                -> std::expected<std::unique_ptr<vyrn_actions::TypedAction>,
                                 vyrn_actions::ActionError> {
                // Both members must be present as strings, which the encoder in controls_resource
                // ensures by dumping the value to text.
                Json j = Json::parse(payload);
                return std::make_unique<PutKey>(j["key"].get<std::string>(),
                                                j["value"].get<std::string>());
            });
    };
    auto w = std::make_unique<testing::Window>(d, Size{500, 420});
    w->settle();
    return w;
}

std::optional<std::string> text_at(crdt::Document& doc, const std::string& key) {
    auto v = doc.get(crdt::ROOT, key);
    // Two layers are checked: whether the read succeeded, and whether the key holds anything.
    if (!v || !*v) return std::nullopt;
    auto* scalar = std::get_if<crdt::ScalarValue>(&**v);
    auto* s = scalar ? std::get_if<std::string>(scalar) : nullptr;
    return s ? std::optional<std::string>(*s) : std::nullopt;
}

// Tab until the named control holds the focus.
bool tab_to(testing::Window& w, std::string_view name) {
    // Twelve presses are twice the number of controls in ControlsRoot; the limit ends the search
    // when the name is never focused.
    for (int i = 0; i < 12; ++i) {
        // Tab is pressed before looking, so a control that already has the focus is found only
        // once the focus comes round to it again.
        w.key(Key::Tab);
        if (auto e = w.find(name); e && e->node.focused) return true;
    }
    return false;
}

TEST(ControlRoad, EveryReadyMadeControlReachesItsActionByPointerAndByKeyboard) {
    struct Case {
        std::string name;  // the accessible label
        std::string key;   // where its action (or, for the recorder, its edit path) writes
        std::function<void(testing::Window&)> pointer;
        std::function<void(testing::Window&)> keyboard;
        std::string expected;
    };
    auto click = [](std::string name) {
        // The name is captured by value because the closure is stored in the case table. A failed
        // ASSERT leaves only this closure, so the document check at the end of the case still
        // runs.
        return [name](testing::Window& w) { ASSERT_TRUE(w.click(name)); };
    };
    auto focus_then = [](std::string name, std::function<void(testing::Window&)> keys) {
        return [name, keys](testing::Window& w) {
            ASSERT_TRUE(tab_to(w, name));
            keys(w);
        };
    };
    const std::vector<Case> cases = {
        {"Press me", "applied.button", click("Press me"),
         focus_then("Press me", [](testing::Window& w) { w.key(Key::Enter); }), "\"pressed\""},
        {"Switch", "applied.toggle", click("Switch"),
         focus_then("Switch", [](testing::Window& w) { w.key(Key::Space); }), "true"},
        {"Level", "applied.slider",
         [](testing::Window& w) { ASSERT_TRUE(w.drag("Level", 0.5, 0.999, 3)); },
         focus_then("Level", [](testing::Window& w) { w.key(Key::End); }), "1.0"},
        {"Choice", "applied.dropdown",
         [](testing::Window& w) {
             ASSERT_TRUE(w.click("Choice"));
             // The role narrows the search to the entry in the open list, which exists only after
             // the click on the dropdown.
             ASSERT_TRUE(w.click("Three", AccessibilityRole::ListItem));
         },
         focus_then("Choice",
                    [](testing::Window& w) {
                        // The first Enter opens the list, End moves to the last entry, "Three",
                        // and the second Enter chooses it, giving the same result as the pointer.
                        w.key(Key::Enter);
                        w.key(Key::End);
                        w.key(Key::Enter);
                    }),
         "\"Three\""},
        {"Name", "applied.field",
         [](testing::Window& w) {
             ASSERT_TRUE(w.click("Name"));
             w.type("hi");
             w.key(Key::Enter);
         },
         focus_then("Name",
                    [](testing::Window& w) {
                        w.type("hi");
                        w.key(Key::Enter);
                    }),
         "\"hi\""},
        {"Ctrl+K", "recorder.chord",
         [](testing::Window& w) {
             // The recorder is found by the chord it shows, so this name must match the initial
             // value given in ControlsRoot.
             ASSERT_TRUE(w.click("Ctrl+K"));
             // The second modifier is Ctrl; the lower-case "j" is expected back as "Ctrl+J".
             w.key(Key::Character, Modifiers{false, true, false, false}, "j");
         },
         focus_then("Ctrl+K",
                    [](testing::Window& w) {
                        w.key(Key::Space);
                        w.key(Key::Character, Modifiers{false, true, false, false}, "j");
                    }),
         "Ctrl+J"},
    };
    for (const auto& c : cases) {
        for (bool by_keyboard : {false, true}) {
            SCOPED_TRACE(c.name + (by_keyboard ? " by keyboard" : " by pointer"));
            // A new window for each run, since otherwise the value written by the pointer run
            // would let the keyboard run pass without doing anything.
            auto w = controls_window();
            (by_keyboard ? c.keyboard : c.pointer)(*w);
            w->settle();
            // A key that was never written reads as no value, which is unequal to any expected
            // text, so an action that did not run fails here.
            EXPECT_EQ(text_at(w->document(), c.key), c.expected);
        }
    }
}

}  // namespace
}  // namespace vyrn_ui
