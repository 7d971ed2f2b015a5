#pragma once
// A section every control of which needs one service: the section's own pane while the service
// is there, else a card saying what is missing and what would bring it back. The service is
// asked off the UI thread, again whenever a service came or went (the backend rule's
// generation) and now and then while it is missing and unannounced; the section's pane is built
// when it answers and dropped when it goes. While it is missing, every operation handed to the
// section is answered with what is missing.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "settings/panes/pane_base.h"
#include "settings/panes/service_watch.h"
#include "settings/panes/worker.h"
#include "settings/sections.h"
#include "settings/shell_cells.h"
#include "vyrn_ui/frame.h"
#include "vyrn_ui/widget.h"

namespace settings::panes {

class ServiceGatePane : public RootChildPane {
  public:
    // Nothing when the service is there, else what is missing; called off the UI thread.
    using Check = std::function<std::optional<std::string>()>;
    // The section's own pane, handed the cells the gate was given.
    using Build = std::function<vyrn_ui::WidgetPtr(std::optional<PaneInboxCell>,
                                                   std::optional<OperationStatusCell>)>;
    struct Texts {
        std::string title;        // "Sound unavailable"
        std::string explanation;  // what the section needs and what still works
    };

    // Asks the service at once and waits for the answer at most `wait`. `component`: the
    // backend rule's component of the service (see ServiceWatch).
    ServiceGatePane(Section section, std::string component, Check check, Build build, Texts texts,
                    std::chrono::milliseconds wait = std::chrono::milliseconds(120));
    ~ServiceGatePane() override;

    ServiceGatePane& with_operation_inbox(PaneInboxCell cell);
    ServiceGatePane& with_operation_status(OperationStatusCell cell);

    // Nothing before the first answer; then what is missing, or an empty optional inside when
    // the service is there.
    const std::optional<std::optional<std::string>>& answer() const { return answer_; }

    std::string_view type_name() const override { return "settings::panes::ServiceGatePane"; }
    std::string_view short_type_name() const override { return "ServiceGatePane"; }
    void sync(vyrn_ui::SyncContext& ctx) override;
    void build_layout(vyrn_ui::LayoutPass& pass) override;
    std::optional<vyrn_ui::Deadline> next_wake_deadline() override;

  private:
    void start_check();
    void take_answer();
    void show();
    void answer_operations();
    bool missing() const { return answer_ && answer_->has_value(); }

    Section section_;
    Check check_;
    Build build_;
    Texts texts_;
    std::optional<PaneInboxCell> inbox_;
    std::optional<OperationStatusCell> status_;
    std::unique_ptr<Worker<std::optional<std::string>>> checking_;
    std::optional<std::optional<std::string>> answer_;
    ServiceWatch watch_;
    // The root is the section's pane (not the card).
    bool inner_ = false;
    std::optional<std::string> shown_;
};

}  // namespace settings::panes
