#include "settings/entry.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "backends/backends.hpp"
#include "device/store.hpp"
#include "modelhosts/modelhosts.hpp"
#include "prefbase/desktop_controls.hpp"
#include "prefbase/hardware.hpp"
#include "prefbase/settings_store.h"
#include "prefbase/shortcuts.hpp"
#include "settings/row_builders.h"
#include "settings/sections.h"
#include "settings/settings_action.h"
#include "settings/settings_app.h"
#include "settings/window_state.h"
#include "vyrn_rt/log.h"
#include "vyrn_ui/app.h"
#include "vyrn_ui/launch.h"
#include "vyrn_ui/wake.h"
#include "vyrn_ui/widget/text_styles.h"

namespace settings {

namespace {

// The usage text, with the sections a start may open (wrapped at 80 columns).
std::string usage() {
    std::string text =
        "usage: vyrn-settings [--simulated] [SECTION]\n"
        "  SECTION      the section to show, in the window that is open or a new one:\n";
    std::string line = "              ";
    for (Section s : Section::SIDEBAR_ORDER) {
        const std::string word =
            std::string(s.id()) + (s == Section::SIDEBAR_ORDER.back() ? "" : ",");
        if (line.size() + 1 + word.size() > 80) {
            text += line + "\n";
            line = "              ";
        }
        line += " " + word;
    }
    text += line + "\n";
    text +=
        "  --simulated  show a simulated laptop (networks, devices, printers, a battery) kept in\n"
        "               $XDG_STATE_HOME/vyrn/device.json, for demonstrations; without it the\n"
        "               window shows this machine's services, or says what is missing\n";
    return text;
}

}  // namespace

CommandLine read_command_line(int argc, char** argv) {
    CommandLine line;
    auto refuse = [&](std::string why) {
        line.exit_status = 2;
        line.message = "vyrn-settings: " + why + "\n" + usage();
        return line;
    };
    for (int i = 1; i < argc && argv && argv[i]; ++i) {
        const std::string_view a = argv[i];
        if (a == "--simulated") {
            line.simulated = true;
        } else if (a == "--help" || a == "-h") {
            line.exit_status = 0;
            line.message = usage();
            return line;
        } else if (a.starts_with("-")) {
            return refuse("unknown option " + std::string(a));
        } else if (line.section) {
            return refuse("one section at a time: " + std::string(line.section->id()) + " and " +
                          std::string(a));
        } else if (auto s = Section::from_id(a)) {
            line.section = *s;
        } else {
            return refuse("no section is called " + std::string(a));
        }
    }
    return line;
}

void choose_simulated_device() {
    if (const char* set = std::getenv("VYRN_DEVICE_STATE"); set && *set) return;
    ::setenv("VYRN_DEVICE_STATE", device::default_path().c_str(), 1);
}

int settings_main(int argc, char** argv) {
    const CommandLine line = read_command_line(argc, argv);
    if (line.exit_status) {
        std::fputs(line.message.c_str(), *line.exit_status == 0 ? stdout : stderr);
        return *line.exit_status;
    }
    // Before any service is asked: the choice holds for the whole run.
    if (line.simulated) choose_simulated_device();
    // Started again while its window is open: that window comes forward instead of a second,
    // showing the section asked for.
    vyrn_ui::LaunchDescriptor descriptor = launch_descriptor();
    if (const auto section = line.section) {
        descriptor.root_factory = [section] {
            auto app = std::make_unique<SettingsApp>();
            app->select_section(*section);
            return vyrn_ui::WidgetPtr(std::move(app));
        };
        descriptor.present_requests.push_back(nlohmann::json{
            {"op", "invoke"},
            {"resource", "settings.section:" + std::string(section->id())},
            {"action", "open"},
            {"args", nlohmann::json::object()}}.dump());
    }
    if (auto status = vyrn_ui::launch::present_running(descriptor)) return *status;
    check_stored_files();
    // A layout left under test by a run that ended is put back (at its deadline).
    prefbase::hardware::start_display_server();
    return vyrn_ui::launch::run_or_exit(descriptor);
}

void check_stored_files() {
    // A damaged settings document is kept aside (and said so) before anything reads it, so
    // the program starts from what can still be read of it knowingly rather than on the first
    // change.
    if (auto path = prefbase::settings_path()) {
        if (auto kept = prefbase::set_aside_if_damaged(*path); !kept)
            vyrn_rt::log::warn("vyrn::settings", "could not check the settings document",
                               {{"error", kept.error().message}});
    }
    // Each store's own reading keeps a damaged file aside, says so and writes back what it
    // still holds: done here so the warnings come at start, not at some later change. (The
    // account files are read as the window is built.)
    (void)prefbase::hardware::ShortcutConfig::load();
    (void)prefbase::hardware::DesktopControlsConfig::load();
    (void)modelhosts::ProviderConfig::load();
}

namespace {

// What the window writes in: the sidebar's group names, the section header and the rows' labels
// and captions, then the toolkit's own styles (buttons, dropdowns, badges, card titles).
std::vector<vyrn_ui::TextStyle> common_text_styles() {
    namespace text_styles = vyrn_ui::widget::text_styles;
    using vyrn_ui::FontWeight;
    std::vector<vyrn_ui::TextStyle> styles{
        text_styles::sized(kCaptionTextSize, FontWeight::Semibold),
        text_styles::sized(kSectionTitleTextSize, FontWeight::Semibold),
        text_styles::sized(kLabelTextSize),
        text_styles::sized(kCaptionTextSize),
    };
    for (const auto& s : text_styles::all()) styles.push_back(s);
    return styles;
}

}  // namespace

vyrn_ui::LaunchDescriptor launch_descriptor() {
    vyrn_ui::LaunchDescriptor d;
    d.app_id = std::string(kAppId);
    d.root_factory = build_root_widget;
    d.configure = configure_app;
    d.default_window_size = default_window_size;
    d.option_enabled = launch_option_enabled;
    d.persistence_opener = persist::open;
    d.flags = {true, false, true, true};
    d.text_styles = common_text_styles();
    // The services answer from a simulated device when its file is named (see the backends).
    const char* device_file = std::getenv("VYRN_DEVICE_STATE");
    d.instance = device_file && *device_file ? "the simulated device in " + std::string(device_file)
                                             : std::string("this machine");
    return d;
}

vyrn_ui::WidgetPtr build_root_widget() { return std::make_unique<SettingsApp>(); }

void configure_app(vyrn_ui::app::App& app) {
    // A service that came or went wakes the window, whose panes then read it again.
    static std::once_flag listening;
    std::call_once(listening,
                   [] { backends::on_change([] { vyrn_ui::WakeHandle::new_handle().wake(); }); });
    register_settings_action_handler(app.action_registry_mut());
    app.set_serve_action_host(true);
    app.set_publish_search_providers(true);
}

std::pair<uint32_t, uint32_t> default_window_size() { return {1280, 800}; }

bool launch_option_enabled() { return true; }

}  // namespace settings
