// bench-deps: settings vyrn_ui crdt
// Control values: the control-document getters, one "settings.action" decoded and applied to
// a document of 100 keys, and one frame after a single toggle in a card of twenty toggles
// (the counter "damage_px" is the repainted area).
#include <benchmark/benchmark.h>

#include <string>

#include "crdt/document.h"
#include "settings/control_document.h"
#include "settings/row_builders.h"
#include "settings/settings_action.h"
#include "vyrn_actions/executor.h"
#include "vyrn_ui/action_registry.h"
#include "vyrn_ui/testing/harness.h"
#include "vyrn_ui/widget/toggle.h"

namespace {

// The remainder of i divided by 3 picks the value's type. 42 leaves 0 and is stored as true, 43
// leaves 1 and is stored as 0.43, 44 leaves 2 and is stored as "value 44". BM_DocGetters reads
// these three keys, each with the getter for its type, so changing the pattern means changing the
// keys there too.
crdt::Document hundred_keys() {
    crdt::Document doc;
    for (int i = 0; i < 100; ++i) {
        std::string k = "key." + std::to_string(i);
        switch (i % 3) {
            case 0:
                (void)doc.put(crdt::ROOT, k, true);
                break;
            case 1:
                (void)doc.put(crdt::ROOT, k, i / 100.0);
                break;
            default:
                (void)doc.put(crdt::ROOT, k, std::string("value ") + std::to_string(i));
                break;
        }
    }
    return doc;
}

void BM_DocGetters(benchmark::State& state) {
    crdt::Document doc = hundred_keys();
    for (auto _ : state) {
        benchmark::DoNotOptimize(settings::doc_bool(doc, crdt::ROOT, "key.42"));
        benchmark::DoNotOptimize(settings::doc_f64(doc, crdt::ROOT, "key.43"));
        benchmark::DoNotOptimize(settings::doc_string(doc, crdt::ROOT, "key.44"));
    }
    // Three getter calls per pass, so the reported rate counts single calls.
    state.SetItemsProcessed(state.iterations() * 3);
}
BENCHMARK(BM_DocGetters);

void BM_SettingsActionDispatch(benchmark::State& state) {
    crdt::Document doc = hundred_keys();
    vyrn_ui::ActionRegistry registry;
    settings::register_settings_action_handler(registry);
    // Both payloads are encoded before the loop, which keeps encoding out of the timing.
    auto on = settings::settings_action_payload(settings::SetSetting{"a11y.sticky_keys", true});
    auto off = settings::settings_action_payload(settings::SetSetting{"a11y.sticky_keys", false});
    bool flip = false;
    for (auto _ : state) {
        vyrn_actions::LocalTransport transport;
        auto r = registry.dispatch(doc, flip ? on : off, transport, {});
        benchmark::DoNotOptimize(r);
        // The first pass sends off and the second on, so each dispatch carries the opposite of the
        // one before.
        flip = !flip;
    }
}
BENCHMARK(BM_SettingsActionDispatch);

void BM_FrameAfterOneToggle(benchmark::State& state) {
    std::vector<vyrn_ui::WidgetPtr> rows;
    vyrn_ui::widget::Toggle* first = nullptr;
    for (int i = 0; i < 20; ++i) {
        auto t = vyrn_ui::widget::Toggle::new_("Row " + std::to_string(i));
        // Taken before the move below empties t. The pointer is good only while h keeps the
        // widgets alive.
        if (!first) first = t.get();
        rows.push_back(settings::setting_row("Setting " + std::to_string(i), std::move(t)));
    }
    vyrn_ui::testing::Harness h(
        settings::boxed_card("Card", settings::section_column(std::move(rows))), {800, 900});
    h.settle();
    double area = 0;
    for (auto _ : state) {
        // The toggle is activated by a direct call, not by input; a KeyUp event then goes through
        // the driver before the frame runs. All of this is timed.
        first->activate();
        vyrn_ui::Event e;
        e.kind = vyrn_ui::Event::Kind::KeyUp;
        h.driver().dispatch(e);
        auto stats = h.frame();
        area = stats.damage.area();
    }
    // The loop overwrites area on each pass, so this is the last frame's value, not an average.
    state.counters["damage_px"] = area;
    state.counters["toggle_px"] = first->get_rect().area();
}
BENCHMARK(BM_FrameAfterOneToggle);

}  // namespace

BENCHMARK_MAIN();
