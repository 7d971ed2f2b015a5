/*
 * Keeps a section's pane, its document and its stored settings in step, and reports when there is
 * something to commit. sync_section seeds on its first run, then syncs around the widget tree; it
 * also sets the pointer save_problem reads, which has nothing to report before that. A newly
 * handled event raises a flag that section_record consumes.
 */
#include "settings/panes/section_pane.h"

#include <utility>

#include "settings/preference_record.h"
#include "settings/row_builders.h"

namespace settings::panes {

std::string not_saved_text(std::string why) {
    if (!why.empty() && why.back() != '.') why += '.';
    return "Your change was not saved: " + why + " The stored setting is shown again.";
}

std::string SectionPane::save_problem() const {
    if (!synced_ || !synced_->last_save_failed()) return {};
    return not_saved_text(synced_->last_save_error());
}

void SectionPane::handle_event(vyrn_ui::EventContext& ctx) {
    const bool before = ctx.handled;
    RootChildPane::handle_event(ctx);
    if (!before && ctx.handled) changed_ = true;
}

crdt::Document& SectionPane::sync_section(vyrn_ui::SyncContext& ctx,
                                          sections::SectionSettings& settings) {
    crdt::Document& doc = pane_document(ctx);
    synced_ = &settings;
    if (!std::exchange(seeded_, true)) {
        settings.seed(doc);
        seed_family_keys(doc);
    }
    // Runs before the widgets so that they draw settled values; the second pass takes what they
    // wrote during their own sync.
    settings.sync(doc);
    if (root_) {
        vyrn_ui::SyncContext child = ctx;
        child.document = &doc;
        root_->sync(child);
        // The child context is a copy, so its layout request has to be passed up by hand.
        if (child.layout_requested) ctx.request_layout();
    }
    settings.sync(doc);
    return doc;
}

std::optional<vyrn_ui::PreferencePaneRecord> SectionPane::section_record(std::string_view id,
                                                                         std::string_view title,
                                                                         std::string_view summary) {
    // Reading the flag clears it, so one handled event yields one changed record.
    bool changed = std::exchange(changed_, false);
    if (!changed) changed = root_ && root_->needs_commit();
    return preference_pane_record(changed, id, title, summary);
}

}  // namespace settings::panes
