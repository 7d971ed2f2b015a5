#pragma once
// The time-zone map: the zones the tz database places geographically (its zone table), drawn
// as dots on an equirectangular world; a click or Enter on a dot chooses that zone through the
// Time & Date section's "timezone" action. The map never guesses where the person is: it only
// offers zones the time service also accepts.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vyrn_actions/binding.h"
#include "vyrn_ui/widget/control.h"

namespace settings::sections::time_date {

// One placed zone: "America/Argentina/Buenos_Aires" is region "America", city
// "Argentina · Buenos Aires", at millionths of a degree (north and east positive).
struct ZoneEntry {
    std::string id;
    std::string region;
    std::string city;
    std::int32_t latitude = 0;
    std::int32_t longitude = 0;
    friend bool operator==(const ZoneEntry&, const ZoneEntry&) = default;
};

// "+DDMM" or "+DDMMSS" (a latitude, D = 2 digits) or "+DDDMM[SS]" (a longitude, D = 3) in
// degrees, signed; nothing when malformed or out of range.
std::optional<double> parse_coordinate(std::string_view text, bool latitude);
// One line of the zone table (codes, coordinates, id, comments; tab-separated) as an entry,
// when its id is `known` and not yet `taken` (which it then joins).
std::optional<ZoneEntry> parse_zone_line(std::string_view line, const std::set<std::string>& known,
                                         std::set<std::string>& taken);
// West to east, then north to south, then by id.
void sort_zones(std::vector<ZoneEntry>& zones);
// The table text's entries for the known zones, sorted.
std::vector<ZoneEntry> parse_zone_table(std::string_view text,
                                        const std::vector<std::string>& known);

// $TZDIR when set, else /usr/share/zoneinfo.
std::filesystem::path zone_table_dir();
// zone1970.tab of `dir`, else zone.tab (the first that reads whole as UTF-8 text); empty when
// neither does.
std::vector<ZoneEntry> read_zone_table(const std::vector<std::string>& known,
                                       const std::filesystem::path& dir);
std::vector<ZoneEntry> read_zone_table(const std::vector<std::string>& known);

class TimeZoneMap : public vyrn_ui::widget::ControlBase {
  public:
    static constexpr double kHitRadius = 11.0;
    static constexpr double kHeight = 176.0;
    static constexpr std::string_view kId = "time.timezone-map";
    static constexpr std::string_view kLabel = "Time-zone map";
    static constexpr std::string_view kUnavailable =
        "Map coordinates are unavailable; use the selector above.";

    TimeZoneMap(std::vector<ZoneEntry> zones, std::string selected,
                std::optional<vyrn_actions::ActionBinding<std::string>> binding);

    const std::vector<ZoneEntry>& zones() const { return zones_; }
    const std::string& selected() const { return selected_; }
    std::optional<std::size_t> cursor() const { return cursor_; }
    std::optional<std::size_t> hover() const { return hover_; }

    // The drawing area inside the widget's rectangle: insets 10 left, top and right and 34 at
    // the bottom (for the caption), at least 1 × 1.
    vyrn_ui::Rect map_rect() const;
    // Where a zone's dot is; (0, 0) for an index outside the list.
    vyrn_ui::Point project(std::size_t index) const;
    // The nearest dot within the hit radius of `p` (the bound included), the first in order
    // among equals; nothing outside the widget.
    std::optional<std::size_t> hit_test(vyrn_ui::Point p) const;
    std::optional<std::size_t> index_of_selected() const;
    // Moves the keyboard highlight to the nearest zone in a direction (dx, dy of -1, 0, 1; y
    // grows southwards), weighing the sideways distance 2.5 times; longitudes do not wrap.
    void step_cursor(int dx, int dy);
    // Chooses a zone: emits the choice unless it is already the selected one.
    void select_zone(std::size_t index);
    // The caption under the map: the zone pointed at or highlighted, else the selected one.
    std::string caption() const;

    std::string_view type_name() const override {
        return "settings::panes::time_date::TimeZoneMap";
    }
    std::string_view short_type_name() const override { return "TimeZoneMap"; }
    std::optional<std::string> widget_id() const override { return std::string(kId); }
    void build_layout(vyrn_ui::LayoutPass& pass) override;
    void draw(vyrn_ui::DrawContext& ctx) override;
    void handle_event(vyrn_ui::EventContext& ctx) override;
    std::optional<vyrn_ui::CursorKind> cursor_at(vyrn_ui::Point p) const override;
    std::optional<std::string> tooltip() const override;
    std::optional<std::pair<vyrn_ui::Rect, std::string>> tooltip_at(
        vyrn_ui::Point p) const override;
    bool is_focusable() const override { return !zones_.empty(); }
    void set_focus(bool focused) override;
    std::optional<vyrn_ui::AccessibilityNode> accessibility() const override;
    bool perform_action(vyrn_ui::AccessibilityAction action) override;
    void adopt_live_state(vyrn_ui::widget::ControlBase& old) override;

  private:
    // The score of zone `i` as the next one from `from` in the direction, when it lies that way.
    std::optional<double> arrow_candidate(std::size_t i, std::size_t from, int dx, int dy) const;

    std::vector<ZoneEntry> zones_;
    std::string selected_;
    std::optional<std::size_t> cursor_;
    std::optional<std::size_t> hover_;
    vyrn_ui::Point pointer_{};
    std::optional<vyrn_actions::ActionBinding<std::string>> action_;
};

}  // namespace settings::sections::time_date
