// The Accessibility section resource and the bindings of its controls.

#include "sections/accessibility/resources.h"

#include <gtest/gtest.h>

#include "resources_test_util.h"

using namespace resources_test;
using namespace settings::resources;

// Checks the actions the Accessibility section offers, from the resource down to the control
// bindings. The resource is built from preferences and two availability flags; the tests compare
// its action ids, then the setting each call encodes with and without arguments. The last test
// makes bindings from action ids alone.
TEST(AccessibilitySection, ActionsByAvailability) {
    const std::vector<std::string> base{"high-contrast",     "reduce-motion",    "large-cursor",
                                        "sticky-keys",       "slow-keys",        "visual-alerts",
                                        "pointer-crosshair", "thick-text-caret", "switch-control"};
    const std::vector<std::string> choices{"text-size", "cursor-size", "colour-filter",
                                           "magnifier", "switch-keys", "switch-scan"};
    // Order counts as well as content. The keyboard and reader toggles come between the base
    // toggles and the choices, and the two speech choices come last. That makes 15 actions with
    // neither, 16 with the keyboard, 18 with the reader and 19 with both.
    auto expect = [&](bool osk, bool reader) {
        std::vector<std::string> want = base;
        if (osk) want.push_back("on-screen-keyboard");
        if (reader) want.push_back("screen-reader");
        want.insert(want.end(), choices.begin(), choices.end());
        if (reader) {
            want.push_back("speech-rate");
            want.push_back("speech-voice");
        }
        EXPECT_EQ(action_ids(settings::sections::accessibility::accessibility_section_resource(
                      inputs(Section::Accessibility), osk, reader)),
                  want)
            << osk << reader;
    };
    expect(false, false);
    expect(true, false);
    expect(false, true);
    expect(true, true);
}

TEST(AccessibilitySection, PayloadsAndFallbacks) {
    Prefs prefs = Prefs::defaults();
    prefs.accessibility.magnifier_zoom = 2;
    prefs.accessibility.switch_scan_ms = 3000;
    prefs.accessibility.screen_reader_rate = 140;
    prefs.accessibility.cursor_size = 36;
    // The reader is on because "speech-rate" is in the resource only then.
    Resource r = settings::sections::accessibility::accessibility_section_resource(
        inputs(Section::Accessibility, nullptr, prefs), false, true);
    struct Case {
        std::string action;
        Json args;
        EncodedAction want;
    };
    // A choice called without arguments falls back to the stored value, written as its label: 3000
    // ms becomes "3 seconds" and a rate of 140 becomes "Fast". A choice named in the call is used
    // as given.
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
    EXPECT_EQ(action(r, "text-size").description, "Small, Default, Large, Larger");
    // The fallback need not be a choice, but an outside call must still name one.
    EXPECT_FALSE(outside_call(action(r, "switch-keys")));
}

TEST(AccessibilitySection, AccessibilityUsesTheDefaultPreferences) {
    auto toggle = settings::sections::accessibility::bind_accessibility_toggle("high-contrast");
    ASSERT_TRUE(toggle);
    EXPECT_EQ(toggle->resource_id(), "settings.section:accessibility");
    auto choice = settings::sections::accessibility::bind_accessibility_choice("text-size");
    ASSERT_TRUE(choice);
    // The binding must use the same "choice" key that the calls in the table above pass, or the
    // picked label would not reach the action.
    EXPECT_EQ(choice->args_for("Large").json(), (Json{{"choice", "Large"}}));
    // An unknown action id gives an empty result, so callers have to test it before use.
    EXPECT_FALSE(settings::sections::accessibility::bind_accessibility_toggle("no-such-action"));
}
