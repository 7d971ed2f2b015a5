#pragma once
// The record a pane that edits stored preferences reports after a change.

#include <optional>
#include <string_view>

#include "vyrn_actions/context.h"
#include "vyrn_ui/widget.h"

namespace settings {

inline constexpr std::string_view kOriginAppId = "org.vyrn.Settings";
inline constexpr std::string_view kOriginAppName = "Settings";

// Nothing when not `changed`; otherwise the record "settings.preference:" + pane id, kind
// "settings.preference-pane", the title and summary, from this application.
std::optional<vyrn_ui::PreferencePaneRecord> preference_pane_record(bool changed,
                                                                    std::string_view pane_id,
                                                                    std::string_view title,
                                                                    std::string_view summary);

// Marks the origin as this application, replacing any origin it had.
vyrn_ui::PreferencePaneRecord with_origin_app(vyrn_ui::PreferencePaneRecord record);
vyrn_actions::ActionContext with_origin_app(vyrn_actions::ActionContext context);

}  // namespace settings
