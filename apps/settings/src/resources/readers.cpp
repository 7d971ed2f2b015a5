/*
 * Converts between action arguments and the values the settings code works with, in both
 * directions. The small readers pull a value out of the arguments, the setting readers wrap them
 * in closures that encode a `SetSetting` when the action runs, and the `*_args` functions build
 * arguments under the same keys. Those keys, "value", "choice" and "percent", must agree on both
 * sides. Current values from the document follow the same pattern of falling back when nothing is
 * stored.
 */
#include "settings/resources/readers.h"

#include <algorithm>
#include <charconv>

#include "settings/control_document.h"
#include "sysbridge/tool_intent.hpp"
#include "vyrn_rt/log.h"

namespace settings::resources {

using vyrn_actions::ActionArgs;
using vyrn_actions::EncodedAction;

bool read_switch(const ActionArgs& args) { return args.boolean("value"); }

double read_level(const ActionArgs& args) { return args.number("value").value_or(0.0); }

// The fallback applies only when the argument is absent; text that is present but empty is
// returned as it is.
std::string read_text(const ActionArgs& args, std::string_view name, std::string_view fallback) {
    if (auto t = args.text(name)) return std::move(*t);
    return std::string(fallback);
}

// Compares exactly, case included, and the first match wins if a name occurs twice.
std::optional<std::uint32_t> lookup_named(const NamedNumbers& list, std::string_view name) {
    for (const auto& [n, number] : list) {
        if (n == name) return number;
    }
    return std::nullopt;
}

// Anything that is not a plain whole number gives `current`. "80%" and "+80%" both give 80, while
// "%", "-5", "80 %" and "4294967296", which exceeds 32 bits, fall back.
std::uint32_t parse_charge_percent(const std::optional<std::string>& text, std::uint32_t current) {
    if (!text) return current;
    std::string_view s = *text;
    while (!s.empty() && s.back() == '%') s.remove_suffix(1);
    // `std::from_chars` accepts no leading plus, so one is removed first; a second one fails the
    // digit test.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return current;
    std::uint32_t value = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || ptr != s.data() + s.size()) return current;
    return value;
}

// Wraps a reader so that every payload it produces is checked against the operation type before it
// is returned.
ArgumentReader operation_handler(ArgumentReader reader, std::string operation_type) {
    return [reader = std::move(reader), type = std::move(operation_type)](const ActionArgs& args) {
        return vyrn_actions::enforce_operation_type(reader(args), type);
    };
}

ArgumentReader setting_switch_reader(std::string key) {
    return [key = std::move(key)](const ActionArgs& args) {
        return settings_action_payload(
            SettingsAction{SetSetting{key, SettingValue{read_switch(args)}}});
    };
}

// `fallback` is stored with the key and used at invocation time if "choice" is absent.
ArgumentReader setting_text_reader(std::string key, std::string fallback) {
    return [key = std::move(key), fallback = std::move(fallback)](const ActionArgs& args) {
        return settings_action_payload(
            SettingsAction{SetSetting{key, SettingValue{read_text(args, "choice", fallback)}}});
    };
}

ArgumentReader shortcut_chord_reader(std::string key) {
    return setting_text_reader(std::move(key), {});
}

ActionArgs switch_args(bool value) { return named_value_args("value", value); }
ActionArgs level_args(double value) { return named_value_args("value", value); }
ActionArgs choice_args(std::string_view text) { return named_text_args("choice", text); }
ActionArgs percent_args(std::string_view text) { return named_text_args("percent", text); }
ActionArgs named_text_args(std::string_view name, std::string_view text) {
    // The view is copied into a string, so the arguments do not depend on the caller's buffer.
    return named_value_args(name, std::string(text));
}
ActionArgs named_value_args(std::string_view name, vyrn_actions::Json value) {
    ActionArgs args;
    args.set(std::string(name), std::move(value));
    return args;
}

// A null document and a missing key are treated alike; a stored false is returned, not replaced by
// the fallback.
bool current_bool(const crdt::Document* doc, std::string_view key, bool fallback) {
    if (!doc) return fallback;
    return doc_bool(*doc, crdt::ROOT, key).value_or(fallback);
}

std::string current_text(const crdt::Document* doc, std::string_view key,
                         std::string_view fallback) {
    if (doc) {
        if (auto t = doc_text(*doc, crdt::ROOT, key)) return std::move(*t);
    }
    return std::string(fallback);
}

namespace {
// A failure is logged here and still returned, so callers can report it without logging it again.
ToolOpened open_tool(sysbridge::tool_intent::Tool tool) {
    sysbridge::tool_intent::ToolRequest request;
    request.tool = tool;
    auto r = sysbridge::tool_intent::open_tool(request);
    if (!r) {
        vyrn_rt::log::warn(
            "vyrn::settings", "could not open a tool",
            {{"tool", sysbridge::tool_intent::tool_name(tool)}, {"error", r.error()}});
    }
    return r;
}
}  // namespace

ToolOpened open_workspace_app_rules_tool() {
    return open_tool(sysbridge::tool_intent::Tool::WorkspaceAppRules);
}
ToolOpened open_workspace_access_tool() {
    return open_tool(sysbridge::tool_intent::Tool::WorkspaceAccess);
}
ToolOpened open_identity_backup_tool() {
    return open_tool(sysbridge::tool_intent::Tool::IdentityBackup);
}

}  // namespace settings::resources
