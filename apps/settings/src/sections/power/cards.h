#pragma once
// The Power pane's cards, each built from the model: the battery (or the power source), the
// power devices, "Power profile", "Automatic power saving" and "Power behaviour". The status
// lines they hold are kept in StatusLines and shown in place between builds.

#include <optional>
#include <string>
#include <vector>

#include "sections/power/model.h"
#include "vyrn_ui/widget.h"
#include "vyrn_ui/widget/display.h"

namespace settings::sections::power {

// The status lines of the tree last built; whether each shows belongs to the structure.
class StatusLines {
  public:
    vyrn_ui::widget::Text* profile = nullptr;
    vyrn_ui::widget::Text* charge = nullptr;
    vyrn_ui::widget::Text* idle = nullptr;
    vyrn_ui::widget::Text* action = nullptr;
    void show(const PowerModel& model);
};

// The cards in order; the devices card only with two devices or more.
std::vector<vyrn_ui::WidgetPtr> power_cards(const PowerModel& model, StatusLines& lines);

}  // namespace settings::sections::power
