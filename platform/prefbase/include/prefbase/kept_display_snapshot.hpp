#pragma once
// The display snapshot kept while what it is read from stands, for readers that ask again and
// again (each look at the resource tree): the same pointer while nothing changed, a new one
// after any change, so a reader may keep what it built from it by the pointer.

#include <memory>

#include "prefbase/hardware.hpp"

namespace prefbase::hardware {

// None when DisplayHardwareSnapshot::load gives none. Kept by the display server's reading
// (its generation), or for the simulated device by the stamps of its file and of the published
// snapshot; not kept while a layout's safety test waits for the person (its end comes with the
// clock) or while a file changed a moment ago.
std::shared_ptr<const DisplayHardwareSnapshot> kept_display_snapshot();

}  // namespace prefbase::hardware
