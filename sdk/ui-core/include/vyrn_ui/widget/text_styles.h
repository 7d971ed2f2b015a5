#pragma once
// The sizes and weights the toolkit's widgets write in, in one place: the widgets take theirs
// from here, and a program names them so that their fonts are found while its window is set up
// (LaunchDescriptor::text_styles).

#include <vector>

#include "vyrn_ui/text.h"

namespace vyrn_ui::widget::text_styles {

inline TextStyle sized(double size, FontWeight weight = FontWeight::Regular) {
    TextStyle s;
    s.size = size;
    s.weight = weight;
    return s;
}

inline TextStyle title() { return sized(22.0, FontWeight::Semibold); }
inline TextStyle heading() { return sized(15.0, FontWeight::Semibold); }
inline TextStyle caption() { return sized(12.5); }
inline TextStyle badge() { return sized(12.0, FontWeight::Medium); }
inline TextStyle button_label() { return sized(13.5, FontWeight::Medium); }
// A dropdown's shown choice and its list's options.
inline TextStyle option() { return sized(13.5); }
// A recorded shortcut; the recorder's prompt and "Disabled" are in the regular weight.
inline TextStyle shortcut() { return sized(13.0, FontWeight::Medium); }

// The body text's style and each of the above.
inline std::vector<TextStyle> all() {
    return {TextStyle{}, title(),        heading(), caption(),
            badge(),     button_label(), option(),  shortcut()};
}

}  // namespace vyrn_ui::widget::text_styles
