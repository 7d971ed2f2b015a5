#pragma once
// One platform call on a short-lived detached thread (vyrn_rt::start_detached). The UI thread
// waits for it only as long as it chooses and may drop the handle at any time. WorkerSlot keeps
// at most one such call of a kind for a pane that collects its answer in its sync.

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "vyrn_rt/detached.h"
#include "vyrn_rt/watchdog.h"
#include "vyrn_ui/wake.h"

namespace settings::panes {

template <class T>
class Worker {
  public:
    using Fallback = std::function<T(const char*)>;

    // Starts `fn`; an exception it throws becomes `fallback(what)`. Wakes the event loop when done.
    // The worker drops what `fn` holds (a secret's copy) before it stores the answer. `name` names
    // the thread (cut to the 15 bytes Linux keeps). When no thread can be had the answer is
    // `fallback` with the reason: the call never runs on the caller's thread (the window's).
    static Worker start(std::function<T()> fn, Fallback fallback, const char* name = nullptr) {
        Worker w;
        w.started_ = std::chrono::steady_clock::now();
        auto state = w.state_;
        auto body = [state, fn = std::move(fn), fallback, name]() mutable {
            if (name) {
                char cut[16] = {};
                std::strncpy(cut, name, sizeof cut - 1);
                ::pthread_setname_np(::pthread_self(), cut);
            }
            std::optional<T> value;
            try {
                value.emplace(fn());
            } catch (const std::exception& e) {
                value.emplace(fallback(e.what()));
            } catch (...) {
                value.emplace(fallback("unknown error"));
            }
            fn = nullptr;
            {
                std::lock_guard lock(state->mutex);
                state->value = std::move(value);
            }
            state->cv.notify_all();
            vyrn_ui::WakeHandle::new_handle().wake();
        };
        try {
            vyrn_rt::start_detached(std::move(body));
        } catch (const std::system_error& e) {
            {
                std::lock_guard lock(state->mutex);
                state->value.emplace(fallback(e.what()));
            }
            state->cv.notify_all();
        }
        return w;
    }

    bool ready() const {
        std::lock_guard lock(state_->mutex);
        return state_->value.has_value();
    }
    // On the window's thread a wait ends within the turn's budget (vyrn_rt::watchdog).
    bool wait_for(std::chrono::milliseconds d) const {
        return wait_until(std::chrono::steady_clock::now() + d);
    }
    bool wait_until(std::chrono::steady_clock::time_point t) const {
        std::unique_lock lock(state_->mutex);
        return state_->cv.wait_until(lock, vyrn_rt::watchdog::wait_deadline(t),
                                     [&] { return state_->value.has_value(); });
    }
    // The answer; only after ready() or a successful wait.
    T take() {
        std::lock_guard lock(state_->mutex);
        T v = std::move(*state_->value);
        state_->value.reset();
        return v;
    }
    std::chrono::steady_clock::time_point started() const { return started_; }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<T> value;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::chrono::steady_clock::time_point started_;
};

// At most one call of a kind (a refresh, a queued change) whose answer the pane collects in
// its sync. Starting another forgets the one before: its answer, when it comes, is never taken,
// so a slow old answer never overwrites a newer one.
template <class T>
class WorkerSlot {
  public:
    void start(std::function<T()> fn, typename Worker<T>::Fallback fallback,
               const char* name = nullptr) {
        worker_.emplace(Worker<T>::start(std::move(fn), std::move(fallback), name));
    }
    bool running() const { return worker_.has_value(); }
    // Waits up to `d` for the running call's answer (see Worker::wait_for); false when none runs.
    bool wait_for(std::chrono::milliseconds d) const { return worker_ && worker_->wait_for(d); }
    bool wait_until(std::chrono::steady_clock::time_point t) const {
        return worker_ && worker_->wait_until(t);
    }
    // Forgets the running call: its answer, when it comes, is never taken.
    void drop() { worker_.reset(); }
    // The answer once it has come; the slot is free again then.
    std::optional<T> poll() {
        if (!worker_ || !worker_->ready()) return std::nullopt;
        T value = worker_->take();
        worker_.reset();
        return value;
    }

  private:
    std::optional<Worker<T>> worker_;
};

}  // namespace settings::panes
