#pragma once
// Published actions whose payload is one operation fixed when the action is built.
//
// A spec built here has no parameters and no description; every invocation sends the same
// bytes. Builders that can fail to encode give no spec at all, so a section leaves the
// action out rather than publishing one that cannot be carried out.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/actions/operations.h"
#include "vyrn_actions/resource.h"

namespace settings {

// The fixed form for an operation: encoded once under `type`; marker2 as given.
template <Operation Op>
std::expected<vyrn_actions::ActionSpec, vyrn_actions::ActionError> operation_fixed_spec(
    std::string_view id, std::string_view title, std::optional<bool> marker2, std::string_view type,
    const Op& op) {
    auto encoded = encode_operation_action(type, op);
    if (!encoded) return std::unexpected(std::move(encoded.error()));
    return vyrn_actions::ActionSpec::with_fixed(id, title, false, marker2, std::move(*encoded));
}

// The fixed form for a text sent as a JSON string (control buttons, section "open").
vyrn_actions::ActionSpec text_fixed_spec(std::string_view id, std::string_view title,
                                         std::optional<bool> marker2, std::string_view type,
                                         std::string_view text);

// The fixed form for an encoded action made by the caller; marker2 is no.
vyrn_actions::ActionSpec encoded_fixed_spec(std::string_view id, std::string_view title,
                                            bool marker1, vyrn_actions::EncodedAction encoded);

// Operation action specs; each sets marker2 to yes and attaches its contract.
std::optional<vyrn_actions::ActionSpec> audio_operation_spec(
    std::string_view id, std::string_view title, const sections::sound::AudioOperation& op,
    std::string_view tag1, std::string_view tag2, std::string_view tag3);
std::optional<vyrn_actions::ActionSpec> printer_operation_spec(
    std::string_view id, std::string_view title, const sections::printers::PrinterOperation& op,
    std::vector<std::string> tags);
std::optional<vyrn_actions::ActionSpec> bluetooth_operation_spec(
    std::string_view id, std::string_view title, const sections::bluetooth::BluetoothOperation& op,
    std::vector<std::string> tags);
std::optional<vyrn_actions::ActionSpec> agent_model_operation_spec(
    std::string_view id, std::string_view title,
    const sections::agent_models::AgentModelOperation& op, std::vector<std::string> tags);
// Contract tags "device-local", "input-source".
std::optional<vyrn_actions::ActionSpec> keyboard_source_operation_spec(
    std::string_view id, std::string_view title,
    const sections::mouse_keyboard::KeyboardSourceOperation& op);
// marker2 as the caller gives it; only `Test` carries a contract ("device-local", "accounts",
// "network-probe").
std::optional<vyrn_actions::ActionSpec> account_operation_spec(
    std::string_view id, std::string_view title,
    const sections::external_accounts::AccountOperation& op, std::optional<bool> marker2);
// The provider contract ("device-local", "agent-provider", no schema).
std::optional<vyrn_actions::ActionSpec> agent_provider_operation_spec(
    std::string_view id, std::string_view title,
    const sections::agent_models::AgentProviderOperation& op);

}  // namespace settings
