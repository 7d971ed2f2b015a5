// The system objects the Sound pane talks to, chosen for the audio backend media runs on.

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "media/pipewire_monitor.hpp"
#include "sections/sound/model.h"
#include "settings/panes/file_news.h"

namespace settings::sections::sound {

using media::audio::AudioGraph;
using media::audio::AudioNode;

namespace {

// Output volume and mute of the default sink through the media graph control, everything else
// through the system dispatcher. sysbridge's volume calls serve the simulated device only, so
// on a PipeWire server the pane sends these two where the graph it shows lives.
class DefaultSinkDispatcher final : public sysbridge::Dispatcher {
  public:
    DefaultSinkDispatcher(std::shared_ptr<sysbridge::Dispatcher> inner,
                          std::shared_ptr<media::audio::GraphControl> graph,
                          std::shared_ptr<media::audio::AudioEnumerator> enumerator)
        : inner_(std::move(inner)), graph_(std::move(graph)), enumerator_(std::move(enumerator)) {}

    CallStatus set_volume(float percent) override {
        auto id = sink();
        if (!id) return std::unexpected(id.error());
        return graph_->set_node_volume(*id, std::clamp(percent, 0.0f, 100.0f) / 100.0f);
    }
    CallStatus set_mute(bool muted) override {
        auto id = sink();
        if (!id) return std::unexpected(id.error());
        return graph_->set_node_mute(*id, muted);
    }
    CallStatus set_brightness(float p) override { return inner_->set_brightness(p); }
    CallStatus set_wifi(bool e) override { return inner_->set_wifi(e); }
    CallStatus set_bluetooth(bool e) override { return inner_->set_bluetooth(e); }
    CallStatus connect_bluetooth(std::string_view p) override {
        return inner_->connect_bluetooth(p);
    }
    CallStatus disconnect_bluetooth(std::string_view p) override {
        return inner_->disconnect_bluetooth(p);
    }
    CallStatus set_wired(bool e) override { return inner_->set_wired(e); }
    CallStatus set_airplane_mode(bool e) override { return inner_->set_airplane_mode(e); }
    CallStatus set_hotspot(bool e) override { return inner_->set_hotspot(e); }
    CallStatus set_mobile_broadband(bool e) override { return inner_->set_mobile_broadband(e); }
    CallStatus set_vpn_connection(std::string_view n, bool c) override {
        return inner_->set_vpn_connection(n, c);
    }
    CallStatus connect_wifi(std::string_view n, std::optional<std::string_view> p) override {
        return inner_->connect_wifi(n, p);
    }
    CallStatus set_power_profile(sysbridge::power::PowerProfile p) override {
        return inner_->set_power_profile(p);
    }
    CallStatus toggle_mute() override { return inner_->toggle_mute(); }

  private:
    std::expected<std::uint32_t, std::string> sink() {
        const AudioGraph g = enumerator_->enumerate();
        if (const AudioNode* n = g.default_sink()) return n->id;
        return std::unexpected(std::string("there is no output device"));
    }
    std::shared_ptr<sysbridge::Dispatcher> inner_;
    std::shared_ptr<media::audio::GraphControl> graph_;
    std::shared_ptr<media::audio::AudioEnumerator> enumerator_;
};

// "Volume: 0.40 [MUTED]" of the default sink, read with wpctl.
std::expected<sysbridge::audio::VolumeState, std::string> wpctl_output_volume() {
    auto out = query_wpctl({"get-volume", "@DEFAULT_AUDIO_SINK@"});
    if (!out || out->find(':') == std::string::npos)
        return std::unexpected(std::string("wpctl gave no volume"));
    sysbridge::audio::VolumeState v;
    v.volume = parse_input_level(*out);
    const std::string first = out->substr(0, out->find('\n'));
    v.muted = first.find("[MUTED]") != std::string::npos;
    return v;
}

}  // namespace

AudioPlatform AudioPlatform::real() {
    AudioPlatform p;
    p.graph = std::make_shared<media::audio::RealGraphControl>();
    p.enumerator = std::make_shared<media::audio::RealEnumerator>();
    p.runtime = std::make_shared<media::audio_runtime::RealAudioRuntime>();
    p.wpctl_query = [](const std::vector<std::string>& args) { return query_wpctl(args); };
    if (media::audio::backend() == media::audio::Backend::PipeWire) {
        p.dispatcher = std::make_shared<DefaultSinkDispatcher>(
            sysbridge::os_dispatcher_or_default(), p.graph, p.enumerator);
        p.volume_state = [] { return wpctl_output_volume(); };
        p.input_level = std::make_shared<WpctlInputLevel>();
        p.default_device = std::make_shared<WpctlDefaultDevice>();
        // The server says what changed: no graph poll while the pane is shown.
        p.follow = [](std::function<void()> heard) -> std::shared_ptr<void> {
            return std::make_shared<media::pipewire::Monitor>(std::move(heard));
        };
    } else {
        // The simulated device: wpctl would reach some other server, if any, so it is not asked.
        p.wpctl_query = [](const std::vector<std::string>&) -> std::optional<std::string> {
            return std::nullopt;
        };
        p.dispatcher = sysbridge::os_dispatcher_or_default();
        // Another program's change of the simulated device is a write of its file: followed
        // where the file can be watched, else read on the interval.
        p.follow = [](std::function<void()> heard) -> std::shared_ptr<void> {
            if (!panes::watch_device_file_for_news("sound")) return nullptr;
            return panes::follow_news("sound", std::move(heard));
        };
        p.volume_state = [] { return sysbridge::audio::get_volume_state(); };
        p.input_level = std::make_shared<GraphInputLevel>(p.graph, p.enumerator);
        p.default_device = std::make_shared<GraphDefaultDevice>(p.graph, p.enumerator);
    }
    return p;
}

}  // namespace settings::sections::sound
