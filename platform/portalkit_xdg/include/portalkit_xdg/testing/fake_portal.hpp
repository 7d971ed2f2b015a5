#pragma once
// For tests: a private session bus and a fake desktop portal on it serving OpenURI and
// FileChooser, which records what it was asked and answers each request with a configured
// response.
//
//   portalkit_xdg::testing::PrivateSessionBus bus;
//   setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
//   portalkit_xdg::testing::FakePortal portal(bus.address(), 0, {});

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backends/testing/private_bus.hpp"

namespace portalkit_xdg::testing {

// A private session bus for the test: the fixture bus of the backends' tests (its own
// configuration, nothing activatable, a daemon that dies with the test program even when the
// program aborts), seen here only by its address.
class PrivateSessionBus {
  public:
    // Empty when the bus could not start.
    const std::string& address() const { return bus_.address(); }
    // Why it could not start (empty when it runs).
    const std::string& reason() const { return bus_.reason(); }

  private:
    backends::testing::PrivateBus bus_;
};

inline sd_bus* connect_to(const std::string& address) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return nullptr;
    sd_bus_set_address(bus, address.c_str());
    sd_bus_set_bus_client(bus, 1);
    if (sd_bus_start(bus) < 0) {
        sd_bus_unref(bus);
        return nullptr;
    }
    return bus;
}

// A fake portal serving OpenURI and FileChooser on its own thread. Each call is
// answered with the configured response code and URIs. With `spoof` set, a
// second connection first sends a forged successful Response on the same path.
class FakePortal {
  public:
    FakePortal(const std::string& address, std::uint32_t code, std::vector<std::string> uris,
               bool spoof = false)
        : code_(code), uris_(std::move(uris)), spoof_(spoof) {
        bus_ = connect_to(address);
        spoofer_ = connect_to(address);
        if (!bus_ || !spoofer_) return;
        sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/portal/desktop",
                                 "org.freedesktop.portal.OpenURI", kOpenUri, this);
        sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/portal/desktop",
                                 "org.freedesktop.portal.FileChooser", kChooser, this);
        ready_ = sd_bus_request_name(bus_, "org.freedesktop.portal.Desktop", 0) >= 0;
        thread_ = std::thread([this] {
            while (!stop_) {
                int r = sd_bus_process(bus_, nullptr);
                if (r > 0) continue;
                if (r < 0) break;
                sd_bus_wait(bus_, 50000);
            }
        });
    }
    ~FakePortal() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        sd_bus_flush_close_unref(bus_);
        sd_bus_flush_close_unref(spoofer_);
    }
    bool ready() const { return ready_; }
    std::string last_text() {
        std::lock_guard l(m_);
        return text_;
    }
    std::string last_member() {
        std::lock_guard l(m_);
        return member_;
    }
    int calls() const { return calls_; }

  private:
    static int handle(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<FakePortal*>(userdata);
        const char *parent = nullptr, *text = nullptr;
        sd_bus_message_read(m, "ss", &parent, &text);
        std::string token;
        sd_bus_message_enter_container(m, 'a', "{sv}");
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
            const char* key = nullptr;
            sd_bus_message_read(m, "s", &key);
            if (std::strcmp(key, "handle_token") == 0) {
                const char* t = nullptr;
                sd_bus_message_read(m, "v", "s", &t);
                token = t;
            } else {
                sd_bus_message_skip(m, "v");
            }
            sd_bus_message_exit_container(m);
        }
        sd_bus_message_exit_container(m);
        {
            std::lock_guard l(self->m_);
            self->text_ = text;
            self->member_ = sd_bus_message_get_member(m);
        }
        ++self->calls_;
        std::string sender = sd_bus_message_get_sender(m) + 1;
        for (auto& c : sender)
            if (c == '.') c = '_';
        std::string path = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
        if (self->spoof_) {
            self->send_response(self->spoofer_, path, 0, {"file:///etc/shadow"});
            sd_bus_flush(self->spoofer_);
        }
        sd_bus_reply_method_return(m, "o", path.c_str());
        self->send_response(self->bus_, path, self->code_, self->uris_);
        return 1;
    }

    void send_response(sd_bus* bus, const std::string& path, std::uint32_t code,
                       const std::vector<std::string>& uris) {
        sd_bus_message* sig = nullptr;
        sd_bus_message_new_signal(bus, &sig, path.c_str(), "org.freedesktop.portal.Request",
                                  "Response");
        sd_bus_message_append(sig, "u", code);
        sd_bus_message_open_container(sig, 'a', "{sv}");
        if (!uris.empty()) {
            std::vector<char*> strv;
            for (auto& u : uris) strv.push_back(const_cast<char*>(u.c_str()));
            strv.push_back(nullptr);
            sd_bus_message_open_container(sig, 'e', "sv");
            sd_bus_message_append(sig, "s", "uris");
            sd_bus_message_open_container(sig, 'v', "as");
            sd_bus_message_append_strv(sig, strv.data());
            sd_bus_message_close_container(sig);
            sd_bus_message_close_container(sig);
        }
        sd_bus_message_close_container(sig);
        sd_bus_send(bus, sig, nullptr);
        sd_bus_message_unref(sig);
    }

    static constexpr sd_bus_vtable kOpenUri[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("OpenURI", "ssa{sv}", "o", handle, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END};
    static constexpr sd_bus_vtable kChooser[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("OpenFile", "ssa{sv}", "o", handle, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END};

    sd_bus* bus_ = nullptr;
    sd_bus* spoofer_ = nullptr;
    std::uint32_t code_;
    std::vector<std::string> uris_;
    bool spoof_;
    bool ready_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> calls_{0};
    std::mutex m_;
    std::string text_, member_;
    std::thread thread_;
};

}  // namespace portalkit_xdg::testing
