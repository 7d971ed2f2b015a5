#pragma once
// The texts of the Printers pane's entries, one home for the rows and their tests.

#include <string>
#include <string_view>
#include <vector>

#include "sysbridge/printing.hpp"

namespace settings::sections::printers {

// "Ready", "Printing", "Paused" or "Offline"; tone 2 (warning) for Paused and Offline.
std::string_view queue_state_label(sysbridge::printing::QueueState state);
int queue_state_tone(sysbridge::printing::QueueState state);
// The line under a queue's name.
std::string queue_info_line(const sysbridge::printing::PrintQueue& queue);
std::string supplies_line(const sysbridge::printing::PrintQueue& queue);
// Under a job's title: details and size; then state, progress and note.
std::string job_detail_line(const sysbridge::printing::PrintJob& job);
std::string job_state_line(const sysbridge::printing::PrintJob& job);
// The job's buttons in order: "Retry" and/or "Cancel", by state.
std::vector<std::string_view> job_buttons(const sysbridge::printing::PrintJob& job);

}  // namespace settings::sections::printers
