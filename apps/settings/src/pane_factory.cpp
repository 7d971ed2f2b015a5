#include "settings/pane_factory.h"

#include <utility>

#include "settings/panes/pending_apply.h"
#include "settings/panes/save_problem.h"
#include "settings/panes/section_pane.h"
#include "settings/row_builders.h"
#include "settings/section_registry.h"
#include "settings/settings_app.h"
#include "settings/sidebar.h"
#include "vyrn_ui/scene.h"
#include "vyrn_ui/widget/button.h"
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

// A box whose child, while hidden, takes no room and is not there for the focus, the pointer or
// assistive technology; it keeps its state (the focus a button had comes back with it, unless
// the person put the focus elsewhere meanwhile).
class Hideable final : public widget::ContainerBase {
  public:
    explicit Hideable(WidgetPtr child, layout::Style style) {
        append(std::move(child));
        style_ = style;
    }
    std::string_view type_name() const override { return "settings::Hideable"; }
    std::string_view short_type_name() const override { return "Hideable"; }
    void set_hidden(bool hidden) {
        if (hidden == hidden_) return;
        hidden_ = hidden;
        structure_dirty_ = true;
    }
    std::vector<const Widget*> children() const override {
        return hidden_ ? std::vector<const Widget*>{} : ContainerBase::children();
    }
    std::vector<Widget*> children_mut() override {
        return hidden_ ? std::vector<Widget*>{} : ContainerBase::children_mut();
    }
    void for_each_child(const std::function<void(Widget&)>& visit) override {
        if (!hidden_) ContainerBase::for_each_child(visit);
    }
    void handle_event(EventContext& ctx) override {
        if (!hidden_) ContainerBase::handle_event(ctx);
    }
    void build_layout(LayoutPass& pass) override {
        layout::Style s = style_;
        s.display_none = hidden_;
        build_node(pass, s);
    }
    void apply_layout(const LayoutResults& results, Point origin) override {
        place(results, origin);
    }
    void draw(DrawContext& ctx) override {
        if (!hidden_) draw_children(ctx);
    }

  private:
    bool hidden_ = false;
};

// A bar under the pane's scroller. The pane scrolls; the bar does not, so what it says is in
// view wherever the person made the change: that a change was not saved, or else what waits
// for the person at a card far down the pane, with buttons that press that card's. It takes no
// room while there is nothing to say.
class PaneBar final : public widget::ContainerBase {
  public:
    PaneBar(double max_width, std::function<std::string()> problem,
            panes::PendingApplySource* pending, panes::PendingApplySource* notice)
        : problem_(std::move(problem)), pending_(pending), notice_(notice) {
        auto text = widget::Text::new_("");
        text->with_size(kLabelTextSize).with_wrap(true);
        text_ = text.get();
        auto row = widget::Row::new_();
        row->with_spacing(12);
        layout::Style grow;
        grow.flex_grow = 1.0;
        grow.flex_shrink = 1.0;
        grow.align_self = layout::Align::Center;
        auto line = Container::with_child(std::move(text));
        line->with_style(grow);
        row->push(std::move(line));
        // Made once and relabelled, so the focus stays on the button the flow goes on with
        // (Apply becomes Keep).
        for (std::size_t i = 0; (pending_ || notice_) && i < std::size(buttons_); ++i) {
            auto button = widget::Button::new_("settings.pane-bar." + std::to_string(i), "");
            button->with_variant(i == 0 ? widget::ButtonVariant::Primary
                                        : widget::ButtonVariant::Standard);
            button->with_on_press([this, i] {
                if (i < shown_.buttons.size() && shown_from_)
                    shown_from_->press_pane_button(shown_.buttons[i].pane_button);
            });
            buttons_[i].button = button.get();
            layout::Style b;
            b.flex_shrink = 0.0;
            b.align_self = layout::Align::Center;
            auto box = std::make_unique<Hideable>(std::move(button), b);
            box->set_hidden(true);
            buttons_[i].box = box.get();
            row->push(std::move(box));
        }
        layout::Style whole;
        whole.direction = layout::Direction::Column;
        whole.align_items = layout::Align::Stretch;
        auto content = std::make_unique<Hideable>(
            centred_column(std::move(row), max_width, layout::Edges::axes(24.0, 12.0)), whole);
        content->set_hidden(true);
        content_ = content.get();
        append(std::move(content));
        style_.direction = layout::Direction::Column;
        style_.align_items = layout::Align::Stretch;
        style_.flex_shrink = 0.0;
        style_.border.top = 1.0;
    }

    std::string_view type_name() const override { return "settings::PaneBar"; }
    std::string_view short_type_name() const override { return "PaneBar"; }

    void sync(SyncContext& ctx) override {
        // A change that was not saved is said first, then what waits in the pane, then the
        // window's own notice.
        panes::PendingApply now;
        now.text = problem_ ? problem_() : std::string();
        const bool critical = !now.text.empty();
        panes::PendingApplySource* from = nullptr;
        for (panes::PendingApplySource* source : {pending_, notice_}) {
            if (critical || !now.text.empty() || !source) continue;
            now = source->pending_apply();
            if (!now.text.empty()) from = source;
        }
        if (now != shown_ || critical != critical_ || from != shown_from_) {
            // What is shown or hidden marks itself (Hideable): only sizes and texts change here.
            shown_ = std::move(now);
            shown_from_ = from;
            critical_ = critical;
            text_->set_text(shown_.text);
            text_->with_color(critical_ ? widget::TextColor::Critical : widget::TextColor::Primary);
            content_->set_hidden(shown_.text.empty());
            for (std::size_t i = 0; i < std::size(buttons_); ++i) {
                if (!buttons_[i].button) continue;
                buttons_[i].box->set_hidden(i >= shown_.buttons.size());
                if (i >= shown_.buttons.size()) continue;
                buttons_[i].button->set_label(shown_.buttons[i].label);
                buttons_[i].button->with_accessible_name(shown_.buttons[i].name);
            }
            ctx.request_layout();
        }
        ContainerBase::sync(ctx);
    }
    void build_layout(LayoutPass& pass) override {
        layout::Style s = style_;
        s.display_none = shown_.text.empty();
        build_node(pass, s);
    }
    void apply_layout(const LayoutResults& results, Point origin) override {
        place(results, origin);
    }
    void draw(DrawContext& ctx) override {
        if (shown_.text.empty()) return;
        const auto& pal = ctx.theme.palette();
        const Color tone = critical_        ? pal.tone_critical
                           : shown_.warning ? pal.tone_warning
                                            : pal.accent;
        ctx.scene.fill_rect(rect_, pal.window.mix(tone, 0.12));
        ctx.scene.fill_rect(Rect{rect_.x0, rect_.y0, rect_.x1, rect_.y0 + 1.0},
                            tone.with_alpha(0.5));
        draw_children(ctx);
    }

  private:
    struct BarButton {
        widget::Button* button = nullptr;
        Hideable* box = nullptr;
    };
    std::function<std::string()> problem_;
    panes::PendingApplySource* pending_ = nullptr;
    panes::PendingApplySource* notice_ = nullptr;
    panes::PendingApply shown_;
    // The source of what is shown: the bar's buttons press its buttons.
    panes::PendingApplySource* shown_from_ = nullptr;
    bool critical_ = false;
    widget::Text* text_ = nullptr;
    Hideable* content_ = nullptr;
    BarButton buttons_[2];
};

}  // namespace

WidgetPtr wrap_pane(Section section, WidgetPtr pane, std::function<std::string()> save_problem,
                    panes::PendingApplySource* pending, panes::PendingApplySource* notice) {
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
    area->push(std::make_unique<PaneBar>(pane_max_width(section), std::move(save_problem), pending,
                                         notice));
    return Container::with_child(std::move(area));
}

WidgetPtr SettingsApp::build_pane() {
    WidgetPtr pane = section_row(selected_).pane(*this);
    // The pane that says when its changes were not saved, and the one whose changes wait for
    // a button, found once: the pane factory may have put it in a box.
    panes::SaveProblemSource* saves = nullptr;
    panes::PendingApplySource* pending = nullptr;
    std::function<void(Widget&)> find = [&](Widget& w) {
        if (!saves) saves = dynamic_cast<panes::SaveProblemSource*>(&w);
        if (!pending) pending = dynamic_cast<panes::PendingApplySource*>(&w);
        if (!saves || !pending) w.for_each_child(find);
    };
    find(*pane);
    return wrap_pane(
        selected_, std::move(pane),
        [this, saves] {
            if (lost_save_) return panes::not_saved_text(*lost_save_);
            return saves ? saves->save_problem() : std::string();
        },
        pending, &kept_aside_);
}

}  // namespace settings
