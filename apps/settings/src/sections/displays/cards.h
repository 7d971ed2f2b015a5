#pragma once
// The Displays pane's cards, each built from the model: the list of displays, Brightness (with
// Night Light), one card per output, and the configuration card that applies, keeps or reverts
// the staged layout.

#include <cstdint>
#include <string>

#include "sections/displays/model.h"
#include "sections/displays/pane.h"
#include "vyrn_ui/widget.h"

namespace settings::sections::displays {

vyrn_ui::WidgetPtr displays_card(const DisplayModel& model);
vyrn_ui::WidgetPtr brightness_card(const DisplayModel& model, LiveTexts& live);
vyrn_ui::WidgetPtr output_card(const DisplayModel& model, std::size_t index);
vyrn_ui::WidgetPtr configuration_card(const DisplayModel& model, LiveTexts& live);

// "Every display should be visible. Restoring the previous layout in <n> seconds unless you
// keep this one."
std::string countdown_text(std::uint64_t seconds);

}  // namespace settings::sections::displays
