#pragma once
// The Mouse & Keyboard pane's cards, each built from the model with its controls bound to the
// section resource's actions (read once per build).

#include <vector>

#include "settings/sections/mouse_keyboard/model.h"
#include "vyrn_actions/resource.h"
#include "vyrn_ui/widget.h"

namespace vyrn_ui::widget {
class Text;
}

namespace settings::sections::mouse_keyboard {

// Ids of the controls (also their keys in the control document where they have one).
namespace control {
inline constexpr std::string_view kLayout = "input.layout";
inline constexpr std::string_view kKeyRepeat = "input.key_repeat";
inline constexpr std::string_view kComposeKey = "input.compose_key";
inline constexpr std::string_view kCheckSpelling = "text.check_spelling";
inline constexpr std::string_view kAutoCorrect = "text.auto_correct";
inline constexpr std::string_view kAddPicker = "input.source.add_picker";
inline constexpr std::string_view kTouchpadSpeed = "input.touchpad_pointer_speed";
inline constexpr std::string_view kMouseSpeed = "input.mouse_pointer_speed";
inline constexpr std::string_view kAccelProfile = "input.accel_profile";
}  // namespace control

vyrn_ui::WidgetPtr keyboard_card(const MouseKeyboardModel& model,
                                 const vyrn_actions::Resource& section);
// `status` receives the caption that tells of a failed save (empty while none failed).
vyrn_ui::WidgetPtr spelling_card(const vyrn_actions::Resource& section,
                                 vyrn_ui::widget::Text*& status);
vyrn_ui::WidgetPtr input_sources_card(const MouseKeyboardModel& model,
                                      const vyrn_actions::Resource& section);
vyrn_ui::WidgetPtr pointer_card(const MouseKeyboardModel& model,
                                const vyrn_actions::Resource& section);
vyrn_ui::WidgetPtr buttons_card(const MouseKeyboardModel& model,
                                const vyrn_actions::Resource& section);
vyrn_ui::WidgetPtr pen_card();

}  // namespace settings::sections::mouse_keyboard
