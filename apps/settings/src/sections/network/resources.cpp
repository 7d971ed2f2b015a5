// The Network section: Wi-Fi power and the network commands.
#include "sections/network/resources.h"

#include <string>
#include <utility>
#include <vector>

#include "resources/device_common.h"
#include "sections/network/operation.h"

namespace settings::sections::network {

// The function static gives the process one shared snapshot, made on the first call. Callers get a
// reference to it, so validate_operation sees what was last kept here and does not read the device
// itself.
panes::LiveSnapshot<WiredRead>& kept_wired() {
    static panes::LiveSnapshot<WiredRead> kept([] { return sysbridge::network::get_wired(); },
                                               panes::component_source("NETWORK"));
    return kept;
}

using namespace device_sections;

vyrn_actions::Resource network_section_resource() {
    Resource r("settings.section:network", "settings.section", "Network");
    // with_action is called on the moved-from resource and its result assigned back, so r is
    // usable again after each statement.
    r = std::move(r).with_action(switch_action<NetworkOperation>(
        "wifi", "Set Wi-Fi power", [](bool on) { return NetworkOperation::SetWifiEnabled{on}; },
        {"device-local", "network", "hardware"}));
    // The wired switch's own binding; the two commands below stay for callers that name the
    // direction.
    r = std::move(r).with_action(switch_action<NetworkOperation>(
        "wired", "Set wired networking",
        [](bool on) { return NetworkOperation::SetWiredEnabled{on}; },
        {"device-local", "network", "hardware"}));

    // The fixed commands carry these two tags, without the "hardware" tag of the switches above.
    const std::vector<std::string> tags{"device-local", "network"};
    using N = NetworkOperation;
    // Each row binds an id to a title and a complete operation, so the direction is part of the
    // command: "enable-wired" carries SetWiredEnabled{true}, the same value the "wired" switch
    // makes when it is given on = true.
    const std::pair<const char*, std::pair<const char*, NetworkOperation>> commands[] = {
        {"refresh", {"Refresh network list", N::Refresh{}}},
        {"run-diagnostics", {"Run network diagnostics", N::RunDiagnostics{}}},
        {"enable-wired", {"Enable wired networking", N::SetWiredEnabled{true}}},
        {"disable-wired", {"Disable wired networking", N::SetWiredEnabled{false}}},
        {"enable-airplane-mode", {"Enable airplane mode", N::SetAirplaneMode{true}}},
        {"disable-airplane-mode", {"Disable airplane mode", N::SetAirplaneMode{false}}},
        {"enable-hotspot", {"Enable hotspot", N::SetHotspot{true}}},
        {"disable-hotspot", {"Disable hotspot", N::SetHotspot{false}}},
        {"enable-mobile-broadband", {"Enable mobile broadband", N::SetMobileBroadband{true}}},
        {"disable-mobile-broadband", {"Disable mobile broadband", N::SetMobileBroadband{false}}},
    };
    for (const auto& [id, rest] : commands)
        add(r, fixed_action(id, rest.first, rest.second, true, tags));
    return r;
}

// Builds the whole section resource again on each call and looks the id up in it, so a binding
// follows the actions defined above without a second list to maintain.
std::optional<vyrn_actions::ActionBinding<bool>> bind_network_action(std::string_view action_id) {
    return bind_switch_action(network_section_resource(), action_id);
}

}  // namespace settings::sections::network
