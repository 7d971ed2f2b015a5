// Following the CUPS scheduler: one thread per follower, which subscribes, fetches the events,
// renews the lease and cancels the subscription when the follower goes. A scheduler on this
// machine pushes its events too, as signals of its D-Bus notifier: while they come, the thread
// sleeps between renewals instead of fetching every second.

#include <algorithm>
#include <atomic>
#include <backends/backends.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <sysbridge/printing.hpp>
#include <system_error>
#include <vector>

#include "cups.hpp"
#include "vyrn_rt/detached.h"
#include "vyrn_rt/log.h"

namespace sysbridge::printing {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// After a failed subscription: doubled each time, up to the longest.
constexpr milliseconds kFirstPause{1000};
constexpr milliseconds kLongestPause{30'000};
// How long a signal may trail the event the scheduler keeps for the pulled subscription.
constexpr milliseconds kSignalLag{2000};

struct FollowState;

// Followers told of something by another thread (the watcher's); each dropped once gone, and
// held once however often it subscribes again.
class Hearers {
  public:
    void add(const std::shared_ptr<FollowState>& state) {
        std::lock_guard lock(mu_);
        std::erase_if(hearers_, [&](const auto& w) { return w.expired() || w.lock() == state; });
        hearers_.push_back(state);
    }
    std::vector<std::shared_ptr<FollowState>> live() {
        std::vector<std::shared_ptr<FollowState>> out;
        std::lock_guard lock(mu_);
        for (const auto& w : hearers_)
            if (auto s = w.lock()) out.push_back(std::move(s));
        return out;
    }

  private:
    std::mutex mu_;
    std::vector<std::weak_ptr<FollowState>> hearers_;
};

// Followers waiting for a missing scheduler's announced coming: woken by every change of the
// process's choices and news (one listener for the process), each looks again.
class ChoiceChanges {
  public:
    static ChoiceChanges& get() {
        // Never destroyed: the watcher's thread may tell it while the process exits.
        static ChoiceChanges& changes = *new ChoiceChanges;
        return changes;
    }
    void add(const std::shared_ptr<FollowState>& state) { waiters_.add(state); }
    void tell();

  private:
    ChoiceChanges() {
        backends::on_change([this] { tell(); });
    }
    Hearers waiters_;
};

// The notifier's signals, followed once per system bus for the whole process and told to every
// follower whose events are pushed.
class NotifierSignals {
  public:
    static NotifierSignals& get() {
        // Never destroyed: the watcher's thread may tell it while the process exits.
        static NotifierSignals& signals = *new NotifierSignals;
        return signals;
    }
    // False when the system bus cannot be followed.
    bool follow() {
        const std::string bus = backends::system_bus_address();
        {
            std::lock_guard lock(mu_);
            if (followed_.contains(bus)) return true;
        }
        const bool ok = backends::system_watcher()->follow_interface(
            cups::kNotifierInterface, [this, bus](bool still) {
                if (still) {
                    tell();
                } else {
                    std::lock_guard lock(mu_);
                    followed_.erase(bus);
                }
            });
        if (ok) {
            std::lock_guard lock(mu_);
            followed_.insert(bus);
        }
        return ok;
    }
    void add(const std::shared_ptr<FollowState>& state) { hearers_.add(state); }
    void tell();

  private:
    std::mutex mu_;
    std::set<std::string> followed_;
    Hearers hearers_;
};

struct FollowState {
    std::function<void()> heard;
    FollowTiming timing;
    std::mutex mu;
    std::condition_variable cv;
    bool stopped = false;
    std::atomic<bool> listening{false};
    std::atomic<bool> pushed{false};
    std::atomic<int> subscriptions{0};
    std::atomic<int> fetches{0};
    // The notifier's signals heard so far.
    std::atomic<int> signals{0};
    // A choice or an announcement changed since the follower last looked, and whether it
    // waits for that (under `mu`; a follower that listens is not woken by every change).
    bool choices_changed = false;
    bool awaiting_change = false;

    // Waits `wait`, or less when stopped meanwhile; false once stopped.
    bool rest(milliseconds wait) {
        std::unique_lock lock(mu);
        cv.wait_for(lock, wait, [&] { return stopped; });
        return !stopped;
    }

    // A pushed subscription for a scheduler on this machine whose notifier can be heard.
    std::optional<int> push_subscription(const std::shared_ptr<FollowState>& self) {
        if (!cups::scheduler_is_local() || !NotifierSignals::get().follow()) return std::nullopt;
        NotifierSignals::get().add(self);
        return cups::subscribe(cups::Delivery::Push);
    }

    // Fetches the events of subscription `id` until it is gone or the follower stopped; false
    // when it stopped. While `push` holds, the signals say when, and each fetch checks that no
    // event came without one.
    bool listen(int id, std::optional<int>& push) {
        int sequence = 1;
        auto renewed = Clock::now();
        int signals_seen = signals.load();
        pushed = push.has_value();
        while (rest(push ? timing.check_every : timing.fetch_every)) {
            if (Clock::now() - renewed >= cups::renew_every()) {
                if (!cups::renew(id)) return true;
                if (push && !cups::renew(*push)) push.reset();
                renewed = Clock::now();
            }
            auto events = cups::events_since(id, sequence);
            if (!events) return true;
            ++fetches;
            if (*events > 0 && push && signals.load() == signals_seen) {
                // Events that came without a signal: the notifier speaks elsewhere (another
                // bus) or not at all. Unless a signal was still on its way, events are fetched
                // every second from now on.
                if (!rest(kSignalLag)) return false;
                if (signals.load() == signals_seen) {
                    vyrn_rt::log::info("vyrn::sysbridge",
                                       "print service events come without signals; fetched");
                    cups::unsubscribe(*push);
                    push.reset();
                    heard();
                }
            } else if (*events > 0 && !push) {
                heard();
            }
            pushed = push.has_value();
            signals_seen = signals.load();
        }
        return false;
    }

    // Waits until an announcement or a choice moves the generation past `seen` (another
    // component's news alone wakes the wait, and it waits on); false once stopped.
    bool await_change(std::uint64_t seen) {
        std::unique_lock lock(mu);
        awaiting_change = true;
        while (!stopped && backends::generation() == seen) {
            cv.wait(lock, [&] { return stopped || choices_changed; });
            choices_changed = false;
        }
        awaiting_change = false;
        return !stopped;
    }

    static void run(const std::shared_ptr<FollowState>& self) {
        ChoiceChanges::get().add(self);
        int failures = 0;
        // Looks while an announced scheduler settles.
        int settling_looks = 0;
        for (;;) {
            {
                std::lock_guard lock(self->mu);
                self->choices_changed = false;
            }
            // The scheduler may have gone, or the rule chose another backend meanwhile.
            const auto generation = backends::generation();
            const auto choice = cups::chosen();
            // A missing scheduler whose coming is announced is not asked for again meanwhile,
            // except while it settles: its socket comes before it answers, so it is looked
            // for after 1, 2 and 4 s (the rule asks it again) before the follower waits once
            // more.
            if (!choice.real() && choice.announced) {
                if (choice.settling(Clock::now())) {
                    if (!self->rest(backends::settling_look_after(settling_looks))) return;
                    ++settling_looks;
                    continue;
                }
                if (!self->await_change(generation)) return;
                settling_looks = 0;
                continue;
            }
            settling_looks = 0;
            std::optional<int> subscribed;
            if (choice.real()) subscribed = cups::subscribe();
            if (subscribed) {
                const int id = *subscribed;
                std::optional<int> push = self->push_subscription(self);
                ++self->subscriptions;
                self->listening = true;
                self->heard();
                const auto since = Clock::now();
                const bool go_on = self->listen(id, push);
                self->listening = false;
                self->pushed = false;
                // Not heard any more: one still there (a scheduler that stopped answering
                // for a while) is not left behind.
                if (push) cups::unsubscribe(*push);
                cups::unsubscribe(id);
                if (!go_on) return;
                if (Clock::now() - since >= kLongestPause) failures = 0;
            }
            auto pause = kFirstPause;
            for (int i = 0; i < failures && pause < kLongestPause; ++i) pause *= 2;
            ++failures;
            if (!self->rest(std::min(pause, kLongestPause))) return;
        }
    }
};

void ChoiceChanges::tell() {
    for (const auto& s : waiters_.live()) {
        std::lock_guard lock(s->mu);
        s->choices_changed = true;
        if (s->awaiting_change) s->cv.notify_all();
    }
}

void NotifierSignals::tell() {
    for (const auto& s : hearers_.live()) {
        if (!s->pushed) continue;
        ++s->signals;
        s->heard();
    }
}

class CupsFollower final : public Follower {
  public:
    CupsFollower(std::function<void()> heard, FollowTiming timing)
        : state_(std::make_shared<FollowState>()) {
        state_->heard = std::move(heard);
        state_->timing = timing;
        try {
            vyrn_rt::start_thread([state = state_] { FollowState::run(state); });
        } catch (const std::system_error& e) {
            vyrn_rt::log::warn("vyrn::sysbridge", "print service follower has no thread",
                               {{"error", e.what()}});
        }
    }
    ~CupsFollower() override {
        std::lock_guard lock(state_->mu);
        state_->stopped = true;
        state_->cv.notify_all();
    }
    bool listening() const override { return state_->listening.load(); }
    int subscriptions() const override { return state_->subscriptions.load(); }
    int fetches() const override { return state_->fetches.load(); }
    bool pushed() const override { return state_->pushed.load(); }

  private:
    std::shared_ptr<FollowState> state_;
};

}  // namespace

std::shared_ptr<Follower> follow(std::function<void()> heard, FollowTiming timing) {
    // The simulated device says nothing; choosing it asks nothing.
    if (backends::named("printing", "cups") == backends::Backend::Simulated) return nullptr;
    return std::make_shared<CupsFollower>(std::move(heard), timing);
}

}  // namespace sysbridge::printing
