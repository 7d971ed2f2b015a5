// The Network model's rules: control values and handed-over operations become queued changes;
// every handed-over operation is answered.

#include <fmt/format.h>

#include <string>
#include <utility>

#include "sections/network/model.h"
#include "settings/control_document.h"
#include "settings/overloaded.h"
#include "settings/panes/shape_hash.h"
#include "vyrn_ui/widget/control.h"

namespace settings::sections::network {

namespace doc_write = vyrn_ui::widget::control_doc;

namespace {

// Writes only where the document holds no value. The test is for presence, not truth: a held false
// is kept and not replaced by a live true.
void seed_bool(crdt::Document& doc, std::string_view key, bool value) {
    if (!doc_bool(doc, crdt::ROOT, key)) doc_write::write_bool(doc, key, value);
}

std::string already(std::string_view what, bool on) {
    return fmt::format("{} is already {}.", what, on ? "on" : "off");
}

}  // namespace

// Brings the control document in line with the model before the rules compare the two. Switches
// keep a value already held there, while momentary triggers are forced to false.
void NetworkModel::seed(crdt::Document& doc) {
    // A held Wi-Fi value is adopted as the applied one, so by itself it queues no change in
    // handle_switches. The radios below differ: a held value that disagrees with radio_ stays in
    // the document and handle_radios queues it as a change.
    if (auto held = doc_bool(doc, crdt::ROOT, control::kWifi))
        applied_wifi_ = *held;
    else
        doc_write::write_bool(doc, control::kWifi, live_wifi_);
    if (wired_) seed_bool(doc, control::kWired, wired_->enabled);
    seed_bool(doc, control::kAirplane, radio_.airplane_mode != 0);
    seed_bool(doc, control::kHotspot, radio_.hotspot_active != 0);
    seed_bool(doc, control::kMobile, radio_.mobile_broadband_enabled != 0);
    for (const auto& v : vpn_) {
        seed_bool(doc, vpn_control(v.name), v.active);
        // Written without looking at the old value, so a press left over from before the seed does
        // not open the tool.
        doc_write::write_bool(doc, vpn_tool_control(v.name), false);
    }
    doc_write::write_bool(doc, control::kVpnToolOpen, false);
    for (const auto& p : profiles_) {
        seed_bool(doc, autoconnect_control(p.connection_id), p.autoconnect);
        // Both forget triggers start released; a leftover press would otherwise count as the first
        // or even the confirming press.
        doc_write::write_bool(doc, forget_control(p.connection_id), false);
        doc_write::write_bool(doc, forget_cancel_control(p.connection_id), false);
    }
    for (auto key : {control::kRefresh, control::kDiagnostics, control::kCaptivePortal})
        doc_write::write_bool(doc, key, false);
    seed_forms(doc);
    // Later passes skip the seed, which would otherwise clear button presses before their rules
    // could take them.
    seed_needed_ = false;
}

// Runs one pass of the rules, and the order matters. Seeding comes first so there are values to
// compare. take_operation then writes a handed-over request into the document, where the switch,
// radio and trigger rules find it in this same pass. complete_handed comes last because it answers
// whatever those rules left unclaimed.
void NetworkModel::handle_controls(crdt::Document& doc) {
    if (seed_needed_) seed(doc);
    seed_profiles(doc);
    take_operation(doc);
    handle_switches(doc);
    handle_radios(doc);
    handle_vpn(doc);
    handle_vpn_tool(doc);
    handle_profiles(doc);
    handle_shares(doc);
    handle_hotspot(doc);
    handle_selectors(doc);
    handle_ipv4(doc);
    handle_mobile(doc);
    if (take_doc_flag(doc, crdt::ROOT, control::kAdvanced)) {
        // Each press flips the editor. On opening, the proxy field of every wireless profile is
        // seeded before handle_policy runs below.
        policy_editor_ = !policy_editor_;
        if (policy_editor_)
            for (const auto& p : profiles_)
                if (p.connection_type == net::kWirelessType)
                    seed_text_field(doc, crdt::ROOT, keyed(control::kProxyPrefix, p.connection_id));
    }
    if (take_doc_flag(doc, crdt::ROOT, control::kEnterpriseEditor))
        enterprise_form_ = !enterprise_form_;
    handle_policy(doc);
    handle_sim_unlock(doc);
    handle_enterprise(doc);
    handle_triggers(doc);
    handle_wifi_rows(doc);
    complete_handed();
}

// Takes at most one operation per pass and translates it into the control value a user would have
// set, so both routes share the same rules. The outcome is reported later under the key computed
// here.
void NetworkModel::take_operation(crdt::Document& doc) {
    // The shell gave up on the one taken earlier (its time ran out): done with it.
    cells_.drop_abandoned(handed_);
    // Another pane's operation stays for that pane.
    auto held = cells_.take<NetworkOperation>();
    if (!held) return;
    NetworkOperation taken = std::move(*held);
    const std::string key = operation_status_key(taken);
    // Answered at once and without touching the document, so no rule queues a change for it.
    if (unavailable_) {
        // Nothing to change: the answer is what is missing.
        report_outcome(key, std::unexpected(*unavailable_));
        return;
    }
    using N = NetworkOperation;
    std::visit(overloaded{
                   [&](const N::Refresh&) {
                       // Refresh and diagnostics are jobs, not values to reach: their key is kept
                       // apart from handed_, complete_handed leaves them alone, and
                       // handle_triggers starts them from the flag.
                       refresh_key_ = key;
                       doc_write::write_bool(doc, control::kRefresh, true);
                   },
                   [&](const N::RunDiagnostics&) {
                       diagnostics_key_ = key;
                       doc_write::write_bool(doc, control::kDiagnostics, true);
                   },
                   [&](const N::SetWifiEnabled& o) {
                       // handed_ is set before the rules run, so that claim can match the change
                       // they queue with this request.
                       handed_ = HandedOver{taken, key};
                       doc_write::write_bool(doc, control::kWifi, o.enabled);
                   },
                   [&](const N::SetWiredEnabled& o) {
                       handed_ = HandedOver{taken, key};
                       // Without a wired device nothing is written and handle_switches queues
                       // nothing; handed_ stays set and complete_handed gives the refusal.
                       if (wired_) doc_write::write_bool(doc, control::kWired, o.enabled);
                   },
                   [&](const N::SetAirplaneMode& o) {
                       handed_ = HandedOver{taken, key};
                       doc_write::write_bool(doc, control::kAirplane, o.enabled);
                   },
                   [&](const N::SetHotspot& o) {
                       handed_ = HandedOver{taken, key};
                       doc_write::write_bool(doc, control::kHotspot, o.enabled);
                   },
                   [&](const N::SetMobileBroadband& o) {
                       handed_ = HandedOver{taken, key};
                       doc_write::write_bool(doc, control::kMobile, o.enabled);
                   },
               },
               taken.value);
}

// Queues a change when a switch in the document differs from the value the model last accepted.
// The model takes the new value at once, before the system has acted, so one flip gives one
// action: with Wi-Fi applied as true and false in the document, SetWifi{false} is queued and the
// next pass finds both false.
void NetworkModel::handle_switches(crdt::Document& doc) {
    if (auto on = doc_bool(doc, crdt::ROOT, control::kWifi); on && *on != applied_wifi_) {
        applied_wifi_ = *on;
        queue({action::SetWifi{*on}, claim(NetworkOperation::SetWifiEnabled{*on})});
    }
    if (!wired_) return;
    // The model's own copy serves as the value to compare with, so it must change together with
    // the queued action or the same change would be queued again on the next pass.
    if (auto on = doc_bool(doc, crdt::ROOT, control::kWired); on && *on != wired_->enabled) {
        wired_->enabled = *on;
        queue({action::SetWired{*on}, claim(NetworkOperation::SetWiredEnabled{*on})});
    }
}

// The same compare, accept and queue steps for the three radio switches, which keep their state as
// integers.
void NetworkModel::handle_radios(crdt::Document& doc) {
    const std::pair<std::string_view, RadioKind> radios[] = {
        {control::kAirplane, RadioKind::Airplane},
        {control::kHotspot, RadioKind::Hotspot},
        {control::kMobile, RadioKind::Mobile}};
    for (const auto& [id, kind] : radios) {
        auto on = doc_bool(doc, crdt::ROOT, id);
        // A reference, so the assignment below updates the model's state itself. With the field at
        // 0 and true in the document, it becomes 1 and SetRadio{true, kind} is queued.
        std::uint8_t& field = radio_field(kind);
        // Any non-zero field counts as on. An absent control value means there is nothing to
        // compare, not off.
        if (!on || *on == (field != 0)) continue;
        field = *on ? 1 : 0;
        // The explicit conversions give the branches one common type; the conditional operator
        // cannot join two unrelated variant structs.
        NetworkOperation op = kind == RadioKind::Airplane ? NetworkOperation::SetAirplaneMode{*on}
                              : kind == RadioKind::Hotspot
                                  ? NetworkOperation(NetworkOperation::SetHotspot{*on})
                                  : NetworkOperation(NetworkOperation::SetMobileBroadband{*on});
        queue({action::SetRadio{*on, kind}, claim(op)});
    }
}

void NetworkModel::handle_vpn(crdt::Document& doc) {
    for (auto& v : vpn_) {
        auto on = doc_bool(doc, crdt::ROOT, vpn_control(v.name));
        if (!on || *on == v.active) continue;
        v.active = *on;
        // No NetworkOperation variant asks for a VPN change, so there is no handed-over request to
        // report to.
        queue({action::SetVpn{v.name, *on}, std::nullopt});
    }
}

void NetworkModel::handle_vpn_tool(crdt::Document& doc) {
    // Each connection's button opens the tool on that connection, to edit it; the general one
    // opens it as it is (to add a connection).
    for (const auto& v : vpn_)
        if (take_doc_flag(doc, crdt::ROOT, vpn_tool_control(v.name)))
            tool_requests_.push_back(sysbridge::tool_intent::ToolRequest::vpn(v.name, true));
    if (take_doc_flag(doc, crdt::ROOT, control::kVpnToolOpen))
        tool_requests_.push_back(sysbridge::tool_intent::ToolRequest::vpn(std::nullopt, false));
    // Runs on every pass, also when no button was pressed in this one.
    start_tool_requests();
}

// Handles the autoconnect switch and the two-step forget of each saved profile. forget_confirm_
// holds the one profile being asked about, so pressing Forget on another profile moves the
// question there and deletes nothing.
void NetworkModel::handle_profiles(crdt::Document& doc) {
    // Forgetting changes the list: collect first.
    std::vector<NetworkAction> found;
    for (auto& p : profiles_) {
        auto on = doc_bool(doc, crdt::ROOT, autoconnect_control(p.connection_id));
        if (on && *on != p.autoconnect) {
            p.autoconnect = *on;
            found.push_back({action::SetAutoconnect{p.connection_id, p.name, *on}, std::nullopt});
        }
        // The flag is taken first, so a cancel for a profile not being asked about is used up
        // without effect. Cancel is also looked at before Forget: if both are pressed in one pass,
        // the question is dropped and the Forget press asks again instead of deleting.
        if (take_doc_flag(doc, crdt::ROOT, forget_cancel_control(p.connection_id)) &&
            forget_confirm_ == p.connection_id) {
            forget_confirm_.reset();
            set_status_line(fmt::format("{} stays saved.", p.name), StatusPlace::Profiles);
        }
        if (!take_doc_flag(doc, crdt::ROOT, forget_control(p.connection_id))) continue;
        // Forgetting deletes the saved password with the profile: the first press asks.
        if (forget_confirm_ != p.connection_id) {
            forget_confirm_ = p.connection_id;
            set_status_line(fmt::format("Forget {}? Its saved password is deleted from this "
                                        "device and cannot be brought back.",
                                        p.name),
                            StatusPlace::Profiles);
            // Nothing is queued on this press. A second one for the same profile finds its id in
            // forget_confirm_ and goes on to the deletion below.
            continue;
        }
        forget_confirm_.reset();
        found.push_back({action::Forget{p.connection_id, p.name}, std::nullopt});
    }
    // Queued in the order found, so an autoconnect change goes ahead of the forget of the same
    // profile.
    for (auto& a : found) queue(std::move(a));
}

// Starts the one-off jobs. A button press and a handed-over Refresh or RunDiagnostics arrive
// through the same flags.
void NetworkModel::handle_triggers(crdt::Document& doc) {
    if (take_doc_flag(doc, crdt::ROOT, control::kCaptivePortal)) start_sign_in();
    if (take_doc_flag(doc, crdt::ROOT, control::kDiagnostics)) start_diagnostics();
    if (take_doc_flag(doc, crdt::ROOT, control::kRefresh)) {
        refreshing_ = true;
        start_snapshot();
    }
}

// The handed-over change no rule queued: its value is already applied, or a change carrying it
// is already on its way (then that change reports it).
void NetworkModel::complete_handed() {
    if (!handed_) return;
    // Moved out and cleared before any answer is given, so this request is settled in this pass
    // and cannot be answered again by the next.
    const HandedOver h = std::move(*handed_);
    handed_.reset();
    // Searches the queue from the newest action back, then the one running. The pointer refers
    // into queue_ or running_, so it is good only until either changes; attach uses it
    // immediately.
    auto pending_same = [&](auto pred) -> NetworkAction* {
        for (auto it = queue_.rbegin(); it != queue_.rend(); ++it)
            if (pred(*it)) return &*it;
        if (running_ && pred(*running_)) return &*running_;
        return nullptr;
    };
    // Lets a matching action already under way report for this request. Say the user switched
    // Wi-Fi off and SetWifi{false} is still queued without a key: a handed-over
    // SetWifiEnabled{false} finds no difference to queue, so it gives that action its key and is
    // answered with its result.
    auto attach = [&](auto pred) {
        NetworkAction* a = pending_same(pred);
        // An action carries one report key; one already there belongs to another request and must
        // not be overwritten.
        if (!a || a->report_key) return false;
        a->report_key = h.key;
        return true;
    };
    using N = NetworkOperation;
    auto ok = [&](std::string text) { report_outcome(h.key, std::move(text)); };
    // Used where the state was never read: saying "already on" would then present an assumed value
    // as fact.
    auto unread = [&](std::string_view what) {
        report_outcome(h.key, std::unexpected(fmt::format(
                                  "{} could not be read from the system, so it is not known to "
                                  "be as asked",
                                  what)));
    };
    std::visit(
        overloaded{
            [&](const N::SetWifiEnabled& o) {
                if (!attach([&](const NetworkAction& a) {
                        auto* w = std::get_if<action::SetWifi>(&a.value);
                        return w && w->enabled == o.enabled;
                    }))
                    wifi_read_ ? ok(already("Wi-Fi", applied_wifi_)) : unread("The Wi-Fi state");
            },
            [&](const N::SetWiredEnabled& o) {
                // Checked first, as the answer below dereferences wired_.
                if (!wired_)
                    return report_outcome(
                        h.key, std::unexpected(std::string("Could not change wired networking: "
                                                           "wired networking is unavailable on "
                                                           "this device")));
                if (!attach([&](const NetworkAction& a) {
                        auto* w = std::get_if<action::SetWired>(&a.value);
                        return w && w->enabled == o.enabled;
                    }))
                    ok(already("Wired networking", wired_->enabled));
            },
            [&](const auto& o) {
                // This generic case also has to compile for Refresh and RunDiagnostics, which have
                // no enabled member; take_operation never puts them in handed_, so for them it
                // does nothing.
                if constexpr (requires { o.enabled; }) {
                    // Mobile is the fallback: a new variant with an enabled member would be
                    // treated as mobile broadband unless it gets its own case.
                    const RadioKind kind =
                        std::is_same_v<std::decay_t<decltype(o)>, N::SetAirplaneMode>
                            ? RadioKind::Airplane
                        : std::is_same_v<std::decay_t<decltype(o)>, N::SetHotspot>
                            ? RadioKind::Hotspot
                            : RadioKind::Mobile;
                    if (attach([&](const NetworkAction& a) {
                            auto* r = std::get_if<action::SetRadio>(&a.value);
                            return r && r->kind == kind && r->enabled == o.enabled;
                        }))
                        return;
                    const char* what = kind == RadioKind::Airplane  ? "Airplane mode"
                                       : kind == RadioKind::Hotspot ? "The hotspot"
                                                                    : "Mobile broadband";
                    if (!radio_read_) return unread(what);
                    ok(already(what, radio_field(kind) != 0));
                }
            },
        },
        h.op.value);
}

// Hashes what the cards are built from. The pane compares the result with the key of its last
// build and rebuilds the tree when they differ, so a value shown by the cards must be either in
// this key or updated by show_in_place.
std::uint64_t NetworkModel::structure_key() const {
    panes::ShapeHash k;
    // Before the first load only the presence of a status line counts; its text is replaced in
    // place.
    if (!loaded_) return k.all("loading", status_line_.has_value()).value();
    // The reason itself is hashed, since show_in_place does not update it.
    if (unavailable_) return k.all("unavailable", *unavailable_).value();
    // List sizes go in ahead of the entries, so that an entry moving from the end of one list to
    // the start of the next does not give the same sequence of values.
    k.all(applied_wifi_, connectivity_, wifi_.size());
    for (const auto& n : wifi_) k.all(n.name, n.connection_state, n.secured, n.signal_bucket);
    k.add(wired_.has_value());
    if (wired_)
        k.all(wired_->enabled, wired_->interface_name, wired_->connection_name,
              wired_->ipv4_address);
    k.add(profiles_.size());
    // The autoconnect value is left out, as is a VPN's active state below: flipping those switches
    // needs no rebuild.
    for (const auto& p : profiles_) k.all(p.connection_id, p.name, p.connection_type);
    k.add(vpn_.size());
    for (const auto& v : vpn_) k.add(v.name);
    vpn_tool_.add_to(k);
    // The VPN error counts only as present or absent because its text is set in place. Of the
    // radio switches, only the hotspot's on state is part of the structure.
    k.all(vpn_error_.has_value(), radio_.mobile_broadband_available, radio_.hotspot_active,
          hotspot_clients_.size(), hotspot_clients_unknown_.has_value(), sims_.size());
    for (const auto& sim : sims_) k.add(sim.label);
    // The map's order is no order: each entry's own sum is added up, so any order gives one key.
    std::uint64_t settings_sum = 0;
    // Each entry is hashed alone and the results added, so entries hashing to 5 and 9 give 14 in
    // either order. Overflow of the unsigned sum wraps, which does no harm here.
    for (const auto& [id, settings] : profile_settings_)
        settings_sum += panes::ShapeHash().all(id, settings.ipv4.has_value()).value();
    k.all(profile_settings_.size(), settings_sum);
    k.all(expanded_, qr_version_, qr_payload_.has_value(), enterprise_form_, policy_editor_,
          forget_confirm_, status_place_);
    const auto* ipv4 = ipv4_profile();
    // Hashed as an optional, so having no such profile is distinct from having one; a different
    // profile changes the key too.
    k.add(ipv4 ? std::optional<std::string>(ipv4->connection_id) : std::nullopt);
    const auto* policy = policy_profile();
    k.add(policy ? std::optional<std::string>(policy->connection_id) : std::nullopt);
    k.add(diagnostics_.has_value());
    // Diagnostics go in by content, since a new run can change every line of the report without
    // changing its shape.
    if (diagnostics_) {
        const auto& d = *diagnostics_;
        k.all(d.service_state, d.connectivity, d.device, d.address, d.gateway, d.dns.size());
        for (const auto& server : d.dns) k.add(server);
        k.add(d.notes.size());
        for (const auto& note : d.notes) k.add(note);
    }
    return k.value();
}

}  // namespace settings::sections::network
