#include "settings/panes/section_pane.h"

#include <utility>

#include "settings/preference_record.h"
#include "settings/row_builders.h"

namespace settings::panes {

std::string save_status_text(const sections::SectionSettings& settings) {
    if (!settings.last_save_failed()) return {};
    std::string why = settings.last_save_error();
    if (!why.empty() && why.back() != '.') why += '.';
    return "Your change was not saved: " + why + " The stored setting is shown again.";
}

vyrn_ui::WidgetPtr SectionPane::save_status_line(const sections::SectionSettings& settings) {
    auto line = vyrn_ui::widget::Text::new_(save_status_text(settings));
    line->with_size(kCaptionTextSize)
        .with_color(vyrn_ui::widget::TextColor::Critical)
        .with_wrap(true);
    save_status_ = line.get();
    return line;
}

void SectionPane::handle_event(vyrn_ui::EventContext& ctx) {
    const bool before = ctx.handled;
    RootChildPane::handle_event(ctx);
    if (!before && ctx.handled) changed_ = true;
}

crdt::Document& SectionPane::sync_section(vyrn_ui::SyncContext& ctx,
                                          sections::SectionSettings& settings) {
    crdt::Document& doc = pane_document(ctx);
    if (!std::exchange(seeded_, true)) {
        settings.seed(doc);
        seed_family_keys(doc);
    }
    settings.sync(doc);
    if (root_) {
        vyrn_ui::SyncContext child = ctx;
        child.document = &doc;
        root_->sync(child);
        if (child.layout_requested) ctx.request_layout();
    }
    settings.sync(doc);
    if (root_ && save_status_) save_status_->set_text(save_status_text(settings));
    return doc;
}

std::optional<vyrn_ui::PreferencePaneRecord> SectionPane::section_record(std::string_view id,
                                                                         std::string_view title,
                                                                         std::string_view summary) {
    bool changed = std::exchange(changed_, false);
    if (!changed) changed = root_ && root_->needs_commit();
    return preference_pane_record(changed, id, title, summary);
}

}  // namespace settings::panes
