#pragma once
// The writes a change left to the committer (see safewrite/commit_later.h), kept until each has
// ended, so that whoever made the change learns of one the committer could not finish and shows
// what the file holds again. Every owner of such writes (a section's settings, the root widget's
// own operations) keeps them here.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "safewrite/commit_later.h"

namespace settings::panes {

class HandedSaves {
  public:
    // Keeps the writes `later` saw handed over (once per CommitLater).
    void keep(const safewrite::CommitLater& later) {
        for (const auto& h : later.handed_over()) handed_.push_back(h);
    }

    // The error of the first kept write that failed since the last look (the committer's message
    // names the file it could not replace), and forgets every write that has ended.
    std::optional<std::string> take_failure() {
        std::optional<std::string> failed;
        std::erase_if(handed_, [&](const safewrite::HandedOver& h) {
            const auto outcome = h.outcome();
            if (!outcome) return false;
            if (!*outcome && !failed) failed = describe(h, outcome->error().message);
            return true;
        });
        return failed;
    }

    // Whether some kept write is still with the committer.
    bool pending() const {
        for (const auto& h : handed_)
            if (!h.outcome()) return true;
        return false;
    }

  private:
    static std::string describe(const safewrite::HandedOver& h, std::string message) {
        // A message without the file's name gets it, so the person learns which file it was.
        const std::string file = h.target().string();
        if (!file.empty() && message.find(file) == std::string::npos)
            message = file + ": " + message;
        return message;
    }

    std::vector<safewrite::HandedOver> handed_;
};

}  // namespace settings::panes
