#pragma once
// The Network section's model: the last snapshot of the system's network state, what was last
// applied, the queue of changes, the rules that turn control values and handed-over
// "settings.network-operation"s into changes, and their outcomes on the status line and in the
// operation status cell. No widgets: tests drive it with a control document alone.
//
// Every platform call runs off the UI thread on a worker (panes/worker.h): a snapshot (a newer
// one supersedes an older one), one change at a time from the action queue, diagnostics.
// A change the person made applies whether or not an operation runs; it is reported to the
// status cell only while an operation carrying it runs. Every handed-over operation ends, also
// one asking for the state already applied ("Wi-Fi is already on.").

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "accounts/secret.hpp"
#include "crdt/document.h"
#include "sections/network/operation.h"
#include "settings/panes/control_keys.h"
#include "settings/panes/operation_cells.h"
#include "settings/panes/service_watch.h"
#include "settings/panes/worker.h"
#include "settings/sections/tool_check.h"
#include "settings/shell_cells.h"
#include "sysbridge/dispatcher.hpp"
#include "sysbridge/modem.hpp"
#include "sysbridge/network.hpp"
#include "vyrn_ui/continuity.h"
#include "vyrn_ui/widget/text_input.h"

namespace settings::sections::network {

namespace net = sysbridge::network;
using Status = std::expected<void, std::string>;

// Control ids of the pane's document.
namespace control {
inline constexpr std::string_view kWifi = "network.wifi_enabled";
inline constexpr std::string_view kWired = "network.wired_enabled";
inline constexpr std::string_view kAirplane = "network.airplane_mode";
inline constexpr std::string_view kHotspot = "network.hotspot";
inline constexpr std::string_view kMobile = "network.mobile_broadband";
inline constexpr std::string_view kRefresh = "network.refresh";
inline constexpr std::string_view kDiagnostics = "network.diagnostics.run";
inline constexpr std::string_view kCaptivePortal = "network.captive_portal.open";
inline constexpr std::string_view kVpnPrefix = "network.vpn.";
// The VPN tool's triggers: for one connection (followed by its name as a key segment), and the
// general one. A connection's switch is "network.vpn." and its name's segment, so no name can
// make one key stand for two controls.
inline constexpr std::string_view kVpnToolPrefix = "network.vpn.routeforge.";
inline constexpr std::string_view kVpnToolOpen = "network.vpn.routeforge.open";
inline constexpr std::string_view kAutoconnectPrefix = "network.profile.autoconnect.";
inline constexpr std::string_view kForgetPrefix = "network.profile.forget.";
// Takes back a Forget that waits for its confirmation.
inline constexpr std::string_view kForgetCancelPrefix = "network.profile.forget-cancel.";
inline constexpr std::string_view kSharePrefix = "network.profile.share.";
inline constexpr std::string_view kMeteredPrefix = "network.profile.metered.";
inline constexpr std::string_view kMacPrefix = "network.profile.mac.";
inline constexpr std::string_view kProxyPrefix = "network.profile.proxy.";
inline constexpr std::string_view kPolicyPrefix = "network.profile.policy.";
inline constexpr std::string_view kAdvanced = "network.advanced";
inline constexpr std::string_view kAdvancedProfile = "network.advanced.profile";
inline constexpr std::string_view kIpv4Profile = "network.ipv4.profile";
inline constexpr std::string_view kHotspotSsid = "network.hotspot.ssid";
inline constexpr std::string_view kHotspotBand = "network.hotspot.band";
inline constexpr std::string_view kHotspotApply = "network.hotspot.apply";
inline constexpr std::string_view kHotspotQr = "network.hotspot.qr";
inline constexpr std::string_view kMobileProfile = "network.mobile.profile";
inline constexpr std::string_view kMobileApn = "network.mobile.apn";
inline constexpr std::string_view kMobileSim = "network.mobile.sim";
inline constexpr std::string_view kMobileCreate = "network.mobile.create";
inline constexpr std::string_view kMobileUnlock = "network.mobile.unlock";
inline constexpr std::string_view kEnterpriseProfile = "network.enterprise.profile";
inline constexpr std::string_view kEnterpriseSsid = "network.enterprise.ssid";
inline constexpr std::string_view kEnterpriseIdentity = "network.enterprise.identity";
inline constexpr std::string_view kEnterpriseAnonymous = "network.enterprise.anonymous";
inline constexpr std::string_view kEnterpriseCa = "network.enterprise.ca";
inline constexpr std::string_view kEnterpriseClientCert = "network.enterprise.client_cert";
inline constexpr std::string_view kEnterprisePrivateKey = "network.enterprise.private_key";
inline constexpr std::string_view kEnterpriseMethod = "network.enterprise.method";
inline constexpr std::string_view kEnterprisePhase2 = "network.enterprise.phase2";
inline constexpr std::string_view kEnterpriseEditor = "network.enterprise.editor";
inline constexpr std::string_view kEnterpriseConnect = "network.enterprise.connect";
inline constexpr std::string_view kEnterpriseChooseCa = "network.enterprise.ca.choose";
inline constexpr std::string_view kExpanded = "network.expanded";
inline constexpr std::string_view kConnectPrefix = "network.connect.";
inline constexpr std::string_view kJoinPrefix = "network.join.";
// Whether a password typed on a network's row is shared with the person's devices: off until
// they turn it on.
inline constexpr std::string_view kJoinSharePrefix = "network.join.share.";
inline constexpr std::string_view kIpv4Prefix = "network.ipv4.";
}  // namespace control

// The default hotspot name and band.
inline constexpr std::string_view kDefaultHotspotSsid = "Vyrn Hotspot";
inline constexpr std::string_view kAutomaticBand = "Automatic";

// The control of a network, connection or profile: its prefix and the name as one key segment
// (panes::named_key), so no name reaches another control.
inline std::string keyed(std::string_view prefix, std::string_view name) {
    return panes::named_key(prefix, name);
}
inline std::string vpn_control(std::string_view name) { return keyed(control::kVpnPrefix, name); }
inline std::string vpn_tool_control(std::string_view name) {
    return keyed(control::kVpnToolPrefix, name);
}
inline std::string autoconnect_control(std::string_view id) {
    return keyed(control::kAutoconnectPrefix, id);
}
inline std::string forget_control(std::string_view id) { return keyed(control::kForgetPrefix, id); }
inline std::string forget_cancel_control(std::string_view id) {
    return keyed(control::kForgetCancelPrefix, id);
}
// "network.ipv4." + the id's segment + "." + field.
inline std::string ipv4_control(std::string_view id, std::string_view field) {
    return panes::named_key(control::kIpv4Prefix, id, field);
}
// A profile's name, " · " and the first eight characters of its id.
std::string connection_profile_label(const net::SavedNetworkProfile& profile);

// ---- Forms (pure; the rules of the editors) -------------------------------------------------

// "a, ,b " → {"a", "b"}: split at commas, each piece trimmed, empty pieces dropped.
std::vector<std::string> split_list(std::string_view text);
// Metered and MAC texts of the dropdowns and their codes; nothing for another text or code.
std::optional<std::uint8_t> metered_code(std::string_view text);
std::optional<std::string_view> metered_text(std::uint8_t code);
std::optional<std::uint8_t> mac_code(std::string_view text);
std::optional<std::string_view> mac_text(std::uint8_t code);
// The patch from what the form asks (missing texts: nothing) against the profile's current
// values: unchanged fields stay unchanged, an unknown current value is never changed, a blank
// proxy clears.
net::ConnectionPolicyPatch policy_patch(const net::ConnectionProfileSettings& current,
                                        std::optional<std::string> metered,
                                        std::optional<std::string> mac,
                                        std::optional<std::string> proxy);
// The IPv4 form's texts as a configuration; no syntax is checked here.
net::Ipv4Configuration ipv4_configuration(std::optional<bool> automatic,
                                          std::optional<std::string> address,
                                          std::optional<std::string> gateway,
                                          std::optional<std::string> dns);
// The enterprise form as a configuration: the method by name (PEAP when unknown), phase 2
// lower-cased, blank optional fields absent.
struct EnterpriseForm {
    std::optional<std::string> profile, ssid, identity, anonymous, ca, method, phase2, client_cert,
        private_key;
};
net::EnterpriseWifiConfig enterprise_configuration(const EnterpriseForm& form);
// Why the pane will not send an enterprise configuration: server validation needs an absolute
// CA certificate path.
std::optional<std::string> enterprise_refusal(const net::EnterpriseWifiConfig& config);
// Band text as its code: "2.4 GHz" 1, "5 GHz" 2, anything else 0; and back.
std::uint8_t band_code(std::string_view band);
std::string_view band_label(std::uint8_t code);

// ---- Worker threads --------------------------------------------------------------------------

// Fixed subjects of a worker's result; a Wi-Fi network's name otherwise.
enum class FixedSubject { SavedProfile, MobileProfile, Sim, Enterprise };
using WorkerSubject = std::variant<std::string, FixedSubject>;
// "saved Wi-Fi profile", "mobile profile", "SIM", "enterprise Wi-Fi", or the network's name.
std::string subject_text(const WorkerSubject& subject);

namespace worker {
struct Failed {
    std::string error;
};
struct Connected {
    std::optional<std::string> detail;
};
struct PasswordNeeded {
    std::optional<std::string> reason;
};
struct Sealed {
    std::string name;
};
struct Done {
    std::string message;
};
}  // namespace worker
using WorkerOutcome = std::variant<worker::Failed, worker::Connected, worker::PasswordNeeded,
                                   worker::Sealed, worker::Done>;
struct NetworkWorkerResult {
    WorkerSubject subject;
    WorkerOutcome outcome;
};

// What the CA chooser said: a path, nothing (cancelled), or an error.
using CaChoice = std::expected<std::optional<std::string>, std::string>;

// "Connectivity not checked", "Offline", "Sign-in required", "Limited connectivity",
// "Connected to the internet"; an unknown value reads as not checked.
std::string_view connectivity_label(std::uint8_t connectivity);

// The card whose control an outcome on the status line answers: the line itself is in the
// Wi-Fi card, and an outcome of another card's control is shown there again, beside the
// control, where the person looks.
enum class StatusPlace : std::uint8_t {
    Wifi,
    Enterprise,
    Wired,
    Profiles,
    Vpn,
    Airplane,
    Hotspot,
    Mobile
};

// The radio switches: airplane mode, hotspot, mobile broadband.
enum class RadioKind : std::uint8_t { Airplane = 0, Hotspot = 1, Mobile = 2 };
// "airplane", "hotspot", "mobile".
std::string_view radio_word(RadioKind kind);

// One change of the system, queued and run one at a time.
namespace action {
struct SetWifi {
    bool enabled = false;
};
struct SetWired {
    bool enabled = false;
};
struct SetRadio {
    bool enabled = false;
    RadioKind kind = RadioKind::Airplane;
};
struct SetVpn {
    std::string name;
    bool connect = false;
};
struct SetAutoconnect {
    std::string id;
    std::string name;
    bool enabled = false;
};
struct Forget {
    std::string id;
    std::string name;
};
struct ConfigureHotspot {
    net::HotspotConfiguration config;
    ~ConfigureHotspot() { vyrn_ui::widget::secure_wipe(config.password); }
    ConfigureHotspot(net::HotspotConfiguration c) : config(std::move(c)) {}
    ConfigureHotspot(const ConfigureHotspot&) = default;
    ConfigureHotspot& operator=(const ConfigureHotspot&) = default;
};
struct ConfigureIpv4 {
    std::string id;
    std::string name;
    net::Ipv4Configuration config;
};
struct ConfigurePolicy {
    std::string id;
    std::string name;
    net::ConnectionPolicyPatch patch;
};
}  // namespace action

struct NetworkAction {
    std::variant<action::SetWifi, action::SetWired, action::SetRadio, action::SetVpn,
                 action::SetAutoconnect, action::Forget, action::ConfigureHotspot,
                 action::ConfigureIpv4, action::ConfigurePolicy>
        value;
    // The status key the outcome is reported under (an operation carries this change).
    std::optional<std::string> report_key;
};

// What one refresh reads. A field left empty was not read or could not be.
struct NetworkSnapshot {
    // What is missing when there is no network service: then nothing else was read.
    std::optional<std::string> unavailable;
    std::expected<std::vector<net::WifiNetwork>, std::string> wifi =
        std::vector<net::WifiNetwork>{};
    std::optional<std::vector<sysbridge::modem::MobileSim>> sims;
    std::optional<std::vector<net::SavedNetworkProfile>> profiles;
    // Inner error: the service does not report them.
    std::optional<std::expected<std::vector<net::HotspotClient>, std::string>> hotspot_clients;
    // Read by the first refresh: the hotspot as stored (inner none: never configured).
    std::optional<std::optional<net::StoredHotspot>> stored_hotspot;
    std::optional<std::expected<std::vector<net::VpnConnection>, std::string>> vpn;
    // Outer empty: unknown; inner empty: no wired port.
    std::optional<std::optional<net::WiredDevice>> wired;
    std::unordered_map<std::string, net::ConnectionProfileSettings> profile_settings;
    std::optional<net::RadioState> radio;
    std::optional<bool> wifi_enabled;
    std::uint8_t connectivity = net::kConnectivityNotChecked;
};

// What the pane talks to. Every function is called off the UI thread.
struct NetworkPlatform {
    std::shared_ptr<sysbridge::Dispatcher> dispatcher;
    // Nothing when the network service answers; else what is missing (no function: always
    // there).
    std::function<std::optional<std::string>()> unavailable;
    std::function<std::expected<std::vector<net::WifiNetwork>, std::string>()> list_wifi;
    std::function<std::expected<std::vector<net::VpnConnection>, std::string>()> list_vpn;
    std::function<std::expected<std::vector<net::SavedNetworkProfile>, std::string>()>
        list_profiles;
    std::function<std::expected<std::vector<net::HotspotClient>, std::string>()>
        list_hotspot_clients;
    std::function<std::expected<std::optional<net::StoredHotspot>, std::string>()> stored_hotspot;
    std::function<std::expected<std::optional<net::WiredDevice>, std::string>()> get_wired;
    std::function<std::expected<net::RadioState, std::string>()> get_radio_state;
    std::function<std::expected<bool, std::string>()> get_wifi;
    std::function<std::expected<std::uint8_t, std::string>()> get_connectivity;
    std::function<std::expected<net::ConnectionProfileSettings, std::string>(std::string_view)>
        profile_settings;
    std::function<std::expected<std::vector<sysbridge::modem::MobileSim>, std::string>()> list_sims;
    std::function<std::expected<net::ConnectionDiagnostics, std::string>()> diagnostics;
    std::function<Status(std::string_view, bool)> set_autoconnect;
    std::function<Status(std::string_view)> forget;
    // The captive portal's sign-in address, and opening an address in the person's browser.
    std::function<std::expected<std::string, std::string>()> captive_portal_uri;
    std::function<Status(std::string_view)> open_uri;
    // The Wi-Fi continuity service (one request, one reply or a transport error).
    std::function<std::expected<vyrn_ui::collaboration::broker::ContinuityReply, std::string>(
        const vyrn_ui::collaboration::broker::ContinuityRequest&)>
        continuity;
    std::function<Status(const net::HotspotConfiguration&)> configure_hotspot;
    std::function<Status(std::string_view, const net::Ipv4Configuration&)> configure_ipv4;
    std::function<Status(std::string_view, const net::ConnectionPolicyPatch&)> configure_policy;
    std::function<Status(std::string_view, std::string_view)> create_mobile_profile;
    // SIM identifier, PIN.
    std::function<Status(std::string_view, std::string_view)> unlock_sim;
    std::function<Status(const net::EnterpriseWifiConfig&, std::string_view)> connect_enterprise;
    // The desktop's file chooser for the organisation's CA certificate.
    std::function<CaChoice()> choose_ca;
    // The VPN tool among the installed applications, and opening it.
    ToolCheck::Finder find_tool;
    std::function<Status(const sysbridge::tool_intent::ToolRequest&)> open_tool;

    // sysbridge's network service (the simulated device or NetworkManager, as its backend rule
    // chooses) and the default dispatcher.
    static NetworkPlatform real();
};

// The VPN list job's body: the platform's connections in its order, or its error.
std::expected<std::vector<net::VpnConnection>, std::string> load_vpn_connections(
    const NetworkPlatform& platform);
// One refresh: every source in a fixed order; only the Wi-Fi and VPN lists keep their errors.
NetworkSnapshot read_snapshot(const NetworkPlatform& platform, bool read_sims);
// The sign-in job's body: looks the address up and opens it; the error text on failure.
std::optional<std::string> open_sign_in_page(const NetworkPlatform& platform);
// The platform call of one action.
Status run_action(const NetworkPlatform& platform, const NetworkAction& action);

// Wipes a secret's text buffer in place, under its lock (nothing for none).
void wipe_secret(const vyrn_ui::widget::SharedTextBuffer& buffer);

class NetworkModel {
  public:
    using Outcome = std::expected<std::string, std::string>;

    // Starts the first snapshot.
    explicit NetworkModel(NetworkPlatform platform);
    // Wipes every secret buffer, also those a field still holds.
    ~NetworkModel();
    NetworkModel(const NetworkModel&) = delete;
    NetworkModel& operator=(const NetworkModel&) = delete;

    void attach_inbox(PaneInboxCell inbox) { cells_.attach_inbox(std::move(inbox)); }
    void attach_status(OperationStatusCell status) { cells_.attach_status(std::move(status)); }
    bool inbox_attached() const { return cells_.inbox_attached(); }
    bool status_attached() const { return cells_.status_attached(); }

    // Collects finished jobs, applies a snapshot, takes a handed-over operation and turns
    // control changes and triggers into queued actions and jobs.
    void sync(crdt::Document& doc);

    // Applies one snapshot as its job would deliver it (public for tests).
    void apply_snapshot(NetworkSnapshot snapshot, crdt::Document& doc);
    // The status key an outcome of a change amounting to `op` is reported under, when it may
    // be reported now: without a status cell its own key; else only while the cell reads
    // Running with that key.
    std::optional<std::string> reporting_key(const NetworkOperation& op) const;
    // Succeeded or Failed under `key`, published only while the cell reads Running(key).
    void report_outcome(const std::string& key, const Outcome& result);

    // What the shape of the tree depends on, summed up: made on every sync, so no text.
    std::uint64_t structure_key() const;

    // Read-outs.
    bool loaded() const { return loaded_; }
    // What is missing while the network service is not there; every handed-over operation is
    // answered with it, and the pane shows nothing of the network.
    const std::optional<std::string>& unavailable() const { return unavailable_; }
    // When sync should run again without an event: the service read again while it is
    // missing, the installed tools looked at again.
    std::optional<std::chrono::milliseconds> next_poll() const;
    bool wifi_enabled() const { return applied_wifi_; }
    const std::vector<net::WifiNetwork>& wifi_networks() const { return wifi_; }
    const std::vector<net::SavedNetworkProfile>& profiles() const { return profiles_; }
    const std::vector<net::VpnConnection>& vpn_connections() const { return vpn_; }
    const std::optional<std::string>& vpn_error() const { return vpn_error_; }
    const std::optional<net::WiredDevice>& wired() const { return wired_; }
    const net::RadioState& radio() const { return radio_; }
    std::uint8_t connectivity() const { return connectivity_; }
    const std::optional<net::ConnectionDiagnostics>& diagnostics() const { return diagnostics_; }
    const std::vector<net::HotspotClient>& hotspot_clients() const { return hotspot_clients_; }
    // Why the hotspot's clients are not known (the service does not report them), or none.
    const std::optional<std::string>& hotspot_clients_unknown() const {
        return hotspot_clients_unknown_;
    }
    const std::vector<sysbridge::modem::MobileSim>& sims() const { return sims_; }
    const std::optional<std::string>& status_line() const { return status_line_; }
    // The card whose control the status line last answered.
    StatusPlace status_place() const { return status_place_; }
    // The saved Wi-Fi profile whose Forget waits for its confirmation.
    const std::optional<std::string>& forget_confirmation() const { return forget_confirm_; }
    // "Applying network changes…", "Refreshing…" or nothing.
    std::optional<std::string_view> activity() const;
    bool actions_pending() const { return !queue_.empty() || action_slot_.running(); }
    bool snapshot_running() const { return snapshot_slot_.running(); }
    bool diagnostics_running() const { return diagnostics_slot_.running(); }
    // Snapshots applied so far (tests).
    std::size_t snapshots_applied() const { return snapshots_applied_; }
    // Worker threads (connections, shares, mobile profile, SIM, enterprise) still running.
    int workers_running() const { return static_cast<int>(workers_.size()); }
    // Whether the VPN tool is installed.
    const ToolCheck& vpn_tool() const { return vpn_tool_; }
    // Tool requests not yet answered (tests).
    bool opening_tool() const { return !tool_requests_.empty() || tool_slot_.running(); }

    // The forms.
    const std::optional<std::string>& expanded_network() const { return expanded_; }
    const std::vector<std::string>& connecting() const { return connecting_; }
    bool qr_shown() const { return qr_payload_.has_value(); }
    // The QR text of the last trigger (it holds the hotspot password).
    const std::optional<accounts::SecretString>& qr_payload() const { return qr_payload_; }
    bool policy_editor_shown() const { return policy_editor_; }
    bool enterprise_form_shown() const { return enterprise_form_; }
    // The profile the IPv4 editor edits (an Ethernet one) and the policy editor's (Wi-Fi).
    const net::SavedNetworkProfile* ipv4_profile() const;
    const net::SavedNetworkProfile* policy_profile() const;
    const net::ConnectionProfileSettings* settings_of(std::string_view id) const;
    // Makes that network's row the one with a password field; none collapses.
    void set_expanded_network(crdt::Document& doc, std::optional<std::string> name);

    // Secret buffers: the fixed ones and one per Wi-Fi network whose password is being typed.
    vyrn_ui::widget::SharedTextBuffer mobile_pin() const { return mobile_pin_; }
    vyrn_ui::widget::SharedTextBuffer enterprise_password() const { return enterprise_password_; }
    vyrn_ui::widget::SharedTextBuffer hotspot_password() const { return hotspot_password_; }
    // The buffer of a Wi-Fi network's password field, made on first use.
    vyrn_ui::widget::SharedTextBuffer network_password(const std::string& ssid);
    // The buffer of the expanded row's password field; none while no row is expanded.
    vyrn_ui::widget::SharedTextBuffer expanded_password() const {
        if (!expanded_) return nullptr;
        auto it = network_passwords_.find(*expanded_);
        return it == network_passwords_.end() ? nullptr : it->second;
    }

  private:
    // The answer of the running action (running_).
    struct ActionResult {
        Status outcome;
        // The task itself stopped (an exception), as opposed to the change being refused.
        bool stopped = false;
    };
    struct HandedOver {
        NetworkOperation op;
        std::string key;
    };

    void start_snapshot();
    void queue(NetworkAction action);
    void start_next_action();
    void handle_action(crdt::Document& doc, ActionResult result);
    void start_diagnostics();
    void start_sign_in();
    void handle_diagnostics(std::expected<net::ConnectionDiagnostics, std::string> result);

    void seed(crdt::Document& doc);
    void take_operation(crdt::Document& doc);
    void handle_controls(crdt::Document& doc);
    void handle_switches(crdt::Document& doc);
    void handle_radios(crdt::Document& doc);
    void handle_vpn(crdt::Document& doc);
    void handle_vpn_tool(crdt::Document& doc);
    void start_tool_requests();
    void handle_profiles(crdt::Document& doc);
    void handle_triggers(crdt::Document& doc);
    void seed_forms(crdt::Document& doc);
    void seed_profiles(crdt::Document& doc);
    void handle_sim_unlock(crdt::Document& doc);
    void handle_shares(crdt::Document& doc);
    void handle_hotspot(crdt::Document& doc);
    void handle_selectors(crdt::Document& doc);
    void handle_ipv4(crdt::Document& doc);
    void handle_policy(crdt::Document& doc);
    void handle_mobile(crdt::Document& doc);
    void handle_enterprise(crdt::Document& doc);
    void handle_wifi_rows(crdt::Document& doc);
    void handle_worker(crdt::Document& doc, NetworkWorkerResult r);
    void poll_ca_chooser(crdt::Document& doc);
    // Reads the hotspot form into the pane's SSID and band; the configuration or its error.
    std::expected<net::HotspotConfiguration, std::string> hotspot_form(crdt::Document& doc);
    std::expected<net::HotspotConfiguration, std::string> build_hotspot_configuration() const;
    void connect_wifi_network(const net::WifiNetwork& network,
                              std::optional<accounts::SecretString> password, bool lookup,
                              bool share);
    // Runs `job` off the UI thread; its result is handled in a later sync.
    void start_worker(WorkerSubject subject, std::function<WorkerOutcome()> job);
    void poll_workers(crdt::Document& doc);
    // The key of a change amounting to `op`: the handed-over operation's when it asks for it.
    std::optional<std::string> claim(const NetworkOperation& op);
    // An operation asking for the state already applied, or for a change already on its way.
    void complete_handed();
    std::uint8_t& radio_field(RadioKind kind);
    void set_status_line(std::string text, StatusPlace place = StatusPlace::Wifi);

    NetworkPlatform platform_;
    panes::WorkerSlot<NetworkSnapshot> snapshot_slot_;
    panes::WorkerSlot<ActionResult> action_slot_;
    panes::WorkerSlot<std::expected<net::ConnectionDiagnostics, std::string>> diagnostics_slot_;
    // The sign-in page: nothing, or why it could not be opened.
    panes::WorkerSlot<std::optional<std::string>> sign_in_slot_;
    // The VPN tool opened for each request in turn, and what each start said. `name` is the
    // tool as its button names it.
    struct ToolOutcome {
        std::optional<std::string> connection;
        std::string name;
        Status started;
    };
    void handle_tool_outcomes(const std::vector<ToolOutcome>& outcomes);
    panes::WorkerSlot<std::vector<ToolOutcome>> tool_slot_;
    std::vector<sysbridge::tool_intent::ToolRequest> tool_requests_;
    ToolCheck vpn_tool_;
    std::deque<NetworkAction> queue_;
    // The action running now.
    std::optional<NetworkAction> running_;

    std::vector<net::WifiNetwork> wifi_;
    std::vector<net::SavedNetworkProfile> profiles_;
    std::unordered_map<std::string, net::ConnectionProfileSettings> profile_settings_;
    std::vector<net::HotspotClient> hotspot_clients_;
    std::optional<std::string> hotspot_clients_unknown_;
    std::vector<net::VpnConnection> vpn_;
    std::optional<std::string> vpn_error_;
    std::vector<sysbridge::modem::MobileSim> sims_;
    std::optional<net::WiredDevice> wired_;
    net::RadioState radio_;
    std::uint8_t connectivity_ = net::kConnectivityNotChecked;
    std::optional<net::ConnectionDiagnostics> diagnostics_;
    std::optional<std::string> status_line_;
    StatusPlace status_place_ = StatusPlace::Wifi;
    std::optional<std::string> forget_confirm_;
    std::optional<std::string> unavailable_;
    panes::ServiceWatch watch_{"network"};
    bool live_wifi_ = false;
    bool applied_wifi_ = false;
    // Whether the Wi-Fi switch and the radios were ever read from the system: no answer says a
    // state is already as asked without a reading.
    bool wifi_read_ = false;
    bool radio_read_ = false;

    panes::OperationCells cells_;
    std::optional<HandedOver> handed_;
    // Handed-over Refresh and RunDiagnostics keys, reported when their job ends.
    std::optional<std::string> refresh_key_;
    std::optional<std::string> diagnostics_key_;

    vyrn_ui::widget::SharedTextBuffer hotspot_password_;
    vyrn_ui::widget::SharedTextBuffer mobile_pin_;
    vyrn_ui::widget::SharedTextBuffer enterprise_password_;
    std::unordered_map<std::string, vyrn_ui::widget::SharedTextBuffer> network_passwords_;

    // Jobs for connections, shares, the mobile profile, the SIM and enterprise Wi-Fi, in the
    // order they started; each answers once.
    std::vector<panes::Worker<NetworkWorkerResult>> workers_;
    // The CA chooser, while one is open.
    panes::WorkerSlot<CaChoice> ca_chooser_;
    std::optional<std::string> expanded_;
    std::vector<std::string> connecting_;
    std::string hotspot_ssid_{kDefaultHotspotSsid};
    std::string hotspot_band_{kAutomaticBand};
    // The stored hotspot has a password the service would not give: an empty field is not
    // taken to mean an open hotspot.
    bool hotspot_password_unread_ = false;
    std::optional<accounts::SecretString> qr_payload_;
    std::optional<std::string> selected_policy_;
    std::optional<std::string> selected_ipv4_;
    // Profiles whose editors were seeded from their values (each once, when first read).
    std::set<std::string> seeded_profiles_;
    // Counts QR triggers: the tree shows the code of the last one.
    std::size_t qr_version_ = 0;
    bool policy_editor_ = false;
    bool enterprise_form_ = false;
    std::size_t snapshots_applied_ = 0;
    bool seed_needed_ = true;
    bool loaded_ = false;
    bool refreshing_ = false;
};

}  // namespace settings::sections::network
