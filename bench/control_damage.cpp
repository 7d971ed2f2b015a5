// bench-deps: vyrn_ui
// Repaint cost of one control change: a card of 40 labelled controls (toggles, sliders,
// dropdowns, text fields, buttons) at 800 x 1900, headless. One toggle is flipped with Space
// and one frame is run. Counters: "damage_px" the repainted area, "toggle_px" the toggle's
// own area, "damage_ratio" the two divided (the focus ring margin makes it a little above 1).
// The comparison: a forced frame of the same card (layout and full repaint).
#include <benchmark/benchmark.h>

#include <string>

#include "vyrn_ui/testing/harness.h"
#include "vyrn_ui/widget/button.h"
#include "vyrn_ui/widget/containers.h"
#include "vyrn_ui/widget/display.h"
#include "vyrn_ui/widget/dropdown.h"
#include "vyrn_ui/widget/slider.h"
#include "vyrn_ui/widget/text_input.h"
#include "vyrn_ui/widget/toggle.h"

using namespace vyrn_ui;
using namespace vyrn_ui::widget;

namespace {

constexpr int kControls = 40;

WidgetPtr control_for(int i) {
    std::string key = "setting." + std::to_string(i);
    switch (i % 8) {
        case 1:
            return Slider::new_(0.5, key);
        case 3:
            return Dropdown::new_({"Automatic", "Always", "Never"}, key);
        case 5:
            return TextInput::new_("value " + std::to_string(i));
        case 7:
            return Button::new_(key, "Change…");
        default:
            return Toggle::new_("Setting " + std::to_string(i), key);
    }
}

struct Card40 {
    Toggle* target = nullptr;
    std::unique_ptr<testing::Harness> h;

    Card40() {
        auto rows = std::make_unique<Column>();
        rows->with_padding(16).with_spacing(10);
        for (int i = 0; i < kControls; ++i) {
            auto labels = std::make_unique<Column>();
            labels->with_spacing(2);
            labels->push(Text::new_("Setting " + std::to_string(i)));
            auto caption = Text::new_("What this setting changes, in one line.");
            caption->as_caption();
            labels->push(std::move(caption));
            auto row = std::make_unique<Row>();
            row->with_spacing(12).with_align(layout::Align::Center);
            WidgetPtr control = control_for(i);
            // A toggle in the middle of the card, so the rest lies above and below it.
            if (i == kControls / 2) target = static_cast<Toggle*>(control.get());
            row->push(std::move(labels)).push(Spacer::fill()).push(std::move(control));
            rows->push(std::move(row));
        }
        auto page = std::make_unique<Column>();
        page->with_padding(24);
        page->push(Card::new_(std::move(rows)));
        h = std::make_unique<testing::Harness>(std::move(page), Size{800, 1900});
        h->settle();
        h->driver().focus(target);
        h->settle();
    }
};

void BM_FrameAfterOneToggle(benchmark::State& state) {
    Card40 c;
    FrameStats stats;
    for (auto _ : state) {
        c.h->key(Key::Space);
        stats = c.h->frame();
    }
    double toggle = c.target->get_rect().area();
    state.counters["damage_px"] = stats.damage.area();
    state.counters["toggle_px"] = toggle;
    state.counters["damage_ratio"] = toggle > 0 ? stats.damage.area() / toggle : 0.0;
    state.counters["drawn"] = stats.drawn ? 1 : 0;
}
BENCHMARK(BM_FrameAfterOneToggle)->Unit(benchmark::kMicrosecond);

void BM_FullFrameOfTheCard(benchmark::State& state) {
    Card40 c;
    FrameStats stats;
    for (auto _ : state) stats = c.h->frame(true);
    state.counters["damage_px"] = stats.damage.area();
}
BENCHMARK(BM_FullFrameOfTheCard)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
