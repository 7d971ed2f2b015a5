// The Mouse & Keyboard section resource and the bindings of its controls.

#include "sections/mouse_keyboard/resources.h"

#include <gtest/gtest.h>

#include <array>

#include "prefs_test_env.h"
#include "resources_test_util.h"
#include "settings/operation_routing.h"

using namespace resources_test;
using namespace settings::resources;
using namespace settings::sections::mouse_keyboard;
using settings::sections::mouse_keyboard::InputOperation;
using settings::sections::mouse_keyboard::KeyboardSourceOperation;

namespace {

// Builds the section's resource from chosen preferences and a small catalogue, then compares the
// operations its actions encode with operations written out by hand. own_call stands for the
// program's own use, where values are clamped or defaulted, and outside_call for callers whose
// arguments are checked and may be refused. Later tests decode the encoded payload and apply it to
// an InputPrefs, so the path from an offered choice to a stored value is covered too. Tests that
// depend on stored settings use a fixture and write those settings first. The catalogue is ordered
// by id, not by label, which lets a test tell the two orders apart.
const std::vector<settings::LayoutEntry> kCatalog{{"de", "German"},
                                                  {"es", "Spanish"},
                                                  {"fr", "French"},
                                                  {"gb", "English (UK)"},
                                                  {"us", "English (US)"}};

// Starts from default preferences and replaces only the layout list and the primary layout. The
// primary stays "us" unless given, even when the list lacks it, as with {"xx"}.
Resource mouse_keyboard(std::vector<std::string> layouts, const crdt::Document* doc = nullptr,
                        std::string primary = "us") {
    Prefs prefs = Prefs::defaults();
    prefs.input.keyboard_layouts = std::move(layouts);
    prefs.input.keyboard_layout = std::move(primary);
    return mouse_keyboard_section_resource(inputs(Section::MouseKeyboard, doc, prefs), kCatalog);
}

bool has(const std::vector<std::string>& v, std::string_view s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace

// Compares the full list of action ids in order, so adding, removing or moving an action means
// editing this list.
TEST(MouseKeyboardSection, ActionsKindsAndPayloads) {
    Resource r = mouse_keyboard({"us", "de"});
    EXPECT_EQ(action_ids(r),
              (std::vector<std::string>{
                  "touchpad-natural-scroll", "mouse-natural-scroll", "tap-to-click", "tap-drag",
                  "disable-while-typing", "middle-emulation", "left-handed", "touchpad-gestures",
                  "touchpad-speed", "mouse-speed", "key-repeat", "acceleration-profile",
                  "compose-key", "spell-checking", "auto-correct", "active-source", "add-source"}));
    using IO = InputOperation;
    struct Case {
        std::string action;
        Json args;
        EncodedAction want;
        std::vector<std::string> tags;
    };
    const std::vector<std::string> input_tags{"device-local", "input"};
    // Levels from the program itself are clamped to 0..1: 1.7 becomes 1.0, -0.2 becomes 0.0, and
    // 0.25 passes unchanged. Cases with an empty object show what is encoded when no argument is
    // given, such as "English (UK)", the first label add-source offers.
    const std::vector<Case> cases{
        {"tap-to-click", Json{{"value", true}},
         encode_operation_or_empty(IO{IO::SetTapToClick{true}}), input_tags},
        {"left-handed", Json::object(), encode_operation_or_empty(IO{IO::SetLeftHanded{false}}),
         input_tags},
        {"mouse-speed", Json{{"value", 0.25}},
         encode_operation_or_empty(IO{IO::SetMousePointerSpeed{0.25}}), input_tags},
        {"key-repeat", Json{{"value", 1.7}}, encode_operation_or_empty(IO{IO::SetKeyRepeat{1.0}}),
         input_tags},
        {"touchpad-speed", Json{{"value", -0.2}},
         encode_operation_or_empty(IO{IO::SetTouchpadPointerSpeed{0.0}}), input_tags},
        {"acceleration-profile", Json::object(),
         encode_operation_or_empty(IO{IO::SetAccelerationProfile{"Adaptive"}}), input_tags},
        {"compose-key", Json{{"choice", "Menu"}},
         encode_operation_or_empty(IO{IO::SetComposeKey{"Menu"}}), input_tags},
        {"active-source", Json::object(),
         encode_operation_or_empty(IO{IO::SetActiveSource{"English (US)"}}), input_tags},
        {"add-source",
         Json::object(),
         encode_operation_or_empty(
             KeyboardSourceOperation{KeyboardSourceOperation::Add{"English (UK)"}}),
         {"device-local", "input-source"}},
        {"spell-checking",
         Json::object(),
         set_bool("text.check_spelling", false),
         {"configuration", "system-setting"}},
    };
    for (const auto& c : cases) {
        const auto& spec = action(r, c.action);
        EXPECT_EQ(own_call(spec, c.args), c.want) << c.action;
        // Stops the test here, because the next line dereferences the contract.
        ASSERT_TRUE(spec.contract) << c.action;
        EXPECT_EQ(spec.contract->tags, c.tags) << c.action;
    }
    EXPECT_EQ(action(r, "active-source").params.at(0).choices,
              (std::vector<std::string>{"English (US)", "German"}));
    EXPECT_EQ(action(r, "add-source").params.at(0).name, "label");
    // The layouts already configured, "us" and "de", are left out, and the rest are ordered by
    // label: the catalogue itself has Spanish before French.
    EXPECT_EQ(action(r, "add-source").params.at(0).choices,
              (std::vector<std::string>{"English (UK)", "French", "Spanish"}));
}

TEST(MouseKeyboardSection, OutsideCallsAreChecked) {
    Resource r = mouse_keyboard({"us"});
    // An outside level above its schema is refused, not clamped; a missing one is refused,
    // never read as 0.
    auto high = outside_call(action(r, "key-repeat"), Json{{"value", 1.7}});
    ASSERT_FALSE(high);
    // The error has to name the argument that was refused.
    EXPECT_NE(high.error().display_string().find("value"), std::string::npos);
    EXPECT_FALSE(outside_call(action(r, "key-repeat")));
    EXPECT_FALSE(outside_call(action(r, "tap-to-click"), Json{{"value", "yes"}}));
    // "Escape" is a text, so the type is right; it is refused because it is not among the offered
    // choices.
    EXPECT_FALSE(outside_call(action(r, "compose-key"), Json{{"choice", "Escape"}}));
    // A level inside the range passes, so the refusals above come from the arguments and not from
    // the action.
    EXPECT_TRUE(outside_call(action(r, "key-repeat"), Json{{"value", 0.5}}));
}

TEST(MouseKeyboardSection, InputSourceItems) {
    // One source: an item without actions.
    Resource one = mouse_keyboard({"us"});
    ASSERT_EQ(one.children().size(), 1u);
    EXPECT_TRUE(one.children()[0].actions().empty());
    EXPECT_EQ(one.children()[0].title(), "English (US)");

    Resource two = mouse_keyboard({"us", "de"});
    // Children follow the order of the configured list, not that of the catalogue, where "de"
    // comes first.
    ASSERT_EQ(child_ids(two),
              (std::vector<std::string>{"settings.input-source:us", "settings.input-source:de"}));
    // The first source has no move-up and the last no move-down; with two sources each one lacks a
    // direction.
    EXPECT_EQ(action_ids(two.children()[0]), (std::vector<std::string>{"move-down", "remove"}));
    EXPECT_EQ(action_ids(two.children()[1]), (std::vector<std::string>{"move-up", "remove"}));
    using KS = KeyboardSourceOperation;
    // The operation carries the position in the list, not the layout id: "de" is second, hence 1.
    EXPECT_EQ(own_call(action(two.children()[1], "move-up")),
              encode_operation_or_empty(KS{KS::MoveUp{1}}));
    EXPECT_EQ(own_call(action(two.children()[0], "remove")),
              encode_operation_or_empty(KS{KS::Remove{0}}));

    // An unknown source: titled by its id, not offered as the active source.
    Resource unknown = mouse_keyboard({"us", "xx"});
    EXPECT_EQ(unknown.children()[1].title(), "xx");
    EXPECT_EQ(action(unknown, "active-source").params.at(0).choices,
              (std::vector<std::string>{"English (US)"}));

    // An empty list publishes the primary layout.
    Resource primary = mouse_keyboard({}, nullptr, "fr");
    EXPECT_EQ(child_ids(primary), (std::vector<std::string>{"settings.input-source:fr"}));

    EXPECT_TRUE(has(action_ids(mouse_keyboard({"us", "de", "fr"})), "add-source"));
    // Four sources are the limit. "es" is still unused here, so add-source is missing because of
    // the count and not because the catalogue ran out.
    EXPECT_FALSE(has(action_ids(mouse_keyboard({"us", "de", "fr", "gb"})), "add-source"));
    EXPECT_FALSE(has(action_ids(mouse_keyboard({"us", "de", "fr", "es", "gb"})), "add-source"));
    // Nothing configured is in the catalogue: no active-source.
    EXPECT_FALSE(has(action_ids(mouse_keyboard({"xx"})), "active-source"));

    // The lookup takes the bare layout id, without the "settings.input-source:" prefix that the
    // child's own id has.
    auto found = find_input_source_by_resource_id(two.children(), "de");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->title(), "German");
    // "fr" is in the catalogue but not configured, so it has no child to find.
    EXPECT_FALSE(find_input_source_by_resource_id(two.children(), "fr"));
}

class SpellingToggles : public prefs_test::ConfigDir {};

// The toggles turn around what is stored (on when nothing is), whatever a control document
// holds: another program's first toggle on a fresh start changes the setting.
TEST_F(SpellingToggles, TurnAroundTheStoredValueNeverTheDocument) {
    // Each value is chosen to contradict the stored one in one of the two rounds. Auto-correct is
    // off here while nothing is stored, which counts as on; check_spelling is on here while the
    // file later says off. A toggle that read this document would encode the opposite value in
    // that round.
    crdt::Document held;
    ASSERT_TRUE(held.put(crdt::ROOT, "text.auto_correct", false));
    ASSERT_TRUE(held.put(crdt::ROOT, "text.check_spelling", true));
    const std::array<const crdt::Document*, 2> documents{nullptr, &held};
    for (const crdt::Document* d : documents) {
        Resource r = mouse_keyboard({"us"}, d);
        EXPECT_EQ(action(r, "auto-correct").title, "Turn off automatic spelling correction");
        EXPECT_EQ(own_call(action(r, "auto-correct")), set_bool("text.auto_correct", false));
    }
    // Both settings are now stored as off, so title and encoded value must flip for both
    // documents.
    write(doc(), R"({"text_assistance": {"check_spelling": false, "auto_correct": false}})");
    for (const crdt::Document* d : documents) {
        Resource r = mouse_keyboard({"us"}, d);
        EXPECT_EQ(action(r, "auto-correct").title, "Turn on automatic spelling correction");
        EXPECT_EQ(own_call(action(r, "auto-correct")), set_bool("text.auto_correct", true));
        EXPECT_EQ(own_call(action(r, "spell-checking")), set_bool("text.check_spelling", true));
    }
}

// The fallback is the first text in the order given, "B", not the first in alphabetical order.
// With no choices at all the call still encodes an operation instead of failing.
TEST(MouseKeyboardSection, InputChoiceFallsBackToTheFirstText) {
    auto spec = input_choice_spec("x", "X", {"B", "A"}, compose_key_operation);
    EXPECT_EQ(own_call(spec),
              encode_operation_or_empty(InputOperation{InputOperation::SetComposeKey{"B"}}));
    EXPECT_EQ(spec.params.at(0).title, "Device-local input value");
    auto empty = input_choice_spec("x", "X", {}, compose_key_operation);
    EXPECT_EQ(own_call(empty),
              encode_operation_or_empty(InputOperation{InputOperation::SetComposeKey{""}}));
}

class MouseKeyboardBindings : public prefs_test::ConfigDir {};

TEST_F(MouseKeyboardBindings, ChoiceArgumentNameFollowsTheParameter) {
    settings::Prefs prefs = settings::Prefs::defaults();
    prefs.input.keyboard_layouts = {"us", "de"};
    // The binding functions below take only ids and no preferences, so the two sources must be
    // saved before anything is bound.
    ASSERT_TRUE(prefs.save());

    auto add = bind_mouse_keyboard_choice("add-source");
    ASSERT_TRUE(add);
    // The argument is keyed by the parameter's own name: "label" for add-source, "choice" for
    // compose-key. A fixed key would break one of them.
    EXPECT_EQ(add->args_for("French").json(), (Json{{"label", "French"}}));
    auto compose = bind_mouse_keyboard_choice("compose-key");
    ASSERT_TRUE(compose);
    EXPECT_EQ(compose->args_for("Menu").json(), (Json{{"choice", "Menu"}}));
    auto speed = bind_mouse_keyboard_number("mouse-speed");
    ASSERT_TRUE(speed);
    EXPECT_EQ(speed->args_for(0.5).json(), (Json{{"value", 0.5}}));
    EXPECT_TRUE(bind_mouse_keyboard_toggle("tap-to-click"));

    // Removing needs a second source; with "us" alone the item would have no actions to bind.
    EXPECT_TRUE(bind_input_source_action("us", "remove"));
    EXPECT_TRUE(bind_input_source_action("de", "move-up"));
    // A binding exists only for an action the item has: "us" is first and cannot move up, and "fr"
    // is not configured.
    EXPECT_FALSE(bind_input_source_action("us", "move-up"));
    EXPECT_FALSE(bind_input_source_action("fr", "remove"));
}

// The acceleration profiles and compose keys the section offers are the ones the operation
// stores, each under its own stored value.
TEST(MouseKeyboardSection, EveryOfferedChoiceIsApplied) {
    Resource r = mouse_keyboard({"us"});
    struct Case {
        std::string action;
        std::vector<std::string> stored;
    };
    // The stored values stand in the order the choices are offered, since the loop pairs them by
    // index. Reordering the choices means reordering these.
    const Case cases[] = {
        {"acceleration-profile", {"adaptive", "flat"}},
        {"compose-key", {"", "ralt", "menu", "caps", "rwin", "lwin"}},
    };
    for (const auto& c : cases) {
        const auto& choices = action(r, c.action).params.at(0).choices;
        // Equal sizes keep c.stored[i] in range below, and make a new choice fail here until its
        // stored value is listed.
        ASSERT_EQ(choices.size(), c.stored.size()) << c.action;
        for (std::size_t i = 0; i < choices.size(); ++i) {
            SCOPED_TRACE(choices[i]);
            auto encoded = outside_call(action(r, c.action), Json{{"choice", choices[i]}});
            ASSERT_TRUE(encoded);
            auto op = settings::decode_operation<InputOperation>(encoded->payload);
            ASSERT_TRUE(op);
            // Fresh preferences for each choice, so a value left by the previous one cannot make
            // this one pass.
            settings::InputPrefs input;
            ASSERT_TRUE(
                settings::sections::mouse_keyboard::change_input_prefs(input, *op, kCatalog));
            const std::string stored =
                c.action == "compose-key" ? input.compose_key.value_or("") : input.accel_profile;
            EXPECT_EQ(stored, c.stored[i]);
        }
    }
}

// A full catalogue has several hundred layouts: every one of them can be added, by its label,
// and a label the catalogue lacks is refused when the operation is applied.
TEST(MouseKeyboardSection, EveryLayoutOfALongCatalogueCanBeAdded) {
    std::vector<settings::LayoutEntry> catalog;
    for (int i = 0; i < 300; ++i) {
        // Room for "l", three digits and the terminating null; i stays below 300, so five of the
        // eight bytes are used.
        char id[8];
        std::snprintf(id, sizeof id, "l%03d", i);
        catalog.push_back({id, std::string("Layout ") + id});
    }
    Prefs prefs = Prefs::defaults();
    prefs.input.keyboard_layouts = {"l000"};
    prefs.input.keyboard_layout = "l000";
    Resource r =
        mouse_keyboard_section_resource(inputs(Section::MouseKeyboard, nullptr, prefs), catalog);
    const auto& add = action(r, "add-source");
    struct Case {
        std::string label;
        bool added;
    };
    // The second and the last entry of the catalogue, then a label one past its end.
    for (const Case& c :
         {Case{"Layout l001", true}, Case{"Layout l299", true}, Case{"Layout l300", false}}) {
        SCOPED_TRACE(c.label);
        auto encoded = outside_call(add, Json{{"label", c.label}});
        // Even the unknown "Layout l300" is encoded, unlike an unknown compose key, which is
        // refused at this step. Only change_keyboard_sources, which is given the catalogue, turns
        // it down.
        ASSERT_TRUE(encoded);
        auto op = settings::decode_operation<KeyboardSourceOperation>(encoded->payload);
        ASSERT_TRUE(op);
        // A copy, so each case starts again with "l000" as the only source.
        settings::InputPrefs input = prefs.input;
        EXPECT_EQ(settings::sections::mouse_keyboard::change_keyboard_sources(input, *op, catalog)
                      .has_value(),
                  c.added);
        if (c.added) {
            // The added layout becomes the primary one. Dropping the eight characters "Layout l"
            // from "Layout l299" leaves "299", and the "l" put back in front gives the id "l299".
            EXPECT_EQ(input.keyboard_layout, "l" + c.label.substr(8));
        }
    }
}
