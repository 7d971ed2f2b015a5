// The Input card: input choice, input level and the microphone test.

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "sections/sound/rows.h"
#include "settings/row_builders.h"
#include "vyrn_ui/widget/button.h"

namespace settings::sections::sound {

using vyrn_ui::WidgetPtr;
using vyrn_ui::widget::Button;
using vyrn_ui::widget::Row;
using vyrn_ui::widget::Spacer;
using vyrn_ui::widget::Text;

namespace {

// Builds the Input card and keeps its two live lines up to date. The constructor chooses the rows
// from the model's state, hands the widgets over to the row tree and keeps plain pointers to the
// activity and status texts. show() later compares those texts with the model and replaces just
// the ones that differ, so the tree itself stays as it was built.
std::string activity_text(const AudioModel& model) {
    if (!model.microphone_meter_running()) return "Microphone test records no audio";
    return fmt::format("Input activity: {}%", percentage_text(model.microphone_level()));
}

}  // namespace

InputCard::InputCard(const AudioModel& model) {
    const AudioDeviceDirectory& dir = model.directory();
    std::vector<WidgetPtr> rows;
    // A single source leaves nothing to choose, so this row starts at two.
    if (dir.sources.size() > 1) rows.push_back(device_choice_row(model, false));
    // Without an input the server's default input names another node (an output's monitor):
    // a level shown here would be that output's, and moving it would change that output.
    if (dir.sources.empty())
        rows.push_back(caption_text("No input device is connected."));
    else
        rows.push_back(
            setting_row("Input level",
                        level_row(model.applied_input_level(), std::string(control::kInputVolume),
                                  std::string(control::kInputVolume), "Input level",
                                  bind_audio_level(action::kInputVolume),
                                  "input volume is part of the static resource contract")));
    // Without the capability or a default source both text pointers stay null, and show() then
    // changes nothing.
    if (model.capabilities().microphone_meter && model.graph().default_source()) {
        auto text = Text::new_(activity_text(model));
        text->with_size(kLabelTextSize);
        // Taken before the move below; the row owns the text and this pointer merely observes it.
        activity_ = text.get();
        const bool running = model.microphone_meter_running();
        // The caption is fixed when the card is built. The model's structure_key() includes
        // whether a meter exists, so a test that starts or ends changes the key.
        auto button =
            Button::new_(std::string(published::kMicTest),
                         running ? "Stop test" : "Test microphone", std::string(control::kMicTest));
        button->on_action(
            expect_binding(unit_bindings().microphone, "microphone meter action is published"));
        auto row = Row::new_();
        row->push(std::move(text)).push(Spacer::fill()).push(std::move(button));
        rows.push_back(std::move(row));
        // The test's outcome, in its place even while empty, so nothing moves when it comes.
        auto line = caption_text(model.input_status_line().value_or(""));
        // The cast yields null if the caption is some other widget, which show() checks for.
        status_ = dynamic_cast<Text*>(line.get());
        rows.push_back(std::move(line));
        rows.push_back(caption_text(
            "The test reads an eight-second level meter in memory. It never stores audio or "
            "routes the microphone to speakers."));
    }
    push(boxed_card("Input", section_column(std::move(rows))));
}

void InputCard::show(const AudioModel& model) {
    // A missing status line counts as empty text, so an old outcome is cleared once the model no
    // longer has one.
    if (std::string now = model.input_status_line().value_or(""); status_ && status_->text() != now)
        status_->set_text(std::move(now));
    if (!activity_) return;
    if (std::string t = activity_text(model); t != activity_->text())
        activity_->set_text(std::move(t));
}

}  // namespace settings::sections::sound
