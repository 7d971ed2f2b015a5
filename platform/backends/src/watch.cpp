// The machine's watcher of service announcements: one thread, started with the first watch,
// waiting in poll() on a connection to each system bus asked about (the bus daemon's
// NameOwnerChanged for the names watched, every signal of the services followed) and on one
// inotify descriptor (the folders watched, and those of the files watched). It wakes only when
// something is said; nothing runs on a timer.

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "backends/backends.hpp"
#include "vyrn_rt/detached.h"
#include "vyrn_rt/log.h"
#include "vyrn_rt/watchdog.h"

namespace backends {

std::string system_bus_address() {
    if (const char* a = std::getenv("DBUS_SYSTEM_BUS_ADDRESS"); a && *a) return a;
    return "unix:path=/run/dbus/system_bus_socket";
}

std::string pipewire_socket() {
    const char* remote = std::getenv("PIPEWIRE_REMOTE");
    const std::string name = remote && *remote ? remote : "pipewire-0";
    if (name.starts_with('/')) return name;
    const char* dir = std::getenv("PIPEWIRE_RUNTIME_DIR");
    if (!dir || !*dir) dir = std::getenv("XDG_RUNTIME_DIR");
    if (!dir || !*dir) return "/run/user/" + std::to_string(::getuid()) + "/" + name;
    return std::string(dir) + "/" + name;
}

namespace {

using Changed = Watcher::Changed;

// One request handed to the watcher's thread; the caller waits for `answered`.
struct Request {
    std::string bus_address;
    Announce announce;
    // A follow of these services' signals instead of a watch of the announcement, or of every
    // signal of `interface`.
    std::vector<std::string> senders;
    std::string interface;
    // A folder watched for its entries (watch_folder), their writes too unless `entries_only`
    // (watch_entries), and of those only the names that begin with `prefix`.
    std::string folder;
    bool entries_only = false;
    std::string prefix;
    // A file watched for its writes too (watch_file).
    std::string file;
    Changed changed;
    bool answered = false;
    bool ok = false;
    // The asker stopped waiting before the answer came (written under the watcher's lock).
    bool abandoned = false;
    // Subscriptions the bus has not confirmed yet (the watcher's thread's own).
    int installing = 0;
    // Asked on the window's thread, which does not wait for the answer: a watch that could not
    // be set up is told as one that ended (changed(false)), so that it is asked for again.
    bool unwaited = false;
};

struct BusWatch;
class SystemWatcher;

// The subscription to every signal of one service (or of one interface), and those who hear it.
struct Followed {
    BusWatch* watch = nullptr;
    std::string sender;
    std::string interface;
    sd_bus_slot* slot = nullptr;
    enum class State { Installing, Installed, Refused } state = State::Installing;
    std::vector<Changed> said;
    // Requests answered once the bus confirms the subscription.
    std::vector<std::shared_ptr<Request>> waiting;
};

struct BusWatch {
    SystemWatcher* owner = nullptr;
    sd_bus* bus = nullptr;
    std::vector<std::pair<std::string, Changed>> names;
    std::vector<sd_bus_slot*> slots;
    std::vector<std::string> matched;
    std::vector<std::unique_ptr<Followed>> followed;
};

struct FileWatch {
    std::string name;
    Changed changed;
    // The file's coming ends the watch (a bus socket standing in for the bus's names).
    bool ends = false;
    // Each write of the file that ends is news too.
    bool writes = false;
    // Set where `name` is a folder not there yet on the way to this file (an announced socket
    // whose folder comes with its service): its coming moves the watch down, and is no news.
    std::string awaited;
};

// Told of the change of every entry whose name begins with `prefix`.
struct EntriesWatch {
    Changed changed;
    std::string prefix;
    // Each write of an entry that ends is news too.
    bool writes = true;
};

struct FolderWatch {
    std::vector<FileWatch> files;
    std::vector<EntriesWatch> any;
};

// An entry's coming or going; a file written (and closed) changes what it says.
constexpr std::uint32_t kEntryEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr std::uint32_t kEntriesOnlyEvents =
    kEntryEvents | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_MASK_ADD;
constexpr std::uint32_t kFolderEvents = kEntriesOnlyEvents | IN_CLOSE_WRITE;

// The file a D-Bus address of one unix socket names ("unix:path=/run/dbus/system_bus_socket",
// with its escapes undone); nothing for any other kind of address or for several.
std::optional<std::string> unix_socket_path(std::string_view address) {
    if (!address.starts_with("unix:") || address.find(';') != std::string_view::npos)
        return std::nullopt;
    std::string_view rest = address.substr(5);
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string_view pair = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (!pair.starts_with("path=")) continue;
        std::string path;
        for (size_t i = 5; i < pair.size(); ++i) {
            if (pair[i] != '%') {
                path += pair[i];
                continue;
            }
            if (i + 2 >= pair.size()) return std::nullopt;
            const auto hex = [](char c) -> int {
                if (c >= '0' && c <= '9') return c - '0';
                if (c >= 'a' && c <= 'f') return c - 'a' + 10;
                if (c >= 'A' && c <= 'F') return c - 'A' + 10;
                return -1;
            };
            const int hi = hex(pair[i + 1]), lo = hex(pair[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            path += char(hi * 16 + lo);
            i += 2;
        }
        if (!path.starts_with('/')) return std::nullopt;
        return path;
    }
    return std::nullopt;
}

class SystemWatcher final : public Watcher {
  public:
    bool watch(const Announce& announce, Changed changed) override {
        auto request = std::make_shared<Request>();
        request->announce = announce;
        request->changed = std::move(changed);
        if (!announce.bus_names.empty()) request->bus_address = system_bus_address();
        return ask(request);
    }

    bool watch_folder(const std::string& folder, Changed changed) override {
        auto request = std::make_shared<Request>();
        request->folder = folder;
        request->changed = std::move(changed);
        return ask(request);
    }

    bool watch_entries(const std::string& folder, const std::string& prefix,
                       Changed changed) override {
        auto request = std::make_shared<Request>();
        request->folder = folder;
        request->entries_only = true;
        request->prefix = prefix;
        request->changed = std::move(changed);
        return ask(request);
    }

    bool watch_file(const std::string& file, Changed changed) override {
        auto request = std::make_shared<Request>();
        request->file = file;
        request->changed = std::move(changed);
        return ask(request);
    }

    bool follow(const std::vector<std::string>& senders, Changed said) override {
        auto request = std::make_shared<Request>();
        request->senders = senders;
        request->changed = std::move(said);
        request->bus_address = system_bus_address();
        // Answered when the bus daemon confirms the match (one round trip to a local daemon).
        return ask(request);
    }

    bool follow_interface(const std::string& interface, Changed said) override {
        auto request = std::make_shared<Request>();
        request->interface = interface;
        request->changed = std::move(said);
        request->bus_address = system_bus_address();
        return ask(request);
    }

  private:
    // Hands `request` to the watcher's thread and waits for its answer.
    bool ask(const std::shared_ptr<Request>& request) {
        std::unique_lock lock(mu_);
        if (!start_locked()) return false;
        queue_.push_back(request);
        const std::uint64_t one = 1;
        if (::write(wake_fd_, &one, sizeof one) < 0) {
            // The counter is full: the thread is about to read it anyway.
        }
        if (vyrn_rt::on_window_thread()) {
            request->unwaited = true;
            return true;
        }
        // The thread answers at once (a connect to a local socket, an inotify_add_watch); the
        // bound only keeps a wedged bus from holding the caller.
        cv_.wait_for(lock, std::chrono::seconds(2), [&] { return request->answered; });
        if (!request->answered) request->abandoned = true;
        return request->answered && request->ok;
    }

    bool start_locked() {
        if (started_) return wake_fd_ >= 0;
        started_ = true;
        wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_fd_ < 0) return false;
        inotify_fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        try {
            vyrn_rt::start_thread([this] { run(); });
        } catch (const std::system_error&) {
            ::close(wake_fd_);
            wake_fd_ = -1;
            return false;
        }
        return true;
    }

    // ---- On the watcher's thread ----------------------------------------------------------

    static int on_owner_changed(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* w = static_cast<BusWatch*>(userdata);
        const char* name = nullptr;
        if (sd_bus_message_read(m, "s", &name) < 0 || !name) return 0;
        for (auto& [watched, changed] : w->names)
            if (watched == name) changed(true);
        return 0;
    }

    static int on_signal(sd_bus_message* m, void* userdata, sd_bus_error*) {
        // The bus daemon's own word to this connection (NameAcquired) is not the service's.
        if (const char* from = sd_bus_message_get_sender(m);
            from && std::strcmp(from, "org.freedesktop.DBus") == 0)
            return 0;
        auto* f = static_cast<Followed*>(userdata);
        const char* interface = sd_bus_message_get_interface(m);
        if (f->interface.empty() && (!interface || !speaks_of_state(f->sender, interface)))
            return 0;
        for (auto& said : f->said) said(true);
        return 0;
    }

    // Answers `r`; true when its asker had stopped waiting.
    bool answer(const std::shared_ptr<Request>& r, bool ok) {
        bool late = false;
        {
            std::lock_guard lock(mu_);
            r->answered = true;
            r->ok = ok;
            late = r->abandoned;
        }
        cv_.notify_all();
        return late;
    }

    // Answers `r`; an asker that did not wait hears a failure as a watch that ended, so that it
    // asks again. True when its asker did not wait for the answer, or stopped waiting.
    bool settle(const std::shared_ptr<Request>& r, bool ok) {
        const bool late = answer(r, ok) || r->unwaited;
        if (!ok && r->unwaited && r->changed) r->changed(false);
        return late;
    }

    // The bus daemon took (or refused) a subscription: the requests waiting for it are answered.
    static int on_installed(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* f = static_cast<Followed*>(userdata);
        const bool ok = !sd_bus_message_is_method_error(m, nullptr);
        f->state = ok ? Followed::State::Installed : Followed::State::Refused;
        auto waiting = std::move(f->waiting);
        f->waiting.clear();
        for (auto& r : waiting) {
            // `installing` and `answered` are written on this thread alone.
            if (r->answered) continue;
            if (ok && --r->installing > 0) continue;
            r->installing = 0;
            // Its asker went on as if unheard, and read meanwhile: what changed before the
            // subscription was in place is news now.
            if (f->watch->owner->settle(r, ok) && ok) r->changed(true);
        }
        if (!ok) {
            // Nothing is heard through a refused subscription: the next follow asks again.
            f->said.clear();
        }
        return 0;
    }

    static void close_bus(BusWatch& w) {
        for (auto& f : w.followed) {
            sd_bus_slot_unref(f->slot);
            f->slot = nullptr;
        }
        for (auto* s : w.slots) sd_bus_slot_unref(s);
        w.slots.clear();
        if (w.bus) sd_bus_flush_close_unref(w.bus);
        w.bus = nullptr;
    }

    // The connection to the bus at `address`; `purpose` keeps connections apart (see
    // add_senders).
    BusWatch* bus_for(const std::string& address, const std::string& purpose = {}) {
        const std::string key = purpose.empty() ? address : address + '\0' + purpose;
        auto it = buses_.find(key);
        if (it != buses_.end()) return it->second.get();
        auto w = std::make_unique<BusWatch>();
        sd_bus* bus = nullptr;
        if (sd_bus_new(&bus) < 0) return nullptr;
        if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
            sd_bus_start(bus) < 0) {
            sd_bus_flush_close_unref(bus);
            return nullptr;
        }
        w->bus = bus;
        w->owner = this;
        return buses_.emplace(key, std::move(w)).first->second.get();
    }

    // Subscribes to every signal of each sender; the request is answered at once when each
    // subscription is in place already, else when the bus daemon confirms the last one.
    bool add_senders(const std::shared_ptr<Request>& r) {
        std::vector<std::pair<std::string, std::string>> wanted;  // sender, interface
        for (const auto& sender : r->senders) wanted.emplace_back(sender, "");
        if (!r->interface.empty()) wanted.emplace_back("", r->interface);
        for (const auto& [sender, interface] : wanted) {
            // A connection of its own per service: sd-bus cannot tell a well-known sender's
            // messages from another's on one connection, while the bus daemon sends each
            // connection only the signals its own subscription asks for.
            BusWatch* w =
                bus_for(r->bus_address, sender.empty() ? "interface " + interface : sender);
            if (!w) return false;
            auto it = std::find_if(w->followed.begin(), w->followed.end(), [&](const auto& f) {
                return f->sender == sender && f->interface == interface;
            });
            Followed* f = it == w->followed.end() ? nullptr : it->get();
            if (f && f->state == Followed::State::Refused) {
                sd_bus_slot_unref(f->slot);
                f->slot = nullptr;
            }
            if (!f) {
                w->followed.push_back(std::make_unique<Followed>());
                f = w->followed.back().get();
                f->watch = w;
                f->sender = sender;
                f->interface = interface;
            }
            if (!f->slot) {
                // The bus daemon matches a well-known sender against its owner of the moment,
                // so a restarted service is heard without a new subscription.
                const std::string rule = sender.empty()
                                             ? "type='signal',interface='" + interface + "'"
                                             : "type='signal',sender='" + sender + "'";
                f->state = Followed::State::Installing;
                if (sd_bus_add_match_async(w->bus, &f->slot, rule.c_str(), on_signal, on_installed,
                                           f) < 0) {
                    f->slot = nullptr;
                    f->state = Followed::State::Refused;
                    return false;
                }
            }
            f->said.push_back(r->changed);
            if (f->state == Followed::State::Installing) {
                ++r->installing;
                f->waiting.push_back(r);
            }
        }
        return true;
    }

    bool add_bus_names(const Request& r) {
        BusWatch* w = bus_for(r.bus_address);
        if (!w) return watch_bus_socket(r);
        for (const auto& name : r.announce.bus_names) {
            if (std::find(w->matched.begin(), w->matched.end(), name) == w->matched.end()) {
                const std::string rule =
                    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                    "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='" +
                    name + "'";
                sd_bus_slot* slot = nullptr;
                if (sd_bus_add_match_async(w->bus, &slot, rule.c_str(), on_owner_changed, nullptr,
                                           w) < 0)
                    return false;
                w->slots.push_back(slot);
                w->matched.push_back(name);
            }
            w->names.emplace_back(name, r.changed);
        }
        return true;
    }

    // A bus that is not there (no daemon on this machine, or not yet): the coming of its socket
    // is the news, and ends this watch so that the names are watched on the bus that came. A
    // socket file nobody answers on announces nothing: not watchable.
    bool watch_bus_socket(const Request& r) {
        const auto path = unix_socket_path(r.bus_address);
        std::error_code ec;
        if (!path || std::filesystem::exists(*path, ec) || ec) return false;
        return add_file(*path, r.changed, true);
    }

    // One watch of a folder for every need: a later request adds to what it is watched for.
    int add_watch(const std::string& folder, std::uint32_t events = kFolderEvents) {
        if (inotify_fd_ < 0) return -1;
        return ::inotify_add_watch(inotify_fd_, folder.empty() ? "." : folder.c_str(), events);
    }

    bool add_file(const std::string& file, const Changed& changed, bool ends, bool writes = false) {
        const std::filesystem::path p(file);
        const int wd = add_watch(p.parent_path().string());
        if (wd < 0) return false;
        folders_[wd].files.push_back(FileWatch{p.filename().string(), changed, ends, writes, {}});
        return true;
    }

    bool add_files(const Request& r) {
        for (const auto& file : r.announce.files)
            if (!add_announced(file, r.changed)) return false;
        return true;
    }

    // An announced file whose folder is not there (a stopped service's run folder) is watched
    // for in the nearest folder that is, for the next folder on the way.
    bool add_announced(const std::string& file, const Changed& changed) {
        namespace fs = std::filesystem;
        const fs::path folder = fs::path(file).parent_path();
        std::error_code ec;
        if (folder.empty() || fs::is_directory(folder, ec)) return add_file(file, changed, false);
        fs::path below = folder;
        for (fs::path up = below.parent_path(); !fs::is_directory(up, ec);
             up = below.parent_path()) {
            if (up == below || up.empty()) return false;
            below = up;
        }
        const int wd = add_watch(below.parent_path().string(), kEntriesOnlyEvents);
        if (wd < 0) return false;
        auto& files = folders_[wd].files;
        files.push_back(FileWatch{below.filename().string(), changed, false, false, file});
        // It came before the watch was set: on down at once.
        if (!fs::is_directory(below, ec)) return true;
        files.pop_back();
        return add_announced(file, changed);
    }

    // A folder on the way to an announced file came: the file is watched from there down, and
    // is news if it is there already.
    void step_down(const FileWatch& f) {
        if (!add_announced(f.awaited, f.changed)) {
            f.changed(false);
            return;
        }
        std::error_code ec;
        if (std::filesystem::exists(f.awaited, ec)) f.changed(true);
    }

    bool add_folder(const Request& r) {
        const int wd = add_watch(r.folder, r.entries_only ? kEntriesOnlyEvents : kFolderEvents);
        if (wd < 0) return false;
        folders_[wd].any.push_back(EntriesWatch{r.changed, r.prefix, !r.entries_only});
        return true;
    }

    void take_requests() {
        std::uint64_t count = 0;
        if (::read(wake_fd_, &count, sizeof count) < 0) {
            // Nothing pending (a spurious wake): the queue below is empty too.
        }
        std::deque<std::shared_ptr<Request>> requests;
        {
            std::lock_guard lock(mu_);
            requests.swap(queue_);
        }
        for (auto& r : requests) {
            if (!r->senders.empty() || !r->interface.empty()) {
                const bool ok = add_senders(r);
                if (!ok || r->installing == 0) settle(r, ok);
                continue;
            }
            const bool ok = (r->announce.bus_names.empty() || add_bus_names(*r)) &&
                            (r->announce.files.empty() || add_files(*r)) &&
                            (r->folder.empty() || add_folder(*r)) &&
                            (r->file.empty() || add_file(r->file, r->changed, false, true));
            settle(r, ok);
        }
    }

    void read_inotify() {
        alignas(struct inotify_event) char buf[8192];
        for (;;) {
            const ssize_t n = ::read(inotify_fd_, buf, sizeof buf);
            if (n <= 0) return;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const struct inotify_event*>(buf + at);
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
                if (e->mask & IN_Q_OVERFLOW) {
                    // Events were lost: whatever is watched may have changed.
                    for (auto& [wd, folder] : folders_) {
                        for (auto& f : folder.files)
                            if (!f.ends) f.changed(true);
                        for (auto& a : folder.any) a.changed(true);
                    }
                    continue;
                }
                auto it = folders_.find(e->wd);
                if (it == folders_.end()) continue;
                if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                    // The folder went: what it held went with it, and nothing more is seen.
                    for (auto& f : it->second.files) f.changed(false);
                    for (auto& a : it->second.any) a.changed(false);
                    if (!(e->mask & IN_IGNORED)) ::inotify_rm_watch(inotify_fd_, e->wd);
                    folders_.erase(it);
                    continue;
                }
                if (e->len == 0) continue;
                // A file's writes are no news of its coming or going, only for a watch of them.
                const bool entry = e->mask & kEntryEvents;
                const std::string_view name(e->name);
                for (auto& a : it->second.any)
                    if ((entry || a.writes) && name.starts_with(a.prefix)) a.changed(true);
                auto& files = it->second.files;
                std::vector<FileWatch> down;
                for (auto& f : files) {
                    if (f.name != name || !(entry || f.writes)) continue;
                    if (!f.awaited.empty())
                        down.push_back(f);
                    else
                        f.changed(!f.ends);
                }
                if (entry)
                    std::erase_if(files, [&](const FileWatch& f) {
                        return (f.ends || !f.awaited.empty()) && f.name == name;
                    });
                for (const auto& f : down) step_down(f);
            }
        }
    }

    void run() {
        for (;;) {
            std::vector<pollfd> fds;
            fds.push_back({wake_fd_, POLLIN, 0});
            if (inotify_fd_ >= 0) fds.push_back({inotify_fd_, POLLIN, 0});
            int timeout_ms = -1;
            for (auto& [address, w] : buses_) {
                const int fd = sd_bus_get_fd(w->bus);
                const int events = sd_bus_get_events(w->bus);
                if (fd < 0 || events < 0) continue;
                fds.push_back({fd, static_cast<short>(events), 0});
                std::uint64_t until = 0;
                if (sd_bus_get_timeout(w->bus, &until) > 0 && until != UINT64_MAX) {
                    timespec ts{};
                    ::clock_gettime(CLOCK_MONOTONIC, &ts);
                    const std::uint64_t now = static_cast<std::uint64_t>(ts.tv_sec) * 1000000ULL +
                                              static_cast<std::uint64_t>(ts.tv_nsec) / 1000ULL;
                    const int ms = until <= now ? 0
                                                : static_cast<int>(std::min<std::uint64_t>(
                                                      (until - now + 999) / 1000, 60000));
                    timeout_ms = timeout_ms < 0 ? ms : std::min(timeout_ms, ms);
                }
            }
            const int r = ::poll(fds.data(), fds.size(), timeout_ms);
            if (r < 0 && errno != EINTR) {
                vyrn_rt::log::warn("backends", "service watch stopped",
                                   {{"error", std::strerror(errno)}});
                return;
            }
            if (fds[0].revents) take_requests();
            if (inotify_fd_ >= 0 && fds[1].revents) read_inotify();
            // Every bus gets its turn: sd-bus may hold messages already read.
            for (auto it = buses_.begin(); it != buses_.end();) {
                BusWatch& w = *it->second;
                int p = 0;
                do {
                    p = sd_bus_process(w.bus, nullptr);
                } while (p > 0);
                if (p < 0 || sd_bus_is_open(w.bus) <= 0) {
                    // The bus went away: every service on it is unknown now, and unwatched.
                    for (auto& [name, changed] : w.names) changed(false);
                    for (auto& f : w.followed) {
                        for (auto& said : f->said) said(false);
                        for (auto& r : f->waiting)
                            if (!r->answered) answer(r, false);
                    }
                    close_bus(w);
                    it = buses_.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    bool started_ = false;
    int wake_fd_ = -1;
    int inotify_fd_ = -1;
    std::deque<std::shared_ptr<Request>> queue_;
    // The watcher thread's own.
    std::map<std::string, std::unique_ptr<BusWatch>> buses_;
    std::map<int, FolderWatch> folders_;
};

}  // namespace

bool speaks_of_state(std::string_view sender, std::string_view interface) {
    if (interface == "org.freedesktop.DBus.Properties" ||
        interface == "org.freedesktop.DBus.ObjectManager")
        return true;
    return interface.starts_with(sender) &&
           (interface.size() == sender.size() || interface[sender.size()] == '.');
}

std::shared_ptr<Watcher> system_watcher() {
    // Never destroyed: its thread runs until the process ends.
    static auto& watcher = *new std::shared_ptr<Watcher>(std::make_shared<SystemWatcher>());
    return watcher;
}

}  // namespace backends
