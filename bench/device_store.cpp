// bench-deps: device sysbridge
// The simulated device on tmpfs: a read call (cached document), a read after another
// process changed the file (parse), and a changing call (lock, copy, write, rename).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <device/json.hpp>
#include <filesystem>
#include <string>
#include <sysbridge/audio.hpp>
#include <sysbridge/network.hpp>

namespace {

struct ShmDevice {
    // Both variables are set before the snapshot call, so the store's first use here already finds
    // the temporary path.
    ShmDevice() {
        std::string base = std::filesystem::exists("/dev/shm")
                               ? "/dev/shm"
                               : std::filesystem::temp_directory_path().string();
        // mkdtemp replaces the X's in place, so it needs this writable string, not a literal.
        std::string tmpl = base + "/vyrn-bench-XXXXXX";
        dir = ::mkdtemp(tmpl.data());
        ::setenv("VYRN_DEVICE_STATE", (dir / "device.json").c_str(), 1);
        ::setenv("VYRN_DEVICE_FAST", "1", 1);
        (void)device::store().snapshot();
    }
    ~ShmDevice() {
        // With an error code, a failed removal is ignored instead of throwing out of the
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::filesystem::path dir;
};

// Built by the first benchmark that calls it and kept until the program exits. Each benchmark
// calls it before its loop, so any of them can run alone and the set-up stays untimed.
ShmDevice& shm() {
    static ShmDevice d;
    return d;
}

void BM_ReadCall(benchmark::State& state) {
    shm();
    for (auto _ : state) {
        auto v = device::store().read(
            [](const device::Json& d) { return d["network"]["wifi"]["enabled"].get<bool>(); });
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_ReadCall);

void BM_ServiceReadCall(benchmark::State& state) {
    shm();
    for (auto _ : state) {
        auto v = sysbridge::network::list_wifi_networks();
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_ServiceReadCall);

void BM_ReadAfterOutsideChange(benchmark::State& state) {
    shm();
    // A second Store on the same path changes the file without going through the object that
    // device::store() returns, so the timed read meets a change it did not make.
    device::Store other(device::store().path());  // stands for another process
    bool flag = false;
    for (auto _ : state) {
        state.PauseTiming();
        flag = !flag;
        (void)other.update([&](device::Json& d) { d["network"]["airplane_mode"] = flag; });
        state.ResumeTiming();
        auto v = device::store().read(
            [](const device::Json& d) { return d["network"]["airplane_mode"].get<bool>(); });
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_ReadAfterOutsideChange);

void BM_ChangingCall(benchmark::State& state) {
    shm();
    bool muted = false;
    for (auto _ : state) {
        // Flipped before the call, so the first pass mutes, the second unmutes, and no call
        // repeats the previous one's value.
        muted = !muted;
        auto r = sysbridge::audio::set_mute(muted);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_ChangingCall);

}  // namespace

BENCHMARK_MAIN();
