
/*
 * Gathers recorded battery levels from one of two sources: the system power services when the
 * chosen backend is real, otherwise the "battery" object of the device store. A failed history
 * read is logged as a warning and gives an empty list, while a missing battery, or a store without
 * a history, gives an empty list silently.
 */
#include <vyrn_rt/log.h>

#include <device/json.hpp>
#include <device/store.hpp>
#include <sysbridge/power_system.hpp>
#include <vyrn_power_mgmt/history.hpp>

namespace vyrn_power_mgmt::history {

std::vector<BatterySample> load_battery_history() {
    namespace system = sysbridge::power_system;
    const auto via = system::chosen();
    if (via.unavailable()) return {};
    if (via.real()) {
        auto devices = system::devices();
        const auto* b = devices ? system::system_battery(*devices) : nullptr;
        // A failed device query and a device list without a system battery both end here.
        if (!b) return {};
        auto levels = system::charge_history(b->path);
        if (!levels) {
            vyrn_rt::log::warn("vyrn::power", "battery history is unavailable",
                               {{"error", levels.error()}});
            return {};
        }
        std::vector<BatterySample> out;
        for (auto l : *levels) out.push_back(BatterySample{l});
        return out;
    }
    auto& store = device::store();
    // The fault check comes before the read, so a set fault hides even a valid stored history.
    if (auto f = store.fault("power_mgmt.load_battery_history")) {
        vyrn_rt::log::warn("vyrn::power", "battery history is unavailable", {{"error", *f}});
        return {};
    }
    auto r = store.read([](const device::Json& doc) {
        std::vector<BatterySample> out;
        auto b = doc.find("battery");
        if (b == doc.end() || !b->is_object()) return out;
        auto h = b->find("history");
        if (h == b->end() || !h->is_array()) return out;
        for (const auto& s : *h) {
            // A sample with a level outside 0-100 is a recording error: skip it.
            if (!s.is_object()) continue;
            auto level = s.find("level");
            if (level == s.end() || !level->is_number_integer()) continue;
            // The signed type keeps a stored -3 negative, so the range check drops it before the
            // cast to unsigned.
            const auto v = level->get<long long>();
            if (v < 0 || v > 100) continue;
            out.push_back(BatterySample{static_cast<std::uint32_t>(v)});
        }
        return out;
    });
    if (!r) {
        vyrn_rt::log::warn("vyrn::power", "battery history is unavailable", {{"error", r.error()}});
        return {};
    }
    return std::move(*r);
}

}  // namespace vyrn_power_mgmt::history
