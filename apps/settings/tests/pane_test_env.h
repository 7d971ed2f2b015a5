// A pane over a section's settings driven without a window: a private home (window_test_env.h)
// and a control document the test syncs the pane with and writes into as the settings handler
// does for another program's invoke.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "crdt/document.h"
#include "settings/control_document.h"
#include "settings/settings_action.h"
#include "vyrn_ui/frame.h"
#include "vyrn_ui/widget.h"
#include "window_test_env.h"

namespace pane_test {

class PaneEnv : public window_test::WindowEnv {
  protected:
    crdt::Document doc;

    void sync(vyrn_ui::Widget& pane) {
        vyrn_ui::SyncContext ctx;
        ctx.document = &doc;
        pane.sync(ctx);
    }
    void handler_writes(std::string_view key, settings::SettingValue value) {
        ASSERT_TRUE(settings::apply_settings_action(
                        settings::SetSetting{std::string(key), std::move(value)}, doc)
                        .has_value());
    }
    std::optional<std::string> text(std::string_view key) {
        return settings::doc_text(doc, crdt::ROOT, key);
    }
    // The settings document as stored, as text.
    std::string stored_text() const { return settings_json().dump(); }
};

}  // namespace pane_test
