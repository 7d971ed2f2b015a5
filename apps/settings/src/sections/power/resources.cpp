// The Power section: automatic suspend, the power profile, idle and screen delays, the
// button actions and, where the battery allows it, the charge cap.
#include "sections/power/resources.h"

#include <string>
#include <utility>
#include <vector>

#include "resources/device_common.h"
#include "sections/power/choices.h"
#include "sections/power/operation.h"
#include "sysbridge/battery.hpp"

namespace settings::sections::power {

using namespace device_sections;

namespace {

const std::vector<std::string> kPowerTags{"device-local", "power"};

// Turns a row's key and the chosen text into an operation. A key other than "active", "blank" or
// "lock" is taken as a suspend key and passed on: "saver" gives SetSuspendTimeout with "saver" as
// its profile. A row of another kind therefore needs its own branch here.
PowerOperation timeout_operation(const std::string& key, std::string text) {
    if (key == "active") return PowerOperation::SetProfile{std::move(text)};
    if (key == "blank") return PowerOperation::SetBlankTimeout{std::move(text)};
    if (key == "lock") return PowerOperation::SetLockTimeout{std::move(text)};
    return PowerOperation::SetSuspendTimeout{key, std::move(text)};
}

// The critical-battery action is the fall-through case, so a further button needs a branch before
// the last return.
PowerOperation button_operation(const std::string& key, std::string text) {
    if (key == "lid") return PowerOperation::SetLidAction{std::move(text)};
    if (key == "power-key") return PowerOperation::SetPowerKeyAction{std::move(text)};
    return PowerOperation::SetCriticalAction{std::move(text)};
}

// The action's callback owns a copy of the key and holds make as a plain function pointer, so it
// does not depend on the row it was built from.
ActionSpec power_choice(std::string_view id, std::string_view title,
                        const std::vector<std::string>& choices, std::string key,
                        PowerOperation (*make)(const std::string&, std::string)) {
    return op_action<PowerOperation>(
        id, title, kChoiceDescription, choice_param(choices),
        [key = std::move(key), make](const ActionArgs& a) { return make(key, choice_text(a)); },
        kPowerTags);
}

}  // namespace

// The choices keep the order of the supported list: 60 and 80 become "60%" and "80%". The callback
// turns the chosen text back into a number; current is copied when the spec is built, so it stays
// the limit of that reading.
vyrn_actions::ActionSpec charge_cap_spec(const std::vector<std::uint32_t>& supported,
                                         std::uint32_t current) {
    std::vector<std::string> choices;
    choices.reserve(supported.size());
    for (auto p : supported) choices.push_back(std::to_string(p) + "%");
    std::vector<ActionParam> params;
    params.push_back(ActionParam::choice("percent", "Charge percentage", std::move(choices)));
    return ActionSpec::for_operation(
               "set-charge-cap", "Set battery charge cap", "Choose a supported charge percentage",
               true, operation_type_name<PowerOperation>(), std::move(params),
               [current](const ActionArgs& a) {
                   return encode_op(PowerOperation(PowerOperation::SetChargeLimit{
                       resources::parse_charge_percent(a.text("percent"), current)}));
               })
        .with_contract(contract({"device-local", "hardware"}))
        .privileged();
}

namespace {

// Every action but the charge cap: building it reads nothing from the device.
Resource power_fixed_resource() {
    Resource r("settings.section:power", "settings.section", "Power");
    r = std::move(r).with_action(switch_action<PowerOperation>(
        "auto_suspend", "Set automatic suspend",
        [](bool on) { return PowerOperation::SetAutoSuspend{on}; }, kPowerTags));

    // The id names the action to the outside, while the key only selects the operation inside
    // timeout_operation or button_operation. They can differ: the action "suspend-after" has the
    // key "default", and "power_key" has "power-key".
    struct Row {
        const char* id;
        const char* title;
        std::span<const std::string_view> choices;
        const char* key;
    };
    const Row timeouts[] = {
        {"profile", "Set power profile", power::kProfiles, "active"},
        {"suspend-after", "Set idle suspend delay", power::kSuspendDelays, "default"},
        {"blank-after", "Set screen blank delay", power::kScreenDelays, "blank"},
        {"lock-after", "Set automatic lock delay", power::kScreenDelays, "lock"},
        {"saver-suspend", "Set Power Saver suspend delay", power::kSuspendDelays, "saver"},
        {"balanced-suspend", "Set Balanced suspend delay", power::kSuspendDelays, "balanced"},
        {"performance-suspend", "Set Performance suspend delay", power::kSuspendDelays,
         "performance"},
    };
    for (const auto& row : timeouts)
        r = std::move(r).with_action(power_choice(
            row.id, row.title, resources::choice_texts(row.choices), row.key, timeout_operation));

    const Row buttons[] = {
        {"lid", "Set lid-close action", power::kButtonActions, "lid"},
        {"power_key", "Set power-key action", power::kButtonActions, "power-key"},
        {"critical", "Set critical-battery action", power::kButtonActions, "critical"},
    };
    for (const auto& row : buttons)
        r = std::move(r).with_action(power_choice(
            row.id, row.title, resources::choice_texts(row.choices), row.key, button_operation));
    return r;
}

}  // namespace

// The static is built on the first call and then shared, so the published resource and
// validate_operation consult the same kept reading.
panes::LiveSnapshot<ChargeCapabilityRead>& kept_charge_capability() {
    static panes::LiveSnapshot<ChargeCapabilityRead> kept(
        [] { return sysbridge::battery::charge_capability(); }, panes::component_source("POWER"));
    return kept;
}

vyrn_actions::Resource power_section_resource() {
    Resource r = power_fixed_resource();
    // The three tests go through the layers in order: a reading is kept, it succeeded, and it
    // holds a capability. If one fails, the resource is returned without the charge-cap action.
    if (auto read = kept_charge_capability().current(); read && *read && **read) {
        const auto& cap = ***read;
        r = std::move(r).with_action(charge_cap_spec(cap.supported_limits, cap.current_limit));
    }
    return r;
}

// Looks the action up in a freshly built fixed resource, so binding a control does not involve the
// battery.
std::optional<vyrn_actions::ActionBinding<bool>> bind_power_toggle(std::string_view action_id) {
    return bind_switch_action(power_fixed_resource(), action_id);
}

std::optional<vyrn_actions::ActionBinding<std::string>> bind_power_choice(
    std::string_view action_id) {
    return bind_named_value<std::string>(power_fixed_resource(), action_id, "choice");
}

// The fixed resource leaves the charge cap out, so this binds against a small resource holding
// that action alone, built from the limits the caller already has.
std::optional<vyrn_actions::ActionBinding<std::string>> bind_charge_cap(
    const std::vector<std::uint32_t>& supported, std::uint32_t current) {
    // The action id and the parameter name passed below must match the ones in charge_cap_spec.
    return bind_named_value<std::string>(
        Resource("settings.section:power", "settings.section", "Power")
            .with_action(charge_cap_spec(supported, current)),
        "set-charge-cap", "percent");
}

}  // namespace settings::sections::power
