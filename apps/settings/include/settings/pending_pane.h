#pragma once
// The pane shown for a section whose controls are not in this version yet: one calm card
// that says so. It accepts the cells a real pane is handed so the factory treats both alike.
// Delete a section's use of it when the section's pane arrives.

#include <memory>
#include <optional>
#include <string>

#include "settings/account_startup.h"
#include "settings/sections.h"
#include "settings/shell_cells.h"
#include "vyrn_ui/widget/containers.h"

namespace settings {

// The pane inbox variant a section carries out (the order of PaneOperation::Variant); nothing
// for a section without one.
std::optional<std::size_t> pane_inbox_variant(Section section);
// Takes an operation of `section` out of the inbox; when one was taken and the status cell
// still runs an operation, ends that one as failed with `why`. True when one was taken.
bool fail_section_operation(Section section, PaneInboxCell& inbox, OperationStatusCell* status,
                            const std::string& why);

class PendingPane : public vyrn_ui::widget::Column {
  public:
    explicit PendingPane(Section section);
    static std::unique_ptr<PendingPane> new_(Section section) {
        return std::make_unique<PendingPane>(section);
    }

    PendingPane& with_operation_inbox(PaneInboxCell cell);
    PendingPane& with_operation_inbox(DeviceMeshInboxCell cell);
    PendingPane& with_operation_status(OperationStatusCell cell);
    PendingPane& with_account_slot(AccountsRequestCell cell);
    PendingPane& with_prober(std::shared_ptr<AccountProber> prober);
    PendingPane& with_available_width(std::optional<float> width);

    Section section() const { return section_; }
    const std::optional<PaneInboxCell>& pane_inbox() const { return pane_inbox_; }
    const std::optional<DeviceMeshInboxCell>& device_mesh_inbox() const { return mesh_inbox_; }
    const std::optional<OperationStatusCell>& operation_status() const { return status_; }
    const std::optional<AccountsRequestCell>& account_slot() const { return account_slot_; }
    const std::optional<float>& available_width() const { return available_width_; }

    std::string_view type_name() const override { return "settings::pending_pane::PendingPane"; }
    std::string_view short_type_name() const override { return "PendingPane"; }
    // Takes an operation of this section out of its inbox and reports it failed, so the
    // caller learns at once that the section cannot carry it out yet.
    void sync(vyrn_ui::SyncContext& ctx) override;

  private:
    Section section_;
    std::optional<PaneInboxCell> pane_inbox_;
    std::optional<DeviceMeshInboxCell> mesh_inbox_;
    std::optional<OperationStatusCell> status_;
    std::optional<AccountsRequestCell> account_slot_;
    std::shared_ptr<AccountProber> prober_;
    std::optional<float> available_width_;
};

}  // namespace settings
