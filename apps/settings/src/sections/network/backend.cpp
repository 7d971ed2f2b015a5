// What the Network pane reads and changes, and the job bodies that run off the UI thread.

#include <exception>
#include <string>
#include <utility>

#include "portalkit_xdg/portal.h"
#include "sections/network/model.h"
#include "sections/network/resources.h"
#include "settings/overloaded.h"

namespace settings::sections::network {

// Gives the Network pane its backend: a table of calls into the system, one pass that gathers
// their answers into a snapshot, and functions that send a change or open the sign-in page.
// NetworkPlatform::real fills the table, and the other functions take it as a parameter, so they
// work with whatever calls it holds. Apart from the dispatcher, which must be set before
// run_action, they test an entry before calling it, and an absent one gives a default or an error
// text. Wired state is also shared through kept_wired(): a read publishes to it, a switch marks it
// stale.
std::string_view connectivity_label(std::uint8_t connectivity) {
    switch (connectivity) {
        case net::kConnectivityOffline:
            return "Offline";
        case net::kConnectivitySignInRequired:
            return "Sign-in required";
        case net::kConnectivityLimited:
            return "Limited connectivity";
        case net::kConnectivityFull:
            return "Connected to the internet";
        default:
            return "Connectivity not checked";
    }
}

// The switch has no default, so a compiler can warn when a new kind is left out. A value outside
// the enumerators reaches the last return and reads as "airplane", the same fallback run_action
// takes for SetRadio.
std::string_view radio_word(RadioKind kind) {
    switch (kind) {
        case RadioKind::Airplane:
            return "airplane";
        case RadioKind::Hotspot:
            return "hotspot";
        case RadioKind::Mobile:
            return "mobile";
    }
    return "airplane";
}

// The lambdas capture nothing, so the table keeps no reference to this function's locals. The
// dispatcher is the exception to the forwarding: it is obtained once, here, and kept.
NetworkPlatform NetworkPlatform::real() {
    NetworkPlatform p;
    p.dispatcher = sysbridge::os_dispatcher_or_default();
    p.unavailable = [] { return net::unavailable(); };
    p.list_wifi = [] { return net::list_wifi_networks(); };
    p.list_vpn = [] { return net::list_vpn_connections(); };
    p.find_tool = sysbridge::tool_intent::find_tool;
    p.open_tool = [](const sysbridge::tool_intent::ToolRequest& r) {
        return sysbridge::tool_intent::open_tool(r);
    };
    p.list_profiles = [] { return net::list_saved_network_profiles(); };
    p.list_hotspot_clients = [] { return net::list_hotspot_clients(); };
    p.stored_hotspot = [] { return net::stored_hotspot(); };
    p.get_wired = [] {
        // The stamp must be taken before the query. Taken after it, a reading begun before a
        // switch marked the store stale would carry a stamp from after that mark.
        const auto stamp = kept_wired().stamp();
        auto wired = net::get_wired();
        // Published as it came, without testing whether the read succeeded, and by copy, because
        // the caller still gets the same result.
        kept_wired().publish(wired, stamp);
        return wired;
    };
    p.get_radio_state = [] { return net::get_radio_state(); };
    p.get_wifi = [] { return net::get_wifi(); };
    p.get_connectivity = [] { return net::get_connectivity(); };
    p.profile_settings = [](std::string_view id) { return net::connection_profile_settings(id); };
    p.list_sims = [] { return sysbridge::modem::list_mobile_sims(); };
    p.diagnostics = [] { return net::connection_diagnostics(); };
    p.set_autoconnect = [](std::string_view id, bool on) {
        return net::set_network_autoconnect(id, on);
    };
    p.forget = [](std::string_view id) { return net::forget_network_profile(id); };
    p.captive_portal_uri = [] { return net::captive_portal_uri(); };
    p.open_uri = [](std::string_view uri) -> Status {
        auto r = portalkit_xdg::open_uri(uri);
        // Status carries only a text on failure, so the portal error is reduced to its message.
        if (!r) return std::unexpected(r.error().message);
        return {};
    };
    p.continuity = [](const vyrn_ui::collaboration::broker::ContinuityRequest& request) {
        return vyrn_ui::collaboration::broker::wifi_continuity_command(request);
    };
    p.configure_hotspot = [](const net::HotspotConfiguration& c) {
        return net::configure_hotspot(c);
    };
    p.configure_ipv4 = [](std::string_view id, const net::Ipv4Configuration& c) {
        return net::configure_ipv4(id, c);
    };
    p.configure_policy = [](std::string_view id, const net::ConnectionPolicyPatch& patch) {
        return net::configure_connection_policy_patch(id, patch);
    };
    p.create_mobile_profile = [](std::string_view name, std::string_view apn) {
        return net::create_mobile_profile(name, apn);
    };
    p.unlock_sim = [](std::string_view id, std::string_view pin) {
        return sysbridge::modem::unlock_mobile_sim_on(id, pin);
    };
    p.connect_enterprise = [](const net::EnterpriseWifiConfig& c, std::string_view password) {
        return net::connect_enterprise_wifi(c, password);
    };
    // Three outcomes: a path, an empty optional when nothing was chosen, or an error text.
    p.choose_ca = []() -> CaChoice {
        auto files = portalkit_xdg::FileChooser::open("Choose organization CA certificate");
        if (!files) {
            // Closing the chooser is no failure, so it must be told apart before the general error
            // below, or a cancel would be reported as one.
            if (files.error().kind == portalkit_xdg::PortalError::Kind::Cancelled)
                return std::optional<std::string>();
            return std::unexpected(files.error().display());
        }
        // A choice without a path on this computer counts as no choice. Only the first file is
        // used.
        if (files->empty() || !files->front().local_path) return std::optional<std::string>();
        return std::optional<std::string>(files->front().local_path->string());
    };
    return p;
}

std::expected<std::vector<net::VpnConnection>, std::string> load_vpn_connections(
    const NetworkPlatform& platform) {
    // No lister means no VPN connections, not an error, whereas an error from the lister itself is
    // passed on.
    if (!platform.list_vpn) return std::vector<net::VpnConnection>{};
    return platform.list_vpn();
}

// Runs the queries one after another on the calling thread. A query that fails by value costs only
// its own field, while one that throws discards the whole snapshot. `read_sims` also decides
// whether the stored hotspot is read.
NetworkSnapshot read_snapshot(const NetworkPlatform& p, bool read_sims) {
    NetworkSnapshot s;
    try {
        if (p.unavailable) {
            // When the service is missing nothing else is asked: the snapshot holds the reason and
            // otherwise its initial values.
            if (auto missing = p.unavailable()) {
                s.unavailable = std::move(missing);
                return s;
            }
        }
        // Kept local until the per-profile settings are read below, then moved into the snapshot.
        // A failed read leaves the list empty, so that loop has nothing to ask for.
        std::vector<net::SavedNetworkProfile> profiles;
        if (p.list_profiles) {
            if (auto r = p.list_profiles()) profiles = std::move(*r);
        }
        // The empty braces make a successful result with no networks, so an absent lister is not
        // shown as a failed one.
        s.wifi = p.list_wifi ? p.list_wifi()
                             : std::expected<std::vector<net::WifiNetwork>, std::string>{};
        // Wi-Fi power is read every time: airplane mode and other programs change it. One that
        // cannot be read is left unknown, never taken for on.
        if (p.get_wifi) {
            if (auto r = p.get_wifi()) s.wifi_enabled = *r;
        }
        if (read_sims && p.list_sims) {
            auto r = p.list_sims();
            // A failed read stores an empty list, while without `read_sims` the field is not
            // touched at all.
            s.sims = r ? std::move(*r) : std::vector<sysbridge::modem::MobileSim>{};
        }
        if (p.get_wired) {
            if (auto r = p.get_wired()) s.wired = std::move(*r);
        }
        if (p.get_radio_state) {
            if (auto r = p.get_radio_state()) s.radio = *r;
        }
        if (p.get_connectivity) {
            auto r = p.get_connectivity();
            s.connectivity = r ? *r : net::kConnectivityNotChecked;
        }
        if (p.profile_settings) {
            for (const auto& profile : profiles) {
                // A profile whose settings cannot be read gets no entry, which keeps it distinct
                // from one read with default values.
                if (auto r = p.profile_settings(profile.connection_id))
                    s.profile_settings.emplace(profile.connection_id, std::move(*r));
            }
        }
        s.profiles = std::move(profiles);
        if (p.list_hotspot_clients) s.hotspot_clients = p.list_hotspot_clients();
        // The form starts from the stored hotspot; later it holds what the person applied.
        if (read_sims && p.stored_hotspot)
            if (auto r = p.stored_hotspot()) s.stored_hotspot = std::move(*r);
        s.vpn = load_vpn_connections(p);
    } catch (const std::exception& e) {
        // Starts over with a fresh snapshot, so the fields read before the exception are dropped
        // and only the Wi-Fi error is set.
        NetworkSnapshot failed;
        failed.wifi = std::unexpected("the network query stopped: " + std::string(e.what()));
        return failed;
    }
    return s;
}

// The result is inverted from the usual: nullopt means the page was opened, and a string is the
// reason it was not.
std::optional<std::string> open_sign_in_page(const NetworkPlatform& p) {
    if (!p.captive_portal_uri || !p.open_uri) return std::string("sign-in is not available");
    try {
        auto uri = p.captive_portal_uri();
        if (!uri) return uri.error();
        // Only a web address ever reaches the browser.
        if (!portalkit_xdg::is_openable_web_address(*uri))
            return "bad url: " + std::string(portalkit_xdg::kOnlyWeb);
        if (auto opened = p.open_uri(*uri); !opened)
            return "could not open browser through the desktop portal: " + opened.error();
    } catch (const std::exception& e) {
        return "the lookup task stopped: " + std::string(e.what());
    }
    return std::nullopt;
}

// The dispatcher is dereferenced before the action is looked at, so it must be set even for
// actions that go through the table. std::visit needs one handler per alternative, all with the
// same return type, so a new action does not compile until it is handled here. Handlers that
// return either an error or a call's result spell out Status, since the two could not be deduced
// as one type.
Status run_action(const NetworkPlatform& p, const NetworkAction& a) {
    auto& d = *p.dispatcher;
    return std::visit(
        overloaded{
            [&](const action::SetWifi& x) { return d.set_wifi(x.enabled); },
            [&](const action::SetWired& x) {
                auto set = d.set_wired(x.enabled);
                // Marked after the switch and whatever its result, so a failed attempt also makes
                // the kept reading stale.
                kept_wired().mark_stale();
                return set;
            },
            [&](const action::SetRadio& x) {
                switch (x.kind) {
                    case RadioKind::Hotspot:
                        return d.set_hotspot(x.enabled);
                    case RadioKind::Mobile:
                        return d.set_mobile_broadband(x.enabled);
                    case RadioKind::Airplane:
                        // Airplane leaves the switch for the return below, which also catches a
                        // value outside the enumerators.
                        break;
                }
                return d.set_airplane_mode(x.enabled);
            },
            [&](const action::SetVpn& x) { return d.set_vpn_connection(x.name, x.connect); },
            [&](const action::SetAutoconnect& x) -> Status {
                if (!p.set_autoconnect) return std::unexpected(std::string("not supported"));
                return p.set_autoconnect(x.id, x.enabled);
            },
            [&](const action::Forget& x) -> Status {
                if (!p.forget) return std::unexpected(std::string("not supported"));
                return p.forget(x.id);
            },
            [&](const action::ConfigureHotspot& x) -> Status {
                if (!p.configure_hotspot) return std::unexpected(std::string("not supported"));
                return p.configure_hotspot(x.config);
            },
            [&](const action::ConfigureIpv4& x) -> Status {
                if (!p.configure_ipv4) return std::unexpected(std::string("not supported"));
                return p.configure_ipv4(x.id, x.config);
            },
            [&](const action::ConfigurePolicy& x) -> Status {
                if (!p.configure_policy) return std::unexpected(std::string("not supported"));
                return p.configure_policy(x.id, x.patch);
            },
        },
        a.value);
}

}  // namespace settings::sections::network
