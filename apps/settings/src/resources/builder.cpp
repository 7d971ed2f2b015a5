/*
 * Builds the parameters and action specs that settings sections attach to their resources. The
 * spec builders come in two families: setting actions, which act on one settings key and share a
 * single contract object, and operation actions, which carry an operation type and put their tags
 * in a contract of their own. Setting actions differ in when the value is decided: a toggle fixes
 * the opposite of the current state at build time, while boolean and choice actions go through a
 * reader at invocation. Choice lists are cut to kMaxChoices when the parameter is made.
 */
#include "settings/resources/builder.h"

#include <memory>

#include "settings/settings_action.h"

namespace settings::resources {

using vyrn_actions::ActionContract;
using vyrn_actions::ActionParam;
using vyrn_actions::ActionSpec;

// Keeps the first kMaxChoices entries and drops the rest, so the order of a longer list decides
// what is offered.
std::vector<std::string> cap_choices(std::vector<std::string> choices) {
    if (choices.size() > kMaxChoices) choices.resize(kMaxChoices);
    return choices;
}

ActionContract operation_contract(std::vector<std::string> tags) {
    return ActionContract::operation(std::move(tags));
}

ActionContract provider_contract() { return ActionContract::provider(); }

ActionContract setting_contract() { return ActionContract::setting(); }

namespace {

// One setting contract shared by every setting action (a tree holds thousands).
std::shared_ptr<const ActionContract> shared_setting_contract() {
    // Created on first use and then shared; initialisation of a function-local static is
    // thread-safe. The object is const because all setting specs point at the same one.
    static const auto shared = std::make_shared<const ActionContract>(setting_contract());
    return shared;
}

ActionSpec with_setting_contract(ActionSpec spec) {
    spec.contract = shared_setting_contract();
    return spec;
}

}  // namespace

ActionParam switch_param(std::string_view title) {
    return ActionParam::boolean("value", std::string(title));
}

// The bounds travel in the parameter's schema: 0 and 100 become a minimum of 0 and a maximum of
// 100, both inclusive in JSON Schema terms.
ActionParam level_param(std::string_view title, double min, double max) {
    return ActionParam::number("value", std::string(title))
        .with_schema(vyrn_actions::Json{{"minimum", min}, {"maximum", max}});
}

ActionParam choice_param(std::string_view title, std::vector<std::string> choices,
                         std::string_view name) {
    return ActionParam::choice(std::string(name), std::string(title),
                               cap_choices(std::move(choices)));
}

ActionParam text_param(std::string_view name, std::string_view title) {
    return ActionParam::text(std::string(name), std::string(title));
}

std::vector<std::string> choice_texts(std::span<const std::string_view> labels) {
    return {labels.begin(), labels.end()};
}

std::string join_choices(const std::vector<std::string>& choices) {
    std::string out;
    for (size_t i = 0; i < choices.size(); ++i) {
        if (i) out += ", ";
        out += choices[i];
    }
    return out;
}

ActionSpec setting_toggle_spec(std::string_view id, std::string_view key, bool current,
                               std::string_view label) {
    // As ActionSpec::with_fixed, but the action is written when invoked: a tree holds
    // thousands of toggles and few are ever invoked. settings_action_payload never fails (an
    // action that cannot be written becomes an empty payload under "settings.action", which
    // the handler refuses), so the type is known now.
    ActionSpec spec;
    spec.id = std::string(id);
    // The title and the value written below derive from the same current, so they agree: a setting
    // that is on gives "Turn off" and writes false. Both stay fixed until the spec is built again.
    spec.title = std::string(current ? "Turn off " : "Turn on ") + std::string(label);
    spec.operation_type = std::string(kSettingsActionType);
    // The lambda owns a copy of key, since the text behind the view may be gone when the action is
    // invoked.
    spec.encoder = vyrn_actions::make_encoder(
        [key = std::string(key), value = !current](const vyrn_actions::ActionArgs&) {
            return settings_action_payload(SettingsAction{SetSetting{key, SettingValue{value}}});
        });
    spec.marker1 = false;
    spec.marker2 = false;
    spec.contract = shared_setting_contract();
    return spec;
}

ActionSpec setting_boolean_spec(std::string_view id, std::string_view title, std::string_view key) {
    return with_setting_contract(ActionSpec::with_encoder(
        id, title, "On or off", false, {switch_param("Whether this setting is on")},
        setting_switch_reader(std::string(key))));
}

ActionSpec setting_choice_spec(std::string_view id, std::string_view title, std::string_view key,
                               std::string_view description, std::vector<std::string> choices,
                               std::string fallback) {
    return with_setting_contract(ActionSpec::with_encoder(
        id, title, description, false, {choice_param("New setting value", std::move(choices))},
        setting_text_reader(std::string(key), std::move(fallback))));
}

vyrn_actions::Resource with_setting_choices(vyrn_actions::Resource r,
                                            const crdt::Document* document,
                                            const std::vector<SettingChoiceRow>& rows,
                                            std::optional<std::string_view> description) {
    for (const auto& row : rows) {
        // The text current_text returns for the row becomes the spec's fallback, so it is fixed
        // when the resource is built. Without a common description each row is described by its
        // own title.
        r = std::move(r).with_action(
            setting_choice_spec(row.id, row.title, row.key, description.value_or(row.title),
                                row.choices, current_text(document, row.key, row.fallback)));
    }
    return r;
}

ActionSpec operation_spec(std::string_view id, std::string_view title, std::string_view description,
                          std::string_view operation_type, std::vector<ActionParam> params,
                          std::vector<std::string> tags, ArgumentReader reader) {
    return ActionSpec::for_operation(id, title, description, true, operation_type,
                                     std::move(params), std::move(reader))
        .with_contract(operation_contract(std::move(tags)));
}

}  // namespace settings::resources
