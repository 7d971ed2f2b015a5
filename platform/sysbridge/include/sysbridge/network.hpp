#pragma once
// Network service: Wi-Fi, wired, VPN, hotspot, airplane mode, mobile broadband,
// enterprise Wi-Fi, saved profiles with their IPv4 and policy settings, captive
// portal, connectivity and diagnostics. Every call is safe from any thread; the
// slow ones (Wi-Fi and enterprise connect) block for the length of the attempt.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sysbridge::network {

struct WifiNetwork {
    std::string name;  // SSID
    bool secured = false;
    std::uint8_t connection_state = 0;  // 0 not connected, 1 connected
    std::optional<std::uint8_t>
        security_kind;  // 0 WPA/WPA2-Personal, 1 WPA3-Personal; none for open and 802.1X
    std::uint8_t signal_bucket = 0;  // 0 (weak) to 3 (strong)
};

inline constexpr std::string_view kEthernetType = "802-3-ethernet";
inline constexpr std::string_view kWirelessType = "802-11-wireless";

struct SavedNetworkProfile {
    std::string name;
    std::string connection_id;
    std::string connection_type;  // kEthernetType or kWirelessType
    bool autoconnect = false;
};

struct HotspotClient {
    std::string name;
    std::optional<std::int32_t> signal;  // dBm
};

struct VpnConnection {
    std::string name;
    bool active = false;
};

struct WiredDevice {
    bool enabled = false;
    std::optional<std::string> interface_name;
    std::optional<std::string> connection_name;
    std::optional<std::string> ipv4_address;
};

// Six one-byte fields, each 0 or 1.
struct RadioState {
    std::uint8_t airplane_mode = 0;
    std::uint8_t mobile_broadband_available = 0;
    std::uint8_t mobile_broadband_enabled = 0;
    std::uint8_t hotspot_active = 0;
    std::uint8_t spare1 = 0;
    std::uint8_t spare2 = 0;
};

// get_connectivity() values.
inline constexpr std::uint8_t kConnectivityNotChecked = 0;
inline constexpr std::uint8_t kConnectivityOffline = 1;
inline constexpr std::uint8_t kConnectivitySignInRequired = 2;
inline constexpr std::uint8_t kConnectivityLimited = 3;
inline constexpr std::uint8_t kConnectivityFull = 4;

// Metered codes: 0 automatic, 1 metered, 2 unmetered, 255 unknown (or unchanged in a patch).
// MAC policy codes: 0 permanent, 1 random each connection, 2 stable per network, 255
// unknown/unchanged.
inline constexpr std::uint8_t kUnknownOrUnchanged = 255;

struct Ipv4Configuration {
    bool automatic = true;
    std::vector<std::string> addresses;  // "address/prefix"
    std::optional<std::string> gateway;
    std::vector<std::string> dns;
};

struct ProxySetting {
    enum class Kind { None, Url, Unreadable };
    Kind kind = Kind::None;
    std::string url;  // when kind == Url
};

struct ConnectionProfileSettings {
    std::optional<Ipv4Configuration> ipv4;  // none: method unsupported or unreadable
    ProxySetting proxy;
    std::uint8_t metered = kUnknownOrUnchanged;
    std::uint8_t mac_policy = kUnknownOrUnchanged;
};

struct ProxyPatch {
    enum class Kind { Unchanged, Clear, Set };
    Kind kind = Kind::Unchanged;
    std::string url;  // when kind == Set
};

struct ConnectionPolicyPatch {
    std::uint8_t metered = kUnknownOrUnchanged;
    std::uint8_t mac_policy = kUnknownOrUnchanged;
    ProxyPatch proxy;
    ConnectionProfileSettings current;  // the profile's other values as the caller read them
};

struct ConnectionDiagnostics {
    std::string service_state;
    std::uint8_t connectivity = kConnectivityNotChecked;
    std::optional<std::string> device;
    std::optional<std::string> address;
    std::optional<std::string> gateway;
    std::vector<std::string> dns;
    std::vector<std::string> notes;
};

// Band: 0 automatic, 1 2.4 GHz, 2 5 GHz.
struct HotspotConfiguration {
    std::string ssid;
    std::string password;  // empty: open hotspot
    std::uint8_t band = 0;

    // SSID 1-32 bytes; password empty or 8-63 characters; known band.
    std::expected<void, std::string> validate() const;
    // "WIFI:T:WPA;S:<ssid>;P:<password>;;" (open: "WIFI:T:nopass;S:<ssid>;;"), with
    // \ ; , : " escaped by a backslash.
    std::expected<std::string, std::string> qr_payload() const;
};

// The hotspot as stored, for its form to start from. The password is empty for an open
// hotspot, and when the service would not give it (then `password_unread`).
struct StoredHotspot {
    HotspotConfiguration config;
    bool password_unread = false;
};

// EAP method: 0 PEAP, 1 TTLS, 2 TLS.
struct EnterpriseWifiConfig {
    std::string profile;
    std::string ssid;
    std::string identity;
    std::optional<std::string> anonymous_identity;
    std::string ca_certificate;  // absolute path; required
    std::uint8_t eap_method = 0;
    std::optional<std::string> phase2;
    std::optional<std::string> client_certificate;
    std::optional<std::string> private_key;
};

// Signal strength in percent as WifiNetwork::signal_bucket: 75 and more 3, 50 2, 25 1, else 0.
std::uint8_t signal_bucket(int percent);

// Nothing when the calls below reach a service (the real one or the simulated device); else
// what is missing ("NetworkManager is not running"), which every call then fails with. Asks the
// service: call it off the UI thread.
std::optional<std::string> unavailable();

// Reads.
std::expected<std::vector<WifiNetwork>, std::string> list_wifi_networks();
std::expected<std::vector<SavedNetworkProfile>, std::string> list_saved_network_profiles();
// An error when the service does not report them (NetworkManager publishes no station list).
std::expected<std::vector<HotspotClient>, std::string> list_hotspot_clients();
// None when no hotspot was ever configured.
std::expected<std::optional<StoredHotspot>, std::string> stored_hotspot();
std::expected<std::vector<VpnConnection>, std::string> list_vpn_connections();
// None when the device has no wired port.
std::expected<std::optional<WiredDevice>, std::string> get_wired();
std::expected<RadioState, std::string> get_radio_state();
std::expected<bool, std::string> get_wifi();
std::expected<std::uint8_t, std::string> get_connectivity();
std::expected<ConnectionProfileSettings, std::string> connection_profile_settings(
    std::string_view id);
std::expected<ConnectionDiagnostics, std::string> connection_diagnostics();
std::expected<std::string, std::string> captive_portal_uri();

// Changes.
std::expected<void, std::string> set_wifi(bool enabled);
std::expected<void, std::string> set_wired(bool enabled);
std::expected<void, std::string> set_airplane_mode(bool enabled);
std::expected<void, std::string> set_hotspot(bool enabled);
std::expected<void, std::string> set_mobile_broadband(bool enabled);
std::expected<void, std::string> set_vpn_connection(std::string_view name, bool connect);
// The password is used for this attempt only and never stored in the clear.
std::expected<void, std::string> connect_wifi(std::string_view name,
                                              std::optional<std::string_view> password);
std::expected<void, std::string> set_network_autoconnect(std::string_view id, bool enabled);
std::expected<void, std::string> forget_network_profile(std::string_view id);
// Validates, stores and starts the hotspot.
std::expected<void, std::string> configure_hotspot(const HotspotConfiguration& config);
std::expected<void, std::string> configure_ipv4(std::string_view id,
                                                const Ipv4Configuration& config);
std::expected<void, std::string> configure_connection_policy_patch(
    std::string_view id, const ConnectionPolicyPatch& patch);
std::expected<void, std::string> create_mobile_profile(std::string_view name, std::string_view apn);
std::expected<void, std::string> connect_enterprise_wifi(const EnterpriseWifiConfig& config,
                                                         std::string_view password);

}  // namespace sysbridge::network
