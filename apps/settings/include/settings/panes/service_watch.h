#pragma once
// When a pane reads its service again on its own, beside the reads a person asks for: the
// service said that what it holds changed (a signal of it, see backends::news), the backend
// rule's generation moved (a service announced that it came or went, or a choice changed), or
// the last read found the service missing and a while passed (a service that says nothing when
// it starts, or an adapter plugged in). Asks nothing itself: the pane's worker reads, and the
// choice there decides.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backends/backends.hpp"

namespace settings::panes {

class ServiceWatch {
  public:
    using Clock = std::chrono::steady_clock;
    // How often a missing service is looked for while its pane is shown.
    static constexpr std::chrono::milliseconds kMissingRecheck{3000};
    // The least time between two reads for the service's news: a burst of signals (a scan
    // finding many networks) makes a few reads, not one each; a single change still shows
    // at once.
    static constexpr std::chrono::milliseconds kNewsGap{250};

    // `component`: the backend component whose service's news is followed (none: only its
    // coming and going).
    explicit ServiceWatch(std::string_view component = {})
        : component_(component), news_seen_(news()) {}

    // A read begins now: the news so far is in it.
    void reading() {
        seen_ = backends::generation();
        news_seen_ = news();
        started_ = Clock::now();
    }
    // Whether a new read is due; `missing`: the last read found the service missing.
    bool due(bool missing) const {
        if (backends::generation() != seen_) return true;
        if (news() != news_seen_ && Clock::now() - started_ >= kNewsGap) return true;
        return missing && Clock::now() - started_ >= kMissingRecheck;
    }
    // How long until a read is due without a wake: while news waits out the gap, or while the
    // service is missing. (News that came in a read is taken when the read ends; its end
    // wakes the pane.)
    std::optional<std::chrono::milliseconds> next(bool missing) const {
        std::optional<std::chrono::milliseconds> out;
        if (news() != news_seen_) {
            const auto left = left_of(kNewsGap);
            if (left.count() > 0) out = left;
        }
        if (missing) out = std::min(out.value_or(kMissingRecheck), left_of(kMissingRecheck));
        return out;
    }

  private:
    std::uint64_t news() const { return component_.empty() ? 0 : backends::news(component_); }
    std::chrono::milliseconds left_of(std::chrono::milliseconds wait) const {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(started_ + wait - Clock::now());
        return std::max(left, std::chrono::milliseconds(0));
    }

    std::string component_;
    std::uint64_t seen_ = backends::generation();
    std::uint64_t news_seen_ = 0;
    Clock::time_point started_ = Clock::now();
};

}  // namespace settings::panes
