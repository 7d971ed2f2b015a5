/*
 * Turns the list of damaged files that were set aside into one pane notice with a Dismiss button.
 * The text covers the entries past dismissed_, and said_for_ records how far the last text
 * reached, so a press dismisses just what was listed. Both are positions in that list, so its
 * order must stay as it is.
 */
#include "settings/kept_aside_notice.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "safewrite/kept_aside.h"
#include "vyrn_ui/wake.h"

namespace settings {

KeptAsideNotice::KeptAsideNotice() {
    // Wakes the window so a file set aside while it is idle gets its notice without waiting for
    // input.
    safewrite::on_kept_aside([] { vyrn_ui::WakeHandle::new_handle().wake(); });
}

panes::PendingApply KeptAsideNotice::pending_apply() const {
    const std::uint64_t count = safewrite::kept_aside_count();
    if (count <= dismissed_) return {};
    // The text is rebuilt only when the count has moved.
    if (count == said_for_) return said_;
    const std::vector<safewrite::KeptAside> all = safewrite::kept_aside();
    std::vector<std::string> files;
    for (std::size_t i = dismissed_; i < all.size(); ++i)
        files.push_back(
            fmt::format("{} is now {}", all[i].path.string(), all[i].kept_as.filename().string()));
    said_ = {};
    said_.warning = true;
    said_.text = files.size() == 1
                     ? fmt::format(
                           "A damaged file was kept aside: {}. What could not be read "
                           "from it is back to its defaults.",
                           files.front())
                     : fmt::format(
                           "{} damaged files were kept aside: {}. What could not be "
                           "read from them is back to their defaults.",
                           files.size(), fmt::join(files, "; "));
    said_.buttons.push_back(
        {"Dismiss", "Dismiss the notice about damaged files", std::string(kDismissKeptAsideId)});
    // Notes may have come since the count was read: what is said is what was listed.
    said_for_ = all.size();
    return said_;
}

void KeptAsideNotice::press_pane_button(std::string_view id) {
    // The max keeps a press from bringing dismissed entries back.
    if (id == kDismissKeptAsideId) dismissed_ = std::max(dismissed_, said_for_);
}

}  // namespace settings
