#pragma once
// The rule the device panes repeat for each control: the control changed, so the platform is
// called off the UI thread; the answer is adopted or the old value written back (the caller's
// `finish`, on the UI thread). A call that does not answer within its limit is finished as
// failed and watched: when it answers after all, the caller's `late` runs with that answer.
// Also which key a change is reported under while the shell runs an operation.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crdt/document.h"
#include "settings/panes/operation_status.h"
#include "settings/panes/worker.h"

namespace settings::panes {

// The key an outcome of a change to `control` is reported under: the change's own key without
// the shell's status cell; while the shell runs an operation, the key of the operation handed
// over for this control (once) or the change's own key when that is the one running; nothing
// otherwise. `handed` is the operation taken from the inbox, with `key`, `control` and
// `carried_out`.
template <class Handed>
std::optional<std::string> claim_key(std::string own_key, bool status_attached,
                                     const OperationStatusCell& status,
                                     std::optional<Handed>& handed, std::string_view control) {
    if (!status_attached) return own_key;
    auto running = running_key(status);
    if (!running) return std::nullopt;
    // The operation handed over is carried out under the shell's own key, whatever its value
    // re-encodes to.
    if (handed && !handed->carried_out && handed->control == control && handed->key == *running) {
        handed->carried_out = true;
        return handed->key;
    }
    if (*running == own_key) return own_key;
    return std::nullopt;
}

// `Result` is a std::expected<T, std::string>.
template <class Result>
class ControlCalls {
  public:
    using Clock = std::chrono::steady_clock;
    // Adopts the answer or writes the old value back, on the UI thread.
    using Finish = std::function<void(crdt::Document&, const Result&)>;
    // What an answer that came after the call was given up does.
    using Late = std::function<void(crdt::Document&, const Result&)>;

    // Starts `call` for `control` and waits up to `wait` for it: `finish` runs now when it
    // answered in time, else in the poll that finds its answer.
    void start(crdt::Document& doc, std::string control, std::function<Result()> call,
               Finish finish, Late late, std::chrono::milliseconds wait) {
        touch(control);
        auto worker = Worker<Result>::start(std::move(call), [](const char* what) {
            return Result(std::unexpected(std::string(what)));
        });
        if (worker.wait_for(wait)) {
            touch(control);
            finish(doc, worker.take());
            return;
        }
        in_flight_.push_back(std::make_unique<Call>(
            Call{std::move(control), std::move(worker), std::move(finish), std::move(late)}));
    }

    // Whether a call for `control` is waiting for its answer.
    bool busy(std::string_view control) const {
        return std::ranges::any_of(in_flight_,
                                   [&](const auto& c) { return c->control == control; });
    }
    std::size_t in_flight() const { return in_flight_.size(); }
    std::size_t given_up() const { return given_up_.size(); }

    // A mark of this moment for crossed(): a reading of the system takes one when it starts.
    std::uint64_t mark() const { return ticks_; }
    // Whether a call for `control` is out, or started or answered since `mark`: a reading
    // begun then may hold the value from before the call, so it must not replace the call's.
    bool crossed(std::string_view control, std::uint64_t mark) const {
        if (busy(control)) return true;
        auto it = touched_.find(control);
        return it != touched_.end() && it->second > mark;
    }

    // Finishes the calls that answered; one still silent after `limit` is finished as failed
    // ("the <service> service did not answer within <limit> s") and watched. Then runs `late`
    // for each watched call that answered after all.
    void poll(crdt::Document& doc, std::chrono::milliseconds limit, std::string_view service) {
        const auto now = Clock::now();
        // Finishing a call may start another; keep the list stable meanwhile.
        auto pending = std::move(in_flight_);
        in_flight_.clear();
        for (auto& c : pending) {
            if (c->worker.ready()) {
                touch(c->control);
                c->finish(doc, c->worker.take());
            } else if (now - c->worker.started() >= limit) {
                touch(c->control);
                const double secs = std::chrono::duration<double>(limit).count();
                c->finish(doc, std::unexpected(fmt::format(
                                   "the {} service did not answer within {:g} s", service, secs)));
                given_up_.push_back(std::move(c));
            } else {
                in_flight_.push_back(std::move(c));
            }
        }
        for (auto it = given_up_.begin(); it != given_up_.end();) {
            if (!(*it)->worker.ready()) {
                ++it;
                continue;
            }
            auto c = std::move(*it);
            it = given_up_.erase(it);
            touch(c->control);
            c->late(doc, c->worker.take());
        }
    }

  private:
    struct Call {
        std::string control;
        Worker<Result> worker;
        Finish finish;
        Late late;
    };
    void touch(const std::string& control) { touched_[control] = ++ticks_; }

    std::vector<std::unique_ptr<Call>> in_flight_;
    std::vector<std::unique_ptr<Call>> given_up_;
    // Each call's start and answer moves the clock; the last move per control.
    std::uint64_t ticks_ = 0;
    std::map<std::string, std::uint64_t, std::less<>> touched_;
};

}  // namespace settings::panes
