#pragma once
// When a pane reads its service again on its own, beside the reads a person asks for: the
// service said that what it holds changed (a signal of it, see backends::news), the backend
// rule's generation moved (a service announced that it came or went, or a choice changed), or
// the last read found the service missing and a while passed (a service that says nothing when
// it starts, or an adapter plugged in). A missing service whose coming is announced (the
// backend rule watches it) is not looked for on a timer, except for a few looks just after an
// announcement that found it still missing (its socket came before it answers). Asks nothing
// itself: the pane's worker reads, and the choice there decides.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "backends/backends.hpp"

namespace settings::panes {

class ServiceWatch {
  public:
    using Clock = std::chrono::steady_clock;
    // How soon a missing service is first looked for again while its pane is shown. Each look
    // without news waits four times as long, up to kMissingRecheckMax: a service that is not
    // installed keeps an idle window asleep, and its arrival is announced anyway.
    static constexpr std::chrono::milliseconds kMissingRecheck{3000};
    static constexpr std::chrono::milliseconds kMissingRecheckMax{120'000};
    // The least time between two reads for the service's news: a burst of signals (a scan
    // finding many networks) makes a few reads, not one each; a single change still shows
    // at once.
    static constexpr std::chrono::milliseconds kNewsGap{250};

    // Whether what the pane misses comes with an announcement of the component's service, or
    // can come without one (an adapter plugged in while its service runs), so must be looked
    // for.
    enum class Missing : std::uint8_t { Announced, LookedFor };

    // `component`: the backend rule's component whose service's news is followed and whose
    // missing service this pane waits for; empty when neither applies.
    explicit ServiceWatch(std::string component = {}, Missing missing = Missing::Announced)
        : component_(std::move(component)), missing_(missing), news_seen_(news()) {}

    // What is missing now comes with an announcement or must be looked for.
    void set_missing(Missing missing) { missing_ = missing; }

    // A read begins now: the news so far is in it.
    void reading() {
        const auto generation = backends::generation();
        const auto heard = news();
        const bool fresh = generation != seen_ || heard != news_seen_;
        looks_without_news_ = fresh ? 0 : looks_without_news_ + 1;
        seen_ = generation;
        news_seen_ = heard;
        started_ = Clock::now();
    }
    // Whether a new read is due; `missing`: the last read found the service missing.
    bool due(bool missing) const {
        if (backends::generation() != seen_) return true;
        if (news() != news_seen_ && Clock::now() - started_ >= kNewsGap) return true;
        return missing && !announced() && Clock::now() - started_ >= recheck_after();
    }
    // How long until a read is due without a wake: while news waits out the gap, or while the
    // service is missing and unannounced. `may_read`: nothing under way keeps a read from
    // starting; while something does (a read, a call), its end wakes the pane and the news is
    // taken then. News whose gap ran out meanwhile (the frame after the check took longer than
    // the gap's rest) is due at once: a pane that slept on it would never read it.
    std::optional<std::chrono::milliseconds> next(bool missing, bool may_read) const {
        std::optional<std::chrono::milliseconds> out;
        if (may_read && news() != news_seen_) out = left_of(kNewsGap);
        if (missing && !announced()) {
            const auto left = left_of(recheck_after());
            out = std::min(out.value_or(left), left);
        }
        return out;
    }
    // The wait before the next look without news.
    std::chrono::milliseconds recheck_after() const {
        // While a service that was announced still does not answer.
        if (settling()) return backends::settling_look_after(looks_without_news_);
        auto wait = kMissingRecheck;
        for (int i = 0; i + 1 < looks_without_news_ && wait < kMissingRecheckMax; ++i) wait *= 4;
        return std::min(wait, kMissingRecheckMax);
    }

    // The service is missing and will announce its coming: the generation moves then.
    bool announced() const {
        if (component_.empty() || missing_ == Missing::LookedFor) return false;
        const auto last = backends::last(component_);
        return last && last->unavailable() && last->announced && !last->settling(Clock::now());
    }

  private:
    // Announced lately, and still missing.
    bool settling() const {
        if (component_.empty()) return false;
        const auto last = backends::last(component_);
        return last && last->settling(Clock::now());
    }
    std::uint64_t news() const { return component_.empty() ? 0 : backends::news(component_); }
    // Rounded up: a wake a fraction of a millisecond early finds the wait not over yet.
    std::chrono::milliseconds left_of(std::chrono::milliseconds wait) const {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(started_ + wait - Clock::now());
        return std::max(left, std::chrono::milliseconds(0));
    }

    std::string component_;
    Missing missing_;
    std::uint64_t seen_ = backends::generation();
    std::uint64_t news_seen_ = 0;
    Clock::time_point started_ = Clock::now();
    // Reads begun since the last news (the first read counts as one).
    int looks_without_news_ = 0;
};

}  // namespace settings::panes
