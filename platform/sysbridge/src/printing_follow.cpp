// Following the CUPS scheduler: one thread per follower, which subscribes, fetches the events
// every second, renews the lease and cancels the subscription when the follower goes.

#include <algorithm>
#include <atomic>
#include <backends/backends.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <sysbridge/printing.hpp>
#include <system_error>

#include "cups.hpp"
#include "vyrn_rt/detached.h"
#include "vyrn_rt/log.h"

namespace sysbridge::printing {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kFetchEvery{1000};
// After a failed subscription: doubled each time, up to the longest.
constexpr milliseconds kFirstPause{1000};
constexpr milliseconds kLongestPause{30'000};

class CupsFollower final : public Follower {
  public:
    explicit CupsFollower(std::function<void()> heard) : state_(std::make_shared<State>()) {
        state_->heard = std::move(heard);
        try {
            vyrn_rt::start_thread([state = state_] { state->run(); });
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

  private:
    struct State {
        std::function<void()> heard;
        std::mutex mu;
        std::condition_variable cv;
        bool stopped = false;
        std::atomic<bool> listening{false};
        std::atomic<int> subscriptions{0};
        std::atomic<int> fetches{0};

        // Waits `wait`, or less when stopped meanwhile; false once stopped.
        bool rest(milliseconds wait) {
            std::unique_lock lock(mu);
            cv.wait_for(lock, wait, [&] { return stopped; });
            return !stopped;
        }

        // Fetches the events of subscription `id` until it is gone or the follower stopped;
        // false when it stopped.
        bool listen(int id) {
            int sequence = 1;
            auto renewed = Clock::now();
            while (rest(kFetchEvery)) {
                if (Clock::now() - renewed >= cups::renew_every()) {
                    if (!cups::renew(id)) return true;
                    renewed = Clock::now();
                }
                auto events = cups::events_since(id, sequence);
                if (!events) return true;
                ++fetches;
                if (*events > 0) heard();
            }
            cups::unsubscribe(id);
            return false;
        }

        void run() {
            int failures = 0;
            for (;;) {
                // The scheduler may have gone, or the rule chose another backend meanwhile.
                std::optional<int> subscribed;
                if (cups::chosen().real()) subscribed = cups::subscribe();
                if (subscribed) {
                    const int id = *subscribed;
                    ++subscriptions;
                    listening = true;
                    heard();
                    const auto since = Clock::now();
                    const bool go_on = listen(id);
                    listening = false;
                    if (!go_on) return;
                    // Not heard any more: one still there (a scheduler that stopped answering
                    // for a while) is not left behind.
                    cups::unsubscribe(id);
                    if (Clock::now() - since >= kLongestPause) failures = 0;
                }
                auto pause = kFirstPause;
                for (int i = 0; i < failures && pause < kLongestPause; ++i) pause *= 2;
                ++failures;
                if (!rest(std::min(pause, kLongestPause))) return;
            }
        }
    };
    std::shared_ptr<State> state_;
};

}  // namespace

std::shared_ptr<Follower> follow(std::function<void()> heard) {
    // The simulated device says nothing; choosing it asks nothing.
    if (backends::named("printing", "cups") == backends::Backend::Simulated) return nullptr;
    return std::make_shared<CupsFollower>(std::move(heard));
}

}  // namespace sysbridge::printing
