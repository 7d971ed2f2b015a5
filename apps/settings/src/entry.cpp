#include "settings/entry.h"

#include "modelhosts/modelhosts.hpp"
#include "prefbase/desktop_controls.hpp"
#include "prefbase/settings_store.h"
#include "prefbase/shortcuts.hpp"
#include "settings/settings_action.h"
#include "settings/settings_app.h"
#include "settings/window_state.h"
#include "vyrn_rt/log.h"
#include "vyrn_ui/app.h"
#include "vyrn_ui/launch.h"

namespace settings {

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

int settings_main() {
    check_stored_files();
    return vyrn_ui::launch::run_or_exit(launch_descriptor());
}

vyrn_ui::LaunchDescriptor launch_descriptor() {
    vyrn_ui::LaunchDescriptor d;
    d.app_id = std::string(kAppId);
    d.root_factory = build_root_widget;
    d.configure = configure_app;
    d.default_window_size = default_window_size;
    d.option_enabled = launch_option_enabled;
    d.persistence_opener = persist::open;
    d.flags = {true, false, true, true};
    return d;
}

vyrn_ui::WidgetPtr build_root_widget() { return std::make_unique<SettingsApp>(); }

void configure_app(vyrn_ui::app::App& app) {
    register_settings_action_handler(app.action_registry_mut());
    app.set_serve_action_host(true);
    app.set_publish_search_providers(true);
}

std::pair<uint32_t, uint32_t> default_window_size() { return {1280, 800}; }

bool launch_option_enabled() { return true; }

}  // namespace settings
