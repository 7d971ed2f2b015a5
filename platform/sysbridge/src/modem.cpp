/*
 * Lists the SIM cards of the mobile modem and unlocks one with its PIN, on whichever backend is in
 * charge. Both calls ask detail::route first: an error ends the call, true hands it to the
 * modemmanager functions, and false works on the simulated device's JSON document, under "modem".
 * Listing goes through read_op and unlocking through update_op, which also writes down the
 * attempts that a wrong PIN uses up.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <sysbridge/modem.hpp>
#include <sysbridge/networkmanager.hpp>

#include "device_call.hpp"
#include "modemmanager.hpp"
#include "route.hpp"

namespace sysbridge::modem {

using detail::bool_or;
using detail::find_by;
using detail::Json;
using detail::opt_str;
using detail::str_or;

namespace {
std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }
// Stands in for a missing "attempts_left", and is the count written back once the right PIN is
// given.
constexpr unsigned kPinAttempts = 3;
}  // namespace

std::expected<std::vector<MobileSim>, std::string> list_mobile_sims() {
    // Beside NetworkManager the SIMs are ModemManager's; the simulated modem is not this
    // machine's.
    auto nm = detail::route(networkmanager::chosen());
    // The route has three outcomes: an error saying what is missing, true for ModemManager, false
    // for the simulated modem below.
    if (!nm) return fail(nm.error());
    if (*nm) return modemmanager::list_mobile_sims();
    return detail::read_op("modem.list_mobile_sims",
                           [](const Json& d) -> std::expected<std::vector<MobileSim>, std::string> {
                               const Json& m = d.value("modem", Json::object());
                               // No modem is an error, while a modem without SIMs gives an empty
                               // list, so a caller can tell the two apart.
                               if (!bool_or(m, "present"))
                                   return fail("this device has no mobile broadband modem");
                               std::vector<MobileSim> out;
                               for (const auto& s : m.value("sims", Json::array())) {
                                   MobileSim r;
                                   r.identifier = str_or(s, "identifier");
                                   r.label = str_or(s, "label", r.identifier);
                                   r.operator_name = opt_str(s, "operator");
                                   r.locked = bool_or(s, "locked");
                                   // The count is filled in for a locked SIM; for an unlocked one
                                   // it stays unset.
                                   if (r.locked)
                                       r.pin_attempts_left = s.value("attempts_left", kPinAttempts);
                                   out.push_back(std::move(r));
                               }
                               return out;
                           });
}

std::expected<void, std::string> unlock_mobile_sim_on(std::string_view identifier,
                                                      std::string_view pin) {
    // Checked before a backend is chosen, so a malformed PIN such as "12a4" costs no attempt on
    // either. The unsigned char matters: isdigit is undefined for negative values.
    if (pin.size() < 4 || pin.size() > 8 ||
        !std::all_of(pin.begin(), pin.end(), [](unsigned char c) { return std::isdigit(c); }))
        return fail("a SIM PIN has 4 to 8 digits");
    auto nm = detail::route(networkmanager::chosen());
    if (!nm) return fail(nm.error());
    if (*nm) return modemmanager::unlock_mobile_sim_on(identifier, pin);
    // The callback's value is the error to report after the change is written: a
    // wrong PIN uses up an attempt even though the call fails, as on a real SIM.
    auto r = detail::update_op(
        "modem.unlock_mobile_sim_on",
        [&](Json& d) -> std::expected<std::optional<std::string>, std::string> {
            Json& m = d["modem"];
            if (!bool_or(m, "present")) return fail("this device has no mobile broadband modem");
            // Points into the document, so the writes through it below change the stored SIM.
            Json* sim = find_by(m["sims"], "identifier", identifier);
            if (!sim) return fail(fmt::format("SIM {} was not found", identifier));
            if (!bool_or(*sim, "locked")) return fail("this SIM is not locked");
            unsigned left = sim->value("attempts_left", kPinAttempts);
            if (left == 0)
                return fail("this SIM is blocked; unlock it with its PUK from the carrier");
            // With 3 attempts left, a wrong PIN stores 2 and reports "2 attempts left"; with 1
            // left it stores 0, and later calls stop at the blocked check above.
            if (pin != str_or(*sim, "pin")) {
                (*sim)["attempts_left"] = --left;
                if (left == 0)
                    return std::optional<std::string>(
                        "wrong PIN; the SIM is now blocked and needs its PUK");
                return std::optional<std::string>(
                    fmt::format("wrong PIN; {} attempt{} left", left, left == 1 ? "" : "s"));
            }
            (*sim)["locked"] = false;
            (*sim)["attempts_left"] = kPinAttempts;
            // An empty optional means there is nothing to report: the SIM is unlocked and its
            // count is full again.
            return std::optional<std::string>();
        });
    // Two layers of failure: the outer error is a refusal such as an unknown SIM, the inner text
    // is a wrong PIN whose used attempt has been written.
    if (!r) return fail(std::move(r.error()));
    if (*r) return fail(std::move(**r));
    return {};
}

}  // namespace sysbridge::modem
