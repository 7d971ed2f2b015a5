#pragma once
// The toolkit application: what the configuration callback of a launch may change.

#include "vyrn_ui/action_registry.h"

namespace vyrn_ui::app {

class App {
  public:
    App() = default;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    ActionRegistry& action_registry_mut() { return registry_; }
    const ActionRegistry& action_registry() const { return registry_; }

    // Answer invocations from other programs through the outside action host.
    void set_serve_action_host(bool on) { serve_action_host_ = on; }
    bool serve_action_host() const { return serve_action_host_; }
    // Offer the root widget's search providers to the desktop search.
    void set_publish_search_providers(bool on) { publish_search_providers_ = on; }
    bool publish_search_providers() const { return publish_search_providers_; }

  private:
    ActionRegistry registry_;
    bool serve_action_host_ = false;
    bool publish_search_providers_ = false;
};

}  // namespace vyrn_ui::app
