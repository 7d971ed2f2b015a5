// bench-deps: sysbridge prefbase vyrn_power_mgmt device
// Read and change calls of the display, power, printing, time and users services and of the
// display transactions, against a seeded device file on tmpfs. Goals: a read under 200 µs, a
// change under 2 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <device/store.hpp>
#include <filesystem>
#include <prefbase/display_config.hpp>
#include <prefbase/hardware.hpp>
#include <string>
#include <sysbridge/battery.hpp>
#include <sysbridge/display.hpp>
#include <sysbridge/printing.hpp>
#include <sysbridge/time.hpp>
#include <sysbridge/users.hpp>
#include <vyrn_power_mgmt/history.hpp>

namespace {

// Owns one device directory for the whole process. Building it creates the directory, points the
// environment at it and then takes a first snapshot, in that order, so that the first store access
// made here already sees the variables. Destroying it deletes the directory with everything in it.
struct DeviceOnTmpfs {
    DeviceOnTmpfs() {
        const std::filesystem::path base = std::filesystem::exists("/dev/shm")
                                               ? "/dev/shm"
                                               : std::filesystem::temp_directory_path();
        // The process id in the name keeps two runs started at the same time in separate
        // directories.
        dir = base / ("vyrn-bench-system-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        // The last argument, 1, replaces a value inherited from the calling shell; with 0 an
        // inherited value would stay in force.
        setenv("VYRN_DEVICE_STATE", (dir / "device.json").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        setenv("VYRN_DEVICE_FAST", "1", 1);
        (void)device::store().snapshot();  // seed
    }
    ~DeviceOnTmpfs() {
        // With an error code passed in, a failed removal is stored there and ignored. The throwing
        // form could let an exception leave the destructor, which ends the program.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::filesystem::path dir;
};

// Built by the first benchmark that runs and kept until the program exits. The benchmarks
// therefore share one device state, and what a change benchmark leaves behind is what later ones
// find.
DeviceOnTmpfs& env() {
    static DeviceOnTmpfs e;
    return e;
}

void BM_ReadBrightness(benchmark::State& state) {
    // Called before the loop so that seeding is not timed. Each benchmark does the same, because a
    // filter on the command line can make any of them the first to run.
    env();
    for (auto _ : state) benchmark::DoNotOptimize(sysbridge::display::get_brightness());
}
BENCHMARK(BM_ReadBrightness);

void BM_ReadBatteryInfo(benchmark::State& state) {
    env();
    for (auto _ : state) benchmark::DoNotOptimize(sysbridge::battery::BatteryInfo::from_system());
}
BENCHMARK(BM_ReadBatteryInfo);

void BM_ReadBatteryHistory(benchmark::State& state) {
    env();
    for (auto _ : state) benchmark::DoNotOptimize(vyrn_power_mgmt::history::load_battery_history());
}
BENCHMARK(BM_ReadBatteryHistory);

void BM_ReadPrintQueues(benchmark::State& state) {
    env();
    for (auto _ : state) benchmark::DoNotOptimize(sysbridge::printing::queues());
}
BENCHMARK(BM_ReadPrintQueues);

void BM_ReadClock(benchmark::State& state) {
    env();
    for (auto _ : state) benchmark::DoNotOptimize(sysbridge::time::now_clock(true));
}
BENCHMARK(BM_ReadClock);

void BM_ReadDisplaySnapshot(benchmark::State& state) {
    env();
    for (auto _ : state)
        benchmark::DoNotOptimize(prefbase::hardware::DisplayHardwareSnapshot::load());
}
BENCHMARK(BM_ReadDisplaySnapshot);

void BM_ReadDisplayTransaction(benchmark::State& state) {
    env();
    for (auto _ : state) benchmark::DoNotOptimize(prefbase::hardware::DisplayTransaction::load());
}
BENCHMARK(BM_ReadDisplayTransaction);

void BM_ChangeBrightness(benchmark::State& state) {
    env();
    float p = 10;
    for (auto _ : state) {
        // Gives 11, 12 and so on up to 90, then 10 and up again, so no iteration asks for the
        // value set by the one before. Whole numbers this small are exact in a float, so 90 is hit
        // exactly.
        p = p >= 90 ? 10 : p + 1;
        benchmark::DoNotOptimize(sysbridge::display::set_brightness(p));
    }
}
BENCHMARK(BM_ChangeBrightness)->Unit(benchmark::kMicrosecond);

void BM_ChangeDefaultPrinter(benchmark::State& state) {
    env();
    bool flip = false;
    for (auto _ : state) {
        // The first iteration picks Home_Inkjet, the second Office_LaserJet, and so on, so each
        // call names a different printer from the call before it.
        flip = !flip;
        benchmark::DoNotOptimize(
            sysbridge::printing::set_default(flip ? "Home_Inkjet" : "Office_LaserJet"));
    }
}
BENCHMARK(BM_ChangeDefaultPrinter)->Unit(benchmark::kMicrosecond);

void BM_ChangeAutomaticLogin(benchmark::State& state) {
    // The benchmark library may enter this function several times while it settles on an iteration
    // count, and the device state outlives each entry. The user may thus exist already, which is
    // why the result of creating it is dropped.
    env();
    (void)sysbridge::users::create_user("benchuser", "Bench", false);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        benchmark::DoNotOptimize(sysbridge::users::set_automatic_login("benchuser", flip));
    }
}
BENCHMARK(BM_ChangeAutomaticLogin)->Unit(benchmark::kMicrosecond);

// One request and its revert: two changing calls per iteration.
void BM_DisplayTransactionRequestAndRevert(benchmark::State& state) {
    env();
    prefbase::hardware::DisplayConfig cfg;
    cfg.outputs["eDP-1"].primary = true;
    cfg.outputs["HDMI-A-1"].position = {2256, 0};
    double scale = 1.0;
    for (auto _ : state) {
        // Runs through 1.25, 1.5, 1.75, 2.0 and 1.0, then repeats. Quarters are exact in binary,
        // so the sum reaches 2.0 without rounding and each request differs from the last.
        scale = scale >= 2.0 ? 1.0 : scale + 0.25;
        cfg.outputs["eDP-1"].scale = scale;
        auto rec = prefbase::hardware::DisplayTransaction::request(cfg);
        // The revert needs the record that the request returned, so it runs only when there is
        // one. Reverting within the same iteration keeps requests from piling up across the loop.
        if (rec)
            benchmark::DoNotOptimize(prefbase::hardware::DisplayTransaction::request_revert(*rec));
    }
}
BENCHMARK(BM_DisplayTransactionRequestAndRevert)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
