// bench-deps: settings vyrn_ui signkeys vyrn_user_identity records
// Opening the Devices & Sync pane to its first settled frame (1280 x 800) over a private
// identity with a fleet of twelve signed devices, three home servers and an always-on relay
// configuration; the section in the whole app; and one sync of the open pane with nothing to
// do (what every 2 s refresh and every wake costs).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "bench_home.h"
#include "records/records.h"
#include "sections/devices_sync/fleet.h"
#include "sections/devices_sync/pane.h"
#include "settings/settings_app.h"
#include "signkeys/signkeys.h"
#include "vyrn_ui/testing/harness.h"
#include "vyrn_user_identity/keys.h"
#include "vyrn_user_identity/verify.h"

using settings::Section;
using settings::SettingsApp;
using settings::sections::devices_sync::DeviceMeshPane;
using vyrn_ui::testing::Harness;
namespace dm = settings::sections::devices_sync;
namespace fs = std::filesystem;

namespace {

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// The identity, fleet, home servers, workspaces and relay configuration, once per process.
void isolate() {
    static bool done = false;
    bench_home::isolate("device-mesh-bench");
    if (done) return;
    done = true;
    const fs::path home = std::getenv("HOME");
    const fs::path identities = home / "identities", root = home / "identity-root";
    ::setenv("VYRN_SIGNKEYS_DIR", identities.c_str(), 1);
    ::setenv("VYRN_IDENTITY_ROOT", root.c_str(), 1);
    ::setenv("VYRN_RELAY_CONFIG", (home / "relay.toml").c_str(), 1);
    // No helper is found: a status query started by a refresh fails at once.
    dm::HelperPrograms none;
    none.pkexec = none.enroll = none.relay_admin = (home / "missing").string();
    dm::use_helper_programs(none);

    (void)signkeys::create_identity(identities, "me", "me key");
    auto signer = signkeys::load_from_path({identities, "me"});
    auto mine = vyrn_user_identity::Ed25519KeyPair::generate();
    (void)vyrn_user_identity::write_device_key(dm::identity_key_paths(root).device_key_pair, *mine);
    dm::StoredFleet fleet;
    fleet.identity_id = "me";
    for (int i = 0; i < 12; ++i) {
        dm::DeviceCert c;
        c.user_public_key = signer->public_key();
        c.device_public_key = i == 0 ? mine->public_key()
                                     : vyrn_user_identity::Ed25519KeyPair::generate()->public_key();
        c.device_label = "Device " + std::to_string(i);
        c.capabilities = dm::DeviceCapabilities{true, false, i % 4 == 3, false};
        c.issued_at_ns = 1'750'000'000'000'000'000ull;
        c.signature = signer->sign(*vyrn_user_identity::device_cert_signing_digest(c));
        fleet.certificates.push_back(c);
    }
    (void)dm::write_fleet(dm::fleet_path(identities, "me"), fleet);
    records::json peers = records::json::array();
    for (int i = 0; i < 3; ++i)
        peers.push_back({{"device_node_id", "node-" + std::to_string(i)},
                         {"relay_service_node_id", "relay:1"},
                         {"label", "Server " + std::to_string(i)},
                         {"user_public_key", "ed25519:abc"},
                         {"relay_workspace_ids", records::json::array()}});
    write(root / "home-peers.json", peers.dump());
    write(
        home / "config" / "vyrn" / "state.json",
        R"({"workspaces":[{"id":1,"name":"Atlas"},{"id":2,"name":"Notes"},{"id":3,"name":"Plans"}]})");
    write(home / "relay.toml",
          "role = \"always-on\"\ninbound_relay = true\n[[workspaces]]\nworkspace_id = 1\n"
          "replication = \"full\"\nkeep_available = true\n");
}

void BM_OpenDeviceMeshPane(benchmark::State& state) {
    isolate();
    for (auto _ : state) {
        Harness h(DeviceMeshPane::new_());
        benchmark::DoNotOptimize(h.settle());
    }
}
BENCHMARK(BM_OpenDeviceMeshPane)->Unit(benchmark::kMillisecond);

void BM_OpenDevicesSyncSection(benchmark::State& state) {
    isolate();
    for (auto _ : state) {
        auto app = SettingsApp::new_();
        app->select_section(Section::DevicesSync);
        Harness h(std::move(app));
        benchmark::DoNotOptimize(h.settle());
    }
}
BENCHMARK(BM_OpenDevicesSyncSection)->Unit(benchmark::kMillisecond);

// One sync of the settled pane: the state is compared with the controls and nothing is built.
void BM_IdleSync(benchmark::State& state) {
    isolate();
    Harness h(DeviceMeshPane::new_());
    h.settle();
    for (auto _ : state) benchmark::DoNotOptimize(h.frame());
}
BENCHMARK(BM_IdleSync)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
