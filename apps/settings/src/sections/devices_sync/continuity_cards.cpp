// The Devices & Sync cards about continuing across devices: replication, the Continuity
// switches, the current route, roaming settings and the recent changes.
#include <string>
#include <utility>
#include <vector>

#include "sections/devices_sync/cards.h"
#include "vyrn_ui/widget/dropdown.h"
#include "vyrn_ui/widget/toggle.h"

namespace settings::sections::devices_sync {

using vyrn_ui::WidgetPtr;
using vyrn_ui::widget::Dropdown;
using vyrn_ui::widget::Toggle;

// Builds the cards as widget trees from the model's current state, without changing the model.
// Each card gathers its rows in a vector and wraps them in a titled box; controls ask
// DevicesSyncBindings for their action by name, and bound_toggle and bound_choice disable a
// control that gets none. build_body waits for the model's files, then appends the continuity
// cards and after them the device cards to one column. badge_tone maps 0 to positive, 1 to warning
// and other numbers to neutral.
vyrn_ui::Tone badge_tone(int tone) {
    if (tone == 0) return vyrn_ui::Tone::Positive;
    if (tone == 1) return vyrn_ui::Tone::Warning;
    return vyrn_ui::Tone::Neutral;
}

// The key serves as both the toggle's name and its widget id. Without a binding the toggle still
// shows its value but cannot be operated.
WidgetPtr bound_toggle(std::string_view key, std::string_view label, bool on,
                       std::optional<vyrn_actions::ActionBinding<bool>> binding) {
    auto t = Toggle::new_(std::string(label), std::string(key));
    t->with_id(std::string(key)).with_value(on);
    if (binding)
        t->on_action(std::move(*binding));
    else
        t->with_enabled(false);
    return t;
}

// The chosen text is set as placeholder as well as selection, and it is not checked against the
// options. As with bound_toggle, a missing binding leaves the control visible but disabled.
WidgetPtr bound_choice(std::string_view key, std::string_view label,
                       std::vector<std::string> options, const std::string& chosen,
                       std::optional<vyrn_actions::ActionBinding<std::string>> binding) {
    auto d = Dropdown::new_(std::move(options), std::string(key));
    d->with_id(std::string(key))
        .with_label(std::string(label))
        .with_placeholder(chosen)
        .with_selected(chosen)
        .with_width(kControlWidth);
    if (binding)
        d->on_action(std::move(*binding));
    else
        d->with_enabled(false);
    return d;
}

namespace {

std::string_view replication_description(const ReplicationPolicy& policy) {
    switch (policy.kind) {
        case ReplicationPolicy::Kind::WorkspaceOnly:
            return "Open workspaces and app progress sync here without keeping workspace files.";
        case ReplicationPolicy::Kind::Full:
            return "Open workspaces, app progress, and full file copies stay synced on this "
                   "device.";
        // Kinds without a case of their own get the on-demand text, so a newly added kind would be
        // described as on demand until it has a case.
        default:
            return "File names, metadata, and preview thumbnails stay ready. File contents "
                   "download when opened.";
    }
}

// Shown under the replication choice: the apply's own outcome.
bool apply_status_shown(std::string_view status) {
    // These match by prefix because more text may follow, so "Not saved: disk full" would be
    // shown. "Saved" must match in full, and other statuses stay off this card.
    for (std::string_view prefix :
         {"Configuration could not", "Not saved", "Saving", "Could not start pairing"})
        if (status.starts_with(prefix)) return true;
    return status == "Saved";
}

WidgetPtr continue_card(const DeviceMeshModel& m, const DevicesSyncBindings& b) {
    std::vector<WidgetPtr> rows;
    rows.push_back(label_value_row("Workspace and app activity", "Sync automatically"));
    rows.push_back(caption_text(
        "Pick up your open workspaces, app tabs, reading position, and playback on any device "
        "signed in as you."));
    const auto& config = m.relay_config();
    // Without a configured workspace there is no replication policy to choose, so the row becomes
    // fixed text with no control.
    if (!config.workspaces.empty()) {
        const auto policy = configured_replication(config);
        // The current policy is matched to an option by its text, so these labels and the results
        // of replication_label must agree word for word.
        auto d = bound_choice(control::kReplication, "Files",
                              {"On demand", "Workspace state", "Full workspace copy"},
                              std::string(replication_label(policy)), b.choice("replication"));
        rows.push_back(
            contained_described_row("Files", replication_description(policy), std::move(d)));
    } else {
        rows.push_back(label_value_row("Files", "Download when opened"));
    }
    if (apply_status_shown(m.status_text())) rows.push_back(caption_text(m.status_text()));
    return boxed_card("Continue across devices", section_column(std::move(rows)));
}

// Takes the first match in the model's order, skips revoked devices and gives null when none is
// left. The pointer refers to the model's own entry, so it must not be kept past a change of the
// device list.
const PersonalDevice* first_device(const DeviceMeshModel& m, bool this_device) {
    for (const auto& d : m.personal_devices())
        if (d.this_device == this_device && !d.revoked) return &d;
    return nullptr;
}

WidgetPtr privacy_card(const DeviceMeshModel& m, const DevicesSyncBindings& b) {
    const auto& c = m.settings().continuity();
    const PersonalDevice* target = first_device(m, false);
    std::vector<WidgetPtr> rows;
    rows.push_back(described_setting_row(
        "Allow Continuity from this device",
        "Master device-local kill switch. Turning it off stops every facet immediately without "
        "forgetting individual choices.",
        bound_toggle(control::continuity_key("enabled"), "Allow Continuity from this device",
                     c.enabled, b.toggle("continuity-enabled"))));
    // The text depends on three things: the capability's switch, the master switch and a target.
    // With clipboard on and the master off it says "Prepared, but stopped by the master switch",
    // whether or not a target exists; a target matters only once both switches are on.
    for (auto cap : kContinuityCapabilities) {
        const std::string desc(capability_description(cap));
        std::string text;
        if (!c.allowed(cap))
            text = desc + " Off on this device.";
        else if (c.enabled && target)
            text = desc + " Active for " + target->label + ".";
        else if (c.enabled)
            text = desc + " Active, but no certified target yet.";
        else
            text = desc + " Prepared, but stopped by the master switch.";
        // One id feeds the widget key, through continuity_key, and the action name, through
        // continuity_action, so control and action cannot drift apart.
        const auto id = capability_id(cap);
        // The toggle shows the capability's own choice, not its combination with the master
        // switch, so individual choices stay visible while everything is stopped.
        rows.push_back(described_setting_row(
            capability_label(cap), text,
            bound_toggle(control::continuity_key(id), capability_label(cap), c.allowed(cap),
                         b.toggle(control::continuity_action(id)))));
    }
    rows.push_back(caption_text(
        "These hardware and privacy choices stay on this device. They are not copied by settings "
        "sync."));
    // The switches above show what the model holds, so an error is put beneath them as text and
    // replaces none of the rows.
    if (const auto& error = m.settings().continuity_error()) rows.push_back(caption_text(*error));
    return boxed_card("Continuity privacy", section_column(std::move(rows)));
}

WidgetPtr route_card(const DeviceMeshModel& m) {
    // The target is picked by the same call as in privacy_card, so both cards name the same device
    // when there are several.
    const PersonalDevice* target = first_device(m, false);
    const PersonalDevice* source = first_device(m, true);
    std::vector<WidgetPtr> rows;
    rows.push_back(
        label_value_row("Current target", target ? target->label : "No certified target"));
    rows.push_back(caption_text(
        target ? "Certified by your Vyrn identity · fingerprint " + target->fingerprint +
                     ". Private keys and pairing credentials never appear here."
               : "Add another personal device to make it an eligible Continuity target."));
    // This device can be absent from the list or revoked; either way the row falls back to the
    // sentence instead of a fingerprint.
    rows.push_back(label_value_row(
        "Source", source ? source->label + " · certified fingerprint " + source->fingerprint
                         : "This source is not yet present in the certified-device fleet."));
    if (!target)
        rows.push_back(caption_text(
            "No capability can become active until another non-revoked certified device is "
            "available."));
    return boxed_card("Current Continuity route", section_column(std::move(rows)));
}

WidgetPtr roaming_card(const DeviceMeshModel& m) {
    std::vector<WidgetPtr> rows;
    const auto& view = m.provenance();
    // A view can exist without a provenance, for instance when it carries only an error. This text
    // and the error below can then appear together.
    if (!view || !view->provenance) {
        rows.push_back(
            caption_text("No roaming settings decision has been published on this device yet."));
    } else {
        const auto& p = *view->provenance;
        for (const auto& s : p.settings)
            rows.push_back(label_value_row(s.name, provenance_summary(s.resolved, s.alternatives)));
        // Profiles follow the settings in their own loop, and their rows carry a prefix, so a
        // network named like a setting can still be told apart.
        for (const auto& w : p.wifi_profiles)
            rows.push_back(label_value_row("Wi-Fi · " + w.name,
                                           "Sealed " + w.kind + " profile. " +
                                               provenance_summary(w.resolved, w.alternatives)));
        // A published decision with nothing in it differs from no decision at all, so it gets its
        // own sentence.
        if (p.settings.empty() && p.wifi_profiles.empty())
            rows.push_back(
                caption_text("No personal settings or saved Wi-Fi profiles are roaming."));
    }
    if (view && view->error) rows.push_back(caption_text(*view->error));
    rows.push_back(caption_text(
        "When two devices change the same setting, the newest change wins. Wi-Fi rows show "
        "only a network's name and kind; its password never appears in Settings."));
    return boxed_card("Roaming settings & Wi-Fi", section_column(std::move(rows)));
}

WidgetPtr activity_card(const DeviceMeshModel& m) {
    std::vector<WidgetPtr> rows;
    // The default limit applies, so at most six rows appear although the trail keeps up to 24, the
    // number the caption mentions. The locale is loaded anew on each build.
    const auto audit = recent_audit_rows(m.settings().continuity(), load_locale());
    if (audit.empty()) {
        rows.push_back(caption_text("No local Continuity control changes have been recorded yet."));
    } else {
        rows.push_back(caption_text(
            "Only the latest 24 control changes stay on this device. Clipboard data, notification "
            "text, file names, session credentials, addresses, and input payloads are never "
            "logged."));
        for (const auto& row : audit) rows.push_back(label_value_row(row.title, row.text));
    }
    return boxed_card("Recent Continuity activity", section_column(std::move(rows)));
}

}  // namespace

// Cards are appended to whatever the vector already holds, and this order is their order on the
// page. Only the first two contain controls, so only they take the bindings.
void add_continuity_cards(std::vector<WidgetPtr>& cards, const DeviceMeshModel& m,
                          const DevicesSyncBindings& b) {
    cards.push_back(continue_card(m, b));
    cards.push_back(privacy_card(m, b));
    cards.push_back(route_card(m));
    cards.push_back(roaming_card(m));
    cards.push_back(activity_card(m));
}

// While the files are still being read, the body is a single caption and neither card builder
// runs.
WidgetPtr build_body(const DeviceMeshModel& m) {
    std::vector<WidgetPtr> cards;
    if (!m.files_loaded()) {
        // Nothing is offered that the files would contradict once read.
        cards.push_back(caption_text(kReadingFilesText));
        return section_column_wide(std::move(cards));
    }
    // One default-constructed set of bindings serves both groups of cards, so their controls look
    // up actions in the same place.
    const DevicesSyncBindings bindings;
    add_continuity_cards(cards, m, bindings);
    add_device_cards(cards, m, bindings);
    return section_column_wide(std::move(cards));
}

}  // namespace settings::sections::devices_sync
