// The Keyboard Shortcuts section's settings: the built-in chords and the Vim switch, each kept
// in its own file.
#include "sections/keyboard_shortcuts/model.h"

#include <fmt/format.h>

#include <iterator>
#include <prefbase/desktop_controls.hpp>
#include <prefbase/shortcuts.hpp>

#include "settings/builtin_shortcuts.h"
#include "settings/prefs/changed_fields.h"

namespace settings::sections::keyboard_shortcuts {

namespace {

// The section's whole state, compared by value; save_shortcuts compares the two members apart to
// decide which file to write.
struct Shortcuts {
    prefbase::hardware::ShortcutConfig chords;
    bool vim = false;
    bool operator==(const Shortcuts&) const = default;
};

// Why the shortcuts refuse `v` for `action`, in the person's words.
std::string chord_refusal(const Shortcuts& s, uint8_t action, const SettingValue& v) {
    // The key is of kind Text, so `v` must hold a string; std::get throws for any other type.
    const std::string& text = std::get<std::string>(v);
    auto chord = prefbase::hardware::KeyChord::parse(text);
    if (!chord) return fmt::format("\"{}\" is not a key combination: {}", text, chord.error());
    // Tried on a copy, as just the refusal is wanted and `s` must stay as it is. The same parse
    // and `set` decide in the key's `take`, so the reason given matches the refusal.
    auto copy = s.chords;
    auto set = copy.set(action, *chord);
    if (set) return {};
    using prefbase::hardware::ShortcutRefusal;
    switch (set.error()) {
        case ShortcutRefusal::MissingModifier:
            return fmt::format("{} needs Ctrl, Alt or Super", chord->display());
        case ShortcutRefusal::InUse:
            // Looks for the action that holds the chord, to name it in the message. The action
            // being changed is passed over, and a holder that builtin_shortcuts() does not list
            // falls through to the general wording below.
            for (const auto& [other, held] : s.chords.chords) {
                if (other == action || !(held == *chord)) continue;
                for (const auto& entry : builtin_shortcuts()) {
                    if (entry.action == other)
                        return fmt::format("{} is already the shortcut for {}", chord->display(),
                                           entry.title);
                }
            }
            return fmt::format("{} is already used by another shortcut", chord->display());
        case ShortcutRefusal::UnknownAction:
            break;
    }
    return "this shortcut cannot be changed";
}

// The Vim switch comes first, then one text key per built-in shortcut, whose functions find their
// chord by action number.
std::vector<SettingKey<Shortcuts>> shortcut_keys() {
    std::vector<SettingKey<Shortcuts>> keys;
    keys.push_back(flag_key<Shortcuts>(
        "shortcuts.vim_mode", [](auto& s) -> auto& { return s.vim; }, true));
    for (const auto& entry : builtin_shortcuts()) {
        // Copied out so that the functions below hold the number itself and not a reference to the
        // loop's entry.
        const uint8_t action = entry.action;
        keys.push_back({
            .key = entry.id,
            .kind = KeyKind::Text,
            .state_key = true,
            .error_flag = true,
            .shown = [action](const Shortcuts& s, std::string_view) -> SettingValue {
                // An action without a chord is shown as empty text; it is looked up with `find` so
                // that showing it adds no entry.
                auto it = s.chords.chords.find(action);
                return it == s.chords.chords.end() ? std::string() : it->second.display();
            },
            // A chord that does not parse, or one the configuration refuses (taken by another
            // action, a letter without a modifier), is put back.
            .take =
                [action](Shortcuts& s, std::string_view, const SettingValue& v) {
                    auto chord = prefbase::hardware::KeyChord::parse(std::get<std::string>(v));
                    // The parse is tested first, so `*chord` is not read after a failed one. `set`
                    // works on the section's own state here, unlike in chord_refusal.
                    if (!chord || !s.chords.set(action, *chord)) return Taken::Refused;
                    return Taken::Adopted;
                },
            .why_refused = [action](const Shortcuts& s, std::string_view,
                                    const SettingValue& v) { return chord_refusal(s, action, v); },
        });
    }
    return keys;
}

// The chords changed here go over the file's chords as they are now, so a chord another program
// set since this section read them stays. One that program gave meanwhile to another action is
// not written twice: the save is refused.
std::expected<void, std::string> save_chords(const prefbase::hardware::ShortcutConfig& stored,
                                             const prefbase::hardware::ShortcutConfig& next) {
    using prefbase::hardware::KeyChord;
    // Three versions meet here: `stored` as the section read it, `next` as edited, and `current`
    // as the file is now. An entry that is the same in `stored` and `next` keeps what `current`
    // has.
    auto current = prefbase::hardware::ShortcutConfig::load();
    put_changed_entries(current.chords, stored.chords, next.chords,
                        [](KeyChord& chord, const KeyChord&, const KeyChord& now) { chord = now; });
    // The merge writes into the map directly and not through `set`, so a chord held twice has to
    // be looked for here. If action 2 was given a chord here while another program gave the same
    // one to action 3, the merged map holds both and the save stops before anything is written.
    // Starting `b` after `a` compares each pair once: four chords take six comparisons.
    for (auto a = current.chords.begin(); a != current.chords.end(); ++a)
        for (auto b = std::next(a); b != current.chords.end(); ++b)
            if (a->second == b->second)
                return std::unexpected(
                    fmt::format("{} was given to another shortcut meanwhile", a->second.display()));
    return as_status(current.save());
}

std::expected<void, std::string> save_shortcuts(const Shortcuts& stored, const Shortcuts& next) {
    // A half that did not change leaves its file unwritten. The chords go first, and if they are
    // refused the function returns before the Vim switch is saved.
    if (!(next.chords == stored.chords)) {
        if (auto r = save_chords(stored.chords, next.chords); !r) return r;
    }
    if (next.vim != stored.vim) {
        // Loaded afresh so that the file's other desktop controls keep their present values; one
        // field is replaced.
        auto controls = prefbase::hardware::DesktopControlsConfig::load();
        controls.vim_navigation = next.vim;
        return as_status(controls.save());
    }
    return {};
}

}  // namespace

// Joins the keys above with the load and save of both files. `load` takes them together into one
// value, and save_shortcuts splits them again.
std::shared_ptr<SectionSettings> shortcut_settings() {
    return std::make_shared<SectionModel<Shortcuts>>(
        Section::KeyboardShortcuts, shortcut_keys(),
        SectionStore<Shortcuts>{
            .load =
                [] {
                    // The values follow the order of the members in Shortcuts, chords and then
                    // `vim`; reordering the struct means reordering these.
                    return Shortcuts{
                        prefbase::hardware::ShortcutConfig::load(),
                        prefbase::hardware::DesktopControlsConfig::load().vim_navigation};
                },
            .save = save_shortcuts,
            .failure = "failed to persist keyboard shortcuts",
            .op = "shortcuts_save",
        });
}

}  // namespace settings::sections::keyboard_shortcuts
