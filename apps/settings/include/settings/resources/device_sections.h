#pragma once
// The sections that change live device state: Sound, Displays, Power, Network, Updates,
// Bluetooth, Time & Date, Devices & Sync, Agent Models, Apps & Files, Storage, Printers, Users
// and External Accounts. Each lives in its own folder; this gathers them.
//
// Every builder reads the live state it publishes at the moment it is called and caches
// nothing. Item lists are capped at kMaxItems per kind and choices built from live data at
// kMaxChoices (settings/resources/builder.h), so a misbehaving service cannot make a resource
// unbounded. The "open" action is not added by the builders: the section dispatch
// (settings/resources/tree.h) puts it first.

#include <optional>
#include <string_view>

#include "settings/resources/bindings.h"
#include "settings/resources/builder.h"
#include "settings/sections/agent_models/resources.h"
#include "settings/sections/bluetooth/resources.h"
#include "settings/sections/default_apps/resources.h"
#include "settings/sections/devices_sync/resources.h"
#include "settings/sections/displays/resources.h"
#include "settings/sections/external_accounts/resources.h"
#include "settings/sections/network/resources.h"
#include "settings/sections/power/resources.h"
#include "settings/sections/printers/resources.h"
#include "settings/sections/sound/resources.h"
#include "settings/sections/storage/resources.h"
#include "settings/sections/time_date/resources.h"
#include "settings/sections/updates/resources.h"
#include "settings/sections/users/resources.h"

namespace settings {

inline constexpr std::size_t kMaxPublishedItems = resources::kMaxItems;
inline constexpr std::size_t kMaxLiveChoices = resources::kMaxChoices;

// The first action of `resource` named `action_id`, bound with a boolean "value" encoder.
inline std::optional<vyrn_actions::ActionBinding<bool>> bind_resource_action(
    const vyrn_actions::Resource& resource, std::string_view action_id) {
    return resources::bind_switch_action(resource, action_id);
}

}  // namespace settings
