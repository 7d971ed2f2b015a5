#pragma once
// The pane factory's pieces that callers other than the root widget use. The factory itself
// is SettingsApp::build_pane: the selected section's pane under its header, in a scrolling
// column.

#include <functional>
#include <optional>
#include <string>

#include "settings/sections.h"
#include "vyrn_ui/widget.h"

namespace settings {

namespace panes {
class PendingApplySource;
}

// The widest the content column of a pane grows (header and cards with their padding); wider
// windows centre it.
inline constexpr double kPaneMaxWidth = 760.0;
double pane_max_width(Section section);
// The width handed to the Region & Formats pane for a shell content area (none without one).
std::optional<float> region_available_width(std::optional<double> content_left,
                                            std::optional<double> content_right);
// The content widget around a built pane: header, pane, column, width limit, centring,
// Scrollable; under the scroller a bar that says what `save_problem` answers (nothing while it
// answers an empty text), else what `pending` says waits to be applied, with a button that
// applies it, else what the window's `notice` says; all asked on every pass.
vyrn_ui::WidgetPtr wrap_pane(Section section, vyrn_ui::WidgetPtr pane,
                             std::function<std::string()> save_problem = {},
                             panes::PendingApplySource* pending = nullptr,
                             panes::PendingApplySource* notice = nullptr);

}  // namespace settings
