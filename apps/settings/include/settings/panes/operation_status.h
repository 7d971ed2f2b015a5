#pragma once
// The status cell as a pane reads it: which operation runs. Panes answer it through
// OperationCells (operation_cells.h).

#include <expected>
#include <optional>
#include <string>

#include "settings/shell_cells.h"

namespace settings::panes {

using settings::running_key;

}  // namespace settings::panes
