#pragma once
// Starting the toolkit: the launch record a program fills and the function that owns the
// process from then on.
//
// Environment:
//   VYRN_UI_HEADLESS=1          run the loop without a window (the action host still serves)
//   VYRN_UI_SCREENSHOT=file.png render the first settled frame to a PNG and exit
//   VYRN_UI_TIMING=1            print one line on stderr when the first frame has settled:
//                               "first settled frame after N ms (...)", N from the process
//                               start (to the kernel's clock tick), then a split of it
// Without a display and without either variable, run_or_exit prints one line on stderr and
// answers a non-zero status.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vyrn_ui/text.h"
#include "vyrn_ui/widget.h"

namespace vyrn_ui {

namespace app {
class App;
}

namespace persist {
// Where the toolkit keeps its own small window state between runs (today whether the window
// was maximised): texts under keys. The program hands an opener over in the launch record;
// the toolkit only reads and writes through it, so how and where it is kept is the program's.
class Store {
  public:
    virtual ~Store() = default;
    virtual std::optional<std::string> get(const std::string& key) const = 0;
    // False when the value could not be kept.
    virtual bool set(const std::string& key, const std::string& value) = 0;
};
}  // namespace persist

struct LaunchDescriptor {
    std::string app_id;
    std::function<WidgetPtr()> root_factory;
    std::function<void(app::App&)> configure;
    std::function<std::pair<uint32_t, uint32_t>()> default_window_size;
    // Answers whether the toolkit may restore window state from its store.
    std::function<bool()> option_enabled;
    std::function<std::unique_ptr<persist::Store>(const std::string&)> persistence_opener;
    // Resizable window, start maximised, allow high-DPI, decorated.
    std::array<bool, 4> flags{true, false, true, true};
    std::vector<std::string> list_a, list_b, list_c, list_d, list_e;
    // The text styles of the first frame and of what opens often after it, first-frame ones
    // first: their fonts are found while the window is set up (see TextRenderer::prepare_fonts).
    std::vector<TextStyle> text_styles;
    // What the window shows, where one program can show different things (the settings: this
    // machine or a simulated device). Started again while its window shows the same, the
    // program brings that window forward and ends instead of opening a second one.
    std::string instance;
    // Requests (JSON lines) sent to the open window once it came forward, in order: what this
    // start was asked to show there.
    std::vector<std::string> present_requests;
};

namespace launch {
// Runs the program: configure, build the root widget, run the loop until the window closes.
// Answers the process exit status.
int run_or_exit(const LaunchDescriptor& descriptor);
// Started while its window is open (the action host answers at the program's socket), a
// windowed program brings that window forward and ends: the exit status then. Nothing when
// this start is to open its own window: none answers, the open one shows another `instance`,
// no answer comes in time, or this start has no window (headless, a screenshot, no display).
std::optional<int> present_running(const LaunchDescriptor& descriptor);
}  // namespace launch

}  // namespace vyrn_ui
