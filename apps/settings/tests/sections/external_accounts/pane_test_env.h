// A scripted account prober for the External Accounts pane's tests: it answers from a list (a
// success when the list runs out), can be held so a check stays pending, and records what it
// was asked.
#pragma once

#include <condition_variable>
#include <deque>
#include <expected>
#include <mutex>
#include <string>
#include <vector>

#include "sections/external_accounts/prober.h"

namespace accounts_pane_test {

class ScriptedProber : public settings::AccountProber {
  public:
    using Answer = std::expected<std::string, std::string>;

    std::expected<std::string, std::string> probe(
        const accounts::Account& account, const accounts::Credential& credential) const override {
        std::unique_lock lock(mutex_);
        seen_.push_back(account.id + ":" + std::string(credential.password.view()));
        cv_.notify_all();
        cv_.wait(lock, [&] { return !held_; });
        if (answers_.empty()) return Answer("Server accepted the signed-in DAV request");
        Answer a = answers_.front();
        answers_.pop_front();
        return a;
    }
    void answer(Answer a) {
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(a));
    }
    // A held prober keeps every check pending until released.
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        std::lock_guard lock(mutex_);
        held_ = false;
        cv_.notify_all();
    }
    // Each probe as "<account id>:<password>", in order.
    std::vector<std::string> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    ~ScriptedProber() override { release(); }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    mutable std::deque<Answer> answers_;
    mutable std::vector<std::string> seen_;
    bool held_ = false;
};

// A monotonic clock that moves only when told.
struct ManualClock {
    std::shared_ptr<std::chrono::steady_clock::time_point> now =
        std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    std::function<std::chrono::steady_clock::time_point()> fn() const {
        return [now = now] { return *now; };
    }
    void advance(std::chrono::steady_clock::duration d) const { *now += d; }
};

}  // namespace accounts_pane_test
