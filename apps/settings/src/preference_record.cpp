/*
 * Builds the record for a changed preference pane and stamps this app's id and name on records and
 * action contexts. An unchanged pane gives no record.
 */
#include "settings/preference_record.h"

#include <string>

namespace settings {

std::optional<vyrn_ui::PreferencePaneRecord> preference_pane_record(bool changed,
                                                                    std::string_view pane_id,
                                                                    std::string_view title,
                                                                    std::string_view summary) {
    if (!changed) return std::nullopt;
    vyrn_ui::PreferencePaneRecord r;
    // The prefix namespaces the pane id: "display" becomes "settings.preference:display".
    r.id = "settings.preference:" + std::string(pane_id);
    r.kind = "settings.preference-pane";
    r.title = std::string(title);
    r.summary = std::string(summary);
    return with_origin_app(std::move(r));
}

vyrn_ui::PreferencePaneRecord with_origin_app(vyrn_ui::PreferencePaneRecord record) {
    // Both origin fields are overwritten whatever the caller put there; every other field passes
    // through as it came.
    record.origin_app_id = std::string(kOriginAppId);
    record.origin_app_name = std::string(kOriginAppName);
    return record;
}

vyrn_actions::ActionContext with_origin_app(vyrn_actions::ActionContext context) {
    context.origin_app_id = std::string(kOriginAppId);
    context.origin_app_name = std::string(kOriginAppName);
    return context;
}

}  // namespace settings
