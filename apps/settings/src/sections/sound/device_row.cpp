// The device choice row and the small helpers the cards share.

#include <algorithm>
#include <string>
#include <utility>

#include "sections/sound/cards.h"
#include "settings/row_builders.h"
#include "vyrn_ui/frame.h"
#include "vyrn_ui/widget/dropdown.h"

namespace settings::sections::sound {

using vyrn_ui::widget::Slider;
using vyrn_ui::widget::Text;

// Builds the row for choosing the output or input device, along with the two list conversions it
// needs. Both conversions walk the directory in order and drop nothing, so the label at a given
// position in the dropdown belongs to the pair at the same position in the action's list. The
// dropdown works with labels, and the pairs lead from a label back to a device id.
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
    const std::string control(output ? control::kOutputDevice : control::kInputDevice);
    auto dd = vyrn_ui::widget::Dropdown::new_(device_labels(entries), control);
    dd->with_id(control);
    // More devices than the choice action holds: shown without an action.
    if (auto b = bind_audio_device_choice(output ? action::kOutputDevice : action::kInputDevice,
                                          named_devices(entries)))
        dd->on_action(std::move(*b));
    // The placeholder comes from the directory's default and the selection from the model's
    // current label; either may be absent, and that part is then left unset.
    if (auto l = output ? dir.default_output_label() : dir.default_input_label())
        dd->with_placeholder(*l);
    if (const auto& c = output ? model.current_output_label() : model.current_input_label())
        dd->with_selected(*c);
    return setting_row(output ? "Output device" : "Input device", std::move(dd));
}

}  // namespace settings::sections::sound
