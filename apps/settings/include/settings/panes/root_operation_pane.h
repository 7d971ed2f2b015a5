#pragma once
// The side of a pane whose section's operations the root widget carries out itself: the root
// tells the pane on screen that one is under way and how it ended, so the pane can show it in
// place rather than be built anew.

#include <expected>
#include <string>
#include <string_view>

namespace settings::panes {

class RootOperationPane {
  public:
    virtual ~RootOperationPane() = default;
    // An operation runs on the root's worker; `what` says what it does.
    virtual void operation_running(std::string_view what) { (void)what; }
    // An operation ended with this outcome.
    virtual void operation_finished(const std::expected<std::string, std::string>& outcome) = 0;
    // A change the root handed to the committer could not be written (`why` names the file):
    // the pane shows the stored section again and says why. Answers whether it did; else the
    // root builds the pane anew.
    virtual bool save_lost(const std::string& why) {
        (void)why;
        return false;
    }
};

}  // namespace settings::panes
