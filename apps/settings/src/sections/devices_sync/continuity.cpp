// The Continuity section of the settings document.
#include "sections/devices_sync/continuity.h"

#include "prefbase/settings_store.h"
#include "settings/prefs/changed_fields.h"
#include "vyrn_rt/watchdog.h"

namespace settings::sections::devices_sync {

namespace {

// Loads, merges and saves the Continuity switches and their trail inside the settings document.
// One table ties each capability to its id, its texts and its switch, and the lookups, the record
// description and the merge all run over it. Loading falls back to defaults, while both save
// functions go through edit_settings and report errors. save_continuity overwrites the section as
// a whole; save_continuity_change reads it again inside the edit and merges into it. The trail is
// trimmed whenever it is read, appended to or merged.
struct CapabilityText {
    ContinuityCapability value;
    std::string_view id;
    std::string_view label;
    std::string_view description;
    // Points at the switch inside ContinuityPrivacy, so one loop over the table can read or write
    // the matching bool of whichever record it is given.
    bool ContinuityPrivacy::*member;
};

// Rows must stand in the order of the enumerators, because text_of indexes by enum value. The ids
// double as member names in the stored section and as the stored names of the capabilities, so
// renaming one makes sections saved under the old name unreadable.
constexpr CapabilityText kTexts[] = {
    {ContinuityCapability::Clipboard, "clipboard", "Clipboard",
     "Share copied text and images with the current certified device.",
     &ContinuityPrivacy::clipboard},
    {ContinuityCapability::Notifications, "notifications", "Notifications",
     "Mirror notification content and actions to the current device.",
     &ContinuityPrivacy::notifications},
    {ContinuityCapability::WifiSettings, "wifi_settings", "Wi-Fi & settings",
     "Offer saved network and compatible personal settings.", &ContinuityPrivacy::wifi_settings},
    {ContinuityCapability::Media, "media", "Media",
     "Continue playback and expose media transport controls.", &ContinuityPrivacy::media},
    {ContinuityCapability::DisplayInput, "display_input", "Display & input",
     "Allow this device to extend a display or accept remote input.",
     &ContinuityPrivacy::display_input},
    {ContinuityCapability::FileTransfer, "file_transfer", "File transfer",
     "Accept explicit file sends between your certified devices.",
     &ContinuityPrivacy::file_transfer},
    {ContinuityCapability::RealtimeSessions, "realtime_sessions", "Realtime sessions",
     "Hand off active calls and other live app sessions.", &ContinuityPrivacy::realtime_sessions},
    {ContinuityCapability::TypedGamepad, "typed_gamepad", "Typed gamepad forwarding",
     "Forward typed gamepad events, never an untyped input stream.",
     &ContinuityPrivacy::typed_gamepad},
    {ContinuityCapability::AppContinuations, "app_continuations", "App continuations",
     "Offer app placement and bounded resume state to your certified devices.",
     &ContinuityPrivacy::app_continuations},
};

// There is no bounds check: Media has the value 3 and gets the fourth row, and a value beyond the
// last enumerator would read past the table.
const CapabilityText& text_of(ContinuityCapability c) {
    return kTexts[static_cast<std::size_t>(c)];
}

// The oldest entries stand at the front, so a trail of 26 loses its first two. The size test also
// keeps the unsigned subtraction from wrapping on a shorter trail.
void trim_audit(std::vector<AuditEntry>& audit) {
    if (audit.size() > kAuditLimit)
        audit.erase(audit.begin(),
                    audit.begin() + static_cast<std::ptrdiff_t>(audit.size() - kAuditLimit));
}

// The section of `doc`, its trail cut to the newest kAuditLimit; none when it is missing or
// cannot be read.
std::optional<ContinuityPrivacy> read_section(const records::json& doc) {
    auto member = doc.find("continuity");
    if (member == doc.end()) return std::nullopt;
    auto record = records::decode<ContinuityPrivacy>(*member);
    if (!record) return std::nullopt;
    trim_audit(record->audit);
    return std::move(*record);
}

// Runs `edit` on the settings document at `settings_path` (without a path, the store's default
// document) under the document writer's lock.
RecordResult<void> edit_settings(const std::optional<std::filesystem::path>& settings_path,
                                 const prefbase::DocumentEdit& edit) {
    // An absent path falls back to the store's default here, while load_continuity answers plain
    // defaults for it and never looks at the default document.
    const auto path = settings_path ? settings_path : prefbase::settings_path();
    if (!path) return std::unexpected(RecordError::other("no config dir"));
    auto saved = prefbase::edit_document_at(*path, edit);
    if (!saved) return std::unexpected(RecordError::from(saved.error()));
    return {};
}

// The encoded value is checked before the document is touched, so a refusal leaves the document as
// it was. On success the old section is replaced whole and its sibling members stay.
prefbase::Status put_section(records::json& doc, const ContinuityPrivacy& record) {
    records::json value = records::encode(record);
    if (!value.is_object())
        return std::unexpected(prefbase::IoError::other("continuity policy is not an object"));
    doc["continuity"] = std::move(value);
    return {};
}

}  // namespace

// Built once, on the first call, from the capability table, so the names used in trail entries are
// the same ids that name the switches.
const records::Enum<ContinuityCapability>& describe(records::tag<ContinuityCapability>) {
    static const records::Enum<ContinuityCapability> e{
        "ContinuityCapability", [] {
            std::vector<std::pair<ContinuityCapability, std::string>> names;
            for (const auto& t : kTexts) names.emplace_back(t.value, std::string(t.id));
            return names;
        }()};
    return e;
}

const records::Record<AuditEntry>& describe(records::tag<AuditEntry>) {
    using records::field;
    static const records::Record<AuditEntry> r{
        "AuditEntry",
        records::strict,
        {
            field("recorded_at_secs", &AuditEntry::recorded_at_secs),
            field("capability", &AuditEntry::capability),
            field("enabled", &AuditEntry::enabled),
        }};
    return r;
}

// The switch fields come from the table between the fixed "enabled" and "audit" fields, so a new
// capability needs a table row to be stored at all. A default-constructed record supplies the
// defaults: switches off and an empty trail.
const records::Record<ContinuityPrivacy>& describe(records::tag<ContinuityPrivacy>) {
    using records::field;
    static const records::Record<ContinuityPrivacy> r = [] {
        std::vector<records::Field<ContinuityPrivacy>> fields;
        fields.push_back(field("enabled", &ContinuityPrivacy::enabled));
        for (const auto& t : kTexts) fields.push_back(field(std::string(t.id), t.member));
        fields.push_back(field("audit", &ContinuityPrivacy::audit));
        return records::Record<ContinuityPrivacy>{"ContinuityPrivacy", records::strict,
                                                  std::move(fields)}
            .defaults_from(ContinuityPrivacy{});
    }();
    return r;
}

std::string_view capability_id(ContinuityCapability c) { return text_of(c).id; }
std::string_view capability_label(ContinuityCapability c) { return text_of(c).label; }
std::string_view capability_description(ContinuityCapability c) { return text_of(c).description; }

// The match is exact and case-sensitive: "media" is found, "Media" gives none.
std::optional<ContinuityCapability> capability_from_id(std::string_view id) {
    for (const auto& t : kTexts)
        if (t.id == id) return t.value;
    return std::nullopt;
}

// Returns a reference into the record so that callers can assign through it, as merge_continuity
// does. The master switch is not reachable this way.
bool& ContinuityPrivacy::allowed(ContinuityCapability c) { return this->*text_of(c).member; }
bool ContinuityPrivacy::allowed(ContinuityCapability c) const { return this->*text_of(c).member; }

// Only the trail changes here; the caller sets the switch itself. Entries keep the order of the
// calls and are not sorted by their time.
void ContinuityPrivacy::record_audit(std::optional<ContinuityCapability> capability, bool on,
                                     std::uint64_t recorded_at_secs) {
    audit.push_back(AuditEntry{recorded_at_secs, capability, on});
    trim_audit(audit);
}

// A missing path, a failed load, a document that is not an object and an unreadable section all
// give the same defaults, so a caller cannot tell a failure from a section never saved.
ContinuityPrivacy load_continuity(const std::optional<std::filesystem::path>& settings_path) {
    if (!settings_path) return {};
    vyrn_rt::ServiceCall marker("files", "continuity");
    auto doc = prefbase::load_at(*settings_path);
    if (!doc || !doc->is_object()) return {};
    return read_section(*doc).value_or(ContinuityPrivacy{});
}

// The stored section is not consulted, so a switch another program changed meanwhile is
// overwritten; save_continuity_change is the one that keeps it. The trail is written at the length
// it has in the record.
RecordResult<void> save_continuity(const std::optional<std::filesystem::path>& settings_path,
                                   const ContinuityPrivacy& record) {
    return edit_settings(settings_path,
                         [&](records::json& doc) { return put_section(doc, record); });
}

// Example: if clipboard goes from off to on between `before` and `now`, while another program has
// stored media as on, the result has both on, although `now` still shows media as off.
ContinuityPrivacy merge_continuity(ContinuityPrivacy stored, const ContinuityPrivacy& before,
                                   const ContinuityPrivacy& now,
                                   std::span<const AuditEntry> added) {
    using P = ContinuityPrivacy;
    put_changed_record(stored, before, now, [&](P& p) {
        put_changed(p.enabled, before.enabled, now.enabled);
        // These comparisons run before the loop over the added entries, so an entry has the last
        // word on its switch; of two entries for one switch, the later decides.
        for (const auto& t : kTexts) put_changed(p.*t.member, before.*t.member, now.*t.member);
        // A switch set to the value it showed is a choice all the same: the stored switch
        // follows each entry, or the trail would say "stopped" over a switch another program
        // turned on meanwhile.
        for (const auto& e : added) {
            (e.capability ? p.allowed(*e.capability) : p.enabled) = e.enabled;
            p.audit.push_back(e);
        }
        // Trimming waits until the new entries are in, so the oldest ones make room: 23 stored and
        // 2 added make 25, and the first stored entry goes.
        trim_audit(p.audit);
    });
    return stored;
}

RecordResult<ContinuityPrivacy> save_continuity_change(
    const std::optional<std::filesystem::path>& settings_path, const ContinuityPrivacy& before,
    const ContinuityPrivacy& now, std::span<const AuditEntry> added) {
    // Starts as `now`, which is what gets written when the document holds no readable section to
    // merge with.
    ContinuityPrivacy merged = now;
    // The edit captures locals by reference and leaves its result in `merged`, so it must run
    // before edit_settings returns.
    auto saved = edit_settings(settings_path, [&](records::json& doc) {
        // What another program saved since this one read the section stays; a section that
        // cannot be read holds nothing to keep.
        if (auto stored = read_section(doc))
            merged = merge_continuity(std::move(*stored), before, now, added);
        return put_section(doc, merged);
    });
    // After a failed save the merged record is dropped, so the caller does not take unsaved
    // switches for stored ones.
    if (!saved) return std::unexpected(saved.error());
    return merged;
}

std::vector<AuditRow> recent_audit_rows(const ContinuityPrivacy& record, const Locale& locale,
                                        std::size_t limit) {
    std::vector<AuditRow> rows;
    // The newest entry is last in the trail, so the walk goes backwards and stops at the limit; a
    // limit of 0 gives no rows.
    for (auto it = record.audit.rbegin(); it != record.audit.rend() && rows.size() < limit; ++it) {
        const std::string label =
            it->capability ? std::string(capability_label(*it->capability)) : "All Continuity";
        // The stored time is unsigned and the formatter is handed a signed value, so larger
        // numbers are capped at INT64_MAX instead of turning negative. A disabled media entry
        // reads "Media stopped · local record" and then its time.
        rows.push_back({"Local policy change",
                        label + (it->enabled ? " allowed" : " stopped") + " · local record " +
                            date_time_text(std::int64_t(std::min<std::uint64_t>(
                                               it->recorded_at_secs, INT64_MAX)),
                                           locale)});
    }
    return rows;
}

}  // namespace settings::sections::devices_sync
