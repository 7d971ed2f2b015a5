#pragma once
// The Agent Models pane: the model and its cards. The tree is built again only when the model's
// structure changes (a read, a command starting or ending, a confirmation, the providers); the
// local service's message is shown in place.

#include <memory>
#include <string_view>

#include "sections/agent_models/model.h"
#include "settings/panes/model_pane.h"

namespace settings::sections::agent_models {

class AgentModelsPane : public panes::ModelPane<AgentModelsModel> {
  public:
    // The model manager on PATH; a running local model is registered as a provider.
    AgentModelsPane();
    // Another service in its place (nothing is registered), e.g. for tests.
    explicit AgentModelsPane(std::shared_ptr<LocalModelBackend> backend,
                             AgentModelsTiming timing = AgentModelsTiming());
    ~AgentModelsPane() override;

    static std::unique_ptr<AgentModelsPane> new_() { return std::make_unique<AgentModelsPane>(); }
    static std::unique_ptr<AgentModelsPane> with_backend(std::shared_ptr<LocalModelBackend> b) {
        return std::make_unique<AgentModelsPane>(std::move(b));
    }
    AgentModelsPane& with_operation_inbox(PaneInboxCell inbox);
    AgentModelsPane& with_operation_status(OperationStatusCell status);

    std::string_view type_name() const override {
        return "settings::panes::agent_models::AgentModelsPane";
    }
    std::string_view short_type_name() const override { return "AgentModelsPane"; }

  protected:
    vyrn_ui::WidgetPtr build(vyrn_ui::widget::Text*& status) override;
};

}  // namespace settings::sections::agent_models
