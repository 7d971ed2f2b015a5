/*
 * Keeps one process-wide list of files put aside, each with the name it was kept under.
 * move_aside() and copy_aside() add to it once the kept copy exists, and the single listener is
 * called after that.
 */
#include "safewrite/kept_aside.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace safewrite {

namespace {
struct Notes {
    std::mutex mutex;
    std::vector<KeptAside> kept;
    std::function<void()> listener;
    std::atomic<std::uint64_t> count{0};
};
Notes& notes() {
    static Notes n;
    return n;
}
}  // namespace

void note_kept_aside(const std::filesystem::path& path, const std::filesystem::path& kept_as) {
    Notes& n = notes();
    std::function<void()> listener;
    {
        std::lock_guard lock(n.mutex);
        n.kept.push_back({path, kept_as});
        n.count.fetch_add(1, std::memory_order_release);
        listener = n.listener;
    }
    // Called with the mutex released, so a listener may itself call kept_aside() without a
    // deadlock.
    if (listener) listener();
}

std::vector<KeptAside> kept_aside() {
    Notes& n = notes();
    std::lock_guard lock(n.mutex);
    return n.kept;
}

std::uint64_t kept_aside_count() { return notes().count.load(std::memory_order_acquire); }

void on_kept_aside(std::function<void()> listener) {
    Notes& n = notes();
    std::lock_guard lock(n.mutex);
    n.listener = std::move(listener);
}

}  // namespace safewrite
