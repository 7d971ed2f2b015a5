#pragma once
// The Bluetooth pane: the model and its card. The tree is built again only when the model's
// structure changes (power, discovery, the devices and their state, the open details, a forget
// prompt, a pairing); the status line's text is shown in place.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "crdt/document.h"
#include "settings/panes/pane_base.h"
#include "settings/sections/bluetooth/model.h"
#include "vyrn_ui/frame.h"
#include "vyrn_ui/widget.h"

namespace vyrn_ui::widget {
class Text;
}

namespace settings::sections::bluetooth {

class BluetoothPane : public panes::RootChildPane {
  public:
    explicit BluetoothPane(std::shared_ptr<BluetoothBackend> backend = system_backend());
    ~BluetoothPane() override;

    static std::unique_ptr<BluetoothPane> new_() { return std::make_unique<BluetoothPane>(); }
    static std::unique_ptr<BluetoothPane> with_backend(std::shared_ptr<BluetoothBackend> b) {
        return std::make_unique<BluetoothPane>(std::move(b));
    }
    // With the inbox attached the pane keeps its control values in its own document.
    BluetoothPane& with_operation_inbox(PaneInboxCell inbox);
    BluetoothPane& with_operation_status(OperationStatusCell status);

    BluetoothModel& model() { return model_; }
    const BluetoothModel& model() const { return model_; }
    std::size_t tree_builds() const { return builds_; }

    // vyrn_ui::Widget
    std::string_view type_name() const override {
        return "settings::panes::bluetooth::BluetoothPane";
    }
    std::string_view short_type_name() const override { return "BluetoothPane"; }
    void sync(vyrn_ui::SyncContext& ctx) override;
    void build_layout(vyrn_ui::LayoutPass& pass) override;
    std::optional<vyrn_ui::Deadline> next_wake_deadline() override;

  private:
    void build_tree();

    BluetoothModel model_;
    crdt::Document own_doc_;
    std::optional<std::string> built_;
    vyrn_ui::widget::Text* status_ = nullptr;
    std::size_t builds_ = 0;
};

}  // namespace settings::sections::bluetooth
