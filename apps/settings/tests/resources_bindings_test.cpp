#include <gtest/gtest.h>

#include "prefs_test_env.h"
#include "resources_test_util.h"
#include "settings/resources/bindings.h"

using namespace resources_test;
using namespace settings::resources;
using settings::DeviceMeshOperation;
using settings::InputOperation;

TEST(SharedActionBuilders, InputChoiceFallsBackToTheFirstText) {
    auto spec = input_choice_spec("x", "X", {"B", "A"}, compose_key_operation);
    EXPECT_EQ(own_call(spec),
              encode_operation_or_empty(InputOperation{InputOperation::SetComposeKey{"B"}}));
    EXPECT_EQ(spec.params.at(0).title, "Device-local input value");
    auto empty = input_choice_spec("x", "X", {}, compose_key_operation);
    EXPECT_EQ(own_call(empty),
              encode_operation_or_empty(InputOperation{InputOperation::SetComposeKey{""}}));
}

TEST(SharedActionBuilders, DeviceMeshBuilders) {
    auto role_of = [](std::string t) {
        return DeviceMeshOperation{DeviceMeshOperation::SetRole{std::move(t)}};
    };
    auto role = device_local_choice_spec("role", "Set role", {"a", "b", "c"}, role_of);
    auto other =
        device_local_choice_spec("replication", "Set replication", {"a", "b", "c"}, role_of);
    EXPECT_TRUE(role.is_destructive);
    EXPECT_FALSE(other.is_destructive);
    EXPECT_EQ(own_call(role, Json{{"choice", "b"}}), encode_operation_or_empty(role_of("b")));
    ASSERT_TRUE(role.contract);
    EXPECT_EQ(role.contract->tags,
              (std::vector<std::string>{"device-local", "security", "device-mesh"}));

    auto service = local_service_toggle_spec("ssh", "Set SSH", "ssh");
    EXPECT_EQ(own_call(service, Json{{"value", true}}),
              encode_operation_or_empty(
                  DeviceMeshOperation{DeviceMeshOperation::SetService{"ssh", true}}));
    EXPECT_EQ(service.operation_type, "settings.device-mesh-operation");
}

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

TEST(Bindings, AccessibilityUsesTheDefaultPreferences) {
    auto toggle = bind_accessibility_toggle("high-contrast");
    ASSERT_TRUE(toggle);
    EXPECT_EQ(toggle->resource_id(), "settings.section:accessibility");
    auto choice = bind_accessibility_choice("text-size");
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->args_for("Large").json(), (Json{{"choice", "Large"}}));
    EXPECT_FALSE(bind_accessibility_toggle("no-such-action"));
}

class MouseKeyboardBindings : public prefs_test::ConfigDir {};

TEST_F(MouseKeyboardBindings, ChoiceArgumentNameFollowsTheParameter) {
    settings::Prefs prefs = settings::Prefs::defaults();
    prefs.input.keyboard_layouts = {"us", "de"};
    ASSERT_TRUE(prefs.save());

    auto add = bind_mouse_keyboard_choice("add-source");
    ASSERT_TRUE(add);
    EXPECT_EQ(add->args_for("French").json(), (Json{{"label", "French"}}));
    auto compose = bind_mouse_keyboard_choice("compose-key");
    ASSERT_TRUE(compose);
    EXPECT_EQ(compose->args_for("Menu").json(), (Json{{"choice", "Menu"}}));
    auto speed = bind_mouse_keyboard_number("mouse-speed");
    ASSERT_TRUE(speed);
    EXPECT_EQ(speed->args_for(0.5).json(), (Json{{"value", 0.5}}));
    EXPECT_TRUE(bind_mouse_keyboard_toggle("tap-to-click"));

    EXPECT_TRUE(bind_input_source_action("us", "remove"));
    EXPECT_TRUE(bind_input_source_action("de", "move-up"));
    EXPECT_FALSE(bind_input_source_action("us", "move-up"));
    EXPECT_FALSE(bind_input_source_action("fr", "remove"));
}

TEST(Bindings, AgentModelsAndExternalAccounts) {
    Resource models =
        Resource("settings.section:agent_models", "settings.agent-models", "Agent Models")
            .with_action(section_open_resource(settings::Section::AgentModels).actions().front())
            .with_child(Resource("settings.agent-provider:p1", "settings.agent-provider", "P1")
                            .with_action(
                                section_open_resource(settings::Section::About).actions().front()));
    EXPECT_TRUE(bind_agent_models_action(models, std::nullopt, "open"));
    auto on_child = bind_agent_models_action(models, std::string("p1"), "open");
    ASSERT_TRUE(on_child);
    EXPECT_EQ(on_child->resource_id(), "settings.agent-provider:p1");
    EXPECT_FALSE(bind_agent_models_action(models, std::string("p2"), "open"));

    settings::AccountOperation remove{settings::AccountOperation::Remove{"a1"}};
    auto b = bind_external_account_action("settings.account:a1", "Mail", "remove", "Remove account",
                                          true, remove, true);
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->spec().is_destructive);
    EXPECT_EQ(b->resource_id(), "settings.account:a1");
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
