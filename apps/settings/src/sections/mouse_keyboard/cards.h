#pragma once
// The Mouse & Keyboard pane's cards, each built from the model with its controls bound to the
// section resource's actions (read once per build).

#include <string>
#include <vector>

#include "sections/mouse_keyboard/model.h"
#include "vyrn_actions/resource.h"
#include "vyrn_ui/widget.h"

namespace settings::sections::mouse_keyboard {

vyrn_ui::WidgetPtr keyboard_card(const MouseKeyboardModel& model,
                                 const vyrn_actions::Resource& section);
// With `save_failed`, a line under the switches says that the last choice was not saved.
vyrn_ui::WidgetPtr spelling_card(const vyrn_actions::Resource& section, bool save_failed);
vyrn_ui::WidgetPtr input_sources_card(const MouseKeyboardModel& model,
                                      const vyrn_actions::Resource& section);
vyrn_ui::WidgetPtr pointer_card(const MouseKeyboardModel& model,
                                const vyrn_actions::Resource& section);
vyrn_ui::WidgetPtr buttons_card(const MouseKeyboardModel& model,
                                const vyrn_actions::Resource& section);
vyrn_ui::WidgetPtr pen_card();
// Says that a change was not saved and why (the stored section is shown again).
vyrn_ui::WidgetPtr save_lost_notice(const std::string& why);

}  // namespace settings::sections::mouse_keyboard
