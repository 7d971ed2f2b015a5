// The Bluetooth card: the power switch in its header, discovery and refresh, the status line,
// and one entry per device with its primary action and, while open, its details.

#include "sections/bluetooth/cards.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "sections/bluetooth/resources.h"
#include "settings/panes/control_keys.h"
#include "settings/panes/controls.h"
#include "settings/row_builders.h"
#include "vyrn_ui/widget/button.h"
#include "vyrn_ui/widget/containers.h"
#include "vyrn_ui/widget/display.h"
#include "vyrn_ui/widget/text_input.h"
#include "vyrn_ui/widget/toggle.h"

namespace settings::sections::bluetooth {

using vyrn_ui::WidgetPtr;
using vyrn_ui::widget::Button;
using vyrn_ui::widget::ButtonVariant;
using vyrn_ui::widget::Form;
using vyrn_ui::widget::Row;
using vyrn_ui::widget::Spacer;
using vyrn_ui::widget::Text;
using vyrn_ui::widget::TextInput;
using vyrn_ui::widget::Toggle;

namespace {

// The widget id of a device's button; a form names the same id to press it.
std::string button_id(std::string_view key, std::string_view control) {
    // The control name is part of the prefix, so the buttons of one device get different ids, and
    // the device key separates the same button on different devices.
    return panes::named_key(fmt::format("settings.bluetooth.{}.", control), key);
}

// A device's button: published under the device's control key, found by forms by its id.
WidgetPtr device_button(std::string_view key, std::string_view control, std::string label) {
    return panes::button(bluetooth_control_id(key, control), std::move(label),
                         panes::ButtonLook().with_id(button_id(key, control)));
}

WidgetPtr power_toggle(bool powered) {
    // The power action carries no live data: bound once per process, as building the section's
    // resource reads the settings and the device list.
    static const std::optional<vyrn_actions::ActionBinding<bool>> binding =
        bind_bluetooth_action("bluetooth");
    // The action is expected to exist in every run, so a missing one stops the program with a
    // message. As the binding is static, an empty result would otherwise stay for the life of the
    // process.
    if (!binding) {
        std::fputs("Bluetooth power action is part of the static resource contract\n", stderr);
        std::abort();
    }
    auto t = Toggle::new_("Bluetooth", std::string(control::kEnabled));
    // The switch shows the power state the model had when the card was built.
    t->with_id("bluetooth.toggle").with_value(powered);
    t->on_action(*binding);
    return t;
}

}  // namespace

// The order of the tests decides the button. A device that is still being paired is usually not
// yet marked paired, so the pairing test comes first; otherwise the button would offer "Pair"
// again instead of a way to cancel. A paired device that is not connected, with its battery at 80,
// gives "Connect" and "Paired · Battery 80%".
DeviceLabels device_labels(const BluetoothModel& model, const BluetoothDevice& d) {
    DeviceLabels l;
    if (model.pairing_device() == d.path) {
        l.primary = "Cancel pairing";
        l.primary_control = control::kCancel;
    } else if (!d.paired) {
        l.primary = "Pair";
        l.primary_control = control::kPair;
    } else if (!d.connected) {
        l.primary = "Connect";
        l.primary_control = control::kConnect;
    } else {
        l.primary = "Disconnect";
        l.primary_control = control::kDisconnect;
    }
    // Worked out apart from the button: a device that is connected but not paired reads
    // "Connected" while its button says "Pair", and one being paired for the first time still
    // reads "Nearby".
    l.state = d.connected ? "Connected" : d.paired ? "Paired" : "Nearby";
    if (d.battery) l.state += fmt::format(" · Battery {}%", *d.battery);
    return l;
}

// The key names the widgets and their control ids, while d.path is what the model's expanded,
// pairing and forget states are compared with. Both must belong to the same device, or a button
// would act on one device while the entry shows another.
WidgetPtr device_entry(const BluetoothModel& model, const BluetoothDevice& d,
                       const std::string& key) {
    const DeviceLabels labels = device_labels(model, d);
    // The model holds a single expanded path, so opening one device closes the one that was open.
    const bool open = model.expanded() == d.path;
    std::vector<WidgetPtr> parts;
    {
        auto header = Row::new_();
        header->with_spacing(8);
        header->push(sized_text(d.name, kLabelTextSize)).push(Spacer::fill());
        header->push(device_button(key, labels.primary_control, labels.primary));
        header->push(device_button(key, control::kDetails, open ? "Less" : "Details"));
        parts.push_back(std::move(header));
    }
    parts.push_back(caption_text(labels.state));
    // A closed entry ends here with its header and state line; everything below is built only for
    // the open one.
    if (!open) return gap_column(std::move(parts));
    {
        parts.push_back(label_value_row("Address", d.address));
        // Without a signal reading the row is left out, as a zero would look like a real
        // measurement.
        if (d.signal) parts.push_back(label_value_row("Signal", fmt::format("{} dBm", *d.signal)));
        // Trust, renaming and forgetting are offered for paired devices only; an open entry for an
        // unpaired one shows its address and, if known, its signal.
        if (d.paired) {
            auto trust =
                Toggle::new_("Trust this device", bluetooth_control_id(key, control::kTrusted));
            trust->with_id(panes::named_key("settings.bluetooth.trusted.", key))
                .with_value(d.trusted);
            parts.push_back(setting_row("Trust this device", std::move(trust)));
            parts.push_back(caption_text(
                "A trusted device may use previously authorised services without another "
                "confirmation. This does not force reconnection."));
            // The field starts with no value of its own and shows the current name as a
            // placeholder. As that text differs per device, the field also gets a fixed accessible
            // name.
            auto alias = TextInput::new_();
            alias->with_id(panes::named_key("bluetooth.alias.", key))
                .with_on_change_path(bluetooth_control_id(key, control::kAlias))
                .with_placeholder(d.name)
                .with_accessible_name("Device name");
            std::vector<WidgetPtr> naming;
            naming.push_back(std::move(alias));
            std::vector<WidgetPtr> buttons;
            buttons.push_back(device_button(key, control::kRename, "Rename"));
            // Forgetting takes two presses of the same button. Its id and control id stay the same
            // in both steps and only the label changes, so it is the model's confirmation state
            // that tells the first press from the second.
            const bool confirming = model.forget_confirmation() == d.path;
            auto forget = Button::new_(button_id(key, control::kForget),
                                       confirming ? "Confirm forget" : "Forget…",
                                       bluetooth_control_id(key, control::kForget));
            if (!confirming) {
                buttons.push_back(std::move(forget));
                naming.push_back(button_row(std::move(buttons)));
            } else {
                // While it waits: Cancel beside it, and Escape takes it back too.
                forget->with_variant(ButtonVariant::Destructive);
                buttons.push_back(std::move(forget));
                buttons.push_back(device_button(key, control::kForgetCancel, "Cancel"));
                // This inner form covers only the buttons and sits inside the rename form below,
                // so Escape is tied to Cancel while Enter in the name field still renames.
                auto confirm = Form::new_(button_row(std::move(buttons)));
                // Must be built from the same key and control as the Cancel button above, as the
                // form finds the button by this id.
                confirm->with_cancel(button_id(key, control::kForgetCancel));
                naming.push_back(std::move(confirm));
            }
            // Enter in the name field renames.
            auto rename = Form::new_(section_column(std::move(naming)));
            rename->with_submit(button_id(key, control::kRename));
            parts.push_back(std::move(rename));
        }
        // Matches icon names such as "audio-headset". The test stands outside the paired block, so
        // the hint also appears for an open device that is not paired yet.
        if (d.icon.starts_with("audio-"))
            parts.push_back(
                caption_text("Sound offers this device's profiles and codecs when it has "
                             "more than one to choose from."));
    }
    return section_column(std::move(parts));
}

// Builds the whole card from the model's current state and hands back, through status, the text
// widget of the status line, so the caller can update it in place. That widget belongs to the
// returned tree, so the pointer is good only while the tree lives.
WidgetPtr bluetooth_card(const BluetoothModel& model, Text*& status) {
    // Cleared first because the unavailable card has no status line: the caller gets null there
    // and must check for it.
    status = nullptr;
    if (model.unavailable()) {
        std::vector<WidgetPtr> cards;
        cards.push_back(unavailable_card(
            "Bluetooth unavailable", *model.unavailable(),
            "Pairing and connecting devices needs the BlueZ service and a Bluetooth adapter "
            "(Debian: bluez). Devices appear here as soon as both are there."));
        return section_column_wide(std::move(cards));
    }
    std::vector<WidgetPtr> body;
    {
        std::vector<WidgetPtr> buttons;
        // One button both starts and stops discovery. Only its label follows model.scanning(); the
        // id and control stay the same.
        buttons.push_back(Button::new_("settings.bluetooth.scan",
                                       model.scanning() ? "Stop discovery" : "Find devices",
                                       std::string(control::kScan)));
        buttons.push_back(
            Button::new_("settings.bluetooth.refresh", "Refresh", std::string(control::kRefresh)));
        body.push_back(button_row(std::move(buttons)));
    }
    // The status line keeps its place while empty, so the devices below never move under the
    // pointer when an outcome arrives.
    auto line = caption_text(model.status_line().value_or(""));
    // Taken before the line is moved into the body. The cast gives null if caption_text returns
    // some other kind of widget.
    status = dynamic_cast<Text*>(line.get());
    body.push_back(std::move(line));
    // devices() and keys() are read in parallel: keys()[i] has to belong to devices[i], and there
    // must be at least as many keys as devices, since the index is not checked.
    const auto& devices = model.devices();
    for (std::size_t i = 0; i < devices.size(); ++i)
        body.push_back(device_entry(model, devices[i], model.keys()[i]));
    // With no devices the text depends on discovery: while it runs the card says it is looking,
    // otherwise it tells the person what to do first.
    if (devices.empty())
        body.push_back(caption_text(model.scanning() ? "Looking for nearby devices…"
                                                     : "No devices found. Put a device in pairing "
                                                       "mode, then start discovery."));
    std::vector<WidgetPtr> cards;
    // The body is built the same way whether the power is on or off; only the switch in the header
    // shows the difference.
    cards.push_back(boxed_card_with_summary("Bluetooth", power_toggle(model.powered()),
                                            section_column(std::move(body))));
    return section_column_wide(std::move(cards));
}

}  // namespace settings::sections::bluetooth
