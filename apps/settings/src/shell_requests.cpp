// The requests the root widget carries out itself: opening a section, and each section's own
// requests its registry row names (account requests: sections/external_accounts/requests.cpp).

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "records/records.h"
#include "settings/prefs/utility.h"
#include "settings/section_registry.h"
#include "settings/settings_app.h"
#include "vyrn_rt/log.h"

namespace settings {

using namespace vyrn_ui;

// Every branch checks the request before it changes the selected section, so a refused
// request leaves the pane on screen as it was.
ExecuteResult SettingsApp::execute_resource_operation(const ResourceOperationRequest& req) {
    const std::string& type = req.operation_type;
    // A section's own request, from its registry row.
    if (auto found = find_operation_type(type); found && found->row->execute) {
        auto done = found->row->execute(*this, req);
        if (!done || *done) return done;
    }
    // One carried out on a worker has no answer to give here: it ends only when what it changes
    // is stored, which a started operation waits for.
    if (auto found = find_operation_type(type); found && found->row->start && !found->row->execute)
        return std::unexpected("this request is carried out as a started operation: " + type);
    if (type == "settings.account-operation") return execute_account_operation(req);
    if (type == "settings.open-pane" && req.effect == 2) {
        auto payload = records::parse_value<nlohmann::json>(req.payload);
        if (!payload || !payload->is_string()) {
            return std::unexpected(
                std::string("invalid type: expected a section id as a JSON string"));
        }
        auto section = Section::from_id(payload->get<std::string>());
        if (!section) return std::unexpected(std::string("Settings pane is no longer available"));
        select_section(*section);
        return true;
    }
    return Widget::execute_resource_operation(req);
}

}  // namespace settings
