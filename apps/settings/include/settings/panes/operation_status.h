#pragma once
// The status cell as a pane reads and answers it: which operation runs, whether a change may
// be reported under its key, and the outcome published only while that operation still runs.

#include <expected>
#include <optional>
#include <string>

#include "settings/shell_cells.h"

namespace settings::panes {

using settings::running_key;

// Whether an outcome under `key` would be taken: always without the shell's status cell, else
// only while the cell reads Running(key).
inline bool may_report(const OperationStatusCell& cell, bool attached, const std::string& key) {
    if (!attached) return true;
    return running_key(cell) == key;
}

// Succeeded or Failed under `key`, published only while the cell reads Running(key).
inline void publish_outcome(OperationStatusCell& cell, const std::string& key,
                            const std::expected<std::string, std::string>& result) {
    if (running_key(cell) != key) return;
    if (result)
        cell.publish(DeviceLocalStatus{DeviceLocalStatus::Succeeded{key, *result}});
    else
        cell.publish(DeviceLocalStatus{DeviceLocalStatus::Failed{key, result.error()}});
}

}  // namespace settings::panes
