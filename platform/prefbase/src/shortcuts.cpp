/*
 * Turns key chords written as text into one canonical form and keeps the table that maps each
 * action number to its chord in a JSON file in the config directory. KeyChord::parse splits the
 * text into modifiers and a key, canonical_key picks a single spelling for the key, and display
 * writes the chord back in a fixed order, so two spellings of one chord compare equal.
 * ShortcutConfig::set guards changes made in memory, while load and save move the whole table.
 * Loading drops bad entries one at a time; a damaged file is salvaged, and the defaults fill only
 * the gaps left.
 */
#include "prefbase/shortcuts.hpp"

#include <fmt/format.h>
#include <records/records.h>
#include <safewrite/stored.h>
#include <vyrn_rt/log.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <textutil/textutil.hpp>
#include <utility>
#include <vector>

#include "hw_files.hpp"

namespace prefbase::hardware {

namespace fs = std::filesystem;

namespace {

// The shortcuts file: {"version": 1, "chords": {"<action>": "<chord>", ...}}.
struct ShortcutsFile {
    // Files are written with this value. Reading fills it in, but the code below does not branch
    // on it.
    std::uint32_t version = 1;
    // The keys are action numbers as decimal text, such as "13", because JSON object keys are
    // strings. write_file makes them and chords_in turns them back into numbers.
    std::map<std::string, std::string> chords;
};

// The description is built on the first call and shared by later ones. A file without "version"
// reads as version 1.
inline const records::Record<ShortcutsFile>& describe(records::tag<ShortcutsFile>) {
    static const records::Record<ShortcutsFile> r{
        "ShortcutsFile",
        records::lenient,
        {
            records::field("version", &ShortcutsFile::version).defaults_to(1),
            records::field("chords", &ShortcutsFile::chords),
        }};
    return r;
}

using textutil::trim;

enum class Mod { Ctrl, Alt, Shift, Super };

// Matches the whole name without regard to case, so "CTRL" and "Primary" both give Mod::Ctrl.
// parse relies on it twice: to accept a modifier, and to notice that the text in the key's place
// is itself a modifier.
std::optional<Mod> modifier_from(std::string_view name) {
    static const std::array<std::pair<std::string_view, Mod>, 15> kMods{{
        {"ctrl", Mod::Ctrl},
        {"control", Mod::Ctrl},
        {"ctl", Mod::Ctrl},
        {"primary", Mod::Ctrl},
        {"alt", Mod::Alt},
        {"mod1", Mod::Alt},
        {"option", Mod::Alt},
        {"shift", Mod::Shift},
        {"super", Mod::Super},
        {"win", Mod::Super},
        {"windows", Mod::Super},
        {"logo", Mod::Super},
        {"mod4", Mod::Super},
        {"meta", Mod::Super},
        {"cmd", Mod::Super},
    }};
    const std::string l = textutil::ascii_lower(name);
    for (const auto& [alias, mod] : kMods)
        if (alias == l) return mod;
    return std::nullopt;
}

// Canonical names of the named keys, looked up without regard to case.
constexpr std::array<std::string_view, 22> kNamedKeys{
    "Return",  "Escape",      "Tab",  "BackSpace", "Delete",   "Insert",    "Home",  "End",
    "Page_Up", "Page_Down",   "Left", "Right",     "Up",       "Down",      "space", "Print",
    "Pause",   "Scroll_Lock", "Menu", "plus",      "Num_Lock", "Caps_Lock",
};

// Other spellings people and toolkits use, and keysym names of printable characters.
constexpr std::array<std::pair<std::string_view, std::string_view>, 33> kKeyAliases{{
    {"esc", "Escape"},        {"enter", "Return"},   {"del", "Delete"},
    {"ins", "Insert"},        {"pgup", "Page_Up"},   {"pageup", "Page_Up"},
    {"prior", "Page_Up"},     {"pgdn", "Page_Down"}, {"pagedown", "Page_Down"},
    {"next", "Page_Down"},    {"spacebar", "space"}, {"prtsc", "Print"},
    {"printscreen", "Print"}, {"arrowleft", "Left"}, {"arrowright", "Right"},
    {"arrowup", "Up"},        {"arrowdown", "Down"}, {"slash", "/"},
    {"backslash", "\\"},      {"comma", ","},        {"period", "."},
    {"minus", "-"},           {"equal", "="},        {"semicolon", ";"},
    {"apostrophe", "'"},      {"grave", "`"},        {"bracketleft", "["},
    {"bracketright", "]"},    {"+", "plus"},         {"numbersign", "#"},
    {"asterisk", "*"},        {"underscore", "_"},   {"at", "@"},
}};

// Accepts "F1" to "F35" with a capital F. "F0" and "F05" fail on the leading zero, "F36" on the
// range. canonical_key raises the F before it asks, so "f5" passes there.
bool is_function_name(std::string_view key) {
    if (key.size() < 2 || key.size() > 3 || key[0] != 'F') return false;
    int n = 0;
    auto [p, ec] = std::from_chars(key.data() + 1, key.data() + key.size(), n);
    // from_chars stops at the first character that is no digit, so "F1x" would read as 1.
    // Comparing p with the end makes sure the whole rest was the number.
    return ec == std::errc() && p == key.data() + key.size() && key[1] != '0' && n >= 1 && n <= 35;
}

// The prefix must be in capitals and at least one letter, digit or underscore must follow, so
// "XF86" alone is no key. Which names exist is not checked.
bool is_xf86_name(std::string_view key) {
    if (key.size() <= 4 || key.substr(0, 4) != "XF86") return false;
    return std::all_of(key.begin() + 4, key.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    });
}

// Number of bytes of one UTF-8 encoded character at the start of s, or 0.
std::size_t single_utf8_char(std::string_view s) {
    if (s.empty()) return 0;
    const auto c = static_cast<unsigned char>(s[0]);
    // The top bits of the first byte tell the length: 0xC3 >> 5 is 0x6, so two bytes; 0xE2 >> 4 is
    // 0xE, so three. A continuation byte such as 0xA9 fits no row and gives 0.
    std::size_t n = c < 0x80           ? 1
                    : (c >> 5) == 0x6  ? 2
                    : (c >> 4) == 0xE  ? 3
                    : (c >> 3) == 0x1E ? 4
                                       : 0;
    // The character must fill the whole string. The two bytes of "é" give 2, but "éa" gives 0,
    // since its length is 3; this keeps words that begin with such a letter from passing as a key.
    if (n == 0 || n != s.size()) return 0;
    for (std::size_t i = 1; i < n; ++i)
        if ((static_cast<unsigned char>(s[i]) >> 6) != 0x2) return 0;
    return n;
}

// Gives each key one stored spelling, so that equal chords compare equal and "Super+w" collides
// with "Super+W" in set. The tests run from single characters through function and XF86 names to
// the tables; text that fits none of them is an error.
std::expected<std::string, std::string> canonical_key(std::string_view key) {
    if (key.empty()) return std::unexpected(std::string("a chord needs a key"));
    if (key.size() == 1) {
        const auto c = static_cast<unsigned char>(key[0]);
        // A plus sign is stored by name because display joins the parts with '+'. The chord is
        // then written as "Super+plus", which parse reads without any special case.
        if (c == '+') return std::string("plus");
        if (c == ' ') return std::string("space");
        // Letters are raised to capitals, so "t" and "T" are the same key; Shift is recorded only
        // as a modifier. Control characters and lone bytes above ASCII are not accepted.
        if (std::isgraph(c)) return std::string(1, static_cast<char>(std::toupper(c)));
        return std::unexpected(fmt::format("unknown key \"{}\"", key));
    }
    if (single_utf8_char(key)) return std::string(key);
    const std::string l = textutil::ascii_lower(key);
    if (l[0] == 'f' && is_function_name("F" + l.substr(1))) return "F" + l.substr(1);
    if (is_xf86_name(key)) return std::string(key);
    // The tables are searched with the lowered text but answer with their own spelling: "page_up"
    // gives "Page_Up" here, and "pgup" reaches the same name through the aliases below.
    for (auto name : kNamedKeys)
        if (textutil::ascii_lower(name) == l) return std::string(name);
    for (const auto& [alias, name] : kKeyAliases)
        if (alias == l) return std::string(name);
    return std::unexpected(fmt::format("unknown key \"{}\"", key));
}

// Sets the flag for one modifier name. On an error the chord may already hold earlier modifiers;
// parse then returns the error and drops its local chord.
std::expected<void, std::string> apply_modifier(KeyChord& chord, std::string_view token) {
    token = trim(token);
    if (token.empty()) return std::unexpected(std::string("empty modifier in chord"));
    auto mod = modifier_from(token);
    if (!mod) return std::unexpected(fmt::format("unknown modifier \"{}\"", token));
    bool* flag = *mod == Mod::Ctrl    ? &chord.ctrl
                 : *mod == Mod::Alt   ? &chord.alt
                 : *mod == Mod::Shift ? &chord.shift
                                      : &chord.super;
    // The flag is tested, not the spelling, so "Ctrl+Control+T" is refused too: both names lead to
    // chord.ctrl.
    if (*flag) return std::unexpected(fmt::format("modifier \"{}\" given twice", token));
    *flag = true;
    return {};
}

// The position in this array is the action number stored in users' files, so reordering the
// entries would change what saved chords do. Each entry has to parse, because defaults()
// dereferences the result without a check, and no two should be equal, because defaults() does not
// go through set.
constexpr std::array<std::string_view, kShortcutActionCount> kDefaultChords{
    "Super+space",             // 0 search
    "Super+W",                 // 1 workspace overview
    "Super+L",                 // 2 lock the screen
    "Super+S",                 // 3 quick settings
    "Super+F1",                // 4 desktop help
    "Super+Left",              // 5 focus previous window
    "Super+Right",             // 6 focus next window
    "Super+Up",                // 7 previous tab
    "Super+Down",              // 8 next tab
    "Ctrl+Super+Left",         // 9 previous strip
    "Ctrl+Super+Right",        // 10 next strip
    "Super+Page_Up",           // 11 previous workspace
    "Super+Page_Down",         // 12 next workspace
    "Super+M",                 // 13 maximize or restore
    "Shift+Super+N",           // 14 move tab to new group
    "Shift+Super+Left",        // 15 move tab into group on left
    "Shift+Super+Right",       // 16 move tab into group on right
    "Ctrl+Shift+Super+Left",   // 17 move group left
    "Ctrl+Shift+Super+Right",  // 18 move group right
    "Super+-",                 // 19 narrower
    "Super+=",                 // 20 wider
};

}  // namespace

// Reads "Ctrl+Alt+T", "<Control><Alt>t" and a mix of both. For the second, the loop takes off the
// two bracketed names and leaves "t", which has no '+' and so is all key; display then gives
// "Ctrl+Alt+T".
std::expected<KeyChord, std::string> KeyChord::parse(std::string_view text) {
    text = trim(text);
    if (text.empty()) return std::unexpected(std::string("empty chord"));
    KeyChord chord;
    std::string_view rest = text;
    // GTK accelerator form: "<Control><Alt>t".
    while (!rest.empty() && rest.front() == '<') {
        auto close = rest.find('>');
        if (close == std::string_view::npos)
            return std::unexpected(std::string("unclosed '<' in chord"));
        // An empty pair "<>" passes an empty token, which apply_modifier refuses.
        if (auto ok = apply_modifier(chord, rest.substr(1, close - 1)); !ok)
            return std::unexpected(ok.error());
        rest.remove_prefix(close + 1);
    }
    std::string_view key_text;
    // The plus key has to be recognised before the text is split at '+'. This is the case of
    // "<Ctrl>+", where nothing else is left after the brackets.
    if (rest == "+") {
        key_text = rest;
    } else if (rest.size() >= 2 && rest.substr(rest.size() - 2) == "++") {
        // In "Super++" the last plus is the key and the one before it the separator. Removing both
        // leaves "Super" for the loop over the modifiers.
        key_text = "+";
        rest.remove_suffix(2);
        // The comparison is <= so that an empty token at the end is still seen. "Ctrl+++" leaves
        // "Ctrl+" here; after "Ctrl" start is 5, equal to the size, and the empty token is refused
        // instead of being overlooked.
        for (std::size_t start = 0; start <= rest.size();) {
            auto plus = rest.find('+', start);
            auto token =
                rest.substr(start, plus == std::string_view::npos ? rest.npos : plus - start);
            if (auto ok = apply_modifier(chord, token); !ok) return std::unexpected(ok.error());
            // The last token has no '+' after it. Without this break npos + 1 would wrap round to
            // 0 and the loop would read the first modifier again.
            if (plus == std::string_view::npos) break;
            start = plus + 1;
        }
    } else {
        // The key is what follows the last plus. "Ctrl+Shift+T" splits at 10 into the modifiers
        // "Ctrl+Shift" and the key "T"; without any plus the whole rest is the key.
        auto last = rest.rfind('+');
        key_text = trim(last == std::string_view::npos ? rest : rest.substr(last + 1));
        if (last != std::string_view::npos) {
            // For "+T" this is empty, yet the loop still runs once and refuses the empty modifier.
            auto mods = rest.substr(0, last);
            for (std::size_t start = 0; start <= mods.size();) {
                auto plus = mods.find('+', start);
                auto token =
                    mods.substr(start, plus == std::string_view::npos ? mods.npos : plus - start);
                if (auto ok = apply_modifier(chord, token); !ok) return std::unexpected(ok.error());
                if (plus == std::string_view::npos) break;
                start = plus + 1;
            }
        }
    }
    // "Ctrl+Shift" arrives here with "Shift" as its key. Catching it now tells the user that a key
    // is missing, where canonical_key would only call "Shift" unknown.
    if (key_text.empty() || (key_text.size() > 1 && modifier_from(key_text)))
        return std::unexpected(std::string("a chord needs a key besides its modifiers"));
    auto key = canonical_key(key_text);
    if (!key) return std::unexpected(key.error());
    chord.key = std::move(*key);
    return chord;
}

// The order of the modifiers is fixed, so "Super+Ctrl+Left" comes out as "Ctrl+Super+Left".
// write_file stores this text, so it has to stay readable for parse.
std::string KeyChord::display(const KeyChord& chord) {
    std::string out;
    if (chord.ctrl) out += "Ctrl+";
    if (chord.alt) out += "Alt+";
    if (chord.shift) out += "Shift+";
    if (chord.super) out += "Super+";
    out += chord.key;
    return out;
}

// Expects the canonical spelling that parse stores. XF86 names count as well, which lets set
// accept them without a modifier.
bool KeyChord::is_function_key() const { return is_function_name(key) || is_xf86_name(key); }

ShortcutConfig ShortcutConfig::defaults() {
    ShortcutConfig cfg;
    // The counter is a uint8_t like the map's key, so the number of actions has to stay below 256
    // for the loop to end.
    for (std::uint8_t a = 0; a < kShortcutActionCount; ++a)
        cfg.chords[a] = *KeyChord::parse(kDefaultChords[a]);
    return cfg;
}

// All checks come before the assignment, so a refused change leaves the table as it was. The first
// reason found is the one reported.
std::expected<void, ShortcutRefusal> ShortcutConfig::set(std::uint8_t action,
                                                         const KeyChord& chord) {
    if (action >= kShortcutActionCount) return std::unexpected(ShortcutRefusal::UnknownAction);
    // A plain key such as "T" would be taken away from ordinary typing; "F5" or an XF86 key may
    // stand alone.
    if (!chord.has_modifier() && !chord.is_function_key())
        return std::unexpected(ShortcutRefusal::MissingModifier);
    // The action's own entry is passed over, so setting the chord it already has succeeds.
    for (const auto& [other, c] : chords)
        if (other != action && c == chord) return std::unexpected(ShortcutRefusal::InUse);
    chords[action] = chord;
    return {};
}

std::optional<std::filesystem::path> shortcuts_path() {
    return prefbase::detail::vyrn_config_file("shortcuts.json");
}

namespace {

// The chords of the file's "chords" object; an entry that names no action or holds no chord
// is skipped (and said so), the others are kept.
std::map<std::uint8_t, KeyChord> chords_in(const records::json& chords, const fs::path& path) {
    std::map<std::uint8_t, KeyChord> out;
    // Anything but an object gives no chords. load relies on this when it passes a null value for
    // a document that could not be salvaged as an object.
    if (!chords.is_object()) return out;
    for (auto it = chords.begin(); it != chords.end(); ++it) {
        const std::string& key = it.key();
        unsigned action = 0;
        auto [p, ec] = std::from_chars(key.data(), key.data() + key.size(), action);
        // The number must take up the whole key: "5x" stops early and "-1" does not parse as
        // unsigned. The range check also makes the later cast to uint8_t lossless.
        if (ec != std::errc() || p != key.data() + key.size() || action >= kShortcutActionCount) {
            vyrn_rt::log::warn("vyrn::prefbase", "skipping a shortcut entry",
                               {{"key", key}, {"path", path.string()}});
            continue;
        }
        // A value that is no string takes the same path as a chord that does not parse, so one
        // wrong entry costs only itself.
        auto chord = it.value().is_string()
                         ? KeyChord::parse(it.value().get_ref<const std::string&>())
                         : std::unexpected(std::string("not a chord text"));
        if (!chord) {
            vyrn_rt::log::warn("vyrn::prefbase", "skipping a shortcut",
                               {{"action", action}, {"error", chord.error()}});
            continue;
        }
        out[static_cast<std::uint8_t>(action)] = *chord;
    }
    return out;
}

// What a damaged file still says wins; the defaults fill in only the actions it lost, and
// never with a chord one of the kept entries already has.
ShortcutConfig with_defaults(const std::map<std::uint8_t, KeyChord>& kept) {
    // If the kept entries are {5: Super+L}, the default Super+L of action 2 is dropped, action 5
    // gets Super+L in place of its default, and action 2 ends up with no chord.
    ShortcutConfig cfg = ShortcutConfig::defaults();
    for (auto it = cfg.chords.begin(); it != cfg.chords.end();) {
        // A kept entry for the same action does not count as a clash, since it replaces that
        // default further down.
        const bool taken = std::any_of(kept.begin(), kept.end(), [&](const auto& k) {
            return k.first != it->first && k.second == it->second;
        });
        // erase returns the element after the removed one, so the loop goes on without touching an
        // iterator that is no longer valid.
        it = taken ? cfg.chords.erase(it) : std::next(it);
    }
    for (const auto& [action, chord] : kept) cfg.chords[action] = chord;
    return cfg;
}

// Writes the whole table, not only what changed, with access for the owner alone. An action
// without a chord simply has no entry.
std::expected<void, std::string> write_file(const fs::path& path, const ShortcutConfig& cfg) {
    ShortcutsFile file;
    for (const auto& [action, chord] : cfg.chords)
        file.chords[std::to_string(action)] = KeyChord::display(chord);
    auto text = records::encode_text(file, 2);
    if (!text) return std::unexpected(text.error().message);
    return prefbase::detail::write_atomic(path, *text, 0600);
}

// A sound file: it reads as the shortcuts record; its entries that name no action or hold no
// chord are skipped.
std::expected<ShortcutConfig, std::string> decode_file(std::string_view text,
                                                       const fs::path& path) {
    // The text is read twice. The record decides whether the file as a whole is sound; the plain
    // JSON is then given to chords_in, which judges and reports entries one by one.
    if (auto file = records::decode<ShortcutsFile>(text); !file)
        return std::unexpected(file.error().message);
    auto doc = records::parse_value<records::json>(text);
    ShortcutConfig cfg;
    // A missing "chords" gives an empty table, not the defaults: in a sound file, an action that
    // is not listed has no chord.
    if (doc) cfg.chords = chords_in(doc->value("chords", records::json::object()), path);
    return cfg;
}

}  // namespace

// Answers with a usable table in every case. Problems go to the log, and the defaults stand in
// when there is no path, the file cannot be read or no chord is left in it.
ShortcutConfig ShortcutConfig::load() {
    auto path = shortcuts_path();
    if (!path) return defaults();
    // Kept aside, so no change can write over it; the chords it still holds are written back at
    // once, so no later change puts the defaults over them.
    const safewrite::Recovery<ShortcutConfig> recovery{
        .salvage = [&](std::string_view text) -> std::optional<ShortcutConfig> {
            const auto doc = records::salvage(text);
            auto kept = chords_in(
                doc.is_object() ? doc.value("chords", records::json::object()) : records::json(),
                *path);
            // With nothing kept there is no table to offer, and the return at the end falls back
            // to the defaults.
            if (kept.empty()) return std::nullopt;
            return with_defaults(kept);
        },
        .write_back = [&](const ShortcutConfig& cfg) { return write_file(*path, cfg); },
    };
    auto found = safewrite::read_stored<ShortcutConfig>(
        *path, [&](std::string_view text) { return decode_file(text, *path); }, recovery);
    if (!found) {
        vyrn_rt::log::warn("vyrn::prefbase",
                           "could not read the shortcuts file; using the defaults",
                           {{"path", path->string()}, {"error", found.error().message}});
        return defaults();
    }
    if (const auto& damage = found->damage)
        vyrn_rt::log::warn(
            "vyrn::prefbase",
            found->value ? "shortcuts file is damaged; kept aside and went on with the chords it "
                           "still holds"
                         : "shortcuts file is damaged; kept aside and started from the defaults",
            {{"path", path->string()},
             {"error", damage->reason},
             {"kept_as", damage->kept_as.string()}});
    // A failed write back is only logged; the chords that were salvaged are still used for this
    // run.
    if (found->damage && !found->damage->write_back_error.empty())
        vyrn_rt::log::warn("vyrn::prefbase", "could not write back the chords still read",
                           {{"path", path->string()}, {"error", found->damage->write_back_error}});
    return found->value.value_or(defaults());
}

// The current file is examined with the same decode_file as in load. If that step fails, its error
// is returned before write_file runs.
std::expected<void, std::string> ShortcutConfig::save() const {
    auto path = shortcuts_path();
    if (!path) return std::unexpected(std::string("no config dir"));
    if (auto kept = prefbase::detail::keep_damage_aside<ShortcutConfig>(
            *path, [&](std::string_view text) { return decode_file(text, *path); },
            "shortcuts file");
        !kept)
        return kept;
    return write_file(*path, *this);
}

}  // namespace prefbase::hardware
