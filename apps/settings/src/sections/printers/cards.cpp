// The Printers pane's cards: attention, configured queues, nearby printers, current jobs and
// scanners; every button writes one trigger of the model.

#include "sections/printers/cards.h"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "sections/printers/choices.h"
#include "settings/panes/controls.h"
#include "settings/row_builders.h"
#include "vyrn_ui/widget/button.h"
#include "vyrn_ui/widget/containers.h"
#include "vyrn_ui/widget/display.h"

namespace settings::sections::printers {

using vyrn_ui::WidgetPtr;
using vyrn_ui::widget::Button;
using vyrn_ui::widget::Row;
using vyrn_ui::widget::Spacer;
using vyrn_ui::widget::Text;

namespace {

// Each entry is built in the same way: a header row with the title, then small lines of this size,
// and each button's id comes from the key the model gave that entry. A press only raises a flag in
// the document; PrintersModel::run_triggers finds it by building the same id again.
constexpr double kSmallText = 11.0;

WidgetPtr small_line(std::string_view s) { return secondary_line(s, kSmallText); }

using panes::button;

// An empty list gets the caption as its one entry, so a card with nothing to list still says why.
WidgetPtr list_or(std::vector<WidgetPtr> entries, std::string_view empty) {
    if (entries.empty()) entries.push_back(caption_text(empty));
    return section_column(std::move(entries));
}

// The key has to be the model's key for this very queue, since run_triggers looks for ids built
// from queue_keys_. The name alone would not do: two names can reduce to the same text, and the
// model's keys are made unique.
WidgetPtr queue_entry(const PrintersModel& m, const PrintQueue& q, const std::string& key) {
    // The name keeps the width of the line with its state; the buttons have a row of their
    // own, so a narrow window never cuts a printer's name short.
    auto header = Row::new_();
    header->with_spacing(8);
    header->push(sized_text(q.name, kLabelTextSize)).push(Spacer::fill());
    header->push(boxed_tone_badge(queue_state_label(q.state),
                                  static_cast<vyrn_ui::Tone>(queue_state_tone(q.state))));
    std::vector<WidgetPtr> parts;
    parts.push_back(std::move(header));
    parts.push_back(small_line(queue_info_line(q)));
    parts.push_back(small_line(supplies_line(q)));
    auto actions = Row::new_();
    actions->with_spacing(8);
    if (!q.is_default)
        actions->push(button(printer_control_id(control::kDefault, key), "Make default"));
    // Both labels raise the same kEnabled flag, which carries no direction. run_triggers decides
    // when it takes the flag: a paused queue is resumed, a queue in another state is paused. The
    // label follows the same test, so change the two together.
    actions->push(button(printer_control_id(control::kEnabled, key),
                         q.state == sysbridge::printing::QueueState::Paused ? "Resume" : "Pause"));
    // An optional compared with a string: with no question pending it equals no name, so no entry
    // asks. The model holds one pending name, so asking about a second printer takes the question
    // away from the first.
    const bool asking = m.pending_removal() == q.name;
    if (!asking) actions->push(button(printer_control_id(control::kRemove, key), "Remove…"));
    actions->push(Spacer::fill());
    parts.push_back(std::move(actions));
    if (asking) {
        // The question, its Cancel (which takes the keyboard, so a second Enter removes
        // nothing) and Escape to take it back.
        auto remove =
            Button::new_(printer_control_id(control::kConfirmRemove, key), "Remove printer",
                         printer_control_id(control::kConfirmRemove, key));
        remove->with_variant(vyrn_ui::widget::ButtonVariant::Destructive);
        // One id serves the Cancel button and the form's cancel, so both ways back raise the same
        // kKeep flag, and run_triggers clears the pending question for this queue.
        const std::string keep = printer_control_id(control::kKeep, key);
        auto cancel = Button::new_(keep, "Cancel", keep);
        cancel->with_autofocus();
        auto row = Row::new_();
        row->with_spacing(8);
        row->push(sized_text("Remove " + q.name + " from this computer?", kLabelTextSize))
            .push(Spacer::fill())
            .push(std::move(remove))
            .push(std::move(cancel));
        auto form = vyrn_ui::widget::Form::new_(std::move(row));
        form->with_cancel(keep);
        parts.push_back(std::move(form));
    }
    return gap_column(std::move(parts));
}

// The key comes from discovered_keys, made from the printer's identifier rather than the name
// shown here, so two printers with the same name still get separate Add buttons.
WidgetPtr discovered_entry(const DriverlessPrinter& p, const std::string& key) {
    auto header = Row::new_();
    header->with_spacing(8);
    header->push(sized_text(p.name, kLabelTextSize)).push(Spacer::fill());
    header->push(button(printer_control_id(control::kAdd, key), "Add"));
    std::vector<WidgetPtr> parts;
    parts.push_back(std::move(header));
    parts.push_back(small_line(p.detail.value_or("Driverless IPP")));
    return gap_column(std::move(parts));
}

WidgetPtr job_entry(const PrintJob& j, const std::string& key) {
    auto header = Row::new_();
    header->with_spacing(8);
    header->push(sized_text(fmt::format("{} → {}", j.id, j.destination), kLabelTextSize));
    header->push(Spacer::fill());
    // The label picks the trigger: "Retry" raises kRetry and whatever else job_buttons returns
    // raises kCancel. A new label there needs its own case here, or its button would cancel the
    // job.
    for (std::string_view b : job_buttons(j))
        header->push(
            button(print_job_control_id(b == "Retry" ? control::kRetry : control::kCancel, key),
                   std::string(b)));
    std::vector<WidgetPtr> parts;
    parts.push_back(std::move(header));
    parts.push_back(small_line(job_detail_line(j)));
    parts.push_back(small_line(job_state_line(j)));
    return gap_column(std::move(parts));
}

}  // namespace

// The label is not part of structure_key, so a refresh that starts or ends leaves that key as it
// was. The button pointer handed out by printers_tree gives access to the label in a tree already
// built.
std::string refresh_label(const PrintersModel& m) {
    // Without a print service the button is the scanners' (their probe takes seconds).
    return m.refresh_asked_running() ? "Refreshing…" : "Refresh";
}

namespace {

// `refresh`: the scanners' own Refresh in the card's header, when there is no other.
WidgetPtr scanners_card(const PrintersModel& m, WidgetPtr refresh = nullptr) {
    std::vector<WidgetPtr> entries;
    for (const auto& s : m.scanners()) {
        std::vector<WidgetPtr> parts;
        parts.push_back(sized_text(s.title, kLabelTextSize));
        parts.push_back(small_line(s.line));
        entries.push_back(gap_column(std::move(parts)));
    }
    // An empty list has two meanings: the search is still on, or it ended without a find.
    // looking_for_scanners tells them apart, and it is part of structure_key, so the key changes
    // when the caption does.
    auto body = list_or(std::move(entries), m.looking_for_scanners()
                                                ? "Looking for scanners…"
                                                : "No SANE-compatible scanners found. Network "
                                                  "eSCL/WSD scanners appear here through "
                                                  "sane-airscan.");
    if (refresh) return boxed_card_with_summary("Scanners", std::move(refresh), std::move(body));
    return boxed_card("Scanners", std::move(body));
}

// The raw pointer is taken before ownership passes to the caller. It does not own the button and
// is valid only as long as the tree that holds it.
WidgetPtr refresh_button(const PrintersModel& m, Button*& refresh) {
    auto button = Button::new_(std::string(control::kRefresh), refresh_label(m),
                               std::string(control::kRefresh));
    refresh = button.get();
    return button;
}

}  // namespace

// Both out pointers are cleared first, so a caller that reuses them never keeps one into an
// earlier tree. `refresh` is set on both paths below; `status` stays null unless the attention
// card is built.
WidgetPtr printers_tree(const PrintersModel& m, Text*& status, Button*& refresh) {
    std::vector<WidgetPtr> cards;
    status = nullptr;
    refresh = nullptr;
    // The model has emptied its queues, jobs and discovered printers in this state, so their cards
    // are left out instead of claiming that there are none.
    if (m.unavailable()) {
        cards.push_back(unavailable_card(
            "Printers unavailable", *m.unavailable(),
            "Printers and print jobs are managed by the CUPS print service (Debian: cups); they "
            "appear here as soon as it answers. Scanners are read without it."));
        // The scanners can still be looked for again at once (a network scanner switched on).
        cards.push_back(scanners_card(m, refresh_button(m, refresh)));
        return section_column_wide(std::move(cards));
    }
    if (m.status_line()) {
        auto line = caption_text(*m.status_line());
        // Taken before `line` is moved into the body: the move passes on ownership and leaves the
        // widget where it is. The cast gives null if the caption is not a Text, so callers must
        // check.
        status = dynamic_cast<Text*>(line.get());
        std::vector<WidgetPtr> body;
        body.push_back(std::move(line));
        cards.push_back(boxed_card("Printer needs attention", section_column(std::move(body))));
    }
    {
        std::vector<WidgetPtr> entries;
        // Queues and keys are parallel lists, joined by index. The model replaces them together,
        // and the same holds for the discovered printers and the jobs below.
        for (std::size_t i = 0; i < m.queues().size(); ++i)
            entries.push_back(queue_entry(m, m.queues()[i], m.queue_keys()[i]));
        cards.push_back(
            boxed_card_with_summary("Printers", refresh_button(m, refresh),
                                    list_or(std::move(entries),
                                            "No configured printers. Use Find printers to discover "
                                            "secure driverless IPP devices on this network.")));
    }
    {
        std::vector<WidgetPtr> entries;
        for (std::size_t i = 0; i < m.discovered().size(); ++i)
            entries.push_back(discovered_entry(m.discovered()[i], m.discovered_keys()[i]));
        // The button stays in place during a search. A press in that time starts no second one,
        // because start_discovery returns while its worker runs.
        cards.push_back(boxed_card_with_summary(
            "Nearby",
            Button::new_(std::string(control::kDiscover),
                         m.discovering() ? "Searching…" : "Find printers",
                         std::string(control::kDiscover)),
            list_or(std::move(entries),
                    m.discovering() ? "Looking for AirPrint/Mopria-compatible IPP printers…"
                                    : "Only driverless IPP printers are offered automatically; "
                                      "legacy drivers are never downloaded silently.")));
    }
    {
        std::vector<WidgetPtr> entries;
        for (std::size_t i = 0; i < m.jobs().size(); ++i)
            entries.push_back(job_entry(m.jobs()[i], m.job_keys()[i]));
        cards.push_back(
            boxed_card("Current activity", list_or(std::move(entries), "No active print jobs.")));
    }
    // No button is passed here: the Refresh in the Printers card starts the scanners' read as
    // well.
    cards.push_back(scanners_card(m));
    return section_column_wide(std::move(cards));
}

}  // namespace settings::sections::printers
