#pragma once
// The network service on NetworkManager, over the system bus (sd-bus). sysbridge::network uses
// it when the backend rule chooses NetworkManager.
//
// Mapping: access points from the wireless device's GetAllAccessPoints (one entry per network
// name, the strongest; the one named by ActiveAccessPoint is connected); saved profiles from
// Settings.ListConnections and each connection's GetSettings; VPN connections are the profiles
// of type "vpn" or "wireguard", active while an active connection names them; the wired device
// is the first Ethernet device; airplane mode is Wi-Fi and mobile broadband both off.

#include <backends/backends.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sysbridge/network.hpp"

namespace sysbridge::networkmanager {

// The backend rule's choice (backends.hpp, component "network"): NetworkManager, the simulated
// device, or unavailable with what is missing.
backends::Choice chosen();

// Nothing when org.freedesktop.NetworkManager has an owner on the system bus (a quick probe);
// else "NetworkManager is not running".
std::optional<std::string> service_missing();

// ---- Mapping of replies (pure; tested with captured values) --------------------------------

// An access point's properties as NetworkManager reports them.
struct AccessPoint {
    std::vector<std::uint8_t> ssid;
    std::uint8_t strength = 0;  // percent
    std::uint32_t flags = 0;
    std::uint32_t wpa_flags = 0;
    std::uint32_t rsn_flags = 0;
};

// Key-management bits of WpaFlags/RsnFlags.
inline constexpr std::uint32_t kKeyMgmtPsk = 0x100;
inline constexpr std::uint32_t kKeyMgmt8021x = 0x200;
inline constexpr std::uint32_t kKeyMgmtSae = 0x400;
inline constexpr std::uint32_t kPrivacy = 0x1;

network::WifiNetwork wifi_network_of(const AccessPoint& ap, bool connected);
// One entry per name (the strongest, or the connected one), connected first, then by signal;
// access points without a name are left out.
std::vector<network::WifiNetwork> wifi_list_of(
    const std::vector<std::pair<AccessPoint, bool>>& points);
// NetworkManager's connectivity (0 unknown, 1 none, 2 portal, 3 limited, 4 full) as the pane's;
// anything else is "not checked".
std::uint8_t connectivity_of(std::uint32_t value);

// ---- The calls of sysbridge::network ------------------------------------------------------

std::expected<std::vector<network::WifiNetwork>, std::string> list_wifi_networks();
std::expected<std::vector<network::SavedNetworkProfile>, std::string> list_saved_network_profiles();
std::expected<std::vector<network::VpnConnection>, std::string> list_vpn_connections();
std::expected<std::optional<network::WiredDevice>, std::string> get_wired();
std::expected<network::RadioState, std::string> get_radio_state();
std::expected<bool, std::string> get_wifi();
std::expected<std::uint8_t, std::string> get_connectivity();
std::expected<network::ConnectionDiagnostics, std::string> connection_diagnostics();

std::expected<void, std::string> set_wifi(bool enabled);
std::expected<void, std::string> set_wired(bool enabled);
std::expected<void, std::string> set_airplane_mode(bool enabled);
std::expected<void, std::string> set_mobile_broadband(bool enabled);
std::expected<void, std::string> set_vpn_connection(std::string_view name, bool connect);
std::expected<void, std::string> set_network_autoconnect(std::string_view id, bool enabled);
std::expected<void, std::string> forget_network_profile(std::string_view id);
// A saved profile of that name without a new password: ActivateConnection; otherwise
// AddAndActivateConnection with the password; waits at most 45 s for activated or failed. A
// refused secret is "the password for "<name>" was not accepted".
std::expected<void, std::string> connect_wifi(std::string_view name,
                                              std::optional<std::string_view> password);
// IPv4 of a profile (methods auto and manual; others read as unsupported), its metered state,
// Wi-Fi MAC address policy and automatic proxy.
std::expected<network::ConnectionProfileSettings, std::string> connection_profile_settings(
    std::string_view id);
// Update with the profile's settings as read and its IPv4 group replaced.
std::expected<void, std::string> configure_ipv4(std::string_view id,
                                                const network::Ipv4Configuration& config);
// One access-point profile (802-11-wireless in mode ap, shared IPv4): the first one there is
// updated in place, keeping its identity, and any further ones (older versions made one per
// start) are deleted with their passwords; without one, AddConnection. Then ActivateConnection.
std::expected<void, std::string> configure_hotspot(const network::HotspotConfiguration& config);
// The access-point profile's name, band and password (GetSecrets; unread when refused).
std::expected<std::optional<network::StoredHotspot>, std::string> stored_hotspot();
// The sign-in page of a captive portal: NetworkManager's ConnectivityCheckUri fetched once,
// without following redirects; the portal's redirect target (its Location), or the check
// address itself when the portal answers it with a page of its own.
std::expected<std::string, std::string> captive_portal_uri();
// Metered, MAC policy and proxy changed with Update, each group over the settings as read.
std::expected<void, std::string> configure_connection_policy_patch(
    std::string_view id, const network::ConnectionPolicyPatch& patch);
// A gsm profile with the APN (activated when a modem is there).
std::expected<void, std::string> create_mobile_profile(std::string_view name, std::string_view apn);
// AddAndActivateConnection with wpa-eap and an 802-1x group (the CA and client files as file://
// paths, which NetworkManager reads itself); waits for activation.
std::expected<void, std::string> connect_enterprise_wifi(
    const network::EnterpriseWifiConfig& config, std::string_view password);
// Activates the saved access-point profile, or deactivates the active one.
std::expected<void, std::string> set_hotspot(bool enabled);

}  // namespace sysbridge::networkmanager
