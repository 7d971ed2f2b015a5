// Device-local operations from other programs: one at a time, validated against the live
// device, applied here or handed to the pane that owns them, reported through the status cell.
#include "settings/settings_app.h"

namespace settings {

using namespace vyrn_ui;

StartResult SettingsApp::start_resource_operation_with_document(const OperationId& id,
                                                                const ResourceOperationRequest& req,
                                                                crdt::Document* doc) {
    if (req.operation_type == "settings.account-operation") return start_account_operation(id, req);
    if (req.effect == 1) {
        StartResult r = run_device_local_operation(req.effect, req.operation_type, req.payload);
        if (!std::holds_alternative<NotTaken>(r)) return r;
    }
    return Widget::start_resource_operation_with_document(id, req, doc);
}

std::optional<OperationOutcome> SettingsApp::poll_resource_operation(const OperationId& id, bool cancel,
                                                                     const vyrn_actions::ActionContext& ctx) {
    if (auto r = poll_device_local_operation(id, cancel)) return r;
    if (auto r = poll_account_check(id, cancel)) return r;
    return Widget::poll_resource_operation(id, cancel, ctx);
}

StartResult SettingsApp::run_device_local_operation(EffectCode, std::string_view, std::string_view) {
    return NotTaken{};
}

StartResult SettingsApp::complete_device_local_operation(std::string_view, std::string_view,
                                                         const std::expected<std::string, std::string>&) {
    return NotTaken{};
}

std::optional<OperationOutcome> SettingsApp::poll_device_local_operation(const OperationId&, bool) {
    return std::nullopt;
}

}  // namespace settings
