#pragma once
// The whole window over the simulated device: the device environment's home and device file,
// with private runtime, state and cache folders; and where to press on a slider.

#include <filesystem>
#include <string_view>

#include "resources_device_test_env.h"
#include "sections/sound/test_env.h"
#include "vyrn_ui/accessibility.h"
#include "vyrn_ui/testing/harness.h"

namespace device_window_test {

class DeviceWindowEnv : public device_resources_test::DeviceEnv {
  protected:
    void SetUp() override {
        DeviceEnv::SetUp();
        namespace fs = std::filesystem;
        fs::create_directories(root() / "run");
        fs::permissions(root() / "run", fs::perms::owner_all);
        env_.set("XDG_RUNTIME_DIR", (root() / "run").string());
        env_.set("XDG_STATE_HOME", (root() / "state").string());
        env_.set("XDG_CACHE_HOME", (root() / "cache").string());
    }

  private:
    sound_test::SavedEnv env_;
};

// Opens the dropdown `dropdown` (its control id) and clicks its option `option`.
inline bool choose(vyrn_ui::testing::Window& w, std::string_view dropdown,
                   std::string_view option) {
    if (!w.click(dropdown, vyrn_ui::AccessibilityRole::ComboBox)) return false;
    w.settle();
    if (!w.click(option, vyrn_ui::AccessibilityRole::ListItem)) return false;
    w.settle();
    return true;
}

// Where to press on a slider's node for `value`, as a fraction of its width: the track runs
// between the knob's centres at its two ends (one knob radius in from each edge).
inline double slider_fraction(const vyrn_ui::AccessibilityEntry& e, double value) {
    constexpr double kKnob = 9.0;
    const double w = e.rect.width();
    return (kKnob + value * (w - 2 * kKnob)) / w;
}

}  // namespace device_window_test
