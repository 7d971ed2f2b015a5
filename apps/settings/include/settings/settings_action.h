#pragma once
// The "settings.action" typed action: one key/value change of a personal setting, checked
// against a fixed vocabulary and written into a control document.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "records/records.h"
#include "vyrn_actions/context.h"
#include "vyrn_actions/encoded.h"
#include "vyrn_actions/error.h"
#include "vyrn_actions/executor.h"

namespace vyrn_ui {
class ActionRegistry;
class ActionHost;
}  // namespace vyrn_ui

namespace settings {

inline constexpr std::string_view kSettingsActionType = "settings.action";

// Bool, Int, Float or Text, written {"Bool": true}, {"Int": 3}, {"Float": 0.5}, {"Text": "x"}.
using SettingValue = std::variant<bool, int64_t, double, std::string>;

struct SetSetting {
    std::string key;
    SettingValue value;
    friend bool operator==(const SetSetting&, const SetSetting&) = default;
};
// One variant today; kept an enumeration so the JSON is {"SetSetting": {...}}.
using SettingsAction = std::variant<SetSetting>;

const records::Tagged<SettingsAction>& describe(records::tag<SettingsAction>);

// `SetSetting { key: "appearance.theme", value: Text("dark") }`.
std::string settings_action_debug(const SettingsAction& action);

// Whether the key takes the value (a known key, a value of its kind); the refusal otherwise.
std::expected<void, std::string> check_settings_action(const SettingsAction& action);

// Checks the key and value and writes the value unless the document already holds it.
std::expected<void, std::string> apply_settings_action(const SettingsAction& action,
                                                       crdt::Document& doc);

// The decoder registered under "settings.action".
std::expected<std::unique_ptr<vyrn_actions::TypedAction>, vyrn_actions::ActionError>
decode_settings_action(std::string_view handler, std::string_view payload);

vyrn_actions::EncodedAction encode_settings_action(std::string_view type_name,
                                                   const SettingsAction& action);
// Under "settings.action"; an action that cannot be written gives an empty payload.
vyrn_actions::EncodedAction settings_action_payload(const SettingsAction& action);

// The context a pane passes when it dispatches the action itself.
vyrn_actions::ActionContext set_setting_invocation(std::string_view origin_app_id,
                                                   std::string_view origin_app_name,
                                                   const SettingsAction& action);

// The handler object of one decoded action (what the registry's decoder gives).
std::unique_ptr<vyrn_actions::TypedAction> make_settings_action_handler(SettingsAction action);

// A pane's own dispatch: encodes the action under `type_name` and runs it on the pane's
// control document through its action host (failures are logged by the host).
void dispatch_settings_action(vyrn_ui::ActionHost& host, crdt::Document& doc,
                              std::string_view type_name, const SettingsAction& action,
                              std::optional<vyrn_actions::ActionContext> context = std::nullopt);

void insert_settings_action_handler(vyrn_ui::ActionRegistry& registry, std::string_view name);
void register_settings_action_handler(vyrn_ui::ActionRegistry& registry);

}  // namespace settings

namespace records {
// SettingValue holds only standard types, so its description lives where lookup finds it.
const Tagged<settings::SettingValue>& describe(tag<settings::SettingValue>);
}  // namespace records
