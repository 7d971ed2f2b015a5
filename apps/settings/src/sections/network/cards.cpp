// The Network pane's cards: Internet access, Wi-Fi, Enterprise Wi-Fi, Wired, Connection
// profiles, Connection diagnostics, VPN, Airplane mode, Wi-Fi hotspot, Mobile broadband.

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "settings/resources/bindings.h"
#include "settings/row_builders.h"
#include "settings/sections/network/pane.h"
#include "settings/sections/network/resources.h"
#include "vyrn_ui/widget/button.h"
#include "vyrn_ui/widget/containers.h"
#include "vyrn_ui/widget/display.h"
#include "vyrn_ui/widget/toggle.h"

namespace settings::sections::network {

using vyrn_ui::WidgetPtr;
using vyrn_ui::widget::Button;
using vyrn_ui::widget::IconWidget;
using vyrn_ui::widget::Row;
using vyrn_ui::widget::Spacer;
using vyrn_ui::widget::Text;
using vyrn_ui::widget::Toggle;

namespace {

// The section's actions carry no live data: bound once per process.
struct Bindings {
    std::optional<vyrn_actions::ActionBinding<bool>> wifi, wired;
    std::optional<resources::UnitBinding> refresh, diagnostics;
};
const Bindings& bindings() {
    static const Bindings b = [] {
        const vyrn_actions::Resource r = network_section_resource();
        return Bindings{bind_network_action("wifi"), bind_network_action("wired"),
                        resources::bind_unit_action(r, "refresh"),
                        resources::bind_unit_action(r, "run-diagnostics")};
    }();
    return b;
}

std::string_view signal_icon(std::uint8_t bucket) {
    switch (bucket) {
        case 0:
            return "network-wireless-signal-weak-symbolic";
        case 1:
            return "network-wireless-signal-ok-symbolic";
        case 2:
            return "network-wireless-signal-good-symbolic";
        default:
            return "network-wireless-signal-excellent-symbolic";
    }
}

std::unique_ptr<Toggle> switch_for(std::string label, std::string_view key, std::string id,
                                   bool value) {
    auto t = Toggle::new_(std::move(label), std::string(key));
    t->with_id(std::move(id)).with_value(value);
    return t;
}

WidgetPtr button_row(WidgetPtr button) {
    auto row = Row::new_();
    row->push(std::move(button)).push(Spacer::fill());
    return row;
}

WidgetPtr internet_card(const NetworkModel& m) {
    std::vector<WidgetPtr> rows;
    rows.push_back(label_value_row("Connectivity", connectivity_label(m.connectivity())));
    if (m.connectivity() == net::kConnectivitySignInRequired) {
        rows.push_back(caption_text(
            "This network requires browser sign-in. NetworkManager will keep it below a fully "
            "connected route until sign-in succeeds."));
        rows.push_back(
            button_row(Button::new_("settings.network.captive-portal", "Open sign-in page",
                                    std::string(control::kCaptivePortal))));
    } else {
        rows.push_back(
            caption_text("Connectivity comes from NetworkManager's captive-portal check, not "
                         "merely from having an IP address."));
    }
    return boxed_card("Internet access", section_column(std::move(rows)));
}

WidgetPtr wifi_card(const NetworkModel& m, NetworkCardTexts& texts) {
    auto toggle = switch_for("Wi-Fi", control::kWifi, "network.wifi", m.wifi_enabled());
    if (const auto& b = bindings().wifi) toggle->on_action(*b);

    std::vector<WidgetPtr> rows;
    std::string status = "Wi-Fi is off";
    if (m.wifi_enabled()) {
        status = "Not connected";
        // The connection state, never the security kind, tells the connected network.
        for (const auto& n : m.wifi_networks()) {
            if (n.connection_state == 1) {
                status = "Connected to " + n.name;
                break;
            }
        }
    }
    rows.push_back(label_value_row("Status", status));
    if (m.status_line()) {
        auto line = caption_text(*m.status_line());
        texts.status = dynamic_cast<Text*>(line.get());
        rows.push_back(std::move(line));
    }
    if (m.wifi_enabled()) {
        for (const auto& n : m.wifi_networks()) {
            auto row = Row::new_();
            row->with_spacing(8);
            row->push(IconWidget::new_(std::string(signal_icon(n.signal_bucket)), 16));
            // Open networks keep the lock's place, so the names line up.
            if (n.secured)
                row->push(IconWidget::new_("changes-prevent-symbolic", 16));
            else
                row->push(Spacer::fixed(16, 16));
            auto name = Text::new_(n.name);
            name->with_size(kLabelTextSize);
            row->push(std::move(name)).push(Spacer::fill());
            if (n.connection_state != 0) {
                auto badge = Text::new_("Connected");
                badge->with_size(kCaptionTextSize);
                row->push(std::move(badge));
            }
            rows.push_back(std::move(row));
        }
    }
    auto refresh =
        Button::new_("settings.network.refresh", "Refresh", std::string(control::kRefresh));
    if (const auto& b = bindings().refresh) refresh->on_action(*b);
    // What is under way shows beside the button, in place, so nothing below it moves.
    auto activity = Text::new_(std::string(m.activity().value_or("")));
    activity->with_size(kCaptionTextSize);
    texts.activity = activity.get();
    auto row = Row::new_();
    row->with_spacing(12);
    row->push(std::move(refresh)).push(std::move(activity)).push(Spacer::fill());
    rows.push_back(std::move(row));
    rows.push_back(caption_text(
        "Wi-Fi scanning and connection are best-effort via nmcli; secure networks prompt for a "
        "password before joining."));
    return boxed_card_with_summary("Wi-Fi", std::move(toggle), section_column(std::move(rows)));
}

WidgetPtr wired_card(const NetworkModel& m) {
    const auto& w = m.wired();
    std::vector<WidgetPtr> rows;
    if (!w || !w->enabled) {
        rows.push_back(label_value_row("Ethernet", "Not connected"));
        rows.push_back(caption_text("Plug in an Ethernet cable to use a wired connection."));
    } else {
        rows.push_back(label_value_row(
            "Ethernet", w->connection_name ? "Connected · " + *w->connection_name : "Connected"));
        if (w->interface_name) rows.push_back(label_value_row("Interface", *w->interface_name));
        rows.push_back(label_value_row("IPv4", w->ipv4_address.value_or("—")));
    }
    auto body = section_column(std::move(rows));
    if (!w) return boxed_card("Wired", std::move(body));
    auto toggle = switch_for("Wired", control::kWired, "network.wired", w->enabled);
    if (const auto& b = bindings().wired) toggle->on_action(*b);
    return boxed_card_with_summary("Wired", std::move(toggle), std::move(body));
}

WidgetPtr profiles_card(const NetworkModel& m) {
    std::vector<WidgetPtr> rows;
    for (const auto& p : m.profiles()) {
        if (p.connection_type != net::kWirelessType) continue;
        auto row = Row::new_();
        row->with_spacing(8);
        auto name = Text::new_(p.name);
        name->with_size(kLabelTextSize);
        row->push(std::move(name)).push(Spacer::fill());
        auto forget = Button::new_("settings.network.profile.forget." + p.connection_id, "Forget",
                                   forget_control(p.connection_id));
        forget->with_accessible_name("Forget " + p.name);
        row->push(std::move(forget));
        row->push(switch_for("Connect to " + p.name + " automatically",
                             autoconnect_control(p.connection_id),
                             autoconnect_control(p.connection_id), p.autoconnect));
        rows.push_back(std::move(row));
    }
    if (rows.empty()) {
        rows.push_back(caption_text("No saved Wi-Fi networks."));
    } else {
        rows.push_back(caption_text(
            "Sharing is opt-in and seals only the network name, security mode, and passphrase "
            "for your certified devices. Interface, MAC, IP, DNS, proxy, and auto-connect "
            "settings stay on this device."));
    }
    return boxed_card("Connection profiles", section_column(std::move(rows)));
}

WidgetPtr diagnostics_card(const NetworkModel& m) {
    std::vector<WidgetPtr> rows;
    auto run = Button::new_("settings.network.diagnostics", "Run diagnostics",
                            std::string(control::kDiagnostics));
    if (const auto& b = bindings().diagnostics) run->on_action(*b);
    rows.push_back(button_row(std::move(run)));
    if (const auto& d = m.diagnostics()) {
        rows.push_back(label_value_row("NetworkManager", d->service_state));
        rows.push_back(label_value_row("Internet", connectivity_label(d->connectivity)));
        if (d->device) rows.push_back(label_value_row("Device", *d->device));
        if (d->address) rows.push_back(label_value_row("Address", *d->address));
        if (d->gateway) rows.push_back(label_value_row("Gateway", *d->gateway));
        rows.push_back(label_value_row("DNS", d->dns.empty()
                                                  ? std::string("Not provided")
                                                  : fmt::format("{}", fmt::join(d->dns, ", "))));
        for (const auto& note : d->notes) rows.push_back(caption_text(note));
    } else {
        rows.push_back(
            caption_text("Checks NetworkManager state, address, gateway and DNS "
                         "without sending traffic to a Vyrn service."));
    }
    return boxed_card("Connection diagnostics", section_column(std::move(rows)));
}

WidgetPtr vpn_card(const NetworkModel& m, NetworkCardTexts& texts) {
    std::vector<WidgetPtr> rows;
    for (const auto& v : m.vpn_connections()) {
        auto row = Row::new_();
        row->with_spacing(8);
        auto name = Text::new_(v.name);
        name->with_size(kLabelTextSize);
        row->push(std::move(name)).push(Spacer::fill());
        row->push(
            switch_for(v.name, vpn_control(v.name), "settings.network.vpn." + v.name, v.active));
        rows.push_back(std::move(row));
    }
    if (m.vpn_connections().empty())
        rows.push_back(caption_text(
            "No VPN profiles yet. Routeforge can import WireGuard and OpenVPN configurations."));
    else
        rows.push_back(
            caption_text("Connect here day to day. Use Routeforge only for imports, "
                         "DNS, routing, and kill-switch rules."));
    if (m.vpn_error()) {
        auto line = caption_text(*m.vpn_error());
        texts.vpn_error = dynamic_cast<Text*>(line.get());
        rows.push_back(std::move(line));
    }
    return boxed_card("VPN", section_column(std::move(rows)));
}

WidgetPtr radio_card(std::string_view title, std::string label, std::string_view key,
                     std::string id, bool on, std::vector<WidgetPtr> rows) {
    return boxed_card_with_summary(title, switch_for(std::move(label), key, std::move(id), on),
                                   section_column(std::move(rows)));
}

}  // namespace

vyrn_ui::WidgetPtr network_cards(const NetworkModel& m, NetworkCardTexts& texts) {
    texts = {};
    std::vector<WidgetPtr> cards;
    if (!m.loaded()) {
        std::vector<WidgetPtr> rows;
        rows.push_back(caption_text("Reading network status from NetworkManager…"));
        if (m.status_line()) {
            auto line = caption_text(*m.status_line());
            texts.status = dynamic_cast<Text*>(line.get());
            rows.push_back(std::move(line));
        }
        cards.push_back(boxed_card("Network", section_column(std::move(rows))));
        return section_column_wide(std::move(cards));
    }
    const auto& radio = m.radio();
    cards.push_back(internet_card(m));
    cards.push_back(wifi_card(m, texts));
    cards.push_back(boxed_card(
        "Enterprise Wi-Fi",
        caption_text("Use an enterprise network for PEAP, TTLS, or EAP-TLS sign-in. Server "
                     "certificate validation is mandatory.")));
    cards.push_back(wired_card(m));
    cards.push_back(profiles_card(m));
    cards.push_back(diagnostics_card(m));
    cards.push_back(vpn_card(m, texts));
    {
        std::vector<WidgetPtr> rows;
        rows.push_back(caption_text("Disables Wi-Fi and mobile broadband together."));
        cards.push_back(radio_card("Airplane mode", "Airplane mode", control::kAirplane,
                                   "settings.network.airplane", radio.airplane_mode != 0,
                                   std::move(rows)));
    }
    {
        std::vector<WidgetPtr> rows;
        const auto n = m.hotspot_clients().size();
        rows.push_back(caption_text(radio.hotspot_active == 0
                                        ? std::string("Shares this device's connection over Wi-Fi.")
                                    : n == 1 ? std::string("1 device connected.")
                                             : fmt::format("{} devices connected.", n)));
        cards.push_back(radio_card("Wi-Fi hotspot", "Wi-Fi hotspot", control::kHotspot,
                                   "settings.network.hotspot", radio.hotspot_active != 0,
                                   std::move(rows)));
    }
    if (radio.mobile_broadband_available != 0) {
        std::vector<WidgetPtr> rows;
        rows.push_back(caption_text(m.sims().empty() ? std::string("No SIM card found.")
                                                     : m.sims().front().label));
        cards.push_back(radio_card("Mobile broadband", "Mobile broadband", control::kMobile,
                                   "settings.network.mobile", radio.mobile_broadband_enabled != 0,
                                   std::move(rows)));
    }
    return section_column_wide(std::move(cards));
}

}  // namespace settings::sections::network
