// The Power, Network and Updates sections.

#include <string>
#include <utility>
#include <vector>

#include "resources/device_common.h"
#include "settings/resources/readers.h"
#include "sysbridge/battery.hpp"

namespace settings {

using namespace device_sections;

namespace {

// The lists in this block are sent as they read: the chosen label becomes the operation's text, so
// rewording an entry changes what the receiver gets.
const std::vector<std::string> kPowerProfiles{"Power Saver", "Balanced", "Performance"};
const std::vector<std::string> kSuspendDelays{
    "5 minutes", "10 minutes", "15 minutes", "30 minutes", "45 minutes", "1 hour", "Never"};
// For blanking and locking; unlike the suspend list it starts at 1 minute and has no step between
// 30 minutes and "Never".
const std::vector<std::string> kShortDelays{"1 minute",   "5 minutes",  "10 minutes",
                                            "15 minutes", "30 minutes", "Never"};
const std::vector<std::string> kButtonActions{"Suspend", "Lock screen", "Do nothing"};
const std::vector<std::string> kUpdateSchedules{"System schedule", "Daily", "Weekly"};

const std::vector<std::string> kPowerTags{"device-local", "power"};
const std::vector<std::string> kUpdateTags{"device-local", "system-update"};

// Works on the row's key, not its action id. Three keys have their own operation; any other is
// passed along as the name of a suspend timeout. The "saver-suspend" row with "15 minutes" becomes
// `SetSuspendTimeout{"saver", "15 minutes"}`. A new key that is not a suspend timeout needs a
// branch above the last line.
PowerOperation timeout_operation(const std::string& key, std::string text) {
    if (key == "active") return PowerOperation::SetProfile{std::move(text)};
    if (key == "blank") return PowerOperation::SetBlankTimeout{std::move(text)};
    if (key == "lock") return PowerOperation::SetLockTimeout{std::move(text)};
    return PowerOperation::SetSuspendTimeout{key, std::move(text)};
}

// A key other than "lid" and "power-key" ends up as the critical-battery action, so a new button
// needs its own branch.
PowerOperation button_operation(const std::string& key, std::string text) {
    if (key == "lid") return PowerOperation::SetLidAction{std::move(text)};
    if (key == "power-key") return PowerOperation::SetPowerKeyAction{std::move(text)};
    return PowerOperation::SetCriticalAction{std::move(text)};
}

// `make` is a plain function pointer, which lets the timeout and button rows share this code. The
// key is stored in the handler and handed back to `make` with the chosen label.
ActionSpec power_choice(std::string_view id, std::string_view title,
                        const std::vector<std::string>& choices, std::string key,
                        PowerOperation (*make)(const std::string&, std::string)) {
    return op_action<PowerOperation>(
        id, title, kChoiceDescription, choice_param(choices),
        [key = std::move(key), make](const ActionArgs& a) { return make(key, choice_text(a)); },
        kPowerTags);
}

}  // namespace

// Offers the supported limits as labels and turns the chosen one back into a number when the
// action runs: {60, 80} gives "60%" and "80%", and choosing "80%" sends 80. `current` is captured
// when the spec is built; missing or unreadable text makes the operation repeat that limit instead
// of sending an arbitrary one.
vyrn_actions::ActionSpec charge_cap_spec(const std::vector<std::uint32_t>& supported,
                                         std::uint32_t current) {
    std::vector<std::string> choices;
    choices.reserve(supported.size());
    for (auto p : supported) choices.push_back(std::to_string(p) + "%");
    std::vector<ActionParam> params;
    // The key "percent" is read by the handler below and named again in `bind_charge_cap`.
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

vyrn_actions::Resource power_section_resource() {
    Resource r("settings.section:power", "settings.section", "Power");
    r = std::move(r).with_action(op_action<PowerOperation>(
        "auto_suspend", "Set automatic suspend", kBooleanDescription, boolean_param(),
        [](const ActionArgs& a) { return PowerOperation::SetAutoSuspend{a.boolean("value")}; },
        kPowerTags));

    // The pointers refer to string literals and the file-level lists, which outlive the table;
    // `power_choice` copies what it needs.
    struct Row {
        const char* id;
        const char* title;
        const std::vector<std::string>* choices;
        const char* key;
    };
    // Id and key differ on purpose: the id names the published action, while the key selects the
    // operation in `timeout_operation`.
    const Row timeouts[] = {
        {"profile", "Set power profile", &kPowerProfiles, "active"},
        {"suspend-after", "Set idle suspend delay", &kSuspendDelays, "default"},
        {"blank-after", "Set screen blank delay", &kShortDelays, "blank"},
        {"lock-after", "Set automatic lock delay", &kShortDelays, "lock"},
        {"saver-suspend", "Set Power Saver suspend delay", &kSuspendDelays, "saver"},
        {"balanced-suspend", "Set Balanced suspend delay", &kSuspendDelays, "balanced"},
        {"performance-suspend", "Set Performance suspend delay", &kSuspendDelays, "performance"},
    };
    for (const auto& row : timeouts)
        r = std::move(r).with_action(
            power_choice(row.id, row.title, *row.choices, row.key, timeout_operation));

    // "power_key" is the action id and "power-key" the key `button_operation` compares with, so
    // the two spellings are not interchangeable.
    const Row buttons[] = {
        {"lid", "Set lid-close action", &kButtonActions, "lid"},
        {"power_key", "Set power-key action", &kButtonActions, "power-key"},
        {"critical", "Set critical-battery action", &kButtonActions, "critical"},
    };
    for (const auto& row : buttons)
        r = std::move(r).with_action(
            power_choice(row.id, row.title, *row.choices, row.key, button_operation));

    // Two tests are needed before the limits can be read: the query must have succeeded and the
    // capability must be present. If either fails, the section simply has no charge cap action.
    if (auto cap = sysbridge::battery::charge_capability(); cap && *cap)
        r = std::move(r).with_action(
            charge_cap_spec((*cap)->supported_limits, (*cap)->current_limit));
    return r;
}

// Wi-Fi is the one switch and takes its state from the caller. The other features are separate
// enable and disable commands whose state is fixed in the operation, so they need no parameter.
vyrn_actions::Resource network_section_resource() {
    Resource r("settings.section:network", "settings.section", "Network");
    r = std::move(r).with_action(op_action<NetworkOperation>(
        "wifi", "Set Wi-Fi power", kBooleanDescription, boolean_param(),
        [](const ActionArgs& a) { return NetworkOperation::SetWifiEnabled{a.boolean("value")}; },
        {"device-local", "network", "hardware"}));

    const std::vector<std::string> tags{"device-local", "network"};
    using N = NetworkOperation;
    // The element type is spelled out so that each alternative is converted to `NetworkOperation`,
    // the type `fixed_action` then deduces from `rest.second`.
    const std::pair<const char*, std::pair<const char*, NetworkOperation>> commands[] = {
        {"refresh", {"Refresh network list", N::Refresh{}}},
        {"run-diagnostics", {"Run network diagnostics", N::RunDiagnostics{}}},
        {"enable-wired", {"Enable wired networking", N::SetWiredEnabled{true}}},
        {"disable-wired", {"Disable wired networking", N::SetWiredEnabled{false}}},
        {"enable-airplane-mode", {"Enable airplane mode", N::SetAirplaneMode{true}}},
        {"disable-airplane-mode", {"Disable airplane mode", N::SetAirplaneMode{false}}},
        {"enable-hotspot", {"Enable hotspot", N::SetHotspot{true}}},
        {"disable-hotspot", {"Disable hotspot", N::SetHotspot{false}}},
        {"enable-mobile-broadband", {"Enable mobile broadband", N::SetMobileBroadband{true}}},
        {"disable-mobile-broadband", {"Disable mobile broadband", N::SetMobileBroadband{false}}},
    };
    for (const auto& [id, rest] : commands)
        add(r, fixed_action(id, rest.first, rest.second, true, tags));
    return r;
}

vyrn_actions::Resource updates_section_resource() {
    Resource r("settings.section:updates", "settings.section", "Updates");
    r = std::move(r).with_action(op_action<UpdateOperation>(
        "automatic", "Set automatic updates", kBooleanDescription, boolean_param(),
        [](const ActionArgs& a) { return UpdateOperation::SetAutomatic{a.boolean("value")}; },
        kUpdateTags));

    using U = UpdateOperation;
    // `op` has the full operation type so that commands with different alternatives fit in one
    // array and go through one loop.
    struct Command {
        const char* id;
        const char* title;
        UpdateOperation op;
        bool destructive;
    };
    // The last field marks the commands that install firmware, restart or roll back; checking and
    // refreshing stay unmarked.
    const Command commands[] = {
        {"check", "Check for updates", U::Check{}, false},
        {"restart", "Restart into staged update", U::Restart{}, true},
        {"rollback", "Roll back to previous image", U::Rollback{}, true},
        {"refresh-firmware", "Refresh firmware updates", U::RefreshFirmware{}, false},
        {"install-firmware", "Install firmware updates", U::InstallFirmware{}, true},
    };
    for (const auto& c : commands) {
        auto spec = fixed_action(c.id, c.title, c.op, true, kUpdateTags);
        // `fixed_action` may give nothing, so the spec is tested before it is marked; `add` then
        // ignores an empty one.
        if (spec && c.destructive) spec = std::move(*spec).destructive();
        add(r, std::move(spec));
    }
    // Opens a review in the pane; it changes nothing by itself.
    add(r, fixed_action("review-rollback", "Review rollback", UpdateOperation(U::ReviewRollback{}),
                        std::nullopt, std::nullopt));

    r = std::move(r).with_action(op_action<UpdateOperation>(
        "schedule", "Set update schedule", kChoiceDescription, choice_param(kUpdateSchedules),
        [](const ActionArgs& a) { return UpdateOperation::SetSchedule{choice_text(a)}; },
        kUpdateTags));
    r = std::move(r).with_action(op_action<UpdateOperation>(
        "metered", "Set metered-network update policy", kBooleanDescription, boolean_param(),
        [](const ActionArgs& a) { return UpdateOperation::SetMetered{a.boolean("value")}; },
        kUpdateTags));
    return r;
}

// Rebuilds the section for the lookup, so each call also queries the battery's charge capability.
std::optional<vyrn_actions::ActionBinding<bool>> bind_power_toggle(std::string_view action_id) {
    return bind_resource_action(power_section_resource(), action_id);
}

// Covers the rows made by `power_choice`, whose parameter is "choice". The charge cap uses
// "percent" and is bound by `bind_charge_cap`.
std::optional<vyrn_actions::ActionBinding<std::string>> bind_power_choice(
    std::string_view action_id) {
    return bind_value<std::string>(power_section_resource(), action_id, "choice");
}

// Works from the limits the caller passes in and a section holding just this action, so the
// battery is not queried again.
std::optional<vyrn_actions::ActionBinding<std::string>> bind_charge_cap(
    const std::vector<std::uint32_t>& supported, std::uint32_t current) {
    return bind_value<std::string>(Resource("settings.section:power", "settings.section", "Power")
                                       .with_action(charge_cap_spec(supported, current)),
                                   "set-charge-cap", "percent");
}

std::optional<vyrn_actions::ActionBinding<bool>> bind_network_action(std::string_view action_id) {
    return bind_resource_action(network_section_resource(), action_id);
}

// Names the "value" parameter, which the "automatic" and "metered" switches carry; the schedule's
// parameter is "choice".
std::optional<vyrn_actions::ActionBinding<bool>> bind_updates_toggle(std::string_view action_id) {
    return bind_value<bool>(updates_section_resource(), action_id, "value");
}

// For the commands that take no parameter, such as "check" or "restart".
std::optional<vyrn_actions::ActionBinding<vyrn_actions::Unit>> bind_updates_action(
    std::string_view action_id) {
    return bind_unit(updates_section_resource(), action_id);
}

// Takes no id because the section has a single choice action; "schedule" must stay equal to the id
// used in `updates_section_resource`.
std::optional<vyrn_actions::ActionBinding<std::string>> bind_update_schedule_choice() {
    return bind_value<std::string>(updates_section_resource(), "schedule", "choice");
}

}  // namespace settings
