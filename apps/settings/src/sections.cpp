/*
 * Holds the fixed data of the settings sections and answers lookups on it. A Section is a small
 * value that selects one row of kSections; its accessors read that row through info(), and its
 * group selects a label in kGroupLabels. SIDEBAR_ORDER is a separate ordering, which from_id walks
 * to turn an id back into a section. Search text goes to matches(), which tests title, description
 * and keywords, and the icon codes in the rows become names in icon_name_for_code. The tables are
 * never written after start-up.
 */
#include "settings/sections.h"

#include <string>

#include "vyrn_ui/icons.h"

namespace settings {

namespace {

using namespace std::string_view_literals;

// One row of kSections. The views and the span own nothing: they point at string literals and at
// the keyword arrays below, which last as long as the program, so callers may keep what the
// accessors return.
struct SectionInfo {
    // from_id compares this exactly and section_resource_id appends it to its prefix, so changing
    // an id also changes the section's address. Note that "default-apps" has a hyphen where the
    // other multi-word ids have underscores.
    std::string_view id;
    std::string_view title;
    std::string_view description;
    // A code that icon_name_for_code has a case for; a new one without a case would show the about
    // icon. Codes need not be unique: 71 serves Devices & Sync and External Accounts, 66 serves
    // Appearance and Agent Models.
    uint8_t icon;
    SidebarGroup::Value group;
    // Entries must be lower case, because matches() lowers the query but not these. None may be
    // empty, because an empty string is found in every query and the section would then match them
    // all.
    std::span<const std::string_view> keywords;
};

// Both spellings are needed because the search compares plain substrings, and "wifi" does not
// occur in "wi-fi". The section's description would catch "wi-fi" anyway, but only the keyword
// catches "wifi".
constexpr std::string_view kNetwork[] = {"wifi",      "wi-fi", "wired",    "ethernet",  "vpn",
                                         "wireguard", "proxy", "internet", "connection"};
constexpr std::string_view kBluetooth[] = {"pair",     "pairing", "device",  "headphones",
                                           "keyboard", "mouse",   "wireless"};
// A longer phrase also answers to its parts: "wi-fi settings" makes the query "wi-fi" list this
// section beside Network, while "wifi" leaves it out.
constexpr std::string_view kDevicesSync[] = {"sync",
                                             "continuity",
                                             "devices",
                                             "server",
                                             "host",
                                             "remote control",
                                             "relay",
                                             "copies",
                                             "files",
                                             "clipboard",
                                             "file transfer",
                                             "realtime sessions",
                                             "wi-fi settings",
                                             "media handoff",
                                             "display extension",
                                             "notification mirroring",
                                             "gamepad",
                                             "typed gamepad",
                                             "handoff",
                                             "privacy"};
constexpr std::string_view kSound[] = {"audio",   "volume", "mute",  "microphone", "mic",
                                       "speaker", "output", "input", "device",     "system sounds"};
constexpr std::string_view kDisplays[] = {"monitor",    "screen",      "resolution",
                                          "scale",      "brightness",  "night light",
                                          "blue light", "arrangement", "external"};
constexpr std::string_view kMouseKeyboard[] = {
    "pointer",      "trackpad",    "touchpad",    "scroll", "natural scrolling",
    "tap to click", "key repeat",  "layout",      "cursor", "spell checker",
    "spelling",     "autocorrect", "auto-correct"};
constexpr std::string_view kShortcuts[] = {"shortcuts",    "hotkeys",      "keybindings", "keys",
                                           "combinations", "accelerators", "workspace"};
constexpr std::string_view kTimeDate[] = {"clock",   "timezone",       "time zone", "ntp",
                                          "24-hour", "automatic time", "calendar"};
constexpr std::string_view kUsers[] = {"accounts", "people", "administrator",
                                       "admin",    "login",  "roles"};
constexpr std::string_view kPrinters[] = {"cups", "print", "queue", "job", "paper", "scanner"};
constexpr std::string_view kPower[] = {"battery",       "charge",      "energy",
                                       "power profile", "performance", "power saver",
                                       "suspend",       "sleep",       "screen blank"};
constexpr std::string_view kAppearance[] = {
    "theme",         "dark mode", "light mode", "contrast",  "high contrast",
    "reduce motion", "text size", "font",       "wallpaper", "color"};
// Sections may share keywords, since each is tested on its own. "high contrast", "reduce motion"
// and "text size" are also in kAppearance, so those queries list both sections.
constexpr std::string_view kAccessibility[] = {
    "a11y",          "accessibility", "universal access",
    "screen reader", "orca",          "on-screen keyboard",
    "osk",           "cursor size",   "large cursor",
    "pointer size",  "sticky keys",   "slow keys",
    "visual alerts", "high contrast", "reduce motion",
    "text size",     "zoom"};
constexpr std::string_view kNotifications[] = {
    "notification", "notify", "banner", "alert",       "do not disturb", "dnd",
    "focus",        "quiet",  "sounds", "lock screen", "previews",       "badge"};
constexpr std::string_view kDefaultApps[] = {
    "default app", "open with", "file association", "handler", "browser", "mail", "pdf"};
constexpr std::string_view kStorage[] = {"disk space", "cache",        "cleanup",
                                         "app data",   "synced files", "backup"};
constexpr std::string_view kExternalAccounts[] = {
    "email", "mail", "imap", "smtp", "calendar", "caldav", "webdav", "nextcloud", "sync", "cloud"};
constexpr std::string_view kAgentModels[] = {
    "agent",   "ai",   "model",       "models", "provider", "openai",      "anthropic",
    "api key", "vllm", "local model", "ollama", "llm",      "tool calling"};
constexpr std::string_view kRegion[] = {"locale",      "language",    "currency",
                                        "date format", "time format", "units",
                                        "measurement", "metric",      "imperial"};
constexpr std::string_view kPermissions[] = {
    "roles",   "access",     "sandbox",     "grants",   "file access", "collaboration", "security",
    "privacy", "encryption", "secure boot", "firewall", "camera",      "microphone"};
constexpr std::string_view kUpdates[] = {"software", "upgrade",  "version", "bootc",
                                         "firmware", "rollback", "release"};
constexpr std::string_view kAbout[] = {
    "device",  "identity",    "os",     "kernel",          "hostname",         "system",
    "version", "fingerprint", "backup", "portable backup", "encrypted backup", "recovery"};

using G = SidebarGroup;
// Indexed by the section value.
const SectionInfo kSections[Section::COUNT] = {
    {"network", "Network", "Wi-Fi, wired connections, and VPN", 7, G::Connectivity, kNetwork},
    {"bluetooth", "Bluetooth", "Pair and manage Bluetooth devices", 8, G::Connectivity, kBluetooth},
    {"devices_sync", "Devices & Sync", "Copies, remote access, and server roles", 71, G::Devices,
     kDevicesSync},
    {"sound", "Sound", "Output, input, volume, and system sounds", 89, G::Devices, kSound},
    {"displays", "Displays", "Resolution, scale, arrangement, and brightness", 9, G::Devices,
     kDisplays},
    {"mouse_keyboard", "Mouse & Keyboard", "Typing, spelling, input sources, and pointer behaviour",
     2, G::Devices, kMouseKeyboard},
    {"keyboard_shortcuts", "Keyboard Shortcuts", "System and workspace keyboard shortcuts", 3,
     G::Devices, kShortcuts},
    {"time_date", "Time & Date", "Clock, time zone, and how dates display", 85, G::System,
     kTimeDate},
    {"users", "Users", "Accounts on this device and their roles", 4, G::System, kUsers},
    {"printers", "Printers", "Printers, queues, and recent jobs", 5, G::Devices, kPrinters},
    {"power", "Power", "Battery, power profile, and automatic suspend", 10, G::System, kPower},
    {"appearance", "Appearance", "Theme, contrast, motion, and text size", 66, G::System,
     kAppearance},
    {"accessibility", "Accessibility", "Vision, pointer, typing, and hearing assists", 67,
     G::System, kAccessibility},
    {"notifications", "Notifications", "Banners, previews, sounds, and Do Not Disturb", 73,
     G::System, kNotifications},
    {"default-apps", "Apps & Files", "Your preferred apps for links and file types", 0, G::System,
     kDefaultApps},
    {"storage", "Storage", "Apps, data, cache, and synced files", 56, G::System, kStorage},
    {"external_accounts", "External Accounts", "Accounts shared with compatible installed apps", 71,
     G::AccountsPermissions, kExternalAccounts},
    {"agent_models", "Agent Models", "Providers, local models, and the model agents use", 66,
     G::AccountsPermissions, kAgentModels},
    {"region_formats", "Region & Formats", "Currency, date, time, and measurement units", 6,
     G::System, kRegion},
    {"permissions", "Device Privacy & Security",
     "This device's privacy and security; workspace access is managed per workspace", 11,
     G::AccountsPermissions, kPermissions},
    {"updates", "Updates", "Operating-system and firmware updates", 76, G::Maintenance, kUpdates},
    {"about", "About", "Device identity and transfer", 70, G::Maintenance, kAbout},
};

// Indexed by the group value, so the order must follow the values of SidebarGroup. Too few labels
// would still compile and leave the last groups with an empty one.
constexpr std::string_view kGroupLabels[SidebarGroup::COUNT] = {
    "Connectivity", "Devices", "System", "Accounts & Permissions", "Maintenance"};

// The index is not checked here. It relies on a Section holding a value below COUNT, which
// from_value ensures for raw numbers.
const SectionInfo& info(Section s) { return kSections[s.value()]; }

}  // namespace

// Display order, independent of the section values: Printers comes right after Keyboard Shortcuts
// here but after Users in kSections. Sections of the same group stand next to each other, and a
// new one should keep to that if groups are to stay in one run. A section missing from this list
// could not be found by from_id or search_result_resource and would not appear under the settings
// root.
const std::array<Section, Section::COUNT> Section::SIDEBAR_ORDER = {
    Network,           Bluetooth,   DevicesSync, Sound,         Displays,      MouseKeyboard,
    KeyboardShortcuts, Printers,    Appearance,  Accessibility, Notifications, DefaultApps,
    Storage,           Power,       TimeDate,    Users,         RegionFormats, ExternalAccounts,
    AgentModels,       Permissions, Updates,     About};

std::string_view SidebarGroup::label() const { return kGroupLabels[v_]; }

// The way in for a raw number, such as a stored one. COUNT itself is already out of range, as the
// last row of the table is COUNT - 1.
std::optional<Section> Section::from_value(uint8_t v) {
    if (v >= COUNT) return std::nullopt;
    return Section(static_cast<Value>(v));
}

std::string_view Section::id() const { return info(*this).id; }
std::string_view Section::title() const { return info(*this).title; }
std::string_view Section::description() const { return info(*this).description; }
std::span<const std::string_view> Section::keywords() const { return info(*this).keywords; }
uint8_t Section::icon() const { return info(*this).icon; }
SidebarGroup Section::group() const { return info(*this).group; }

// Exact and case-sensitive, so "sound" is found and "Sound" is not. An unknown or empty id gives
// nullopt, and a linear scan is enough for a list this short.
std::optional<Section> Section::from_id(std::string_view id) {
    for (Section s : SIDEBAR_ORDER) {
        if (s.id() == id) return s;
    }
    return std::nullopt;
}

// The tests are alternatives and the first hit decides; there is no ranking. For example, " Blu "
// is trimmed and lowered to "blu", which is found in the lowered title "bluetooth".
bool Section::matches(std::string_view query) const {
    std::string q = ascii_lower(trim_unicode(query));
    // A blank query filters nothing out, so clearing the search brings back every section.
    if (q.empty()) return true;
    if (ascii_lower(title()).find(q) != std::string::npos) return true;
    if (ascii_lower(description()).find(q) != std::string::npos) return true;
    for (std::string_view k : keywords()) {
        // The query may be part of a keyword, which lets results appear while a word is still
        // being typed: "headph" finds "headphones".
        if (k.find(q) != std::string_view::npos) return true;
        // The keyword may also be part of the query, so a whole phrase works: "my wifi is slow"
        // contains "wifi" and finds Network.
        if (std::string_view(q).find(k) != std::string_view::npos) return true;
    }
    return false;
}

// Turns the codes of the section table into icon names. The About page also calls it directly with
// 9 for its display icon, so renumbering a code means changing the table, this switch and that
// call together.
std::string_view icon_name_for_code(uint8_t code) {
    namespace n = vyrn_ui::icons::names;
    switch (code) {
        case 0:
            return n::applications;
        case 2:
            return n::mouse;
        case 3:
            return n::shortcuts;
        case 4:
            return n::users;
        case 5:
            return n::printer;
        case 6:
            return n::region;
        case 7:
            return n::network;
        case 8:
            return n::bluetooth;
        case 9:
            return n::display;
        case 10:
            return n::power;
        case 11:
            return n::privacy;
        case 56:
            return n::storage;
        case 66:
            return n::appearance;
        case 67:
            return n::accessibility;
        case 70:
            return n::about;
        case 71:
            return n::sharing;
        case 73:
            return n::notifications;
        case 76:
            return n::updates;
        case 85:
            return n::time;
        case 89:
            return n::sound;
        // An unknown code falls back to the icon that 70 gives, so callers get a usable name for
        // any value.
        default:
            return n::about;
    }
}

}  // namespace settings
