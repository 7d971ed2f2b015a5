#pragma once
// The navigation column (22 section rows in five captioned groups, or the "Results" group
// while a search text is set) and the pane header above every pane.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/sections.h"
#include "settings/shell_cells.h"
#include "vyrn_ui/frame.h"
#include "vyrn_ui/text.h"
#include "vyrn_ui/theme.h"
#include "vyrn_ui/widget.h"

namespace settings {

// Which row of one navigation column Tab stops at, so the column is one stop and the arrow
// keys move within it: the focused row, else the home row (the selected section's, or the
// first row when the selected section is not listed).
struct NavTabStop {
    Section home;
    std::optional<Section> focused;
};

// One section in the sidebar. Choosing it (click, Enter or Space while focused, or the
// accessible default action) publishes its section into the root widget's request cell; the
// root widget switches the pane and rebuilds the column.
class SidebarRow : public vyrn_ui::Widget {
  public:
    SidebarRow(Section section, bool active, SectionRequestCell request_cell);

    Section section() const { return section_; }
    bool active() const { return active_; }
    bool hovered() const { return hovered_; }
    bool pressed() const { return pressed_; }
    void request_pane() const;
    // Makes the row one of a column that shares a single Tab stop.
    SidebarRow& with_tab_stop(std::shared_ptr<NavTabStop> stop);
    // The group header above the first row of a group: shown whenever the row is brought into
    // view from below it, so the header never stays half hidden at the top of the list.
    SidebarRow& with_header(const vyrn_ui::Widget* header);
    const vyrn_ui::Widget* header() const { return header_; }

    std::string_view type_name() const override { return "settings::sidebar::SidebarRow"; }
    std::string_view short_type_name() const override { return "SidebarRow"; }
    std::optional<std::string> widget_id() const override;
    void build_layout(vyrn_ui::LayoutPass& pass) override;
    void apply_layout(const vyrn_ui::LayoutResults& results, vyrn_ui::Point origin) override;
    void draw(vyrn_ui::DrawContext& ctx) override;
    void handle_event(vyrn_ui::EventContext& ctx) override;
    vyrn_ui::Rect get_rect() const override { return rect_; }
    std::optional<vyrn_ui::CursorKind> cursor_at(vyrn_ui::Point p) const override;
    // Every row takes the focus from a click or an arrow key; Tab stops only at the column's
    // stop (a row outside a column always).
    bool is_focusable() const override;
    bool is_enabled() const override { return true; }
    void set_focus(bool focused) override;
    bool is_focused() const override { return focused_; }
    std::optional<vyrn_ui::AccessibilityNode> accessibility() const override;
    bool perform_action(vyrn_ui::AccessibilityAction action) override;
    bool perform_action_with_context(vyrn_ui::AccessibilityAction action,
                                     const vyrn_actions::ActionContext& ctx) override;
    bool perform_named_action(std::string_view name, vyrn_ui::AccessibilityAction action) override;
    std::optional<std::string> get_state() const override;

    // Size for the known or available width (also used by draw with the row's own width).
    vyrn_ui::Size measure_for(vyrn_ui::TextRenderer& text, std::optional<double> known_width,
                              std::optional<double> known_height,
                              vyrn_ui::layout::AvailableSpace available_width) const;
    // The title's width limit for a row of width `w` (none: the width is not known).
    static double title_limit(std::optional<double> w);

  private:
    vyrn_ui::TextStyle text_style() const;

    vyrn_ui::Rect rect_;
    SectionRequestCell request_cell_;
    float font_size_ = 14.0f;
    Section section_;
    bool active_;
    bool hovered_ = false;
    bool pressed_ = false;
    bool focused_ = false;
    std::shared_ptr<NavTabStop> tab_stop_;
    const vyrn_ui::Widget* header_ = nullptr;
};

// The look of a sidebar row for its state.
struct SelectionTier {
    vyrn_ui::Color fill;
    double scale = 1.0;
    std::optional<vyrn_ui::Color> outline;
    bool inner_ring = false;
    vyrn_ui::Color ring;
};
SelectionTier selection_tier(const vyrn_ui::Theme& theme, bool active, bool hovered, bool pressed);

// The whole navigation column for the selected section and the search text.
vyrn_ui::WidgetPtr build_nav_column(Section selected, std::string_view query,
                                    const SectionRequestCell& request_cell);
// The sections listed for a search text, in sidebar order: those that match the trimmed text,
// or none for a blank one.
std::vector<Section> nav_matches(std::string_view query);
// The section Enter in the search field opens: among the matches, the one whose title is what
// was typed, else whose title starts with it, else contains it, else the first listed (a title
// typed whole also matches other sections' keywords, which come earlier in the list).
std::optional<Section> nav_best_match(std::string_view query);
// The rows of a navigation column, top to bottom.
std::vector<SidebarRow*> nav_rows(vyrn_ui::Widget& nav);
// One captioned group: the upper-cased label above the rows.
vyrn_ui::WidgetPtr nav_group_header(std::string_view label, std::vector<vyrn_ui::WidgetPtr> rows);
// "SETTINGS", the title and the description, above a pane.
vyrn_ui::WidgetPtr pane_header(std::string_view title, std::string_view description);

// The text shown in the "Results" group when nothing matches the trimmed query.
std::string no_match_caption(std::string_view trimmed_query);

}  // namespace settings
