#pragma once
// Every operation enumeration, each declared with its section, and the functions shared by
// all of them (settings/operations/operation.h).

#include "sections/agent_models/operation.h"
#include "sections/bluetooth/operation.h"
#include "sections/devices_sync/operation.h"
#include "sections/displays/operation.h"
#include "sections/external_accounts/operation.h"
#include "sections/mouse_keyboard/operation.h"
#include "sections/network/operation.h"
#include "sections/power/operation.h"
#include "sections/printers/operation.h"
#include "sections/sound/operation.h"
#include "sections/storage/operation.h"
#include "sections/time_date/operation.h"
#include "sections/updates/operation.h"
#include "sections/users/operation.h"
#include "settings/operations/operation.h"
