// The Bluetooth, Time & Date, Devices & Sync and Agent Models sections. None of them reads the
// settings document: each asks the live state it publishes when it is built.

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "basedirs/basedirs.h"
#include "resources/device_common.h"
#include "settings/resources/bindings.h"
#include "sysbridge/bluez.hpp"
#include "timedexec/timedexec.hpp"
#include "vyrn_relay_protocol/metrics.h"

namespace settings {

using namespace device_sections;

// ---- Live state ------------------------------------------------------------------------------

namespace live {

// Merges two sources: the workspaces in the state file, then those in config whose id is not yet
// in the list. A missing, unreadable or malformed file is not an error; it only leaves the list to
// config.
std::vector<LocalWorkspace> load_local_workspaces(
    const vyrn_relay_protocol::config::RelayConfig& config) {
    std::vector<LocalWorkspace> out;
    const auto dir = basedirs::config_dir();
    // Without a config directory the relative path state.json is used, which resolves against the
    // process's working directory.
    const std::filesystem::path path =
        dir ? *dir / "vyrn" / "state.json" : std::filesystem::path("state.json");
    std::ifstream in(path, std::ios::binary);
    if (in) {
        std::stringstream buf;
        buf << in.rdbuf();
        // The third argument turns off exceptions, so bad JSON comes back as a discarded value and
        // falls through to the config workspaces.
        const auto doc = nlohmann::json::parse(buf.str(), nullptr, false);
        if (!doc.is_discarded() && doc.is_object()) {
            auto ws = doc.find("workspaces");
            if (ws != doc.end() && ws->is_array()) {
                for (const auto& e : *ws) {
                    if (!e.is_object()) continue;
                    // The id encoded in room wins; the plain id field is consulted only when room
                    // is absent, not a string or not decodable. The plain id must be a
                    // non-negative JSON integer: 7 is taken, while -7, 7.5 and "7" are not, and an
                    // entry left with no id is skipped.
                    std::optional<std::uint64_t> id;
                    if (auto room = e.find("room"); room != e.end() && room->is_string())
                        if (auto w =
                                vyrn_relay_protocol::room_workspace_id(room->get<std::string>()))
                            id = *w;
                    if (!id)
                        if (auto n = e.find("id"); n != e.end() && n->is_number_unsigned())
                            id = n->get<std::uint64_t>();
                    if (!id) continue;
                    auto name = e.find("name");
                    out.push_back({*id, name != e.end() && name->is_string()
                                            ? name->get<std::string>()
                                            : "Workspace"});
                }
            }
        }
    }
    for (const auto& binding : config.workspaces) {
        // Compared against everything collected so far, so a config that binds one id twice still
        // adds it once. Id 42 missing from the file becomes "Workspace 42".
        const bool known = std::any_of(out.begin(), out.end(), [&](const LocalWorkspace& w) {
            return w.id == binding.workspace_id;
        });
        if (!known)
            out.push_back(
                {binding.workspace_id, "Workspace " + std::to_string(binding.workspace_id)});
    }
    // Names compare byte by byte, so "Workspace 10" comes before "Workspace 9"; equal names fall
    // back to the numeric id. The order matters to devices_sync_section_resource, which publishes
    // only the first kMaxPublishedItems entries.
    std::stable_sort(out.begin(), out.end(), [](const LocalWorkspace& a, const LocalWorkspace& b) {
        if (a.name != b.name) return a.name < b.name;
        return a.id < b.id;
    });
    return out;
}

// Takes the list by value so that the match can be moved out instead of copied. The id must be
// spelled as devices_sync_section_resource builds it: workspace 7 is
// "settings.device-mesh-workspace:7".
std::optional<vyrn_actions::Resource> find_mesh_workspace_by_resource_id(
    std::vector<vyrn_actions::Resource> resources, std::uint64_t workspace) {
    const std::string wanted = "settings.device-mesh-workspace:" + std::to_string(workspace);
    for (auto& r : resources)
        if (r.id() == wanted) return std::move(r);
    return std::nullopt;
}

// Exact, case-sensitive match on the two spellings that protocol_name produces, so the pair must
// change together. error may be null and is written only on failure.
std::optional<modelhosts::ProviderProtocol> parse_provider_protocol(std::string_view text,
                                                                    std::string* error) {
    if (text == "anthropic") return modelhosts::ProviderProtocol::anthropic;
    if (text == "openai-compatible") return modelhosts::ProviderProtocol::openai_compatible;
    if (error) *error = "unsupported provider protocol";
    return std::nullopt;
}

modelhosts::ModelDescriptor model_descriptor_for(std::string_view model_id) {
    // Listed under the id it is selected by, so the next lookup of that id finds it.
    modelhosts::ModelDescriptor d;
    d.id = std::string(model_id);
    d.label = std::string(model_id);
    return d;
}

namespace {

// Requires id, name and revision as strings and checks them in that order, so the error names the
// first one that fails: with id and name present but no revision, it names revision. A field of
// the wrong type gives the same message as an absent one.
std::expected<LocalModelSnapshot::Package, std::string> read_package(const nlohmann::json& j) {
    if (!j.is_object()) return std::unexpected(std::string("package is not an object"));
    LocalModelSnapshot::Package p;
    // Each pair holds a pointer into p, so although the loop works on copies of the pairs, it
    // fills the real fields.
    for (auto [key, field] :
         {std::pair{"id", &p.id}, std::pair{"name", &p.name}, std::pair{"revision", &p.revision}}) {
        auto it = j.find(key);
        if (it == j.end() || !it->is_string())
            return std::unexpected("package: missing field `" + std::string(key) + "`");
        *field = it->get<std::string>();
    }
    return p;
}

// Treats an explicit JSON null like an absent key, so a recommendation of null simply means none.
// The pointer refers into j and is valid only while that document lives unchanged.
const nlohmann::json* member(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return nullptr;
    return &*it;
}

}  // namespace

// All or nothing: the first problem ends the parse with a message and no partial snapshot.
// hardware.fit is required; recommendation, models and accelerator_setup may be absent or null,
// but a malformed one is rejected instead of ignored. agent_models_section_resource relies on
// this, as it acts on fit and the model states without validating them again.
std::expected<LocalModelSnapshot, std::string> parse_local_model_snapshot(std::string_view text) {
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    if (!doc.is_object()) return std::unexpected(std::string("snapshot is not an object"));
    LocalModelSnapshot snap;
    const auto* hw = member(doc, "hardware");
    const auto* fit = hw && hw->is_object() ? member(*hw, "fit") : nullptr;
    if (!fit || !fit->is_string())
        return std::unexpected(std::string("missing field `hardware.fit`"));
    snap.fit = fit->get<std::string>();
    // A fit outside this list fails the whole snapshot. The word "unsupported" is the one
    // agent_models_section_resource tests for before it offers an installation.
    static const std::vector<std::string> fits{"excellent", "good", "tight", "unsupported"};
    if (std::find(fits.begin(), fits.end(), snap.fit) == fits.end())
        return std::unexpected("unknown variant `" + snap.fit + "`");

    if (const auto* rec = member(doc, "recommendation")) {
        auto p = read_package(*rec);
        if (!p) return std::unexpected(p.error());
        snap.recommendation = std::move(*p);
    }
    if (const auto* models = member(doc, "models")) {
        if (!models->is_array()) return std::unexpected(std::string("`models` is not an array"));
        for (const auto& m : *models) {
            if (!m.is_object()) return std::unexpected(std::string("model is not an object"));
            const auto* pkg = member(m, "package");
            if (!pkg) return std::unexpected(std::string("model: missing field `package`"));
            auto p = read_package(*pkg);
            if (!p) return std::unexpected(p.error());
            // phase must be an object with a string state. Only "ready" carries a running flag,
            // and there it is mandatory; "downloading", "installing" and "error" leave running at
            // false even if the JSON has one.
            const auto* phase = member(m, "phase");
            const auto* state = phase && phase->is_object() ? member(*phase, "state") : nullptr;
            if (!state || !state->is_string())
                return std::unexpected(std::string("model: missing field `phase`"));
            LocalModelSnapshot::Installed installed{std::move(*p), state->get<std::string>(),
                                                    false};
            if (installed.state == "ready") {
                const auto* running = member(*phase, "running");
                if (!running || !running->is_boolean())
                    return std::unexpected(std::string("phase: missing field `running`"));
                installed.running = running->get<bool>();
            } else if (installed.state != "downloading" && installed.state != "installing" &&
                       installed.state != "error") {
                return std::unexpected("unknown variant `" + installed.state + "`");
            }
            snap.models.push_back(std::move(installed));
        }
    }
    // Only the shape is checked here: status.state must be a string, and its text is kept as
    // received. Without accelerator_setup the field stays unset, which the install check in
    // agent_models_section_resource accepts just as it accepts "active".
    if (const auto* setup = member(doc, "accelerator_setup")) {
        const auto* status = setup->is_object() ? member(*setup, "status") : nullptr;
        const auto* state = status && status->is_object() ? member(*status, "state") : nullptr;
        if (!state || !state->is_string())
            return std::unexpected(std::string("accelerator_setup: missing `status`"));
        snap.accelerator_state = state->get<std::string>();
    }
    return snap;
}

// Runs the model manager anew on each call and waits for the run to return. The three error texts
// tell the stages apart: the run itself failed, the command ended without success, or its output
// did not pass parse_local_model_snapshot.
std::expected<LocalModelSnapshot, std::string> local_model_snapshot() {
    const std::vector<std::string> args{"snapshot", "--format", "json"};
    auto out =
        timedexec::run("vyrn-model-manager", args, std::nullopt, 1u << 20, kModelSnapshotBoundSecs);
    if (!out) return std::unexpected("model service is unavailable: " + out.error().text());
    if (!out->success()) return std::unexpected(std::string("model service refused the snapshot"));
    auto snap = parse_local_model_snapshot(out->stdout);
    if (!snap) return std::unexpected("model service returned invalid status: " + snap.error());
    return snap;
}

}  // namespace live

// ---- Sections ------------------------------------------------------------------------------

vyrn_actions::Resource bluetooth_section_resource() {
    Resource r("settings.section:bluetooth", "settings.section", "Bluetooth");
    r = std::move(r).with_action(op_action<BluetoothOperation>(
        "bluetooth", "Set Bluetooth power", kBooleanDescription, boolean_param(),
        [](const ActionArgs& a) { return BluetoothOperation::SetPowered{a.boolean("value")}; },
        {"device-local", "bluetooth", "hardware"}));
    add(r,
        bluetooth_operation_spec("scan", "Scan for Bluetooth devices",
                                 BluetoothOperation::StartScan{}, {"device-local", "bluetooth"}));
    add(r, bluetooth_operation_spec("refresh", "Refresh Bluetooth devices",
                                    BluetoothOperation::Refresh{}, {"device-local", "bluetooth"}));

    auto devices = sysbridge::bluez::devices();
    // Without a device list the section still goes out with its power, scan and refresh actions.
    if (!devices) return r;
    const std::size_t n = std::min(devices->size(), kMaxPublishedItems);
    const std::vector<std::string> live_tags{"device-local", "bluetooth", "live-device"};
    for (std::size_t i = 0; i < n; ++i) {
        const auto& d = (*devices)[i];
        // The device path goes into both the child id and the operations, so an action reaches
        // this device whatever its display name is, and two devices sharing a name stay distinct.
        Resource child("settings.bluetooth-device:" + d.path, "settings.bluetooth-device", d.name);
        // One link action per device, with pairing tested first: unpaired gives pair, even if the
        // device reports itself connected; paired but idle gives connect; paired and connected
        // gives disconnect.
        if (!d.paired)
            add(child, bluetooth_operation_spec("pair", "Pair", BluetoothOperation::Pair{d.path},
                                                live_tags));
        else if (!d.connected)
            add(child, bluetooth_operation_spec("connect", "Connect",
                                                BluetoothOperation::Connect{d.path}, live_tags));
        else
            add(child, bluetooth_operation_spec("disconnect", "Disconnect",
                                                BluetoothOperation::Disconnect{d.path}, live_tags));
        if (d.paired) {
            auto forget = bluetooth_operation_spec(
                "forget", "Forget device", BluetoothOperation::Forget{d.path},
                {"device-local", "bluetooth", "destructive", "live-device"});
            // The spec may be empty, hence the test, and the mark has to be set before add because
            // the spec is moved away there.
            if (forget) forget = std::move(*forget).destructive();
            add(child, std::move(forget));
        }
        r = std::move(r).with_child(std::move(child));
    }
    return r;
}

vyrn_actions::Resource time_date_section_resource() {
    Resource r("settings.section:time_date", "settings.section", "Time & Date");
    const std::vector<std::string> tags{"device-local", "time-date"};
    const std::string switch_title = "Whether this local time control is enabled";
    // None of the three actions reads the current clock settings: they are the same on each build,
    // and the new value comes from the arguments when an action runs.
    r = std::move(r)
            .with_action(op_action<TimeDateOperation>(
                "automatic-time", "Set automatic time", kBooleanDescription,
                boolean_param(switch_title),
                [](const ActionArgs& a) {
                    return TimeDateOperation::SetAutomaticTime{a.boolean("value")};
                },
                tags))
            .with_action(op_action<TimeDateOperation>(
                "24-hour", "Set 24-hour time", kBooleanDescription, boolean_param(switch_title),
                [](const ActionArgs& a) {
                    return TimeDateOperation::SetHourCycle{a.boolean("value")};
                },
                tags))
            .with_action(op_action<TimeDateOperation>(
                "timezone", "Set time zone", "IANA time-zone identifier",
                ActionParam::text("choice", "Time zone"),
                [](const ActionArgs& a) {
                    // The operation needs a text, so an absent choice becomes UTC.
                    return TimeDateOperation::SetTimezone{a.text("choice").value_or("UTC")};
                },
                tags));
    return r;
}

vyrn_actions::Resource devices_sync_section_resource() {
    Resource r("settings.section:devices_sync", "settings.section", "Devices & Sync");
    r = std::move(r)
            .with_action(resources::device_local_choice_spec(
                "role", "Set device role on this device",
                {"Personal device", "Available while active", "Always-on server"},
                [](std::string text) {
                    return DeviceMeshOperation(DeviceMeshOperation::SetRole{std::move(text)});
                }))
            .with_action(resources::device_local_choice_spec(
                "replication", "Set local replication policy",
                {"On demand", "Workspace state", "Full workspace copy"},
                [](std::string text) {
                    return DeviceMeshOperation(
                        DeviceMeshOperation::SetReplication{std::move(text)});
                }))
            .with_action(resources::local_service_toggle_spec("inbound-relay", "Set inbound relay",
                                                              "inbound_relay"))
            .with_action(resources::local_service_toggle_spec(
                "remote-control", "Set remote-control relay", "remote_control_relay"))
            .with_action(resources::local_service_toggle_spec("app-serving", "Set app serving",
                                                              "app_serving"))
            .with_action(
                resources::local_service_toggle_spec("compute", "Set remote compute", "compute"));

    // Starts from the default relay config, so the list is made of the state file's workspaces
    // plus any bindings the defaults contain.
    const auto workspaces =
        live::load_local_workspaces(vyrn_relay_protocol::config::RelayConfig::defaults());
    const std::size_t n = std::min(workspaces.size(), kMaxPublishedItems);
    for (std::size_t i = 0; i < n; ++i) {
        // Copied out so that the lambda below can capture the number by value; the action can be
        // invoked after workspaces has gone out of scope.
        const std::uint64_t id = workspaces[i].id;
        Resource child("settings.device-mesh-workspace:" + std::to_string(id),
                       "settings.device-mesh-workspace", workspaces[i].name);
        child = std::move(child).with_action(op_action<DeviceMeshOperation>(
            "set-available", "Set availability on this device", kBooleanDescription,
            boolean_param("Whether this workspace is available on this device"),
            [id](const ActionArgs& a) {
                return DeviceMeshOperation::SetWorkspace{id, a.boolean("value")};
            },
            {"device-local", "device-mesh", "workspace"}));
        r = std::move(r).with_child(std::move(child));
    }

    // Action ids and titles, matched by position with keys below. The loop is bounded by this
    // array alone, so a new row needs its key at the same index; a shorter keys array would be
    // read past its end.
    const std::pair<const char*, const char*> continuity[] = {
        {"continuity-enabled", "Continuity on this device"},
        {"continuity-clipboard", "Continuity clipboard"},
        {"continuity-notifications", "Continuity notifications"},
        {"continuity-wifi-settings", "Continuity Wi-Fi and settings"},
        {"continuity-media", "Continuity media"},
        {"continuity-display-input", "Continuity display and input"},
        {"continuity-file-transfer", "Continuity file transfer"},
        {"continuity-realtime-sessions", "Continuity realtime sessions"},
        {"continuity-typed-gamepad", "Continuity typed gamepad forwarding"},
        {"continuity-app-continuations", "Continuity app continuations"},
    };
    const char* keys[] = {
        "device_mesh.continuity.enabled",       "device_mesh.continuity.clipboard",
        "device_mesh.continuity.notifications", "device_mesh.continuity.wifi_settings",
        "device_mesh.continuity.media",         "device_mesh.continuity.display_input",
        "device_mesh.continuity.file_transfer", "device_mesh.continuity.realtime_sessions",
        "device_mesh.continuity.typed_gamepad", "device_mesh.continuity.app_continuations"};
    for (std::size_t i = 0; i < std::size(continuity); ++i) {
        // Drops the 12-character "device_mesh." prefix, so that these toggles name services in the
        // same form as "inbound_relay" above: "device_mesh.continuity.media" becomes
        // "continuity.media". The views stay valid because they point into string literals.
        std::string_view service = keys[i];
        if (service.starts_with("device_mesh."))
            service.remove_prefix(std::string_view("device_mesh.").size());
        r = std::move(r).with_action(resources::local_service_toggle_spec(
            continuity[i].first, continuity[i].second, service));
    }
    return r;
}

namespace {

// Inverse of live::parse_provider_protocol: its two results are the spellings that function
// accepts, and the same ones the add actions of the section carry.
std::string_view protocol_name(modelhosts::ProviderProtocol p) {
    return p == modelhosts::ProviderProtocol::anthropic ? "anthropic" : "openai-compatible";
}

// Builds one provider's child resource with the actions its present state allows: switching to the
// other protocol, enable or disable, removal, editing details and, once a model is selected,
// becoming the default. The state is read at build time, so the titles and operations describe the
// profile as it was then.
Resource provider_resource(const modelhosts::ProviderProfile& profile) {
    using P = AgentProviderOperation;
    const std::string id = profile.id;
    Resource child("settings.agent-provider:" + id, "settings.agent-provider",
                   profile.display_label());
    // The action names its target instead of toggling: an anthropic profile offers "Use
    // openai-compatible protocol", and invoking that twice sends the same operation twice rather
    // than flipping back.
    const std::string other(
        protocol_name(profile.protocol == modelhosts::ProviderProtocol::anthropic
                          ? modelhosts::ProviderProtocol::openai_compatible
                          : modelhosts::ProviderProtocol::anthropic));
    add(child, agent_provider_operation_spec("set-protocol", "Use " + other + " protocol",
                                             P::SetProtocol{id, other}));
    if (profile.enabled)
        add(child,
            agent_provider_operation_spec("disable", "Disable provider", P::SetEnabled{id, false}));
    else
        add(child,
            agent_provider_operation_spec("enable", "Enable provider", P::SetEnabled{id, true}));
    auto remove = agent_provider_operation_spec("remove", "Remove provider", P::Remove{id});
    if (remove) remove = std::move(*remove).destructive();
    add(child, std::move(remove));

    std::vector<ActionParam> params{ActionParam::text("label", "Provider name"),
                                    ActionParam::text("endpoint", "HTTPS API endpoint"),
                                    ActionParam::text("model", "Default model id").optional()};
    child = std::move(child).with_action(
        ActionSpec::for_operation("set-details", "Update provider details", "Provider name", true,
                                  operation_type_name<AgentProviderOperation>(), std::move(params),
                                  [id](const ActionArgs& a) {
                                      // An absent label or endpoint is sent as empty text, while
                                      // model is passed on as the optional itself, so that a model
                                      // not given stays distinguishable from an empty one.
                                      return encode_op(AgentProviderOperation(P::SetDetails{
                                          id, a.text("label").value_or(""),
                                          a.text("endpoint").value_or(""), a.text("model")}));
                                  })
            .with_contract(vyrn_actions::ActionContract::provider()));
    if (profile.selected_model)
        add(child,
            agent_provider_operation_spec("set-default", "Use by default", P::SetDefault{id}));
    return child;
}

}  // namespace

vyrn_actions::Resource agent_models_section_resource() {
    using P = AgentProviderOperation;
    using M = AgentModelOperation;
    // Two independent sources feed this section: configured providers and the local model service.
    // The provider part is complete before the service is asked, so a failing service costs only
    // the accelerator, recommendation and model entries.
    Resource r("settings.section:agent_models", "settings.agent-models", "Agent Models");
    add(r, agent_provider_operation_spec("add-anthropic", "Add Anthropic provider",
                                         P::Add{"anthropic"}));
    add(r, agent_provider_operation_spec("add-openai-compatible", "Add compatible API provider",
                                         P::Add{"openai-compatible"}));

    const auto config = modelhosts::ProviderConfig::load();
    // Counts published children instead of loop positions, so local endpoints skipped below do not
    // use up the cap: two local profiles followed by three remote ones yield three children as
    // long as the cap is at least three.
    std::size_t published = 0;
    for (const auto& profile : config.profiles) {
        // The local model service's own endpoints are managed through the models below.
        if (profile.locality == modelhosts::ProviderLocality::this_device) continue;
        if (published >= kMaxPublishedItems) break;
        ++published;
        r = std::move(r).with_child(provider_resource(profile));
    }

    auto snap = live::local_model_snapshot();
    if (!snap) return r;

    const auto& accel = snap->accelerator_state;
    // Setup can be started from "available" and again from "error"; other states, or none at all,
    // add no action.
    if (accel && (*accel == "available" || *accel == "error"))
        add(r, agent_model_operation_spec("stage-accelerator", "Set up accelerator support",
                                          M::StageAccelerator{},
                                          {"device-local", "agent-models", "live-accelerator"}));

    if (snap->recommendation) {
        const auto& pkg = *snap->recommendation;
        Resource child("settings.agent-model-recommendation:" + pkg.id,
                       "settings.agent-model-package", pkg.name);
        // Install needs a supported fit and an accelerator that is either unreported or active.
        // With fit "good" and state "available" the recommendation is still listed but without
        // install, and the stage-accelerator action above is what is offered; with fit "tight" and
        // no accelerator state, install appears.
        if (snap->fit != "unsupported" && (!accel || *accel == "active"))
            add(child,
                agent_model_operation_spec("install", "Accept license and install on this device",
                                           M::Install{pkg.id, pkg.revision},
                                           {"device-local", "agent-models", "signed-package"}));
        r = std::move(r).with_child(std::move(child));
    }

    const std::size_t n = std::min(snap->models.size(), kMaxPublishedItems);
    const std::vector<std::string> live_tags{"device-local", "agent-models", "live-model"};
    for (std::size_t i = 0; i < n; ++i) {
        const auto& m = snap->models[i];
        const std::string& id = m.package.id;
        Resource child("settings.agent-model:" + id, "settings.agent-model", m.package.name);
        // Cleared for the states left over after the tests below. The parser admits four states,
        // so these are "downloading" and "installing": such a model is listed with no action,
        // while a ready or failed one can also be removed.
        bool removable = true;
        if (m.state == "ready" && m.running)
            add(child,
                agent_model_operation_spec("stop", "Stop local model", M::Stop{id}, live_tags));
        else if (m.state == "ready")
            add(child,
                agent_model_operation_spec("start", "Start local model", M::Start{id}, live_tags));
        else if (m.state == "error")
            add(child, agent_model_operation_spec("retry", "Retry model installation",
                                                  M::Retry{id, m.package.revision}, live_tags));
        else
            removable = false;
        if (removable) {
            auto remove = agent_model_operation_spec(
                "remove", "Remove local model", M::Remove{id},
                {"device-local", "agent-models", "live-model", "destructive"});
            if (remove) remove = std::move(*remove).destructive();
            add(child, std::move(remove));
        }
        r = std::move(r).with_child(std::move(child));
    }
    return r;
}

}  // namespace settings
