/*
 * Builds the pane's widget tree on the first layout pass and afterwards only writes new texts into
 * it. sync brings the section's settings up to date, then show_settings compares their revision
 * with the one last shown and updates the placeholders and the applied theme card. The raw widget
 * pointers are filled by build_tree and point into the tree under root_, so nothing may use them
 * before that tree exists. Layout is asked for again only when a text in the applied card has
 * changed.
 */
#include "sections/appearance/pane.h"

#include <fmt/format.h>

#include <utility>

#include "settings/row_builders.h"
#include "vyrn_ui/events.h"
#include "vyrn_ui/widget/display.h"
#include "vyrn_ui/widget/dropdown.h"
#include "vyrn_ui/widget/toggle.h"

namespace settings::sections::appearance {

using vyrn_ui::widget::Dropdown;
using vyrn_ui::widget::Text;
using vyrn_ui::widget::Toggle;

namespace {

// Rounds to a whole percentage: a factor of 1.254 gives 125.4 and shows as "125%".
std::string percent(double factor) { return fmt::format("{:.0f}%", factor * 100.0); }

}  // namespace

// A null argument is replaced by fresh settings, so settings_ is never null and the other methods
// use it without a check.
AppearancePane::AppearancePane(std::shared_ptr<AppearanceSettings> settings)
    : settings_(settings ? std::move(settings) : std::make_shared<AppearanceSettings>()) {}

void AppearancePane::sync(vyrn_ui::SyncContext& ctx) {
    // This comes before show_settings so that a change it brings into the settings is shown in the
    // same pass.
    sync_section(ctx, *settings_);
    if (show_settings()) ctx.request_layout();
}

bool AppearancePane::show_settings() {
    // Without a tree the widget pointers are still null, so this returns before touching them and
    // before recording the revision. An empty shown_revision_ equals no revision, which makes the
    // first call after a build go through.
    if (!root_ || shown_revision_ == settings_->revision()) return false;
    shown_revision_ = settings_->revision();
    const AppearancePrefs& a = settings_->record();
    const vyrn_ui::Theme applied = settings_->applied_theme();
    // With high contrast on, this is the name of the high-contrast theme and not the stored
    // choice. Placeholders do not set changed, so on their own they cause no new layout.
    theme_->with_placeholder(applied.name());
    ui_scale_->with_placeholder(ui_scale_label(a.ui_scale));
    text_size_->with_placeholder(text_size_label(a.text_scale));
    bool changed = false;
    auto set = [&](Text* t, std::string text) {
        // The revision can move for a setting that leaves this text alone; skipping equal texts
        // avoids a needless layout.
        if (t->text() == text) return;
        t->set_text(std::move(text));
        changed = true;
    };
    set(active_theme_, applied.name());
    set(applied_ui_scale_, percent(applied.ui_scale()));
    set(applied_text_scale_, percent(applied.text_scale()));
    set(reduced_motion_, applied.reduced_motion() ? "On" : "Off");
    return changed;
}

vyrn_ui::WidgetPtr AppearancePane::build_tree() {
    auto dropdown = [](std::vector<std::string> options, std::string_view id,
                       std::string_view label, Dropdown*& keep) {
        auto d = Dropdown::new_(std::move(options), state_key_of(id));
        d->with_id(std::string(id)).with_label(std::string(label));
        // Taken before d is moved into the row. The move hands over ownership and leaves the
        // widget where it is, so the pointer stays good for as long as the tree lives.
        keep = d.get();
        return setting_row_with_gap(label, std::move(d));
    };
    std::vector<WidgetPtr> theme_rows;
    // This call fills theme_, so it has to run before theme_ is used below.
    theme_rows.push_back(dropdown(theme_names(), kThemeKey, "Theme", theme_));
    // A stored "custom:" name shows as the custom theme's own name (the placeholder).
    theme_->with_unlisted_as_placeholder();
    theme_rows.push_back(dropdown(ui_scale_labels(), kUiScaleKey, "UI scale", ui_scale_));
    theme_rows.push_back(dropdown(text_size_labels(), kTextSizeKey, "Text size", text_size_));

    // No pointer is kept for the toggles: their values go through the state key, and show_settings
    // writes nothing to them.
    auto toggle = [](std::string_view id, std::string_view label) {
        auto t = Toggle::new_("settings." + std::string(id), state_key_of(id));
        t->with_id(std::string(id)).with_label(std::string(label));
        return t;
    };
    std::vector<WidgetPtr> a11y_rows;
    a11y_rows.push_back(described_setting_row("High contrast",
                                              "Maximise contrast for low-vision comfort",
                                              toggle(kHighContrastKey, "High contrast")));
    a11y_rows.push_back(described_setting_row("Reduce motion", "Skip animations and transitions",
                                              toggle(kReduceMotionKey, "Reduce motion")));

    // Filled in by show_settings.
    std::vector<WidgetPtr> applied_rows;
    // The row starts with an empty value, and its text widget is looked up before the row is moved
    // into the list.
    auto value_row = [&](std::string_view label, Text*& keep) {
        WidgetPtr row = label_value_row(label, "");
        keep = label_value_text(*row);
        applied_rows.push_back(std::move(row));
    };
    value_row("Active theme", active_theme_);
    value_row("UI scale", applied_ui_scale_);
    value_row("Text scale", applied_text_scale_);
    value_row("Reduced motion", reduced_motion_);

    std::vector<WidgetPtr> cards;
    cards.push_back(boxed_card("Theme", section_column(std::move(theme_rows))));
    cards.push_back(boxed_card("Accessibility", section_column(std::move(a11y_rows))));
    cards.push_back(boxed_card("Applied theme", section_column(std::move(applied_rows))));
    {
        std::vector<WidgetPtr> shared;
        shared.push_back(caption_text(
            "Your theme, contrast, motion, UI-scale, and text-size choices apply to the whole "
            "desktop and every Vyrn app, so everything follows the look you pick here. "
            "UI scale grows the entire interface and composes with each display's own fractional "
            "scale; text size adjusts type on top."));
        cards.push_back(boxed_card("Shared with your apps", section_column(std::move(shared))));
    }
    return section_column_wide(std::move(cards));
}

void AppearancePane::build_layout(vyrn_ui::LayoutPass& pass) {
    // The tree's structure never changes: it is built once and then only updated.
    if (!root_) {
        // The root must be in place before show_settings, which does nothing without one. Clearing
        // the shown revision then forces the new, empty texts to be filled even if the settings
        // have not changed. The result is not needed, as layout is already running.
        replace_root(build_tree());
        shown_revision_.reset();
        show_settings();
    }
    register_root_layout(pass);
}

std::optional<vyrn_ui::PreferencePaneRecord> AppearancePane::editing_record() {
    return section_record("appearance", "Appearance", "Change appearance preferences");
}

// Comes from the same preview() as AppearanceSettings::window_theme, so the pane and the window
// follow the same values.
std::optional<vyrn_ui::ThemePreview> AppearancePane::theme_override() const {
    return settings_->preview();
}

}  // namespace settings::sections::appearance
