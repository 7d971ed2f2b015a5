// The texts of queue, job and supply entries.

#include "sections/printers/choices.h"

#include <fmt/format.h>

#include "textutil/textutil.hpp"
#include "vyrn_ui/format.h"

namespace settings::sections::printers {

using sysbridge::printing::JobState;
using sysbridge::printing::QueueState;

// The switch has no default label, so a compiler can point out a new state that lacks its text.
// The return after it serves values outside the enumeration.
std::string_view queue_state_label(QueueState state) {
    switch (state) {
        case QueueState::Ready:
            return "Ready";
        case QueueState::Printing:
            return "Printing";
        case QueueState::Paused:
            return "Paused";
        case QueueState::Offline:
            return "Offline";
    }
    return "Offline";
}

// cards.cpp casts this number straight to vyrn_ui::Tone, so it has to follow that enumeration's
// values.
int queue_state_tone(QueueState state) {
    return state == QueueState::Paused || state == QueueState::Offline ? 2 : 0;
}

// With no text from the printer, the line tells whether jobs are accepted, and a refusal comes
// before being the default. Otherwise `detail` wins over the first of other_texts: a default queue
// with no detail and the text "Office" gives "Default · Office".
std::string queue_info_line(const sysbridge::printing::PrintQueue& q) {
    if (!q.detail && q.other_texts.empty()) {
        if (!q.accepting_jobs) return "Not accepting new jobs";
        return q.is_default ? "Default · accepting jobs" : "Accepting jobs";
    }
    // front() needs an entry: the branch above has returned if there is neither a detail nor
    // another text.
    return fmt::format("{} · {}", q.is_default ? "Default" : "Configured",
                       q.detail ? *q.detail : q.other_texts.front());
}

// Missing supplies and an empty list are different answers: not reported, and none installed.
// Black at 40 and Cyan without a level give "Supplies: Black 40% · Cyan — level not reported".
std::string supplies_line(const sysbridge::printing::PrintQueue& q) {
    if (!q.supplies)
        return q.live_details ? "Supply levels not reported by this printer"
                              : "Live IPP details unavailable";
    if (q.supplies->empty()) return "Supplies: none installed";
    std::string line = "Supplies: ";
    bool first = true;
    for (const auto& s : *q.supplies) {
        if (!first) line += " · ";
        first = false;
        line += s.level ? fmt::format("{} {}%", s.name, *s.level)
                        : fmt::format("{} — level not reported", s.name);
    }
    return line;
}

std::string job_detail_line(const sysbridge::printing::PrintJob& j) {
    return fmt::format("{} · {} · {}", j.first_detail, vyrn_ui::format::bytes_si(j.size),
                       j.second_detail);
}

std::string job_state_line(const sysbridge::printing::PrintJob& j) {
    // Indexed by the number of the JobState, so the order must match the enumeration, and a new
    // state needs its entry here.
    static constexpr std::string_view kStates[] = {"Waiting",   "Held",         "Printing",
                                                   "Stopped",   "Canceled",     "Failed",
                                                   "Completed", "Unknown state"};
    const std::string_view state =
        j.state ? kStates[static_cast<int>(*j.state)] : std::string_view("State not reported");
    // A percentage needs a total other than zero. 3 completed with no total gives "3 impressions
    // completed"; without a completed count, a known total is not shown either.
    std::string progress;
    if (!j.impressions_completed)
        progress = "Page progress not reported";
    else if (j.impressions_total && *j.impressions_total != 0)
        progress = fmt::format("{} of {} impressions · {}%", *j.impressions_completed,
                               *j.impressions_total, j.progress_percent().value_or(0));
    else
        progress = fmt::format("{} impressions completed", *j.impressions_completed);
    std::string line = fmt::format("{} · {}", state, progress);
    // The scheduler's message often only names the state again ("Waiting").
    std::string_view note = j.note;
    while (!note.empty() && (note.back() == '.' || note.back() == ' ')) note.remove_suffix(1);
    // Only the comparison uses the trimmed note. "waiting." equals "Waiting" and is dropped, while
    // "Paper jam." is added with its full stop.
    if (!note.empty() && textutil::ascii_lower(note) != textutil::ascii_lower(state))
        line += " · " + j.note;
    return line;
}

// The views point at string literals, so they outlive the call. A job without a state can still be
// cancelled.
std::vector<std::string_view> job_buttons(const sysbridge::printing::PrintJob& j) {
    if (!j.state) return {"Cancel"};
    switch (*j.state) {
        case JobState::Waiting:
        case JobState::Held:
        case JobState::Printing:
            return {"Cancel"};
        case JobState::Stopped:
            return {"Retry", "Cancel"};
        case JobState::Canceled:
        case JobState::Failed:
            return {"Retry"};
        case JobState::Completed:
        case JobState::Unknown:
            return {};
    }
    return {};
}

}  // namespace settings::sections::printers
