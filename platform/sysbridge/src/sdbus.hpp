#pragma once
// What the system-bus backends share beside sdbus_common.hpp's handles and error: a connection
// bounded in time and readers of variant values.
// Private to this module. sd-bus connections belong to one thread: each call opens its own.

#include <fmt/format.h>
#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <string>

#include "sdbus_common.hpp"
#include "vyrn_rt/watchdog.h"

namespace sysbridge::sdbus {

using Bus = BusPtr;
using ErrorGuard = Error;

// "<service>: <the error's message>", else the errno text.
inline std::string describe(const char* service, int r, const sd_bus_error& e) {
    if (e.message && *e.message) return fmt::format("{}: {}", service, e.message);
    return fmt::format("{}: {}", service, std::strerror(-r));
}

// The service has no owner on the bus (not installed, not running, not activatable).
inline bool is_absent(const sd_bus_error& e) {
    return sd_bus_error_has_name(&e, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
           sd_bus_error_has_name(&e, SD_BUS_ERROR_NAME_HAS_NO_OWNER);
}

// A connection to the system bus whose method calls wait at most `limit_usec`.
inline std::expected<Bus, std::string> system_bus(std::uint64_t limit_usec,
                                                  const char* service = "a system service") {
    vyrn_rt::ServiceCall marker("system bus", service);
    sd_bus* raw = nullptr;
    int r = sd_bus_open_system(&raw);
    if (r < 0 || !raw)
        return std::unexpected(
            fmt::format("the system bus cannot be reached: {}", std::strerror(-r)));
    Bus bus(raw);
    sd_bus_set_method_call_timeout(bus.get(), limit_usec);
    return bus;
}

// Reads a basic value of the variant the message is at; skips a variant of any other type.
template <class T>
bool read_variant(sd_bus_message* m, char type, T& out) {
    const char* contents = nullptr;
    if (sd_bus_message_peek_type(m, nullptr, &contents) < 0 || !contents || contents[0] != type ||
        contents[1] != '\0') {
        sd_bus_message_skip(m, "v");
        return false;
    }
    const char sig[2] = {type, '\0'};
    if (sd_bus_message_enter_container(m, 'v', sig) < 0) return false;
    bool ok = sd_bus_message_read_basic(m, type, &out) >= 0;
    sd_bus_message_exit_container(m);
    return ok;
}

inline bool read_string_variant(sd_bus_message* m, std::string& out) {
    const char* s = nullptr;
    if (!read_variant(m, 's', s) || !s) return false;
    out = s;
    return true;
}

inline bool read_bool_variant(sd_bus_message* m, bool& out) {
    int b = 0;
    if (!read_variant(m, 'b', b)) return false;
    out = b != 0;
    return true;
}

}  // namespace sysbridge::sdbus
