#pragma once
// The Keyboard Shortcuts pane: the desktop's built-in shortcuts, each with a chord recorder, in
// a System and a Desktop navigation card, and the Vim-style navigation switch.
//
// A thin view of the section's settings (shared with the root widget): a recorder writes the
// chord it recorded at its state key, the settings publish it, store it in the shortcut file
// and put the previous chord back when the chord is refused or cannot be saved, setting the
// row's error flag; a flagged row says so under its recorder.

#include <cstdint>
#include <memory>
#include <optional>
#include <prefbase/shortcuts.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/document.h"
#include "settings/panes/section_pane.h"
#include "settings/sections/section_settings.h"
#include "vyrn_ui/frame.h"
#include "vyrn_ui/widget.h"

namespace settings::sections::keyboard_shortcuts {

inline constexpr std::string_view kVimKey = "shortcuts.vim_mode";
inline constexpr std::string_view kRefusedChord =
    "That shortcut is used by another action or cannot be used; the previous one is kept.";

// The chord label of an action in a configuration, or the empty text.
std::string chord_label(const prefbase::hardware::ShortcutConfig& config, uint8_t action);

class ShortcutPane final : public panes::SectionPane {
  public:
    // Over the root widget's shortcut settings; without them, over settings of its own.
    explicit ShortcutPane(std::shared_ptr<SectionSettings> settings = nullptr);
    static std::unique_ptr<ShortcutPane> new_(std::shared_ptr<SectionSettings> settings = nullptr) {
        return std::make_unique<ShortcutPane>(std::move(settings));
    }

    const SectionSettings& settings() const { return *settings_; }

    std::string_view type_name() const override {
        return "settings::sections::keyboard_shortcuts::ShortcutPane";
    }
    std::string_view short_type_name() const override { return "ShortcutPane"; }
    void sync(vyrn_ui::SyncContext& ctx) override;
    void build_layout(vyrn_ui::LayoutPass& pass) override;
    std::optional<vyrn_ui::PreferencePaneRecord> editing_record() override;

  private:
    vyrn_ui::WidgetPtr build_tree(const crdt::Document& doc);
    // The shortcuts whose error flag is set in the document.
    std::set<std::string> flagged(const crdt::Document& doc) const;

    std::shared_ptr<SectionSettings> settings_;
    // The rows built with an error line; the tree is built again when the flags change.
    std::set<std::string> flagged_shown_;
    bool rebuild_ = false;
    // The document of the last pass (the tree reads the recorders' chords from it).
    const crdt::Document* doc_ = nullptr;
};

}  // namespace settings::sections::keyboard_shortcuts
