// The Power pane: wires the model to its cards.

#include "sections/power/pane.h"

#include <utility>

#include "sections/power/cards.h"
#include "settings/preference_record.h"
#include "settings/row_builders.h"

namespace settings::sections::power {

PowerPane::PowerPane() : PowerPane(PowerPlatform::real()) {}

PowerPane::PowerPane(PowerPlatform platform)
    : ModelPane(std::move(platform)), lines_(std::make_unique<StatusLines>()) {}

// Defined here because the header only forward-declares StatusLines, and destroying the unique_ptr
// needs the complete type.
PowerPane::~PowerPane() = default;

PowerPane& PowerPane::with_operation_inbox(PaneInboxCell inbox) {
    model_.attach_inbox(std::move(inbox));
    return *this;
}

PowerPane& PowerPane::with_operation_status(OperationStatusCell status) {
    model_.attach_status(std::move(status));
    return *this;
}

vyrn_ui::WidgetPtr PowerPane::build(vyrn_ui::widget::Text*& status) {
    // No single status text is handed back: the lines belong to lines_, which show() updates
    // without a rebuild.
    status = nullptr;
    return section_column_wide(power_cards(model_, *lines_));
}

void PowerPane::show() { lines_->show(model_); }

void PowerPane::handle_event(vyrn_ui::EventContext& ctx) {
    const bool before = ctx.handled;
    RootChildPane::handle_event(ctx);
    // Counts only an event that became handled during this call, not one that arrived handled.
    if (!before && ctx.handled) changed_ = true;
}

std::optional<vyrn_ui::PreferencePaneRecord> PowerPane::editing_record() {
    // Asking clears the flag, so a handled event is reported once. Without it, the tree is asked
    // whether an edit still needs committing; root_ may be null.
    bool changed = std::exchange(changed_, false);
    if (!changed) changed = root_ && root_->needs_commit();
    return preference_pane_record(changed, "power", "Power", "Change power preferences");
}

}  // namespace settings::sections::power
