#include "vyrn_rt/detached.h"

#include <spdlog/spdlog.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "vyrn_rt/watchdog.h"

namespace vyrn_rt {

namespace {

// Long enough for any bounded platform call to end; a call that truly hangs is left behind.
constexpr std::chrono::seconds kExitWait{3};

struct Running {
    std::mutex mutex;
    std::condition_variable ended;
    int count = 0;
};

// Never destroyed: threads still running during exit touch it.
Running& running() {
    static Running* r = [] {
        auto* state = new Running;
        // The logger must outlive the wait, so it is made before the exit hook is registered
        // (exit undoes registrations and static objects in reverse order).
        spdlog::default_logger();
        std::atexit([] { wait_for_detached(kExitWait); });
        return state;
    }();
    return *r;
}

}  // namespace

namespace {

// Runs `body` on a new thread, then counts it ended. Throws std::system_error when no thread
// can be had.
void spawn(std::function<void()> body) {
    Running& r = running();
    auto finish = [&r] {
        {
            std::lock_guard lock(r.mutex);
            --r.count;
        }
        r.ended.notify_all();
    };
    std::thread([body = std::move(body), finish] {
        try {
            body();
        } catch (...) {
        }
        finish();
    }).detach();
}

// Makes the threads the window's thread asks for. Creating a thread takes a lock of the C
// library that threads ending elsewhere hold too; on a loaded machine a holder that lost its
// processor kept the window's thread waiting for over a tenth of a second.
class Launcher {
  public:
    static Launcher& get() {
        // Never destroyed: its thread runs until the process ends.
        static Launcher* launcher = new Launcher;
        return *launcher;
    }

    // `counted`: a start_detached body (counted until it returns); else a thread of its own.
    void hand(std::function<void()> body, bool counted) {
        {
            std::lock_guard lock(mutex_);
            queue_.emplace_back(std::move(body), counted);
        }
        wake_.notify_one();
    }

  private:
    Launcher() {
        std::thread([this] { run(); }).detach();
    }

    void run() {
        while (true) {
            std::function<void()> body;
            bool counted = true;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return !queue_.empty(); });
                std::tie(body, counted) = std::move(queue_.front());
                queue_.pop_front();
            }
            // No thread to be had now: try again shortly rather than drop the work.
            while (true) {
                try {
                    if (counted)
                        spawn(body);
                    else
                        std::thread(body).detach();
                    break;
                } catch (const std::system_error&) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<std::function<void()>, bool>> queue_;
};

}  // namespace

// On the window's thread the launcher makes the thread: the call does not throw there, and the
// body starts a moment later.
void start_detached(std::function<void()> body) {
    Running& r = running();
    {
        std::lock_guard lock(r.mutex);
        ++r.count;
    }
    if (on_window_thread()) {
        // The launcher's own thread is made once, on the first such call.
        Launcher::get().hand(std::move(body), true);
        return;
    }
    try {
        spawn(std::move(body));
    } catch (...) {
        {
            std::lock_guard lock(r.mutex);
            --r.count;
        }
        r.ended.notify_all();
        throw;
    }
}

int detached_running() {
    Running& r = running();
    std::lock_guard lock(r.mutex);
    return r.count;
}

bool wait_for_detached(std::chrono::milliseconds bound) {
    Running& r = running();
    std::unique_lock lock(r.mutex);
    return r.ended.wait_for(lock, bound, [&] { return r.count == 0; });
}

}  // namespace vyrn_rt

namespace vyrn_rt {

void start_thread(std::function<void()> body) {
    if (on_window_thread()) {
        Launcher::get().hand(std::move(body), false);
        return;
    }
    std::thread(std::move(body)).detach();
}

void prepare_launcher() { Launcher::get(); }

}  // namespace vyrn_rt
