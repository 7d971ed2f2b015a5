// The Updates pane: the model, its cells and its tree.

#include "sections/updates/pane.h"

#include <utility>

#include "sections/updates/cards.h"

namespace settings::sections::updates {

UpdatesPane::UpdatesPane(UpdatesPlatform platform) : ModelPane(std::move(platform)) {}

UpdatesPane::~UpdatesPane() = default;

// The cell is moved into the model; the pane returns itself so that calls can be chained.
UpdatesPane& UpdatesPane::with_operation_inbox(PaneInboxCell inbox) {
    model_.attach_inbox(std::move(inbox));
    return *this;
}

UpdatesPane& UpdatesPane::with_operation_status(OperationStatusCell status) {
    model_.attach_status(std::move(status));
    return *this;
}

// `status` is a reference to a pointer, passed straight on, so updates_tree can hand back the
// widget whose text is later replaced in place.
vyrn_ui::WidgetPtr UpdatesPane::build(vyrn_ui::widget::Text*& status) {
    return updates_tree(model_, status);
}

}  // namespace settings::sections::updates
