#pragma once
// For tests of saves handed to the background committer: every commit is held, as a slow disk
// would hold it, until the test lets go, and then ends with the given error (0: written).

#include <filesystem>
#include <future>

#include "safewrite/safewrite.h"

namespace safewrite::testing {

class HeldCommits {
  public:
    explicit HeldCommits(int fault = 0) : released_(release_.get_future().share()) {
        set_commit_fault([released = released_, fault](const std::filesystem::path&) {
            released.wait();
            return fault;
        });
    }
    // Lets go on any way out, so a failed assertion leaves no write held. The fault stays set
    // until the test clears it (set_commit_fault(nullptr)) once the held writes have ended.
    ~HeldCommits() { release(); }
    HeldCommits(const HeldCommits&) = delete;
    HeldCommits& operator=(const HeldCommits&) = delete;

    void release() {
        if (released_once_) return;
        released_once_ = true;
        release_.set_value();
    }

  private:
    std::promise<void> release_;
    std::shared_future<void> released_;
    bool released_once_ = false;
};

}  // namespace safewrite::testing
