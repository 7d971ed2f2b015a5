#pragma once
// What the Printers section reads of a print queue's state, for its actions and its checks.

#include "sysbridge/printing.hpp"

namespace settings::sections::printers {

// A paused queue is the one the print service reports as stopped: only it can be enabled, and
// only a running one paused.
inline bool is_stopped(const sysbridge::printing::PrintQueue& queue) {
    return queue.state == sysbridge::printing::QueueState::Paused;
}

}  // namespace settings::sections::printers
