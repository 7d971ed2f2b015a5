// A level slider with its percentage, and the small helpers the cards share.

#include <algorithm>
#include <string>
#include <utility>

#include "sections/sound/rows.h"
#include "settings/row_builders.h"
#include "vyrn_ui/frame.h"

namespace settings::sections::sound {

using vyrn_ui::widget::Slider;
using vyrn_ui::widget::Text;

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

std::unique_ptr<Slider> level_slider(float value, std::string key, std::string id,
                                     std::string label) {
    auto s = Slider::new_(value, std::move(key));
    s->with_id(std::move(id)).with_label(std::move(label));
    return s;
}

LevelRow::LevelRow(std::unique_ptr<Slider> slider) : slider_(slider.get()) {
    auto text = Text::new_("");
    text->with_size(kLabelTextSize).with_color(vyrn_ui::widget::TextColor::Secondary);
    text->with_align(vyrn_ui::TextAlign::End);
    value_ = text.get();
    with_spacing(8);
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
    std::string t = percentage_text(float(std::clamp(slider_->value(), 0.0, 1.0))) + "%";
    if (t != value_->text()) value_->set_text(std::move(t));
}

}  // namespace settings::sections::sound
