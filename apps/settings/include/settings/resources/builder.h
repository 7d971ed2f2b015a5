#pragma once
// Building blocks of section resources: the contracts, the list caps, the parameter shapes,
// the key/value setting actions shared by several sections and the generic operation action.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "settings/operations/operation.h"
#include "settings/resources/readers.h"
#include "vyrn_actions/resource.h"

namespace settings::resources {

// ---- Caps on lists taken from live state ---------------------------------------------------

// At most this many item resources of one kind under one resource.
inline constexpr std::size_t kMaxItems = 256;
// At most this many choices in a choice parameter built from live data.
inline constexpr std::size_t kMaxChoices = 128;

// The first kMaxChoices texts.
std::vector<std::string> cap_choices(std::vector<std::string> choices);
// Drops everything after the first kMaxItems entries.
template <class T>
void cap_items(std::vector<T>& items) {
    if (items.size() > kMaxItems) items.resize(kMaxItems);
}

// ---- Contracts -------------------------------------------------------------------------------

// Device-local operation actions: the tags given (they begin with "device-local"), schema
// {"type":"string"}.
vyrn_actions::ActionContract operation_contract(std::vector<std::string> tags);
// Agent provider actions: "device-local", "agent-provider", no schema.
vyrn_actions::ActionContract provider_contract();
// Key/value setting actions: "configuration", "system-setting", no schema.
vyrn_actions::ActionContract setting_contract();

// ---- Parameter shapes --------------------------------------------------------------------------

// Boolean "value".
vyrn_actions::ActionParam switch_param(std::string_view title);
// Number "value" with {"minimum": min, "maximum": max}.
vyrn_actions::ActionParam level_param(std::string_view title, double min = 0.0, double max = 1.0);
// A choice among `choices` (capped at kMaxChoices) under `name`.
vyrn_actions::ActionParam choice_param(std::string_view title, std::vector<std::string> choices,
                                       std::string_view name = "choice");
// Free text under `name`.
vyrn_actions::ActionParam text_param(std::string_view name, std::string_view title);

// Owned copies of a fixed table of labels, as a choice parameter takes them.
std::vector<std::string> choice_texts(std::span<const std::string_view> labels);

// "a, b, c": the choices written out as one description.
std::string join_choices(const std::vector<std::string>& choices);

// ---- Setting actions (SettingsAction::SetSetting under "settings.action") -----------------

// No parameter; sends Bool(!current) under `key`. Title "Turn off <label>" when current is
// true, else "Turn on <label>".
vyrn_actions::ActionSpec setting_toggle_spec(std::string_view id, std::string_view key,
                                             bool current, std::string_view label);
// Boolean "value" titled "Whether this setting is on", description "On or off".
vyrn_actions::ActionSpec setting_boolean_spec(std::string_view id, std::string_view title,
                                              std::string_view key);
// "choice" titled "New setting value" among `choices`; sends Text(choice), or Text(fallback)
// when the program's own call gives none.
vyrn_actions::ActionSpec setting_choice_spec(std::string_view id, std::string_view title,
                                             std::string_view key, std::string_view description,
                                             std::vector<std::string> choices,
                                             std::string fallback);

// One setting choice of a table: the action id and title, the key, the choices and the value
// sent when the program's own call gives none and the control document holds no text there.
struct SettingChoiceRow {
    std::string_view id;
    std::string_view title;
    std::string_view key;
    std::vector<std::string> choices;
    std::string_view fallback;
};
// `r` with one setting_choice_spec per row, in order, each falling back on the document's text
// under its key; described by `description`, or by its title when there is none.
vyrn_actions::Resource with_setting_choices(vyrn_actions::Resource r,
                                            const crdt::Document* document,
                                            const std::vector<SettingChoiceRow>& rows,
                                            std::optional<std::string_view> description);

// ---- Operation actions -----------------------------------------------------------------------

// A device-local operation action: second marker yes, operation contract with `tags`, the
// reader's result forced to the operation's type.
vyrn_actions::ActionSpec operation_spec(std::string_view id, std::string_view title,
                                        std::string_view description,
                                        std::string_view operation_type,
                                        std::vector<vyrn_actions::ActionParam> params,
                                        std::vector<std::string> tags, ArgumentReader reader);

template <Operation Op>
vyrn_actions::ActionSpec operation_spec(std::string_view id, std::string_view title,
                                        std::string_view description,
                                        std::vector<vyrn_actions::ActionParam> params,
                                        std::vector<std::string> tags,
                                        std::function<Op(const vyrn_actions::ActionArgs&)> build) {
    return operation_spec(id, title, description, operation_type_name<Op>(), std::move(params),
                          std::move(tags), operation_reader<Op>(std::move(build)));
}

}  // namespace settings::resources
