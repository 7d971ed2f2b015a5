// The Displays pane: wires the model to its cards.

#include "sections/displays/pane.h"

#include <utility>
#include <vector>

#include "sections/displays/cards.h"
#include "settings/row_builders.h"
#include "vyrn_ui/widget/display.h"

namespace settings::sections::displays {

DisplayPane::DisplayPane() : DisplayPane(DisplayPlatform::real()) {}

DisplayPane::DisplayPane(DisplayPlatform platform) : ModelPane(std::move(platform)) {}

DisplayPane::~DisplayPane() = default;

DisplayPane& DisplayPane::with_operation_inbox(PaneInboxCell inbox) {
    model_.attach_inbox(std::move(inbox));
    return *this;
}

DisplayPane& DisplayPane::with_operation_status(OperationStatusCell status) {
    model_.attach_status(std::move(status));
    return *this;
}

void DisplayPane::show() {
    auto show = [](vyrn_ui::widget::Text* text, const std::optional<std::string>& value) {
        if (text && value && text->text() != *value) text->set_text(*value);
    };
    // The brightness line is always there: a status that went away empties it.
    show(live_.brightness_status, model_.brightness_status().value_or(""));
    show(live_.layout_status, model_.layout_status());
    if (auto n = model_.countdown()) show(live_.countdown, countdown_text(*n));
}

vyrn_ui::WidgetPtr DisplayPane::build(vyrn_ui::widget::Text*& status) {
    status = nullptr;
    live_ = LiveTexts{};
    std::vector<vyrn_ui::WidgetPtr> cards;
    cards.push_back(displays_card(model_));
    cards.push_back(brightness_card(model_, live_));
    for (std::size_t i = 0; i < model_.outputs().size(); ++i)
        cards.push_back(output_card(model_, i));
    cards.push_back(configuration_card(model_, live_));
    return section_column_wide(std::move(cards));
}

}  // namespace settings::sections::displays
