#pragma once
// The 22 settings sections and their five sidebar groups. Every fact that the sidebar, the
// search, the pane factory and the resource tree share about a section lives here.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "settings/prefs/utility.h"

namespace settings {

class SidebarGroup {
  public:
    enum Value : uint8_t {
        Connectivity = 0,
        Devices = 1,
        System = 2,
        AccountsPermissions = 3,
        Maintenance = 4,
    };
    static constexpr size_t COUNT = 5;

    constexpr SidebarGroup(Value v) : v_(v) {}
    constexpr operator Value() const { return v_; }
    constexpr uint8_t value() const { return v_; }

    // The sidebar caption ("Accounts & Permissions"); the sidebar upper-cases it.
    std::string_view label() const;

  private:
    Value v_;
};

class Section {
  public:
    enum Value : uint8_t {
        Network = 0,
        Bluetooth = 1,
        DevicesSync = 2,
        Sound = 3,
        Displays = 4,
        MouseKeyboard = 5,
        KeyboardShortcuts = 6,
        TimeDate = 7,
        Users = 8,
        Printers = 9,
        Power = 10,
        Appearance = 11,
        Accessibility = 12,
        Notifications = 13,
        DefaultApps = 14,
        Storage = 15,
        ExternalAccounts = 16,
        AgentModels = 17,
        RegionFormats = 18,
        Permissions = 19,
        Updates = 20,
        About = 21,
    };
    static constexpr size_t COUNT = 22;
    // The byte that stands for "no section" in cells and lookups.
    static constexpr uint8_t NONE = 255;

    constexpr Section(Value v) : v_(v) {}
    constexpr operator Value() const { return v_; }
    constexpr uint8_t value() const { return v_; }
    // The section of a byte 0-21; nothing for any other byte.
    static std::optional<Section> from_value(uint8_t v);

    std::string_view id() const;
    std::string_view title() const;
    std::string_view description() const;
    std::span<const std::string_view> keywords() const;
    uint8_t icon() const;
    SidebarGroup group() const;

    // The first section in sidebar order whose id equals `id` byte for byte.
    static std::optional<Section> from_id(std::string_view id);
    // Whether `query` selects this section: trimmed, ASCII-lower-cased, then a substring of the
    // title or description, or contained in / containing a keyword. Empty matches everything.
    bool matches(std::string_view query) const;

    static const std::array<Section, COUNT> SIDEBAR_ORDER;

  private:
    Value v_;
};

// The icon-theme name drawn for a section icon code (codes repeat across sections).
std::string_view icon_name_for_code(uint8_t code);

// Unicode white space removed at both ends (UTF-8): the sidebar's name for trim_unicode.
inline std::string_view trim_unicode_space(std::string_view text) { return trim_unicode(text); }

}  // namespace settings
