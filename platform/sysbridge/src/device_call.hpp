#pragma once
// The device call helpers, under the name this module's sources use.

#include <device/call.hpp>

namespace sysbridge::detail {
using namespace device::calls;
}  // namespace sysbridge::detail
