#pragma once
// Desktop keyboard shortcuts: key chords and the stored chord of each built-in action.
//
// Chord text: "Ctrl+Alt+Shift+Super+<key>", modifiers in that order, each at most once. The key
// is an XKB keysym name ("Return", "Page_Up", "F5", "XF86AudioMute") or one printable
// character, letters upper-cased ("K", "/", "="); the '+' key itself is "plus". Parsing also
// takes modifier aliases (Control, Ctl, Primary, Mod1, Meta, Win, Logo, Mod4, any case),
// GTK-style "<Control><Alt>t" and common key aliases (Esc, Enter, Del, PgUp, ...).

#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace prefbase::hardware {

struct KeyChord {
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool super = false;
    std::string key;  // canonical key name

    static std::expected<KeyChord, std::string> parse(std::string_view text);
    // Canonical text; parse(display(c)) == c.
    static std::string display(const KeyChord& chord);
    std::string display() const { return display(*this); }

    // F1-F35 and multimedia keys work without a modifier.
    bool is_function_key() const;
    bool has_modifier() const { return ctrl || alt || super; }

    auto operator<=>(const KeyChord&) const = default;
};

// Why ShortcutConfig::set refused a chord.
enum class ShortcutRefusal : std::uint8_t {
    MissingModifier = 1,  // a character or navigation key without Ctrl, Alt or Super
    InUse = 2,            // another action already has this chord
    UnknownAction = 3,    // the action number is not one of the built-in actions
};

// Number of built-in actions (0-20).
inline constexpr std::uint8_t kShortcutActionCount = 21;

struct ShortcutConfig {
    std::map<std::uint8_t, KeyChord> chords;  // action number -> chord

    // Stored chords of <config>/vyrn/shortcuts.json; the defaults when the file is missing
    // or unreadable (an unreadable file is logged and left in place).
    static ShortcutConfig load();
    // The desktop's default chords.
    static ShortcutConfig defaults();

    std::expected<void, ShortcutRefusal> set(std::uint8_t action, const KeyChord& chord);
    std::expected<void, std::string> save() const;

    bool operator==(const ShortcutConfig&) const = default;
};

// The shortcuts file (none without a config directory).
std::optional<std::filesystem::path> shortcuts_path();

}  // namespace prefbase::hardware
