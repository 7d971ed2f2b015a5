#pragma once
// The Appearance pane: theme, UI scale, text size, high contrast and reduced motion.
//
// Each control keeps two keys in the pane's control document: the control id holds the applied
// value, which the "settings.action" handler writes, and the id followed by ".edit" holds what
// the control shows and the person edits. A person's edit is published as a SetSetting through
// the pane's own action host; a value the handler wrote (from the pane or from another program)
// is adopted on the next sync and the "appearance" section is written to the settings document.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crdt/document.h"
#include "settings/panes/pane_base.h"
#include "settings/prefs/prefs.h"
#include "settings/settings_action.h"
#include "vyrn_ui/action_host.h"
#include "vyrn_ui/frame.h"
#include "vyrn_ui/theme.h"
#include "vyrn_ui/widget.h"

namespace settings::panes::appearance {

inline constexpr std::string_view kThemeKey = "appearance.theme";
inline constexpr std::string_view kUiScaleKey = "appearance.ui_scale";
inline constexpr std::string_view kTextSizeKey = "appearance.text_size";
inline constexpr std::string_view kHighContrastKey = "appearance.high_contrast";
inline constexpr std::string_view kReduceMotionKey = "appearance.reduce_motion";

// The key a control shows and the person edits: the control id followed by ".edit".
std::string edit_key(std::string_view control_id);

// The theme names the pane offers, in order.
const std::vector<std::string>& theme_names();
bool is_listed_theme(std::string_view name);

// The two fixed choice tables, (label, factor) in the order the dropdowns list them.
const std::vector<std::pair<std::string, double>>& text_size_table();
const std::vector<std::pair<std::string, double>>& ui_scale_table();
std::vector<std::string> text_size_labels();
std::vector<std::string> ui_scale_labels();
// The label of the nearest entry; the earlier entry wins a tie.
std::string ui_scale_label(double factor);
// The factor of the entry with exactly this label (case-sensitive).
std::optional<double> text_size_from_label(std::string_view label);
std::optional<double> ui_scale_from_label(std::string_view label);

// The toolkit theme for a stored name: "custom:..." is the configured custom theme, a built-in
// name is that theme, anything else is the dark theme.
vyrn_ui::Theme resolve_theme(std::string_view name);
// The theme the section gives: the high-contrast theme when that is on, with the scales and
// the reduced-motion flag applied.
vyrn_ui::Theme theme_from_appearance(const AppearancePrefs& appearance);

// The appearance section kept in step with the window's control document: seeds the document
// with the stored values once, takes the values the settings action handler writes (from the
// pane's controls or from another program), dispatches what a control edited, and saves the
// section when anything changed. The pane runs one while it is shown; the root widget runs one
// while it is not, so an appearance change from another program is saved either way.
class AppearanceSync {
  public:
    // Reads the "appearance" section of the settings document (defaults when there is none).
    // With `seed_document`, the first sync writes the stored values into the document; without
    // it, values already in the document that differ from the stored ones are taken as changes
    // (what the root widget wants when it resumes after the pane was shown).
    explicit AppearanceSync(bool seed_document = true);

    const AppearancePrefs& appearance() const { return appearance_; }
    // One pass over the document; true when the section changed (and was saved).
    bool sync(crdt::Document& doc);

  private:
    void dispatch_setting(crdt::Document& doc, std::string_view key, SettingValue value);
    // The value to hold after comparing the applied key, the edit key and the current value,
    // and whether it changed.
    std::pair<std::string, bool> sync_choice(crdt::Document& doc, std::string_view id,
                                             const std::string& current);
    std::pair<bool, bool> sync_toggle(crdt::Document& doc, std::string_view id, bool current);
    bool sync_scale(crdt::Document& doc, std::string_view id, std::string& shown,
                    std::optional<double> (*lookup)(std::string_view), double& value);

    AppearancePrefs appearance_;
    // What each choice's applied key last held, taken or not.
    std::string theme_shown_;
    std::string text_size_shown_;
    std::string ui_scale_shown_;
    vyrn_ui::ActionHost actions_;
    bool needs_initial_publish_ = true;
};

class AppearancePane final : public RootChildPane {
  public:
    // Reads the "appearance" section of the settings document (defaults when there is none).
    AppearancePane();
    static std::unique_ptr<AppearancePane> new_() { return std::make_unique<AppearancePane>(); }

    const AppearancePrefs& appearance() const { return state_.appearance(); }

    std::string_view type_name() const override {
        return "settings::panes::appearance::AppearancePane";
    }
    std::string_view short_type_name() const override { return "AppearancePane"; }
    void sync(vyrn_ui::SyncContext& ctx) override;
    void build_layout(vyrn_ui::LayoutPass& pass) override;
    // Notes that an event was handled, for the editing record.
    void handle_event(vyrn_ui::EventContext& ctx) override;
    std::optional<vyrn_ui::PreferencePaneRecord> editing_record() override;
    std::optional<vyrn_ui::ThemePreview> theme_override() const override;

  private:
    AppearanceSync state_;
    bool changed_ = false;
    // Used when the caller hands no document.
    crdt::Document own_doc_;
};

}  // namespace settings::panes::appearance
