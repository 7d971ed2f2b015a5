// bench-deps: vyrn_actions
// Building a section-sized resource of 40 actions and binding a control to each of them.
#include <benchmark/benchmark.h>

#include <string>

#include "vyrn_actions/binding.h"
#include "vyrn_actions/resource.h"

namespace {

using namespace vyrn_actions;

// Building and binding are both inside the timed loop. Even indices get an action with a number
// parameter and odd ones a fixed payload, so there are 20 of each.
void BM_BuildAndBind40(benchmark::State& state) {
    // The ids "setting-0" to "setting-39" are made before timing starts and serve both the build
    // and the bind pass.
    std::vector<std::string> ids;
    for (int i = 0; i < 40; ++i) ids.push_back("setting-" + std::to_string(i));
    for (auto _ : state) {
        Resource r = Resource::make("settings.section:sound", "settings.section", "Sound");
        for (int i = 0; i < 40; ++i) {
            if (i % 2 == 0) {
                // The resource is moved in and the result assigned back; without the assignment
                // the added action would be lost.
                r = std::move(r).with_action(
                    ActionSpec::for_operation(
                        ids[i], "Set value", "A value on this device", true,
                        "settings.audio-operation",
                        {ActionParam::number("value", "Value")
                             .with_schema({{"minimum", 0.0}, {"maximum", 1.0}})},
                        [](const ActionArgs& a) {
                            // A missing "value" is encoded as 0.0, the minimum the schema
                            // declares.
                            return encode_json_action(
                                "settings.audio-operation",
                                Json{{"SetOutputVolume",
                                      {{"value", a.number("value").value_or(0.0)}}}});
                        })
                        .with_contract(
                            ActionContract::operation({"device-local", "audio", "hardware"})));
            } else {
                r = std::move(r).with_action(
                    ActionSpec::with_fixed(
                        ids[i], "Run", false, true,
                        encode_text_action("settings.audio-operation", "ToggleDiagnostics"))
                        .with_contract(
                            ActionContract::operation({"device-local", "audio", "diagnostic"})));
            }
        }
        int bound = 0;
        for (int i = 0; i < 40; ++i) {
            // The parity test must match the one in the build pass: setting-6 takes a double,
            // setting-7 takes nothing.
            if (i % 2 == 0) {
                // The setter stores the number under "value", the name the parameter declares and
                // the encoder reads. Each successful binding adds 1.
                bound += ActionBinding<double>::for_action(r, ids[i], [](const double& v) {
                             return ActionArgs{}.set("value", v);
                         }).has_value();
            } else {
                bound += UnitBinding::unit_for(r, ids[i]).has_value();
            }
        }
        benchmark::DoNotOptimize(bound);
    }
}
BENCHMARK(BM_BuildAndBind40);

}  // namespace

BENCHMARK_MAIN();
