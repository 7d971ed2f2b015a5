#pragma once
// A pane that can say that a change made in it was not saved. The window shows what it says in
// a bar under the pane, which does not scroll with it.

#include <string>

namespace settings::panes {

class SaveProblemSource {
  public:
    virtual ~SaveProblemSource() = default;
    // Why the last change was not saved; empty while there is nothing to say.
    virtual std::string save_problem() const = 0;
};

}  // namespace settings::panes
