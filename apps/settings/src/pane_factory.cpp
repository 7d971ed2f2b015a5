#include "settings/pane_factory.h"

#include "settings/section_registry.h"
#include "settings/settings_app.h"
#include "settings/sidebar.h"
#include "vyrn_ui/widget/containers.h"

namespace settings {

using namespace vyrn_ui;
using vyrn_ui::widget::Column;
using vyrn_ui::widget::Container;
using vyrn_ui::widget::Scrollable;

double pane_max_width(Section section) {
    // One comfortable reading column, centred, in every pane: on a wide window a label stays
    // near its control. A section's row may ask for a narrower one.
    const double own = section_row(section).pane_max_width;
    return own > 0.0 ? own : kPaneMaxWidth;
}

std::optional<float> region_available_width(std::optional<double> content_left,
                                            std::optional<double> content_right) {
    if (!content_left || !content_right || !(*content_right > *content_left)) return std::nullopt;
    return float(std::max(0.0, *content_right - *content_left - 72.0));
}

WidgetPtr wrap_pane(Section section, WidgetPtr pane) {
    auto column = Column::new_();
    column->with_padding(24).with_spacing(16).with_padding_axes(24, 24);
    column->push(pane_header(section.title(), section.description()));
    column->push(std::move(pane));
    auto limited = Container::with_child(std::move(column));
    layout::Style s;
    s.direction = layout::Direction::Column;
    s.align_items = layout::Align::Stretch;
    s.width = layout::Dimension::percent(1.0);
    s.max_width = layout::Dimension::points(pane_max_width(section));
    limited->with_style(s);
    auto centred = Container::with_child(std::move(limited));
    layout::Style c;
    c.direction = layout::Direction::Column;
    c.align_items = layout::Align::Center;
    centred->with_style(c);
    return Container::with_child(Scrollable::with_child(std::move(centred)));
}

WidgetPtr SettingsApp::build_pane() {
    return wrap_pane(selected_, section_row(selected_).pane(*this));
}

}  // namespace settings
