// bench-deps: settings
// One operation through the whole road: encode, decode from the payload, status key.
#include <benchmark/benchmark.h>

#include "sections/agent_models/operation.h"
#include "sections/bluetooth/operation.h"
#include "sections/devices_sync/operation.h"
#include "sections/displays/operation.h"
#include "sections/external_accounts/operation.h"
#include "sections/mouse_keyboard/operation.h"
#include "sections/network/operation.h"
#include "sections/power/operation.h"
#include "sections/printers/operation.h"
#include "sections/sound/operation.h"
#include "sections/storage/operation.h"
#include "sections/time_date/operation.h"
#include "sections/updates/operation.h"
#include "sections/users/operation.h"
#include "settings/operations/operation.h"
#include "settings/section_registry.h"

namespace {

// The status key is worked out from the encoded action type and payload alone, without the typed
// operation, so this times the lookup that has to recognise the operation from its encoded form.
void BM_OperationEncodeDecodeKey(benchmark::State& state) {
    // Built once outside the loop, so the timing covers encoding and key lookup but not making the
    // operation.
    const settings::sections::sound::AudioOperation op =
        settings::sections::sound::AudioOperation::SetStreamVolume{42, 0.35};
    for (auto _ : state) {
        auto encoded = settings::encode_operation_action("settings.audio-operation", op);
        auto key =
            settings::device_local_operation_status_key(encoded->action_type, encoded->payload);
        // Keeps the otherwise unused key alive, so the compiler cannot drop the work that produced
        // it.
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_OperationEncodeDecodeKey);

// Unlike the sound case, this uses the section's own encoder and decodes the payload back to a
// typed operation before asking for the key.
void BM_DisplayModeOperation(benchmark::State& state) {
    const settings::sections::displays::DisplayOperation op =
        settings::sections::displays::DisplayOperation::SetMode{
            "DP-1", settings::sections::displays::OutputMode{2560, 1440, 143912}};
    for (auto _ : state) {
        auto encoded = settings::sections::displays::encode_display_operation(op);
        // The target type is named by the caller, and the key below is taken from this decoded
        // value, not from op.
        auto decoded = settings::decode_operation<settings::sections::displays::DisplayOperation>(
            encoded.payload);
        auto key = settings::operation_status_key(encoded.action_type, *decoded);
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_DisplayModeOperation);

}  // namespace

BENCHMARK_MAIN();
