// Writes whose last steps the window's thread leaves to the committer (see safewrite.h): only
// those made on the window's thread while a CommitLater lives there, by a store whose readers
// all read through read_file (which sees the bytes not yet committed). Any other write is
// finished before it returns, after the committer finished the earlier writes of its file.
//
// A writer that keeps in memory what it wrote learns through the CommitLater which writes were
// handed over, and later whether each reached its file: one that failed (a full disk, a file
// system gone read-only) is no longer read, and what the writer keeps should follow the file.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "safewrite/safewrite.h"

namespace safewrite {

namespace detail {
class Commit;
}  // namespace detail

// One write handed to the committer.
class HandedOver {
  public:
    explicit HandedOver(std::shared_ptr<detail::Commit> commit);
    // The file it replaces.
    const std::filesystem::path& target() const;
    // Its outcome once the committer ended it; nothing while it is still on its way.
    std::optional<Status> outcome() const;

  private:
    std::shared_ptr<detail::Commit> commit_;
};

class CommitLater {
  public:
    // `failed`, when given, runs on the committer's thread after a write handed over under this
    // object failed, so that the writer, which must not wait for the outcome, can be woken.
    explicit CommitLater(std::function<void()> failed = {});
    ~CommitLater();
    CommitLater(const CommitLater&) = delete;
    CommitLater& operator=(const CommitLater&) = delete;

    // The writes handed over on this thread while this object lived (also under an inner one).
    const std::vector<HandedOver>& handed_over() const { return handed_; }

  private:
    friend struct CommitLaterAccess;
    CommitLater* outer_;
    std::function<void()> failed_;
    std::vector<HandedOver> handed_;
};

}  // namespace safewrite
