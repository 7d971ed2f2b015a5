// bench-deps: settings
// Reading the person's device list as the Devices & Sync pane does when it is built: the
// active identity, the fleet of 100 certificates (and 10 revocations) parsed and every
// signature verified, and this device's key.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bench_home.h"
#include "records/records.h"
#include "sections/devices_sync/fleet.h"
#include "signkeys/signkeys.h"
#include "vyrn_user_identity/keys.h"
#include "vyrn_user_identity/verify.h"

namespace dm = settings::sections::devices_sync;

namespace {

// A fleet of `certs` devices of one identity under a private home, made once per process.
void prepare(std::size_t certs) {
    // Google Benchmark may call the benchmark function several times while it settles on an
    // iteration count, so the later calls return here and read the fleet already on disk. The
    // `certs` of those calls is ignored.
    static bool done = false;
    if (done) return;
    done = true;
    // Has to come before HOME is read below: it points HOME at a fresh temporary directory, and
    // without it the keys and the fleet would be written under the person's own home.
    bench_home::isolate("device-mesh-bench");
    const std::filesystem::path home = std::getenv("HOME");
    const auto identities = home / "identities";
    ::setenv("VYRN_SIGNKEYS_DIR", identities.c_str(), 1);
    ::setenv("VYRN_IDENTITY_ROOT", (home / "identity-root").c_str(), 1);
    auto me = signkeys::create_identity(identities, "me", "Me");
    auto signer = signkeys::load_from_path({identities, "me"});
    auto device = vyrn_user_identity::Ed25519KeyPair::generate();
    if (!me || !signer || !device) std::abort();
    const auto paths = dm::identity_key_paths(home / "identity-root");
    if (!vyrn_user_identity::write_device_key(paths.device_key_pair, *device)) std::abort();

    dm::StoredFleet fleet;
    fleet.identity_id = "me";
    for (std::size_t i = 0; i < certs; ++i) {
        dm::DeviceCert c;
        c.user_public_key = signer->public_key();
        // Certificate 0 carries the key pair written above as this device's key, so the list
        // includes this device. The others get fresh pairs, of which only the public half is kept.
        c.device_public_key = i == 0 ? device->public_key()
                                     : vyrn_user_identity::Ed25519KeyPair::generate()->public_key();
        c.device_label = "Device " + std::to_string(i);
        // With 100 certificates this marks 0, 7, ... 98: 15 hosts.
        c.capabilities.can_act_as_host = i % 7 == 0;
        c.issued_at_ns = 1'750'000'000'000'000'000ull + i;
        // Signed once the fields above are filled in, since the digest is taken from the
        // certificate as it stands.
        c.signature = signer->sign(*vyrn_user_identity::device_cert_signing_digest(c));
        // Picks 5, 15, ... 95: 10 of 100, and never certificate 0, this device.
        if (i % 10 == 5) {
            dm::RevocationEntry r;
            r.user_public_key = signer->public_key();
            r.revoked_device_public_key = c.device_public_key;
            // One nanosecond after the issue, so the revocation is the later of the two.
            r.revoked_at_ns = c.issued_at_ns + 1;
            r.signature = signer->sign(vyrn_user_identity::revocation_signing_digest(r));
            fleet.revocations.push_back(r);
        }
        fleet.certificates.push_back(std::move(c));
    }
    const auto path = dm::fleet_path(identities, "me");
    std::filesystem::create_directories(path.parent_path());
    if (!dm::write_fleet(path, fleet)) std::abort();
}

void BM_LoadPersonalDevices100(benchmark::State& state) {
    // Outside the loop, so making keys and signing are not timed.
    prepare(100);
    for (auto _ : state) {
        auto devices = dm::load_personal_devices();
        // Expects all 100 devices, the 10 revoked ones included.
        if (!devices || devices->size() != 100) state.SkipWithError("fleet did not load");
        benchmark::DoNotOptimize(devices);
    }
}
BENCHMARK(BM_LoadPersonalDevices100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
