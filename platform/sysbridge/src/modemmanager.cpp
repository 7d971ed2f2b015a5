// SIM cards from ModemManager on the system bus (sd-bus): the modems of its object manager,
// each modem's Sim, and SendPin on a SIM it lists. Used beside NetworkManager.

#include "modemmanager.hpp"

#include <fmt/format.h>
#include <systemd/sd-bus.h>

#include <cstring>
#include <map>
#include <memory>

#include "sdbus_common.hpp"
#include "vyrn_rt/watchdog.h"

namespace sysbridge::modemmanager {

namespace {

using Status = std::expected<void, std::string>;

constexpr const char* kService = "org.freedesktop.ModemManager1";
constexpr const char* kRoot = "/org/freedesktop/ModemManager1";
constexpr const char* kModem = "org.freedesktop.ModemManager1.Modem";
constexpr const char* kSim = "org.freedesktop.ModemManager1.Sim";
// ModemManager's number for the SIM PIN lock. It is compared with UnlockRequired and is also the
// key of the PIN's entry in UnlockRetries.
constexpr std::uint32_t kLockSimPin = 2;
// Five seconds in microseconds, the unit sd-bus takes. It bounds one method call, so an operation
// made of several calls can take longer.
constexpr std::uint64_t kTimeoutUsec = 5'000'000;

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

using sdbus::BusPtr;
using sdbus::Error;
using sdbus::Msg;

std::string describe(const sd_bus_error& e, int r) { return sdbus::describe(e, r, "ModemManager"); }

std::expected<BusPtr, std::string> open_bus() {
    vyrn_rt::ServiceCall marker("system bus", "ModemManager");
    sd_bus* raw = nullptr;
    int r = sd_bus_open_system(&raw);
    // sd-bus returns a negative errno, so the sign is turned round for strerror.
    if (r < 0 || !raw)
        return fail(fmt::format("cannot reach the system bus ({})", std::strerror(-r)));
    sd_bus_set_method_call_timeout(raw, kTimeoutUsec);
    return BusPtr(raw);
}

struct ModemInfo {
    std::string sim;  // the SIM object, "/" for none
    // Which lock the modem waits for; 0 until the property has been read. The retries below map a
    // kind of lock to the attempts left for it.
    std::uint32_t unlock_required = 0;
    std::map<std::uint32_t, std::uint32_t> retries;
};

// Reads a Modem interface's properties a{sv}: Sim, UnlockRequired, UnlockRetries.
bool read_modem(sd_bus_message* m, ModemInfo& out) {
    // Containers must be left in the reverse order they were entered, and each value read or
    // skipped in full, or the next read starts at the wrong place. A false return gives up on the
    // whole message.
    if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return false;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        if (sd_bus_message_read(m, "s", &key) < 0 || !key) return false;
        std::string_view k = key;
        if (k == "Sim") {
            const char* p = nullptr;
            if (sd_bus_message_read(m, "v", "o", &p) < 0) return false;
            // The key and path pointers belong to the message, so the path is copied into the
            // string here.
            out.sim = p ? p : "/";
        } else if (k == "UnlockRequired") {
            if (sd_bus_message_read(m, "v", "u", &out.unlock_required) < 0) return false;
        } else if (k == "UnlockRetries") {
            // The value is an array inside a variant, hence two containers to enter and two to
            // exit. A PIN entry of {2, 3} becomes retries[2] = 3.
            if (sd_bus_message_enter_container(m, 'v', "a{uu}") < 0 ||
                sd_bus_message_enter_container(m, 'a', "{uu}") < 0)
                return false;
            std::uint32_t lock = 0, left = 0;
            while (sd_bus_message_read(m, "{uu}", &lock, &left) > 0) out.retries[lock] = left;
            sd_bus_message_exit_container(m);
            // The outer exit leaves the variant; the exit after the branches then leaves the
            // dictionary entry.
            sd_bus_message_exit_container(m);
        } else if (sd_bus_message_skip(m, "v") < 0) {
            return false;
        }
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    return true;
}

// Every modem (object path → what it says), from the object manager.
std::expected<std::map<std::string, ModemInfo>, std::string> modems(sd_bus* bus) {
    Error err;
    sd_bus_message* raw = nullptr;
    int r = sd_bus_call_method(bus, kService, kRoot, "org.freedesktop.DBus.ObjectManager",
                               "GetManagedObjects", &err.e, &raw, "");
    if (r < 0) return fail(describe(err.e, r));
    // Takes over the reply, so it is released on each return below.
    Msg reply(raw);
    std::map<std::string, ModemInfo> out;
    const bool read = sdbus::read_managed_objects(
        reply.get(), [&](sd_bus_message* m, std::string_view path, std::string_view iface) {
            // The entry is made as soon as a Modem interface turns up, so a modem with few
            // properties is still listed. Other interfaces are skipped to bring the reader to the
            // next one.
            if (iface == kModem) return read_modem(m, out[std::string(path)]);
            return sd_bus_message_skip(m, "a{sv}") >= 0;
        });
    if (!read) return fail("ModemManager gave an unreadable list of modems");
    return out;
}

// Reads one text property of a SIM. A failed call gives an empty string, so a SIM that withholds
// its operator or number can still be listed.
std::string string_property(sd_bus* bus, const std::string& path, const char* name) {
    Error err;
    char* out = nullptr;
    if (sd_bus_get_property_string(bus, kService, path.c_str(), kSim, name, &err.e, &out) < 0)
        return {};
    std::string s = out ? out : "";
    // sd-bus allocates the string for the caller, who has to free it once it is copied.
    std::free(out);
    return s;
}

}  // namespace

std::expected<std::vector<modem::MobileSim>, std::string> list_mobile_sims() {
    auto bus = open_bus();
    if (!bus) return fail(bus.error());
    auto all = modems(bus->get());
    if (!all) return fail(all.error());
    std::vector<modem::MobileSim> out;
    for (const auto& [path, info] : *all) {
        // D-Bus has no null object path, so "/" means no SIM; an empty string means the modem did
        // not report the property.
        if (info.sim.empty() || info.sim == "/") continue;
        modem::MobileSim s;
        // The SIM's object is its identifier: unlocking goes back to exactly that object.
        s.identifier = info.sim;
        const std::string iccid = string_property(bus->get(), info.sim, "SimIdentifier");
        const std::string op = string_property(bus->get(), info.sim, "OperatorName");
        if (!op.empty()) s.operator_name = op;
        // The operator's name is preferred, then "SIM " with the card number, and last the object
        // path, so the label is not left empty.
        s.label = !op.empty() ? op : !iccid.empty() ? "SIM " + iccid : info.sim;
        // Locked here means waiting for the SIM PIN, the code that SendPin takes.
        s.locked = info.unlock_required == kLockSimPin;
        if (s.locked) {
            auto it = info.retries.find(kLockSimPin);
            // Without a reported count the field stays unset rather than showing a made-up number.
            if (it != info.retries.end()) s.pin_attempts_left = it->second;
        }
        out.push_back(std::move(s));
    }
    return out;
}

std::expected<void, std::string> unlock_mobile_sim_on(std::string_view identifier,
                                                      std::string_view pin) {
    auto bus = open_bus();
    if (!bus) return fail(bus.error());
    auto all = modems(bus->get());
    if (!all) return fail(all.error());
    // Only a SIM that ModemManager lists is ever sent a PIN.
    const std::string* modem_path = nullptr;
    // Points at a key inside the map in `all`, which has to stay alive until the count is looked
    // up again after a wrong PIN.
    for (const auto& [path, info] : *all)
        if (info.sim == identifier) modem_path = &path;
    if (!modem_path) return fail(fmt::format("SIM {} was not found", identifier));

    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_method_call(bus->get(), &raw, kService,
                                           std::string(identifier).c_str(), kSim, "SendPin");
    if (r < 0) return fail("could not build the unlock request");
    Msg call(raw);
    // Has sd-bus erase the message's memory when it is freed, because it carries the PIN.
    sd_bus_message_sensitive(call.get());
    // A string_view need not end in a zero byte, which the "s" argument requires. The copy is
    // wiped as soon as the message holds the PIN, before the result is checked, so a failed append
    // wipes it too.
    std::string copy(pin);
    r = sd_bus_message_append(call.get(), "s", copy.c_str());
    ::explicit_bzero(copy.data(), copy.size());
    if (r < 0) return fail("could not build the unlock request");
    Error err;
    sd_bus_message* reply = nullptr;
    r = sd_bus_call(bus->get(), call.get(), 0, &err.e, &reply);
    if (reply) sd_bus_message_unref(reply);
    if (r >= 0) return {};
    // Only the end of the error's name is compared, so the namespace in front of it does not
    // matter. Other failures are reported in ModemManager's words, without asking for the count.
    const bool wrong = err.e.name && std::string_view(err.e.name).ends_with("IncorrectPassword");
    if (!wrong) return fail(describe(err.e, r));
    // How many attempts the SIM has now.
    auto after = modems(bus->get());
    // The count belongs to the modem, so it is looked up by the modem's path in a fresh list; the
    // one read before the attempt is out of date. If the list, the modem or its PIN entry is
    // missing now, the plain message at the end is used.
    if (after)
        if (auto it = after->find(*modem_path); it != after->end())
            if (auto left = it->second.retries.find(kLockSimPin);
                left != it->second.retries.end()) {
                // A count of 2 reads "2 attempts left" and 1 reads "1 attempt left"; 0 means the
                // PIN no longer helps.
                if (left->second == 0)
                    return fail("wrong PIN; the SIM is now blocked and needs its PUK");
                return fail(fmt::format("wrong PIN; {} attempt{} left", left->second,
                                        left->second == 1 ? "" : "s"));
            }
    return fail("wrong PIN");
}

}  // namespace sysbridge::modemmanager
