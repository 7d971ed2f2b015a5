#pragma once
// The application's shared task runtime: one elastic pool of worker threads.
//
// A task is a callable, run once on a worker thread. `spawn` gives a join handle and an abort
// handle; aborting sets the task's cancel flag (a task that takes a `CancelToken` may stop
// early), a task that has not started yet never runs, and the result of an aborted task is
// dropped: joining gives a cancelled JoinError. `spawn_blocking` runs a closure that may block
// for long; here both go to the same pool, which grows while no worker is idle (up to
// `kMaxThreads`) and lets idle workers end after a while.
//
// When the operating system refuses a new thread and no worker is left to take the work, the
// task is not run and its join handle gives the error "OS can't spawn worker thread: " followed
// by the system error; the process is not stopped.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace vyrn_rt {

struct JoinError {
    enum class Kind : uint8_t { Cancelled, Panicked, Refused, Shutdown };
    Kind kind = Kind::Cancelled;
    std::string message;

    bool is_cancelled() const { return kind == Kind::Cancelled; }
    // "task was cancelled", "task panicked: <what>", "OS can't spawn worker thread: <error>",
    // "runtime is shutting down".
    std::string display_string() const;
    friend bool operator==(const JoinError&, const JoinError&) = default;
};

// Read by a task to notice that it was aborted.
class CancelToken {
  public:
    CancelToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
    bool is_cancelled() const { return flag_->load(std::memory_order_acquire); }

  private:
    friend class AbortHandle;
    friend class Runtime;
    std::shared_ptr<std::atomic<bool>> flag_;
};

class AbortHandle {
  public:
    AbortHandle() = default;
    explicit AbortHandle(CancelToken token) : token_(std::move(token)) {}
    void abort() const {
        if (token_) token_->flag_->store(true, std::memory_order_release);
    }

  private:
    std::optional<CancelToken> token_;
};

namespace detail {

template <class T>
struct JoinState {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<
        std::expected<std::conditional_t<std::is_void_v<T>, std::monostate, T>, JoinError>>
        result;
};

}  // namespace detail

template <class T>
class JoinHandle {
  public:
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    using Result = std::expected<Value, JoinError>;

    JoinHandle() = default;
    JoinHandle(std::shared_ptr<detail::JoinState<T>> state, CancelToken token)
        : state_(std::move(state)), token_(std::move(token)) {}

    // Blocks until the task has ended; gives its value or why it has none. Call once.
    Result join() {
        std::unique_lock lock(state_->mutex);
        state_->cv.wait(lock, [&] { return state_->result.has_value(); });
        return std::move(*state_->result);
    }
    // Like join, but gives nothing when the task has not ended within `timeout`.
    std::optional<Result> join_for(std::chrono::milliseconds timeout) {
        std::unique_lock lock(state_->mutex);
        if (!state_->cv.wait_for(lock, timeout, [&] { return state_->result.has_value(); }))
            return std::nullopt;
        return std::move(*state_->result);
    }
    bool is_finished() const {
        std::lock_guard lock(state_->mutex);
        return state_->result.has_value();
    }
    AbortHandle abort_handle() const { return AbortHandle(token_); }
    void abort() const { abort_handle().abort(); }

  private:
    std::shared_ptr<detail::JoinState<T>> state_;
    CancelToken token_;
};

class Runtime {
  public:
    static constexpr std::size_t kMaxThreads = 512;

    Runtime();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs `task` (callable as task() or task(const CancelToken&)) on a worker thread.
    template <class F>
    auto spawn(F task) {
        using R = decltype(invoke_task(task, std::declval<const CancelToken&>()));
        auto state = std::make_shared<detail::JoinState<R>>();
        CancelToken token;
        auto finish = [state](typename JoinHandle<R>::Result r) {
            {
                std::lock_guard lock(state->mutex);
                state->result = std::move(r);
            }
            state->cv.notify_all();
        };
        auto job = [task = std::move(task), token, finish]() mutable {
            using Result = typename JoinHandle<R>::Result;
            if (token.is_cancelled()) {
                finish(Result(std::unexpect, JoinError{JoinError::Kind::Cancelled, {}}));
                return;
            }
            try {
                if constexpr (std::is_void_v<R>) {
                    invoke_task(task, token);
                    finish(token.is_cancelled()
                               ? Result(std::unexpect, JoinError{JoinError::Kind::Cancelled, {}})
                               : Result(std::monostate{}));
                } else {
                    auto value = invoke_task(task, token);
                    // An aborted task's result is dropped.
                    finish(token.is_cancelled()
                               ? Result(std::unexpect, JoinError{JoinError::Kind::Cancelled, {}})
                               : Result(std::move(value)));
                }
            } catch (const std::exception& e) {
                finish(Result(std::unexpect, JoinError{JoinError::Kind::Panicked, e.what()}));
            } catch (...) {
                finish(Result(std::unexpect,
                              JoinError{JoinError::Kind::Panicked, "unknown exception"}));
            }
        };
        if (auto refused = submit(std::move(job))) {
            finish(typename JoinHandle<R>::Result(std::unexpect, std::move(*refused)));
        }
        return JoinHandle<R>(std::move(state), std::move(token));
    }

    // Runs a closure that may block for long; same pool, same join handle.
    template <class F>
    auto spawn_blocking(F closure) {
        return spawn(std::move(closure));
    }

    // From now on every spawn is refused with a Shutdown join error; running tasks go on.
    void begin_shutdown();
    bool is_shutting_down() const;

    // Worker threads alive now (for tests and diagnostics).
    std::size_t thread_count() const;
    // Tests use a short idle time so that workers end quickly.
    void set_idle_timeout(std::chrono::milliseconds timeout);
    // Tests make thread creation fail with this system error code (0: real creation).
    void set_spawn_failure_for_tests(int error_code);

  private:
    template <class F>
    static decltype(auto) invoke_task(F& task, const CancelToken& token) {
        if constexpr (std::is_invocable_v<F&, const CancelToken&>) {
            return task(token);
        } else {
            return task();
        }
    }

    // Queues `job`; gives the join error when it cannot be run at all.
    std::optional<JoinError> submit(std::function<void()> job);
    void worker_loop();

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    bool closed_ = false;
    bool stopping_ = false;
    std::chrono::milliseconds idle_timeout_{10000};
    int fail_spawn_ = 0;
    std::condition_variable exited_;
};

namespace app {
// The process-wide runtime, created on first use and kept until the process ends.
Runtime& app();
}  // namespace app

}  // namespace vyrn_rt
