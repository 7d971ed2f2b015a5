// bench-deps: vyrn_ui
// Text measuring with and without the cache, and a frame's worth of labels drawn.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "vyrn_ui/icons.h"
#include "vyrn_ui/scene.h"
#include "vyrn_ui/text.h"

using namespace vyrn_ui;

namespace {

std::vector<std::string> labels() {
    std::vector<std::string> v;
    const char* words[] = {"Network",    "Bluetooth",     "Sound",  "Displays", "Power",
                           "Appearance", "Notifications", "Search", "Keyboard", "Mouse & Touchpad"};
    // The number keeps all 60 texts distinct although the ten words repeat: i = 3 gives "Displays
    // 3" and i = 13 gives "Displays 13".
    for (int i = 0; i < 60; ++i) v.push_back(std::string(words[i % 10]) + " " + std::to_string(i));
    return v;
}

void BM_MeasureCached(benchmark::State& state) {
    TextRenderer tr;
    TextStyle st;
    auto ls = labels();
    // Measures each label once before timing, with the same style and width as the loop, so that
    // the timed calls only repeat earlier requests. Changing either argument in one place alone
    // would time different work.
    for (const auto& l : ls) tr.measure(l, st, 240.0);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tr.measure(ls[i++ % ls.size()], st, 240.0));
    }
}
BENCHMARK(BM_MeasureCached);

void BM_MeasureUncached(benchmark::State& state) {
    TextRenderer tr;
    TextStyle st;
    uint64_t n = 0;
    for (auto _ : state) {
        // A new text every time, so every call shapes a fresh layout.
        benchmark::DoNotOptimize(tr.measure("Output Device " + std::to_string(n++), st, 240.0));
    }
}
BENCHMARK(BM_MeasureUncached);

void BM_MeasureWrappedUncached(benchmark::State& state) {
    TextRenderer tr;
    TextStyle st;
    st.wrap = true;
    st.max_lines = 3;
    uint64_t n = 0;
    for (auto _ : state) {
        // Only the number at the end differs between passes, which is enough to make each text
        // new. Building the string is part of the measured time.
        benchmark::DoNotOptimize(tr.measure(
            "Automatic brightness follows the ambient light sensor and adjusts the display "
            "gradually so changes are never distracting " +
                std::to_string(n++),
            st, 220.0));
    }
}
BENCHMARK(BM_MeasureWrappedUncached);

// One frame of a settings page: 60 labels on an 1100×760 window, at scale 1 and 2.
void BM_Draw60Labels(benchmark::State& state) {
    double scale = double(state.range(0));
    // The surface grows with the scale, 2200 by 1520 pixels at 2, while the positions below stay
    // in unscaled units.
    Surface surf(int(1100 * scale), int(760 * scale));
    // Lives outside the loop, so passes after the first draw texts this renderer has already met.
    TextRenderer tr;
    TextStyle st;
    auto ls = labels();
    for (auto _ : state) {
        Scene s(surf, scale);
        s.clear(Color::hex(0xf6f7f9));
        // Three columns of twenty rows, using integer division for the row: label 59 lands in
        // column 2, row 19, at x 740 and y 696, inside the window. Columns are 360 apart and
        // labels at most 300 wide, so they do not overlap.
        for (size_t i = 0; i < ls.size(); ++i)
            tr.draw_text(s, ls[i], st, {20.0 + (i % 3) * 360.0, 12.0 + (i / 3) * 36.0},
                         Color::hex(0x1f2329), 300.0);
    }
    // Counts labels rather than frames: 1000 iterations report 60000 items.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(ls.size()));
}
BENCHMARK(BM_Draw60Labels)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_Draw60IconsCached(benchmark::State& state) {
    Surface surf(1100, 760);
    const char* names[] = {"network-wireless-symbolic",  "bluetooth-symbolic",
                           "audio-volume-high-symbolic", "preferences-desktop-display-symbolic",
                           "battery-good-symbolic",      "go-next-symbolic"};
    // No icon is drawn before the loop, so the first pass also carries any cost of first use.
    // After that the same six names return, ten times each, at one size and colour.
    for (auto _ : state) {
        Scene s(surf, 1.0);
        for (int i = 0; i < 60; ++i)
            icons::draw(s, names[i % 6],
                        Rect::from_xywh(20.0 + (i % 3) * 360.0, 12.0 + (i / 3) * 36.0, 20, 20),
                        Color::hex(0x1f2329));
    }
}
BENCHMARK(BM_Draw60IconsCached)->Unit(benchmark::kMicrosecond);

// A hover fade: the same icon in a new colour every frame.
void BM_IconNewColourEachFrame(benchmark::State& state) {
    Surface surf(64, 64);
    // Steps the colour from 0x3b6fe0 to 0x3b7fdf, then starts over, so a colour comes back only
    // after 4096 frames. The sum never carries into the red byte.
    uint32_t n = 0;
    for (auto _ : state) {
        Scene s(surf, 2.0);
        icons::draw(s, "audio-volume-high-symbolic", Rect::from_xywh(4, 4, 20, 20),
                    Color::hex(0x3b6fe0 + (n++ % 4096)));
    }
}
BENCHMARK(BM_IconNewColourEachFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
