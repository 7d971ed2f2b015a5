#pragma once
// The Mouse & Keyboard pane: the keyboard, spelling, input-source, pointer, button and pen
// cards.
//
// Every pointer, keyboard and input-source control is bound to an action of the section's
// resource; the root widget applies the operation to the settings document and has the pane
// read the saved section again, so the pane shows the stored section and never edits it. The two
// spelling toggles are personal settings kept by the section's settings object (shared with the
// root widget), which saves them. A save that fails is said by the window, under the pane.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "crdt/document.h"
#include "sections/mouse_keyboard/model.h"
#include "settings/panes/root_operation_pane.h"
#include "settings/panes/section_pane.h"
#include "settings/sections/section_settings.h"
#include "settings/shell_cells.h"
#include "vyrn_ui/frame.h"
#include "vyrn_ui/widget.h"

namespace settings::sections::mouse_keyboard {

class MouseKeyboardPane final : public panes::SectionPane, public panes::RootOperationPane {
  public:
    // Over the root widget's spelling settings (without them, over settings of its own) and
    // the stored input section.
    explicit MouseKeyboardPane(std::shared_ptr<SectionSettings> spelling = nullptr,
                               std::optional<MouseKeyboardModel> model = std::nullopt);
    static std::unique_ptr<MouseKeyboardPane> new_(
        std::shared_ptr<SectionSettings> spelling = nullptr,
        std::optional<MouseKeyboardModel> model = std::nullopt) {
        return std::make_unique<MouseKeyboardPane>(std::move(spelling), std::move(model));
    }
    // The root widget's operation status, which the pane holds while it is shown.
    MouseKeyboardPane& with_operation_status(OperationStatusCell status);

    const MouseKeyboardModel& model() const { return model_; }
    // Reads the stored input section again and shows it (after an operation changed it).
    void reload();
    // A change the committer could not write to the file: shows the stored section again, in
    // place (the window says why).
    bool save_lost(const std::string&) override {
        reload();
        return true;
    }
    // Any operation the root carried out may have changed the stored section: it is read again
    // in place, so the place in the pane, the focus and a drag on a slider survive. One that
    // failed is said until the next one ends.
    void operation_finished(const std::expected<std::string, std::string>& outcome) override;
    // The failed change, else what the spelling settings say.
    std::string save_problem() const override;

    std::string_view type_name() const override {
        return "settings::sections::mouse_keyboard::MouseKeyboardPane";
    }
    std::string_view short_type_name() const override { return "MouseKeyboardPane"; }
    void sync(vyrn_ui::SyncContext& ctx) override;
    void build_layout(vyrn_ui::LayoutPass& pass) override;
    std::optional<vyrn_ui::PreferencePaneRecord> editing_record() override;

  private:
    vyrn_ui::WidgetPtr build_tree();

    MouseKeyboardModel model_;
    std::shared_ptr<SectionSettings> spelling_;
    std::optional<OperationStatusCell> status_;
    // Whether the controls' values of the current model are in the control document.
    bool values_written_ = false;
    bool rebuild_ = false;
    // Why the last operation the root carried out for this pane failed.
    std::optional<std::string> failed_;
};

}  // namespace settings::sections::mouse_keyboard
