// The Power section resource.

#include "sections/power/resources.h"

#include <gtest/gtest.h>

#include "resources_device_test_env.h"

namespace {

using namespace device_resources_test;
using Json = vyrn_actions::Json;

class PowerResource : public DeviceEnv {};

TEST_F(PowerResource, PowerActionsAndChargeCap) {
    const auto r = settings::sections::power::power_section_resource();
    EXPECT_EQ(r.id(), "settings.section:power");
    // Compares the order as well as the ids. Some ids use hyphens and others underscores, and the
    // look-ups need the exact spelling.
    EXPECT_EQ(action_ids(r),
              (std::vector<std::string>{"auto_suspend", "profile", "suspend-after", "blank-after",
                                        "lock-after", "saver-suspend", "balanced-suspend",
                                        "performance-suspend", "lid", "power_key", "critical",
                                        "set-charge-cap"}));
    struct Case {
        const char* action;
        Json args;
        const char* payload;
    };
    // Pairs an action's arguments with the exact JSON of its operation. The suspend actions share
    // SetSuspendTimeout and differ in its profile field, "default" against "saver". The cap text
    // "80%" leaves as the number 80.
    const std::vector<Case> cases = {
        {"auto_suspend", {{"value", true}}, R"({"SetAutoSuspend":{"enabled":true}})"},
        {"profile", {{"choice", "Balanced"}}, R"({"SetProfile":{"profile":"Balanced"}})"},
        {"suspend-after",
         {{"choice", "1 hour"}},
         R"({"SetSuspendTimeout":{"profile":"default","label":"1 hour"}})"},
        {"blank-after", {{"choice", "1 minute"}}, R"({"SetBlankTimeout":{"label":"1 minute"}})"},
        {"lock-after", {{"choice", "Never"}}, R"({"SetLockTimeout":{"label":"Never"}})"},
        {"saver-suspend",
         {{"choice", "Never"}},
         R"({"SetSuspendTimeout":{"profile":"saver","label":"Never"}})"},
        {"lid", {{"choice", "Suspend"}}, R"({"SetLidAction":{"action":"Suspend"}})"},
        {"power_key",
         {{"choice", "Do nothing"}},
         R"({"SetPowerKeyAction":{"action":"Do nothing"}})"},
        {"critical",
         {{"choice", "Lock screen"}},
         R"({"SetCriticalAction":{"action":"Lock screen"}})"},
        {"set-charge-cap", {{"percent", "80%"}}, R"({"SetChargeLimit":{"percent":80}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        const auto* spec = r.action(c.action);
        // Fatal, because the next lines dereference the pointer. It also covers the unchecked
        // look-ups of "lid" and "set-charge-cap" after the loop.
        ASSERT_NE(spec, nullptr);
        EXPECT_EQ(spec->operation_type.value_or(""), "settings.power-operation");
        EXPECT_EQ(payload(*spec, c.args), c.payload);
    }
    EXPECT_EQ(tags(*r.action("lid")), (std::vector<std::string>{"device-local", "power"}));
    const auto& cap = *r.action("set-charge-cap");
    EXPECT_TRUE(cap.is_privileged);
    EXPECT_EQ(tags(cap), (std::vector<std::string>{"device-local", "hardware"}));
    EXPECT_EQ(cap.params[0].choices, (std::vector<std::string>{"60%", "80%", "100%"}));
    // Short delays stop at 30 minutes before "Never".
    EXPECT_EQ(r.action("blank-after")->params[0].choices.size(), 6u);
    // A choice outside the offered labels is refused and produces no operation.
    EXPECT_TRUE(payload(*r.action("lid"), {{"choice", "Explode"}}).starts_with("refused"));
}

TEST_F(PowerResource, ChargeCapReadsItsPercentText) {
    const auto spec = settings::sections::power::charge_cap_spec({60, 80, 100}, 100);
    // This reading is looser than the control's own: "80" without a percent sign is accepted. Text
    // it cannot use, including "80 %" with a space and a number too large for 32 bits, gives 100,
    // here both the highest option and the limit passed in.
    const std::pair<const char*, unsigned> cases[] = {
        {"80%", 80},     {"80", 80}, {"+80%", 80},         {"80 %", 100},
        {"eighty", 100}, {"", 100},  {"99999999999", 100},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(raw_payload(spec, {{"percent", text}}),
                  R"({"SetChargeLimit":{"percent":)" + std::to_string(expected) + "}}");
    }
    // A missing argument takes the same fallback as unusable text.
    EXPECT_EQ(raw_payload(spec), R"({"SetChargeLimit":{"percent":100}})");
}

TEST_F(PowerResource, NoChargeLimitHardwareLeavesElevenActions) {
    edit_device([](device::Json& d) { d["battery"]["charge_capability"] = nullptr; });
    // Without the capability the cap action is left out altogether, not offered with no choices:
    // twelve actions become eleven.
    EXPECT_EQ(settings::sections::power::power_section_resource().actions().size(), 11u);
    // A capability that fails to read must not bring the action back either.
    edit_device([](device::Json& d) { d["faults"]["battery.charge_capability"] = "no sysfs"; });
    EXPECT_EQ(settings::sections::power::power_section_resource().action("set-charge-cap"),
              nullptr);
}

TEST_F(PowerResource, PaneBindingsUseTheSameActions) {
    // The id is spelled "power_key". An unknown id gives an empty binding, so callers have to test
    // the result before using it.
    EXPECT_FALSE(settings::sections::power::bind_power_choice("power-key"));
    auto key = settings::sections::power::bind_power_choice("power_key");
    ASSERT_TRUE(key);
    EXPECT_EQ(payload(key->spec(), key->args_for("Suspend").json()),
              R"({"SetPowerKeyAction":{"action":"Suspend"}})");
    EXPECT_TRUE(settings::sections::power::bind_power_toggle("auto_suspend"));
    auto cap = settings::sections::power::bind_charge_cap({60, 80}, 60);
    ASSERT_TRUE(cap);
    // The binding passes the label on as text; it becomes the number 80 when the payload is built.
    EXPECT_EQ(cap->args_for("80%").json(), (Json{{"percent", "80%"}}));
    EXPECT_EQ(payload(cap->spec(), cap->args_for("80%").json()),
              R"({"SetChargeLimit":{"percent":80}})");
}

// The labels the section offers and the ones its checks accept come from one list.
TEST_F(PowerResource, EveryOfferedChoicePassesTheChecks) {
    const auto r = settings::sections::power::power_section_resource();
    // Actions without choices are skipped, so the loop alone would also pass if no labels were
    // offered. The count rules that out: of twelve actions, only the automatic suspend toggle has
    // none.
    std::size_t choice_actions = 0;
    for (const auto& a : r.actions()) {
        if (a.params.empty() || a.params[0].choices.empty()) continue;
        ++choice_actions;
        // Collects the offered labels that the operation's own check refuses. An empty list means
        // no button leads to a refusal.
        EXPECT_EQ(refused_choices<settings::sections::power::PowerOperation>(a),
                  std::vector<std::string>{})
            << a.id;
    }
    EXPECT_EQ(choice_actions, 11u);
}

}  // namespace
