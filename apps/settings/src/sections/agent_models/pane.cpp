// The Agent Models pane: the model, its cells and its tree.

#include "sections/agent_models/pane.h"

#include <utility>

#include "sections/agent_models/cards.h"

namespace settings::sections::agent_models {

// Passes true where the constructor taking a backend passes false: only this pane, on the real
// model manager, registers a running local model as a provider.
AgentModelsPane::AgentModelsPane() : ModelPane(command_backend(), true) {}

AgentModelsPane::AgentModelsPane(std::shared_ptr<LocalModelBackend> backend,
                                 AgentModelsTiming timing)
    : ModelPane(std::move(backend), false, timing) {}

AgentModelsPane::~AgentModelsPane() = default;

// Hands the cell on to model_ and returns this same pane, so calls can be chained; no new pane is
// made.
AgentModelsPane& AgentModelsPane::with_operation_inbox(PaneInboxCell inbox) {
    model_.attach_inbox(std::move(inbox));
    return *this;
}

AgentModelsPane& AgentModelsPane::with_operation_status(OperationStatusCell status) {
    model_.attach_status(std::move(status));
    return *this;
}

// `status` is a reference to a pointer so that agent_models_tree can set it for the caller.
vyrn_ui::WidgetPtr AgentModelsPane::build(vyrn_ui::widget::Text*& status) {
    return agent_models_tree(model_, status);
}

}  // namespace settings::sections::agent_models
