#pragma once
// Says in the window which damaged files were kept aside since the program started (the
// settings document, the shortcuts, a section's own file), so that settings back at their
// defaults are not taken for settings the program lost. Shown in the bar under every pane
// until the person dismisses it; a file damaged later shows it again.

#include <cstdint>
#include <string>
#include <string_view>

#include "settings/panes/pending_apply.h"

namespace settings {

inline constexpr std::string_view kDismissKeptAsideId = "settings.kept-aside.dismiss";

class KeptAsideNotice final : public panes::PendingApplySource {
  public:
    // Wakes the window whenever a damaged file is kept aside, from whichever thread found it.
    KeptAsideNotice();
    panes::PendingApply pending_apply() const override;
    void press_pane_button(std::string_view id) override;

  private:
    // How many noted files the person has dismissed.
    std::uint64_t dismissed_ = 0;
    // What was said for the count last asked, so an unchanged count costs no copy.
    mutable std::uint64_t said_for_ = 0;
    mutable panes::PendingApply said_;
};

}  // namespace settings
