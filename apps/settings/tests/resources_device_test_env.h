#pragma once
// A simulated device and private configuration folders for the device section resource tests,
// plus small readers of a built resource.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "device/json.hpp"
#include "device/store.hpp"
#include "device/testing.hpp"
#include "resources_test_util.h"
#include "sections/agent_models/operation.h"
#include "sections/bluetooth/model.h"
#include "sections/bluetooth/operation.h"
#include "sections/devices_sync/operation.h"
#include "sections/displays/operation.h"
#include "sections/external_accounts/operation.h"
#include "sections/mouse_keyboard/operation.h"
#include "sections/network/operation.h"
#include "sections/power/operation.h"
#include "sections/printers/model.h"
#include "sections/printers/operation.h"
#include "sections/sound/operation.h"
#include "sections/storage/operation.h"
#include "sections/time_date/operation.h"
#include "sections/updates/operation.h"
#include "sections/users/operation.h"
#include "settings/operation_routing.h"
#include "settings/operations/operation.h"
#include "vyrn_actions/resource.h"

namespace device_resources_test {

// The shared Bluetooth and Printers reads caught up with the device file, as the panes' own
// reads keep them in a running program; without it a loaded machine may answer after the
// resource's short wait and the resource show the state before.
inline void settle_live_reads() {
    using namespace std::chrono_literals;
    settings::sections::bluetooth::live_devices().get(10s, 30s);
    settings::sections::printers::live_lists().get(10s, 30s);
}

class DeviceEnv : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = device_.dir() / "home";
        std::filesystem::create_directories(root_ / "config");
        std::filesystem::create_directories(root_ / "data");
        std::filesystem::create_directories(root_ / "bin");
        save("HOME");
        save("XDG_CONFIG_HOME");
        save("XDG_DATA_HOME");
        save("XDG_DATA_DIRS");
        save("PATH");
        ::setenv("HOME", root_.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (root_ / "nothing").c_str(), 1);
        // Our own bin folder first and the system's tools: no model manager unless a test puts
        // one there.
        ::setenv("PATH", ((root_ / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
        settle_live_reads();
    }
    void TearDown() override {
        for (auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

    // The seeded device document with `edit` applied, written as the device's state.
    template <class F>
    void edit_device(F&& edit) {
        device::Json doc = device::seed_document();
        edit(doc);
        ASSERT_TRUE(device::store().replace(doc).has_value());
        settle_live_reads();
    }

    const std::filesystem::path& root() const { return root_; }

    static void write_file(const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }

  private:
    void save(const std::string& name) {
        const char* v = std::getenv(name.c_str());
        saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }

    device::testing::TempDevice device_;
    std::filesystem::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

using resources_test::action_ids;
using resources_test::child_ids;

inline const vyrn_actions::Resource* child(const vyrn_actions::Resource& r, std::string_view id) {
    for (const auto& c : r.children())
        if (c.id() == id) return &c;
    return nullptr;
}

inline std::vector<std::string> tags(const vyrn_actions::ActionSpec& s) {
    return s.contract ? s.contract->tags : std::vector<std::string>{};
}

// The payload of one checked invocation; the error text when the arguments are refused.
inline std::string payload(const vyrn_actions::ActionSpec& s,
                           vyrn_actions::Json args = vyrn_actions::Json::object()) {
    auto e = s.encode(vyrn_actions::ActionArgs(std::move(args)));
    if (!e) return "refused: " + e.error().message;
    return e->payload;
}

// The payload the encoder gives without the parameter check (the program's own calls).
inline std::string raw_payload(const vyrn_actions::ActionSpec& s,
                               vyrn_actions::Json args = vyrn_actions::Json::object()) {
    return (*s.encoder)(vyrn_actions::ActionArgs(std::move(args))).payload;
}

// Every choice the action offers, sent as an outside call would send it, decoded and put
// through the operation's checks: the ones refused anywhere on the way, as "choice: reason".
template <class Op>
std::vector<std::string> refused_choices(const vyrn_actions::ActionSpec& s) {
    std::vector<std::string> refused;
    for (const auto& param : s.params) {
        for (const auto& choice : param.choices) {
            auto encoded =
                s.encode(vyrn_actions::ActionArgs(vyrn_actions::Json{{param.name, choice}}));
            if (!encoded) {
                refused.push_back(choice + ": " + encoded.error().message);
                continue;
            }
            auto op = settings::decode_operation<Op>(encoded->payload);
            if (!op) {
                refused.push_back(choice + ": " + op.error());
                continue;
            }
            if (auto checked = validate_operation(*op); !checked)
                refused.push_back(choice + ": " + checked.error());
        }
    }
    return refused;
}

}  // namespace device_resources_test
