/*
 * Builds the Mouse & Keyboard and Accessibility section resources from preferences made in the
 * test and checks which actions they publish, in which order, and what each tested action encodes.
 * A small helper passes layouts, a primary layout and a fixed catalogue to the section builder, so
 * the expected labels follow from values in this file. Own calls run the encoder directly, where
 * numbers are clamped and missing arguments filled in; outside calls go through the parameter
 * checks first. Device operations are compared with the same operation encoded from its typed
 * struct, settings with the payload of the settings key.
 */
#include <gtest/gtest.h>

#include "resources_test_util.h"
#include "settings/resources/input_a11y.h"

using namespace resources_test;
using namespace settings::resources;
using settings::InputOperation;
using settings::KeyboardSourceOperation;

namespace {

// Maps layout ids to the labels shown to the user. Ids identify the configured layouts and the
// item ids, while the active-source and add-source choices and their payloads carry the labels, so
// a changed label here changes expectations in several tests.
const std::vector<settings::LayoutEntry> kCatalog{{"de", "German"},
                                                  {"es", "Spanish"},
                                                  {"fr", "French"},
                                                  {"gb", "English (UK)"},
                                                  {"us", "English (US)"}};

// Replaces the whole layout list and leaves the other preferences at their defaults. The primary
// layout is set as well because an empty list falls back to it: an empty list with primary "fr"
// publishes the single source fr. The preferences are local, so the returned resource outlives
// them.
Resource mouse_keyboard(std::vector<std::string> layouts, const crdt::Document* doc = nullptr,
                        std::string primary = "us") {
    Prefs prefs = Prefs::defaults();
    prefs.input.keyboard_layouts = std::move(layouts);
    prefs.input.keyboard_layout = std::move(primary);
    return mouse_keyboard_section_resource(inputs(Section::MouseKeyboard, doc, prefs), kCatalog);
}

// Compares whole ids, so "add" does not match "add-source"; an empty list gives false.
bool has(const std::vector<std::string>& v, std::string_view s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace

// The first expectation fixes the full action list and its order. The list has no "open" action,
// because the section builder is called directly here and the settings tree is what puts that
// action in front.
TEST(MouseKeyboardSection, ActionsKindsAndPayloads) {
    Resource r = mouse_keyboard({"us", "de"});
    EXPECT_EQ(action_ids(r),
              (std::vector<std::string>{
                  "touchpad-natural-scroll", "mouse-natural-scroll", "tap-to-click", "tap-drag",
                  "disable-while-typing", "middle-emulation", "left-handed", "touchpad-gestures",
                  "touchpad-speed", "mouse-speed", "key-repeat", "acceleration-profile",
                  "compose-key", "spell-checking", "auto-correct", "active-source", "add-source"}));
    using IO = InputOperation;
    // One call and its result: the arguments given to the action, the payload it must encode and
    // the tags of its contract.
    struct Case {
        std::string action;
        Json args;
        EncodedAction want;
        std::vector<std::string> tags;
    };
    const std::vector<std::string> input_tags{"device-local", "input"};
    // Out-of-range levels end at the nearest bound: key-repeat 1.7 becomes 1.0 and touchpad-speed
    // -0.2 becomes 0.0, while 0.25 passes unchanged. Empty arguments show the fallbacks:
    // add-source takes "English (UK)", the first of its choices, and spell-checking turns its
    // default, on, into false. That last case is a stored setting, hence its different payload and
    // tags.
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
        // Stops the test before the next line dereferences a missing contract.
        ASSERT_TRUE(spec.contract) << c.action;
        EXPECT_EQ(spec.contract->tags, c.tags) << c.action;
    }
    // The choices are the labels of the configured layouts, in the configured order us, de.
    EXPECT_EQ(action(r, "active-source").params.at(0).choices,
              (std::vector<std::string>{"English (US)", "German"}));
    EXPECT_EQ(action(r, "add-source").params.at(0).name, "label");
    // What is left of the catalogue after us and de, ordered by label rather than by id: es, fr
    // and gb would have put Spanish first.
    EXPECT_EQ(action(r, "add-source").params.at(0).choices,
              (std::vector<std::string>{"English (UK)", "French", "Spanish"}));
}

// Each refused call breaks one parameter rule: above the range, missing, of the wrong type, or not
// among the choices. The last call shows that a value inside the range still gets through.
TEST(MouseKeyboardSection, OutsideCallsAreChecked) {
    Resource r = mouse_keyboard({"us"});
    // An outside level above its schema is refused, not clamped; a missing one is refused,
    // never read as 0.
    auto high = outside_call(action(r, "key-repeat"), Json{{"value", 1.7}});
    // An expected value that holds a payload has no error to read, so the test must stop here if
    // the call was accepted.
    ASSERT_FALSE(high);
    // Looks only for the parameter's name, so the wording of the message may change.
    EXPECT_NE(high.error().display_string().find("value"), std::string::npos);
    EXPECT_FALSE(outside_call(action(r, "key-repeat")));
    EXPECT_FALSE(outside_call(action(r, "tap-to-click"), Json{{"value", "yes"}}));
    EXPECT_FALSE(outside_call(action(r, "compose-key"), Json{{"choice", "Escape"}}));
    EXPECT_TRUE(outside_call(action(r, "key-repeat"), Json{{"value", 0.5}}));
}

// Sources become child items in layout order, and an item's position decides which move actions it
// gets and which index its payloads carry.
TEST(MouseKeyboardSection, InputSourceItems) {
    // One source: an item without actions.
    Resource one = mouse_keyboard({"us"});
    ASSERT_EQ(one.children().size(), 1u);
    EXPECT_TRUE(one.children()[0].actions().empty());
    EXPECT_EQ(one.children()[0].title(), "English (US)");

    Resource two = mouse_keyboard({"us", "de"});
    ASSERT_EQ(child_ids(two),
              (std::vector<std::string>{"settings.input-source:us", "settings.input-source:de"}));
    // The first item cannot move up and the last cannot move down; with two sources either may be
    // removed, unlike the single source above.
    EXPECT_EQ(action_ids(two.children()[0]), (std::vector<std::string>{"move-down", "remove"}));
    EXPECT_EQ(action_ids(two.children()[1]), (std::vector<std::string>{"move-up", "remove"}));
    using KS = KeyboardSourceOperation;
    // The payload holds the item's current index, not its destination: de stands at 1, so moving
    // it up encodes 1, and removing us encodes 0. A payload therefore fits only the order it was
    // built from.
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

    // Three sources still allow another. With four, Spanish is left in the catalogue and yet
    // nothing is offered, so the number of sources sets the limit, not an exhausted catalogue.
    EXPECT_TRUE(has(action_ids(mouse_keyboard({"us", "de", "fr"})), "add-source"));
    EXPECT_FALSE(has(action_ids(mouse_keyboard({"us", "de", "fr", "gb"})), "add-source"));
    EXPECT_FALSE(has(action_ids(mouse_keyboard({"us", "de", "fr", "es", "gb"})), "add-source"));
    // Nothing configured is in the catalogue: no active-source.
    EXPECT_FALSE(has(action_ids(mouse_keyboard({"xx"})), "active-source"));

    // The lookup takes the bare layout id, without the "settings.input-source:" prefix. French is
    // in the catalogue but not configured, so it is not found among the items.
    auto found = find_input_source_by_resource_id(two.children(), "de");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->title(), "German");
    EXPECT_FALSE(find_input_source_by_resource_id(two.children(), "fr"));
}

// A toggle's title names the change it makes, not the present state: with false in the document
// the title says "Turn on" and the payload is true.
TEST(MouseKeyboardSection, SpellingTogglesDefaultOnAndFollowTheDocument) {
    // The temporary resource lives until the comparison is done, which is as long as the reference
    // into it is used. Keeping the action longer needs a named resource, as below.
    EXPECT_EQ(action(mouse_keyboard({"us"}), "auto-correct").title,
              "Turn off automatic spelling correction");
    crdt::Document doc;
    // A failed write would leave the default in force and make the later expectations misleading,
    // so the test stops here.
    ASSERT_TRUE(doc.put(crdt::ROOT, "text.auto_correct", false));
    Resource r = mouse_keyboard({"us"}, &doc);
    EXPECT_EQ(action(r, "auto-correct").title, "Turn on automatic spelling correction");
    EXPECT_EQ(own_call(action(r, "auto-correct")), set_bool("text.auto_correct", true));
}

TEST(AccessibilitySection, ActionsByAvailability) {
    const std::vector<std::string> base{"high-contrast",     "reduce-motion",    "large-cursor",
                                        "sticky-keys",       "slow-keys",        "visual-alerts",
                                        "pointer-crosshair", "thick-text-caret", "switch-control"};
    const std::vector<std::string> choices{"text-size", "cursor-size", "colour-filter",
                                           "magnifier", "switch-keys", "switch-scan"};
    // Builds the expected list from the two availability flags: the nine base toggles, the
    // optional ones, the six choice actions, then the speech actions. Without either flag that
    // makes 15 ids, with the keyboard alone 16, with the reader alone 18 and with both 19.
    auto expect = [&](bool osk, bool reader) {
        std::vector<std::string> want = base;
        if (osk) want.push_back("on-screen-keyboard");
        if (reader) want.push_back("screen-reader");
        want.insert(want.end(), choices.begin(), choices.end());
        if (reader) {
            want.push_back("speech-rate");
            want.push_back("speech-voice");
        }
        // The flags are printed as digits on failure, so "10" means keyboard without reader.
        EXPECT_EQ(
            action_ids(accessibility_section_resource(inputs(Section::Accessibility), osk, reader)),
            want)
            << osk << reader;
    };
    expect(false, false);
    expect(true, false);
    expect(false, true);
    expect(true, true);
}

// Stored numbers must come out as the labels of the choices. The resource is built with the screen
// reader available, because speech-rate is published only then.
TEST(AccessibilitySection, PayloadsAndFallbacks) {
    Prefs prefs = Prefs::defaults();
    prefs.accessibility.magnifier_zoom = 2;
    prefs.accessibility.switch_scan_ms = 3000;
    prefs.accessibility.screen_reader_rate = 150;
    prefs.accessibility.cursor_size = 40;
    Resource r =
        accessibility_section_resource(inputs(Section::Accessibility, nullptr, prefs), false, true);
    struct Case {
        std::string action;
        Json args;
        EncodedAction want;
    };
    // Calls without arguments encode the stored value as text: zoom 2 gives "2×", 3000
    // milliseconds give "3 seconds", rate 150 gives "Fast" and cursor size 40 gives "Large". A
    // given argument wins over the stored value, as text-size shows.
    const std::vector<Case> cases{
        {"sticky-keys", Json{{"value", true}}, set_bool("a11y.sticky_keys", true)},
        {"pointer-crosshair", Json::object(), set_bool("a11y.cursor_crosshair", false)},
        {"magnifier", Json::object(), set_text("a11y.magnifier", "2×")},
        {"switch-scan", Json::object(), set_text("a11y.switch_scan", "3 seconds")},
        {"switch-keys", Json::object(), set_text("a11y.switch_keys", "F6 / F7")},
        {"speech-rate", Json::object(), set_text("a11y.reader_rate", "Fast")},
        {"cursor-size", Json::object(), set_text("a11y.cursor_size", "Large")},
        {"text-size", Json{{"choice", "Small"}}, set_text("a11y.text_size", "Small")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(own_call(action(r, c.action), c.args), c.want) << c.action;
    // The description spells out the choices in their order.
    EXPECT_EQ(action(r, "text-size").description, "Small, Default, Large, Larger");
    // The fallback need not be a choice, but an outside call must still name one.
    EXPECT_FALSE(outside_call(action(r, "switch-keys")));
}
