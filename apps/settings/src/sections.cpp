#include "settings/sections.h"

#include <string>

#include "vyrn_ui/icons.h"

namespace settings {

namespace {

using namespace std::string_view_literals;

struct SectionInfo {
    std::string_view id;
    std::string_view title;
    std::string_view description;
    uint8_t icon;
    SidebarGroup::Value group;
    std::span<const std::string_view> keywords;
};

constexpr std::string_view kNetwork[] = {"wifi",      "wi-fi", "wired",    "ethernet",  "vpn",
                                         "wireguard", "proxy", "internet", "connection"};
constexpr std::string_view kBluetooth[] = {"pair",     "pairing", "device",  "headphones",
                                           "keyboard", "mouse",   "wireless"};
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

constexpr std::string_view kGroupLabels[SidebarGroup::COUNT] = {
    "Connectivity", "Devices", "System", "Accounts & Permissions", "Maintenance"};

const SectionInfo& info(Section s) { return kSections[s.value()]; }

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return out;
}

// Decodes one UTF-8 code point at `i` (invalid bytes count as themselves, one byte long).
char32_t decode_at(std::string_view s, size_t i, size_t& len) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    auto cont = [&](size_t k) {
        return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    };
    if (c < 0x80) {
        len = 1;
        return c;
    }
    if ((c & 0xE0) == 0xC0 && cont(1)) {
        len = 2;
        return char32_t(c & 0x1F) << 6 | (s[i + 1] & 0x3F);
    }
    if ((c & 0xF0) == 0xE0 && cont(1) && cont(2)) {
        len = 3;
        return char32_t(c & 0x0F) << 12 | char32_t(s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3F);
    }
    if ((c & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
        len = 4;
        return char32_t(c & 0x07) << 18 | char32_t(s[i + 1] & 0x3F) << 12 |
               char32_t(s[i + 2] & 0x3F) << 6 | (s[i + 3] & 0x3F);
    }
    len = 1;
    return c;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

const std::array<Section, Section::COUNT> Section::SIDEBAR_ORDER = {
    Network,           Bluetooth,   DevicesSync, Sound,         Displays,      MouseKeyboard,
    KeyboardShortcuts, Printers,    Appearance,  Accessibility, Notifications, DefaultApps,
    Storage,           Power,       TimeDate,    Users,         RegionFormats, ExternalAccounts,
    AgentModels,       Permissions, Updates,     About};

std::string_view SidebarGroup::label() const { return kGroupLabels[v_]; }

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

std::optional<Section> Section::from_id(std::string_view id) {
    for (Section s : SIDEBAR_ORDER) {
        if (s.id() == id) return s;
    }
    return std::nullopt;
}

bool Section::matches(std::string_view query) const {
    std::string q = ascii_lower(trim_unicode_space(query));
    if (q.empty()) return true;
    if (ascii_lower(title()).find(q) != std::string::npos) return true;
    if (ascii_lower(description()).find(q) != std::string::npos) return true;
    for (std::string_view k : keywords()) {
        if (k.find(q) != std::string_view::npos) return true;
        if (std::string_view(q).find(k) != std::string_view::npos) return true;
    }
    return false;
}

std::string_view trim_unicode_space(std::string_view text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t len = 1;
        char32_t c = decode_at(text, start, len);
        if (!is_unicode_space(c)) break;
        start += len;
    }
    size_t end = start;
    // Walk forward remembering the end of the last non-space character.
    size_t i = start;
    while (i < text.size()) {
        size_t len = 1;
        char32_t c = decode_at(text, i, len);
        i += len;
        if (!is_unicode_space(c)) end = i;
    }
    return text.substr(start, end - start);
}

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
        default:
            return n::about;
    }
}

}  // namespace settings
