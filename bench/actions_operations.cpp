// bench-deps: settings
// One operation through the whole road: encode, decode from the payload, status key.
#include <benchmark/benchmark.h>

#include "settings/actions/operations.h"
#include "settings/section_registry.h"

namespace {

void BM_OperationEncodeDecodeKey(benchmark::State& state) {
    const settings::sections::sound::AudioOperation op =
        settings::sections::sound::AudioOperation::SetStreamVolume{42, 0.35};
    for (auto _ : state) {
        auto encoded = settings::encode_operation_action("settings.audio-operation", op);
        auto key =
            settings::device_local_operation_status_key(encoded->action_type, encoded->payload);
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_OperationEncodeDecodeKey);

void BM_DisplayModeOperation(benchmark::State& state) {
    const settings::sections::displays::DisplayOperation op =
        settings::sections::displays::DisplayOperation::SetMode{
            "DP-1", settings::sections::displays::OutputMode{2560, 1440, 143912}};
    for (auto _ : state) {
        auto encoded = settings::sections::displays::encode_display_operation(op);
        auto decoded = settings::decode_operation<settings::sections::displays::DisplayOperation>(
            encoded.payload);
        auto key = settings::operation_status_key(encoded.action_type, *decoded);
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_DisplayModeOperation);

}  // namespace

BENCHMARK_MAIN();
