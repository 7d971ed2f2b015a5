#pragma once
// Generation-counted background jobs.
//
// A JobSlot runs at most one job at a time for a widget on the application runtime. Every
// start takes a new generation (1 to 2^64 - 2); the job's JobTicket delivers its result only
// while that generation is still current, then wakes the loop. The widget collects the result
// with `poll` in its `sync`. Starting a new job aborts the previous task; a result of an older
// generation is dropped on both sides. The slot lives on the UI thread; only tickets cross to
// worker threads.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "vyrn_rt/runtime.h"
#include "vyrn_ui/wake.h"

namespace vyrn_ui {

namespace detail {

// The slot's channel: many senders, one receiver, unbounded.
template <class T>
struct JobChannel {
    std::mutex mutex;
    std::deque<std::pair<uint64_t, T>> messages;
    bool receiver_alive = true;

    // False when the receiving slot is gone.
    bool send(uint64_t generation, T value) {
        std::lock_guard lock(mutex);
        if (!receiver_alive) return false;
        messages.emplace_back(generation, std::move(value));
        return true;
    }
    std::optional<std::pair<uint64_t, T>> try_recv() {
        std::lock_guard lock(mutex);
        if (messages.empty()) return std::nullopt;
        auto front = std::move(messages.front());
        messages.pop_front();
        return front;
    }
    void close() {
        std::lock_guard lock(mutex);
        receiver_alive = false;
        messages.clear();
    }
};

inline constexpr uint64_t kLastGeneration = 18446744073709551614ull;

}  // namespace detail

template <class T>
class JobTicket {
  public:
    JobTicket(std::shared_ptr<detail::JobChannel<T>> channel,
              std::shared_ptr<std::atomic<uint64_t>> generations, uint64_t generation,
              WakeHandle wake)
        : channel_(std::move(channel)),
          generations_(std::move(generations)),
          generation_(generation),
          wake_(wake) {}

    uint64_t generation() const { return generation_; }

    // Delivers `result` if this ticket's job is still the current one; true when delivered and
    // the loop woken.
    bool complete(T result) && {
        if (generation_ == 0 || generations_->load(std::memory_order_acquire) != generation_ ||
            !wake_.authorize_publication()) {
            return false;
        }
        if (!channel_->send(generation_, std::move(result))) return false;
        // Superseded while sending: the message stays for poll to discard; no wake for it.
        if (generations_->load(std::memory_order_acquire) != generation_) return false;
        wake_.wake();
        return true;
    }

  private:
    std::shared_ptr<detail::JobChannel<T>> channel_;
    std::shared_ptr<std::atomic<uint64_t>> generations_;
    uint64_t generation_;
    WakeHandle wake_;
};

template <class T>
class JobSlot {
  public:
    JobSlot()
        : channel_(std::make_shared<detail::JobChannel<T>>()),
          generations_(std::make_shared<std::atomic<uint64_t>>(0)),
          wake_(WakeHandle::new_handle()) {}
    ~JobSlot() {
        cancel();
        channel_->close();
    }
    JobSlot(const JobSlot&) = delete;
    JobSlot& operator=(const JobSlot&) = delete;

    // Starts a new generation; nothing when the loop refuses publications or the counter is
    // exhausted.
    std::optional<JobTicket<T>> begin() {
        if (!wake_.authorize_publication()) return std::nullopt;
        cancel();
        uint64_t c = generations_->load(std::memory_order_acquire);
        for (;;) {
            if (c >= detail::kLastGeneration) return std::nullopt;
            if (generations_->compare_exchange_weak(c, c + 1, std::memory_order_acq_rel,
                                                    std::memory_order_acquire)) {
                break;
            }
        }
        current_ = c + 1;
        return JobTicket<T>(channel_, generations_, c + 1, wake_);
    }

    // Runs `job` (callable as job() or job(const vyrn_rt::CancelToken&), giving T) on the
    // application runtime; false when no job was started (loop stopped, counter exhausted, or
    // the runtime refused the task).
    template <class F>
    bool spawn(F job) {
        return spawn_on(vyrn_rt::app::app(), std::move(job));
    }

    // As spawn, on a given runtime (tests).
    template <class F>
    bool spawn_on(vyrn_rt::Runtime& runtime, F job) {
        auto ticket = begin();
        if (!ticket) return false;
        auto handle = runtime.spawn([job = std::move(job), ticket = std::move(*ticket)](
                                        const vyrn_rt::CancelToken& token) mutable {
            if constexpr (std::is_invocable_v<F&, const vyrn_rt::CancelToken&>) {
                std::move(ticket).complete(job(token));
            } else {
                std::move(ticket).complete(job());
            }
        });
        if (handle.is_finished()) {
            // A runtime that is shutting down, or that cannot get a thread, ends the task
            // without running it: no job is outstanding then.
            auto ended = handle.join();
            if (!ended && (ended.error().kind == vyrn_rt::JoinError::Kind::Shutdown ||
                           ended.error().kind == vyrn_rt::JoinError::Kind::Refused)) {
                current_.reset();
                return false;
            }
        }
        abort_ = handle.abort_handle();
        // The join handle is dropped: the task runs detached and only the abort handle is kept.
        return true;
    }

    // The current job's result if it has arrived.
    std::optional<T> poll() {
        if (!wake_.is_active()) {
            current_.reset();
            while (channel_->try_recv()) {
            }
            return std::nullopt;
        }
        while (auto msg = channel_->try_recv()) {
            if (current_ && *current_ == msg->first &&
                msg->first == generations_->load(std::memory_order_acquire) && wake_.is_active()) {
                current_.reset();
                return std::move(msg->second);
            }
        }
        return std::nullopt;
    }

    bool is_running() const { return wake_.is_active() && current_.has_value(); }

    // Aborts the current job's task, if its abort handle is still held.
    void cancel() {
        if (abort_) {
            abort_->abort();
            abort_.reset();
        }
    }

    std::optional<uint64_t> current_generation() const { return current_; }
    // Moves the shared counter (tests of an exhausted counter).
    void set_generations_for_tests(uint64_t value) { generations_->store(value); }

  private:
    std::optional<uint64_t> current_;
    std::shared_ptr<detail::JobChannel<T>> channel_;
    std::shared_ptr<std::atomic<uint64_t>> generations_;
    WakeHandle wake_;
    std::optional<vyrn_rt::AbortHandle> abort_;
};

// Runs a blocking closure on the runtime's pool; the join handle gives its value or a join
// error.
template <class F>
auto spawn_blocking_on_app_runtime(vyrn_rt::Runtime& runtime, F closure) {
    return runtime.spawn_blocking(std::move(closure));
}

}  // namespace vyrn_ui
