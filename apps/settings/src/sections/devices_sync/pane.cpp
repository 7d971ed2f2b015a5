// The Devices & Sync pane: the model, its cells and its body.
#include "sections/devices_sync/pane.h"

#include <utility>

#include "sections/devices_sync/cards.h"
#include "settings/preference_record.h"

namespace settings::sections::devices_sync {

namespace {

// A function-local static is built on first use, so it does not depend on the initialisation order
// of other sources.
std::optional<HelperPrograms>& programs_in_use() {
    static std::optional<HelperPrograms> programs;
    return programs;
}

}  // namespace

// Panes already built keep the table they copied; passing none makes later panes use the default
// programs of Options.
void use_helper_programs(std::optional<HelperPrograms> programs) {
    programs_in_use() = std::move(programs);
}

DeviceMeshPane::DeviceMeshPane(DeviceMeshModel::Options options) : ModelPane(std::move(options)) {}

DeviceMeshPane::~DeviceMeshPane() = default;

std::unique_ptr<DeviceMeshPane> DeviceMeshPane::new_() {
    DeviceMeshModel::Options options;
    // Copied rather than moved, so the table remains for the next pane.
    if (const auto& programs = programs_in_use()) options.programs = *programs;
    return std::make_unique<DeviceMeshPane>(std::move(options));
}

DeviceMeshPane& DeviceMeshPane::with_operation_inbox(PaneInboxCell inbox) {
    model_.attach_inbox(std::move(inbox));
    return *this;
}

DeviceMeshPane& DeviceMeshPane::with_operation_status(OperationStatusCell status) {
    model_.attach_status(std::move(status));
    return *this;
}

void DeviceMeshPane::handle_event(vyrn_ui::EventContext& ctx) {
    // The earlier value is kept so that only an event handled during this call marks the pane as
    // edited, not one that arrived already handled.
    const bool before = ctx.handled;
    RootChildPane::handle_event(ctx);
    if (!before && ctx.handled) edited_ = true;
}

std::optional<vyrn_ui::PreferencePaneRecord> DeviceMeshPane::editing_record() {
    // Reading the flag also clears it, so an edit is reported by one call only. Without an edit, a
    // root that still needs a commit counts as a change.
    bool changed = std::exchange(edited_, false);
    if (!changed) changed = root_ && root_->needs_commit();
    return preference_pane_record(changed, "devices-sync", "Devices & Sync",
                                  "Change device mesh settings");
}

vyrn_ui::WidgetPtr DeviceMeshPane::build(vyrn_ui::widget::Text*& status) {
    // No separate status widget is handed back, because the model treats its status line as part
    // of the body's structure.
    status = nullptr;
    return build_body(model_);
}

}  // namespace settings::sections::devices_sync
