// A level slider with its percentage, the device choice row, and the small helpers the cards
// share.

#include <algorithm>
#include <string>
#include <utility>

#include "sections/sound/rows.h"
#include "settings/row_builders.h"
#include "vyrn_ui/frame.h"
#include "vyrn_ui/widget/dropdown.h"

namespace settings::sections::sound {

using vyrn_ui::widget::Slider;
using vyrn_ui::widget::Text;

// Provides a level slider that shows its percentage beside it, and the device choice row with its
// list conversions. level_row() configures the slider and passes it to LevelRow, which owns it as
// a child and keeps plain pointers to the slider and the text. Since both a sync and an event can
// move the slider, LevelRow lets Row do its part first and then derives the text from the slider's
// value.
DeviceNamedList named_devices(const std::vector<AudioDeviceEntry>& entries) {
    DeviceNamedList out;
    out.reserve(entries.size());
    for (const auto& e : entries) out.emplace_back(e.label, e.id);
    return out;
}

std::vector<std::string> device_labels(const std::vector<AudioDeviceEntry>& entries) {
    std::vector<std::string> out;
    out.reserve(entries.size());
    for (const auto& e : entries) out.push_back(e.label);
    return out;
}

vyrn_ui::WidgetPtr device_choice_row(const AudioModel& model, bool output) {
    const AudioDeviceDirectory& dir = model.directory();
    const auto& entries = output ? dir.sinks : dir.sources;
    // One string serves as both control key and widget id.
    const std::string control(output ? control::kOutputDevice : control::kInputDevice);
    auto dd = vyrn_ui::widget::Dropdown::new_(device_labels(entries), control);
    dd->with_id(control);
    // More devices than the choice action holds: shown without an action.
    if (auto b = bind_audio_device_choice(output ? action::kOutputDevice : action::kInputDevice,
                                          named_devices(entries)))
        dd->on_action(std::move(*b));
    if (auto l = output ? dir.default_output_label() : dir.default_input_label())
        dd->with_placeholder(*l);
    if (const auto& c = output ? model.current_output_label() : model.current_input_label())
        dd->with_selected(*c);
    return setting_row(output ? "Output device" : "Input device", std::move(dd));
}

// The binding has to be present, as expect_binding() takes it together with the message;
// device_choice_row() instead tests its binding and copes without one.
std::unique_ptr<LevelRow> level_row(float value, std::string key, std::string id, std::string label,
                                    std::optional<vyrn_actions::ActionBinding<double>> binding,
                                    const char* message) {
    auto s = Slider::new_(value, std::move(key));
    s->with_id(std::move(id)).with_label(std::move(label));
    s->on_action(expect_binding(std::move(binding), message));
    return LevelRow::new_(std::move(s));
}

// The raw pointer is read before push() moves the slider into the row, which then keeps it alive.
LevelRow::LevelRow(std::unique_ptr<Slider> slider) : slider_(slider.get()) {
    auto text = Text::new_("");
    text->with_size(kLabelTextSize).with_color(vyrn_ui::widget::TextColor::Secondary);
    text->with_align(vyrn_ui::TextAlign::End);
    value_ = text.get();
    with_spacing(8);
    // The fixed width keeps the slider's length the same whether the text is short or long.
    push(std::move(slider)).push(container_with_width(44, std::move(text)));
    show_value();
}

void LevelRow::sync(vyrn_ui::SyncContext& ctx) {
    Row::sync(ctx);
    show_value();
}

void LevelRow::handle_event(vyrn_ui::EventContext& ctx) {
    Row::handle_event(ctx);
    show_value();
}

void LevelRow::show_value() {
    // The clamp affects the text alone: a slider at 1.2 is shown as if it stood at 1.0.
    std::string t = percentage_text(float(std::clamp(slider_->value(), 0.0, 1.0))) + "%";
    if (t != value_->text()) value_->set_text(std::move(t));
}

}  // namespace settings::sections::sound
