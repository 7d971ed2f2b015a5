// The Network model: jobs, snapshots and the action queue.

#include "sections/network/model.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "settings/control_document.h"
#include "settings/overloaded.h"
#include "vyrn_rt/log.h"
#include "vyrn_ui/widget/control.h"

namespace settings::sections::network {

namespace doc_write = vyrn_ui::widget::control_doc;
using vyrn_ui::widget::SharedTextBuffer;
using vyrn_ui::widget::TextBuffer;

namespace {

const char* on_off(bool on) { return on ? "enabled" : "disabled"; }

}  // namespace

// platform_ has to be declared ahead of vpn_tool_, whose initializer reads platform_.find_tool;
// members are initialized in declaration order. The first snapshot starts here, and sync leaves
// the controls alone until it has been applied.
NetworkModel::NetworkModel(NetworkPlatform platform)
    : platform_(std::move(platform)),
      vpn_tool_({Tool::Vpn}, platform_.find_tool),
      hotspot_password_(std::make_shared<TextBuffer>()),
      mobile_pin_(std::make_shared<TextBuffer>()),
      enterprise_password_(std::make_shared<TextBuffer>()) {
    start_snapshot();
}

// The buffers are shared, so letting go of these pointers would not by itself erase the text. Each
// secret is therefore wiped explicitly, including one for every network that was asked for.
NetworkModel::~NetworkModel() {
    wipe_secret(hotspot_password_);
    wipe_secret(mobile_pin_);
    wipe_secret(enterprise_password_);
    for (auto& [ssid, buffer] : network_passwords_) wipe_secret(buffer);
}

// Creates the buffer on first use and returns the same one for that SSID afterwards, so typed text
// survives repeated calls. The destructor wipes whatever this map has collected.
SharedTextBuffer NetworkModel::network_password(const std::string& ssid) {
    auto& slot = network_passwords_[ssid];
    if (!slot) slot = std::make_shared<TextBuffer>();
    return slot;
}

void NetworkModel::set_status_line(std::string text, StatusPlace place) {
    status_line_ = std::move(text);
    status_place_ = place;
}

// Pending changes take precedence over a running snapshot, so the refresh that follows a change
// shows its text only once no change is left.
std::optional<std::string_view> NetworkModel::activity() const {
    if (actions_pending()) return "Applying network changes…";
    if (snapshot_slot_.running()) return "Refreshing…";
    return std::nullopt;
}

// Returns a reference so that handle_action can put the old state back. Airplane leaves the switch
// and shares the final return, which also gives a value outside the enumeration a field to refer
// to.
std::uint8_t& NetworkModel::radio_field(RadioKind kind) {
    switch (kind) {
        case RadioKind::Hotspot:
            return radio_.hotspot_active;
        case RadioKind::Mobile:
            return radio_.mobile_broadband_enabled;
        case RadioKind::Airplane:
            break;
    }
    return radio_.airplane_mode;
}

// ---- Jobs -----------------------------------------------------------------------------------

void NetworkModel::start_snapshot() {
    watch_.reading();
    // The job works on a copy of the platform and touches no member of the model. SIMs are
    // requested only while nothing has been loaded yet.
    snapshot_slot_.start(
        [platform = platform_, read_sims = !loaded_] { return read_snapshot(platform, read_sims); },
        [](const char* what) {
            // A read that throws becomes an ordinary Wi-Fi error, so apply_snapshot logs it and
            // still answers a waiting refresh.
            NetworkSnapshot failed;
            failed.wifi = std::unexpected("the network read stopped: " + std::string(what));
            return failed;
        });
}

void NetworkModel::start_diagnostics() {
    using Result = std::expected<net::ConnectionDiagnostics, std::string>;
    // An absent platform function becomes an error result, so handle_diagnostics meets one failure
    // path whether the function is missing, fails or throws.
    diagnostics_slot_.start(
        [fn = platform_.diagnostics]() -> Result {
            if (!fn) return std::unexpected(std::string("diagnostics are not available"));
            return fn();
        },
        [](const char* what) -> Result {
            return std::unexpected("the diagnostics task stopped: " + std::string(what));
        });
}

// The result is an optional error: empty means the page was opened. An exception is turned into
// such an error, and sync puts it in the status line.
void NetworkModel::start_sign_in() {
    sign_in_slot_.start([platform = platform_] { return open_sign_in_page(platform); },
                        [](const char* what) { return std::optional<std::string>(what); });
}

void NetworkModel::start_tool_requests() {
    // One batch runs at a time. Requests arriving meanwhile stay in tool_requests_ until sync has
    // handled the outcomes and calls this again.
    if (tool_slot_.running() || tool_requests_.empty()) return;
    // Named as its button names it; a typed request without a button names our own tool.
    const InstalledTool* tool = vpn_tool_.find(Tool::Vpn);
    std::string name =
        tool ? tool_display_name(*tool) : std::string(sysbridge::tool_intent::tool_name(Tool::Vpn));
    // Starting a program can take its time (a slow disk, a large entry list): never on the
    // window's thread.
    auto job = [open = platform_.open_tool, name, requests = std::exchange(tool_requests_, {})] {
        std::vector<ToolOutcome> outcomes;
        for (const auto& r : requests) {
            Status started = std::unexpected(std::string("no VPN tool can be opened"));
            if (open) {
                // Caught per request, so one start that throws becomes its own outcome and the
                // remaining requests are still tried.
                try {
                    started = open(r);
                } catch (const std::exception& e) {
                    started = std::unexpected("the start stopped: " + std::string(e.what()));
                }
            }
            outcomes.push_back({r.connection, name, std::move(started)});
        }
        return outcomes;
    };
    // Reached when the job as a whole throws. Its single outcome names no connection, because it
    // cannot be tied to one request.
    tool_slot_.start(std::move(job), [name](const char* what) {
        return std::vector<ToolOutcome>{
            {std::nullopt, name, std::unexpected("the start stopped: " + std::string(what))}};
    });
}

void NetworkModel::handle_tool_outcomes(const std::vector<ToolOutcome>& outcomes) {
    // One line for the card: the last failure, else the last start.
    const ToolOutcome* shown = nullptr;
    for (const auto& o : outcomes) {
        if (!o.started) {
            if (o.connection)
                vyrn_rt::log::warn("vyrn::settings", "could not open Routeforge",
                                   {{"profile", *o.connection}, {"error", o.started.error()}});
            else
                vyrn_rt::log::warn("vyrn::settings", "could not open Routeforge",
                                   {{"error", o.started.error()}});
        }
        // A success never replaces a failure, but a later failure replaces anything. For started,
        // failed, started the second is shown; for three starts, the third. The pointer refers
        // into outcomes, so it is good only during this call.
        if (!shown || shown->started || !o.started) shown = &o;
    }
    if (!shown) return;
    if (shown->started)
        set_status_line(fmt::format("Opened {}.", shown->name), StatusPlace::Vpn);
    else if (shown->connection)
        set_status_line(fmt::format("Could not open {} for {}: {}", shown->name, *shown->connection,
                                    shown->started.error()),
                        StatusPlace::Vpn);
    else
        set_status_line(fmt::format("Could not open {}: {}", shown->name, shown->started.error()),
                        StatusPlace::Vpn);
}

// Changes run in the order they were queued. If one is already running, this only appends, and
// sync starts the next after handling the answer.
void NetworkModel::queue(NetworkAction action) {
    queue_.push_back(std::move(action));
    start_next_action();
}

void NetworkModel::start_next_action() {
    if (action_slot_.running() || queue_.empty()) return;
    NetworkAction next = std::move(queue_.front());
    queue_.pop_front();
    // running_ needs its own copy, since next is moved into the job below. handle_action reads it
    // to learn which change the result belongs to.
    running_ = next;
    // A change that throws is told as stopped, never as refused.
    action_slot_.start(
        [platform = platform_, a = std::move(next)] {
            // The flag says whether the task stopped: false here even when the change was refused,
            // true in the handler below.
            return ActionResult{run_action(platform, a), false};
        },
        [](const char* what) {
            return ActionResult{std::unexpected("the network change stopped: " + std::string(what)),
                                true};
        });
}

void NetworkModel::report_outcome(const std::string& key, const Outcome& result) {
    cells_.report(key, result);
}

std::optional<std::string> NetworkModel::reporting_key(const NetworkOperation& op) const {
    return cells_.reporting_key(operation_status_key(op));
}

// Gives the same key as reporting_key, but also drops handed_ when it holds that very key. An
// entry for another key stays.
std::optional<std::string> NetworkModel::claim(const NetworkOperation& op) {
    auto key = reporting_key(op);
    if (key && handed_ && handed_->key == *key) handed_.reset();
    return key;
}

// ---- Results --------------------------------------------------------------------------------

void NetworkModel::handle_action(crdt::Document& doc, ActionResult result) {
    // One change runs at a time: the answer is the running one's.
    const NetworkAction action = std::move(*running_);
    running_.reset();
    const auto& key = action.report_key;
    // A task that stopped is told as such below; the change's own handling only puts its
    // controls back.
    const bool stopped = result.stopped;
    auto report = [&](Outcome o) {
        if (key && !stopped) report_outcome(*key, o);
    };
    // Reads the outcome's error, which exists only on failure, so it may be called only from a
    // failed branch. Stopped tasks are logged once, after the visit.
    auto warn = [&](std::string_view message, std::string_view op) {
        if (stopped) return;
        vyrn_rt::log::warn("vyrn::settings", message,
                           {{"op", op}, {"error", result.outcome.error()}});
    };
    const Status& r = result.outcome;
    std::visit(
        overloaded{
            [&](const action::SetWifi& a) {
                if (r) return report(a.enabled ? "Wi-Fi enabled." : "Wi-Fi disabled.");
                // Both Wi-Fi values go back together with the control. If switching on failed,
                // a.enabled is true and all three become false.
                live_wifi_ = applied_wifi_ = !a.enabled;
                doc_write::write_bool(doc, control::kWifi, applied_wifi_);
                warn("network pane dispatch failed", "set_wifi");
                set_status_line("Could not change Wi-Fi power: " + r.error());
                report(std::unexpected(*status_line_));
            },
            [&](const action::SetWired& a) {
                if (r)
                    return report(a.enabled ? "Wired networking enabled."
                                            : "Wired networking disabled.");
                // The wired state can be absent, for instance after an unavailable snapshot
                // cleared it while this change ran. The control is put back either way.
                if (wired_) wired_->enabled = !a.enabled;
                doc_write::write_bool(doc, control::kWired, !a.enabled);
                warn("network pane dispatch failed", "set_wired");
                set_status_line("Could not change wired networking: " + r.error(),
                                StatusPlace::Wired);
                report(std::unexpected(*status_line_));
            },
            [&](const action::SetRadio& a) {
                const std::string word(radio_word(a.kind));
                if (r) return report(fmt::format("{} {}.", word, on_off(a.enabled)));
                // The negated request is stored as 0 or 1 in the field belonging to this radio;
                // the control written below must be the one for the same kind.
                radio_field(a.kind) = !a.enabled;
                const std::string_view id = a.kind == RadioKind::Airplane  ? control::kAirplane
                                            : a.kind == RadioKind::Hotspot ? control::kHotspot
                                                                           : control::kMobile;
                doc_write::write_bool(doc, id, !a.enabled);
                warn("radio action failed", word);
                set_status_line(fmt::format("Could not change {} state: {}", word, r.error()),
                                a.kind == RadioKind::Airplane  ? StatusPlace::Airplane
                                : a.kind == RadioKind::Hotspot ? StatusPlace::Hotspot
                                                               : StatusPlace::Mobile);
                report(std::unexpected(*status_line_));
            },
            [&](const action::SetVpn& a) {
                // Success needs nothing here: the snapshot that sync starts after the last pending
                // change brings the connection's actual state.
                if (r) return;
                for (auto& v : vpn_)
                    if (v.name == a.name) v.active = !a.connect;
                doc_write::write_bool(doc, vpn_control(a.name), !a.connect);
                // Logged directly because the profile name is added, so it has to make the stopped
                // check that warn would otherwise make.
                if (!stopped)
                    vyrn_rt::log::warn(
                        "vyrn::settings", "VPN action failed",
                        {{"op", "set_vpn_connection"}, {"profile", a.name}, {"error", r.error()}});
                set_status_line(
                    fmt::format("Could not {} {}: {}", a.connect ? "connect" : "disconnect", a.name,
                                r.error()),
                    StatusPlace::Vpn);
            },
            [&](const action::SetAutoconnect& a) {
                if (r) return;
                // Matched by connection id, since names can repeat; a.name serves only for the
                // message.
                for (auto& p : profiles_)
                    if (p.connection_id == a.id) p.autoconnect = !a.enabled;
                doc_write::write_bool(doc, autoconnect_control(a.id), !a.enabled);
                set_status_line(fmt::format("Could not update {}: {}", a.name, r.error()),
                                StatusPlace::Profiles);
            },
            [&](const action::Forget& a) {
                // The entry is removed only on success, so a refused removal leaves the profile in
                // the list.
                if (!r)
                    return set_status_line(
                        fmt::format("Could not forget {}: {}", a.name, r.error()),
                        StatusPlace::Profiles);
                // Removed at once instead of waiting for the next snapshot. The settings are keyed
                // by the same id and must go with the profile.
                std::erase_if(profiles_, [&](const auto& p) { return p.connection_id == a.id; });
                profile_settings_.erase(a.id);
                set_status_line(fmt::format("Forgot {}.", a.name), StatusPlace::Profiles);
            },
            [&](const action::ConfigureHotspot&) {
                if (!r)
                    return set_status_line("Hotspot failed: " + r.error(), StatusPlace::Hotspot);
                // The password it was started with is the stored one now.
                hotspot_password_unread_ = false;
                // The request came from the hotspot form, not from the switch, so the model and
                // the switch are brought to active here.
                radio_.hotspot_active = 1;
                doc_write::write_bool(doc, control::kHotspot, true);
                set_status_line("Hotspot is active.", StatusPlace::Hotspot);
            },
            [&](const action::ConfigureIpv4& a) {
                set_status_line(r ? "Applied IP settings to " + a.name + "."
                                  : "IP settings were not applied: " + r.error(),
                                StatusPlace::Wired);
            },
            [&](const action::ConfigurePolicy& a) {
                set_status_line(r ? "Applied advanced policy to " + a.name + "."
                                  : "Policy was not applied: " + r.error(),
                                StatusPlace::Profiles);
            },
        },
        action.value);
    // Must follow the visit: this general line replaces the one a branch has just set, and the
    // report held back by the lambda is given here, once.
    if (stopped) {
        vyrn_rt::log::warn("vyrn::settings", "network change stopped",
                           {{"op", "network_action"}, {"error", r.error()}});
        set_status_line("A network change stopped: " + r.error());
        if (key) report_outcome(*key, std::unexpected(*status_line_));
    }
}

void NetworkModel::handle_diagnostics(
    std::expected<net::ConnectionDiagnostics, std::string> result) {
    if (result) {
        // Only a success replaces the stored diagnostics; a failure leaves the earlier ones and
        // explains itself in the status line.
        diagnostics_ = std::move(*result);
        if (diagnostics_key_) report_outcome(*diagnostics_key_, "Network diagnostics completed.");
    } else {
        set_status_line("Diagnostics unavailable: " + result.error());
        if (diagnostics_key_) report_outcome(*diagnostics_key_, std::unexpected(*status_line_));
    }
    // Cleared on both paths, so the next run cannot answer to a key from this one.
    diagnostics_key_.reset();
}

// Works in stages: an unavailable service clears everything, then the Wi-Fi list is taken and a
// waiting refresh answered, and only then are the switch states applied. Fields the read left
// absent mostly keep their previous value.
void NetworkModel::apply_snapshot(NetworkSnapshot s, crdt::Document& doc) {
    ++snapshots_applied_;
    if (s.unavailable) {
        // Nothing of the network is known: nothing of it is kept or shown.
        unavailable_ = std::move(s.unavailable);
        // This path returns early, so a waiting refresh has to be answered here with the reason.
        if (refreshing_) {
            refreshing_ = false;
            if (refresh_key_) report_outcome(*refresh_key_, std::unexpected(*unavailable_));
            refresh_key_.reset();
        }
        wifi_.clear();
        profiles_.clear();
        profile_settings_.clear();
        vpn_.clear();
        vpn_error_.reset();
        wired_.reset();
        hotspot_clients_.clear();
        sims_.clear();
        diagnostics_.reset();
        radio_ = {};
        connectivity_ = net::kConnectivityNotChecked;
        expanded_.reset();
        // Counts as loaded although nothing is known, so that sync goes on to handle the controls.
        loaded_ = true;
        seed_needed_ = true;
        return;
    }
    if (unavailable_) {
        // Back: the controls start from what the service says.
        unavailable_.reset();
        status_line_.reset();
    }
    Outcome refresh = "Network list refreshed.";
    // A failed scan keeps the previous network list and changes only the message and the refresh
    // outcome.
    if (s.wifi) {
        wifi_ = std::move(*s.wifi);
    } else {
        vyrn_rt::log::warn("vyrn::settings", "network scan failed",
                           {{"op", "list_wifi_networks"}, {"error", s.wifi.error()}});
        refresh = std::unexpected("Could not refresh network list: " + s.wifi.error());
        set_status_line(refresh.error());
    }
    if (refreshing_) {
        refreshing_ = false;
        if (refresh_key_) report_outcome(*refresh_key_, refresh);
        refresh_key_.reset();
    }
    // A refresh cannot overwrite the state a change on its way is changing.
    if (loaded_ && actions_pending()) return;

    if (s.wifi_enabled) {
        wifi_read_ = true;
        live_wifi_ = applied_wifi_ = *s.wifi_enabled;
        // Document writes throughout this function depend on loaded_, so the first snapshot fills
        // the model without writing these controls.
        if (loaded_) doc_write::write_bool(doc, control::kWifi, applied_wifi_);
    }
    if (s.sims) {
        sims_ = std::move(*s.sims);
        // The SIM is chosen by its label: two alike are told apart by their identifiers.
        std::vector<bool> shared(sims_.size());
        // Duplicates are found before any label is edited. In a single pass, two SIMs labelled
        // "Work" would give "Work (id1)" and then a bare "Work", as the second would no longer
        // have a twin.
        for (std::size_t i = 0; i < sims_.size(); ++i)
            shared[i] =
                std::ranges::count(sims_, sims_[i].label, &sysbridge::modem::MobileSim::label) > 1;
        for (std::size_t i = 0; i < sims_.size(); ++i)
            if (shared[i]) sims_[i].label += " (" + sims_[i].identifier + ")";
    }
    if (s.wired) {
        // Two layers: the outer one says that wired state was read, the inner one whether there is
        // any. An empty inner value clears wired_ and writes no control.
        wired_ = std::move(*s.wired);
        if (loaded_ && wired_) doc_write::write_bool(doc, control::kWired, wired_->enabled);
    }
    if (s.radio) {
        radio_read_ = true;
        radio_ = *s.radio;
        if (loaded_) {
            doc_write::write_bool(doc, control::kAirplane, radio_.airplane_mode != 0);
            doc_write::write_bool(doc, control::kHotspot, radio_.hotspot_active != 0);
            doc_write::write_bool(doc, control::kMobile, radio_.mobile_broadband_enabled != 0);
        }
    }
    connectivity_ = s.connectivity;
    if (s.hotspot_clients) {
        // Absent means not read and changes nothing. A failed read clears the list and keeps the
        // error, so old clients are not shown as current.
        if (*s.hotspot_clients) {
            hotspot_clients_ = std::move(**s.hotspot_clients);
            hotspot_clients_unknown_.reset();
        } else {
            hotspot_clients_.clear();
            hotspot_clients_unknown_ = s.hotspot_clients->error();
        }
    }
    if (s.stored_hotspot && *s.stored_hotspot) {
        auto& stored = **s.stored_hotspot;
        hotspot_ssid_ = stored.config.ssid;
        hotspot_band_ = std::string(band_label(stored.config.band));
        {
            std::lock_guard lock(hotspot_password_->mutex);
            // The stored password fills only an empty buffer, so a refresh does not replace what
            // is being typed. The buffer is shared, hence the lock.
            if (hotspot_password_->text.empty()) hotspot_password_->text = stored.config.password;
        }
        hotspot_password_unread_ = stored.password_unread;
        // The snapshot's own copy is wiped as soon as the buffer has had its chance to take it.
        vyrn_ui::widget::secure_wipe(stored.config.password);
        if (loaded_) {
            doc_write::write_text(doc, control::kHotspotSsid, hotspot_ssid_);
            doc_write::write_string(doc, control::kHotspotBand, hotspot_band_);
        }
    }
    if (s.profiles) {
        profiles_ = std::move(*s.profiles);
        // Replaced together with the list, so settings of profiles that no longer exist do not
        // linger.
        profile_settings_ = std::move(s.profile_settings);
        if (loaded_) {
            for (const auto& p : profiles_) {
                doc_write::write_bool(doc, autoconnect_control(p.connection_id), p.autoconnect);
                // A forget control already set to true is left alone; otherwise a refresh would
                // undo the request before handle_controls runs later in the same sync.
                if (!doc_bool(doc, crdt::ROOT, forget_control(p.connection_id)))
                    doc_write::write_bool(doc, forget_control(p.connection_id), false);
            }
        }
    }
    if (s.vpn) {
        if (*s.vpn) {
            vpn_ = std::move(**s.vpn);
            vpn_error_.reset();
            if (loaded_)
                for (const auto& v : vpn_)
                    doc_write::write_bool(doc, vpn_control(v.name), v.active);
        } else {
            // The old list stays: a listing that failed once says nothing of the connections.
            vpn_error_ = "Could not list VPN connections: " + s.vpn->error();
        }
    }
    // Set last, because the tests above need to know whether an earlier snapshot had been applied.
    loaded_ = true;
}

// ---- sync -----------------------------------------------------------------------------------

void NetworkModel::sync(crdt::Document& doc) {
    poll_ca_chooser(doc);
    poll_workers(doc);
    if (auto d = diagnostics_slot_.poll()) handle_diagnostics(std::move(*d));
    // The outer optional says that the task ended, the inner one holds its error. A page that
    // opened leaves the status line untouched.
    if (auto failed = sign_in_slot_.poll(); failed && *failed)
        set_status_line("Could not open network sign-in: " + **failed);
    if (auto outcomes = tool_slot_.poll()) {
        handle_tool_outcomes(*outcomes);
        start_tool_requests();
    }
    vpn_tool_.sync();
    bool handled = false;
    // handle_action takes running_ and start_next_action fills it again, so the two must stay in
    // this order. The loop also picks up a following change that has already ended.
    while (auto r = action_slot_.poll()) {
        handle_action(doc, std::move(*r));
        handled = true;
        start_next_action();
    }
    // The end of a burst of changes: show what the system now reports.
    if (handled && !actions_pending()) start_snapshot();
    if (auto s = snapshot_slot_.poll()) apply_snapshot(std::move(*s), doc);
    // A service that came or went, or one still missing after a while: read again.
    if (!snapshot_slot_.running() && watch_.due(unavailable_.has_value())) start_snapshot();
    // Before the first snapshot the model has no state to compare the controls with, so they wait.
    if (loaded_) handle_controls(doc);
}

std::optional<std::chrono::milliseconds> NetworkModel::next_poll() const {
    // Jobs wake the loop when they end; the service watch and the tool check look again after
    // a while.
    auto next = watch_.next(unavailable_.has_value(), !snapshot_slot_.running());
    // The earlier of the two waits wins: 5000 ms from the watch and 2000 ms from the tool check
    // give 2000 ms. If neither wants a look, the result is empty.
    if (auto tool = vpn_tool_.next_poll(); tool && (!next || *tool < *next)) next = tool;
    return next;
}

}  // namespace settings::sections::network
