#pragma once
// The shared worker under the name the Sound model's files use.

#include "settings/panes/worker.h"

namespace settings::sections::sound::detail {

template <class T>
using Worker = panes::Worker<T>;

}  // namespace settings::sections::sound::detail
