#include "vyrn_ui/wake.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace vyrn_ui {
namespace {

struct LoopState {
    std::mutex mutex;
    std::function<void()> waker;
    std::atomic<bool> accepting{true};
    std::atomic<uint64_t> pending{0};
    std::atomic<uint64_t> news{0};
};

void push_wake(LoopState& s) {
    // Only the first request since the loop last drained pushes an event; the rest coalesce.
    if (s.pending.fetch_add(1, std::memory_order_acq_rel) != 0) return;
    std::lock_guard lock(s.mutex);
    if (s.waker) s.waker();
}

LoopState& state() {
    static LoopState s;
    return s;
}

}  // namespace

bool WakeHandle::authorize_publication() const {
    auto& s = state();
    if (!s.accepting.load(std::memory_order_acquire)) return false;
    wake();
    return true;
}

bool WakeHandle::is_active() const { return state().accepting.load(std::memory_order_acquire); }

void WakeHandle::wake() const {
    auto& s = state();
    s.news.fetch_add(1, std::memory_order_acq_rel);
    push_wake(s);
}

namespace wake_loop {

void attach(std::function<void()> waker) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.waker = std::move(waker);
    s.accepting.store(true, std::memory_order_release);
    // A wake asked for before the loop was there (a worker started at program start) pushed no
    // event, yet counts as pending: later wakes would coalesce into it and never reach the loop.
    if (s.pending.load(std::memory_order_acquire) != 0) s.waker();
}

void detach() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.waker = nullptr;
    s.accepting.store(false, std::memory_order_release);
}

void reset_for_tests() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.waker = nullptr;
    s.accepting.store(true, std::memory_order_release);
    s.pending.store(0);
}

void set_accepting_for_tests(bool accepting) { state().accepting.store(accepting); }

uint64_t take_pending_wakes() { return state().pending.exchange(0, std::memory_order_acq_rel); }

void wake_for_request() { push_wake(state()); }

uint64_t news() { return state().news.load(std::memory_order_acquire); }

}  // namespace wake_loop
}  // namespace vyrn_ui
