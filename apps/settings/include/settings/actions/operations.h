#pragma once
// Every operation enumeration, each declared with its section, and the functions shared by
// all of them (settings/operations/operation.h).

#include "settings/operations/operation.h"
#include "settings/sections/agent_models/operation.h"
#include "settings/sections/bluetooth/operation.h"
#include "settings/sections/devices_sync/operation.h"
#include "settings/sections/displays/operation.h"
#include "settings/sections/external_accounts/operation.h"
#include "settings/sections/mouse_keyboard/operation.h"
#include "settings/sections/network/operation.h"
#include "settings/sections/power/operation.h"
#include "settings/sections/printers/operation.h"
#include "settings/sections/sound/operation.h"
#include "settings/sections/storage/operation.h"
#include "settings/sections/time_date/operation.h"
#include "settings/sections/updates/operation.h"
#include "settings/sections/users/operation.h"
