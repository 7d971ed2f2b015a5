// The Bluetooth section: power, scan and refresh, and one item per known device with the
// actions its paired and connected state allows.
#include "sections/bluetooth/resources.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "resources/device_common.h"
#include "sections/bluetooth/model.h"
#include "sections/bluetooth/operation.h"

namespace settings::sections::bluetooth {

using namespace device_sections;

// Adds the three section-wide actions first, so they are published whatever the device list holds,
// then one child per device.
vyrn_actions::Resource bluetooth_section_resource() {
    Resource r("settings.section:bluetooth", "settings.section", "Bluetooth");
    r = std::move(r).with_action(switch_action<BluetoothOperation>(
        "bluetooth", "Set Bluetooth power",
        [](bool on) { return BluetoothOperation::SetPowered{on}; },
        {"device-local", "bluetooth", "hardware"}));
    add(r, tagged_operation_spec<BluetoothOperation>("scan", "Scan for Bluetooth devices",
                                                     BluetoothOperation::StartScan{},
                                                     {"device-local", "bluetooth"}));
    add(r, tagged_operation_spec<BluetoothOperation>("refresh", "Refresh Bluetooth devices",
                                                     BluetoothOperation::Refresh{},
                                                     {"device-local", "bluetooth"}));

    // The list the pane or an earlier request read; never a call to the service on this thread.
    const auto read = sections::bluetooth::current_devices();
    // With no list yet, or a failed read, the resource goes out with its section actions and no
    // children.
    if (!read || !*read) return r;
    const auto& devices = *read;
    // Devices beyond kMaxItems are left out, in list order.
    const std::size_t n = std::min(devices->size(), kMaxItems);
    const std::vector<std::string> live_tags{"device-local", "bluetooth", "live-device"};
    for (std::size_t i = 0; i < n; ++i) {
        const auto& d = (*devices)[i];
        // The id is built from the path, the same value the operations carry, while the name
        // serves only as the title.
        Resource child("settings.bluetooth-device:" + d.path, "settings.bluetooth-device", d.name);
        // Offers one of three actions by state, in line with validate_operation: unpaired gives
        // Pair, paired but not connected gives Connect, and paired and connected gives Disconnect.
        // A change to the rules there has to be matched here, or an offered action would be
        // refused.
        if (!d.paired)
            add(child, tagged_operation_spec<BluetoothOperation>(
                           "pair", "Pair", BluetoothOperation::Pair{d.path}, live_tags));
        else if (!d.connected)
            add(child, tagged_operation_spec<BluetoothOperation>(
                           "connect", "Connect", BluetoothOperation::Connect{d.path}, live_tags));
        else
            add(child,
                tagged_operation_spec<BluetoothOperation>(
                    "disconnect", "Disconnect", BluetoothOperation::Disconnect{d.path}, live_tags));
        // Stands apart from the chain above because Forget comes in addition: a paired device has
        // two actions, an unpaired one just Pair.
        if (d.paired) {
            add(child, destructive(tagged_operation_spec<BluetoothOperation>(
                           "forget", "Forget device", BluetoothOperation::Forget{d.path},
                           {"device-local", "bluetooth", "destructive", "live-device"})));
        }
        // The child is moved away here, so its actions have to be added before this.
        r = std::move(r).with_child(std::move(child));
    }
    return r;
}

// Looks the action up in the stored section resource instead of building a fresh one.
std::optional<resources::BoolBinding> bind_bluetooth_action(std::string_view action_id) {
    return bind_switch_action(resources::stored_section_resource(Section::Bluetooth), action_id);
}

}  // namespace settings::sections::bluetooth
