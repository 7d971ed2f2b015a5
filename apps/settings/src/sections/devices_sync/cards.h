#pragma once
// The Devices & Sync pane's body, card by card, built from the model as it is.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sections/devices_sync/model.h"
#include "sections/devices_sync/resources.h"
#include "settings/row_builders.h"
#include "vyrn_ui/theme.h"

namespace settings::sections::devices_sync {

// The badge tones of the pane's rules: 0 in effect, 1 busy, 2 inactive.
vyrn_ui::Tone badge_tone(int tone);

// A toggle (or choice) at `key` showing `on` (the chosen option), bound to its action; without
// one it shows the state and cannot be changed.
vyrn_ui::WidgetPtr bound_toggle(std::string_view key, std::string_view label, bool on,
                                std::optional<vyrn_actions::ActionBinding<bool>> binding);
vyrn_ui::WidgetPtr bound_choice(std::string_view key, std::string_view label,
                                std::vector<std::string> options, const std::string& chosen,
                                std::optional<vyrn_actions::ActionBinding<std::string>> binding);

// Continue across devices, Continuity privacy, Current Continuity route, Roaming settings &
// Wi-Fi, Recent Continuity activity.
void add_continuity_cards(std::vector<vyrn_ui::WidgetPtr>& cards, const DeviceMeshModel& m,
                          const DevicesSyncBindings& b);
// Add a personal device, Your trusted devices, Device availability, Synced workspaces, Home
// server or NAS, one card per home server, Device services.
void add_device_cards(std::vector<vyrn_ui::WidgetPtr>& cards, const DeviceMeshModel& m,
                      const DevicesSyncBindings& b);

vyrn_ui::WidgetPtr build_body(const DeviceMeshModel& m);

}  // namespace settings::sections::devices_sync
