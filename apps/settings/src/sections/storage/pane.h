#pragma once
// The Storage pane: the model and its cards. The tree is built again only when what it shows
// changes (a scan, a snapshot, an eviction or a cleanup answered); the status line's text is
// shown in place.

#include <memory>
#include <string_view>

#include "sections/storage/model.h"
#include "settings/panes/model_pane.h"

namespace settings::sections::storage {

class StoragePane : public panes::ModelPane<StorageModel> {
  public:
    explicit StoragePane(StorageRoots roots = StorageRoots::discover(),
                         StorageTiming timing = StorageTiming());
    ~StoragePane() override;

    static std::unique_ptr<StoragePane> new_() { return std::make_unique<StoragePane>(); }
    StoragePane& with_operation_inbox(PaneInboxCell inbox);
    StoragePane& with_operation_status(OperationStatusCell status);

    std::string_view type_name() const override { return "settings::panes::storage::StoragePane"; }
    std::string_view short_type_name() const override { return "StoragePane"; }

  protected:
    vyrn_ui::WidgetPtr build(vyrn_ui::widget::Text*& status) override;
};

}  // namespace settings::sections::storage
