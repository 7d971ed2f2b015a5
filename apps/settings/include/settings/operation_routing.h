#pragma once
// What the root widget checks and applies for device-local operations from other programs:
// the checks of routed operations against the live device, the input, keyboard-source and
// time-date operations it applies itself, and how long each operation may take. Each section
// declares its own (settings/sections/<section>/operation.h); what they share is in
// settings/operations/validation.h. This header gathers them for the root widget.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "prefbase/hardware.hpp"
#include "settings/operations/operation.h"
#include "settings/operations/validation.h"
#include "settings/prefs/keyboard_layouts.h"
#include "settings/prefs/prefs.h"
#include "settings/section_registry.h"
