#include "committer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "safewrite/commit_later.h"
#include "vyrn_rt/detached.h"
#include "vyrn_rt/durable.h"
#include "vyrn_rt/log.h"

namespace safewrite::detail {

namespace fs = std::filesystem;

// Bytes that may be secret: wiped when the last holder (the write, the pending read) lets go.
struct Bytes {
    std::string text;
    explicit Bytes(std::string t) : text(std::move(t)) {}
    ~Bytes() {
        if (!text.empty()) ::explicit_bzero(text.data(), text.size());
    }
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
};

class Commit {
  public:
    fs::path target, dir;
    mode_t mode = 0;
    bool exact = false;
    // Dropped once the temporary file holds them.
    std::shared_ptr<const Bytes> bytes;
    // What the file must still hold for the rename (of the oldest write this one replaces).
    std::shared_ptr<const Unchanged> expected;
    std::uint64_t generation = 0;
    // Run on the committer once a failed outcome is set (the writers' wake-ups).
    std::vector<std::function<void()>> failed_calls;

    // Set by the committer: the written and synced temporary file, or why there is none.
    fs::path tmp;
    Status prepared;
    // Older writes of the same file this one's commit ends too.
    std::vector<std::shared_ptr<Commit>> replaced;

    std::mutex mutex;
    std::condition_variable ended;
    std::optional<Status> outcome;
};

namespace {

// Two stages: the committer prepares a write (makes, writes and syncs its temporary file), the
// publisher renames the prepared ones in the order they were handed over and syncs their
// directories. When another write waits to be prepared, the publisher is a thread of its own:
// while one write's rename and directory sync wait for the disk the next one's file is written
// and synced, so the disk can take the flushes of consecutive writes together.
struct Committer {
    std::mutex mutex;
    // Handed over, not yet prepared.
    std::deque<std::shared_ptr<Commit>> queue;
    // The committer thread is there (preparing, or waiting a moment for the next write).
    bool draining = false;
    std::condition_variable work;
    // Prepared (or failed while preparing), in the order handed over.
    std::deque<std::shared_ptr<Commit>> prepared;
    // The publisher thread is there.
    bool publishing = false;
    // Some write is being renamed (by the publisher, or by the committer itself).
    bool publisher_busy = false;
    std::condition_variable publish_work;
    // The newest bytes of each target not yet committed, with the generation that wrote them.
    std::map<std::string, std::pair<std::uint64_t, std::shared_ptr<const Bytes>>, std::less<>>
        pending;
    std::atomic<std::size_t> pending_count{0};
    std::uint64_t generations = 0;
    // Commits handed over and not yet ended.
    std::uint64_t open = 0;
    std::condition_variable idle;
    std::function<void()> gate;
    std::function<int(const fs::path&)> fault;
    // The latest failures, by the generation of their write.
    std::deque<std::pair<std::uint64_t, std::string>> failures;
};

// Enough for the writes of the few answers that wait at once.
constexpr std::size_t kFailuresKept = 64;

// How long each stage waits for another write before its thread leaves: writes that come in
// a stream (a crowd of changes, one save after another) find it there instead of each waiting
// for a new thread.
constexpr std::chrono::milliseconds kLinger{500};

// Never destroyed: a commit may still run while the process exits.
Committer& committer() {
    static auto* c = new Committer;
    return *c;
}

// The temporary file made, written, synced and closed. The file the writer knows is named in
// a failure, not the temporary one: its message may reach a person.
Status prepare(Commit& c, const std::function<int(const fs::path&)>& fault) {
    if (const int err = fault ? fault(c.target) : 0)
        return std::unexpected(IoError::from_errno(err, "could not write", c.target));
    auto tmp = write_temporary(c.target, c.dir, c.bytes->text, c.mode, c.exact);
    if (!tmp) return std::unexpected(tmp.error());
    c.tmp = std::move(*tmp);
    return {};
}

void publish(bool linger);
void publish_batch(std::deque<std::shared_ptr<Commit>> batch);

// Hands a prepared write to the publisher, starting its thread when none is there. With no
// earlier write still to publish and no later one to prepare, nothing would overlap: the
// committer publishes it itself rather than wake another thread (a wake-up costs most on a
// busy machine).
void to_publisher(std::shared_ptr<Commit> c) {
    auto& k = committer();
    bool start = false, here = false;
    {
        std::lock_guard lock(k.mutex);
        here = !k.publisher_busy && k.prepared.empty() && k.queue.empty();
        if (here) {
            k.publisher_busy = true;
        } else {
            k.prepared.push_back(std::move(c));
            start = !k.publishing;
            k.publishing = true;
        }
    }
    if (here) {
        publish_batch({std::move(c)});
        std::lock_guard lock(k.mutex);
        k.publisher_busy = false;
        return;
    }
    if (!start) {
        k.publish_work.notify_one();
        return;
    }
    try {
        vyrn_rt::start_detached([] { publish(true); });
    } catch (const std::system_error&) {
        publish(false);  // no thread to be had: published here rather than never
    }
}

void drain(bool linger) {
    auto& k = committer();
    while (true) {
        std::shared_ptr<Commit> next;
        std::function<void()> gate;
        std::function<int(const fs::path&)> fault;
        {
            std::unique_lock lock(k.mutex);
            if (k.queue.empty() &&
                (!linger || !k.work.wait_for(lock, kLinger, [&] { return !k.queue.empty(); }))) {
                k.draining = false;
                return;
            }
            next = std::move(k.queue.front());
            k.queue.pop_front();
            // Older writes of the same file that queued behind a slow commit: the newest one's
            // bytes replace theirs, so one commit (one flush, one rename) ends them all. Only
            // those next to each other: writes of different files keep their order.
            while (!k.queue.empty() && k.queue.front()->target == next->target) {
                auto newer = std::move(k.queue.front());
                k.queue.pop_front();
                newer->replaced = std::move(next->replaced);
                // The file holds what the oldest of them was made on, not what the newer read.
                newer->expected = next->expected;
                newer->replaced.push_back(std::move(next));
                next = std::move(newer);
            }
            gate = k.gate;
            fault = k.fault;
        }
        for (const auto& old : next->replaced) old->bytes.reset();
        if (gate) gate();
        next->prepared = prepare(*next, fault);
        next->bytes.reset();
        to_publisher(std::move(next));
    }
}

// Tells the writers of `next` (and of those it replaced) its outcome.
void finish(std::shared_ptr<Commit> next, const Status& outcome) {
    auto& k = committer();
    if (!outcome)
        vyrn_rt::log::warn("vyrn::safewrite", "a file could not be replaced",
                           {{"path", next->target.string()}, {"error", outcome.error().message}});
    const bool failed = !outcome;
    {
        std::lock_guard lock(k.mutex);
        if (failed) {
            k.failures.emplace_back(next->generation, outcome.error().message);
            if (k.failures.size() > kFailuresKept) k.failures.pop_front();
        }
        // A newer write of the same file keeps its bytes; this one's are on disk now, or
        // (failed) never will be: reads go to the file again.
        auto it = k.pending.find(next->target.string());
        if (it != k.pending.end() && it->second.first == next->generation) {
            k.pending.erase(it);
            k.pending_count.store(k.pending.size(), std::memory_order_release);
        }
    }
    auto ended = std::move(next->replaced);
    ended.push_back(std::move(next));
    for (const auto& c : ended) {
        {
            std::lock_guard lock(c->mutex);
            c->outcome = outcome;
        }
        c->ended.notify_all();
        if (failed)
            for (const auto& call : c->failed_calls) call();
    }
    {
        // Only now are they ended for wait_for_writes: their writers have been told of a
        // failure.
        std::lock_guard lock(k.mutex);
        k.open -= ended.size();
    }
    k.idle.notify_all();
}

void publish(bool linger) {
    auto& k = committer();
    while (true) {
        std::deque<std::shared_ptr<Commit>> batch;
        {
            std::unique_lock lock(k.mutex);
            if (k.prepared.empty() && (!linger || !k.publish_work.wait_for(lock, kLinger, [&] {
                    return !k.prepared.empty();
                }))) {
                k.publishing = false;
                return;
            }
            // Every write prepared by now: renamed in order, their directories synced once.
            batch.swap(k.prepared);
            k.publisher_busy = true;
        }
        publish_batch(std::move(batch));
        std::lock_guard lock(k.mutex);
        k.publisher_busy = false;
    }
}

void publish_batch(std::deque<std::shared_ptr<Commit>> batch) {
    std::vector<Status> outcomes;
    std::vector<fs::path> dirs;
    for (const auto& c : batch) {
        Status outcome = c->prepared;
        if (outcome) outcome = rename_into_place(c->tmp, c->target, c->expected.get());
        if (outcome && std::find(dirs.begin(), dirs.end(), c->dir) == dirs.end())
            dirs.push_back(c->dir);
        outcomes.push_back(std::move(outcome));
    }
    vyrn_rt::sync_directories(dirs);
    for (std::size_t i = 0; i < batch.size(); ++i) finish(std::move(batch[i]), outcomes[i]);
}

thread_local CommitLater* t_commit_later = nullptr;

}  // namespace

}  // namespace safewrite::detail

namespace safewrite {

struct CommitLaterAccess {
    static CommitLater* outer(const CommitLater& c) { return c.outer_; }
    static const std::function<void()>& failed(const CommitLater& c) { return c.failed_; }
    static void handed(CommitLater& c, HandedOver h) { c.handed_.push_back(std::move(h)); }
};

}  // namespace safewrite

namespace safewrite::detail {

std::shared_ptr<Commit> hand_over(fs::path target, fs::path dir, std::string bytes, mode_t mode,
                                  bool exact, std::shared_ptr<const Unchanged> expected) {
    auto& k = committer();
    auto c = std::make_shared<Commit>();
    c->expected = std::move(expected);
    c->target = std::move(target);
    c->dir = std::move(dir);
    c->mode = mode;
    c->exact = exact;
    c->bytes = std::make_shared<const Bytes>(std::move(bytes));
    // Set before the committer may see it: it reads them without the lock.
    for (auto* later = t_commit_later; later; later = CommitLaterAccess::outer(*later))
        if (const auto& failed = CommitLaterAccess::failed(*later))
            c->failed_calls.push_back(failed);
    bool start = false;
    {
        std::lock_guard lock(k.mutex);
        c->generation = ++k.generations;
        k.pending[c->target.string()] = {c->generation, c->bytes};
        k.pending_count.store(k.pending.size(), std::memory_order_release);
        k.queue.push_back(c);
        ++k.open;
        start = !k.draining;
        k.draining = true;
    }
    if (!start) k.work.notify_one();
    if (start) {
        try {
            vyrn_rt::start_detached([] { drain(true); });
        } catch (const std::system_error&) {
            drain(false);  // no thread to be had: committed here rather than never
        }
    }
    for (auto* later = t_commit_later; later; later = CommitLaterAccess::outer(*later))
        CommitLaterAccess::handed(*later, HandedOver(c));
    return c;
}

Status wait(const Commit& commit) {
    auto& c = const_cast<Commit&>(commit);
    std::unique_lock lock(c.mutex);
    c.ended.wait(lock, [&] { return c.outcome.has_value(); });
    return *c.outcome;
}

bool has_pending(const fs::path& path) {
    auto& k = committer();
    if (k.pending_count.load(std::memory_order_acquire) == 0) return false;
    auto look = [&](const fs::path& p) {
        std::lock_guard lock(k.mutex);
        return k.pending.contains(p.string());
    };
    if (look(path)) return true;
    auto resolved = resolve_links(path);
    return resolved && *resolved != path && look(*resolved);
}

std::optional<std::string> pending_bytes(const fs::path& path) {
    auto& k = committer();
    if (k.pending_count.load(std::memory_order_acquire) == 0) return std::nullopt;
    auto look = [&](const fs::path& p) -> std::optional<std::string> {
        std::lock_guard lock(k.mutex);
        auto it = k.pending.find(p.string());
        if (it == k.pending.end()) return std::nullopt;
        return it->second.second->text;
    };
    if (auto b = look(path)) return b;
    auto resolved = resolve_links(path);
    if (!resolved || *resolved == path) return std::nullopt;
    return look(*resolved);
}

bool committing_later() { return t_commit_later != nullptr; }

void wait_for_target(const fs::path& target) {
    auto& k = committer();
    if (k.pending_count.load(std::memory_order_acquire) == 0) return;
    std::unique_lock lock(k.mutex);
    k.idle.wait(lock, [&] { return !k.pending.contains(target.string()); });
}

}  // namespace safewrite::detail

namespace safewrite {

CommitLater::CommitLater(std::function<void()> failed)
    : outer_(detail::t_commit_later), failed_(std::move(failed)) {
    detail::t_commit_later = this;
}
CommitLater::~CommitLater() { detail::t_commit_later = outer_; }

HandedOver::HandedOver(std::shared_ptr<detail::Commit> commit) : commit_(std::move(commit)) {}

const std::filesystem::path& HandedOver::target() const { return commit_->target; }

std::optional<Status> HandedOver::outcome() const {
    std::lock_guard lock(commit_->mutex);
    return commit_->outcome;
}

void wait_for_writes() {
    auto& k = detail::committer();
    std::unique_lock lock(k.mutex);
    k.idle.wait(lock, [&] { return k.open == 0; });
}

std::uint64_t writes_handed_over() {
    auto& k = detail::committer();
    std::lock_guard lock(k.mutex);
    return k.generations;
}

std::optional<std::string> wait_for_writes_since(std::uint64_t count) {
    auto& k = detail::committer();
    std::unique_lock lock(k.mutex);
    k.idle.wait(lock, [&] { return k.open == 0; });
    for (const auto& [generation, message] : k.failures)
        if (generation > count) return message;
    return std::nullopt;
}

void set_commit_gate(std::function<void()> gate) {
    auto& k = detail::committer();
    std::lock_guard lock(k.mutex);
    k.gate = std::move(gate);
}

void set_commit_fault(std::function<int(const std::filesystem::path& target)> fault) {
    auto& k = detail::committer();
    std::lock_guard lock(k.mutex);
    k.fault = std::move(fault);
}

}  // namespace safewrite
