/*
 * Lists, refreshes and installs firmware updates and gives their history through one of two
 * backends: fwupd, or the "firmware" section of the device store. Each operation passes chosen()
 * to detail::route and then either forwards to fwupd:: or works on the store. An installation runs
 * on a detached thread that pushes events into a mutex-guarded queue, which the caller drains
 * through an InstallReceiver until it is closed. On the store route g_installing admits one
 * installation at a time; it has to be cleared before the final event goes out, and the queue is
 * closed after that event.
 */
#include <fmt/format.h>
#include <vyrn_rt/log.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <sysbridge/firmware.hpp>
#include <thread>

#include "device_call.hpp"
#include "firmware_fwupd.hpp"
#include "route.hpp"

namespace sysbridge::firmware {

using detail::Json;

// Held through shared_ptr by the producing side and the receiver, so it lives until the last of
// them lets go. mu guards both events and closed; once set, closed is not reset.
struct InstallReceiver::Channel {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<FirmwareInstallEvent> events;
    bool closed = false;

    void send(FirmwareInstallEvent e) {
        {
            std::lock_guard lock(mu);
            events.push_back(std::move(e));
        }
        // Notified after the lock is released, so a woken receiver does not run into a mutex that
        // is still held.
        cv.notify_all();
    }
    void close() {
        {
            std::lock_guard lock(mu);
            closed = true;
        }
        cv.notify_all();
    }
};

InstallReceiver::InstallReceiver(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
InstallReceiver::~InstallReceiver() = default;
InstallReceiver::InstallReceiver(InstallReceiver&&) noexcept = default;
InstallReceiver& InstallReceiver::operator=(InstallReceiver&&) noexcept = default;

// Does not wait for an event. NotYet means more may come; Closed is given only when the queue is
// both closed and empty, so events sent before close() are still delivered. A moved-from receiver
// has no channel and reads as closed.
std::variant<FirmwareInstallEvent, InstallReceiver::Empty> InstallReceiver::try_recv() {
    if (!channel_) return Empty::Closed;
    std::lock_guard lock(channel_->mu);
    if (channel_->events.empty()) return channel_->closed ? Empty::Closed : Empty::NotYet;
    auto e = std::move(channel_->events.front());
    channel_->events.pop_front();
    return e;
}

// Blocks until there is an event or the channel is closed. Queued events win over closed, so
// nullopt means the stream is over.
std::optional<FirmwareInstallEvent> InstallReceiver::recv() {
    if (!channel_) return std::nullopt;
    std::unique_lock lock(channel_->mu);
    // The predicate covers spurious wake-ups and an event or close() that came before the wait.
    // Without closed in it, a receiver would sleep forever after the last event.
    channel_->cv.wait(lock, [&] { return !channel_->events.empty() || channel_->closed; });
    if (channel_->events.empty()) return std::nullopt;
    auto e = std::move(channel_->events.front());
    channel_->events.pop_front();
    return e;
}

InstallSender::InstallSender(std::shared_ptr<InstallReceiver::Channel> channel)
    : channel_(std::move(channel)) {}
// Closing here wakes a receiver blocked in recv() even when the producer goes away without a final
// event. A moved-from sender holds no channel, so its destructor closes nothing.
InstallSender::~InstallSender() { close(); }
InstallSender::InstallSender(InstallSender&&) noexcept = default;
// The channel held so far is closed before it is replaced, or its receiver would wait on with no
// sender left. The self-check keeps an assignment to itself from closing its own channel.
InstallSender& InstallSender::operator=(InstallSender&& other) noexcept {
    if (this != &other) {
        close();
        channel_ = std::move(other.channel_);
    }
    return *this;
}
void InstallSender::send(FirmwareInstallEvent event) {
    if (channel_) channel_->send(std::move(event));
}
void InstallSender::close() {
    if (channel_) channel_->close();
}

std::pair<InstallSender, InstallReceiver> install_channel() {
    auto ch = std::make_shared<InstallReceiver::Channel>();
    return {InstallSender(ch), InstallReceiver(ch)};
}

namespace {

const std::string kNoService = "the firmware service is not running";

// Set by the compare-exchange in start_firmware_install and cleared by run_install, or by the
// starter when no thread could be created. The fwupd route has a flag of its own.
std::atomic<bool> g_installing{false};

// The pointer refers into doc, so it must not outlive the read callback that was given doc.
std::expected<const Json*, std::string> firmware_of(const Json& doc) {
    auto f = doc.find("firmware");
    if (f == doc.end() || !f->is_object()) return std::unexpected(kNoService);
    return &*f;
}

// A missing key or a value that is no array gives an empty list; elements that are not strings are
// skipped, so ["a", 3, "b"] becomes a, b.
std::vector<std::string> texts(const Json& j, const char* key) {
    std::vector<std::string> out;
    if (auto it = j.find(key); it != j.end() && it->is_array())
        for (const auto& s : *it)
            if (s.is_string()) out.push_back(s.get<std::string>());
    return out;
}

FirmwareUpdate update_from(const Json& u) {
    return FirmwareUpdate{detail::str_or(u, "name"), texts(u, "requirements"),
                          detail::opt_str(u, "current_version"), detail::opt_str(u, "new_version"),
                          detail::opt_str(u, "summary")};
}

Json opt(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

// Moves one installed (or failed) update into the history and, on success, out of the list.
void record(device::Store& store, const FirmwareUpdate& u,
            const std::optional<std::string>& error) {
    auto r = store.update([&](Json& doc) -> std::expected<void, std::string> {
        Json& fw = doc["firmware"];
        if (!fw.is_object()) return std::unexpected(kNoService);
        Json& history = fw["history"];
        if (!history.is_array()) history = Json::array();
        history.push_back(Json{{"name", u.name},
                               {"state", error ? "failed" : "success"},
                               {"old_version", opt(u.current_version)},
                               {"new_version", opt(u.new_version)},
                               {"error", opt(error)}});
        // A failed update stays in the list, so it can be picked for another attempt.
        if (error) return {};
        Json& updates = fw["updates"];
        // Name and new version together identify an update, the same pair start_firmware_install
        // matches on. Each entry is compared before it is moved from.
        Json kept = Json::array();
        for (auto& e : updates)
            if (!(e.is_object() && detail::str_or(e, "name") == u.name &&
                  detail::opt_str(e, "new_version") == u.new_version))
                kept.push_back(std::move(e));
        updates = std::move(kept);
        if (Json* dev = detail::find_by(fw["devices"], "name", u.name); dev && u.new_version)
            (*dev)["version"] = *u.new_version;
        return {};
    });
    // A failure to record is only logged; the installation goes on and its events are not
    // affected.
    if (!r)
        vyrn_rt::log::warn("vyrn::sysbridge", "could not record a firmware update",
                           {{"device", u.name}, {"error", r.error()}});
}

// Works on the channel directly, without an InstallSender whose destructor would close it, so each
// way out has to clear the flag, send the final event and call close() itself.
void run_install(device::Store& store, std::vector<FirmwareUpdate> updates, bool restart_required,
                 std::shared_ptr<InstallReceiver::Channel> ch) {
    ch->send(Preparing{static_cast<std::uint32_t>(updates.size())});
    const std::size_t n = updates.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto& u = updates[i];
        const std::string label =
            fmt::format("Installing {} {}…", u.name, u.new_version.value_or(""));
        // Four steps of 400 ms make 1.6 s per update. The fault is looked up in each step but
        // acted on in step 2 only, so one Progress of the update is seen before Failed; updates
        // finished earlier stay recorded as successes.
        for (std::uint32_t step = 1; step <= 4; ++step) {
            device::simulate_delay(std::chrono::milliseconds(400));
            // A fault configured while the install runs makes the device refuse the image.
            if (auto f = store.fault("firmware.install"); f && step == 2) {
                record(store, u, *f);
                // Free first: whoever sees the final event may start the next installation.
                g_installing = false;
                ch->send(Failed{*f});
                ch->close();
                return;
            }
            // Share of all steps done so far: with n = 2, the second update (i = 1) at step 2
            // gives (4 + 2) * 100 / 8 = 75. The last step of the last update gives 100.
            const auto pct = static_cast<std::uint32_t>((i * 4 + step) * 100 / (n * 4));
            ch->send(Progress{label, pct});
        }
        record(store, u, std::nullopt);
    }
    g_installing = false;
    ch->send(Finished{restart_required});
    ch->close();
}

// The one place that describes the backend choice, so unavailable() and the operations decide by
// the same rule. fwupd::missing is passed as a function, not called here.
backends::Choice chosen() {
    return backends::choose("firmware", "fwupd", fwupd::missing, {"DBUS_SYSTEM_BUS_ADDRESS"},
                            backends::Announce{{"org.freedesktop.fwupd"}, {}});
}

}  // namespace

std::optional<std::string> unavailable() {
    const auto c = chosen();
    if (c.unavailable()) return c.missing();
    return std::nullopt;
}

// The route has three outcomes, as in the other operations: an error ends the call, true goes to
// fwupd, false continues with the device store.
std::expected<void, std::string> refresh_firmware_metadata() {
    const auto via = detail::route(chosen());
    if (!via) return std::unexpected(via.error());
    if (*via) return fwupd::refresh();
    auto& store = device::store();
    if (auto f = store.fault("firmware.refresh_firmware_metadata")) return std::unexpected(*f);
    // Downloading and checking the signed metadata takes a moment.
    device::simulate_delay(std::chrono::milliseconds(800));
    return store.update([](Json& doc) -> std::expected<void, std::string> {
        // find() instead of operator[], so a missing section is reported and not created.
        auto fw = doc.find("firmware");
        if (fw == doc.end() || !fw->is_object()) return std::unexpected(kNoService);
        using namespace std::chrono;
        (*fw)["metadata_refreshed"] =
            duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
        return {};
    });
}

std::expected<std::vector<FirmwareUpdate>, std::string> get_firmware_updates() {
    const auto via = detail::route(chosen());
    if (!via) return std::unexpected(via.error());
    if (*via) return fwupd::updates();
    return detail::read_op(
        "firmware.get_firmware_updates",
        [](const Json& doc) -> std::expected<std::vector<FirmwareUpdate>, std::string> {
            auto fw = firmware_of(doc);
            if (!fw) return std::unexpected(fw.error());
            std::vector<FirmwareUpdate> out;
            // A missing list counts as no updates. Entries without a name are left out, since
            // installing finds an update by its name and version.
            if (auto l = (*fw)->find("updates"); l != (*fw)->end() && l->is_array())
                for (const auto& u : *l)
                    if (u.is_object() && !detail::str_or(u, "name").empty())
                        out.push_back(update_from(u));
            return out;
        });
}

std::expected<std::vector<FirmwareHistoryEntry>, std::string> get_firmware_history() {
    const auto via = detail::route(chosen());
    if (!via) return std::unexpected(via.error());
    if (*via) return fwupd::history();
    return detail::read_op(
        "firmware.get_firmware_history",
        [](const Json& doc) -> std::expected<std::vector<FirmwareHistoryEntry>, std::string> {
            auto fw = firmware_of(doc);
            if (!fw) return std::unexpected(fw.error());
            std::vector<FirmwareHistoryEntry> out;
            if (auto l = (*fw)->find("history"); l != (*fw)->end() && l->is_array())
                for (const auto& h : *l)
                    if (h.is_object() && !detail::str_or(h, "name").empty())
                        out.push_back(
                            {detail::str_or(h, "name"), detail::str_or(h, "state", "unknown"),
                             detail::opt_str(h, "old_version"), detail::opt_str(h, "new_version"),
                             detail::opt_str(h, "error")});
            return out;
        });
}

std::expected<InstallReceiver, std::string> start_firmware_install(
    const std::vector<FirmwareUpdate>& updates) {
    const auto via = detail::route(chosen());
    if (!via) return std::unexpected(via.error());
    if (*via) return fwupd::start_install(updates);
    auto& store = device::store();
    if (auto f = store.fault("firmware.start_firmware_install")) return std::unexpected(*f);
    if (updates.empty())
        return std::unexpected(std::string("there are no firmware updates to install"));
    // Each wanted update must still be listed with the same name and new version; a single one
    // that is gone refuses the whole request before anything is started.
    auto check = store.read([&](const Json& doc) -> std::expected<bool, std::string> {
        auto fw = firmware_of(doc);
        if (!fw) return std::unexpected(fw.error());
        auto list = (*fw)->find("updates");
        bool restart = false;
        for (const auto& u : updates) {
            const Json* found = nullptr;
            if (list != (*fw)->end() && list->is_array())
                for (const auto& e : *list)
                    if (e.is_object() && detail::str_or(e, "name") == u.name &&
                        detail::opt_str(e, "new_version") == u.new_version)
                        found = &e;
            if (!found)
                return std::unexpected(
                    fmt::format("the update for \"{}\" is no longer available", u.name));
            // One update that needs a restart is enough for the whole run, and an entry that does
            // not say counts as needing one.
            restart = restart || detail::bool_or(*found, "restart_required", true);
        }
        return restart;
    });
    if (!check) return std::unexpected(check.error());
    const bool restart_required = *check;
    bool expected = false;
    // Of several simultaneous callers only one turns false into true; the others get the error.
    // From here on a failure has to clear the flag again.
    if (!g_installing.compare_exchange_strong(expected, true))
        return std::unexpected(std::string("a firmware installation is already running"));
    auto ch = std::make_shared<InstallReceiver::Channel>();
    try {
        // The thread gets its own copy of updates because it outlives this call. The store goes in
        // by reference and must therefore outlive the thread.
        std::thread(run_install, std::ref(store), updates, restart_required, ch).detach();
    } catch (const std::system_error& e) {
        g_installing = false;
        return std::unexpected(fmt::format("the installation could not start: {}", e.what()));
    }
    return InstallReceiver(ch);
}

}  // namespace sysbridge::firmware
