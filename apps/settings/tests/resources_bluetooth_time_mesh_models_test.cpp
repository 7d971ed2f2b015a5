// The Bluetooth, Time & Date, Devices & Sync and Agent Models section resources.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "modelhosts/modelhosts.hpp"
#include "resources_device_test_env.h"
#include "settings/resources/device_sections.h"

namespace {

using namespace device_resources_test;
using Json = vyrn_actions::Json;

class LiveSectionsResource : public DeviceEnv {
  protected:
    // An output stream does not create missing folders, so the parents are made first; without
    // them the open would fail silently and the test would run with no file.
    void write_file(const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    // A model manager on PATH that prints `snapshot` (or sleeps when asked to hang).
    void install_model_manager(const std::string& body) {
        // SetUp puts this bin folder first on PATH, so a script here is found before the system's
        // own tools.
        const auto path = root() / "bin" / "vyrn-model-manager";
        // Opening the file truncates it, so a second call in the same test replaces the earlier
        // script. The mode is set afterwards because a newly created file has no execute bit.
        write_file(path, "#!/bin/sh\n" + body + "\n");
        ::chmod(path.c_str(), 0755);
    }
};

// The seeded device document is used unchanged here, so the expected ids and names are those of
// its own devices.
TEST_F(LiveSectionsResource, BluetoothDevicesFollowTheirPairedAndConnectedFlags) {
    const auto r = settings::bluetooth_section_resource();
    EXPECT_EQ(r.id(), "settings.section:bluetooth");
    EXPECT_EQ(action_ids(r), (std::vector<std::string>{"bluetooth", "scan", "refresh"}));
    // The helper runs the checked encoder: the switch argument arrives as "value" and leaves as
    // the operation's "enabled" field.
    EXPECT_EQ(payload(*r.action("bluetooth"), {{"value", true}}),
              R"({"SetPowered":{"enabled":true}})");
    EXPECT_EQ(tags(*r.action("bluetooth")),
              (std::vector<std::string>{"device-local", "bluetooth", "hardware"}));
    // An operation without fields encodes as a bare JSON string, quotes included, not as an
    // object.
    EXPECT_EQ(payload(*r.action("scan")), R"("StartScan")");
    ASSERT_EQ(r.children().size(), 5u);

    // A device id is the kind, a colon and the BlueZ object path, in which the address is written
    // with underscores.
    const std::string base = "settings.bluetooth-device:/org/bluez/hci0/dev_";
    struct Case {
        std::string id;
        std::vector<std::string> actions;
    };
    // Being paired decides whether "forget" is offered, and being connected then chooses between
    // "disconnect" and "connect". An unpaired device gets "pair" alone.
    const Case cases[] = {
        {base + "38_18_4C_AA_10_01", {"disconnect", "forget"}},  // paired, connected
        {base + "F4_73_35_9C_20_02", {"connect", "forget"}},     // paired
        {base + "A0_B1_C2_D3_40_04", {"pair"}},                  // not paired
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto* d = child(r, c.id);
        // The fatal form is needed because the following lines dereference the pointer.
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->kind(), "settings.bluetooth-device");
        EXPECT_EQ(action_ids(*d), c.actions);
    }
    const auto* headset = child(r, base + "38_18_4C_AA_10_01");
    EXPECT_EQ(headset->title(), "WH-1000XM4");
    const auto& forget = *headset->action("forget");
    EXPECT_TRUE(forget.is_destructive);
    EXPECT_EQ(tags(forget), (std::vector<std::string>{"device-local", "bluetooth", "destructive",
                                                      "live-device"}));
    // The operation carries only the object path, which is the resource id without its
    // "settings.bluetooth-device:" prefix.
    EXPECT_EQ(payload(forget), R"({"Forget":{"path":"/org/bluez/hci0/dev_38_18_4C_AA_10_01"}})");
}

// Covers a device that is connected without being paired, the limit on the number of children, and
// a failing device read.
TEST_F(LiveSectionsResource, BluetoothConnectedButUnpairedAndCaps) {
    // The helper returns only after the shared reads have been asked to catch up, so the resource
    // has to be built after this call.
    edit_device([](device::Json& d) {
        auto list = device::Json::array();
        // 300 entries go past the limit of 256 children expected below. Only entry 0 is connected,
        // and none is paired.
        for (int i = 0; i < 300; ++i)
            list.push_back({{"path", "/org/bluez/hci0/dev_" + std::to_string(i)},
                            {"address", "x"},
                            {"name", "D" + std::to_string(i)},
                            {"paired", false},
                            {"nearby", true},
                            {"connected", i == 0}});
        // Assigning the whole array drops the seeded devices, so they do not count towards the
        // limit.
        d["bluetooth"]["devices"] = list;
    });
    const auto r = settings::bluetooth_section_resource();
    ASSERT_EQ(r.children().size(), 256u);
    // No device in the list is paired, so whichever comes first must offer "pair" alone; a
    // connection by itself does not bring "disconnect".
    EXPECT_EQ(action_ids(r.children()[0]), (std::vector<std::string>{"pair"}));

    // Each edit starts again from the seed document, so the 300 devices are gone and the seeded
    // ones are back. The empty list therefore comes from the fault, which must not make the
    // builder fail.
    edit_device([](device::Json& d) { d["faults"]["bluez.devices"] = "no adapter"; });
    EXPECT_TRUE(settings::bluetooth_section_resource().children().empty());
}

TEST_F(LiveSectionsResource, TimeDateSwitchesAndZone) {
    const auto r = settings::time_date_section_resource();
    EXPECT_EQ(r.id(), "settings.section:time_date");
    EXPECT_EQ(action_ids(r), (std::vector<std::string>{"automatic-time", "24-hour", "timezone"}));
    EXPECT_EQ(payload(*r.action("24-hour"), {{"value", true}}), R"({"SetHourCycle":{"h24":true}})");
    // This call passes the parameter check, while the next one runs the encoder directly without
    // arguments and shows its fallback zone, "UTC".
    EXPECT_EQ(payload(*r.action("timezone"), {{"choice", "Europe/Berlin"}}),
              R"({"SetTimezone":{"timezone":"Europe/Berlin"}})");
    EXPECT_EQ(raw_payload(*r.action("timezone")), R"({"SetTimezone":{"timezone":"UTC"}})");
    EXPECT_EQ(tags(*r.action("timezone")), (std::vector<std::string>{"device-local", "time-date"}));
    EXPECT_TRUE(r.children().empty());
}

TEST_F(LiveSectionsResource, DevicesSyncChoicesServicesAndWorkspaces) {
    // The fixture points XDG_CONFIG_HOME at root()/config. Uppercase sorts before lowercase, so
    // the unnamed entry 7, shown as "Workspace", comes ahead of both "a" entries; those tie and
    // fall back to their numbers, 2 before 5, and "b" with id 1 is last.
    write_file(root() / "config" / "vyrn" / "state.json",
               R"({"workspaces":[{"id":1,"name":"b"},{"id":5,"name":"a"},{"id":2,"name":"a"},
                   {"name":"no id"},{"id":7}]})");
    const auto r = settings::devices_sync_section_resource();
    EXPECT_EQ(r.id(), "settings.section:devices_sync");
    const auto ids = action_ids(r);
    // Stops the test on a wrong count, since the next check steps six places into the vector and
    // back() needs an element.
    ASSERT_EQ(ids.size(), 16u);
    EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + 6),
              (std::vector<std::string>{"role", "replication", "inbound-relay", "remote-control",
                                        "app-serving", "compute"}));
    EXPECT_EQ(ids.back(), "continuity-app-continuations");
    EXPECT_TRUE(r.action("role")->is_destructive);
    EXPECT_FALSE(r.action("replication")->is_destructive);
    EXPECT_EQ(payload(*r.action("role"), {{"choice", "Always-on server"}}),
              R"({"SetRole":{"role":"Always-on server"}})");
    // The service name in the payload is not the action id: "remote-control" is sent as
    // "remote_control_relay", and the continuity actions use a dotted name.
    EXPECT_EQ(payload(*r.action("remote-control"), {{"value", true}}),
              R"({"SetService":{"service":"remote_control_relay","enabled":true}})");
    EXPECT_EQ(payload(*r.action("continuity-wifi-settings"), {{"value", false}}),
              R"({"SetService":{"service":"continuity.wifi_settings","enabled":false}})");
    EXPECT_EQ(tags(*r.action("compute")),
              (std::vector<std::string>{"device-local", "security", "device-mesh"}));

    // Sorted by name, then number; an element without an id is skipped, one without a name is
    // "Workspace".
    EXPECT_EQ(child_ids(r),
              (std::vector<std::string>{
                  "settings.device-mesh-workspace:7", "settings.device-mesh-workspace:2",
                  "settings.device-mesh-workspace:5", "settings.device-mesh-workspace:1"}));
    const auto found = settings::live::find_mesh_workspace_by_resource_id(r.children(), 7);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->title(), "Workspace");
    EXPECT_EQ(found->kind(), "settings.device-mesh-workspace");
    EXPECT_EQ(payload(*found->action("set-available"), {{"value", true}}),
              R"({"SetWorkspace":{"id":7,"enabled":true}})");
    EXPECT_EQ(tags(*found->action("set-available")),
              (std::vector<std::string>{"device-local", "device-mesh", "workspace"}));
    // The lookup compares the whole number, so 70 does not match workspace 7.
    EXPECT_FALSE(settings::live::find_mesh_workspace_by_resource_id(r.children(), 70).has_value());
}

// No state file is written in this test, so the single result comes from the configuration passed
// in. Two entries with id 9 collapse into one, and an entry given only an id is named after it,
// "Workspace 9".
TEST_F(LiveSectionsResource, WorkspacesFromTheRelayConfigurationAreAddedOnce) {
    vyrn_relay_protocol::config::RelayConfig config;
    config.workspaces.resize(2);
    config.workspaces[0].workspace_id = 9;
    config.workspaces[1].workspace_id = 9;
    const auto list = settings::live::load_local_workspaces(config);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "Workspace 9");
}

// Nothing is installed in the bin folder, so the section has to be built from the saved provider
// profiles alone.
TEST_F(LiveSectionsResource, AgentModelProvidersWithoutAModelManager) {
    modelhosts::ProviderConfig config;
    auto anthropic = modelhosts::ProviderProfile::hosted(modelhosts::ProviderProtocol::anthropic);
    anthropic.id = "claude";
    anthropic.label = "Claude";
    anthropic.selected_model = "big";
    auto compatible =
        modelhosts::ProviderProfile::hosted(modelhosts::ProviderProtocol::openai_compatible);
    compatible.id = "compat";
    compatible.enabled = false;
    config.profiles = {anthropic, modelhosts::ProviderProfile::local_vllm(), compatible};
    // The builder takes no arguments and picks up the saved configuration, so a failed save would
    // make the later checks meaningless.
    ASSERT_TRUE(modelhosts::ProviderConfig::save(config).has_value());

    const auto started = std::chrono::steady_clock::now();
    const auto r = settings::agent_models_section_resource();
    // A missing model manager has to be noticed quickly rather than waited for; the steady clock
    // keeps the measurement free of wall clock changes.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_EQ(r.kind(), "settings.agent-models");
    // Without a snapshot there is no accelerator state, so "stage-accelerator" is absent.
    EXPECT_EQ(action_ids(r), (std::vector<std::string>{"add-anthropic", "add-openai-compatible"}));
    EXPECT_EQ(r.action("add-anthropic")->contract->tags,
              (std::vector<std::string>{"device-local", "agent-provider"}));
    // The local service's profile is not published.
    EXPECT_EQ(child_ids(r), (std::vector<std::string>{"settings.agent-provider:claude",
                                                      "settings.agent-provider:compat"}));

    const auto& claude = *child(r, "settings.agent-provider:claude");
    EXPECT_EQ(claude.kind(), "settings.agent-provider");
    // An enabled provider offers "disable" and here also "set-default". The disabled one, for
    // which no model was selected, offers "enable" and no "set-default".
    EXPECT_EQ(action_ids(claude), (std::vector<std::string>{"set-protocol", "disable", "remove",
                                                            "set-details", "set-default"}));
    // The action names the protocol it would switch to, not the current one: an anthropic profile
    // offers openai-compatible.
    EXPECT_EQ(claude.action("set-protocol")->title, "Use openai-compatible protocol");
    EXPECT_EQ(payload(*claude.action("set-protocol")),
              R"({"SetProtocol":{"id":"claude","protocol":"openai-compatible"}})");
    EXPECT_TRUE(claude.action("remove")->is_destructive);
    // The model is optional and is sent as null when left out. The endpoint is required, so the
    // next call is refused; only the helper's "refused" prefix is compared, which leaves the
    // message free to change.
    EXPECT_EQ(payload(*claude.action("set-details"), {{"label", "C"}, {"endpoint", "https://x"}}),
              R"({"SetDetails":{"id":"claude","label":"C","endpoint":"https://x","model":null}})");
    EXPECT_TRUE(payload(*claude.action("set-details"), {{"label", "C"}}).starts_with("refused"));
    EXPECT_EQ(action_ids(*child(r, "settings.agent-provider:compat")),
              (std::vector<std::string>{"set-protocol", "enable", "remove", "set-details"}));
}

// Runs the section against one snapshot holding a model in each phase of interest. The quoted
// heredoc marker keeps the shell from expanding anything in the JSON, and the closing marker must
// stand alone at the start of its line.
TEST_F(LiveSectionsResource, AgentModelsFromTheSnapshot) {
    install_model_manager(R"(cat <<'JSON'
{"hardware":{"fit":"good","memory_gib":16,"accelerator":"x","reason":"r"},
 "recommendation":{"id":"qwen","name":"Qwen","revision":"r1"},
 "models":[{"package":{"id":"a","name":"A","revision":"1"},"phase":{"state":"downloading","downloaded_bytes":1,"total_bytes":2}},
           {"package":{"id":"b","name":"B","revision":"2"},"phase":{"state":"ready","running":true}},
           {"package":{"id":"c","name":"C","revision":"3"},"phase":{"state":"ready","running":false}},
           {"package":{"id":"d","name":"D","revision":"4"},"phase":{"state":"error","message":"m"}}],
 "accelerator_setup":{"boot_pack_id":"p","status":{"state":"available"}}}
JSON)");
    const auto r = settings::agent_models_section_resource();
    // The setup status "available" is what adds "stage-accelerator" after the two provider
    // actions.
    EXPECT_EQ(action_ids(r), (std::vector<std::string>{"add-anthropic", "add-openai-compatible",
                                                       "stage-accelerator"}));
    const auto* rec = child(r, "settings.agent-model-recommendation:qwen");
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->kind(), "settings.agent-model-package");
    // The accelerator is not set up yet: no install.
    EXPECT_TRUE(rec->actions().empty());
    struct Case {
        const char* id;
        std::vector<std::string> actions;
    };
    // Actions follow the phase: none while downloading, "stop" when ready and running, "start"
    // when ready but not running, "retry" after an error. Except while downloading, "remove" is
    // offered too.
    const Case cases[] = {{"a", {}},
                          {"b", {"stop", "remove"}},
                          {"c", {"start", "remove"}},
                          {"d", {"retry", "remove"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto* m = child(r, std::string("settings.agent-model:") + c.id);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->kind(), "settings.agent-model");
        EXPECT_EQ(action_ids(*m), c.actions);
    }
    const auto& remove = *child(r, "settings.agent-model:b")->action("remove");
    EXPECT_TRUE(remove.is_destructive);
    EXPECT_EQ(tags(remove), (std::vector<std::string>{"device-local", "agent-models", "live-model",
                                                      "destructive"}));
    // The payload repeats the id and revision from the snapshot, so the request names one exact
    // package.
    EXPECT_EQ(payload(*child(r, "settings.agent-model:d")->action("retry")),
              R"({"Retry":{"id":"d","revision":"4"}})");

    // Replaces the first script with a snapshot whose setup status is "active" and which has no
    // model list; the section must still accept it.
    install_model_manager(
        R"(echo '{"hardware":{"fit":"good"},"recommendation":{"id":"qwen","name":"Qwen","revision":"r1"},"accelerator_setup":{"boot_pack_id":"p","status":{"state":"active"}}}')");
    const auto active = settings::agent_models_section_resource();
    // Once the accelerator is active the staging action disappears and the recommendation gains
    // "install", the reverse of the first half.
    EXPECT_EQ(active.action("stage-accelerator"), nullptr);
    EXPECT_EQ(
        payload(*child(active, "settings.agent-model-recommendation:qwen")->action("install")),
        R"({"Install":{"id":"qwen","revision":"r1"}})");
}

// The script sleeps for 30 seconds, so finishing in under 8 shows that the section gives up
// waiting instead of letting the manager run to its end.
TEST_F(LiveSectionsResource, AHungOrBrokenModelManagerDoesNotStallOrBreakTheSection) {
    install_model_manager("sleep 30");
    const auto started = std::chrono::steady_clock::now();
    const auto r = settings::agent_models_section_resource();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
    // The provider actions do not depend on the snapshot and must survive its loss.
    EXPECT_EQ(action_ids(r), (std::vector<std::string>{"add-anthropic", "add-openai-compatible"}));

    // The sleeping script has to be replaced first, or this read would test the timeout again
    // instead of unreadable output.
    install_model_manager("echo 'not json'");
    EXPECT_FALSE(settings::live::local_model_snapshot().has_value());
    // Valid JSON is not enough: a "fit" value that is not recognised rejects the whole snapshot.
    EXPECT_FALSE(
        settings::live::parse_local_model_snapshot(R"({"hardware":{"fit":"huge"}})").has_value());
}

}  // namespace
