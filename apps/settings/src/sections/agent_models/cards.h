#pragma once
// The Agent Models pane's tree, built from the model.

#include "sections/agent_models/model.h"
#include "vyrn_ui/widget.h"
#include "vyrn_ui/widget/display.h"

namespace settings::sections::agent_models {

// The whole tree; `status` points at the local service's message when one is shown.
vyrn_ui::WidgetPtr agent_models_tree(AgentModelsModel& model, vyrn_ui::widget::Text*& status);
// The providers card, with its buttons bound to `resource`'s published actions.
vyrn_ui::WidgetPtr providers_card(AgentModelsModel& model, const vyrn_actions::Resource& resource);

}  // namespace settings::sections::agent_models
