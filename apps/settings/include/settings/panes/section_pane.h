#pragma once
// A pane over a section's personal settings (settings/sections/section_settings.h), which the
// root widget keeps and shares: what every such pane does the same way.

#include <optional>
#include <string>
#include <string_view>

#include "crdt/document.h"
#include "settings/panes/pane_base.h"
#include "settings/panes/save_problem.h"
#include "settings/sections/section_settings.h"
#include "vyrn_ui/frame.h"

namespace settings::panes {

// What the window says when a change could not be saved, `why` naming the file and the
// error.
std::string not_saved_text(std::string why);

class SectionPane : public RootChildPane, public SaveProblemSource {
  public:
    // Notes that an event was handled, for the editing record.
    void handle_event(vyrn_ui::EventContext& ctx) override;
    // That the last save of the pane's settings failed and why; empty when it held.
    std::string save_problem() const override;

  protected:
    // One pass of the pane over `settings`: the keys the document lacks show the stored values
    // (once; keys set while the pane was hidden are kept), values set from outside reach the
    // controls' keys before the controls read them, and what the person chose in a control is
    // published and saved right after. Answers the document it used.
    crdt::Document& sync_section(vyrn_ui::SyncContext& ctx, sections::SectionSettings& settings);
    // Keys of the section's families the pane shows, seeded with the fixed keys (once).
    virtual void seed_family_keys(crdt::Document&) {}
    // The document the pane works on: the window's, or its own when the caller hands none.
    crdt::Document& pane_document(const vyrn_ui::SyncContext& ctx) {
        return ctx.document ? *ctx.document : own_doc_;
    }
    // The editing record: a change once an event was handled or while a control needs a commit.
    std::optional<vyrn_ui::PreferencePaneRecord> section_record(std::string_view id,
                                                                std::string_view title,
                                                                std::string_view summary);

  private:
    bool seeded_ = false;
    bool changed_ = false;
    // The settings the last pass was over.
    const sections::SectionSettings* synced_ = nullptr;
    // Used when the caller hands no document.
    crdt::Document own_doc_;
};

}  // namespace settings::panes
