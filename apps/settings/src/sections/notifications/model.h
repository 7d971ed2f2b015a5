#pragma once
// The Notifications section's settings without widgets: the "notifications" section of the
// settings document kept in step with the window's control document, one key per global choice
// and one family of keys per application's rule.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "settings/prefs/prefs.h"
#include "settings/sections/section_settings.h"

namespace settings::sections::notifications {

using NotificationSettings = SectionModel<NotificationPrefs>;

// The section's settings; each call makes a new object, which reads the stored file on first
// use.
std::shared_ptr<SectionSettings> notification_settings();
// Seconds since 1970 now, as a mute's deadline holds them.
std::int64_t now_secs();
// What the notification settings `n` show under `key` (an application's own rule, else the
// global choice it follows); nothing for a key that is not theirs.
std::optional<SettingValue> notification_shown(const NotificationPrefs& n, std::string_view key);

}  // namespace settings::sections::notifications
