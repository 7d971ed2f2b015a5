#pragma once
// The row and section builders every pane lays out its controls with, so that all settings
// rows share one shape: label on the left, free space, control on the right; an optional
// description under it; rows stacked in columns with fixed spacing; titled cards around groups.
//
// Texts are copied into the widgets; child widgets are taken over.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vyrn_ui/theme.h"
#include "vyrn_ui/widget.h"

namespace vyrn_ui::widget {
class Button;
class Text;
}  // namespace vyrn_ui::widget

namespace settings {

using vyrn_ui::WidgetPtr;

inline constexpr double kLabelTextSize = 13.0;
inline constexpr double kCaptionTextSize = 12.0;
inline constexpr double kSectionTitleTextSize = 24.0;
inline constexpr double kControlWidth = 220.0;
inline constexpr double kGapSpacing = 4.0;
inline constexpr double kSectionSpacing = 12.0;
inline constexpr double kWideSectionSpacing = 24.0;

// label | flexible space | control (the control keeps its own width).
WidgetPtr setting_row(std::string_view label, WidgetPtr control);
// label | flexible space | control in a 220-wide container; spacing 4.
WidgetPtr setting_row_with_gap(std::string_view label, WidgetPtr control);
WidgetPtr control_container(WidgetPtr control);
WidgetPtr container_with_width(double width, WidgetPtr child);
// setting_row with the value as a 13-point text.
WidgetPtr label_value_row(std::string_view label, std::string_view value);
// The value text of a label/value row (its last text), for a pane that updates it in place.
vyrn_ui::widget::Text* label_value_text(vyrn_ui::Widget& row);
// A row of title | space | control, and the description under it in the secondary tone.
WidgetPtr described_setting_row(std::string_view title, std::string_view description,
                                WidgetPtr control);
WidgetPtr contained_described_row(std::string_view title, std::string_view description,
                                  WidgetPtr control);
// The label above the child.
WidgetPtr labelled_column(std::string_view label, WidgetPtr child);
// Children in order, 12 apart (24 for the wide kind); an empty list is an empty column.
WidgetPtr section_column(std::vector<WidgetPtr> children);
// Children 4 apart: a title and the lines that belong to it.
WidgetPtr gap_column(std::vector<WidgetPtr> children);
// A text of this size that wraps; the secondary tone for the small lines under a title.
WidgetPtr sized_text(std::string_view text, double size);
WidgetPtr secondary_line(std::string_view text, double size);
WidgetPtr section_column_wide(std::vector<WidgetPtr> children);
// A 12-point text in the secondary tone.
WidgetPtr caption_text(std::string_view text);
// A titled card around the child (with a summary widget beside the title).
WidgetPtr boxed_card(std::string_view title, WidgetPtr child);
WidgetPtr boxed_card_with_summary(std::string_view title, WidgetPtr summary, WidgetPtr child);
WidgetPtr boxed_badge(std::string_view text, vyrn_ui::Color color);
WidgetPtr boxed_tone_badge(std::string_view text, vyrn_ui::Tone tone);
// A part of a page whose service is missing: the titled card ("Network unavailable"), what is
// missing as a sentence ("NetworkManager is not running."), and what still works or how to get
// it back in the secondary tone. It holds no control.
WidgetPtr unavailable_card(std::string_view title, std::string_view missing,
                           std::string_view explanation);
// "NetworkManager is not running." from "NetworkManager is not running": the first letter
// upper-cased and a full stop added when it has none.
std::string as_sentence(std::string_view text);
// Buttons in a row, 8 apart, then free space.
WidgetPtr button_row(std::vector<WidgetPtr> buttons);
// A fixed gap of `step` steps (4 logical pixels each) in both directions.
WidgetPtr boxed_spacer(int step);

// A button that opens another program, published as a control of its own, with the outcome of
// its last press under it: `started` once the program was started, else why it could not be.
// The line keeps its place while empty, so nothing moves when the outcome comes.
WidgetPtr tool_button(std::unique_ptr<vyrn_ui::widget::Button> button,
                      std::function<std::expected<void, std::string>()> open, std::string started);

}  // namespace settings
