#pragma once
// The Sound model's platform calls run on the panes' shared worker.

#include "settings/panes/worker.h"

namespace settings::sections::sound::detail {
using panes::Worker;
}  // namespace settings::sections::sound::detail
