/*
 * Shows one dropdown per kind of file or link, through which a person picks the application that
 * opens it. The constructor refreshes the candidates and fixes the list of kinds; the widget tree
 * is built at the first layout, and later syncs refresh its placeholders or replace it when the
 * save status text changes. Kinds and dropdowns are parallel lists joined by index, so both must
 * keep the same order. After each rebuild the shown revision is cleared, since the new dropdowns
 * start without the stored choices.
 */
#include "sections/default_apps/pane.h"

#include <utility>

#include "settings/resources/readers.h"
#include "settings/row_builders.h"
#include "vyrn_ui/widget/button.h"
#include "vyrn_ui/widget/display.h"
#include "vyrn_ui/widget/dropdown.h"

namespace settings::sections::default_apps {

using vyrn_ui::widget::Button;
using vyrn_ui::widget::Dropdown;

namespace {

// Labels keep the order of candidates_for, so the front one is the application shown when no
// choice is stored.
std::vector<std::string> options_for(const DefaultAppSettings& s, const ResourceKind& kind) {
    std::vector<std::string> out;
    for (const AppCandidate* c : candidates_for(s.candidates().apps, kind))
        out.push_back(option_label(*c));
    return out;
}

}  // namespace

PersonalAppsPane::PersonalAppsPane(std::shared_ptr<DefaultAppSettings> settings)
    : settings_(settings ? std::move(settings) : std::make_shared<DefaultAppSettings>()) {
    // Applications installed or removed since the window opened are offered from now on.
    settings_->refresh_candidates();
    for (const auto& kind : declared_kinds(settings_->candidates().apps)) {
        // A kind without candidates gets no row. The list is not recomputed later, so the rows
        // stay the same for the life of the pane.
        if (!candidates_for(settings_->candidates().apps, kind).empty()) kinds_.push_back(kind);
    }
}

void PersonalAppsPane::sync(vyrn_ui::SyncContext& ctx) {
    sync_section(ctx, *settings_);
    // Before the first layout there is no tree to replace; build_tree then picks up the current
    // status by itself.
    if (root_ && status() != built_status_) {
        // The reason appears or goes: a row more or less.
        replace_root(build_tree());
        shown_revision_.reset();
        structure_dirty_ = true;
    }
    if (show_settings() || structure_dirty_) ctx.request_layout();
}

void PersonalAppsPane::seed_family_keys(crdt::Document& doc) {
    // Uses the same default_key that build_tree turns into each dropdown's state key, so the
    // seeded value and the control refer to one setting.
    for (const auto& kind : kinds_) settings_->seed_key(doc, default_key(kind));
}

bool PersonalAppsPane::show_settings() {
    if (!root_) return false;
    bool changed = false;
    // The placeholders are rewritten only when the settings' revision moved or a rebuild cleared
    // the remembered one.
    if (shown_revision_ != settings_->revision()) {
        shown_revision_ = settings_->revision();
        for (size_t i = 0; i < kinds_.size(); ++i) {
            // The stored choice, else the first application offered.
            std::string label = settings_->choice_label(kinds_[i]);
            if (label.empty() && !dropdowns_[i]->options().empty())
                label = dropdowns_[i]->options().front();
            dropdowns_[i]->with_placeholder(std::move(label));
        }
    }
    return changed;
}

std::string PersonalAppsPane::status() const {
    // A failed save takes precedence over a refusal when both are present. An empty result means
    // there is no status row.
    if (settings_->last_save_failed())
        return "Your choice could not be stored: " + settings_->last_save_error();
    if (const auto& refusal = settings_->last_refusal())
        return "Your choice could not be stored: " + *refusal;
    return {};
}

vyrn_ui::WidgetPtr PersonalAppsPane::build_tree() {
    // These are plain pointers into the tree about to be replaced, so they are dropped before the
    // new ones are collected.
    dropdowns_.clear();
    std::vector<WidgetPtr> personal;
    personal.push_back(label_value_row("Applies to", "Your identity on every device"));
    personal.push_back(caption_text(
        "A workspace may set a shared choice. In Workspace Settings you can follow it, return to "
        "this personal choice, or select a different app for that workspace."));
    {
        auto button =
            Button::new_("open-workspace-app-defaults", "Open current workspace app rules");
        // 236 points cut the label off.
        button->with_fixed_size(280, 40);
        personal.push_back(tool_button(std::move(button), resources::open_workspace_app_rules_tool,
                                       "Workspace application rules opened in their own "
                                       "window."));
    }

    std::vector<WidgetPtr> rows;
    for (const auto& kind : kinds_) {
        const std::string title = kind_title(settings_->candidates(), kind);
        auto d = Dropdown::new_(options_for(*settings_, kind), state_key_of(default_key(kind)));
        d->with_id(dropdown_id(kind)).with_label(title);
        // The pointer is taken before the row takes ownership of the dropdown; after the move
        // below, d is null.
        dropdowns_.push_back(d.get());
        rows.push_back(contained_described_row(
            title, "Your choice follows you unless this workspace chooses another app.",
            std::move(d)));
    }
    // Tested before the status row is added, so a save error cannot hide this hint.
    if (rows.empty()) {
        rows.push_back(caption_text(
            "No installed application currently declares a supported file or link type. "
            "Defaults appear here as apps are installed."));
    }
    // Remembers the text this tree was built with; sync compares against it to decide on a
    // rebuild.
    built_status_ = status();
    if (!built_status_.empty()) rows.push_back(caption_text(built_status_));

    std::vector<WidgetPtr> cards;
    cards.push_back(boxed_card("Personal", section_column(std::move(personal))));
    cards.push_back(boxed_card("Open files and links with", section_column(std::move(rows))));
    return section_column_wide(std::move(cards));
}

void PersonalAppsPane::build_layout(vyrn_ui::LayoutPass& pass) {
    if (!root_) {
        replace_root(build_tree());
        shown_revision_.reset();
        show_settings();
    }
    register_root_layout(pass);
}

std::optional<vyrn_ui::PreferencePaneRecord> PersonalAppsPane::editing_record() {
    return section_record("personal-apps", "Personal app defaults", "Change default apps");
}

}  // namespace settings::sections::default_apps
