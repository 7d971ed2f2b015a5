// The Device capabilities card: card profiles and sink codecs.

#include <string>
#include <utility>
#include <vector>

#include "sections/sound/cards.h"
#include "settings/row_builders.h"
#include "vyrn_ui/widget/dropdown.h"

namespace settings::sections::sound {

using vyrn_ui::WidgetPtr;
using vyrn_ui::widget::Dropdown;

// Builds the card from the model's audio graph: first a profile dropdown for each sound card with
// at least two available profiles, then a row for each sink that reports a codec. A dropdown takes
// the card's control id as its key, while its action gets label and index pairs, since the label
// is what is shown and the index is what identifies a profile. If neither loop adds a row the
// result is a null pointer, which a caller has to expect.
vyrn_ui::WidgetPtr capabilities_card(const AudioModel& model) {
    std::vector<WidgetPtr> rows;
    for (const auto& card : model.graph().cards) {
        DeviceNamedList available;
        std::vector<std::string> options;
        for (const auto& p : card.profiles) {
            if (!p.available) continue;
            available.emplace_back(p.label, p.index);
            options.push_back(p.label);
        }
        // A single available profile leaves nothing to choose.
        if (options.size() < 2) continue;
        auto dd = Dropdown::new_(std::move(options), device_profile_control_id(card.id));
        dd->with_id(profile_widget_id(card.id));
        // More profiles than the published choice holds: shown without an action.
        if (auto b = bind_audio_device_profile(card.id, std::move(available)))
            dd->on_action(std::move(*b));
        std::string placeholder = "Choose a profile";
        // The search covers unavailable profiles too, so the placeholder can name an active
        // profile that is absent from the options.
        if (card.active_profile) {
            for (const auto& p : card.profiles)
                if (p.index == *card.active_profile) {
                    placeholder = p.label;
                    break;
                }
        }
        if (auto a = model.applied_profile(card.id)) dd->with_selected(*a);
        dd->with_placeholder(std::move(placeholder));
        rows.push_back(contained_described_row(card.name, "Device profile", std::move(dd)));
    }
    for (const auto& sink : model.graph().sinks)
        if (sink.codec) rows.push_back(label_value_row(sink.label + " codec", *sink.codec));
    if (rows.empty()) return nullptr;
    return boxed_card("Device capabilities", section_column(std::move(rows)));
}

}  // namespace settings::sections::sound
