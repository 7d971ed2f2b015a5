// The Displays pane: wires the model to its cards.

#include "sections/displays/pane.h"

#include <fmt/format.h>

#include <functional>
#include <utility>
#include <vector>

#include "sections/displays/cards.h"
#include "settings/row_builders.h"
#include "vyrn_ui/widget/display.h"

namespace settings::sections::displays {

DisplayPane::DisplayPane() : DisplayPane(DisplayPlatform::real()) {}

DisplayPane::DisplayPane(DisplayPlatform platform) : ModelPane(std::move(platform)) {}

DisplayPane::~DisplayPane() = default;

// Returns the pane itself so that the attach calls can be chained.
DisplayPane& DisplayPane::with_operation_inbox(PaneInboxCell inbox) {
    model_.attach_inbox(std::move(inbox));
    return *this;
}

DisplayPane& DisplayPane::with_operation_status(OperationStatusCell status) {
    model_.attach_status(std::move(status));
    return *this;
}

// The cases run from most to least urgent: the question to keep a layout, a test under way, a
// refused layout, then staged changes. An empty result means nothing is pending.
panes::PendingApply DisplayPane::pending_apply() const {
    using prefbase::hardware::DisplayTransaction;
    const auto& tx = model_.transaction();
    // -1 stands for no transaction and must stay different from the state constants compared
    // below.
    const int state = tx ? tx->state : -1;
    auto button = [](const char* label, const char* name, std::string_view id) {
        return panes::PendingButton{label, name, std::string(id)};
    };
    if (state == DisplayTransaction::kAwaitingUser) {
        // A missing countdown reads as 0. The unit follows the number: 1 gives "1 second", 0 and
        // 10 give "0 seconds" and "10 seconds".
        const auto n = model_.countdown().value_or(0);
        return {fmt::format("Keep this display configuration? The previous layout comes back in "
                            "{} {}.",
                            n, n == 1 ? "second" : "seconds"),
                {button("Keep", "Keep this display configuration", kKeepButtonId),
                 button("Revert now", "Revert the display configuration now", kRevertButtonId)}};
    }
    // No buttons are offered while the layout is being checked and applied.
    if (tx && tx->in_progress())
        return {tx->message.value_or("Checking and applying the new layout…"), {}};
    if (state == DisplayTransaction::kRejected)
        return {tx->message ? "The displays did not accept this layout: " + *tx->message
                            : std::string("The displays did not accept this layout."),
                {button("Try again", "Try the staged display layout again", kApplyButtonId)}};
    if (!model_.staged_config()) return {};
    return {"Display changes are staged, not active yet.",
            {button("Apply", "Apply the staged display changes", kApplyButtonId)}};
}

// Presses the real button in the pane's tree by its widget id, so the action runs through that
// button's own handler. Does nothing before a tree exists or when no widget has the id.
void DisplayPane::press_pane_button(std::string_view id) {
    if (!root_) return;
    vyrn_ui::Widget* found = nullptr;
    // A std::function because the lambda passes itself to for_each_child. The walk is depth first,
    // parent before children, and the first match wins.
    std::function<void(vyrn_ui::Widget&)> find = [&](vyrn_ui::Widget& w) {
        if (!found && w.widget_id() == id) found = &w;
        if (!found) w.for_each_child(find);
    };
    find(*root_);
    // Done after the walk has ended, so the action does not run in the middle of a child
    // iteration.
    if (found) found->perform_action(vyrn_ui::AccessibilityAction::Default);
}

void DisplayPane::show() {
    // Skips a text the tree lacks and an absent value, which leaves the old text standing, and
    // sets nothing when the text is already right.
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
    // Cleared before the cards are made, so no pointer into the previous tree remains for a text
    // the new one does not have.
    live_ = LiveTexts{};
    std::vector<vyrn_ui::WidgetPtr> cards;
    cards.push_back(displays_card(model_));
    cards.push_back(brightness_card(model_, live_));
    // Cards are tied to outputs by index, so the order of outputs in the model is the order on
    // screen.
    for (std::size_t i = 0; i < model_.outputs().size(); ++i)
        cards.push_back(output_card(model_, i));
    cards.push_back(configuration_card(model_, live_));
    return section_column_wide(std::move(cards));
}

}  // namespace settings::sections::displays
