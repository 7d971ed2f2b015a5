// The binding machinery and the argument readers shared by every section.

#include <gtest/gtest.h>

#include "resources_test_util.h"
#include "settings/resources/bindings.h"

using namespace resources_test;
using namespace settings::resources;

TEST(Bindings, EncodersPutExactlyOneArgument) {
    Resource r = Resource("r", "k", "R")
                     .with_action(setting_boolean_spec("flag", "Set flag", "a11y.sticky_keys"))
                     .with_action(setting_choice_spec("pick", "Pick", "a11y.text_size", "",
                                                      {"Small", "Large"}, "Small"));
    auto sw = bind_switch_action(r, "flag");
    ASSERT_TRUE(sw);
    EXPECT_EQ(sw->args_for(true).json(), (Json{{"value", true}}));
    auto choice = bind_choice_action(r, "pick");
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->args_for("Large").json(), (Json{{"choice", "Large"}}));
    auto invocation = choice->invocation_for("Huge");
    EXPECT_FALSE(invocation);  // checked against the choice list like any outside call
    EXPECT_FALSE(bind_switch_action(r, "missing"));
    // An action that needs arguments cannot be bound as a unit.
    EXPECT_FALSE(bind_unit_action(r, "flag"));
}

TEST(Readers, ChargePercentAndNamedLookups) {
    const std::vector<std::pair<std::optional<std::string>, std::uint32_t>> cases{
        {"80%", 80}, {"+80", 80},        {"80%%", 80}, {"80 %", 70},        {"eighty", 70},
        {"", 70},    {std::nullopt, 70}, {"-5", 70},   {"99999999999", 70}, {"+", 70},
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(parse_charge_percent(text, 70), want) << text.value_or("<none>");

    const NamedNumbers devices{{"Speakers", 3}, {"Headset", 7}, {"Speakers", 9}};
    EXPECT_EQ(lookup_named(devices, "Speakers"), 3u);
    EXPECT_EQ(lookup_named(devices, "speakers"), std::nullopt);

    EXPECT_EQ(read_text(ActionArgs(Json{{"label", "x"}}), "label", "d"), "x");
    EXPECT_EQ(read_text(ActionArgs(Json{{"label", 3}}), "label", "d"), "d");
    EXPECT_EQ(read_level(ActionArgs()), 0.0);

    // A reader that produced another type is forced to the declared one with an empty payload.
    auto handler = operation_handler(
        [](const ActionArgs&) {
            return EncodedAction{"settings.other", "{}"};
        },
        "settings.input-operation");
    EXPECT_EQ(handler(ActionArgs()), (EncodedAction{"settings.input-operation", ""}));
}
