#pragma once
// The Power pane: the section's model and its cards. It builds its tree only when the model's
// structure changes (the readings arrive, the capability changes, a status line appears), so
// an open list or the focus survives every other change; status lines are shown in place.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "crdt/document.h"
#include "settings/panes/pane_base.h"
#include "settings/sections/power/model.h"
#include "vyrn_ui/frame.h"
#include "vyrn_ui/widget.h"

namespace settings::sections::power {

class StatusLines;

class PowerPane final : public panes::RootChildPane {
  public:
    PowerPane();
    explicit PowerPane(PowerPlatform platform);
    ~PowerPane() override;

    static std::unique_ptr<PowerPane> new_() { return std::make_unique<PowerPane>(); }
    static std::unique_ptr<PowerPane> with_platform(PowerPlatform platform) {
        return std::make_unique<PowerPane>(std::move(platform));
    }
    // With the inbox attached the pane keeps its control values in its own document.
    PowerPane& with_operation_inbox(PaneInboxCell inbox);
    PowerPane& with_operation_status(OperationStatusCell status);

    PowerModel& model() { return model_; }
    const PowerModel& model() const { return model_; }
    const crdt::Document& own_document() const { return own_doc_; }
    // How many times the tree was built.
    std::size_t tree_builds() const { return builds_; }

    // vyrn_ui::Widget
    std::string_view type_name() const override { return "settings::panes::power::PowerPane"; }
    std::string_view short_type_name() const override { return "PowerPane"; }
    void sync(vyrn_ui::SyncContext& ctx) override;
    void build_layout(vyrn_ui::LayoutPass& pass) override;
    void handle_event(vyrn_ui::EventContext& ctx) override;
    std::optional<vyrn_ui::PreferencePaneRecord> editing_record() override;
    std::optional<vyrn_ui::Deadline> next_wake_deadline() override;

  private:
    void build_tree();

    PowerModel model_;
    crdt::Document own_doc_;
    std::optional<std::string> built_;
    std::unique_ptr<StatusLines> lines_;
    std::size_t builds_ = 0;
    bool changed_ = false;
};

}  // namespace settings::sections::power
