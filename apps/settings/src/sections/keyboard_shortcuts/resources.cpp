// The Keyboard Shortcuts section: Vim-style navigation and one chord per built-in shortcut.
#include "sections/keyboard_shortcuts/resources.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "prefbase/desktop_controls.hpp"
#include "prefbase/shortcuts.hpp"
#include "safewrite/stamp.h"
#include "sections/keyboard_shortcuts/model.h"
#include "settings/builtin_shortcuts.h"
#include "settings/resources/kept.h"
#include "settings/sections/section_settings.h"

namespace settings::sections::keyboard_shortcuts {

using namespace settings::resources;

using vyrn_actions::ActionSpec;
using vyrn_actions::Resource;

// The prefix is cut at the front alone, and underscores become hyphens whether or not it was
// there: "vim_mode" and "shortcuts.vim_mode" both give "vim-mode". Two ids that differ just in '_'
// against '-' would end up as the same action id.
std::string shortcut_action_id(std::string_view entry_id) {
    constexpr std::string_view prefix = "shortcuts.";
    std::string id(entry_id.starts_with(prefix) ? entry_id.substr(prefix.size()) : entry_id);
    std::replace(id.begin(), id.end(), '_', '-');
    return id;
}

namespace {

Resource build_keyboard_shortcuts() {
    Resource r = bare_section_resource(Section::KeyboardShortcuts);
    // The toggle turns around what is stored.
    r = std::move(r).with_action(
        setting_toggle_spec("vim-mode", "shortcuts.vim_mode",
                            sections::shown_bool(*shortcut_settings(), "shortcuts.vim_mode"),
                            "Vim-style desktop navigation"));
    for (const auto& [id, label] : builtin_shortcut_entries()) {
        // The id goes out in two forms: hyphenated as the action's id, and unchanged to the chord
        // reader.
        r = std::move(r).with_action(
            ActionSpec::with_encoder(shortcut_action_id(id), "Set " + label + " shortcut",
                                     "e.g. Super+K", false, {text_param("choice", "Shortcut")},
                                     shortcut_chord_reader(id))
                .with_contract(setting_contract()));
    }
    return r;
}

}  // namespace

Resource keyboard_shortcuts_section_resource(const SectionInputs&) {
    // Built from the two stored files alone (the chords and the desktop controls), so kept while
    // both stamps stand: each tree would otherwise read and decode both.
    struct Stamped {
        // Without a path the stamp keeps its default value, so two keys that both lack the path
        // compare equal on that half.
        std::optional<std::filesystem::path> path;
        safewrite::FileStamp stamp;
        bool operator==(const Stamped&) const = default;
    };
    auto stamped = [](std::optional<std::filesystem::path> path) {
        Stamped s{std::move(path), {}};
        if (s.path) s.stamp = safewrite::file_stamp(*s.path);
        return s;
    };
    struct Key {
        Stamped shortcuts, controls;
        bool operator==(const Key&) const = default;
    };
    // Both stamps are taken before anything is built, so a file written during the build no longer
    // matches the kept key on the next call.
    Key key{stamped(prefbase::hardware::shortcuts_path()),
            stamped(prefbase::hardware::desktop_controls_path())};
    // A missing path has no stamp to doubt and does not count against trust; a path that is there
    // needs a trusted stamp.
    const bool trusted = (!key.shortcuts.path || key.shortcuts.stamp.trusted) &&
                         (!key.controls.path || key.controls.stamp.trusted);
    // Shared by all calls in the process. Whatever else the build comes to read must join Key, or
    // a stale resource would be handed out.
    static KeptResource<Key> kept;
    return kept.get(std::move(key), trusted, build_keyboard_shortcuts);
}

}  // namespace settings::sections::keyboard_shortcuts
