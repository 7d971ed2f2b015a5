#pragma once
// The Printers pane: the model and its cards. The tree is built again only when the model's
// structure changes (the lists, a read or a search running, a pending removal); the status
// line's text is shown in place.

#include <memory>
#include <string_view>

#include "sections/printers/model.h"
#include "settings/panes/model_pane.h"
#include "vyrn_ui/widget/button.h"

namespace settings::sections::printers {

class PrintersPane : public panes::ModelPane<PrintersModel> {
  public:
    explicit PrintersPane(std::shared_ptr<PrintingBackend> backend = system_backend());
    ~PrintersPane() override;

    static std::unique_ptr<PrintersPane> new_() { return std::make_unique<PrintersPane>(); }
    static std::unique_ptr<PrintersPane> with_backend(std::shared_ptr<PrintingBackend> b) {
        return std::make_unique<PrintersPane>(std::move(b));
    }
    PrintersPane& with_operation_inbox(PaneInboxCell inbox);
    PrintersPane& with_operation_status(OperationStatusCell status);

    std::string_view type_name() const override {
        return "settings::panes::printers::PrintersPane";
    }
    std::string_view short_type_name() const override { return "PrintersPane"; }

  protected:
    vyrn_ui::WidgetPtr build(vyrn_ui::widget::Text*& status) override;
    void show() override;

  private:
    vyrn_ui::widget::Button* refresh_ = nullptr;
};

}  // namespace settings::sections::printers
