#include "settings/pane_factory.h"

#include <utility>

#include "settings/panes/save_problem.h"
#include "settings/panes/section_pane.h"
#include "settings/row_builders.h"
#include "settings/section_registry.h"
#include "settings/settings_app.h"
#include "settings/sidebar.h"
#include "vyrn_ui/scene.h"
#include "vyrn_ui/widget/containers.h"
#include "vyrn_ui/widget/display.h"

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

namespace {

// `child` in a column at most `max_width` wide, centred in the width it is given: the pane's
// content and the bar under it line up.
WidgetPtr centred_column(WidgetPtr child, double max_width, layout::Edges padding = {}) {
    auto limited = Container::with_child(std::move(child));
    layout::Style l;
    l.direction = layout::Direction::Column;
    l.align_items = layout::Align::Stretch;
    l.width = layout::Dimension::percent(1.0);
    l.max_width = layout::Dimension::points(max_width);
    l.padding = padding;
    limited->with_style(l);
    auto centred = Container::with_child(std::move(limited));
    layout::Style c;
    c.direction = layout::Direction::Column;
    c.align_items = layout::Align::Center;
    centred->with_style(c);
    return centred;
}

// A bar under the pane's scroller that says a change was not saved. The pane scrolls; the bar
// does not, so the notice is in view wherever the person made the change. It takes no room
// while there is nothing to say.
class SaveNoticeBar final : public widget::ContainerBase {
  public:
    SaveNoticeBar(double max_width, std::function<std::string()> problem)
        : problem_(std::move(problem)) {
        auto text = widget::Text::new_("");
        text->with_size(kLabelTextSize).with_color(widget::TextColor::Critical).with_wrap(true);
        text_ = text.get();
        append(centred_column(std::move(text), max_width, layout::Edges::axes(24.0, 12.0)));
        style_.direction = layout::Direction::Column;
        style_.align_items = layout::Align::Stretch;
        style_.flex_shrink = 0.0;
        style_.border.top = 1.0;
    }

    std::string_view type_name() const override { return "settings::SaveNoticeBar"; }
    std::string_view short_type_name() const override { return "SaveNoticeBar"; }

    void sync(SyncContext& ctx) override {
        std::string now = problem_ ? problem_() : std::string();
        if (now != shown_) {
            // Shown or gone: the bar's own node changes, not only its text's size.
            if (now.empty() != shown_.empty()) structure_dirty_ = true;
            shown_ = std::move(now);
            text_->set_text(shown_);
            ctx.request_layout();
        }
        ContainerBase::sync(ctx);
    }
    void build_layout(LayoutPass& pass) override {
        layout::Style s = style_;
        s.display_none = shown_.empty();
        build_node(pass, s);
    }
    void apply_layout(const LayoutResults& results, Point origin) override {
        place(results, origin);
    }
    void draw(DrawContext& ctx) override {
        if (shown_.empty()) return;
        const auto& pal = ctx.theme.palette();
        ctx.scene.fill_rect(rect_, pal.window.mix(pal.tone_critical, 0.12));
        ctx.scene.fill_rect(Rect{rect_.x0, rect_.y0, rect_.x1, rect_.y0 + 1.0},
                            pal.tone_critical.with_alpha(0.5));
        draw_children(ctx);
    }

  private:
    std::function<std::string()> problem_;
    std::string shown_;
    widget::Text* text_ = nullptr;
};

}  // namespace

WidgetPtr wrap_pane(Section section, WidgetPtr pane, std::function<std::string()> save_problem) {
    auto column = Column::new_();
    column->with_padding(24).with_spacing(16).with_padding_axes(24, 24);
    column->push(pane_header(section.title(), section.description()));
    column->push(std::move(pane));
    auto area = Column::new_();
    layout::Style a;
    a.direction = layout::Direction::Column;
    a.align_items = layout::Align::Stretch;
    a.flex_grow = 1.0;
    a.min_height = layout::Dimension::points(0.0);
    area->with_style(a);
    area->push(Scrollable::with_child(centred_column(std::move(column), pane_max_width(section))));
    area->push(std::make_unique<SaveNoticeBar>(pane_max_width(section), std::move(save_problem)));
    return Container::with_child(std::move(area));
}

WidgetPtr SettingsApp::build_pane() {
    WidgetPtr pane = section_row(selected_).pane(*this);
    // The pane that says when its changes were not saved, found once: the pane factory may
    // have put it in a box.
    panes::SaveProblemSource* saves = nullptr;
    std::function<void(Widget&)> find = [&](Widget& w) {
        if (!saves) saves = dynamic_cast<panes::SaveProblemSource*>(&w);
        if (!saves) w.for_each_child(find);
    };
    find(*pane);
    return wrap_pane(selected_, std::move(pane), [this, saves] {
        if (lost_save_) return panes::not_saved_text(*lost_save_);
        return saves ? saves->save_problem() : std::string();
    });
}

}  // namespace settings
