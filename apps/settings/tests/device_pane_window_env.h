#pragma once
// The whole window over the simulated device (device_window_env.h) for the device panes'
// window tests: a section opened by its sidebar row, the device's parts and faults, and
// operations sent through the root widget as another program sends them.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "device/json.hpp"
#include "device/store.hpp"
#include "device_window_env.h"
#include "settings/entry.h"
#include "settings/settings_app.h"
#include "vyrn_ui/testing/harness.h"

namespace device_pane_test {

namespace fs = std::filesystem;
using vyrn_ui::AccessibilityRole;
using vyrn_ui::testing::Window;

// An operation through the root widget, as another program sends it: "completed: " or
// "failed: " and the message, "refused: " and the refusal, or "pending" while it has no outcome
// after `wait` (none: only started).
inline std::string through_root(
    Window& w, std::string_view type, std::string_view payload,
    std::optional<std::chrono::milliseconds> wait = std::chrono::seconds(10)) {
    auto& app = dynamic_cast<settings::SettingsApp&>(w.root());
    static uint8_t n = 0;
    vyrn_ui::OperationId id{};
    id[0] = ++n;
    id[1] = 0x5a;
    vyrn_ui::ResourceOperationRequest req;
    req.effect = 1;
    req.operation_type = std::string(type);
    req.payload = std::string(payload);
    auto started = app.start_resource_operation_with_document(id, req, nullptr);
    if (auto* e = std::get_if<vyrn_ui::StartError>(&started)) return "refused: " + e->message;
    std::string result = "pending";
    if (!wait) return result;
    w.run_until(
        [&] {
            auto o = app.poll_resource_operation(id, false, vyrn_actions::ActionContext{});
            if (!o || o->kind == vyrn_actions::OperationOutcome::Kind::Pending) return false;
            result = (o->kind == vyrn_actions::OperationOutcome::Kind::Completed ? "completed: "
                                                                                 : "failed: ") +
                     o->message;
            return true;
        },
        *wait);
    return result;
}

// Scrolls the pane until the node is inside the window (900 high); false when there is none.
inline bool reveal(Window& w, std::string_view name,
                   std::optional<AccessibilityRole> role = std::nullopt) {
    for (int i = 0; i < 10; ++i) {
        auto e = w.find(name, role);
        if (!e) return false;
        if (e->rect.y0 >= 80 && e->rect.y1 <= 860) return true;
        w.wheel_at({800, 450}, (e->rect.y0 + e->rect.y1) / 2 - 450);
        w.settle();
    }
    return false;
}

class DevicePaneWindow : public device_window_test::DeviceWindowEnv {
  protected:
    // The window with a section opened by its sidebar row; `ready` answers when its pane has
    // read the device.
    static std::unique_ptr<Window> open_section(std::string_view title,
                                                const std::function<bool(Window&)>& ready) {
        auto w = std::make_unique<Window>(settings::launch_descriptor(), vyrn_ui::Size{1280, 900});
        w->settle();
        EXPECT_TRUE(w->click(title, AccessibilityRole::SidebarRow));
        // A busy machine may keep the first frames slow: the pane's reads get a generous while.
        EXPECT_TRUE(w->run_until([&] { return ready(*w); }, std::chrono::seconds(15)))
            << title << " did not open";
        w->settle();
        return w;
    }

    // One member of the device document ("bluetooth", "printing").
    static device::Json device_part(const char* name) {
        auto a = device::store().read([&](const device::Json& d) { return d[name]; });
        return a ? *a : device::Json();
    }
    // Sets a named fault of the simulated device.
    static void set_fault(const std::string& op, const std::string& text) {
        ASSERT_TRUE(
            device::store().update([&](device::Json& d) { d["faults"][op] = text; }).has_value());
    }

    // An operation through the root widget, as another program sends it: "completed: " or
    // "failed: " and the message, "refused: " and the refusal, or "pending".
    static std::string through_root(Window& w, std::string_view type, std::string_view payload) {
        return device_pane_test::through_root(w, type, payload);
    }

    // The first widget of type P in the window.
    template <class P>
    static P* pane_of(vyrn_ui::Widget& root) {
        if (auto* p = dynamic_cast<P*>(&root)) return p;
        for (auto* c : root.children_mut())
            if (auto* p = pane_of<P>(*c)) return p;
        return nullptr;
    }
};

}  // namespace device_pane_test
