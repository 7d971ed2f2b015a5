#pragma once
// Program entry: the launch record and its three small callbacks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "settings/sections.h"
#include "vyrn_ui/launch.h"
#include "vyrn_ui/widget.h"

namespace vyrn_ui::app {
class App;
}

namespace settings {

inline constexpr std::string_view kAppId = "so.vyrn.settings";

// The program: `--simulated` runs it on the simulated device kept under the person's state
// directory (a demonstration); without it, this machine's services or what is missing. A
// section's id opens that section.
int settings_main(int argc = 0, char** argv = nullptr);

// What the command line asks for: nothing to run (an exit status and what to print), or the
// program, whether on the simulated device, and the section to show.
struct CommandLine {
    bool simulated = false;
    std::optional<Section> section;
    std::optional<int> exit_status;
    std::string message;
};
CommandLine read_command_line(int argc, char** argv);
// Chooses the simulated device for every component: VYRN_DEVICE_STATE names its file, the
// default under the state directory unless it is set already.
void choose_simulated_device();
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
