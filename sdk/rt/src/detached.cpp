#include "vyrn_rt/detached.h"

#include <spdlog/spdlog.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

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

void start_detached(std::function<void()> body) {
    Running& r = running();
    {
        std::lock_guard lock(r.mutex);
        ++r.count;
    }
    auto finish = [&r] {
        {
            std::lock_guard lock(r.mutex);
            --r.count;
        }
        r.ended.notify_all();
    };
    try {
        std::thread([body = std::move(body), finish] {
            try {
                body();
            } catch (...) {
            }
            finish();
        }).detach();
    } catch (...) {
        finish();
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
