#include "settings/prefs/document_watch.h"

#include <prefbase/settings_store.h>
#include <safewrite/read.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>

#include "vyrn_ui/wake.h"

namespace settings {

namespace fs = std::filesystem;

namespace {
std::atomic<std::uint64_t> g_changes_elsewhere{0};
}  // namespace

std::uint64_t document_changes_elsewhere() {
    return g_changes_elsewhere.load(std::memory_order_acquire);
}

// Shared with the watcher's thread, which keeps calling back while the process lives.
struct DocumentWatch::State {
    std::mutex mutex;
    // The bytes last judged (nothing: none yet, or the file was missing then).
    std::optional<std::string> known;
    bool judged = false;
    std::atomic<std::uint64_t> changes{0};
    // The watch ended (its folder went or came, or it could not be set up).
    std::atomic<bool> ended{false};

    void tell() {
        changes.fetch_add(1, std::memory_order_acq_rel);
        // Before the wake, so the turn it brings sees it.
        g_changes_elsewhere.fetch_add(1, std::memory_order_acq_rel);
        vyrn_ui::WakeHandle::new_handle().wake();
    }

    // On the watcher's thread: the file was replaced, written or removed.
    void look(const fs::path& file) {
        auto text = safewrite::read_file(file);
        std::optional<std::string> now;
        if (text) now = std::move(*text);
        // The program's own save: known from the moment its bytes can be read.
        const auto own = now ? prefbase::last_written(file) : nullptr;
        const bool mine = own && own->text == *now;
        {
            std::lock_guard lock(mutex);
            const bool same = judged && known == now;
            known = std::move(now);
            judged = true;
            if (mine || same) return;
        }
        tell();
    }
};

DocumentWatch::DocumentWatch(std::shared_ptr<backends::Watcher> watcher)
    : watcher_(std::move(watcher)), state_(std::make_shared<State>()) {}

std::uint64_t DocumentWatch::changes() const {
    return state_->changes.load(std::memory_order_acquire);
}

bool DocumentWatch::changed_elsewhere() {
    if (!asked_ || state_->ended.exchange(false, std::memory_order_acq_rel)) ask();
    const std::uint64_t seen = changes();
    const bool changed = seen != taken_;
    taken_ = seen;
    return changed;
}

void DocumentWatch::ask() {
    auto file = prefbase::settings_path();
    if (!file || !watcher_) return;
    // The file's folder, or the first missing folder on the way to it.
    Target target{*file};
    struct stat st {};
    while (::stat(target.path.parent_path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        const fs::path up = target.path.parent_path();
        if (up == target.path || up.empty()) return;
        target.path = up;
        target.coming = true;
    }
    target.folder_device = st.st_dev;
    target.folder_inode = st.st_ino;
    // The same watch that ended without anything moving (it could not be set up): asking again
    // would only fail again, and wake the window for it.
    if (asked_ && *asked_ == target) return;
    asked_ = target;
    // A window closed stops hearing (a watch is never taken back).
    std::weak_ptr<State> weak = state_;
    const auto changed = [weak, file = *file, coming = target.coming](bool still_watching) {
        auto state = weak.lock();
        if (!state) return;
        if (still_watching && !coming) {
            state->look(file);
            return;
        }
        // A folder came or went: the file may have come or gone with it.
        state->ended.store(true, std::memory_order_release);
        state->tell();
    };
    if (target.coming)
        watcher_->watch(backends::Announce{{}, {target.path.string()}}, changed);
    else
        watcher_->watch_file(file->string(), changed);
}

}  // namespace settings
