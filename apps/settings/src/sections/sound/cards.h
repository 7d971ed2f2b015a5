#pragma once
// The Sound pane's cards, each built from the model: Output, Input, Device capabilities, and
// the stream cards (Applications, Recording). A card is built when the pane's structure
// changes; what changes in between (the status line, the microphone level) is shown in place,
// and the controls follow their values in the control document themselves.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sections/sound/model.h"
#include "sections/sound/resources.h"
#include "settings/level_row.h"
#include "settings/panes/bindings.h"
#include "vyrn_ui/widget/containers.h"
#include "vyrn_ui/widget/display.h"
#include "vyrn_ui/widget/slider.h"

namespace settings::sections::sound {

// The fixed actions of the Sound resource and the per-stream volume and mute are always
// published.
using panes::expect_binding;

// Device labels with their ids, as the choice actions take them.
DeviceNamedList named_devices(const std::vector<AudioDeviceEntry>& entries);
std::vector<std::string> device_labels(const std::vector<AudioDeviceEntry>& entries);

// "Output device" or "Input device": a choice of the directory's sinks or sources, bound to
// the choice action when it can be (it holds at most 128 devices), showing the default device
// as its placeholder and the current one as chosen.
vyrn_ui::WidgetPtr device_choice_row(const AudioModel& model, bool output);

// The four button actions of the Sound resource. They carry no live data, so they are bound
// once per process from one reading of the resource (building it reads the audio graph, which
// on PipeWire is a pw-dump run).
struct UnitBindings {
    std::optional<vyrn_actions::UnitBinding> diagnostics, test_left, test_right, microphone;
};
const UnitBindings& unit_bindings();

// "Output": the output choice, volume, mute, the stereo rows, and the status line.
class OutputCard final : public vyrn_ui::widget::Column {
  public:
    explicit OutputCard(const AudioModel& model);
    // The status line's text, in place (the line is always there).
    void show(const AudioModel& model);

  private:
    vyrn_ui::widget::Text* status_ = nullptr;
};

// "Input": the input choice, the input level and the microphone test.
class InputCard final : public vyrn_ui::widget::Column {
  public:
    explicit InputCard(const AudioModel& model);
    // The meter's level while it runs, and the microphone test's outcome.
    void show(const AudioModel& model);

  private:
    vyrn_ui::widget::Text* activity_ = nullptr;
    vyrn_ui::widget::Text* status_ = nullptr;
};

// "Device capabilities": a profile choice per card with two or more available profiles, and
// the codec of every sink that reports one; nothing when there would be no row.
vyrn_ui::WidgetPtr capabilities_card(const AudioModel& model);

// "Applications" (playback) or "Recording": per stream its route, volume and mute.
vyrn_ui::WidgetPtr stream_card(const AudioModel& model, bool playback);

}  // namespace settings::sections::sound
