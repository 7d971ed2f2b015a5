// Looking up the device sections and their items by id through the resource tree.

#include <gtest/gtest.h>

#include <fstream>

#include "resources_device_test_env.h"
#include "settings/prefs/prefs.h"
#include "settings/resources/tree.h"

namespace {

using namespace device_resources_test;

// Resolves resource ids from many sections through one lookup call and checks that each yields the
// expected kind and first action. The test first puts a workspace, a user and an external account
// in place, since the lookup can only find items present in the state or in the lists passed to
// it. A table of known ids is then resolved one by one, followed by ids that must give no result.
class DeviceLookup : public DeviceEnv {};

TEST_F(DeviceLookup, EveryItemKindIsFoundInItsOwningSection) {
    std::filesystem::create_directories(root() / "config" / "vyrn");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // first lookup reads it.
    std::ofstream(root() / "config" / "vyrn" / "state.json")
        << R"({"workspaces":[{"id":7,"name":"Home"}]})";
    edit_device([](device::Json& d) {
        // Replaces the seeded accounts with a single one. The nested braces make an array holding
        // one object, not an array of pairs.
        d["users"]["accounts"] =
            device::Json::array({{{"login", "zoe-test"}, {"full_name", "Zoe"}, {"uid", 1400}}});
    });
    const settings::Prefs prefs = settings::Prefs::defaults();
    // External accounts reach the lookup as an argument, not through the device document.
    std::vector<accounts::Account> accounts{{"acc-1", "email", "Mail"}};

    struct Case {
        const char* id;
        const char* kind;
        const char* first_action;
    };
    // Sections found this way start with "open", even where the section's own builder starts with
    // another action: agent_models built directly begins with "add-anthropic". Items start with an
    // action of their own.
    const Case cases[] = {
        {"settings.section:sound", "settings.section", "open"},
        {"settings.section:agent_models", "settings.agent-models", "open"},
        {"settings.section:default-apps", "settings.default-apps", "open"},
        {"settings.section:external_accounts", "settings.accounts", "open"},
        {"settings.audio-output:52", "settings.audio-output", "select"},
        {"settings.audio-input:60", "settings.audio-input", "select"},
        {"settings.audio-playback:80", "settings.audio-playback", "route"},
        {"settings.audio-recording:82", "settings.audio-recording", "route"},
        {"settings.display-output:HDMI-A-1", "settings.display-output", "enabled"},
        {"settings.bluetooth-device:/org/bluez/hci0/dev_F4_73_35_9C_20_02",
         "settings.bluetooth-device", "connect"},
        {"settings.printer:Home_Inkjet", "settings.printer", "set-default"},
        {"settings.print-job:Office_LaserJet-118", "settings.print-job", "cancel"},
        {"settings.user:zoe-test", "settings.user", "set-admin"},
        {"settings.device-mesh-workspace:7", "settings.device-mesh-workspace", "set-available"},
        {"settings.account:acc-1", "settings.external-account", "open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // The table varies only the id; the preferences and accounts stay the same for every case.
        auto found = settings::resources::resource_by_id_lookup(c.id, nullptr, prefs, accounts);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->id(), c.id);
        EXPECT_EQ(found->kind(), c.kind);
        // Calling front() on an empty list is undefined, so an empty one must end the test here.
        ASSERT_FALSE(found->actions().empty());
        EXPECT_EQ(found->actions().front().id, c.first_action);
    }
    // Items that do not exist in the live state, and the unlisted audio-device prefix.
    for (const char* missing : {"settings.audio-output:999", "settings.display-output:DP-9",
                                "settings.printer:", "settings.account:acc-2",
                                "settings.device-mesh-workspace:70", "settings.audio-device:40"}) {
        // Several of these are near misses: workspace 70 against the existing 7, "acc-2" against
        // "acc-1", and a printer prefix with no name after it.
        EXPECT_FALSE(settings::resources::resource_by_id_lookup(missing, nullptr, prefs, accounts)
                         .has_value())
            << missing;
    }
}

}  // namespace
