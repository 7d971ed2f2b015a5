// The Devices & Sync operations on the in-memory configuration and the apply document.
#include "sections/devices_sync/settings_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sections/devices_sync/commands.h"
#include "settings/section_registry.h"

namespace {

namespace dm = settings::sections::devices_sync;
using Op = settings::sections::devices_sync::DeviceMeshOperation;
using Kind = dm::ReplicationPolicy::Kind;

// Runs operations against an in-memory configuration and checks the result at three points: the
// changed fields, the JSON document handed to the apply helper, and the exact command lines built
// for the helpers. A device operation edits the relay configuration and asks for an apply, while a
// continuity operation edits the privacy settings and adds an audit entry. No helper is started,
// since the command builders only return a program, its arguments, its input and a time bound. The
// two workspaces here are the ones the operations may name.
const std::vector<dm::LocalWorkspace> kWorkspaces = {{7, "Atlas"}, {9, "Notes"}};

TEST(DeviceMeshApplyDocument, FieldsInOrderAndOnlyAnAbsoluteRoot) {
    dm::RelayConfig config;
    auto doc = dm::apply_document("/var/lib/vyrn", config);
    ASSERT_TRUE(doc) << doc.error();
    // The whole string is compared, so a change in field order fails as well as a change in value.
    // A default configuration has no bindings, which gives an empty id list and on-demand
    // replication.
    EXPECT_EQ(*doc,
              R"({"identity_root":"/var/lib/vyrn","role":"interactive","workspace_ids":[],)"
              R"("replication":"on-demand","inbound_relay":false,"remote_control_relay":false,)"
              R"("app_serving":false,"compute":false})");

    config.role = dm::DeviceRole::Hybrid;
    // The two bindings are given different policies, and the document then reports "on-demand"
    // rather than either binding's own. Their ids come out as [3,1], in binding order and not
    // sorted.
    config.workspaces.push_back({dm::ReplicationPolicy::parse("mirror-all"), {}, 3, true});
    config.workspaces.push_back({dm::ReplicationPolicy::parse("full"), {}, 1, true});
    config.compute = true;
    doc = dm::apply_document("/tmp/root \"quoted\"", config);
    ASSERT_TRUE(doc);
    EXPECT_EQ(*doc,
              R"({"identity_root":"/tmp/root \"quoted\"","role":"hybrid","workspace_ids":[3,1],)"
              R"("replication":"on-demand","inbound_relay":false,"remote_control_relay":false,)"
              R"("app_serving":false,"compute":true})");

    // An empty root is refused with the same message as a relative one, so an identity root that
    // was never configured cannot produce a document.
    for (const char* root : {"", "relative", "./x"}) {
        auto refused = dm::apply_document(root, config);
        ASSERT_FALSE(refused) << root;
        EXPECT_EQ(refused.error(), "the identity root is not set");
    }
    // The byte 0xFF never occurs in valid UTF-8, so this root cannot be written as a JSON string
    // even though it is absolute.
    EXPECT_FALSE(dm::apply_document("/tmp/\xFF", config));
}

TEST(DeviceMeshOperations, AlwaysOnWithoutBindingsKeepsEveryWorkspaceInFull) {
    dm::RelayConfig config;
    dm::ContinuityPrivacy continuity;
    // The configuration starts without bindings, so the role change has to create them from the
    // known workspaces. That is how ids 7 and 9 reach the document, both in full.
    auto effect = dm::apply_mesh_operation(config, continuity, kWorkspaces,
                                           Op(Op::SetRole{"Always-on server"}), 0);
    ASSERT_TRUE(effect) << effect.error();
    EXPECT_TRUE(effect->needs_apply);
    EXPECT_TRUE(effect->structure_changed);
    EXPECT_TRUE(effect->refresh_now);
    auto doc = dm::apply_document("/abs", config);
    ASSERT_TRUE(doc);
    EXPECT_EQ(
        *doc,
        R"({"identity_root":"/abs","role":"always-on","workspace_ids":[7,9],"replication":"full",)"
        R"("inbound_relay":true,"remote_control_relay":false,"app_serving":false,"compute":false})");
    // The role also sets flags that the document does not show as such, so they are checked on the
    // configuration itself.
    EXPECT_TRUE(config.full_replication);
    EXPECT_TRUE(config.home_peer);
    for (const auto& b : config.workspaces) EXPECT_TRUE(b.keep_available);

    // Back to a personal device: services and availability follow, the bindings stay.
    effect = dm::apply_mesh_operation(config, continuity, kWorkspaces,
                                      Op(Op::SetRole{"Personal device"}), 0);
    ASSERT_TRUE(effect);
    EXPECT_TRUE(effect->structure_changed);
    // Leaving the always-on role must clear the three flags together; one left set would keep the
    // device acting in part as a server.
    EXPECT_FALSE(config.full_replication || config.home_peer || config.inbound_relay);
    ASSERT_EQ(config.workspaces.size(), 2u);
    // The binding itself survives the role change, but it is no longer kept available.
    EXPECT_FALSE(config.workspaces[0].keep_available);
}

TEST(DeviceMeshOperations, AcceptedAndRefused) {
    struct Case {
        std::string name;
        Op op;
        std::string error;  // empty: accepted
        // Stays false for refused cases, where it is not looked at, and for continuity cases,
        // which change privacy settings without needing an apply.
        bool needs_apply = false;
        bool continuity_changed = false;
    };
    // Operations carry the labels shown to the user, not the words of the document: "always-on"
    // and "full" are refused, while "Personal device" and "Workspace state" are accepted.
    // Capabilities are spelled with underscores, so "continuity.wifi-settings" is refused although
    // the action id uses the hyphen. Setting the role already in force still asks for an apply,
    // and so does switching off a workspace that has no binding.
    const std::vector<Case> cases = {
        {"same role applies again", Op(Op::SetRole{"Personal device"}), "", true},
        {"unknown role", Op(Op::SetRole{"Nope"}), "unsupported device role"},
        {"role in the file's words", Op(Op::SetRole{"always-on"}), "unsupported device role"},
        {"replication", Op(Op::SetReplication{"Workspace state"}), "", true},
        {"unknown replication", Op(Op::SetReplication{"full"}), "unsupported replication policy"},
        {"relay service", Op(Op::SetService{"remote_control_relay", true}), "", true},
        {"unknown service", Op(Op::SetService{"telemetry", true}), "unsupported device service"},
        {"continuity master", Op(Op::SetService{"continuity.enabled", true}), "", false, true},
        {"continuity capability", Op(Op::SetService{"continuity.wifi_settings", true}), "", false,
         true},
        {"unknown capability", Op(Op::SetService{"continuity.teleport", true}),
         "unsupported Continuity capability"},
        {"capability in the action's words", Op(Op::SetService{"continuity.wifi-settings", true}),
         "unsupported Continuity capability"},
        {"known workspace", Op(Op::SetWorkspace{9, true}), "", true},
        {"workspace gone", Op(Op::SetWorkspace{8, true}),
         "workspace is no longer available on this device"},
        {"unbound workspace off", Op(Op::SetWorkspace{7, false}), "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case so that no case depends on an earlier one. Only workspace 9 is
        // bound, which makes 9 a change to an existing binding, 7 a known workspace without one,
        // and 8 unknown.
        dm::RelayConfig config;
        config.workspaces.push_back({dm::ReplicationPolicy{Kind::Full, {}}, {}, 9, false});
        dm::ContinuityPrivacy continuity;
        // Copies taken before the call let a refused operation be checked as all or nothing:
        // neither structure may differ afterwards.
        const auto config_before = config;
        const auto continuity_before = continuity;
        auto effect = dm::apply_mesh_operation(config, continuity, kWorkspaces, c.op, 1234);
        if (!c.error.empty()) {
            // A failed ASSERT leaves the whole test, so the cases after it do not run; the trace
            // above names the one that stopped it.
            ASSERT_FALSE(effect);
            EXPECT_EQ(effect.error(), c.error);
            EXPECT_EQ(config, config_before);
            EXPECT_EQ(continuity, continuity_before);
            continue;
        }
        ASSERT_TRUE(effect) << effect.error();
        EXPECT_EQ(effect->needs_apply, c.needs_apply);
        EXPECT_EQ(effect->continuity_changed, c.continuity_changed);
        if (c.continuity_changed) {
            // The entry carries the time passed in as the last argument, 1234, so the caller
            // supplies the clock.
            ASSERT_EQ(continuity.audit.size(), 1u);
            EXPECT_EQ(continuity.audit[0].recorded_at_secs, 1234u);
        } else {
            // A device operation must leave the continuity settings and their audit list
            // untouched.
            EXPECT_EQ(continuity, continuity_before);
        }
    }
}

TEST(DeviceMeshOperations, EachChangeLandsWhereItBelongs) {
    dm::RelayConfig config;
    dm::ContinuityPrivacy continuity;
    // Steps share one configuration and one audit list, so their order matters. The ASSERT returns
    // only from this lambda, which means a failed step is reported but the following lines still
    // run.
    const auto run = [&](Op op) {
        ASSERT_TRUE(dm::apply_mesh_operation(config, continuity, kWorkspaces, op, 50));
    };

    run(Op(Op::SetWorkspace{7, true}));
    ASSERT_EQ(config.workspaces.size(), 1u);
    EXPECT_EQ(config.workspaces[0].replication.kind, Kind::OnDemand);
    EXPECT_FALSE(config.workspaces[0].keep_available);  // a personal device keeps nothing on
    run(Op(Op::SetWorkspace{7, true}));                 // already bound: no second binding
    EXPECT_EQ(config.workspaces.size(), 1u);
    // The policy is written to the existing binding as well as to the configuration's own flag, so
    // both are checked. With one binding, its policy is the configured one.
    run(Op(Op::SetReplication{"Full workspace copy"}));
    EXPECT_EQ(dm::configured_replication(config).kind, Kind::Full);
    EXPECT_TRUE(config.full_replication);
    run(Op(Op::SetReplication{"On demand"}));
    EXPECT_FALSE(config.full_replication);
    run(Op(Op::SetService{"app_serving", true}));
    run(Op(Op::SetService{"compute", true}));
    EXPECT_TRUE(config.app_serving && config.compute);
    // Switching a workspace off removes its binding instead of keeping a disabled one, so the list
    // becomes empty again.
    run(Op(Op::SetWorkspace{7, false}));
    EXPECT_TRUE(config.workspaces.empty());

    // The master switch and a single capability are recorded in the same audit list, in call
    // order.
    run(Op(Op::SetService{"continuity.enabled", true}));
    run(Op(Op::SetService{"continuity.wifi_settings", true}));
    EXPECT_TRUE(continuity.enabled);
    EXPECT_TRUE(continuity.wifi_settings);
    run(Op(Op::SetService{"continuity.wifi_settings", true}));  // the same value is recorded too
    // One entry for the master switch plus two for the repeated capability makes three. The check
    // is fatal because index 2 is read below.
    ASSERT_EQ(continuity.audit.size(), 3u);
    // An entry without a capability stands for the master switch.
    EXPECT_EQ(continuity.audit[0], (dm::AuditEntry{50, std::nullopt, true}));
    EXPECT_EQ(continuity.audit[2],
              (dm::AuditEntry{50, dm::ContinuityCapability::WifiSettings, true}));
}

TEST(DeviceMeshLabels, RolesAndReplication) {
    // Converting a role to its label and back must return the same role, since an operation stores
    // only the label.
    for (auto role :
         {dm::DeviceRole::Interactive, dm::DeviceRole::AlwaysOn, dm::DeviceRole::Hybrid})
        EXPECT_EQ(dm::role_from_label(dm::role_label(role)), role);
    EXPECT_EQ(dm::role_label(dm::DeviceRole::Hybrid), "Available while active");
    // "hybrid" is the word used in the apply document; the label for that role is "Available while
    // active".
    EXPECT_FALSE(dm::role_from_label("hybrid"));
    EXPECT_EQ(dm::replication_from_label("Workspace state"), Kind::WorkspaceOnly);
    EXPECT_FALSE(dm::replication_from_label("Other"));
    // Without any binding there is no policy to read, so the answer falls back to on demand.
    EXPECT_EQ(dm::configured_replication(dm::RelayConfig{}).kind, Kind::OnDemand);
}

}  // namespace

namespace {

using Args = std::vector<std::string>;

TEST(DeviceMeshCommands, ArgumentVectorsAreExact) {
    const dm::HelperPrograms p;
    // The node id and service id end up in the arguments below; the name and the code do not.
    const dm::PairCandidate candidate{"node-1", "relay:2", "Tablet", "123456"};

    auto apply = dm::apply_command(p, "{}");
    EXPECT_EQ(apply.command.program, "pkexec");
    EXPECT_EQ(apply.command.args, (Args{"/usr/libexec/vyrn-home-peer-control", "apply"}));
    // The document goes through standard input, so it does not appear among the arguments.
    EXPECT_EQ(apply.stdin_bytes, "{}");
    EXPECT_EQ(apply.bound_secs, 120u);

    EXPECT_EQ(dm::discover_command(p, true).command.args,
              (Args{"discover-device", "--timeout", "15"}));
    EXPECT_EQ(dm::discover_command(p, false).command.args, (Args{"discover", "--timeout", "15"}));
    EXPECT_EQ(dm::discover_command(p, false).command.program, "/usr/bin/vyrn-enroll");
    // The helper is told to stop after 15 seconds, and the bound of 30 leaves it time to finish by
    // itself before it is cut off.
    EXPECT_EQ(dm::discover_command(p, true).bound_secs, 30u);

    // Approving a personal device passes the identity directory and drops the workspace list: the
    // 7 given here does not appear in the expected arguments.
    auto device = dm::approve_command(p, true, "/id/root", "/id/dir", candidate, {7});
    ASSERT_TRUE(device) << device.error();
    EXPECT_EQ(device->command.program, "pkexec");
    EXPECT_EQ(device->command.args,
              (Args{"/usr/libexec/vyrn-home-peer-control", "approve-device", "--identity-root",
                    "/id/root", "--identity-dir", "/id/dir", "--expected-device", "node-1",
                    "--expected-service", "relay:2"}));
    EXPECT_EQ(device->bound_secs, 600u);
    // Approving a server is the reverse: an empty identity directory is accepted and left out, and
    // each workspace id gets its own flag, so {7, 9} becomes two pairs.
    auto server = dm::approve_command(p, false, "/id/root", "", candidate, {7, 9});
    ASSERT_TRUE(server);
    EXPECT_EQ(server->command.args,
              (Args{"/usr/libexec/vyrn-home-peer-control", "approve-enrollment", "--identity-root",
                    "/id/root", "--expected-device", "node-1", "--expected-service", "relay:2",
                    "--workspace-id", "7", "--workspace-id", "9"}));

    dm::HomePeerRegistration reg;
    reg.device_node_id = "nas-1";
    reg.relay_service_node_id = "relay:9";
    // The label is the last parameter and is added as a flag at the end; the registration supplies
    // the device and service ids.
    auto rename = dm::relay_admin_command(p, "/id/root", "home-peer-rename", reg, "Attic");
    ASSERT_TRUE(rename);
    EXPECT_EQ(rename->command.program, "/usr/bin/vyrn-relay-admin");
    EXPECT_EQ(rename->command.args,
              (Args{"home-peer-rename", "--identity-root", "/id/root", "--device", "nas-1",
                    "--service", "relay:9", "--label", "Attic"}));
    EXPECT_EQ(rename->bound_secs, 60u);
    auto retry = dm::retry_removals_command(p, "/id/root");
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->command.args,
              (Args{"home-peer-retry-removals", "--identity-root", "/id/root"}));
}

TEST(DeviceMeshCommands, NothingUncheckedReachesAHelper) {
    const dm::HelperPrograms p;
    const dm::PairCandidate good{"node-1", "relay:2", "Tablet", "1"};
    dm::HomePeerRegistration reg;
    reg.device_node_id = "nas-1";
    reg.relay_service_node_id = "relay:9";

    // The root is checked in each builder, with the other arguments valid, so the message can only
    // come from the root.
    for (const char* root : {"", "relative/root"}) {
        EXPECT_EQ(dm::approve_command(p, true, root, "/id/dir", good, {}).error(),
                  "the identity root is not set");
        EXPECT_EQ(dm::relay_admin_command(p, root, "home-peer-status", reg).error(),
                  "the identity root is not set");
        EXPECT_EQ(dm::retry_removals_command(p, root).error(), "the identity root is not set");
    }
    // An id that starts with a dash would be read by the helper as an option instead of a value,
    // so such ids are refused, as is an empty one. The cases put the bad value in the device id
    // and in the service id.
    for (auto bad :
         {dm::PairCandidate{"-x", "relay", "", ""}, dm::PairCandidate{"node", "--help", "", ""},
          dm::PairCandidate{"", "relay", "", ""}}) {
        // Both kinds of approval build their arguments differently, so each is checked for the
        // same refusal.
        for (bool personal : {true, false}) {
            auto refused = dm::approve_command(p, personal, "/id/root", "/id/dir", bad, {});
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error(), "Nearby discovery returned an invalid identity");
        }
    }
    EXPECT_FALSE(dm::approve_command(p, true, "/id/root", "", good, {}));  // no identity directory
    // The same rule holds for an id taken from a stored registration, not only for one found by
    // discovery.
    reg.device_node_id = "-rf";
    EXPECT_FALSE(dm::relay_admin_command(p, "/id/root", "home-peer-remove", reg));
}

}  // namespace

namespace {

TEST(DeviceMeshRouting, TheTimeLimitOutlastsAnApplyAndTheOneFoldedBehindIt) {
    using namespace std::chrono_literals;
    for (const char* variant : {"SetRole", "SetReplication", "SetService", "SetWorkspace"}) {
        // Each operation variant is looked up by name, so each one that can lead to an apply is
        // listed above.
        const auto limit =
            settings::device_local_time_limit("settings.device-mesh-operation", variant);
        // An operation may have to wait for an apply already running and then run its own: 2 × 120
        // s is 240 s, and the limit of 5 minutes leaves 60 s to spare. Raising the bound of the
        // apply command means raising this limit too.
        EXPECT_GE(limit, 2 * 120s) << variant;  // two applies at their own bound
        EXPECT_EQ(limit, 5min) << variant;
    }
    // An operation of another section keeps a much shorter limit, which shows that the long one is
    // tied to the device mesh type.
    EXPECT_EQ(settings::device_local_time_limit("settings.audio-operation", "SetOutputVolume"),
              30s);
}

}  // namespace
