// The Network pane's cards: Internet access, Wi-Fi, Enterprise Wi-Fi, Wired, Connection
// profiles, Connection diagnostics, VPN, Airplane mode, Wi-Fi hotspot, Mobile broadband.

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "sections/network/pane.h"
#include "sections/network/resources.h"
#include "settings/panes/controls.h"
#include "settings/resources/bindings.h"
#include "settings/row_builders.h"
#include "vyrn_ui/widget/button.h"
#include "vyrn_ui/widget/containers.h"
#include "vyrn_ui/widget/display.h"
#include "vyrn_ui/widget/dropdown.h"
#include "vyrn_ui/widget/text_input.h"
#include "vyrn_ui/widget/toggle.h"

namespace settings::sections::network {

using vyrn_ui::WidgetPtr;
using vyrn_ui::widget::Button;
using vyrn_ui::widget::Dropdown;
using vyrn_ui::widget::Form;
using vyrn_ui::widget::IconWidget;
using vyrn_ui::widget::InputKind;
using vyrn_ui::widget::QrWidget;
using vyrn_ui::widget::Row;
using vyrn_ui::widget::SharedTextBuffer;
using vyrn_ui::widget::Spacer;
using vyrn_ui::widget::Text;
using vyrn_ui::widget::TextInput;
using vyrn_ui::widget::Toggle;

namespace {

// The section's actions carry no live data: bound once per process.
struct Bindings {
    // Each binding is optional, and the cards test it before attaching it. A control without one
    // still has the key it was built with.
    std::optional<vyrn_actions::ActionBinding<bool>> wifi, wired;
    std::optional<resources::UnitBinding> refresh, diagnostics;
};
const Bindings& bindings() {
    // Built at the first call and kept until the process ends, so the references handed out stay
    // valid. C++ runs the initialiser once even if threads race for the first call.
    static const Bindings b = [] {
        const vyrn_actions::Resource r = network_section_resource();
        // The values follow the order of the struct's fields. The members of each pair share a
        // type, so swapping wifi with wired, or refresh with diagnostics, would compile and attach
        // the wrong action.
        return Bindings{bind_network_action("wifi"), bind_network_action("wired"),
                        resources::bind_unit_action(r, "refresh"),
                        resources::bind_unit_action(r, "run-diagnostics")};
    }();
    return b;
}

// Buckets 0 to 2 have their own icon. Anything higher, 3 as well as an unexpected 200, shows the
// excellent one.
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

// `key` names the control and `id` names the widget. They usually differ, though the auto-connect
// switches in profiles_card pass one string for both.
std::unique_ptr<Toggle> switch_for(std::string label, std::string_view key, std::string id,
                                   bool value) {
    auto t = Toggle::new_(std::move(label), std::string(key));
    t->with_id(std::move(id)).with_value(value);
    return t;
}

// The filling spacer takes the rest of the width, so the button is not stretched across the card.
WidgetPtr button_row(WidgetPtr button) {
    auto row = Row::new_();
    row->push(std::move(button)).push(Spacer::fill());
    return row;
}

// Takes the vector by value and moves each widget out of it. The spacer goes in last, which keeps
// the buttons together at the start of the row.
WidgetPtr buttons_row(std::vector<WidgetPtr> buttons) {
    auto row = Row::new_();
    row->with_spacing(8);
    for (auto& b : buttons) row->push(std::move(b));
    row->push(Spacer::fill());
    return row;
}

// A field whose text lives in the control document at `key`.
WidgetPtr doc_field(std::string id, std::string key, std::string placeholder) {
    auto f = TextInput::new_();
    f->with_id(std::move(id))
        .with_on_change_path(std::move(key))
        .with_placeholder(std::move(placeholder));
    f->with_width(0);
    return f;
}

// The control takes the keyboard focus when its form opens.
WidgetPtr first_field(WidgetPtr control) {
    // A widget that is not a ControlBase is returned unchanged instead of failing, so callers can
    // pass whatever keyed_choice or secret_field gives them.
    if (auto* c = dynamic_cast<vyrn_ui::widget::ControlBase*>(control.get())) c->with_autofocus();
    return control;
}

// A field whose secret lives only in the pane's buffer.
WidgetPtr secret_field(std::string id, const SharedTextBuffer& buffer, std::string placeholder,
                       std::string name = {}) {
    // Built with local() and given no change path, unlike doc_field, so what is typed is not tied
    // to a key in the control document.
    auto f = TextInput::local();
    f->with_id(std::move(id)).with_kind(InputKind::Secret).with_external_buffer(buffer);
    if (buffer) {
        std::string now;
        {
            // The lock covers only the copy, and the widget is set up after it is released.
            // Starting from the buffer's text lets a rebuilt card show what was already typed,
            // where an empty start would lose it from view. A null buffer skips this step.
            std::lock_guard lock(buffer->mutex);
            now = buffer->text;
        }
        f->with_initial_value(std::move(now));
    }
    f->with_placeholder(std::move(placeholder)).with_width(0);
    // Without a name the field has only its placeholder, as the SIM PIN field does.
    if (!name.empty()) f->with_accessible_name(std::move(name));
    return f;
}

// The status line again, in the card whose control it answers, below that control: an outcome
// shows where the person pressed, and the line in the Wi-Fi card keeps its place.
void echo(const NetworkModel& m, StatusPlace place, NetworkCardTexts& texts,
          std::vector<WidgetPtr>& rows) {
    // Adds nothing unless this card is the one the outcome belongs to and there is a line to show.
    // The model has one status place at a time, so calls for different places cannot both add a
    // row.
    if (m.status_place() != place || !m.status_line()) return;
    auto line = caption_text(*m.status_line());
    // Taken before the line is moved into `rows`. Moving the owning pointer leaves the widget
    // where it is, so the plain pointer stays good for as long as the tree holds the line.
    texts.echo = dynamic_cast<Text*>(line.get());
    rows.push_back(std::move(line));
}

// `rows` as a form: Enter in one of its fields presses `submit`, Escape presses `cancel`.
WidgetPtr form(WidgetPtr body, std::string submit, std::string cancel = {}) {
    // `submit` and `cancel` are widget ids, not control keys: they have to equal the first
    // argument given to Button::new_ for the button meant. Renaming a button's id without its form
    // would leave the key press with nothing to find.
    auto f = Form::new_(std::move(body));
    f->with_submit(std::move(submit));
    if (!cancel.empty()) f->with_cancel(std::move(cancel));
    return f;
}

WidgetPtr internet_card(const NetworkModel& m) {
    std::vector<WidgetPtr> rows;
    rows.push_back(label_value_row("Connectivity", connectivity_label(m.connectivity())));
    // Only the sign-in state offers the button. The other states, offline included, share the
    // explanation of what "Connected" means.
    if (m.connectivity() == net::kConnectivitySignInRequired) {
        rows.push_back(caption_text(
            "This network asks you to sign in in a browser. Until you do, a connection that "
            "reaches the internet is preferred to it."));
        rows.push_back(
            button_row(Button::new_("settings.network.captive-portal", "Open sign-in page",
                                    std::string(control::kCaptivePortal))));
    } else {
        rows.push_back(
            caption_text("Connected means the internet itself answered, not merely that this "
                         "computer has an address."));
    }
    return boxed_card("Internet access", section_column(std::move(rows)));
}

WidgetPtr wifi_card(const NetworkModel& m, NetworkCardTexts& texts) {
    auto toggle = switch_for("Wi-Fi", control::kWifi, "network.wifi", m.wifi_enabled());
    // The binding is added on top of the control key, and only if the action was found.
    if (const auto& b = bindings().wifi) toggle->on_action(*b);

    std::vector<WidgetPtr> rows;
    std::string status = "Wi-Fi is off";
    if (m.wifi_enabled()) {
        // Holds unless the loop finds a network with connection_state 1, and the first such
        // network gives the name. With Wi-Fi off the list is not searched, so an older list in the
        // model cannot claim a connection.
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
    // The status line keeps its place while empty: the networks below never move under the
    // pointer when an outcome arrives.
    auto line = caption_text(m.status_line().value_or(""));
    // Kept even when the text is empty, so the caller has a line to fill once an outcome arrives.
    texts.status = dynamic_cast<Text*>(line.get());
    rows.push_back(std::move(line));
    if (m.wifi_enabled()) {
        // The name is the network's key throughout this loop: it forms the widget ids, the control
        // keys and the test for the expanded row. Two entries with one name would share all of
        // them, so the list is expected to hold each name once.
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
            const bool expanded = m.expanded_network() == n.name;
            // One button with one id and key serves three states. A nonzero connection_state gives
            // "Connected" whether or not the row is expanded; at 0 the label is "Cancel" when
            // expanded and "Connect" otherwise. Because the key stays the same, pressing it again
            // closes the form it opened, and the form's cancel below relies on that.
            auto connect = Button::new_(keyed("settings.network.connect.", n.name),
                                        n.connection_state != 0 ? "Connected"
                                        : expanded              ? "Cancel"
                                                                : "Connect",
                                        keyed(control::kConnectPrefix, n.name));
            // The visible label repeats from row to row, so the accessible name adds which network
            // it acts on.
            connect->with_accessible_name((n.connection_state != 0 ? "Connected to "
                                           : expanded              ? "Cancel joining "
                                                                   : "Connect to ") +
                                          n.name);
            // Nothing to do on the network already in use.
            if (n.connection_state != 0) connect->with_enabled(false);
            row->push(std::move(connect));
            if (!expanded) {
                rows.push_back(std::move(row));
            } else {
                auto join = Row::new_();
                join->with_spacing(8);
                // The network's name goes into the field's id and its accessible name. The text
                // lives in the model's buffer for the expanded network, so it outlasts this
                // widget.
                join->push(first_field(secret_field(keyed("settings.network.password.", n.name),
                                                    m.expanded_password(), "Password",
                                                    "Password for " + n.name)));
                auto share = Text::new_("Share with my devices");
                share->with_size(kCaptionTextSize);
                join->push(std::move(share));
                // Built switched off, so sharing the network with other devices has to be chosen
                // when joining.
                join->push(switch_for("Share with my devices",
                                      keyed(control::kJoinSharePrefix, n.name),
                                      keyed("settings.network.join.share.", n.name), false));
                auto b = Button::new_(keyed("settings.network.join.", n.name), "Join",
                                      keyed(control::kJoinPrefix, n.name));
                b->with_accessible_name("Join " + n.name);
                join->push(std::move(b));
                // The row's "Cancel" closes the password form, as Escape in it does.
                std::vector<WidgetPtr> parts;
                // The network's own row goes into the form together with the password row. That
                // puts the button named by cancel and the one named by submit inside the same
                // form.
                parts.push_back(std::move(row));
                parts.push_back(std::move(join));
                rows.push_back(form(gap_column(std::move(parts)),
                                    keyed("settings.network.join.", n.name),
                                    keyed("settings.network.connect.", n.name)));
            }
        }
    }
    // Outside the test for Wi-Fi being on, so the button is there when Wi-Fi is off too.
    auto refresh =
        Button::new_("settings.network.refresh", "Refresh", std::string(control::kRefresh));
    if (const auto& b = bindings().refresh) refresh->on_action(*b);
    // What is under way shows beside the button, in place, so nothing below it moves.
    auto activity = Text::new_(std::string(m.activity().value_or("")));
    activity->with_size(kCaptionTextSize);
    // Must be read before the move into the row below, which leaves `activity` null.
    texts.activity = activity.get();
    auto row = Row::new_();
    row->with_spacing(12);
    row->push(std::move(refresh)).push(std::move(activity)).push(Spacer::fill());
    rows.push_back(std::move(row));
    rows.push_back(caption_text("Secure networks ask for their password before joining."));
    return boxed_card_with_summary("Wi-Fi", std::move(toggle), section_column(std::move(rows)));
}

// Shows either the introduction alone or the introduction with the whole form, as the model says.
// The last button is present in both states and switches between them.
WidgetPtr enterprise_card(const NetworkModel& m, NetworkCardTexts& texts) {
    std::vector<WidgetPtr> rows;
    rows.push_back(
        caption_text("Use an enterprise network for PEAP, TTLS, or EAP-TLS sign-in. Server "
                     "certificate validation is mandatory."));
    if (m.enterprise_form_shown()) {
        // The method choice comes first and takes the focus, so opening the form puts the keyboard
        // at its top.
        rows.push_back(setting_row_with_gap(
            "Method", first_field(panes::keyed_choice({"PEAP", "TTLS", "TLS"},
                                                      std::string(control::kEnterpriseMethod),
                                                      "EAP method", "PEAP"))));
        rows.push_back(setting_row_with_gap(
            "Inner authentication", panes::keyed_choice({"MSCHAPv2", "PAP", "CHAP"},
                                                        std::string(control::kEnterprisePhase2),
                                                        "Inner authentication", "MSCHAPv2")));
        // Listed in the order they appear on screen. The rows are not filtered by the chosen
        // method, which is why the placeholders of the certificate and key paths say they are for
        // TLS.
        const std::pair<std::string_view, const char*> fields[] = {
            {control::kEnterpriseProfile, "Profile name"},
            {control::kEnterpriseClientCert, "Client certificate path (TLS)"},
            {control::kEnterprisePrivateKey, "Private key path (TLS)"},
            {control::kEnterpriseSsid, "Network name (SSID)"},
            {control::kEnterpriseIdentity, "Username / identity"},
            {control::kEnterpriseAnonymous, "Anonymous identity (optional)"},
            {control::kEnterpriseCa, "Absolute path to CA certificate"}};
        // The control key doubles as the widget id, so each key in the table may appear once.
        for (const auto& [key, placeholder] : fields)
            rows.push_back(doc_field(std::string(key), std::string(key), placeholder));
        rows.push_back(button_row(Button::new_("settings.network.enterprise.ca.choose",
                                               "Choose CA certificate…",
                                               std::string(control::kEnterpriseChooseCa))));
        // Kept out of the table above on purpose: those fields write to the control document, and
        // the password must stay in the pane's buffer.
        rows.push_back(secret_field("network.enterprise.password", m.enterprise_password(),
                                    "Password", "Enterprise Wi-Fi password"));
        rows.push_back(
            button_row(Button::new_("settings.network.enterprise.connect", "Save and connect",
                                    std::string(control::kEnterpriseConnect))));
    }
    // Outside the form's condition, so an outcome stays visible after the form has closed.
    echo(m, StatusPlace::Enterprise, texts, rows);
    rows.push_back(button_row(
        Button::new_("settings.network.enterprise.editor",
                     m.enterprise_form_shown() ? "Close enterprise setup" : "Set up enterprise",
                     std::string(control::kEnterpriseEditor))));
    auto body = section_column(std::move(rows));
    // Wrapped only while the fields are shown, because the connect button that submit names does
    // not exist otherwise. Escape presses the button that closes the setup.
    if (m.enterprise_form_shown())
        body = form(std::move(body), "settings.network.enterprise.connect",
                    "settings.network.enterprise.editor");
    return boxed_card("Enterprise Wi-Fi", std::move(body));
}

// The name, password and band can be edited whether or not the hotspot runs; the list of connected
// devices appears only while it is active.
WidgetPtr hotspot_body(const NetworkModel& m, NetworkCardTexts& texts) {
    std::vector<WidgetPtr> rows;
    const bool active = m.radio().hotspot_active != 0;
    rows.push_back(label_value_row("Status", active ? "Active" : "Off"));
    rows.push_back(doc_field(std::string(control::kHotspotSsid), std::string(control::kHotspotSsid),
                             "Hotspot name"));
    rows.push_back(secret_field("network.hotspot.password", m.hotspot_password(),
                                "Password · at least 8 characters", "Hotspot password"));
    rows.push_back(setting_row_with_gap(
        "Band", panes::keyed_choice({"Automatic", "2.4 GHz", "5 GHz"},
                                    std::string(control::kHotspotBand), "Band", "Automatic")));
    std::vector<WidgetPtr> buttons;
    buttons.push_back(Button::new_("settings.network.hotspot.apply", "Apply and start",
                                   std::string(control::kHotspotApply)));
    buttons.push_back(Button::new_("settings.network.hotspot.qr",
                                   m.qr_shown() ? "Hide QR" : "Share QR",
                                   std::string(control::kHotspotQr)));
    rows.push_back(buttons_row(std::move(buttons)));
    echo(m, StatusPlace::Hotspot, texts, rows);
    // The model holds a payload only when there is a code to show. It includes the hotspot
    // password, so it should not be logged or copied elsewhere.
    if (const auto& payload = m.qr_payload()) {
        auto qr = QrWidget::new_(std::string(payload->view()));
        // A payload that could not be turned into a code adds neither the picture nor its caption,
        // so no caption stands beside an empty square.
        if (qr->encoded()) {
            auto row = Row::new_();
            row->push(std::move(qr)).push(Spacer::fill());
            rows.push_back(std::move(row));
            rows.push_back(
                caption_text("Scan to join. The QR code contains the hotspot password."));
        }
    }
    if (active) {
        // An empty list has two meanings here, and hotspot_clients_unknown tells them apart: "0"
        // when the service reported no clients, "Not reported by the system" when it gave no list.
        const auto& clients = m.hotspot_clients();
        // Without a station list from the service, "0" would be a guess.
        rows.push_back(label_value_row("Connected devices", m.hotspot_clients_unknown()
                                                                ? "Not reported by the system"
                                                                : std::to_string(clients.size())));
        for (const auto& c : clients)
            rows.push_back(label_value_row(
                c.name, c.signal ? fmt::format("{} dBm", *c.signal) : "signal unknown"));
        rows.push_back(
            caption_text("Client names are not guessed from traffic. Turn the hotspot off to "
                         "disconnect every client immediately."));
    }
    // No cancel is given, since this body is always open and there is nothing for Escape to close.
    return form(section_column(std::move(rows)), "settings.network.hotspot.apply");
}

// Creating a profile and unlocking the SIM are two separate forms because a form has one submit
// button. Enter in the APN field then creates the profile, and Enter in the PIN field unlocks the
// SIM. In a single form one of the two would press the wrong button.
WidgetPtr mobile_body(const NetworkModel& m, NetworkCardTexts& texts) {
    std::vector<WidgetPtr> rows;
    rows.push_back(
        caption_text("Create a connection for your carrier. Your carrier gives you its access "
                     "point name (APN)."));
    {
        std::vector<WidgetPtr> create;
        create.push_back(doc_field(std::string(control::kMobileProfile),
                                   std::string(control::kMobileProfile), "Profile name"));
        create.push_back(doc_field(std::string(control::kMobileApn),
                                   std::string(control::kMobileApn), "Access point name (APN)"));
        create.push_back(button_row(Button::new_("settings.network.mobile.create", "Create profile",
                                                 std::string(control::kMobileCreate))));
        rows.push_back(form(section_column(std::move(create)), "settings.network.mobile.create"));
    }
    rows.push_back(caption_text(
        "If the SIM is locked, enter its PIN. It goes straight to the modem and is never saved."));
    // front() below needs at least one SIM, and without any there is nothing to choose. The choice
    // is made by label, so the labels have to differ for the model to tell the SIMs apart.
    if (!m.sims().empty()) {
        std::vector<std::string> labels;
        for (const auto& s : m.sims()) labels.push_back(s.label);
        rows.push_back(setting_row_with_gap(
            "SIM", panes::keyed_choice(labels, std::string(control::kMobileSim), "SIM",
                                       m.sims().front().label)));
    }
    {
        std::vector<WidgetPtr> unlock;
        // The PIN goes to the model's buffer through secret_field and not to the control document,
        // in keeping with the caption's promise that it is not saved.
        unlock.push_back(secret_field("network.mobile.pin", m.mobile_pin(), "SIM PIN"));
        unlock.push_back(button_row(Button::new_("settings.network.mobile.unlock", "Unlock SIM",
                                                 std::string(control::kMobileUnlock))));
        rows.push_back(form(section_column(std::move(unlock)), "settings.network.mobile.unlock"));
    }
    echo(m, StatusPlace::Mobile, texts, rows);
    return section_column(std::move(rows));
}

// Appends the editor for the profile the model has selected. With no such profile it adds nothing,
// and ipv4_editor depends on that to leave out the form.
void ipv4_rows(const NetworkModel& m, std::vector<WidgetPtr>& rows, NetworkCardTexts& texts) {
    const auto* p = m.ipv4_profile();
    if (!p) return;
    std::vector<std::string> labels;
    for (const auto& q : m.profiles())
        if (q.connection_type == net::kEthernetType) labels.push_back(connection_profile_label(q));
    // A choice of one is no choice: with a single Ethernet profile the picker is left out and the
    // editor works on that profile directly.
    if (labels.size() > 1)
        rows.push_back(setting_row_with_gap(
            "Edit profile", panes::keyed_choice(labels, std::string(control::kIpv4Profile),
                                                "IPv4 profile", connection_profile_label(*p))));
    const auto* s = m.settings_of(p->connection_id);
    // Covers both settings that were not read and an IPv4 method that cannot be represented.
    // Returning here leaves out the fields and Apply, so values nobody read cannot be written over
    // the profile.
    if (!s || !s->ipv4) {
        rows.push_back(caption_text(
            "This profile's IPv4 method is unsupported or could not be read; Settings will leave "
            "it unchanged."));
        return;
    }
    const std::string& id = p->connection_id;
    // The control keys contain the profile's id while the widget ids are fixed. Text entered for
    // one profile is therefore stored apart from another's, and the form can still name the Apply
    // button by a constant id.
    auto automatic = Toggle::new_("Automatic IPv4", ipv4_control(id, "automatic"));
    automatic->with_id("settings.network.ipv4.automatic").with_value(s->ipv4->automatic);
    rows.push_back(setting_row("Automatic IPv4", std::move(automatic)));
    rows.push_back(doc_field("network.ipv4.address", ipv4_control(id, "address"),
                             "Address/prefix · e.g. 192.0.2.10/24"));
    rows.push_back(doc_field("network.ipv4.gateway", ipv4_control(id, "gateway"), "Gateway"));
    rows.push_back(
        doc_field("network.ipv4.dns", ipv4_control(id, "dns"), "DNS servers · comma-separated"));
    rows.push_back(button_row(Button::new_("settings.network.ipv4.apply", "Apply IP settings",
                                           ipv4_control(id, "apply"))));
    // Placed directly under Apply. It sets texts.echo, which wired_card tests so as not to show
    // the same line twice.
    echo(m, StatusPlace::Wired, texts, rows);
    rows.push_back(caption_text(
        "The settings are checked before they are applied. DNS servers given here replace the "
        "network's own, for this connection only."));
}

// The IPv4 editor as a form: Enter in a field applies.
void ipv4_editor(const NetworkModel& m, std::vector<WidgetPtr>& out, NetworkCardTexts& texts) {
    // Collected in a vector of its own so that one form can enclose these rows without taking in
    // the card's other rows.
    std::vector<WidgetPtr> rows;
    ipv4_rows(m, rows, texts);
    if (!rows.empty())
        out.push_back(form(section_column(std::move(rows)), "settings.network.ipv4.apply"));
}

// Three cases: no reading gives no switch, a disabled connection gives the switch with a hint, and
// an enabled one adds its details and the IPv4 editor.
WidgetPtr wired_card(const NetworkModel& m, NetworkCardTexts& texts) {
    const auto& w = m.wired();
    std::vector<WidgetPtr> rows;
    if (!w || !w->enabled) {
        rows.push_back(label_value_row("Ethernet", "Not connected"));
        rows.push_back(caption_text("Plug in an Ethernet cable to use a wired connection."));
    } else {
        // The name is optional: with one the row reads "Connected · " and the name, without one
        // just "Connected".
        rows.push_back(label_value_row(
            "Ethernet", w->connection_name ? "Connected · " + *w->connection_name : "Connected"));
        if (w->interface_name) rows.push_back(label_value_row("Interface", *w->interface_name));
        rows.push_back(label_value_row("IPv4", w->ipv4_address.value_or("—")));
        ipv4_editor(m, rows, texts);
    }
    // The editor may have shown the line already, and a second call would repeat it. This call
    // covers the cases where the editor stopped early or was not built. If another card set
    // texts.echo, the status place is not Wired, so skipping the call loses nothing.
    if (!texts.echo) echo(m, StatusPlace::Wired, texts, rows);
    auto body = section_column(std::move(rows));
    // Without a reading the switch's position would be a guess, so the card is built without one.
    if (!w) return boxed_card("Wired", std::move(body));
    auto toggle = switch_for("Wired", control::kWired, "network.wired", w->enabled);
    if (const auto& b = bindings().wired) toggle->on_action(*b);
    return boxed_card_with_summary("Wired", std::move(toggle), std::move(body));
}

// The Wi-Fi counterpart of ipv4_rows: a picker when there are several wireless profiles, then the
// fields of the selected one. Its fields depend on settings having been read, so unread values do
// not appear as defaults that Apply would write.
void policy_rows(const NetworkModel& m, std::vector<WidgetPtr>& rows) {
    const auto* p = m.policy_profile();
    if (!p) return;
    std::vector<std::string> labels;
    for (const auto& q : m.profiles())
        if (q.connection_type == net::kWirelessType) labels.push_back(connection_profile_label(q));
    if (labels.size() > 1)
        rows.push_back(setting_row_with_gap(
            "Edit profile",
            first_field(panes::keyed_choice(labels, std::string(control::kAdvancedProfile),
                                            "Policy profile", connection_profile_label(*p)))));
    rows.push_back(caption_text("Connection policy for " + p->name + "."));
    if (!m.settings_of(p->connection_id)) {
        rows.push_back(
            caption_text("Policy values could not be read from NetworkManager, so Settings will "
                         "not offer a destructive default editor."));
        return;
    }
    const std::string& id = p->connection_id;
    // As in the IPv4 editor, the keys carry the profile's id, so switching profiles does not carry
    // one profile's choices over to the next.
    WidgetPtr metered =
        panes::keyed_choice({"Automatic", "Metered", "Unmetered"},
                            keyed(control::kMeteredPrefix, id), "Metered", "Automatic");
    // Gives the focus to one control only. With two profiles the picker above has it and this is
    // skipped; with one there is no picker, so Metered takes it.
    if (labels.size() <= 1) metered = first_field(std::move(metered));
    rows.push_back(setting_row_with_gap("Metered", std::move(metered)));
    rows.push_back(setting_row_with_gap(
        "Wi-Fi address",
        panes::keyed_choice(
            {"Stable per network", "Random each connection", "Permanent hardware address"},
            keyed(control::kMacPrefix, id), "Wi-Fi address", "Stable per network")));
    rows.push_back(setting_row("Automatic proxy URL",
                               doc_field("network.profile.proxy", keyed(control::kProxyPrefix, id),
                                         "http://wpad.example.org/wpad.dat")));
    // profiles_card builds this same id from the selected profile to name the form's submit
    // button, so the two must change together.
    rows.push_back(button_row(Button::new_(keyed("settings.network.profile.policy.", id),
                                           "Apply policy", keyed(control::kPolicyPrefix, id))));
}

// A saved profile's Forget, and while it waits for its confirmation the confirming button and
// Cancel (Escape takes it back too).
WidgetPtr forget_buttons(const NetworkModel& m, const net::SavedNetworkProfile& p) {
    // Returns a single button, or a small form while confirmation is pending. The first button has
    // the same id and key in both states: the first press asks, the next one confirms, and the
    // model's forget_confirmation tells which is due.
    const std::string forget_id = keyed("settings.network.profile.forget.", p.connection_id);
    // The model holds one id at most, so asking to forget another profile cannot leave two rows
    // waiting for confirmation.
    const bool confirming = m.forget_confirmation() == p.connection_id;
    auto forget = Button::new_(forget_id, confirming ? "Confirm forget" : "Forget…",
                               forget_control(p.connection_id));
    forget->with_accessible_name((confirming ? "Confirm forget " : "Forget ") + p.name);
    if (!confirming) return forget;
    forget->with_variant(vyrn_ui::widget::ButtonVariant::Destructive);
    const std::string cancel_id = keyed("settings.network.profile.forget-cancel.", p.connection_id);
    auto cancel = Button::new_(cancel_id, "Cancel", forget_cancel_control(p.connection_id));
    // Several rows may offer buttons, so the accessible name says what cancelling does and to
    // which profile.
    cancel->with_accessible_name("Keep " + p.name);
    auto row = Row::new_();
    row->with_spacing(8);
    row->push(std::move(forget)).push(std::move(cancel));
    auto f = Form::new_(std::move(row));
    // Only cancel is set. Forgetting a profile is not tied to the form's submit and has to be
    // pressed on its own button.
    f->with_cancel(cancel_id);
    return f;
}

// Lists the saved wireless profiles, each with sharing, forgetting and auto-connect, and below
// them the policy editor when it is open.
WidgetPtr profiles_card(const NetworkModel& m, NetworkCardTexts& texts) {
    std::vector<WidgetPtr> rows;
    for (const auto& p : m.profiles()) {
        // Wired profiles are edited in the Wired card, and other types have no row here.
        if (p.connection_type != net::kWirelessType) continue;
        auto row = Row::new_();
        row->with_spacing(8);
        auto name = Text::new_(p.name);
        name->with_size(kLabelTextSize);
        row->push(std::move(name)).push(Spacer::fill());
        auto share =
            Button::new_(keyed("settings.network.profile.share.", p.connection_id),
                         "Share with my devices", keyed(control::kSharePrefix, p.connection_id));
        share->with_accessible_name("Share " + p.name + " with my devices");
        row->push(std::move(share));
        row->push(forget_buttons(m, p));
        // The network's name is part of the label because the switch has no other text beside it
        // that says what it controls.
        row->push(switch_for("Connect to " + p.name + " automatically",
                             autoconnect_control(p.connection_id),
                             autoconnect_control(p.connection_id), p.autoconnect));
        rows.push_back(std::move(row));
    }
    // Tests whether the loop above added a profile, so nothing else may be pushed before it. A
    // list holding only wired profiles also counts as empty here.
    if (rows.empty()) {
        rows.push_back(caption_text("No saved Wi-Fi networks."));
    } else {
        rows.push_back(caption_text(
            "Sharing is opt-in and seals only the network name, security mode, and passphrase "
            "for your certified devices. Interface, MAC, IP, DNS, proxy, and auto-connect "
            "settings stay on this device."));
        // Within this branch because the editor needs a wireless profile to work on.
        if (m.policy_editor_shown()) policy_rows(m, rows);
    }
    echo(m, StatusPlace::Profiles, texts, rows);
    auto advanced =
        Button::new_("settings.network.advanced",
                     m.policy_editor_shown() ? "Hide connection policy" : "Connection policy",
                     std::string(control::kAdvanced));
    auto card = boxed_card_with_summary("Connection profiles", std::move(advanced),
                                        section_column(std::move(rows)));
    // The form encloses the whole card and not just the policy rows, because its cancel names the
    // button in the card's header. The submit id comes from the same policy_profile() that
    // policy_rows used, so it matches the Apply button built there.
    const auto* p = m.policy_profile();
    if (!m.policy_editor_shown() || !p) return card;
    // The open policy editor is a form: Enter in its proxy field applies, Escape closes it (the
    // card's own button closes it too).
    return form(std::move(card), keyed("settings.network.profile.policy.", p->connection_id),
                "settings.network.advanced");
}

WidgetPtr diagnostics_card(const NetworkModel& m) {
    std::vector<WidgetPtr> rows;
    auto run = Button::new_("settings.network.diagnostics", "Run diagnostics",
                            std::string(control::kDiagnostics));
    if (const auto& b = bindings().diagnostics) run->on_action(*b);
    rows.push_back(button_row(std::move(run)));
    // Empty until a run has delivered its results; until then the caption explains what the check
    // does.
    if (const auto& d = m.diagnostics()) {
        rows.push_back(label_value_row("NetworkManager", d->service_state));
        rows.push_back(label_value_row("Internet", connectivity_label(d->connectivity)));
        if (d->device) rows.push_back(label_value_row("Device", *d->device));
        if (d->address) rows.push_back(label_value_row("Address", *d->address));
        if (d->gateway) rows.push_back(label_value_row("Gateway", *d->gateway));
        // Unlike device, address and gateway, this row is shown even without a value, since
        // missing DNS is itself a finding. Two servers a and b read "a, b".
        rows.push_back(label_value_row("DNS", d->dns.empty()
                                                  ? std::string("Not provided")
                                                  : fmt::format("{}", fmt::join(d->dns, ", "))));
        for (const auto& note : d->notes) rows.push_back(caption_text(note));
    } else {
        rows.push_back(
            caption_text("Checks the connection, its address, gateway and DNS, without sending "
                         "anything to a Vyrn service."));
    }
    return boxed_card("Connection diagnostics", section_column(std::move(rows)));
}

// One row per VPN connection, then captions and buttons that depend on whether an editing tool is
// installed.
WidgetPtr vpn_card(const NetworkModel& m, NetworkCardTexts& texts) {
    std::vector<WidgetPtr> rows;
    // The tool's buttons only when it is installed: none that could only fail.
    const InstalledTool* tool = m.vpn_tool().find(Tool::Vpn);
    for (const auto& v : m.vpn_connections()) {
        auto row = Row::new_();
        row->with_spacing(8);
        auto name = Text::new_(v.name);
        name->with_size(kLabelTextSize);
        row->push(std::move(name)).push(Spacer::fill());
        // The connection's name is part of the control key, so each row's button can open the tool
        // for its own connection.
        if (tool)
            row->push(Button::new_(keyed("settings.network.vpn.routeforge.", v.name),
                                   open_tool_label(*tool), vpn_tool_control(v.name)));
        // A connection is identified by its name here and in the SetVpn action, so the name serves
        // as label, key and id alike.
        row->push(switch_for(v.name, vpn_control(v.name), keyed("settings.network.vpn.", v.name),
                             v.active));
        rows.push_back(std::move(row));
    }
    // What the captions say of Routeforge holds only for it, not for another VPN editor.
    const bool routeforge = tool && tool->ours;
    if (m.vpn_connections().empty()) {
        rows.push_back(caption_text(routeforge ? "No VPN profiles yet. Routeforge can import "
                                                 "WireGuard and OpenVPN configurations."
                                               : "No VPN profiles yet."));
        // With no connections there are no rows to carry the tool's button, so it gets a row of
        // its own here.
        if (tool) {
            auto row = Row::new_();
            row->push(Button::new_("settings.network.vpn.routeforge.open", open_tool_label(*tool),
                                   std::string(control::kVpnToolOpen)))
                .push(Spacer::fill());
            rows.push_back(std::move(row));
        }
    } else {
        rows.push_back(
            caption_text(routeforge ? "Connect here day to day. Use Routeforge only for imports, "
                                      "DNS, routing, and kill-switch rules."
                                    : "Connect here day to day."));
    }
    // Where the tool would be: what is missing, once that is known.
    if (!tool && m.vpn_tool().known()) rows.push_back(label_value_row("VPN tool", "Not installed"));
    // Separate from the echoed status below: this error has its own line and its own pointer in
    // `texts`, so both can be present at once.
    if (m.vpn_error()) {
        auto line = caption_text(*m.vpn_error());
        texts.vpn_error = dynamic_cast<Text*>(line.get());
        rows.push_back(std::move(line));
    }
    echo(m, StatusPlace::Vpn, texts, rows);
    return boxed_card("VPN", section_column(std::move(rows)));
}

// For a card whose switch sits in the header and whose content is plain rows. Hotspot and mobile
// broadband have the same header but build their cards directly, because their bodies arrive as
// finished widgets.
WidgetPtr radio_card(std::string_view title, std::string label, std::string_view key,
                     std::string id, bool on, std::vector<WidgetPtr> rows) {
    return boxed_card_with_summary(title, switch_for(std::move(label), key, std::move(id), on),
                                   section_column(std::move(rows)));
}

}  // namespace

// Builds the pane's content from the model, which it only reads, and picks one of three results: a
// loading card, an unavailable card, or the full set. `texts` receives plain pointers to the lines
// whose text may change, and the returned tree owns those lines. The pointers must not be used
// once that tree is gone.
vyrn_ui::WidgetPtr network_cards(const NetworkModel& m, NetworkCardTexts& texts) {
    // Clears the pointers into an earlier tree before anything else. Cards that are not built this
    // time leave theirs null, and wired_card needs texts.echo to start out null.
    texts = {};
    std::vector<WidgetPtr> cards;
    // Tested before anything else, since the other getters have nothing read to report yet.
    if (!m.loaded()) {
        std::vector<WidgetPtr> rows;
        rows.push_back(caption_text("Reading the network status…"));
        // An outcome can arrive before the first reading. The card that normally shows it is not
        // built yet, so the line goes here, under the same pointer.
        if (m.status_line()) {
            auto line = caption_text(*m.status_line());
            texts.status = dynamic_cast<Text*>(line.get());
            rows.push_back(std::move(line));
        }
        cards.push_back(boxed_card("Network", section_column(std::move(rows))));
        return section_column_wide(std::move(cards));
    }
    // No control is built in this state, as nothing could answer it, and the pointers in `texts`
    // stay null.
    if (m.unavailable()) {
        cards.push_back(unavailable_card(
            "Network unavailable", *m.unavailable(),
            "Wi-Fi, wired networking, VPN connections and the hotspot are managed by "
            "NetworkManager. Install or start it (Debian: network-manager); this page shows the "
            "networks as soon as it answers."));
        return section_column_wide(std::move(cards));
    }
    const auto& radio = m.radio();
    cards.push_back(internet_card(m));
    cards.push_back(wifi_card(m, texts));
    cards.push_back(enterprise_card(m, texts));
    cards.push_back(wired_card(m, texts));
    cards.push_back(profiles_card(m, texts));
    cards.push_back(diagnostics_card(m));
    cards.push_back(vpn_card(m, texts));
    {
        std::vector<WidgetPtr> rows;
        rows.push_back(caption_text("Disables Wi-Fi and mobile broadband together."));
        // This must run before the rows are moved into radio_card, or the line would be added to a
        // vector already given away.
        echo(m, StatusPlace::Airplane, texts, rows);
        cards.push_back(radio_card("Airplane mode", "Airplane mode", control::kAirplane,
                                   "settings.network.airplane", radio.airplane_mode != 0,
                                   std::move(rows)));
    }
    // The switch only turns the hotspot on or off, while the body's own button applies the edited
    // name, password and band and then starts it.
    cards.push_back(
        boxed_card_with_summary("Wi-Fi hotspot",
                                switch_for("Wi-Fi hotspot", control::kHotspot,
                                           "settings.network.hotspot", radio.hotspot_active != 0),
                                hotspot_body(m, texts)));
    // Without mobile broadband hardware reported as available the card is left out entirely,
    // together with its SIM and PIN fields.
    if (radio.mobile_broadband_available != 0)
        cards.push_back(boxed_card_with_summary(
            "Mobile broadband",
            switch_for("Mobile broadband", control::kMobile, "settings.network.mobile",
                       radio.mobile_broadband_enabled != 0),
            mobile_body(m, texts)));
    return section_column_wide(std::move(cards));
}

}  // namespace settings::sections::network
