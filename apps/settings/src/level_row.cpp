/*
 * Builds a row with a slider and its value as a percentage, and keeps the two in step. The text is
 * refreshed after construction, after each sync and after each event, since these are the points
 * where the slider may have moved.
 */
#include "settings/level_row.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "settings/panes/bindings.h"
#include "settings/row_builders.h"
#include "vyrn_ui/frame.h"

namespace settings {

using vyrn_ui::widget::Slider;
using vyrn_ui::widget::Text;

// Goes through the shortest decimal text of the float, so 0.1f becomes 0.1 and not 0.10000000149.
double decimal_level(float level) {
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, level);
    double value = level;
    std::from_chars(text, written.ptr, value);
    return value;
}

std::string percentage_text(double level) {
    // In single precision, as the levels were first shown: 0.005 reads "1", never "0".
    const float pct = float(level) * 100.0f;
    const float rounded = std::round(pct);  // half away from zero
    // Replaces negative zero: -0.001 rounds to -0, which would print as "-0".
    return fmt::format("{}", rounded == 0.0f ? 0.0f : rounded);
}

std::unique_ptr<LevelRow> level_row(double value, std::string key, std::string id,
                                    std::string label,
                                    std::optional<vyrn_actions::ActionBinding<double>> binding,
                                    const char* message) {
    auto s = Slider::new_(value, std::move(key));
    s->with_id(std::move(id)).with_label(std::move(label));
    s->on_action(panes::expect_binding(std::move(binding), message));
    return LevelRow::new_(std::move(s));
}

// The raw pointers are taken before ownership moves into the row, which then keeps both widgets
// alive.
LevelRow::LevelRow(std::unique_ptr<Slider> slider) : slider_(slider.get()) {
    auto text = Text::new_("");
    text->with_size(kLabelTextSize).with_color(vyrn_ui::widget::TextColor::Secondary);
    text->with_align(vyrn_ui::TextAlign::End);
    value_ = text.get();
    with_spacing(8);
    push(std::move(slider)).push(container_with_width(44, std::move(text)));
    show_value();
}

void LevelRow::sync(vyrn_ui::SyncContext& ctx) {
    Row::sync(ctx);
    show_value();
}

void LevelRow::handle_event(vyrn_ui::EventContext& ctx) {
    Row::handle_event(ctx);
    show_value();
}

void LevelRow::show_value() {
    std::string t = percentage_text(std::clamp(slider_->value(), 0.0, 1.0)) + "%";
    // Setting the text only on a change avoids needless updates of the label.
    if (t != value_->text()) value_->set_text(std::move(t));
}

}  // namespace settings
