#pragma once
// A fake service read for the shared reads of the Bluetooth and Printers sections: it counts
// its calls and the threads they came from, and can be held until the test lets it answer.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace live_read_test {

template <class T>
class CountingReader {
  public:
    explicit CountingReader(T value) : value_(std::move(value)) {}
    // Waits for calls still running: a read must not outlive the fake it calls.
    ~CountingReader() {
        release();
        std::unique_lock l(mu_);
        cv_.wait(l, [&] { return running_ == 0; });
    }

    T operator()() {
        std::unique_lock l(mu_);
        ++calls_[std::this_thread::get_id()];
        ++running_;
        cv_.notify_all();
        cv_.wait(l, [&] { return !held_; });
        T v = value_;
        --running_;
        cv_.notify_all();
        return v;
    }

    void set_value(T v) {
        std::lock_guard l(mu_);
        value_ = std::move(v);
    }
    // Calls wait from now until release().
    void hold() {
        std::lock_guard l(mu_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard l(mu_);
            held_ = false;
        }
        cv_.notify_all();
    }
    int calls() const {
        std::lock_guard l(mu_);
        return count();
    }
    // Waits until `n` calls have begun (they begin on the reading thread, some time after the
    // read was started); the number then.
    int calls_once(int n) {
        std::unique_lock l(mu_);
        cv_.wait_for(l, std::chrono::seconds(30), [&] { return count() >= n; });
        return count();
    }
    int calls_on(std::thread::id thread) const {
        std::lock_guard l(mu_);
        auto it = calls_.find(thread);
        return it == calls_.end() ? 0 : it->second;
    }

  private:
    int count() const {
        int n = 0;
        for (const auto& [thread, count] : calls_) n += count;
        return n;
    }

    mutable std::mutex mu_;
    std::condition_variable cv_;
    T value_;
    bool held_ = false;
    int running_ = 0;
    std::map<std::thread::id, int> calls_;
};

}  // namespace live_read_test
