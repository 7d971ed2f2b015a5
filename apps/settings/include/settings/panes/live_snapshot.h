#pragma once
// The newest read of something a system service holds (Bluetooth devices, print queues and
// jobs, the battery's charge cap, the sound graph, the wired device), shared by a pane and the
// section's published resources and checks. Reads run off the calling thread, one at a time,
// on a short-lived worker; a pane's own reads are published here as they arrive, so a resource
// built while the pane is shown asks the service nothing.
//
// The window's thread never waits for a read: it gets the read held and, when that is not
// current (none yet, of another source, or older than a change this program made), the read
// is started and the call notes it (vyrn_rt::note_unread), so a request of another program
// waits to be woken by the read's end instead of answering with old facts. Other threads
// (tests, workers) wait for a current read as long as they say.
//
// Each read carries the source it came from (see service_source): a read of another server is
// never handed out, and one of an older state of the simulated device or from before the
// service announced a change is not current.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "vyrn_rt/detached.h"
#include "vyrn_rt/watchdog.h"
#include "vyrn_ui/wake.h"

namespace settings::panes {

// Where a read comes from and which state of it.
struct ReadSource {
    // The values of the variables that choose the backend and the server, and the simulated
    // device file's path.
    std::string where;
    // The simulated device file's identity (inode, size, change time): any write changes it.
    std::string version;
    bool operator==(const ReadSource&) const = default;
};

// The source now, for a component whose backend and server `variables` choose. Costs a few
// getenv calls and one stat().
ReadSource service_source(std::initializer_list<const char*> variables);

// The source of a kept read of one file: its path, and its identity (one stat), which a write,
// a replacement or a write still waiting for the committer moves.
ReadSource file_source(const std::filesystem::path& path);

// The source of a device component's kept reads when it is reached on the system bus: the
// variable choosing its backend ("VYRN_<component>_BACKEND", e.g. "NETWORK"), the simulated
// device and the bus.
std::function<ReadSource()> component_source(std::string_view component);

template <class T>
class LiveSnapshot {
  public:
    using Clock = std::chrono::steady_clock;
    using Reader = std::function<T()>;
    using Source = std::function<ReadSource()>;

    // When and from where a read began.
    struct Stamp {
        Clock::time_point started;
        ReadSource source;
    };

    LiveSnapshot(Reader reader, Source source)
        : state_(std::make_shared<State>()), own_reader_(reader) {
        state_->reader = std::move(reader);
        state_->source = std::move(source);
    }

    // Taken just before a read that will be published.
    Stamp stamp() const { return Stamp{Clock::now(), state_->source()}; }

    // A read made elsewhere (the pane's worker). One older than the read held is dropped, so a
    // slow answer never hides a newer one.
    void publish(T value, const Stamp& stamp) {
        {
            std::lock_guard lock(state_->mutex);
            state_->take(std::move(value), stamp);
        }
        state_->cv.notify_all();
    }

    // The read as a section's resources and checks take it (see get): fresh for 2 s; off the
    // window's thread a wait of up to 5 s.
    std::optional<T> current() {
        return get(std::chrono::milliseconds(2000), std::chrono::milliseconds(5000));
    }

    // Reads made before now no longer count as fresh: after a change this program made.
    void mark_stale() {
        std::lock_guard lock(state_->mutex);
        state_->stale_from = Clock::now();
    }

    // The newest read of the source as it is now when it began less than `fresh` ago and after
    // the last mark_stale; else a read is started off this thread (unless one runs). Off the
    // window's thread the call waits up to `wait` for it; on it, it does not wait: a held read
    // of the source as it is now (only older than `fresh`) is answered while the new one runs,
    // and a read that is not current is noted unread. When late, the older read of the same
    // server, or nothing.
    // With `strict`, a read that came in more than `fresh` ago is not current either (a check
    // that did not find what it looks for asks for a newer read before it refuses).
    std::optional<T> get(std::chrono::milliseconds fresh, std::chrono::milliseconds wait,
                         bool strict = false) {
        return fetch(fresh, wait, strict, false).first;
    }

    // As get, with the number of the read answered (0 for none): one number always answers
    // the same read, so what was built from it may be kept while the number stands.
    std::pair<std::optional<T>, std::uint64_t> get_numbered(std::chrono::milliseconds fresh,
                                                            std::chrono::milliseconds wait,
                                                            bool strict = false) {
        return fetch(fresh, wait, strict, false);
    }

    // As get, but none unless the read is current: for a pane that takes the read as the state
    // it starts from and changes, which must not be an older one.
    std::optional<T> get_current(std::chrono::milliseconds fresh, std::chrono::milliseconds wait) {
        return fetch(fresh, wait, false, true).first;
    }

    // Replaces the reader (tests: a counting or a stalled service) and forgets what was read;
    // a read the old reader still makes is dropped.
    void set_reader(Reader reader) {
        std::lock_guard lock(state_->mutex);
        state_->reader = std::move(reader);
        state_->value.reset();
        ++state_->reader_epoch;
        state_->reading = false;  // the old reader's read no longer counts
    }

    // Back to the reader given at construction.
    void reset_reader() { set_reader(own_reader_); }

  private:
    std::pair<std::optional<T>, std::uint64_t> fetch(std::chrono::milliseconds fresh,
                                                     std::chrono::milliseconds wait, bool strict,
                                                     bool only_current) {
        auto state = state_;
        const ReadSource source = state->source();
        std::unique_lock lock(state->mutex);
        auto held = [&] { return state->value && state->read_source.where == source.where; };
        const auto now = Clock::now();
        auto is_current = [&] {
            return held() && state->read_source.version == source.version &&
                   state->read_at >= state->stale_from &&
                   (!strict || now - state->taken_at < fresh);
        };
        if (is_current() && now - state->read_at < fresh) return {state->value, state->generation};
        const std::uint64_t seen = state->generation;
        if (!state->reading) start_read(state, source);
        if (vyrn_rt::on_window_thread()) {
            if (!is_current()) vyrn_rt::note_unread();
        } else {
            state->cv.wait_for(lock, wait,
                               [&] { return !state->reading || state->generation != seen; });
        }
        if (!held() || (only_current && !is_current())) return {std::nullopt, 0};
        return {state->value, state->generation};
    }

    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        Reader reader;
        Source source;
        std::optional<T> value;
        Clock::time_point read_at{};
        // When the read held came in.
        Clock::time_point taken_at{};
        ReadSource read_source;
        Clock::time_point stale_from{};
        // Counts the reads taken: the number of the read held (never reused, also across
        // readers, so a number names one read).
        std::uint64_t generation = 0;
        // Counts the readers set.
        std::uint64_t reader_epoch = 0;
        bool reading = false;

        // Under the lock.
        void take(T v, const Stamp& stamp) {
            if (value && read_source.where == stamp.source.where && stamp.started < read_at) return;
            value = std::move(v);
            read_at = stamp.started;
            taken_at = Clock::now();
            read_source = stamp.source;
            ++generation;
        }
    };

    // Under the state's lock.
    static void start_read(const std::shared_ptr<State>& state, const ReadSource& source) {
        state->reading = true;
        auto body = [state, source, reader = state->reader, epoch = state->reader_epoch] {
            const Stamp stamp{Clock::now(), source};
            std::optional<T> v;
            try {
                v.emplace(reader());
            } catch (...) {
                // A reader that throws gives no read; the next caller tries again.
            }
            {
                std::lock_guard lock(state->mutex);
                if (epoch == state->reader_epoch) {
                    state->reading = false;
                    if (v) state->take(std::move(*v), stamp);
                }
            }
            state->cv.notify_all();
            // A request that waits for this read is answered in the loop's next turn.
            vyrn_ui::WakeHandle::new_handle().wake();
        };
        try {
            vyrn_rt::start_detached(std::move(body));
        } catch (const std::system_error&) {
            state->reading = false;  // no thread to be had: the older read stands
        }
    }

    std::shared_ptr<State> state_;
    Reader own_reader_;
};

}  // namespace settings::panes
