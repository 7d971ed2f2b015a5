#pragma once
// A pane that shows and edits one section's personal settings (section_settings.h), which the
// root widget keeps: each pass seeds the keys once, lets the settings take what the handler
// wrote, syncs the controls, and lets the settings publish and take what the person chose. The
// pane notes handled input for its editing record.

#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "crdt/document.h"
#include "settings/panes/pane_base.h"
#include "settings/preference_record.h"
#include "settings/sections/section_settings.h"
#include "vyrn_ui/events.h"
#include "vyrn_ui/frame.h"

namespace settings::panes {

class SettingsViewPane : public RootChildPane {
  public:
    void handle_event(vyrn_ui::EventContext& ctx) override {
        const bool before = ctx.handled;
        RootChildPane::handle_event(ctx);
        if (!before && ctx.handled) changed_ = true;
    }

  protected:
    // One pass over the window's document (the pane's own without one); `seed` runs on the first
    // pass only. Answers the document used.
    crdt::Document& sync_settings(vyrn_ui::SyncContext& ctx, sections::SectionSettings& settings,
                                  const std::function<void(crdt::Document&)>& seed) {
        crdt::Document& doc = ctx.document ? *ctx.document : own_doc_;
        if (!std::exchange(seeded_, true)) seed(doc);
        // Values set from outside reach the controls' state keys before the controls read
        // them; what the person chose in a control is published and saved right after.
        settings.sync(doc);
        if (root_) {
            vyrn_ui::SyncContext child = ctx;
            child.document = &doc;
            root_->sync(child);
            if (child.layout_requested) ctx.request_layout();
        }
        settings.sync(doc);
        return doc;
    }

    std::optional<vyrn_ui::PreferencePaneRecord> editing_record_of(std::string_view id,
                                                                   std::string_view title,
                                                                   std::string_view summary) {
        bool changed = std::exchange(changed_, false);
        if (!changed) changed = root_ && root_->needs_commit();
        return preference_pane_record(changed, id, title, summary);
    }

  private:
    bool seeded_ = false;
    bool changed_ = false;
    // Used when the caller hands no document.
    crdt::Document own_doc_;
};

}  // namespace settings::panes
