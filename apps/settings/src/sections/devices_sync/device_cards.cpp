// The Devices & Sync cards about devices: pairing, the trusted devices with their revocation,
// this device's role and workspaces, the home servers and the relay services.
#include <string>
#include <utility>
#include <vector>

#include "sections/devices_sync/cards.h"
#include "sections/devices_sync/outcomes.h"
#include "settings/panes/controls.h"
#include "vyrn_ui/widget/button.h"
#include "vyrn_ui/widget/containers.h"
#include "vyrn_ui/widget/dropdown.h"
#include "vyrn_ui/widget/text_input.h"
#include "vyrn_ui/widget/toggle.h"

namespace settings::sections::devices_sync {

using vyrn_ui::WidgetPtr;
using vyrn_ui::widget::Button;
using vyrn_ui::widget::ButtonVariant;
using vyrn_ui::widget::Dropdown;
using vyrn_ui::widget::TextInput;
using vyrn_ui::widget::Toggle;

namespace {

using panes::button;

// "Pairing…" while this kind pairs, "Approve <label> · <code>" for its candidate, else `idle`.
std::string pairing_label(const DeviceMeshModel& m, bool personal, std::string_view idle) {
    // The kind is compared first, so a home server being paired leaves the Add device button with
    // its idle text, and the other way round. Both cards still disable their button while either
    // kind runs, because they ask pairing_running() without looking at the kind.
    if (m.pairing_running() && m.pairing_personal() == personal) return "Pairing…";
    // A candidate is offered for approval once the run has ended. With label "Laptop" and code
    // "123456" the button reads "Approve Laptop · 123456", so the code to compare sits on the
    // button that accepts it.
    if (const auto& c = m.pair_candidate();
        c && m.pairing_personal() == personal && !m.pairing_running())
        return "Approve " + c->label + " · " + c->verification_code;
    return std::string(idle);
}

WidgetPtr add_device_card(const DeviceMeshModel& m) {
    std::vector<WidgetPtr> rows;
    rows.push_back(caption_text(
        "On the new device, choose Use my existing Vyrn identity. Compare the nearby six-digit "
        "code, then approve it here. Your open workspaces and trusted home peers appear "
        "automatically."));
    // The status text is shared by both kinds of pairing, so the personal flag has to hold before
    // it is shown here. A run or a waiting candidate shows it even when it is empty; after that it
    // needs some text to get a row.
    if (m.pairing_personal() &&
        (m.pairing_running() || m.pair_candidate() || !m.status_text().empty()))
        rows.push_back(caption_text(m.status_text()));
    // The button keeps one key and one id through idle, pairing and approving; just its label and
    // enabled state change. Whoever handles the press has to tell starting from approving by the
    // model's state.
    return boxed_card_with_summary(
        "Add a personal device",
        button(std::string(control::kAddDeviceKey), pairing_label(m, true, "Add device"),
               panes::ButtonLook()
                   .with_variant(ButtonVariant::Primary)
                   .with_enabled(!m.pairing_running())
                   .with_id(std::string(control::kAddDevice))),
        section_column(std::move(rows)));
}

// Picks the control at the right of a device's row. The order of the tests matters: a pending
// question wins over the badges, then revoked or own device, then home server, and what is left
// gets the Decommission button.
WidgetPtr device_control(const DeviceMeshModel& m, const PersonalDevice& d) {
    const auto& key = d.device_public_key;
    // The confirming button has the same "revoke" id as Decommission below, so one control id
    // covers both presses and revocation_pending decides which of the two is drawn. It is disabled
    // if the device became revoked, or is this one, while the question stood open.
    if (m.revocation_pending(key))
        return button(personal_device_control_id("revoke", key), "Revoke access",
                      panes::ButtonLook()
                          .with_variant(ButtonVariant::Destructive)
                          .with_enabled(!d.revoked && !d.this_device));
    // These two have nothing to press. A device that is both revoked and the current one reads
    // "Revoked", since that test picks the text.
    if (d.revoked || d.this_device)
        return boxed_tone_badge(d.revoked ? "Revoked" : "This device",
                                badge_tone(d.this_device ? 0 : 2));
    // A device whose certificate lets it act as host gets a badge instead of the Decommission
    // button, so its revocation is not started from this row.
    if (d.can_act_as_host) return boxed_tone_badge("Home server", badge_tone(2));
    return button(personal_device_control_id("revoke", key), "Decommission");
}

// Draws one row per device in the model's order. A device with a pending revocation gets a form in
// place of its row, with the same label and fingerprint at the top, so the list does not jump to
// another device when the question opens.
WidgetPtr trusted_devices_card(const DeviceMeshModel& m) {
    std::vector<WidgetPtr> rows;
    for (const auto& d : m.personal_devices()) {
        if (!m.revocation_pending(d.device_public_key)) {
            rows.push_back(described_setting_row(d.label, "Identity fingerprint · " + d.fingerprint,
                                                 device_control(m, d)));
            continue;
        }
        // The question about one device as a form: Escape in it presses its Cancel.
        std::vector<WidgetPtr> asking;
        asking.push_back(described_setting_row(d.label, "Identity fingerprint · " + d.fingerprint,
                                               device_control(m, d)));
        // The control id is made from the device's public key, not its label, so two devices with
        // the same label keep separate reason choices. The same string serves as the dropdown's
        // key and its id.
        const std::string reason_key = personal_device_control_id("reason", d.device_public_key);
        auto reasons = Dropdown::new_(
            std::vector<std::string>(kRevocationReasons.begin(), kRevocationReasons.end()),
            reason_key);
        // The first reason stands as placeholder until one is picked, so kRevocationReasons must
        // have at least one entry.
        reasons->with_id(reason_key)
            .with_label("Why is access ending?")
            .with_placeholder(std::string(kRevocationReasons[0]))
            .with_width(kControlWidth);
        asking.push_back(contained_described_row(
            "Why is access ending?",
            "This reason is signed into your device history and cannot be changed later.",
            std::move(reasons)));
        // This id is used twice, for the Cancel button and for the form's cancel action. They have
        // to stay equal, or Escape would no longer do what the button does.
        const std::string cancel = personal_device_control_id("cancel", d.device_public_key);
        asking.push_back(described_setting_row(
            "Access ends permanently",
            "The device stops receiving and authoring new workspace changes. Data already on it "
            "is not remotely erased; change account passwords too if it is lost or stolen.",
            button(cancel, "Cancel")));
        // The rows are moved into the form, so every row of the question must be added to asking
        // before this point.
        auto form = vyrn_ui::widget::Form::new_(section_column(std::move(asking)));
        form->with_cancel(cancel);
        rows.push_back(std::move(form));
    }
    // An error takes the place of the empty-list hint, so a failed read is not presented as an
    // identity without devices. Without an error, an empty list means either that the read has not
    // finished or that there is nothing enrolled yet, and fleet_loaded() tells these apart.
    if (const auto& error = m.fleet_error())
        rows.push_back(caption_text("Device list unavailable: " + *error));
    else if (m.personal_devices().empty())
        rows.push_back(caption_text(m.fleet_loaded()
                                        ? "This device appears here after identity setup completes."
                                        : "Reading your devices…"));
    return boxed_card("Your trusted devices", section_column(std::move(rows)));
}

// The first two roles have one fixed sentence each. AlwaysOn leaves the switch and is divided
// further below by its workspaces and its replication policy. The results are views of string
// literals, so they stay valid after config is gone.
std::string_view role_caption(const RelayConfig& config) {
    switch (config.role) {
        case DeviceRole::Interactive:
            return "Choose Always-on server to make this device your always-on sync home.";
        case DeviceRole::Hybrid:
            return "Workspace updates stay available to your other devices while this device is "
                   "awake.";
        case DeviceRole::AlwaysOn:
            break;
    }
    // Tested before the policy, because a server without workspaces has no files to promise. An
    // always-on device with two workspaces and Full replication gets the sentence about full file
    // copies; with none it gets this one, whatever its policy.
    if (config.workspaces.empty())
        return "Workspaces added to this device stay available around the clock.";
    if (configured_replication(config).kind == ReplicationPolicy::Kind::Full)
        return "Open workspaces, app progress, and full file copies stay available from this "
               "device.";
    return "Open workspaces and app progress stay available from this device around the clock.";
}

WidgetPtr availability_card(const DeviceMeshModel& m, const DevicesSyncBindings& b) {
    const auto& config = m.relay_config();
    // The current role is passed as its label text, so these three options and the texts of
    // role_label have to be kept in step.
    auto d = bound_choice(control::kRole, "This device",
                          {"Personal device", "Available while active", "Always-on server"},
                          std::string(role_label(config.role)), b.choice("role"));
    std::vector<WidgetPtr> rows;
    rows.push_back(contained_described_row(
        "This device",
        "Use it normally, sync while it is awake, or make it the always-on home for your "
        "workspaces and files.",
        std::move(d)));
    // An Interactive device gets no home peer row. add_device_cards uses the same condition for
    // the services card, so both appear and disappear together when the role changes.
    if (config.role != DeviceRole::Interactive) {
        // Read once, so that the explanation, the label and the tone in this row describe the same
        // moment.
        const auto state = m.home_peer_state();
        rows.push_back(
            described_setting_row("Home peer", home_peer_state_explanation(state),
                                  boxed_tone_badge(home_peer_state_label(state),
                                                   badge_tone(home_peer_state_tone(state)))));
    }
    // Counts the workspaces in the relay configuration, not the ones open locally. With five local
    // workspaces of which two are switched on in the next card, this shows 2.
    rows.push_back(label_value_row("Workspaces", std::to_string(config.workspaces.size())));
    rows.push_back(caption_text(role_caption(config)));
    return boxed_card("Device availability", section_column(std::move(rows)));
}

// Lists the local workspaces, each with a toggle showing whether the relay configuration holds it.
// A workspace that is in the configuration but not known locally gets no row here, although the
// availability card counts it.
WidgetPtr workspaces_card(const DeviceMeshModel& m, const DevicesSyncBindings& b) {
    std::vector<WidgetPtr> rows;
    const auto& config = m.relay_config();
    for (const auto& w : m.settings().local_workspaces()) {
        // Matched by id, so renaming a workspace does not switch it off.
        const bool bound = std::any_of(config.workspaces.begin(), config.workspaces.end(),
                                       [&](const auto& x) { return x.workspace_id == w.id; });
        rows.push_back(described_setting_row(
            w.name, "Keep this workspace available from this device",
            bound_toggle(control::workspace_key(w.id), w.name, bound, b.workspace(w.id))));
    }
    // No rows means there are no local workspaces, since the loop adds one for each.
    if (rows.empty())
        rows.push_back(caption_text("Your workspaces appear here as soon as they are opened."));
    return boxed_card("Synced workspaces", section_column(std::move(rows)));
}

WidgetPtr home_server_card(const DeviceMeshModel& m) {
    std::vector<WidgetPtr> rows;
    rows.push_back(caption_text(
        "Choose Pair home server while your new Vyrn server is starting. It receives its "
        "identity and full-sync setup automatically."));
    if (m.home_peer_count() != 0)
        rows.push_back(label_value_row("Paired home servers", std::to_string(m.home_peer_count())));
    // While a run lasts the text is shown whatever it says. Afterwards a result is recognised by
    // its first words, "Home server", so rewording such a message in the model also decides
    // whether it stays visible here.
    if (m.pairing_running() || m.status_text().starts_with("Home server"))
        rows.push_back(caption_text(m.status_text()));
    return boxed_card_with_summary("Home server or NAS",
                                   button(std::string(control::kPairHomeServerKey),
                                          pairing_label(m, false, "Pair home server"),
                                          panes::ButtonLook()
                                              .with_enabled(!m.pairing_running())
                                              .with_id(std::string(control::kPairHomeServer))),
                                   section_column(std::move(rows)));
}

// Builds the card of one paired server. Its controls take their ids from device_node_id, which
// keeps several cards apart even when their labels are equal. Removal takes two presses: the first
// one puts the card into the removing state, which adds the warning with Cancel and changes the
// button.
WidgetPtr registration_card(const DeviceMeshModel& m, const HomePeerRegistration& reg) {
    const auto& id = reg.device_node_id;
    const bool removing = m.removal_pending(id);
    std::vector<WidgetPtr> rows;
    const std::string name_key = home_peer_control_id("name", id);
    auto field = TextInput::new_();
    // The current label is a placeholder, not the field's text, so the field starts out empty. The
    // same key serves as the widget's id and as the path its changes are reported under.
    field->with_id(name_key)
        .with_placeholder(reg.label)
        .with_on_change_path(name_key)
        .with_accessible_name("Name " + reg.label)
        .with_text_size(13)
        .with_width(kControlWidth);
    {
        // Enter in the name field renames.
        std::vector<WidgetPtr> naming;
        naming.push_back(described_setting_row("Name", "Name this home server", std::move(field)));
        naming.push_back(
            described_setting_row("Apply name", "Updates the authenticated home server",
                                  button(home_peer_control_id("rename", id), "Rename")));
        auto form = vyrn_ui::widget::Form::new_(section_column(std::move(naming)));
        // Uses the Rename button's id, so Enter and a click end in the same action. The two ids
        // must be changed together.
        form->with_submit(home_peer_control_id("rename", id));
        rows.push_back(std::move(form));
    }
    // One text feeds both the description and the badge, so the two cannot contradict each other.
    const std::string availability = m.availability(id);
    const auto look = home_peer_badge(availability);
    rows.push_back(described_setting_row("Availability", availability,
                                         boxed_tone_badge(look.text, badge_tone(look.tone))));
    if (removing)
        rows.push_back(described_setting_row(
            "Files are not remotely erased",
            "Revoking stops this server receiving new changes. Make sure another device has any "
            "files whose only full copy is here.",
            button(home_peer_control_id("cancel_remove", id), "Cancel")));
    // The button keeps the id "remove" in both states; the label and the destructive look are what
    // tell the user that the next press is final.
    auto card = boxed_card_with_summary(
        reg.label,
        button(home_peer_control_id("remove", id), removing ? "Revoke & remove" : "Remove server",
               panes::ButtonLook().with_variant(removing ? ButtonVariant::Destructive
                                                         : ButtonVariant::Standard)),
        section_column(std::move(rows)));
    if (!removing) return card;
    // While the removal waits, Escape anywhere in the card presses its Cancel.
    auto form = vyrn_ui::widget::Form::new_(std::move(card));
    // This outer form sets a cancel action and the name form inside it sets a submit action, so
    // neither replaces the other's key. The id must match the Cancel button in the warning row,
    // which exists in this state alone.
    form->with_cancel(home_peer_control_id("cancel_remove", id));
    return form;
}

WidgetPtr services_card(const DeviceMeshModel& m, const DevicesSyncBindings& b) {
    struct Row {
        std::string_view title, description;
    };
    // Paired by position with control::kServices: entry 1 here, the remote-control relay,
    // describes kServices[1]. Adding, removing or moving an entry has to be done in both tables,
    // or a title would stand beside another service's toggle.
    constexpr Row kRows[] = {
        {"Collaboration and chat relay",
         "Keep workspace updates and messages moving between devices"},
        {"Remote-control relay", "Connect remote-control sessions through this device when needed"},
        {"Serve app backends", "Run compatible app services from this device"},
        {"Accept distributed jobs", "Run compatible background jobs from this device"},
    };
    std::vector<WidgetPtr> rows;
    const auto& config = m.relay_config();
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
        // The table entry supplies the toggle's key, its action and a pointer to the member of the
        // relay configuration that holds its state. The loop runs over kRows, so kServices needs
        // at least as many entries.
        const auto& s = control::kServices[i];
        rows.push_back(described_setting_row(
            kRows[i].title, kRows[i].description,
            bound_toggle(s.key, kRows[i].title, config.*s.flag, b.toggle(s.action))));
    }
    return boxed_card("Device services", section_column(std::move(rows)));
}

}  // namespace

// Appends to what cards already holds, in the order shown on screen. The cards that take b have
// toggles or choices bound to a setting; the others are reached through their control ids.
void add_device_cards(std::vector<WidgetPtr>& cards, const DeviceMeshModel& m,
                      const DevicesSyncBindings& b) {
    cards.push_back(add_device_card(m));
    cards.push_back(trusted_devices_card(m));
    cards.push_back(availability_card(m, b));
    cards.push_back(workspaces_card(m, b));
    cards.push_back(home_server_card(m));
    // One card for each paired server, directly after the card that pairs them; none when the list
    // is empty.
    for (const auto& reg : m.home_peers()) cards.push_back(registration_card(m, reg));
    if (m.relay_config().role != DeviceRole::Interactive) cards.push_back(services_card(m, b));
}

}  // namespace settings::sections::devices_sync
