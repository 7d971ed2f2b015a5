#pragma once
// For tests of platform calls on workers: a gate a fake call waits at until the test opens it.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace test_gate {

// Blocks a call until released (or 10 s pass, so a broken test cannot hang the run).
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    bool returned = false;
    void wait() {
        std::unique_lock l(mutex);
        cv.wait_for(l, std::chrono::seconds(10), [&] { return open; });
    }
    void release() {
        {
            std::lock_guard l(mutex);
            open = true;
        }
        cv.notify_all();
    }
};

}  // namespace test_gate
