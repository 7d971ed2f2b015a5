#pragma once
// Argument readers of published actions: turning the named values of one invocation into
// the encoded operation or setting it stands for, and back (a control's value into the
// arguments of its bound action).
//
// Readers never fail: an absent or unusable argument takes the default named below, so the
// program's own calls (bound controls, fixed invocations) always produce a payload. Calls
// from other programs are checked against the action's parameters before any reader runs
// (ActionSpec::encode / build_json), so a missing required argument or a value outside its
// schema is refused there with the parameter's name and never reaches these defaults.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings/operations/operation.h"
#include "settings/settings_action.h"
#include "vyrn_actions/args.h"
#include "vyrn_actions/encoded.h"
#include "vyrn_actions/resource.h"

namespace crdt {
class Document;
}

namespace settings::resources {

// Given one invocation's arguments, the encoded action it stands for.
using ArgumentReader = std::function<vyrn_actions::EncodedAction(const vyrn_actions::ActionArgs&)>;

// ---- Parameter reading rules shared by every reader ----------------------------------------

// The boolean under "value"; absent or not a boolean reads as false.
bool read_switch(const vyrn_actions::ActionArgs& args);
// The number under "value"; 0.0 when absent.
double read_level(const vyrn_actions::ActionArgs& args);
// The text under `name` ("choice", "label", "percent", ...), or `fallback` when absent.
std::string read_text(const vyrn_actions::ActionArgs& args, std::string_view name = "choice",
                      std::string_view fallback = {});

// (name, number) pairs captured by device choices: audio devices, profiles.
using NamedNumbers = std::vector<std::pair<std::string, std::uint32_t>>;
// The number of the first pair whose name equals `name` exactly.
std::optional<std::uint32_t> lookup_named(const NamedNumbers& list, std::string_view name);

// "80%" or "+80" -> 80; anything else that is not an unsigned 32-bit decimal (after removing
// trailing '%' characters) gives `current`. Absent text gives `current` too.
std::uint32_t parse_charge_percent(const std::optional<std::string>& text, std::uint32_t current);

// ---- Encoding -------------------------------------------------------------------------------

// The operation encoded under its own type; the type with an empty payload when it cannot be
// written (the decoder then refuses it).
template <Operation Op>
vyrn_actions::EncodedAction encode_operation_or_empty(const Op& op) {
    auto encoded = encode_operation_action(operation_type_name<Op>(), op);
    if (!encoded) return vyrn_actions::EncodedAction{std::string(operation_type_name<Op>()), {}};
    return std::move(*encoded);
}

// Wraps a reader so its result always carries `operation_type` (enforce_operation_type).
ArgumentReader operation_handler(ArgumentReader reader, std::string operation_type);

// A reader that builds an operation from the arguments and encodes it.
template <Operation Op>
ArgumentReader operation_reader(std::function<Op(const vyrn_actions::ActionArgs&)> build) {
    return [build = std::move(build)](const vyrn_actions::ActionArgs& args) {
        return encode_operation_or_empty(build(args));
    };
}

// ---- Setting readers (payload SettingsAction::SetSetting under "settings.action") --------

// { key, Bool(read_switch) }.
ArgumentReader setting_switch_reader(std::string key);
// { key, Text(the "choice" text, or `fallback` when absent) }.
ArgumentReader setting_text_reader(std::string key, std::string fallback);
// Shortcut chords: { key, Text(the "choice" text, empty when absent) }.
ArgumentReader shortcut_chord_reader(std::string key);

// ---- Argument encoders of bound controls (each gives exactly one argument) -----------------

vyrn_actions::ActionArgs switch_args(bool value);              // {"value": bool}
vyrn_actions::ActionArgs level_args(double value);             // {"value": number}
vyrn_actions::ActionArgs choice_args(std::string_view text);   // {"choice": text}
vyrn_actions::ActionArgs percent_args(std::string_view text);  // {"percent": text}
vyrn_actions::ActionArgs named_text_args(std::string_view name, std::string_view text);
// {name: value}: one argument of any JSON kind.
vyrn_actions::ActionArgs named_value_args(std::string_view name, vyrn_actions::Json value);

// ---- Current values ------------------------------------------------------------------------

// The boolean (text) at `key` of the control document's root map, else `fallback`; a null
// document reads as empty.
bool current_bool(const crdt::Document* doc, std::string_view key, bool fallback);
std::string current_text(const crdt::Document* doc, std::string_view key,
                         std::string_view fallback);

// ---- Tool buttons ----------------------------------------------------------------------------

// Each asks the platform once to open its tool and answers why it could not be started (also
// logged), for the window to show beside its button.
using ToolOpened = std::expected<void, std::string>;
ToolOpened open_workspace_app_rules_tool();
ToolOpened open_workspace_access_tool();
ToolOpened open_identity_backup_tool();

}  // namespace settings::resources
