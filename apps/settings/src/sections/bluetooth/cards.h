#pragma once
// The Bluetooth pane's card and device entries, built from the model.

#include <string>
#include <string_view>

#include "sections/bluetooth/model.h"
#include "vyrn_ui/widget.h"
#include "vyrn_ui/widget/display.h"

namespace settings::sections::bluetooth {

// What a device's entry says: its primary button and control, and its state caption.
struct DeviceLabels {
    std::string primary;
    std::string_view primary_control;
    std::string state;
};
DeviceLabels device_labels(const BluetoothModel& model, const BluetoothDevice& device);

vyrn_ui::WidgetPtr device_entry(const BluetoothModel& model, const BluetoothDevice& device,
                                const std::string& key);
// The whole tree; `status` points at the status line's text when one is shown.
vyrn_ui::WidgetPtr bluetooth_card(const BluetoothModel& model, vyrn_ui::widget::Text*& status);

}  // namespace settings::sections::bluetooth
