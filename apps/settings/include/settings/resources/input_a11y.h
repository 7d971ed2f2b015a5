#pragma once
// Mouse & Keyboard and Accessibility: each lives in its own folder; this gathers them.

#include "settings/sections/accessibility/resources.h"
#include "settings/sections/mouse_keyboard/resources.h"
