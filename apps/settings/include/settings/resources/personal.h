#pragma once
// The personal setting sections (Region & Formats, Notifications, Appearance, Keyboard
// Shortcuts): each lives in its own folder; this gathers them.

#include "settings/sections/appearance/resources.h"
#include "settings/sections/keyboard_shortcuts/resources.h"
#include "settings/sections/notifications/resources.h"
#include "settings/sections/region_formats/resources.h"
