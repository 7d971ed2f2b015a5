#pragma once
// The Continuity choices of this device: a master switch, one switch per capability and a
// short trail of the person's own changes, kept as the "continuity" section of the settings
// document. A section that cannot be read (an unknown member, a value of the wrong type) is
// replaced by the defaults: everything off, no trail.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.h"
#include "sections/devices_sync/identity.h"
#include "settings/prefs/locale.h"

namespace settings::sections::devices_sync {

enum class ContinuityCapability : std::uint8_t {
    Clipboard,
    Notifications,
    WifiSettings,
    Media,
    DisplayInput,
    FileTransfer,
    RealtimeSessions,
    TypedGamepad,
    AppContinuations,
};
inline constexpr std::array<ContinuityCapability, 9> kContinuityCapabilities{
    ContinuityCapability::Clipboard,        ContinuityCapability::Notifications,
    ContinuityCapability::WifiSettings,     ContinuityCapability::Media,
    ContinuityCapability::DisplayInput,     ContinuityCapability::FileTransfer,
    ContinuityCapability::RealtimeSessions, ContinuityCapability::TypedGamepad,
    ContinuityCapability::AppContinuations,
};
const records::Enum<ContinuityCapability>& describe(records::tag<ContinuityCapability>);

std::string_view capability_id(ContinuityCapability c);  // "clipboard", "wifi_settings", ...
std::string_view capability_label(ContinuityCapability c);
std::string_view capability_description(ContinuityCapability c);
std::optional<ContinuityCapability> capability_from_id(std::string_view id);

struct AuditEntry {
    std::uint64_t recorded_at_secs = 0;
    std::optional<ContinuityCapability> capability;  // none: the master switch
    bool enabled = false;
    bool operator==(const AuditEntry&) const = default;
};
const records::Record<AuditEntry>& describe(records::tag<AuditEntry>);

inline constexpr std::size_t kAuditLimit = 24;

struct ContinuityPrivacy {
    bool enabled = false;
    bool clipboard = false;
    bool notifications = false;
    bool wifi_settings = false;
    bool media = false;
    bool display_input = false;
    bool file_transfer = false;
    bool realtime_sessions = false;
    bool typed_gamepad = false;
    bool app_continuations = false;
    std::vector<AuditEntry> audit;  // oldest first, at most kAuditLimit

    bool& allowed(ContinuityCapability c);
    bool allowed(ContinuityCapability c) const;
    // Appends one change and drops the oldest beyond kAuditLimit.
    void record_audit(std::optional<ContinuityCapability> capability, bool enabled,
                      std::uint64_t recorded_at_secs);

    bool operator==(const ContinuityPrivacy&) const = default;
};
const records::Record<ContinuityPrivacy>& describe(records::tag<ContinuityPrivacy>);

// The section of the document at `settings_path` (defaults without a path, a document or a
// readable section), its trail cut to the newest kAuditLimit entries.
ContinuityPrivacy load_continuity(const std::optional<std::filesystem::path>& settings_path);
// Replaces the section and keeps the rest of the document; without a path, through the
// store's default document.
RecordResult<void> save_continuity(const std::optional<std::filesystem::path>& settings_path,
                                   const ContinuityPrivacy& record);

// `stored` with this program's change from `before` to `now` put in: each switch `now` holds
// otherwise than `before` takes its value from `now`, and so does each switch an entry of
// `added` (the trail entries the change recorded) names; the others keep what `stored` holds
// (another program's change among them). `added` follows the stored trail, which keeps its
// newest kAuditLimit.
ContinuityPrivacy merge_continuity(ContinuityPrivacy stored, const ContinuityPrivacy& before,
                                   const ContinuityPrivacy& now, std::span<const AuditEntry> added);
// Saves the change from `before` to `now` over what the section holds when it is written (read
// and written in one step under the document writer's lock, see merge_continuity). A section
// that is missing or cannot be read is replaced by `now`. Answers the record the section holds
// after the save.
RecordResult<ContinuityPrivacy> save_continuity_change(
    const std::optional<std::filesystem::path>& settings_path, const ContinuityPrivacy& before,
    const ContinuityPrivacy& now, std::span<const AuditEntry> added);

// One line of the recent-changes list: "Local policy change" /
// "<label> allowed|stopped · local record <date and time in the person's formats>".
struct AuditRow {
    std::string title;
    std::string text;
    bool operator==(const AuditRow&) const = default;
};
// Newest first, at most `limit` rows.
std::vector<AuditRow> recent_audit_rows(const ContinuityPrivacy& record, const Locale& locale,
                                        std::size_t limit = 6);

}  // namespace settings::sections::devices_sync
