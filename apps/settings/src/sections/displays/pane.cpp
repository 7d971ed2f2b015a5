// The Displays pane: wires the model to its cards.

#include "settings/sections/displays/pane.h"

#include <utility>
#include <vector>

#include "sections/displays/cards.h"
#include "settings/control_document.h"
#include "settings/row_builders.h"
#include "vyrn_ui/widget/display.h"

namespace settings::sections::displays {

DisplayPane::DisplayPane() : DisplayPane(DisplayPlatform::real()) {}

DisplayPane::DisplayPane(DisplayPlatform platform) : model_(std::move(platform)) {}

DisplayPane::~DisplayPane() = default;

DisplayPane& DisplayPane::with_operation_inbox(PaneInboxCell inbox) {
    model_.attach_inbox(std::move(inbox));
    return *this;
}

DisplayPane& DisplayPane::with_operation_status(OperationStatusCell status) {
    model_.attach_status(std::move(status));
    return *this;
}

void DisplayPane::sync(vyrn_ui::SyncContext& ctx) {
    // Without a document from the caller the pane keeps its values in its own one as well.
    crdt::Document* place = model_.inbox_attached() || !ctx.document ? &own_doc_ : ctx.document;
    crdt::Document doc = take_state_document(*place);
    model_.sync(doc);
    if (std::string key = model_.structure_key(); built_ != key)
        build_tree();
    else
        show_live_texts();
    vyrn_ui::SyncContext child = ctx;
    child.document = &doc;
    child.layout_requested = false;
    root_->sync(child);
    if (child.layout_requested) ctx.request_layout();
    *place = std::move(doc);
}

void DisplayPane::show_live_texts() {
    auto show = [](vyrn_ui::widget::Text* text, const std::optional<std::string>& value) {
        if (text && value && text->text() != *value) text->set_text(*value);
    };
    show(live_.brightness_status, model_.brightness_status());
    show(live_.layout_status, model_.layout_status());
    if (auto n = model_.countdown()) show(live_.countdown, countdown_text(*n));
}

void DisplayPane::build_tree() {
    live_ = LiveTexts{};
    std::vector<vyrn_ui::WidgetPtr> cards;
    cards.push_back(displays_card(model_));
    cards.push_back(brightness_card(model_, live_));
    for (std::size_t i = 0; i < model_.outputs().size(); ++i)
        cards.push_back(output_card(model_, i));
    cards.push_back(configuration_card(model_, live_));
    replace_root(section_column_wide(std::move(cards)));
    built_ = model_.structure_key();
    structure_dirty_ = true;
    ++builds_;
}

void DisplayPane::build_layout(vyrn_ui::LayoutPass& pass) {
    if (!root_) build_tree();
    register_root_layout(pass);
}

std::optional<vyrn_ui::Deadline> DisplayPane::next_wake_deadline() {
    std::optional<vyrn_ui::Deadline> own;
    if (auto poll = model_.next_poll()) own = vyrn_ui::Deadline::after_ms(poll->count());
    std::optional<vyrn_ui::Deadline> child = root_ ? root_->next_wake_deadline() : std::nullopt;
    if (own && child) return std::min(*own, *child);
    return own ? own : child;
}

}  // namespace settings::sections::displays
