// The Time & Date pane: its four cards over the model.

#include "sections/time_date/pane.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "sections/time_date/resources.h"
#include "settings/panes/bindings.h"
#include "settings/panes/controls.h"
#include "settings/preference_record.h"
#include "settings/row_builders.h"
#include "vyrn_ui/widget/dropdown.h"
#include "vyrn_ui/widget/toggle.h"

namespace settings::sections::time_date {

using panes::expect_binding;
using vyrn_ui::WidgetPtr;
using vyrn_ui::widget::Dropdown;
using vyrn_ui::widget::Text;
using vyrn_ui::widget::Toggle;

namespace {

constexpr const char* kPublished = "Time & Date action must be published";

// Hands back through `keep` a non-owning pointer to the value's text, so that show() can update it
// later. The row owns that text, so the pointer is good only as long as the tree it is placed in.
WidgetPtr value_row(std::string_view label, const std::string& value, Text*& keep) {
    WidgetPtr row = label_value_row(label, value);
    keep = label_value_text(*row);
    return row;
}

// `id` is also the key in the control document, where the model's sync() writes the value that was
// read; `on` is just the state at build time.
std::unique_ptr<Toggle> toggle(std::string_view action, std::string_view id, std::string_view label,
                               bool on) {
    return panes::bound(panes::toggle(std::string(label), std::string(id), on),
                        bind_time_date_toggle(action), kPublished);
}

// A null pointer means the row is not in the current tree. Equal text is left alone, so a refresh
// that changes nothing does not touch the widget.
void set(Text* text, const std::string& value) {
    if (text && text->text() != value) text->set_text(value);
}

std::string clock_format(bool h24) { return h24 ? "24-hour" : "12-hour"; }

}  // namespace

TimeDatePane::TimeDatePane(TimeDatePlatform platform) : ModelPane(std::move(platform)) {}

void TimeDatePane::operation_running(std::string_view what) { model_.note_running(what); }

// Reloads after a failure too. If turning automatic time off is refused, the toggle already shows
// off; the new reading makes sync() write the actual value back into the document.
void TimeDatePane::operation_finished(const std::expected<std::string, std::string>& outcome) {
    model_.note_outcome(outcome);
    model_.reload();
}

WidgetPtr TimeDatePane::build(Text*& status) {
    // The old pointers belong to the previous tree, so they are cleared before any return. Rows
    // that a branch below leaves out stay null, and show() skips them.
    lines_ = {};
    // Stays null while loading, when there is no status line yet.
    status = nullptr;
    const auto& r = model_.reading();
    if (!r) {
        std::vector<WidgetPtr> waiting;
        waiting.push_back(caption_text("Reading the time service\u2026"));
        return section_column_wide(std::move(waiting));
    }

    // Without the time service the machine's clock and zone are read; nothing that needs the
    // service is offered.
    const bool changeable = !r->unavailable;
    std::vector<WidgetPtr> clock;
    if (changeable)
        clock.push_back(setting_row(
            "Set time automatically",
            toggle("automatic-time", kAutoId, "Set time automatically", r->automatic_time)));
    // Offered even without the time service, because the hour cycle is stored in the locale.
    clock.push_back(
        setting_row("24-hour clock", toggle("24-hour", kH24Id, "24-hour clock", r->h24)));
    if (changeable) {
        // offered_zones() adds the current zone when the service's list lacks it, so the selection
        // below has a matching entry.
        auto zone = Dropdown::new_(r->zones);
        zone->with_id(std::string(kZoneId)).with_label("Time zone");
        zone->with_selected(r->zone).with_placeholder(r->zone);
        zone->on_action(expect_binding(bind_time_zone_choice("timezone"), kPublished));
        clock.push_back(setting_row_with_gap("Time zone", std::move(zone)));
    } else {
        // No pointer is kept for this row: the zone is part of structure_key(), so a new zone
        // brings a new tree.
        clock.push_back(label_value_row("Time zone", r->zone));
    }
    clock.push_back(value_row("Current time", r->texts.clock, lines_.clock));
    clock.push_back(value_row("Current date", r->texts.date, lines_.date));
    // The status line keeps its place while empty: the map below never moves under the
    // pointer when an outcome arrives.
    WidgetPtr caption = caption_text(model_.status_line().value_or(""));
    // The pointer has to be taken before the move on the next line, which leaves `caption` null.
    status = dynamic_cast<Text*>(caption.get());
    clock.push_back(std::move(caption));
    // `changeable` is false only when `unavailable` holds a text, so the dereference below is
    // valid. This branch returns two cards and leaves the synchronization, source and format
    // pointers null.
    if (!changeable) {
        std::vector<WidgetPtr> cards;
        cards.push_back(unavailable_card(
            "Time service unavailable", *r->unavailable,
            "The clock and the time zone are read from this machine. Setting the time "
            "automatically and changing the zone need systemd-timedated (Debian: systemd); the "
            "24-hour clock keeps working."));
        cards.push_back(boxed_card("Clock", section_column(std::move(clock))));
        return section_column_wide(std::move(cards));
    }

    std::vector<WidgetPtr> map;
    // Uses the same binding as the drop-down, so a click on the map and a choice in the list
    // submit the same kind of operation.
    map.push_back(std::make_unique<TimeZoneMap>(
        r->map_zones, r->zone, expect_binding(bind_time_zone_choice("timezone"), kPublished)));
    // The count is fixed at build time. It cannot go stale, as the number of map zones is part of
    // structure_key().
    map.push_back(caption_text(
        r->map_zones.empty()
            ? std::string("This tzdata installation does not publish map coordinates. The "
                          "searchable selector remains complete; Vyrn does not guess your "
                          "location.")
            : fmt::format("Showing {} installed zones with coordinates published by tzdata. "
                          "This chooses a zone; it does not detect your location. Aliases "
                          "remain in the selector.",
                          r->map_zones.size())));

    std::vector<WidgetPtr> source;
    // Both texts come from the model, which supplies wording for values the service does not
    // report.
    source.push_back(
        value_row("Synchronization", model_.synchronization(), lines_.synchronization));
    source.push_back(value_row("Source", model_.source(), lines_.source));
    source.push_back(caption_text(
        "Time zones come from the installed IANA tzdata database. Both pickers submit only "
        "identifiers from timedated's accepted list."));

    std::vector<WidgetPtr> display;
    // The format is not part of structure_key(), so show() has to keep this row current.
    display.push_back(value_row("Clock format", clock_format(r->h24), lines_.format));
    display.push_back(caption_text(
        "Date and number formats are set system-wide in Region & Formats; this pane shows the "
        "clock surface."));

    std::vector<WidgetPtr> cards;
    cards.push_back(boxed_card("Clock", section_column(std::move(clock))));
    cards.push_back(boxed_card("Time-zone map", section_column(std::move(map))));
    cards.push_back(boxed_card("Automatic time source", section_column(std::move(source))));
    cards.push_back(boxed_card("Display", section_column(std::move(display))));
    return section_column_wide(std::move(cards));
}

// Updates in place what structure_key() leaves out. When the minute turns from 12:00 to 12:01 only
// the clock text differs: the key stays the same, the tree is kept and one widget is rewritten.
// Before the first reading there are no rows to update.
void TimeDatePane::show() {
    const auto& r = model_.reading();
    if (!r) return;
    set(lines_.clock, r->texts.clock);
    set(lines_.date, r->texts.date);
    set(lines_.synchronization, model_.synchronization());
    set(lines_.source, model_.source());
    set(lines_.format, clock_format(r->h24));
}

void TimeDatePane::handle_event(vyrn_ui::EventContext& ctx) {
    // An event may arrive already handled by something else. Only a change from unhandled to
    // handled during the base call counts as use of this pane.
    const bool before = ctx.handled;
    ModelPane::handle_event(ctx);
    if (!before && ctx.handled) interacted_ = true;
}

std::optional<vyrn_ui::PreferencePaneRecord> TimeDatePane::editing_record() {
    // Reads the flag and clears it in one step, so an interaction is reported once; a second call
    // with no new handled event passes false.
    return preference_pane_record(std::exchange(interacted_, false), "time-date", "Time & date",
                                  "Change time and date preferences");
}

}  // namespace settings::sections::time_date
