#include "vyrn_rt/runtime.h"

#include <fmt/format.h>

#include <system_error>
#include <thread>

#include "vyrn_rt/detached.h"

namespace vyrn_rt {

std::string JoinError::display_string() const {
    switch (kind) {
        case Kind::Cancelled:
            return "task was cancelled";
        case Kind::Panicked:
            return fmt::format("task panicked: {}", message);
        case Kind::Refused:
            return message;
        case Kind::Shutdown:
            return "runtime is shutting down";
    }
    return message;
}

Runtime::Runtime() = default;

Runtime::~Runtime() {
    std::unique_lock lock(mutex_);
    closed_ = true;
    stopping_ = true;
    cv_.notify_all();
    // Workers are detached; wait for them to leave so none touches this object afterwards.
    exited_.wait(lock, [&] { return threads_ == 0; });
}

std::optional<JoinError> Runtime::submit(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    if (closed_) return JoinError{JoinError::Kind::Shutdown, {}};
    queue_.push_back(std::move(job));
    if (idle_ >= queue_.size()) {
        cv_.notify_one();
        return std::nullopt;
    }
    if (threads_ >= kMaxThreads) return std::nullopt;  // a busy worker takes it later
    std::error_code refused;
    if (fail_spawn_ != 0) {
        refused = std::error_code(fail_spawn_, std::system_category());
    } else {
        try {
            // On the window's thread a launcher makes it (vyrn_rt::start_thread).
            start_thread([this] { worker_loop(); });
            ++threads_;
        } catch (const std::system_error& e) {
            refused = e.code();
        }
    }
    if (refused && threads_ == 0) {
        // Nobody can ever run it: take the job back and refuse.
        queue_.pop_back();
        return JoinError{JoinError::Kind::Refused,
                         fmt::format("OS can't spawn worker thread: {}", refused.message())};
    }
    return std::nullopt;
}

void Runtime::worker_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        bool woke = cv_.wait_for(lock, idle_timeout_, [&] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (stopping_ || !woke) break;
        auto job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
    }
    --threads_;
    // Work queued while this worker was timing out must not be stranded.
    if (!queue_.empty() && threads_ == 0 && !stopping_) {
        try {
            std::thread(&Runtime::worker_loop, this).detach();
            ++threads_;
        } catch (const std::system_error&) {
        }
    }
    exited_.notify_all();
}

void Runtime::begin_shutdown() {
    std::lock_guard lock(mutex_);
    closed_ = true;
}

bool Runtime::is_shutting_down() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::size_t Runtime::thread_count() const {
    std::lock_guard lock(mutex_);
    return threads_;
}

void Runtime::set_idle_timeout(std::chrono::milliseconds timeout) {
    std::lock_guard lock(mutex_);
    idle_timeout_ = timeout;
}

void Runtime::set_spawn_failure_for_tests(int error_code) {
    std::lock_guard lock(mutex_);
    fail_spawn_ = error_code;
}

namespace app {

Runtime& app() {
    // Never destroyed: tasks may still run while static objects are torn down at exit.
    static Runtime* runtime = new Runtime();
    return *runtime;
}

}  // namespace app

}  // namespace vyrn_rt
