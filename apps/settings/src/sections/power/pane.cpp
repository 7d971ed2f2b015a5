// The Power pane: wires the model to its cards.

#include "settings/sections/power/pane.h"

#include <utility>

#include "sections/power/cards.h"
#include "settings/control_document.h"
#include "settings/preference_record.h"
#include "settings/row_builders.h"

namespace settings::sections::power {

PowerPane::PowerPane() : PowerPane(PowerPlatform::real()) {}

PowerPane::PowerPane(PowerPlatform platform)
    : model_(std::move(platform)), lines_(std::make_unique<StatusLines>()) {}

PowerPane::~PowerPane() = default;

PowerPane& PowerPane::with_operation_inbox(PaneInboxCell inbox) {
    model_.attach_inbox(std::move(inbox));
    return *this;
}

PowerPane& PowerPane::with_operation_status(OperationStatusCell status) {
    model_.attach_status(std::move(status));
    return *this;
}

void PowerPane::sync(vyrn_ui::SyncContext& ctx) {
    // Without a document from the caller the pane keeps its values in its own one as well.
    crdt::Document* place = model_.inbox_attached() || !ctx.document ? &own_doc_ : ctx.document;
    crdt::Document doc = take_state_document(*place);
    model_.sync(doc);
    if (std::string key = model_.structure_key(); built_ != key)
        build_tree();
    else
        lines_->show(model_);
    vyrn_ui::SyncContext child = ctx;
    child.document = &doc;
    child.layout_requested = false;
    root_->sync(child);
    if (child.layout_requested) ctx.request_layout();
    *place = std::move(doc);
}

void PowerPane::build_tree() {
    replace_root(section_column_wide(power_cards(model_, *lines_)));
    built_ = model_.structure_key();
    structure_dirty_ = true;
    ++builds_;
}

void PowerPane::build_layout(vyrn_ui::LayoutPass& pass) {
    if (!root_) build_tree();
    register_root_layout(pass);
}

void PowerPane::handle_event(vyrn_ui::EventContext& ctx) {
    const bool before = ctx.handled;
    RootChildPane::handle_event(ctx);
    if (!before && ctx.handled) changed_ = true;
}

std::optional<vyrn_ui::PreferencePaneRecord> PowerPane::editing_record() {
    bool changed = std::exchange(changed_, false);
    if (!changed) changed = root_ && root_->needs_commit();
    return preference_pane_record(changed, "power", "Power", "Change power preferences");
}

std::optional<vyrn_ui::Deadline> PowerPane::next_wake_deadline() {
    return wake_with(model_.next_poll());
}

}  // namespace settings::sections::power
