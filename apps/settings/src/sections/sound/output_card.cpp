// The Output card: output choice, volume, mute, balance, mono, the speaker test, and the
// status line.

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "sections/sound/cards.h"
#include "settings/row_builders.h"
#include "vyrn_ui/widget/button.h"
#include "vyrn_ui/widget/toggle.h"

namespace settings::sections::sound {

using vyrn_ui::WidgetPtr;
using vyrn_ui::widget::Button;
using vyrn_ui::widget::Row;
using vyrn_ui::widget::Spacer;
using vyrn_ui::widget::Text;
using vyrn_ui::widget::Toggle;

// Builds the Output card from the audio model: the constructor collects rows in display order and
// boxes them as one column. Which rows appear depends on the number of sinks, on a stereo output
// and on the model's capabilities, so a different set of rows takes a new card. Controls start
// from the model's applied values and carry bindings to the section's published actions. The
// speaker test buttons use unit bindings that are looked up once and shared from then on. After
// construction only the status line changes, through show().
const UnitBindings& unit_bindings() {
    static const UnitBindings bindings = [] {
        const vyrn_actions::Resource sound = sound_section_resource();
        auto bind = [&](std::string_view a) -> std::optional<vyrn_actions::UnitBinding> {
            auto b = vyrn_actions::UnitBinding::unit_for(sound, a);
            // A failed lookup leaves just this binding empty; the other three are still looked up.
            if (!b) return std::nullopt;
            return std::move(*b);
        };
        // The order must match the fields of UnitBindings. All four values have the same type, so
        // a swap would compile and tie a button to another action.
        return UnitBindings{bind(action::kDiagnostics), bind(action::kTestLeft),
                            bind(action::kTestRight), bind(action::kMicrophoneMeter)};
    }();
    return bindings;
}

namespace {

// Appends the diagnostics button to rows and, while diagnostics are shown, a second row with Left
// and Right. The caption is returned instead of appended; null means that diagnostics are hidden.
WidgetPtr speaker_test_rows(const AudioModel& model, std::vector<WidgetPtr>& rows) {
    const UnitBindings& bound = unit_bindings();
    auto diag = Button::new_(std::string(published::kAdvanced),
                             model.diagnostics_shown() ? "Hide speaker test" : "Test speakers…",
                             std::string(control::kAdvanced));
    diag->on_action(expect_binding(bound.diagnostics, "audio diagnostics action is published"));
    auto row = Row::new_();
    row->push(std::move(diag)).push(Spacer::fill());
    rows.push_back(std::move(row));
    // The button above stays even when diagnostics are hidden, as it is the way to show them.
    if (!model.diagnostics_shown()) return nullptr;
    auto left =
        Button::new_(std::string(published::kTestLeft), "Left", std::string(control::kTestLeft));
    left->on_action(expect_binding(bound.test_left, "left speaker test action is published"));
    auto right =
        Button::new_(std::string(published::kTestRight), "Right", std::string(control::kTestRight));
    right->on_action(expect_binding(bound.test_right, "right speaker test action is published"));
    auto buttons = Row::new_();
    buttons->with_spacing(8);
    buttons->push(std::move(left)).push(std::move(right)).push(Spacer::fill());
    rows.push_back(std::move(buttons));
    return caption_text(
        "Plays a short, quiet tone only on the selected channel. Tests stop automatically.");
}

}  // namespace

OutputCard::OutputCard(const AudioModel& model) {
    const AudioDeviceDirectory& dir = model.directory();
    std::vector<WidgetPtr> rows;
    // With no sink or a single one there is nothing to choose; the row appears from two sinks on.
    if (dir.sinks.size() > 1) rows.push_back(device_choice_row(model, true));
    rows.push_back(setting_row(
        "Volume",
        level_row(model.applied_volume(), std::string(control::kVolume),
                  std::string(control::kVolume), "Output volume", bind_audio_level(action::kVolume),
                  "output volume is part of the static resource contract")));
    {
        auto t = Toggle::new_("Mute output", std::string(control::kMuted));
        // The toggle is created with control::kMuted, the document key that the model's mute rule
        // reads; the widget's own id comes from a separate constant.
        t->with_id(std::string(widget_id::kMute)).with_value(model.output_muted());
        t->on_action(expect_binding(bind_sound_toggle(action::kMuted),
                                    "output mute is part of the static resource contract"));
        rows.push_back(setting_row("Mute", std::move(t)));
    }
    // Balance, mono and the speaker test need a stereo default output.
    const auto& caps = model.capabilities();
    if (model.stereo_output()) {
        // Each capability is tested separately, so a stereo output can offer mono without balance,
        // or balance without the speaker test.
        if (caps.balance)
            rows.push_back(setting_row(
                "Balance", level_row(model.applied_balance(), std::string(control::kBalance),
                                     std::string(control::kBalance), "Output balance",
                                     bind_audio_level(action::kBalance),
                                     "output balance is part of the static resource contract")));
        if (caps.mono) {
            auto t = Toggle::new_("Mono audio", std::string(control::kMono));
            t->with_id(std::string(control::kMono)).with_value(model.mono_output());
            t->on_action(expect_binding(bind_sound_toggle(action::kMono),
                                        "mono output is part of the static resource contract"));
            rows.push_back(setting_row("Mono audio", std::move(t)));
            rows.push_back(
                caption_text("Combines left and right across this desktop session. The session "
                             "restores the physical output when you turn it off."));
        }
        if (caps.channel_test) {
            // The call has already added its button rows, so the caption lands below them. Null
            // must not be pushed as a row.
            if (auto caption = speaker_test_rows(model, rows)) rows.push_back(std::move(caption));
        }
    }
    // The status line keeps its place while empty: an outcome never moves the cards below.
    auto line = caption_text(model.status_line().value_or(""));
    // Taken before the move below, which gives the widget to the tree; this pointer does not own
    // it. If the cast yields null, show() leaves the line alone.
    status_ = dynamic_cast<Text*>(line.get());
    rows.push_back(std::move(line));
    push(boxed_card("Output", section_column(std::move(rows))));
}

// Compares before writing, so an unchanged text causes no update. A model without a status line
// counts as an empty text, which clears the old one.
void OutputCard::show(const AudioModel& model) {
    if (std::string now = model.status_line().value_or(""); status_ && status_->text() != now)
        status_->set_text(std::move(now));
}

}  // namespace settings::sections::sound
