#pragma once
// When a pane reads its service again on its own, beside the reads a person asks for: the
// backend rule's generation moved (a service announced that it came or went, or a choice
// changed), or the last read found the service missing and a while passed (a service that
// says nothing when it starts, or an adapter plugged in). Asks nothing itself: the pane's
// worker reads, and the choice there decides.

#include <chrono>
#include <cstdint>
#include <optional>

#include "backends/backends.hpp"

namespace settings::panes {

class ServiceWatch {
  public:
    using Clock = std::chrono::steady_clock;
    // How often a missing service is looked for while its pane is shown.
    static constexpr std::chrono::milliseconds kMissingRecheck{3000};

    // A read begins now: the news so far is in it.
    void reading() {
        seen_ = backends::generation();
        started_ = Clock::now();
    }
    // Whether a new read is due; `missing`: the last read found the service missing.
    bool due(bool missing) const {
        if (backends::generation() != seen_) return true;
        return missing && Clock::now() - started_ >= kMissingRecheck;
    }
    // How long until a read is due without news: only while the service is missing.
    std::optional<std::chrono::milliseconds> next(bool missing) const {
        if (!missing) return std::nullopt;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            started_ + kMissingRecheck - Clock::now());
        return std::max(left, std::chrono::milliseconds(0));
    }

  private:
    std::uint64_t seen_ = backends::generation();
    Clock::time_point started_ = Clock::now();
};

}  // namespace settings::panes
