// The Sound pane's child tree: Output, Input, Device capabilities, Applications and Recording
// cards, rebuilt from the pane's state on every layout pass.

#include "vyrn_ui/layout.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "settings/panes/sound.h"
#include "settings/resources/device_sections.h"
#include "settings/row_builders.h"
#include "vyrn_ui/widget/button.h"
#include "vyrn_ui/widget/containers.h"
#include "vyrn_ui/widget/control.h"
#include "vyrn_ui/widget/display.h"
#include "vyrn_ui/widget/dropdown.h"
#include "vyrn_ui/widget/slider.h"
#include "vyrn_ui/widget/toggle.h"

namespace settings::panes::audio {

using vyrn_ui::WidgetPtr;
using vyrn_ui::widget::Button;
using vyrn_ui::widget::Dropdown;
using vyrn_ui::widget::Row;
using vyrn_ui::widget::Slider;
using vyrn_ui::widget::Spacer;
using vyrn_ui::widget::Text;
using vyrn_ui::widget::Toggle;

namespace {

// The fixed actions of the Sound resource and the per-stream volume and mute are always
// published; a missing one means the program itself is broken.
template <class T>
T expect_binding(std::optional<T> binding, const char* message) {
    // Callers get a usable binding or the process stops here, so they attach the result without a
    // check. The message goes to stderr first, because abort() leaves no other trace of which
    // binding was missing.
    if (!binding) {
        std::fprintf(stderr, "%s\n", message);
        std::abort();
    }
    // The optional came in by value, so moving out of it empties this function's own copy, not
    // what the caller holds.
    return std::move(*binding);
}

// Pairs each label with its id in the order of the entries. labels() walks the same list in the
// same order, so position 2 in one names the same device as position 2 in the other; keep both
// free of filtering or sorting, or change them together.
DeviceNamedList named(const std::vector<AudioDeviceEntry>& entries) {
    DeviceNamedList out;
    out.reserve(entries.size());
    for (const auto& e : entries) out.emplace_back(e.label, e.id);
    return out;
}

std::vector<std::string> labels(const std::vector<AudioDeviceEntry>& entries) {
    std::vector<std::string> out;
    out.reserve(entries.size());
    for (const auto& e : entries) out.push_back(e.label);
    return out;
}

// The visible options and the choice binding are both derived from the same entries, so an
// option's position matches its place in the named list. The control string serves as both key and
// id.
WidgetPtr device_dropdown(const std::vector<AudioDeviceEntry>& entries, std::string_view control,
                          std::string_view action, const std::optional<std::string>& placeholder,
                          const std::optional<std::string>& current) {
    auto dd = Dropdown::new_(labels(entries), std::string(control));
    dd->with_id(std::string(control));
    // A missing binding is tolerated here: the dropdown still appears, only without an action. The
    // volume and mute controls differ, as they go through expect_binding and abort.
    if (auto b = bind_audio_device_choice(action, named(entries))) dd->on_action(std::move(*b));
    if (placeholder) dd->with_placeholder(*placeholder);
    if (current) dd->with_selected(*current);
    return dd;
}

// Returns the concrete Slider type instead of WidgetPtr, because callers still have to attach
// on_action before slider_with_value takes ownership.
std::unique_ptr<Slider> level_slider(float value, std::string key, std::string id,
                                     std::string label) {
    auto s = Slider::new_(value, std::move(key));
    s->with_id(std::move(id)).with_label(std::move(label));
    return s;
}

// The percentage beside a slider, following the control's value in the document as it moves.
class LevelText final : public Text {
  public:
    // The first text comes from the value known at build time, so the label reads correctly before
    // any sync has run and also when the document holds no number under the key.
    LevelText(float value, std::string key)
        : Text(percentage_text(value) + "%"), key_(std::move(key)) {
        with_size(kLabelTextSize).with_color(vyrn_ui::widget::TextColor::Secondary);
        with_align(vyrn_ui::TextAlign::End);
    }
    // Reads the number stored under key_, which has to be the same key the slider was built with.
    // Without a document or a readable number the current text stays as it is.
    void sync(vyrn_ui::SyncContext& ctx) override {
        if (ctx.document) {
            if (auto v = vyrn_ui::widget::control_doc::read_f64(*ctx.document, key_)) {
                // Clamping keeps the label within the ends of the scale: a stored 1.3 is treated
                // as 1.0 and a stored -0.2 as 0.0 before formatting.
                std::string t = percentage_text(float(std::clamp(*v, 0.0, 1.0))) + "%";
                // The text is set only when the formatted string differs, so movements too small
                // to alter the shown percentage leave the widget untouched. This runs before
                // Text::sync so that the base class works with the new string.
                if (t != text()) set_text(std::move(t));
            }
        }
        Text::sync(ctx);
    }

  private:
    std::string key_;
};

// The four diagnostic actions of the Sound resource. They carry no live data, so they are
// bound once per process from one reading of the resource (building it reads the audio graph,
// which on PipeWire is a pw-dump run).
struct DiagnosticBindings {
    std::optional<vyrn_actions::UnitBinding> diagnostics, test_left, test_right, microphone;
};

// The function-local static is filled on the first call and then shared by later layout passes. An
// action that cannot be bound is kept as an empty optional, not reported here; the abort comes in
// build_layout, and only when the button that needs it is built.
const DiagnosticBindings& diagnostic_bindings() {
    static const DiagnosticBindings bindings = [] {
        const vyrn_actions::Resource sound = sound_section_resource();
        auto bind = [&](std::string_view action) -> std::optional<vyrn_actions::UnitBinding> {
            auto b = vyrn_actions::UnitBinding::unit_for(sound, action);
            if (!b) return std::nullopt;
            return std::move(*b);
        };
        return DiagnosticBindings{bind("diagnostics"), bind("test-left"), bind("test-right"),
                                  bind("microphone-meter")};
    }();
    return bindings;
}

// A slider with its percentage to the right.
WidgetPtr slider_with_value(std::unique_ptr<Slider> slider, float value, std::string key) {
    auto row = Row::new_();
    row->with_spacing(8);
    row->push(std::move(slider))
        .push(container_with_width(44, std::make_unique<LevelText>(value, std::move(key))));
    return row;
}

}  // namespace

// Collects rows into one list per card, wraps the lists into cards, stores the tree in root_ and
// then hands it to the layout pass. Nothing is patched in place: a change to a member such as
// muted_ or caps_ shows up because the next pass builds new widgets from it.
void AudioPane::build_layout(vyrn_ui::LayoutPass& pass) {
    // True only for exactly two channels. With no default sink, or one with 1 or 6 channels, the
    // balance, mono and speaker test rows are all left out.
    const bool stereo = graph_.default_sink() && graph_.default_sink()->channels == 2;
    const DiagnosticBindings& bound = diagnostic_bindings();
    // The parameter is a const reference to the shared static, and passing it on by value copies
    // it. That copy is what expect_binding moves from, so the static bindings stay intact for the
    // next layout pass.
    auto unit = [](const std::optional<vyrn_actions::UnitBinding>& binding, const char* message) {
        return expect_binding(binding, message);
    };

    // 1. Output.
    std::vector<WidgetPtr> output;
    // With one device or none there is nothing to choose between, so the row is dropped.
    if (directory_.sinks.size() > 1)
        output.push_back(
            setting_row("Output device",
                        device_dropdown(directory_.sinks, "audio.output_device", "output-device",
                                        directory_.default_output_label(), current_output_)));
    {
        // The same applied_volume_ and the same key go to the slider and to its percentage below,
        // which keeps the two in step at build time and during later syncs.
        auto s = level_slider(applied_volume_, "audio.volume", "audio.volume", "Output volume");
        s->on_action(expect_binding(bind_audio_level("volume"),
                                    "output volume is part of the static resource contract"));
        output.push_back(setting_row(
            "Volume", slider_with_value(std::move(s), applied_volume_, "audio.volume")));
    }
    {
        auto t = Toggle::new_("Mute output", "audio.muted");
        t->with_id("audio.mute").with_value(muted_);
        t->on_action(expect_binding(bind_sound_toggle("muted"),
                                    "output mute is part of the static resource contract"));
        output.push_back(setting_row("Mute", std::move(t)));
    }
    if (stereo) {
        // Inside the stereo branch each row has its own capability flag, so a two-channel sink may
        // still show any subset of balance, mono and speaker test.
        if (caps_.balance) {
            auto s =
                level_slider(applied_balance_, "audio.balance", "audio.balance", "Output balance");
            s->on_action(expect_binding(bind_audio_level("balance"),
                                        "output balance is part of the static resource contract"));
            output.push_back(setting_row(
                "Balance", slider_with_value(std::move(s), applied_balance_, "audio.balance")));
        }
        if (caps_.mono) {
            auto t = Toggle::new_("Mono audio", "audio.mono");
            t->with_id("audio.mono").with_value(mono_);
            t->on_action(expect_binding(bind_sound_toggle("mono"),
                                        "mono output is part of the static resource contract"));
            output.push_back(setting_row("Mono audio", std::move(t)));
            output.push_back(caption_text(
                "Combines left and right across this desktop session. The session restores "
                "the physical output when you turn it off."));
        }
        if (caps_.channel_test) {
            auto diag = Button::new_("settings.audio.advanced",
                                     diagnostics_shown_ ? "Hide speaker test" : "Test speakers…",
                                     "audio.advanced");
            diag->on_action(unit(bound.diagnostics, "audio diagnostics action is published"));
            auto row = Row::new_();
            row->push(std::move(diag)).push(Spacer::fill());
            output.push_back(std::move(row));
            // The two test buttons exist only while diagnostics_shown_ is set; the button above
            // switches its caption on the same flag.
            if (diagnostics_shown_) {
                auto left = Button::new_("settings.audio.test.left", "Left", "audio.test.left");
                left->on_action(unit(bound.test_left, "left speaker test action is published"));
                auto right = Button::new_("settings.audio.test.right", "Right", "audio.test.right");
                right->on_action(unit(bound.test_right, "right speaker test action is published"));
                auto buttons = Row::new_();
                buttons->with_spacing(8);
                buttons->push(std::move(left)).push(std::move(right)).push(Spacer::fill());
                output.push_back(std::move(buttons));
                output.push_back(
                    caption_text("Plays a short, quiet tone only on the selected channel. Tests "
                                 "stop automatically."));
            }
        }
    }
    // Placed outside the stereo branch so that a status message appears whatever the channel count
    // of the output.
    if (status_line_) output.push_back(caption_text(*status_line_));

    // 2. Input.
    std::vector<WidgetPtr> input;
    if (directory_.sources.size() > 1)
        input.push_back(
            setting_row("Input device",
                        device_dropdown(directory_.sources, "audio.input_device", "input-device",
                                        directory_.default_input_label(), current_input_)));
    {
        auto s =
            level_slider(applied_input_, "audio.input_volume", "audio.input_volume", "Input level");
        s->on_action(expect_binding(bind_audio_level("input-volume"),
                                    "input volume is part of the static resource contract"));
        input.push_back(setting_row(
            "Input level", slider_with_value(std::move(s), applied_input_, "audio.input_volume")));
    }
    // Needs both the capability and a default source, since without a source there is no input to
    // measure.
    if (caps_.microphone_meter && graph_.default_source()) {
        const std::string activity =
            meter_ ? fmt::format("Input activity: {}%", percentage_text(mic_level_))
                   : std::string("Microphone test records no audio");
        // This is a plain Text whose string is fixed here, unlike LevelText. A new mic_level_
        // therefore reaches the label through another layout pass, not through a document sync.
        auto text = Text::new_(activity);
        text->with_size(kLabelTextSize);
        auto button = Button::new_("settings.audio.mic_test",
                                   meter_ ? "Stop test" : "Test microphone", "audio.mic_test");
        button->on_action(unit(bound.microphone, "microphone meter action is published"));
        auto row = Row::new_();
        row->push(std::move(text)).push(Spacer::fill()).push(std::move(button));
        input.push_back(std::move(row));
        input.push_back(caption_text(
            "The test reads an eight-second level meter in memory. It never stores audio or "
            "routes the microphone to speakers."));
    }

    // 3. Device capabilities.
    std::vector<WidgetPtr> caps;
    for (const auto& card : graph_.cards) {
        // The two lists are filled side by side in the loop below, so option i and entry i
        // describe the same profile. The entry carries p.index, which need not equal its position:
        // if profile 0 is unavailable, the first option can stand for index 1.
        DeviceNamedList available;
        std::vector<std::string> options;
        for (const auto& p : card.profiles) {
            if (!p.available) continue;
            available.emplace_back(p.label, p.index);
            options.push_back(p.label);
        }
        // A card needs at least two available profiles to get a row. One with three profiles of
        // which a single one is available ends up with one option and is skipped.
        if (options.size() < 2) continue;
        const std::string control = device_profile_control_id(card.id);
        auto dd = Dropdown::new_(std::move(options), control);
        dd->with_id(fmt::format("audio.profile.{}", card.id));
        // More profiles than the published choice holds: shown without an action.
        if (auto b = bind_audio_device_profile(card.id, std::move(available)))
            dd->on_action(std::move(*b));
        std::string placeholder = "Choose a profile";
        // The search covers every profile of the card, not just the available ones, so an active
        // profile that has become unavailable is still named in the placeholder although it is not
        // among the options. If no index matches, the generic text stays.
        if (card.active_profile) {
            for (const auto& p : card.profiles)
                if (p.index == *card.active_profile) {
                    placeholder = p.label;
                    break;
                }
        }
        // A profile recorded in applied_profile_ for this card becomes the selection; without such
        // an entry only the placeholder tells which profile is active.
        if (auto a = applied_profile_.find(card.id); a != applied_profile_.end())
            dd->with_selected(a->second);
        dd->with_placeholder(std::move(placeholder));
        caps.push_back(
            contained_described_row(card.name, "PipeWire device profile", std::move(dd)));
    }
    // Codec rows share the list with the profile rows, so a single sink with a codec is enough to
    // make the card appear even when no device offers a choice of profiles.
    for (const auto& sink : graph_.sinks)
        if (sink.codec) caps.push_back(label_value_row(sink.label + " codec", *sink.codec));

    std::vector<WidgetPtr> cards;
    cards.push_back(boxed_card("Output", section_column(std::move(output))));
    cards.push_back(boxed_card("Input", section_column(std::move(input))));
    // This card is omitted when it has no rows. The two stream cards are added regardless, because
    // stream_card puts a caption in place of missing rows.
    if (!caps.empty())
        cards.push_back(boxed_card("Device capabilities", section_column(std::move(caps))));
    cards.push_back(stream_card("Applications", graph_.playback_streams, directory_.sinks,
                                "No applications are playing audio."));
    cards.push_back(stream_card("Recording", graph_.recording_streams, directory_.sources,
                                "No applications are recording."));

    // The member keeps the new tree alive after this function returns, as build_child receives the
    // widget by reference.
    root_ = section_column_wide(std::move(cards));
    vyrn_ui::layout::NodeId child = pass.build_child(*root_);
    vyrn_ui::layout::Style style;
    style.direction = vyrn_ui::layout::Direction::Column;
    style.align_items = vyrn_ui::layout::Align::Stretch;
    vyrn_ui::layout::NodeId node = pass.tree().new_node(style, std::span(&child, 1));
    // If the wrapping node could not be created, the child's node is registered for the pane
    // instead, so the pane still has a node that leads to its content.
    pass.register_node(*this, node == vyrn_ui::layout::kNoNode ? child : node);
}

// Builds one group of route, volume and mute rows per stream. It serves both playback and
// recording: the caller chooses the streams and the matching devices, and s.playback tells the
// bindings which direction is meant.
WidgetPtr AudioPane::stream_card(std::string_view title,
                                 const std::vector<media::audio::AudioStream>& streams,
                                 const std::vector<AudioDeviceEntry>& devices,
                                 std::string_view empty_text) {
    std::vector<WidgetPtr> rows;
    if (streams.empty()) {
        rows.push_back(caption_text(empty_text));
        return boxed_card(title, section_column(std::move(rows)));
    }
    for (const auto& s : streams) {
        const std::string route_id = stream_route_control_id(s.id);
        const std::string volume_id = stream_volume_control_id(s.id);
        const std::string muted_id = stream_muted_control_id(s.id);

        // "Default" comes first, so the options run one ahead of the device list handed to the
        // binding below: with two devices there are three options, and the first device sits at
        // position 1.
        std::vector<std::string> options{"Default"};
        for (const auto& d : devices) options.push_back(d.label);
        auto dd = Dropdown::new_(std::move(options), route_id);
        dd->with_id(route_id + ".dd");
        // More devices than the route choice holds: shown without an action.
        if (auto b = bind_audio_stream_route(s.id, s.playback, s.label(), named(devices)))
            dd->on_action(std::move(*b));
        const std::string route = stream_route_label(s);
        dd->with_placeholder(route);
        // Here and for volume and mute below, a value recorded under the stream's id takes
        // precedence over what the stream itself reports.
        if (auto a = applied_route_.find(s.id); a != applied_route_.end())
            dd->with_selected(a->second);

        // A stream that reports no volume starts at 1.0. If it reports 0.4 while
        // applied_stream_volume_ holds 0.7, both the slider and its percentage are built with 0.7.
        float volume = s.volume.value_or(1.0f);
        if (auto a = applied_stream_volume_.find(s.id); a != applied_stream_volume_.end())
            volume = a->second;
        // The document key is volume_id itself and the widget id adds ".sl". The percentage must
        // be given the bare volume_id, since LevelText looks up the key.
        auto slider = level_slider(volume, volume_id, volume_id + ".sl", s.label() + " volume");
        slider->on_action(expect_binding(bind_audio_stream_volume(s.id, s.playback, s.label()),
                                         "stream volume is part of its resource contract"));

        bool muted = s.muted;
        if (auto a = applied_stream_mute_.find(s.id); a != applied_stream_mute_.end())
            muted = a->second;
        auto toggle = Toggle::new_(s.label() + " mute", muted_id);
        toggle->with_id(muted_id + ".tg").with_value(muted);
        toggle->on_action(expect_binding(bind_audio_stream_mute(s.id, s.playback, s.label()),
                                         "stream mute is part of its resource contract"));

        std::vector<WidgetPtr> group;
        group.push_back(contained_described_row(s.name, s.detail.value_or(""), std::move(dd)));
        group.push_back(
            setting_row("Volume", slider_with_value(std::move(slider), volume, volume_id)));
        group.push_back(setting_row("Mute", std::move(toggle)));
        rows.push_back(section_column(std::move(group)));
    }
    return boxed_card(title, section_column(std::move(rows)));
}

}  // namespace settings::panes::audio
