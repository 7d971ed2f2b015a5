#include "settings/actions/operation_specs.h"

namespace settings {

namespace {

template <Operation Op>
std::optional<vyrn_actions::ActionSpec> fixed_operation(
    std::string_view id, std::string_view title, const Op& op, std::optional<bool> marker2,
    std::optional<vyrn_actions::ActionContract> contract) {
    auto spec = operation_fixed_spec(id, title, marker2, operation_type_name<Op>(), op);
    if (!spec) return std::nullopt;
    if (contract) return std::move(*spec).with_contract(std::move(*contract));
    return std::move(*spec);
}

}  // namespace

vyrn_actions::ActionSpec text_fixed_spec(std::string_view id, std::string_view title,
                                         std::optional<bool> marker2, std::string_view type,
                                         std::string_view text) {
    return vyrn_actions::ActionSpec::with_fixed(
        id, title, false, marker2, vyrn_actions::encode_text_action(std::string(type), text));
}

vyrn_actions::ActionSpec encoded_fixed_spec(std::string_view id, std::string_view title,
                                            bool marker1, vyrn_actions::EncodedAction encoded) {
    return vyrn_actions::ActionSpec::with_fixed(id, title, marker1, false, std::move(encoded));
}

std::optional<vyrn_actions::ActionSpec> audio_operation_spec(
    std::string_view id, std::string_view title, const sections::sound::AudioOperation& op,
    std::string_view tag1, std::string_view tag2, std::string_view tag3) {
    return fixed_operation(id, title, op, true,
                           vyrn_actions::ActionContract::operation(
                               {std::string(tag1), std::string(tag2), std::string(tag3)}));
}

std::optional<vyrn_actions::ActionSpec> printer_operation_spec(
    std::string_view id, std::string_view title, const sections::printers::PrinterOperation& op,
    std::vector<std::string> tags) {
    return fixed_operation(id, title, op, true,
                           vyrn_actions::ActionContract::operation(std::move(tags)));
}

std::optional<vyrn_actions::ActionSpec> bluetooth_operation_spec(
    std::string_view id, std::string_view title, const sections::bluetooth::BluetoothOperation& op,
    std::vector<std::string> tags) {
    return fixed_operation(id, title, op, true,
                           vyrn_actions::ActionContract::operation(std::move(tags)));
}

std::optional<vyrn_actions::ActionSpec> agent_model_operation_spec(
    std::string_view id, std::string_view title,
    const sections::agent_models::AgentModelOperation& op, std::vector<std::string> tags) {
    return fixed_operation(id, title, op, true,
                           vyrn_actions::ActionContract::operation(std::move(tags)));
}

std::optional<vyrn_actions::ActionSpec> keyboard_source_operation_spec(
    std::string_view id, std::string_view title,
    const sections::mouse_keyboard::KeyboardSourceOperation& op) {
    return fixed_operation(
        id, title, op, true,
        vyrn_actions::ActionContract::operation({"device-local", "input-source"}));
}

std::optional<vyrn_actions::ActionSpec> account_operation_spec(
    std::string_view id, std::string_view title,
    const sections::external_accounts::AccountOperation& op, std::optional<bool> marker2) {
    std::optional<vyrn_actions::ActionContract> contract;
    if (std::holds_alternative<sections::external_accounts::AccountOperation::Test>(op.value)) {
        contract =
            vyrn_actions::ActionContract::operation({"device-local", "accounts", "network-probe"});
    }
    return fixed_operation(id, title, op, marker2, std::move(contract));
}

std::optional<vyrn_actions::ActionSpec> agent_provider_operation_spec(
    std::string_view id, std::string_view title,
    const sections::agent_models::AgentProviderOperation& op) {
    return fixed_operation(id, title, op, true, vyrn_actions::ActionContract::provider());
}

}  // namespace settings
