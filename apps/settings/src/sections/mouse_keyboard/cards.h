#pragma once
// The Mouse & Keyboard pane's cards, each built from the model with its controls bound to the
// section resource's actions (read once per build).

#include <vector>

#include "sections/mouse_keyboard/model.h"
#include "vyrn_actions/resource.h"
#include "vyrn_ui/widget.h"

namespace settings::sections::mouse_keyboard {

vyrn_ui::WidgetPtr keyboard_card(const MouseKeyboardModel& model,
                                 const vyrn_actions::Resource& section);
vyrn_ui::WidgetPtr spelling_card(const vyrn_actions::Resource& section);
vyrn_ui::WidgetPtr input_sources_card(const MouseKeyboardModel& model,
                                      const vyrn_actions::Resource& section);
vyrn_ui::WidgetPtr pointer_card(const MouseKeyboardModel& model,
                                const vyrn_actions::Resource& section);
vyrn_ui::WidgetPtr buttons_card(const MouseKeyboardModel& model,
                                const vyrn_actions::Resource& section);
vyrn_ui::WidgetPtr pen_card();

}  // namespace settings::sections::mouse_keyboard
