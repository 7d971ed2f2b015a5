// Writes whose last steps the window's thread leaves to the committer (see safewrite.h): only
// those made on the window's thread while a CommitLater lives there, by a store whose readers
// all read through read_file (which sees the bytes not yet committed). Any other write is
// finished before it returns, after the committer finished the earlier writes of its file.
#pragma once

namespace safewrite {

class CommitLater {
  public:
    CommitLater();
    ~CommitLater();
    CommitLater(const CommitLater&) = delete;
    CommitLater& operator=(const CommitLater&) = delete;
};

}  // namespace safewrite
