#include "settings/entry.h"

#include "prefbase/settings_store.h"
#include "settings/settings_action.h"
#include "settings/settings_app.h"
#include "settings/window_state.h"
#include "vyrn_rt/log.h"
#include "vyrn_ui/app.h"
#include "vyrn_ui/launch.h"

namespace settings {

int settings_main() {
    // A damaged settings document is kept aside (and said so) before anything reads it, so
    // the program starts from the defaults knowingly rather than on the first change.
    if (auto path = prefbase::settings_path()) {
        if (auto kept = prefbase::set_aside_if_damaged(*path); !kept)
            vyrn_rt::log::warn("vyrn::settings", "could not check the settings document",
                               {{"error", kept.error().message}});
    }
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
