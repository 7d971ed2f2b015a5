/*
 * Wraps a connection for calls to one named service: method calls, property reads and writes, and
 * questions to the bus itself about names. SystemBus::open is the way in, as the constructor is
 * private, and the connection closes with the object. Arguments go through call, or through
 * new_call and then send when the caller must append them itself. Failures of these come back as
 * readable text in a std::expected, while the two name questions fold a failure into false. Raw
 * sd-bus results are put into owning handles or copied and freed before a method returns.
 */
#pragma once
// One short-lived connection to the system bus for the backends on real services (sd-bus), on
// the shared handles of sdbus_common.hpp.
// Each call opens its own connection, bounded in time, and closes it again: calls come from
// worker threads and an sd-bus connection is not shared between threads.

#include <fmt/format.h>
#include <systemd/sd-bus.h>

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sdbus_common.hpp"
#include "vyrn_rt/watchdog.h"

namespace sysbridge::detail {

using sdbus::BusPtr;
using sdbus::Msg;
using BusError = sdbus::Error;

// Turns a D-Bus error into the text a person reads; `service` names the service ("BlueZ").
// `translate` may give a better text for the service's own error names (empty: none).
using ErrorTranslator = std::string (*)(std::string_view name, std::string_view message);

// The service's own translation comes first, then a timeout without an error name, then the shared
// text of sdbus::describe.
inline std::string describe_bus_error(const sd_bus_error& e, int r, std::string_view service,
                                      ErrorTranslator translate = nullptr) {
    if (translate && e.name) {
        // A missing message is passed as "", because a string_view must not be built from a null
        // pointer.
        std::string t = translate(e.name, e.message ? e.message : "");
        if (!t.empty()) return t;
    }
    // sdbus::describe recognises timeouts by error name; a bare -ETIMEDOUT would otherwise come
    // out as a failed call with the errno text.
    if (!e.name && r == -ETIMEDOUT) return fmt::format("{} did not answer in time", service);
    return sdbus::describe(e, r, service);
}

// A connection to the system bus for calls to one service.
class SystemBus {
  public:
    // Holds plain pointers and copies no text, so the strings must outlive every SystemBus opened
    // with it; string literals do.
    struct Service {
        const char* name;   // bus name, "org.bluez"
        const char* label;  // for messages, "BlueZ"
        ErrorTranslator translate = nullptr;
    };

    static std::expected<SystemBus, std::string> open(Service service, std::uint64_t timeout_usec) {
        // Lives until open returns, so it covers connecting and not the calls made later.
        vyrn_rt::ServiceCall marker("system bus", service.label);
        sd_bus* raw = nullptr;
        int r = sd_bus_open_system(&raw);
        if (r < 0 || !raw)
            return std::unexpected(
                fmt::format("cannot reach the system bus ({})", std::strerror(-r)));
        SystemBus bus(raw, service);
        // Set once for the connection, since the property helpers take no timeout of their own.
        // `raw` is still valid here: `bus` owns it.
        sd_bus_set_method_call_timeout(raw, timeout_usec);
        return bus;
    }

    std::string describe(const sd_bus_error& e, int r) const {
        return describe_bus_error(e, r, service_.label, service_.translate);
    }

    // For arguments that a plain type string with values cannot express well, such as containers:
    // the caller appends them to the message and passes it to send.
    std::expected<Msg, std::string> new_call(const char* path, const char* iface,
                                             const char* method) {
        sd_bus_message* m = nullptr;
        int r = sd_bus_message_new_method_call(bus_.get(), &m, service_.name, path, iface, method);
        if (r < 0)
            return std::unexpected(fmt::format("cannot build a call ({})", std::strerror(-r)));
        return Msg(m);
    }

    // Sends a call built with new_call; `timeout_usec` 0 keeps the connection's bound.
    std::expected<Msg, std::string> send(sd_bus_message* call, std::uint64_t timeout_usec = 0) {
        BusError err;
        sd_bus_message* reply = nullptr;
        int r = sd_bus_call(bus_.get(), call, timeout_usec, &err.e, &reply);
        // The text is built while `err` still owns the error's name and message; both are freed on
        // return.
        if (r < 0) return std::unexpected(describe(err.e, r));
        return Msg(reply);
    }

    // `types` is a D-Bus signature and the values after it must match it in number and C type,
    // which the compiler cannot check: "sb" takes a const char* and an int. Null or empty `types`
    // sends the call without arguments.
    std::expected<Msg, std::string> call(const char* path, const char* iface, const char* method,
                                         const char* types = nullptr, ...) {
        auto m = new_call(path, iface, method);
        if (!m) return std::unexpected(m.error());
        if (types && *types) {
            va_list ap;
            va_start(ap, types);
            int r = sd_bus_message_appendv(m->get(), types, ap);
            va_end(ap);
            if (r < 0)
                return std::unexpected(fmt::format("cannot build a call ({})", std::strerror(-r)));
        }
        return send(m->get());
    }

    // The property's reply, positioned at its value.
    std::expected<Msg, std::string> property(const char* path, const char* iface, const char* name,
                                             const char* type) {
        BusError err;
        sd_bus_message* reply = nullptr;
        int r =
            sd_bus_get_property(bus_.get(), service_.name, path, iface, name, &err.e, &reply, type);
        if (r < 0) return std::unexpected(describe(err.e, r));
        return Msg(reply);
    }

    // `T` must be the C type sd-bus writes for `type`: int for 'b' (not bool), std::uint32_t for
    // 'u'. The value is filled through an untyped pointer, so a smaller `T` would be written past
    // its end.
    template <class T>
    std::expected<T, std::string> trivial(const char* path, const char* iface, const char* name,
                                          char type) {
        BusError err;
        T value{};
        int r = sd_bus_get_property_trivial(bus_.get(), service_.name, path, iface, name, &err.e,
                                            type, &value);
        if (r < 0) return std::unexpected(describe(err.e, r));
        return value;
    }

    std::expected<std::string, std::string> string(const char* path, const char* iface,
                                                   const char* name) {
        BusError err;
        char* out = nullptr;
        int r =
            sd_bus_get_property_string(bus_.get(), service_.name, path, iface, name, &err.e, &out);
        if (r < 0) return std::unexpected(describe(err.e, r));
        // sd-bus allocates the text for the caller, so it is copied and then freed here.
        std::string s = out ? out : "";
        std::free(out);
        return s;
    }

    std::expected<std::string, std::string> object(const char* path, const char* iface,
                                                   const char* name) {
        auto m = property(path, iface, name, "o");
        if (!m) return std::unexpected(m.error());
        const char* p = nullptr;
        if (sd_bus_message_read(m->get(), "o", &p) < 0 || !p)
            return std::unexpected(fmt::format("{} gave no {}", service_.label, name));
        // `p` points into the reply, which is released on return, hence the copy.
        return std::string(p);
    }

    std::expected<std::vector<std::string>, std::string> objects(const char* path,
                                                                 const char* iface,
                                                                 const char* name) {
        auto m = property(path, iface, name, "ao");
        if (!m) return std::unexpected(m.error());
        return read_paths(m->get());
    }

    // Success means the service accepted the new value; it is not read back.
    std::expected<void, std::string> set_bool(const char* path, const char* iface, const char* name,
                                              bool value) {
        BusError err;
        // sd-bus takes a "b" argument as an int.
        int r = sd_bus_set_property(bus_.get(), service_.name, path, iface, name, &err.e, "b",
                                    static_cast<int>(value));
        if (r < 0) return std::unexpected(describe(err.e, r));
        return {};
    }

    std::expected<void, std::string> set_string(const char* path, const char* iface,
                                                const char* name, const char* value) {
        BusError err;
        int r =
            sd_bus_set_property(bus_.get(), service_.name, path, iface, name, &err.e, "s", value);
        if (r < 0) return std::unexpected(describe(err.e, r));
        return {};
    }

    // The message must stand right before an array of strings or object paths. An empty array
    // gives an empty vector, not an error.
    std::expected<std::vector<std::string>, std::string> read_paths(sd_bus_message* m) const {
        char** list = nullptr;
        int r = sd_bus_message_read_strv(m, &list);
        if (r < 0)
            return std::unexpected(
                fmt::format("{} gave an unreadable list of objects", service_.label));
        std::vector<std::string> out;
        if (list) {
            for (char** p = list; *p; ++p) {
                out.emplace_back(*p);
                // Each string and the list itself are separate allocations that belong to the
                // caller.
                std::free(*p);
            }
            std::free(list);
        }
        return out;
    }

    // Whether `name` has an owner on this bus.
    bool name_has_owner(const char* name) {
        BusError err;
        sd_bus_message* reply = nullptr;
        int r =
            sd_bus_call_method(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "NameHasOwner", &err.e, &reply, "s", name);
        if (r < 0) return false;
        Msg m(reply);
        // sd-bus writes a "b" into an int; a bool here would be too small.
        int owned = 0;
        return sd_bus_message_read(m.get(), "b", &owned) >= 0 && owned != 0;
    }

    // Whether the bus can start `name` on demand (a service file names it).
    bool name_activatable(const char* name) {
        BusError err;
        sd_bus_message* reply = nullptr;
        int r =
            sd_bus_call_method(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "ListActivatableNames", &err.e, &reply, "");
        if (r < 0) return false;
        Msg m(reply);
        char** names = nullptr;
        if (sd_bus_message_read_strv(m.get(), &names) < 0) return false;
        bool found = false;
        for (char** p = names; p && *p; ++p) {
            // No early exit after a match: the remaining names must still be freed.
            if (std::string_view(*p) == name) found = true;
            std::free(*p);
        }
        std::free(names);
        return found;
    }

    // Borrowed: valid while this SystemBus lives, and not to be closed or unreferenced by the
    // caller.
    sd_bus* get() const { return bus_.get(); }

  private:
    // Takes over the caller's reference to `b`.
    SystemBus(sd_bus* b, Service service) : bus_(b), service_(service) {}
    BusPtr bus_;
    Service service_;
};

// The quick probe of the backend rule: whether the service has an owner on the system bus.
inline bool service_has_owner(SystemBus::Service service, std::uint64_t timeout_usec) {
    // A bus that cannot be reached counts as no owner. The connection is closed again on return,
    // so nothing is kept for the calls that follow.
    auto bus = SystemBus::open(service, timeout_usec);
    return bus && bus->name_has_owner(service.name);
}

}  // namespace sysbridge::detail
