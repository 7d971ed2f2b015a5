/*
 * Keeps the appearance choices in step between the control document, the pane's own copy and the
 * preferences file, and draws the pane from that copy. A control uses two document entries: its id
 * holds the accepted value, and the id plus ".edit" holds what the widget wrote. A sync reads
 * both, sends a new edit out as a settings action, takes over a value that arrived under the id,
 * and saves the section once if something moved. A change also marks the structure dirty, so the
 * layout is rebuilt with fresh placeholders and a fresh applied theme card.
 */
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "settings/control_document.h"
#include "settings/panes/appearance.h"
#include "settings/preference_record.h"
#include "settings/prefs/labels.h"
#include "settings/row_builders.h"
#include "vyrn_ui/events.h"
#include "vyrn_ui/layout.h"
#include "vyrn_ui/widget/dropdown.h"
#include "vyrn_ui/widget/toggle.h"

namespace settings::panes::appearance {

namespace {

using Table = std::vector<std::pair<std::string, double>>;

// Picks the entry with the smallest distance to the value. For 1.2 in the text size table, "Large"
// (1.15) is 0.05 away and "Larger" (1.3) is 0.1 away, so "Large" wins. The comparison is strict,
// so on a tie the earlier entry stays. The table must have at least one entry.
std::string nearest_label(const Table& table, double value) {
    size_t best = 0;
    for (size_t i = 1; i < table.size(); ++i) {
        if (std::fabs(table[i].second - value) < std::fabs(table[best].second - value)) best = i;
    }
    return table[best].first;
}

// Matches the label exactly, including case. An empty result tells the caller that the label is
// not in the table, so it can keep the factor it has.
std::optional<double> factor_of(const Table& table, std::string_view label) {
    for (const auto& [l, f] : table) {
        if (l == label) return f;
    }
    return std::nullopt;
}

std::vector<std::string> labels_of(const Table& table) {
    std::vector<std::string> out;
    for (const auto& [l, f] : table) out.push_back(l);
    return out;
}

// A failed write is logged and otherwise ignored, so the sync goes on and its return value does
// not show the failure.
void put_scalar(crdt::Document& doc, std::string_view key, crdt::ScalarValue value) {
    if (auto r = doc.put(crdt::ROOT, key, std::move(value)); !r) {
        spdlog::warn(
            "vyrn::settings: appearance control could not be written op=appearance_sync key={} "
            "error={}",
            key, r.error().message);
    }
}

// Rounding to whole percents hides the float error of the scales: 1.15 has no exact binary form
// and still prints as "115%".
std::string percent(double factor) { return fmt::format("{:.0f}%", factor * 100.0); }

}  // namespace

// The widgets are bound to this key, which keeps a user's pick apart from the accepted value under
// the plain id. sync_choice and sync_toggle rely on that separation to tell who changed what.
std::string edit_key(std::string_view control_id) { return std::string(control_id) + ".edit"; }

// Built on the first call and handed out by reference, so the list stays valid for the whole run.
// It serves both as the dropdown's options and as the set of names the sync accepts, so a name
// added here becomes pickable and storable together.
const std::vector<std::string>& theme_names() {
    static const std::vector<std::string> names{
        "Dark",    "Light", "Vyrn Blue", "Catppuccin Mocha", "Catppuccin Latte",
        "Dracula", "Nord",  "Gruvbox",   "Gruvbox Light",    "Solarized",
        "OLED",    "Beige"};
    return names;
}

// An exact, case-sensitive match. Names that start with "custom:" are not in the list, so they
// fail here although resolve_theme can draw them.
bool is_listed_theme(std::string_view name) {
    const auto& names = theme_names();
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Labels and factors in the order the dropdown shows them. The labels travel through the document
// and the factors go into the preferences, so renaming a label makes text_size_from_label reject
// the old one.
const Table& text_size_table() {
    static const Table t{{"Small", 0.85}, {"Default", 1.0}, {"Large", 1.15}, {"Larger", 1.3}};
    return t;
}

const Table& ui_scale_table() {
    static const Table t{{"90%", 0.9}, {"100%", 1.0}, {"110%", 1.1}, {"125%", 1.25}, {"150%", 1.5}};
    return t;
}

std::vector<std::string> text_size_labels() { return labels_of(text_size_table()); }
std::vector<std::string> ui_scale_labels() { return labels_of(ui_scale_table()); }
// Factors between two entries show the nearer one: 1.2 is 0.1 from "110%" and 0.05 from "125%", so
// it reads "125%".
std::string ui_scale_label(double factor) { return nearest_label(ui_scale_table(), factor); }
std::optional<double> text_size_from_label(std::string_view label) {
    return factor_of(text_size_table(), label);
}
std::optional<double> ui_scale_from_label(std::string_view label) {
    return factor_of(ui_scale_table(), label);
}

vyrn_ui::Theme resolve_theme(std::string_view name) {
    // The rest of a "custom:" name is not a theme name: the configured custom theme is used.
    if (name.starts_with("custom:")) return vyrn_ui::Theme::configured();
    // An unknown name, such as one left in an old preferences file, falls through to the dark
    // theme, so the caller gets a usable theme for whatever string is stored.
    if (auto t = vyrn_ui::Theme::named(name)) return *t;
    return vyrn_ui::Theme::dark();
}

// High contrast replaces the chosen theme here, while both scales and the motion flag still apply
// on top. The stored theme name is left alone, so switching high contrast off brings the earlier
// choice back.
vyrn_ui::Theme theme_from_appearance(const AppearancePrefs& a) {
    vyrn_ui::Theme base =
        a.high_contrast ? vyrn_ui::Theme::high_contrast() : resolve_theme(a.theme);
    return base.with_ui_scale(float(a.ui_scale))
        .with_text_scale(float(a.text_scale))
        .with_reduced_motion(a.reduce_motion);
}

// ---- Keeping the section in step with the document --------------------------------------------

AppearanceSync::AppearanceSync(bool seed_document)
    : appearance_(Prefs::load().appearance),
      theme_shown_(appearance_.theme),
      text_size_shown_(text_size_label(appearance_.text_scale)),
      ui_scale_shown_(ui_scale_label(appearance_.ui_scale)),
      needs_initial_publish_(seed_document) {}

// Sends the value out as a SetSetting action instead of writing it under the control's id. The
// accepted value is read back from the document by a later sync, which is how a refused edit can
// be noticed.
void AppearanceSync::dispatch_setting(crdt::Document& doc, std::string_view key,
                                      SettingValue value) {
    SettingsAction action = SetSetting{std::string(key), std::move(value)};
    dispatch_settings_action(actions_, doc, kSettingsActionType, action,
                             set_setting_invocation(kOriginAppId, kOriginAppName, action));
}

// Returns the value to show and whether it differs from the current one. With current and control
// at "Dark" and the edit at "Nord", it dispatches "Nord" and returns it as new. If the next sync
// finds "Nord" under the id, nothing happens; if it still finds "Dark", that differs from the
// current "Nord", so the edit entry is reset and "Dark" is returned.
std::pair<std::string, bool> AppearanceSync::sync_choice(crdt::Document& doc, std::string_view id,
                                                         const std::string& current) {
    // A missing entry counts as unchanged: the control falls back to the current value and the
    // edit falls back to the control. An empty document therefore dispatches nothing.
    const std::string control = doc_text(doc, crdt::ROOT, id).value_or(current);
    const std::string edit_id = edit_key(id);
    const std::string edit = doc_text(doc, crdt::ROOT, edit_id).value_or(control);
    if (control != current) {
        // The handler wrote a value the pane has not taken yet (another program, or a refused
        // edit rolled back): show it in the control.
        put_scalar(doc, edit_id, control);
        return {control, true};
    }
    if (edit != control) {
        dispatch_setting(doc, id, edit);
        return {edit, true};
    }
    return {current, false};
}

// The same three cases as sync_choice, for a flag. An accepted value that differs from the current
// one wins over an edit waiting at the same time, which is overwritten.
std::pair<bool, bool> AppearanceSync::sync_toggle(crdt::Document& doc, std::string_view id,
                                                  bool current) {
    const bool control = doc_bool(doc, crdt::ROOT, id).value_or(current);
    const std::string edit_id = edit_key(id);
    const bool edit = doc_bool(doc, crdt::ROOT, edit_id).value_or(control);
    if (control != current) {
        put_scalar(doc, edit_id, control);
        return {control, true};
    }
    if (edit != control) {
        dispatch_setting(doc, id, edit);
        return {edit, true};
    }
    return {current, false};
}

// Works on two values in step: shown is the label last seen in the control and value is the factor
// that gets stored. Both are updated in place, and the result says whether the label moved, even
// if the factor did not.
bool AppearanceSync::sync_scale(crdt::Document& doc, std::string_view id, std::string& shown,
                                std::optional<double> (*lookup)(std::string_view), double& value) {
    auto [label, changed] = sync_choice(doc, id, shown);
    shown = label;
    // Only a new label moves the factor: a stored factor between entries (1.2, shown as
    // "Large") stays as it is while the control is left alone. A label outside the table
    // changes nothing.
    if (changed) {
        auto factor = lookup(label);
        if (factor && std::fabs(*factor - value) > std::numeric_limits<double>::epsilon())
            value = *factor;
    }
    return changed;
}

// Runs one round for the five settings and returns true if one of them moved. The caller uses that
// to rebuild the layout.
bool AppearanceSync::sync(crdt::Document& doc) {
    AppearancePrefs& a = appearance_;

    if (needs_initial_publish_) {
        // Seeds the control document, through the handler, with the stored preferences.
        dispatch_setting(doc, kThemeKey, a.theme);
        dispatch_setting(doc, kTextSizeKey, text_size_label(a.text_scale));
        dispatch_setting(doc, kUiScaleKey, ui_scale_label(a.ui_scale));
        dispatch_setting(doc, kHighContrastKey, a.high_contrast);
        dispatch_setting(doc, kReduceMotionKey, a.reduce_motion);
        needs_initial_publish_ = false;
    }

    // Collects the result of the five checks so that the preferences file is written at most once
    // per sync.
    bool changed = false;
    {
        // Compared with what the control last showed, not with the stored name: a name the
        // pane does not take would otherwise look new on every sync, undo every later pick
        // and rewrite the settings file each time.
        auto [theme, c] = sync_choice(doc, kThemeKey, theme_shown_);
        theme_shown_ = theme;
        changed |= c;
        // Only a listed name is taken; a stored custom name stays until a listed one is picked.
        if (is_listed_theme(theme) && theme != a.theme) a.theme = theme;
    }
    changed |= sync_scale(doc, kTextSizeKey, text_size_shown_, &text_size_from_label, a.text_scale);
    changed |= sync_scale(doc, kUiScaleKey, ui_scale_shown_, &ui_scale_from_label, a.ui_scale);
    {
        // A toggle can be compared with the stored flag directly. Both possible values are
        // accepted, so it needs no separate record of what was last shown, unlike the theme.
        auto [on, c] = sync_toggle(doc, kHighContrastKey, a.high_contrast);
        a.high_contrast = on;
        changed |= c;
    }
    {
        auto [on, c] = sync_toggle(doc, kReduceMotionKey, a.reduce_motion);
        a.reduce_motion = on;
        changed |= c;
    }

    if (changed) {
        // The whole appearance section is replaced inside the update, while the other sections of
        // the preferences are not touched here. If saving fails, the new values stay in memory and
        // the pane keeps showing them.
        const AppearancePrefs section = a;
        auto saved = Prefs::update([&](Prefs& p) { p.appearance = section; });
        if (!saved) {
            spdlog::warn(
                "vyrn::settings: failed to persist appearance prefs op=appearance_save error={}",
                saved.error().message);
        }
    }
    return changed;
}

// ---- The pane ---------------------------------------------------------------------------------

AppearancePane::AppearancePane() = default;

// Without a document from the caller, the pane's own one takes its place, so the edit entries
// survive between syncs. The state goes first, so the widgets below read the values it has just
// put back.
void AppearancePane::sync(vyrn_ui::SyncContext& ctx) {
    crdt::Document& doc = ctx.document ? *ctx.document : own_doc_;
    // The applied theme card and the placeholders follow the new values.
    if (state_.sync(doc)) structure_dirty_ = true;

    if (root_) {
        vyrn_ui::SyncContext child = ctx;
        child.document = &doc;
        root_->sync(child);
        if (child.layout_requested) ctx.request_layout();
    }
}

void AppearancePane::build_layout(vyrn_ui::LayoutPass& pass) {
    const vyrn_ui::Theme applied = theme_from_appearance(state_.appearance());
    using vyrn_ui::widget::Dropdown;
    using vyrn_ui::widget::Toggle;

    // The dropdown writes to the edit key but carries the plain key as its id. Binding it to the
    // plain key would make a pick look like an accepted value and skip the dispatch.
    auto dropdown = [](std::vector<std::string> options, std::string_view id,
                       std::string placeholder) {
        auto d = Dropdown::new_(std::move(options), edit_key(id));
        d->with_id(std::string(id)).with_placeholder(std::move(placeholder));
        return d;
    };
    std::vector<WidgetPtr> theme_rows;
    theme_rows.push_back(
        setting_row_with_gap("Theme", dropdown(theme_names(), kThemeKey, applied.name())));
    theme_rows.push_back(setting_row_with_gap(
        "UI scale",
        dropdown(ui_scale_labels(), kUiScaleKey, ui_scale_label(state_.appearance().ui_scale))));
    theme_rows.push_back(setting_row_with_gap(
        "Text size", dropdown(text_size_labels(), kTextSizeKey,
                              text_size_label(state_.appearance().text_scale))));

    auto toggle = [](std::string_view id) {
        auto t = Toggle::new_("settings." + std::string(id), edit_key(id));
        t->with_id(std::string(id));
        return t;
    };
    std::vector<WidgetPtr> a11y_rows;
    a11y_rows.push_back(described_setting_row(
        "High contrast", "Maximise contrast for low-vision comfort", toggle(kHighContrastKey)));
    a11y_rows.push_back(described_setting_row("Reduce motion", "Skip animations and transitions",
                                              toggle(kReduceMotionKey)));

    // These rows read the finished theme and not the preferences, so they show the result after
    // the high contrast and fallback rules.
    std::vector<WidgetPtr> applied_rows;
    applied_rows.push_back(label_value_row("Active theme", applied.name()));
    applied_rows.push_back(label_value_row("UI scale", percent(applied.ui_scale())));
    applied_rows.push_back(label_value_row("Text scale", percent(applied.text_scale())));
    applied_rows.push_back(
        label_value_row("Reduced motion", applied.reduced_motion() ? "On" : "Off"));

    std::vector<WidgetPtr> cards;
    cards.push_back(boxed_card("Theme", section_column(std::move(theme_rows))));
    cards.push_back(boxed_card("Accessibility", section_column(std::move(a11y_rows))));
    cards.push_back(boxed_card("Applied theme", section_column(std::move(applied_rows))));
    {
        std::vector<WidgetPtr> shared;
        shared.push_back(caption_text(
            "Your theme, contrast, motion, UI-scale, and text-size choices are read by the "
            "compositor and every Vyrn "
            "app, so the whole system follows the look you pick here. UI scale grows the entire "
            "interface and "
            "composes with each display's own fractional scale; text size adjusts type on top."));
        cards.push_back(boxed_card("Shared with your apps", section_column(std::move(shared))));
    }

    // The member keeps the new widget tree alive after this call, since sync and the event
    // handling go on using it.
    root_ = section_column_wide(std::move(cards));
    vyrn_ui::layout::NodeId child = pass.build_child(*root_);
    vyrn_ui::layout::Style style;
    style.direction = vyrn_ui::layout::Direction::Column;
    style.align_items = vyrn_ui::layout::Align::Stretch;
    vyrn_ui::layout::NodeId node = pass.tree().new_node(style, std::span(&child, 1));
    // If the tree could not give out a wrapping node, the child's node is registered for the pane
    // instead.
    pass.register_node(*this, node == vyrn_ui::layout::kNoNode ? child : node);
}

// Notes a change only when this call turned the event from unhandled to handled. An event that
// arrives already handled belongs to someone else and must not mark the pane as edited.
void AppearancePane::handle_event(vyrn_ui::EventContext& ctx) {
    const bool before = ctx.handled;
    RootChildPane::handle_event(ctx);
    if (!before && ctx.handled) changed_ = true;
}

std::optional<vyrn_ui::PreferencePaneRecord> AppearancePane::editing_record() {
    // Reading the flag also clears it, so one handled event is reported once. The widgets are
    // asked for an uncommitted edit only when the flag was not set.
    bool changed = std::exchange(changed_, false);
    if (!changed) changed = root_ && root_->needs_commit();
    return preference_pane_record(changed, "appearance", "Appearance",
                                  "Change appearance preferences");
}

// Built from the raw choice, unlike theme_from_appearance: the preview keeps the theme and the
// high contrast flag as separate fields.
std::optional<vyrn_ui::ThemePreview> AppearancePane::theme_override() const {
    vyrn_ui::ThemePreview p;
    // The chosen theme itself: the toolkit applies the high-contrast flag on its own.
    const AppearancePrefs& a = state_.appearance();
    p.theme = resolve_theme(a.theme);
    p.text_scale = float(a.text_scale);
    p.ui_scale = float(a.ui_scale);
    p.high_contrast = a.high_contrast;
    p.reduce_motion = a.reduce_motion;
    return p;
}

}  // namespace settings::panes::appearance
