#pragma once
// Program entry: the launch record and its three small callbacks.

#include <cstdint>
#include <string_view>
#include <utility>

#include "vyrn_ui/launch.h"
#include "vyrn_ui/widget.h"

namespace vyrn_ui::app {
class App;
}

namespace settings {

inline constexpr std::string_view kAppId = "so.vyrn.settings";

int settings_main();
// At start: every stored file a person's settings live in is read once, so a damaged one is
// kept aside and reported before the window opens.
void check_stored_files();
// The launch record the program runs with; the whole-window tests build the window from it.
vyrn_ui::LaunchDescriptor launch_descriptor();
vyrn_ui::WidgetPtr build_root_widget();
void configure_app(vyrn_ui::app::App& app);
std::pair<uint32_t, uint32_t> default_window_size();
bool launch_option_enabled();

}  // namespace settings
