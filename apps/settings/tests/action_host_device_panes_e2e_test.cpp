// The Bluetooth and Printers sections driven from another program: the real vyrn-settings,
// headless, and vyrn-actions invoking their actions over the socket.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "action_host_e2e_env.h"

namespace settings_e2e {
namespace {

nlohmann::json device(const fs::path& file) {
    auto j = nlohmann::json::parse(read_all(file), nullptr, false);
    return j.is_discarded() ? nlohmann::json::object() : j;
}

nlohmann::json find_in(const nlohmann::json& list, const char* field, const std::string& value) {
    for (const auto& x : list)
        if (x.value(field, "") == value) return x;
    return nlohmann::json::object();
}

constexpr const char* kMouse = "/org/bluez/hci0/dev_F4_73_35_9C_20_02";

TEST_F(ActionHostEndToEnd, BluetoothAndPrinterActionsChangeTheDeviceAndRawOperationsAreRefused) {
    start_serving();
    ASSERT_EQ(tool({"list"}).status, 0);

    auto power = tool({"invoke", "settings.section:bluetooth", "bluetooth", "value=false"});
    EXPECT_EQ(power.status, 0) << power.output;
    EXPECT_FALSE(device(device_file())["bluetooth"]["adapter"].value("powered", true));
    power = tool({"invoke", "settings.section:bluetooth", "bluetooth", "value=true"});
    EXPECT_EQ(power.status, 0) << power.output;

    auto connect = tool({"invoke", std::string("settings.bluetooth-device:") + kMouse, "connect"});
    EXPECT_EQ(connect.status, 0) << connect.output;
    EXPECT_TRUE(find_in(device(device_file())["bluetooth"]["devices"], "path", kMouse)
                    .value("connected", false));

    auto enable = tool({"invoke", "settings.printer:Home_Inkjet", "enable"});
    EXPECT_EQ(enable.status, 0) << enable.output;
    EXPECT_EQ(find_in(device(device_file())["printing"]["queues"], "name", "Home_Inkjet")["state"],
              "ready");

    auto cancel = tool({"invoke", "settings.print-job:Office_LaserJet-119", "cancel"});
    EXPECT_EQ(cancel.status, 0) << cancel.output;
    EXPECT_EQ(
        find_in(device(device_file())["printing"]["jobs"], "id", "Office_LaserJet-119")["state"],
        "canceled");

    // Forget and remove need the person's confirmation, also when sent as raw operations.
    const std::string before = read_all(device_file());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"invoke", std::string("settings.bluetooth-device:") + kMouse,
                                   "forget"},
          std::vector<std::string>{"invoke", "settings.printer:Office_LaserJet", "remove"},
          std::vector<std::string>{"operation", "settings.bluetooth-operation",
                                   std::string(R"({"Forget":{"path":")") + kMouse + R"("}})"},
          std::vector<std::string>{"operation", "settings.printer-operation",
                                   R"({"Remove":{"name":"Office_LaserJet"}})"}}) {
        auto r = tool(args);
        EXPECT_EQ(r.status, 1) << args[1] << ": " << r.output;
        EXPECT_NE(r.err.find("refused"), std::string::npos) << r.err;
    }
    EXPECT_EQ(read_all(device_file()), before);
}

TEST_F(ActionHostEndToEnd, TrustedForgetAndRemoveActAtOnceAndBadInputChangesNothing) {
    extra_env_ = {"VYRN_ACTIONS_TRUST_CALLERS=1"};
    start_serving();
    ASSERT_EQ(tool({"list"}).status, 0);

    auto forget = tool({"invoke", std::string("settings.bluetooth-device:") + kMouse, "forget"});
    EXPECT_EQ(forget.status, 0) << forget.output;
    EXPECT_FALSE(find_in(device(device_file())["bluetooth"]["devices"], "path", kMouse)
                     .value("paired", true));
    auto remove = tool({"invoke", "settings.printer:Office_LaserJet", "remove"});
    EXPECT_EQ(remove.status, 0) << remove.output;
    EXPECT_TRUE(
        find_in(device(device_file())["printing"]["queues"], "name", "Office_LaserJet").empty());

    const std::string before = read_all(device_file());
    struct Case {
        std::vector<std::string> args;
        std::string refusal;
    };
    const std::vector<Case> cases{
        {{"operation", "settings.bluetooth-operation",
          R"({"Connect":{"path":"/org/bluez/hci0/dev_00_00"}})"},
         "Bluetooth device is no longer available"},
        {{"operation", "settings.printer-operation",
          R"({"SetEnabled":{"name":"Home_Inkjet","enabled":false}})"},
         "printer queue state changed; refresh and try again"},
    };
    for (const auto& c : cases) {
        auto r = tool(c.args);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
    }
    EXPECT_EQ(read_all(device_file()), before);
}

}  // namespace
}  // namespace settings_e2e
