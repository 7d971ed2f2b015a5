#pragma once
// The Bluetooth pane: the model and its card. The tree is built again only when the model's
// structure changes (power, discovery, the devices and their state, the open details, a forget
// prompt, a pairing); the status line's text is shown in place.

#include <memory>
#include <string_view>

#include "sections/bluetooth/model.h"
#include "settings/panes/model_pane.h"

namespace settings::sections::bluetooth {

class BluetoothPane : public panes::ModelPane<BluetoothModel> {
  public:
    explicit BluetoothPane(std::shared_ptr<BluetoothBackend> backend = system_backend());
    ~BluetoothPane() override;

    static std::unique_ptr<BluetoothPane> new_() { return std::make_unique<BluetoothPane>(); }
    static std::unique_ptr<BluetoothPane> with_backend(std::shared_ptr<BluetoothBackend> b) {
        return std::make_unique<BluetoothPane>(std::move(b));
    }
    BluetoothPane& with_operation_inbox(PaneInboxCell inbox);
    BluetoothPane& with_operation_status(OperationStatusCell status);

    std::string_view type_name() const override {
        return "settings::panes::bluetooth::BluetoothPane";
    }
    std::string_view short_type_name() const override { return "BluetoothPane"; }

  protected:
    vyrn_ui::WidgetPtr build(vyrn_ui::widget::Text*& status) override;
};

}  // namespace settings::sections::bluetooth
