/*
 * Small builders that put labels, controls and captions together into the rows, columns and cards
 * of the settings panes. Each takes ownership of the widgets passed in and returns one finished
 * widget, and the larger builders are made from the smaller ones. Nearly all of them keep nothing
 * between calls; tool_button is the exception, as it remembers the last outcome for each button
 * id.
 */
#include "settings/row_builders.h"

#include <string>
#include <unordered_map>

#include "vyrn_ui/widget/button.h"
#include "vyrn_ui/widget/containers.h"
#include "vyrn_ui/widget/display.h"

namespace settings {

using vyrn_ui::widget::Badge;
using vyrn_ui::widget::Column;
using vyrn_ui::widget::Container;
using vyrn_ui::widget::Row;
using vyrn_ui::widget::Spacer;
using vyrn_ui::widget::Text;
using vyrn_ui::widget::TextColor;

namespace {

// Texts made by the builders wrap when their row runs out of room, so a long label never
// pushes its control out of the card.
std::unique_ptr<Text> builder_text(std::string_view text, double size) {
    auto t = Text::new_(std::string(text));
    t->with_size(size).with_wrap(true);
    return t;
}

std::unique_ptr<Text> secondary_text(std::string_view text) {
    auto t = builder_text(text, kCaptionTextSize);
    t->with_color(TextColor::Secondary);
    return t;
}

WidgetPtr column_with_spacing(double spacing, std::vector<WidgetPtr> children) {
    auto col = std::make_unique<Column>();
    col->with_spacing(spacing);
    // Each child is moved out of the list in order; an empty list gives an empty column.
    for (auto& c : children) col->push(std::move(c));
    return col;
}

}  // namespace

WidgetPtr setting_row(std::string_view label, WidgetPtr control) {
    auto row = std::make_unique<Row>();
    // The filling spacer takes the room left between the two, which keeps the label at the start
    // and the control at the end.
    row->push(builder_text(label, kLabelTextSize)).push(Spacer::fill()).push(std::move(control));
    return row;
}

// Unlike setting_row, this puts the control in a container of kControlWidth, so controls in rows
// below one another share one width, and keeps a gap between the parts.
WidgetPtr setting_row_with_gap(std::string_view label, WidgetPtr control) {
    auto row = std::make_unique<Row>();
    row->with_spacing(kGapSpacing);
    row->push(builder_text(label, kLabelTextSize))
        .push(Spacer::fill())
        .push(control_container(std::move(control)));
    return row;
}

WidgetPtr control_container(WidgetPtr control) {
    return container_with_width(kControlWidth, std::move(control));
}

WidgetPtr container_with_width(double width, WidgetPtr child) {
    auto c = Container::with_child(std::move(child));
    // Starts from the container's present style, so that only the width changes.
    vyrn_ui::layout::Style style = c->style();
    style.width = vyrn_ui::layout::Dimension::points(width);
    c->with_style(style);
    return c;
}

WidgetPtr label_value_row(std::string_view label, std::string_view value) {
    // Made without builder_text, so the value is not set to wrap as the label is. It is also the
    // last text in the row, which label_value_text relies on to find it.
    auto v = Text::new_(std::string(value));
    v->with_size(kLabelTextSize);
    return setting_row(label, std::move(v));
}

// Walks the whole subtree and keeps the last Text it meets, so a row of label "Name" and value
// "desk" gives the "desk" text. Returns null when there is no Text; the pointer is borrowed and
// lives only as long as the row.
Text* label_value_text(vyrn_ui::Widget& row) {
    Text* found = nullptr;
    if (auto* t = dynamic_cast<Text*>(&row)) found = t;
    for (vyrn_ui::Widget* c : row.children_mut()) {
        if (Text* t = label_value_text(*c)) found = t;
    }
    return found;
}

WidgetPtr described_setting_row(std::string_view title, std::string_view description,
                                WidgetPtr control) {
    auto row = std::make_unique<Row>();
    row->push(builder_text(title, kLabelTextSize)).push(Spacer::fill()).push(std::move(control));
    auto col = std::make_unique<Column>();
    col->with_spacing(kGapSpacing);
    // The description goes under the whole row, not beside the control, so it has the full width
    // to wrap in.
    col->push(std::move(row)).push(secondary_text(description));
    return col;
}

WidgetPtr contained_described_row(std::string_view title, std::string_view description,
                                  WidgetPtr control) {
    return described_setting_row(title, description, control_container(std::move(control)));
}

WidgetPtr labelled_column(std::string_view label, WidgetPtr child) {
    auto col = std::make_unique<Column>();
    col->with_spacing(kGapSpacing);
    col->push(builder_text(label, kLabelTextSize)).push(std::move(child));
    return col;
}

WidgetPtr gap_column(std::vector<WidgetPtr> children) {
    return column_with_spacing(kGapSpacing, std::move(children));
}

WidgetPtr sized_text(std::string_view text, double size) { return builder_text(text, size); }

WidgetPtr secondary_line(std::string_view text, double size) {
    auto t = builder_text(text, size);
    t->with_color(TextColor::Secondary);
    return t;
}

WidgetPtr section_column(std::vector<WidgetPtr> children) {
    return column_with_spacing(kSectionSpacing, std::move(children));
}

WidgetPtr section_column_wide(std::vector<WidgetPtr> children) {
    return column_with_spacing(kWideSectionSpacing, std::move(children));
}

WidgetPtr caption_text(std::string_view text) { return secondary_text(text); }

WidgetPtr boxed_card(std::string_view title, WidgetPtr child) {
    return vyrn_ui::widget::card::surface(std::string(title), nullptr, std::move(child));
}

// Turns "no printer found" into "No printer found." and leaves "Ready!" as it is. Empty text stays
// empty.
std::string as_sentence(std::string_view text) {
    std::string out(text);
    // Only ASCII a to z are raised, 32 below in the code table: 'n' is 110 and becomes 78, 'N'.
    // The first byte of a longer UTF-8 character is outside that range and stays untouched.
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 32);
    if (!out.empty() && out.back() != '.' && out.back() != '!' && out.back() != '?') out += '.';
    return out;
}

WidgetPtr unavailable_card(std::string_view title, std::string_view missing,
                           std::string_view explanation) {
    std::vector<WidgetPtr> parts;
    parts.push_back(sized_text(as_sentence(missing), 13));
    // Left out when empty, so the card does not end in a blank line with a gap above it.
    if (!explanation.empty()) parts.push_back(caption_text(explanation));
    return boxed_card(title, gap_column(std::move(parts)));
}

WidgetPtr boxed_card_with_summary(std::string_view title, WidgetPtr summary, WidgetPtr child) {
    return vyrn_ui::widget::card::surface(std::string(title), std::move(summary), std::move(child));
}

WidgetPtr boxed_badge(std::string_view text, vyrn_ui::Color color) {
    return Badge::with_color(std::string(text), color);
}

WidgetPtr boxed_tone_badge(std::string_view text, vyrn_ui::Tone tone) {
    return Badge::with_tone(std::string(text), tone);
}

WidgetPtr button_row(std::vector<WidgetPtr> buttons) {
    auto row = Row::new_();
    row->with_spacing(8);
    for (auto& b : buttons) row->push(std::move(b));
    // The spacer at the end takes the remaining width, so the buttons stay together at the start
    // of the row.
    row->push(Spacer::fill());
    return row;
}

WidgetPtr tool_button(std::unique_ptr<vyrn_ui::widget::Button> button,
                      std::function<std::expected<void, std::string>()> open, std::string started) {
    // The last outcome of each such button, kept while the program runs: a pane that builds
    // its tree again shows it again.
    static std::unordered_map<std::string, std::string> outcomes;
    // Read before the button is moved away below. The id is also the key of the stored outcome, so
    // buttons with the same id share one.
    const std::string id = button->id();
    // The first lookup of an id adds an empty string, so the line is blank until the button has
    // been pressed.
    auto outcome = vyrn_ui::widget::Text::new_(outcomes[id]);
    outcome->with_size(kCaptionTextSize)
        .with_color(vyrn_ui::widget::TextColor::Secondary)
        .with_wrap(true);
    // The line lives beside the button in one column: the press that fills it is the button's.
    vyrn_ui::widget::Text* line = outcome.get();
    auto pressed = vyrn_ui::widget::Button::for_control(
        std::move(button), [line, id, open = std::move(open), started = std::move(started)] {
            // Runs within the press, so the line changes only once open has returned. An error
            // "not installed" is shown as "not installed."; success shows the started text as
            // given.
            auto r = open();
            outcomes[id] = r ? started : r.error() + ".";
            line->set_text(outcomes[id]);
        });
    auto column = Column::new_();
    column->with_spacing(kGapSpacing);
    column->push(std::move(pressed)).push(std::move(outcome));
    return column;
}

WidgetPtr boxed_spacer(int step) {
    // Four units a step in both directions: step 3 gives 12 by 12, and a negative step gives 0.
    double d = 4.0 * std::max(0, step);
    return Spacer::fixed(d, d);
}

}  // namespace settings
