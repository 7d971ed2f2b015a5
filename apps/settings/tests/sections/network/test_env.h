// The whole window opened on the Network section, tall enough that every card is in view, for
// the Network window tests over the simulated device and over NetworkManager.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "sections/network/pane.h"
#include "sections/sound/test_env.h"
#include "settings/entry.h"
#include "vyrn_ui/testing/harness.h"

namespace network_test {

using vyrn_ui::testing::Window;

// Private runtime and state folders; the window opens on the Network section and waits until
// its first snapshot is shown.
inline std::unique_ptr<Window> open_window() {
    auto w = std::make_unique<Window>(settings::launch_descriptor(), vyrn_ui::Size{1280, 3200});
    w->settle();
    EXPECT_TRUE(w->run_until([&] { return w->find("Internet access").has_value(); }));
    w->settle();
    return w;
}

inline bool shows(Window& w, std::string_view text) { return w.find(text).has_value(); }

// The Network pane in the window, if it is shown.
inline settings::sections::network::NetworkPane* pane_of(Window& w) {
    std::function<settings::sections::network::NetworkPane*(vyrn_ui::Widget&)> visit =
        [&](vyrn_ui::Widget& x) -> settings::sections::network::NetworkPane* {
        if (auto* p = dynamic_cast<settings::sections::network::NetworkPane*>(&x)) return p;
        for (auto* c : x.children_mut())
            if (auto* p = visit(*c)) return p;
        return nullptr;
    };
    return visit(w.root());
}

// Waits until the Network pane has no change on its way and no refresh running.
inline bool idle(Window& w) {
    return w.run_until([&] {
        const auto* p = pane_of(w);
        return !p || !(p->model().actions_pending() || p->model().snapshot_running() ||
                       p->model().workers_running() > 0 || p->model().diagnostics_running());
    });
}

// XDG_RUNTIME_DIR and XDG_STATE_HOME under `root`, for as long as `env` lives.
inline void private_runtime(const std::filesystem::path& root, sound_test::SavedEnv& env) {
    std::filesystem::create_directories(root / "run");
    std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
    env.set("XDG_RUNTIME_DIR", (root / "run").string());
    env.set("XDG_STATE_HOME", (root / "state").string());
}

}  // namespace network_test
