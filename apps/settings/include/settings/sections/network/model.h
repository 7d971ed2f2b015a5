#pragma once
// The Network section's model: the last snapshot of the system's network state, what was last
// applied, the queue of changes, the rules that turn control values and handed-over
// "settings.network-operation"s into changes, and their outcomes on the status line and in the
// operation status cell. No widgets: tests drive it with a control document alone.
//
// Every platform call runs off the UI thread on a generation-counted job slot: a snapshot (a
// newer one supersedes an older one), one change at a time from the action queue, diagnostics.
// A change the person made applies whether or not an operation runs; it is reported to the
// status cell only while an operation carrying it runs. Every handed-over operation ends, also
// one asking for the state already applied ("Wi-Fi is already on.").

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "crdt/document.h"
#include "settings/sections/network/operation.h"
#include "settings/shell_cells.h"
#include "sysbridge/dispatcher.hpp"
#include "sysbridge/modem.hpp"
#include "sysbridge/network.hpp"
#include "vyrn_ui/jobs.h"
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
inline constexpr std::string_view kAutoconnectPrefix = "network.profile.autoconnect.";
inline constexpr std::string_view kForgetPrefix = "network.profile.forget.";
}  // namespace control

inline std::string vpn_control(std::string_view name) {
    return std::string(control::kVpnPrefix) + std::string(name);
}
inline std::string autoconnect_control(std::string_view id) {
    return std::string(control::kAutoconnectPrefix) + std::string(id);
}
inline std::string forget_control(std::string_view id) {
    return std::string(control::kForgetPrefix) + std::string(id);
}

// "Connectivity not checked", "Offline", "Sign-in required", "Limited connectivity",
// "Connected to the internet"; an unknown value reads as not checked.
std::string_view connectivity_label(std::uint8_t connectivity);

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
}  // namespace action

struct NetworkAction {
    std::variant<action::SetWifi, action::SetWired, action::SetRadio, action::SetVpn,
                 action::SetAutoconnect, action::Forget>
        value;
    // The status key the outcome is reported under (an operation carries this change).
    std::optional<std::string> report_key;
};

// What one refresh reads. A field left empty was not read or could not be.
struct NetworkSnapshot {
    std::expected<std::vector<net::WifiNetwork>, std::string> wifi =
        std::vector<net::WifiNetwork>{};
    std::optional<std::vector<sysbridge::modem::MobileSim>> sims;
    std::optional<std::vector<net::SavedNetworkProfile>> profiles;
    std::optional<std::vector<net::HotspotClient>> hotspot_clients;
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
    std::function<std::expected<std::vector<net::WifiNetwork>, std::string>()> list_wifi;
    std::function<std::expected<std::vector<net::VpnConnection>, std::string>()> list_vpn;
    std::function<std::expected<std::vector<net::SavedNetworkProfile>, std::string>()>
        list_profiles;
    std::function<std::expected<std::vector<net::HotspotClient>, std::string>()>
        list_hotspot_clients;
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
    // Where the jobs run; none: the application runtime.
    vyrn_rt::Runtime* runtime = nullptr;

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

class NetworkModel {
  public:
    using Outcome = std::expected<std::string, std::string>;

    // Starts the first snapshot.
    explicit NetworkModel(NetworkPlatform platform);
    // Wipes every secret buffer, also those a field still holds.
    ~NetworkModel();
    NetworkModel(const NetworkModel&) = delete;
    NetworkModel& operator=(const NetworkModel&) = delete;

    void attach_inbox(PaneInboxCell inbox);
    void attach_status(OperationStatusCell status);
    bool inbox_attached() const { return inbox_attached_; }
    bool status_attached() const { return status_attached_; }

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

    // What the shape of the tree depends on.
    std::string structure_key() const;

    // Read-outs.
    bool loaded() const { return loaded_; }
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
    const std::vector<sysbridge::modem::MobileSim>& sims() const { return sims_; }
    const std::optional<std::string>& status_line() const { return status_line_; }
    // "Applying network changes…", "Refreshing…" or nothing.
    std::optional<std::string_view> activity() const;
    bool actions_pending() const { return !queue_.empty() || action_slot_.is_running(); }
    bool snapshot_running() const { return snapshot_slot_.is_running(); }
    bool diagnostics_running() const { return diagnostics_slot_.is_running(); }
    std::size_t queued_actions() const { return queue_.size(); }
    // Snapshots applied so far (tests).
    std::size_t snapshots_applied() const { return snapshots_applied_; }

    // Secret buffers: the fixed ones and one per Wi-Fi network whose password is being typed.
    vyrn_ui::widget::SharedTextBuffer mobile_pin() const { return mobile_pin_; }
    vyrn_ui::widget::SharedTextBuffer enterprise_password() const { return enterprise_password_; }
    vyrn_ui::widget::SharedTextBuffer hotspot_password() const { return hotspot_password_; }
    // The buffer of a Wi-Fi network's password field, made on first use.
    vyrn_ui::widget::SharedTextBuffer network_password(const std::string& ssid);

  private:
    struct ActionResult {
        NetworkAction action;
        Status outcome;
    };
    struct HandedOver {
        NetworkOperation op;
        std::string key;
    };

    bool start_snapshot();
    void queue(NetworkAction action);
    void start_next_action();
    void handle_action(crdt::Document& doc, ActionResult result);
    bool start_diagnostics();
    void start_sign_in();
    void handle_diagnostics(std::expected<net::ConnectionDiagnostics, std::string> result);

    void seed(crdt::Document& doc);
    void take_operation(crdt::Document& doc);
    void handle_controls(crdt::Document& doc);
    void handle_switches(crdt::Document& doc);
    void handle_radios(crdt::Document& doc);
    void handle_vpn(crdt::Document& doc);
    void handle_profiles(crdt::Document& doc);
    void handle_triggers(crdt::Document& doc);
    // The key of a change amounting to `op`: the handed-over operation's when it asks for it.
    std::optional<std::string> claim(const NetworkOperation& op);
    // An operation asking for the state already applied, or for a change already on its way.
    void complete_handed();
    std::uint8_t& radio_field(RadioKind kind);
    void set_status_line(std::string text);

    NetworkPlatform platform_;
    vyrn_ui::JobSlot<NetworkSnapshot> snapshot_slot_;
    vyrn_ui::JobSlot<ActionResult> action_slot_;
    vyrn_ui::JobSlot<std::expected<net::ConnectionDiagnostics, std::string>> diagnostics_slot_;
    // The sign-in page: nothing, or why it could not be opened.
    vyrn_ui::JobSlot<std::optional<std::string>> sign_in_slot_;
    std::deque<NetworkAction> queue_;
    // The action running now.
    std::optional<NetworkAction> running_;

    std::vector<net::WifiNetwork> wifi_;
    std::vector<net::SavedNetworkProfile> profiles_;
    std::unordered_map<std::string, net::ConnectionProfileSettings> profile_settings_;
    std::vector<net::HotspotClient> hotspot_clients_;
    std::vector<net::VpnConnection> vpn_;
    std::optional<std::string> vpn_error_;
    std::vector<sysbridge::modem::MobileSim> sims_;
    std::optional<net::WiredDevice> wired_;
    net::RadioState radio_;
    std::uint8_t connectivity_ = net::kConnectivityNotChecked;
    std::optional<net::ConnectionDiagnostics> diagnostics_;
    std::optional<std::string> status_line_;
    bool live_wifi_ = false;
    bool applied_wifi_ = false;

    OperationStatusCell status_;
    PaneInboxCell inbox_;
    std::optional<HandedOver> handed_;
    // Handed-over Refresh and RunDiagnostics keys, reported when their job ends.
    std::optional<std::string> refresh_key_;
    std::optional<std::string> diagnostics_key_;

    vyrn_ui::widget::SharedTextBuffer hotspot_password_;
    vyrn_ui::widget::SharedTextBuffer mobile_pin_;
    vyrn_ui::widget::SharedTextBuffer enterprise_password_;
    std::unordered_map<std::string, vyrn_ui::widget::SharedTextBuffer> network_passwords_;

    std::size_t snapshots_applied_ = 0;
    bool inbox_attached_ = false;
    bool status_attached_ = false;
    bool seed_needed_ = true;
    bool loaded_ = false;
    bool refreshing_ = false;
};

}  // namespace settings::sections::network
