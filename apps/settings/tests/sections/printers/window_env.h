#pragma once
// The whole window opened on the Printers section, for its tests on the simulated device and
// on a private CUPS scheduler: the pane, whether it is idle, and clicks that wait for their
// control.

#include <chrono>
#include <memory>
#include <string>

#include "device_pane_window_env.h"
#include "sections/printers/pane.h"

namespace printers_window_test {

using device_pane_test::Window;
using settings::sections::printers::PrintersPane;

class PrintersWindowBase : public device_pane_test::DevicePaneWindow {
  protected:
    static std::unique_ptr<Window> printers_window() {
        return open_section("Printers", [](Window& w) {
            auto* p = pane_of<PrintersPane>(w.root());
            return p && p->model().loaded() && !p->model().looking_for_scanners();
        });
    }
    static PrintersPane& pane(Window& w) { return *pane_of<PrintersPane>(w.root()); }
    // The pane has no call or read running.
    static bool idle(Window& w) {
        const auto& m = pane(w).model();
        return !m.call_in_flight() && !m.refreshing() && !m.scanning() && !m.discovering();
    }
    // How long a wait may take at most: a busy machine, or a real scheduler doing real work,
    // may answer late; a wait ends as soon as its condition holds.
    static constexpr std::chrono::seconds kAtMost{20};
    // Clicks the control once the pane shows it with nothing running.
    static bool click_when_shown(Window& w, const std::string& id) {
        w.run_until([&] { return idle(w) && w.find(id).has_value(); }, kAtMost);
        w.settle();
        return w.click(id, vyrn_ui::AccessibilityRole::Button);
    }
};

}  // namespace printers_window_test
