#pragma once
// When a pane reads its service again on its own, beside the reads a person asks for: the
// backend rule's generation moved (a service announced that it came or went, or a choice
// changed), or the last read found the service missing and a while passed (a service that
// says nothing when it starts, or an adapter plugged in). A missing service whose coming is
// announced (the backend rule watches it) is not looked for on a timer. Asks nothing itself:
// the pane's worker reads, and the choice there decides.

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

    // `component`: the backend rule's component whose missing service this pane waits for,
    // when its announcement is all the news there is; empty when a read can miss what no
    // announcement covers.
    explicit ServiceWatch(std::string component = {}) : component_(std::move(component)) {}

    // A read begins now: the news so far is in it.
    void reading() {
        const auto generation = backends::generation();
        looks_without_news_ = generation != seen_ ? 0 : looks_without_news_ + 1;
        seen_ = generation;
        started_ = Clock::now();
    }
    // Whether a new read is due; `missing`: the last read found the service missing.
    bool due(bool missing) const {
        if (backends::generation() != seen_) return true;
        return missing && !announced() && Clock::now() - started_ >= recheck_after();
    }
    // How long until a read is due without news: only while the service is missing.
    std::optional<std::chrono::milliseconds> next(bool missing) const {
        if (!missing || announced()) return std::nullopt;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            started_ + recheck_after() - Clock::now());
        return std::max(left, std::chrono::milliseconds(0));
    }
    // The wait before the next look without news.
    std::chrono::milliseconds recheck_after() const {
        auto wait = kMissingRecheck;
        for (int i = 0; i + 1 < looks_without_news_ && wait < kMissingRecheckMax; ++i) wait *= 4;
        return std::min(wait, kMissingRecheckMax);
    }

    // The service is missing and will announce its coming: the generation moves then.
    bool announced() const {
        if (component_.empty()) return false;
        const auto last = backends::last(component_);
        return last && last->unavailable() && last->announced;
    }

  private:
    std::string component_;
    std::uint64_t seen_ = backends::generation();
    Clock::time_point started_ = Clock::now();
    // Reads begun since the last news (the first read counts as one).
    int looks_without_news_ = 0;
};

}  // namespace settings::panes
