#pragma once
// The Displays pane: the section's model and its cards. It builds its tree only when the
// model's structure changes (outputs, the sensor, what is staged, the transaction's state, a
// first status line), so a drag, an open list or the focus survives every other change; the
// status lines and the safety test's countdown are shown in place.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "crdt/document.h"
#include "settings/panes/pane_base.h"
#include "settings/sections/displays/model.h"
#include "vyrn_ui/frame.h"
#include "vyrn_ui/widget.h"

namespace vyrn_ui::widget {
class Text;
}

namespace settings::sections::displays {

// The texts of the tree that change in place.
struct LiveTexts {
    vyrn_ui::widget::Text* brightness_status = nullptr;
    vyrn_ui::widget::Text* layout_status = nullptr;
    vyrn_ui::widget::Text* countdown = nullptr;
};

class DisplayPane : public panes::RootChildPane {
  public:
    DisplayPane();
    explicit DisplayPane(DisplayPlatform platform);
    ~DisplayPane() override;

    static std::unique_ptr<DisplayPane> new_() { return std::make_unique<DisplayPane>(); }
    // With the inbox attached the pane keeps its control values in its own document.
    DisplayPane& with_operation_inbox(PaneInboxCell inbox);
    DisplayPane& with_operation_status(OperationStatusCell status);

    DisplayModel& model() { return model_; }
    const DisplayModel& model() const { return model_; }
    const crdt::Document& own_document() const { return own_doc_; }
    std::size_t tree_builds() const { return builds_; }

    // vyrn_ui::Widget
    std::string_view type_name() const override { return "settings::panes::display::DisplayPane"; }
    std::string_view short_type_name() const override { return "DisplayPane"; }
    void sync(vyrn_ui::SyncContext& ctx) override;
    void build_layout(vyrn_ui::LayoutPass& pass) override;
    std::optional<vyrn_ui::Deadline> next_wake_deadline() override;

  private:
    void build_tree();
    void show_live_texts();

    DisplayModel model_;
    crdt::Document own_doc_;
    std::optional<std::string> built_;
    LiveTexts live_;
    std::size_t builds_ = 0;
};

}  // namespace settings::sections::displays
