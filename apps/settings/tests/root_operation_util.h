#pragma once
// A device-local operation sent through the root widget as another program sends it: started,
// then frames until its outcome can be collected.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "settings/settings_app.h"
#include "vyrn_ui/testing/harness.h"

namespace root_operation {

// The outcome's message after "completed: " or "failed: ", "refused: " and the refusal, or
// "pending" when it never finished.
inline std::string through_root(vyrn_ui::testing::Harness& h, settings::SettingsApp& app,
                                std::string_view type, std::string_view payload, uint8_t n) {
    vyrn_ui::OperationId id{};
    id[0] = n;
    vyrn_ui::ResourceOperationRequest req;
    req.effect = 1;
    req.operation_type = std::string(type);
    req.payload = std::string(payload);
    auto started = app.start_resource_operation_with_document(id, req, nullptr);
    if (auto* e = std::get_if<vyrn_ui::StartError>(&started)) return "refused: " + e->message;
    for (int i = 0; i < 400; ++i) {
        h.frame();
        auto o = app.poll_resource_operation(id, false, vyrn_actions::ActionContext{});
        if (o && o->kind != vyrn_actions::OperationOutcome::Kind::Pending)
            return (o->kind == vyrn_actions::OperationOutcome::Kind::Completed ? "completed: "
                                                                               : "failed: ") +
                   o->message;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "pending";
}

}  // namespace root_operation
