// The Applications and Recording cards: per stream its route, volume and mute.

#include <string>
#include <utility>
#include <vector>

#include "sections/sound/cards.h"
#include "settings/row_builders.h"
#include "vyrn_ui/widget/dropdown.h"
#include "vyrn_ui/widget/toggle.h"

namespace settings::sections::sound {

using vyrn_ui::WidgetPtr;
using vyrn_ui::widget::Dropdown;
using vyrn_ui::widget::Toggle;

namespace {

// Builds the card for playing or recording streams, with three rows per stream: route, volume and
// mute. stream_card picks the stream list and the matching device list by direction, then calls
// stream_rows once per stream. Each control gets its starting state from the model's applied
// values or from the stream, and an action bound to the stream's id and direction. The model is
// only read, and finished widgets are moved upwards into the card.
WidgetPtr stream_rows(const AudioModel& model, const media::audio::AudioStream& s,
                      const std::vector<AudioDeviceEntry>& devices) {
    const std::string route_id = stream_route_control_id(s.id);
    const std::string volume_id = stream_volume_control_id(s.id);
    const std::string muted_id = stream_muted_control_id(s.id);

    // The default route comes first, so device i sits at option i + 1: two devices give three
    // options.
    std::vector<std::string> options{std::string(kDefaultRoute)};
    for (const auto& d : devices) options.push_back(d.label);
    auto dd = Dropdown::new_(std::move(options), route_id);
    dd->with_id(route_id + std::string(widget_id::kRouteSuffix));
    // More devices than the route choice holds: shown without an action.
    if (auto b = bind_audio_stream_route(s.id, s.playback, s.label(), named_devices(devices)))
        dd->on_action(std::move(*b));
    dd->with_placeholder(model.stream_route_label(s));
    if (auto a = model.applied_route(s.id)) dd->with_selected(*a);

    // An applied volume from the model wins; otherwise the stream's own volume goes through
    // decimal_level, with 1.0 standing in when the stream has none.
    const double volume =
        model.applied_stream_volume(s.id).value_or(decimal_level(s.volume.value_or(1.0f)));
    auto slider =
        level_row(volume, volume_id, volume_id + std::string(widget_id::kSliderSuffix),
                  s.label() + " volume", bind_audio_stream_volume(s.id, s.playback, s.label()),
                  "stream volume is part of its resource contract");

    auto toggle = Toggle::new_(s.label() + " mute", muted_id);
    toggle->with_id(muted_id + std::string(widget_id::kToggleSuffix))
        .with_value(model.applied_stream_mute(s.id).value_or(s.muted));
    // The route's binding may be absent and is then skipped; this one is expected to exist, and
    // the text gives the reason.
    toggle->on_action(expect_binding(bind_audio_stream_mute(s.id, s.playback, s.label()),
                                     "stream mute is part of its resource contract"));

    std::vector<WidgetPtr> group;
    group.push_back(contained_described_row(s.name, s.detail.value_or(""), std::move(dd)));
    group.push_back(setting_row("Volume", std::move(slider)));
    group.push_back(setting_row("Mute", std::move(toggle)));
    return section_column(std::move(group));
}

}  // namespace

vyrn_ui::WidgetPtr stream_card(const AudioModel& model, bool playback) {
    const auto& graph = model.graph();
    const auto& streams = playback ? graph.playback_streams : graph.recording_streams;
    // Playback streams can be routed to sinks, recording streams to sources.
    const auto& devices = playback ? model.directory().sinks : model.directory().sources;
    const char* title = playback ? "Applications" : "Recording";
    std::vector<WidgetPtr> rows;
    if (streams.empty())
        rows.push_back(caption_text(playback ? "No applications are playing audio."
                                             : "No applications are recording."));
    for (const auto& s : streams) rows.push_back(stream_rows(model, s, devices));
    return boxed_card(title, section_column(std::move(rows)));
}

}  // namespace settings::sections::sound
