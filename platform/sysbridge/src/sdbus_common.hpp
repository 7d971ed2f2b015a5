#pragma once
// What the sd-bus clients of this library share: owning handles for a bus and a message, an
// error that frees itself, and the text of a failed call.

#include <fmt/format.h>
#include <systemd/sd-bus.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace sysbridge::sdbus {

struct BusDeleter {
    void operator()(sd_bus* b) const { sd_bus_flush_close_unref(b); }
};
struct MsgDeleter {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using BusPtr = std::unique_ptr<sd_bus, BusDeleter>;
using Msg = std::unique_ptr<sd_bus_message, MsgDeleter>;

struct Error {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    Error() = default;
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;
    ~Error() { sd_bus_error_free(&e); }
};

// "<service> is not running", "<service> did not answer in time", the error's own message, or
// the errno text.
inline std::string describe(const sd_bus_error& e, int r, std::string_view service) {
    if (e.name) {
        std::string_view n = e.name;
        if (n == SD_BUS_ERROR_SERVICE_UNKNOWN || n == SD_BUS_ERROR_NAME_HAS_NO_OWNER)
            return fmt::format("{} is not running", service);
        if (n == SD_BUS_ERROR_NO_REPLY || n == SD_BUS_ERROR_TIMEOUT)
            return fmt::format("{} did not answer in time", service);
    }
    if (e.message && *e.message) return e.message;
    return fmt::format("the system bus call failed ({})", std::strerror(-r));
}

// Walks the reply of an object manager's GetManagedObjects, a{oa{sa{sv}}}: `read` is called
// for each interface of each object, positioned at the interface's properties (a{sv}), and
// reads or skips all of them; it answers false when they cannot be read. False when the
// reply or a property list cannot be read.
using InterfaceReader =
    std::function<bool(sd_bus_message* m, std::string_view path, std::string_view iface)>;

inline bool read_managed_objects(sd_bus_message* m, const InterfaceReader& read) {
    if (sd_bus_message_enter_container(m, 'a', "{oa{sa{sv}}}") < 0) return false;
    while (sd_bus_message_enter_container(m, 'e', "oa{sa{sv}}") > 0) {
        const char* path = nullptr;
        if (sd_bus_message_read(m, "o", &path) < 0 || !path ||
            sd_bus_message_enter_container(m, 'a', "{sa{sv}}") < 0)
            return false;
        while (sd_bus_message_enter_container(m, 'e', "sa{sv}") > 0) {
            const char* iface = nullptr;
            if (sd_bus_message_read(m, "s", &iface) < 0 || !iface || !read(m, path, iface))
                return false;
            sd_bus_message_exit_container(m);
        }
        sd_bus_message_exit_container(m);
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    return true;
}

}  // namespace sysbridge::sdbus
