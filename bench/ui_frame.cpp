// bench-deps: vyrn_ui
// Frame costs of the toolkit at 1280 x 800: a shell with a sidebar of 22 rows and a content
// column of 40 setting rows, headless.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "vyrn_ui/testing/harness.h"
#include "vyrn_ui/widget/app_shell.h"
#include "vyrn_ui/widget/containers.h"
#include "vyrn_ui/widget/display.h"

using namespace vyrn_ui;
using namespace vyrn_ui::widget;

namespace {

// Returns a new, identical widget tree at each call, so the three benchmarks work on the same
// content. The caller owns the tree and passes it on to a harness, which is why it cannot be built
// once and shared.
WidgetPtr build_window() {
    auto nav = std::make_unique<Column>();
    nav->with_padding_axes(12, 8).with_spacing(2);
    for (int i = 0; i < 22; ++i) {
        auto row = std::make_unique<Row>();
        row->with_spacing(10);
        row->push(IconWidget::new_("preferences-system-network-symbolic", 18));
        row->push(Text::new_("Section " + std::to_string(i)));
        nav->push(std::move(row));
    }
    auto content = std::make_unique<Column>();
    content->with_padding(32).with_spacing(12);
    auto title = Text::new_("Sound");
    title->as_title();
    content->push(std::move(title));
    for (int card = 0; card < 4; ++card) {
        auto rows = std::make_unique<Column>();
        rows->with_spacing(14);
        for (int i = 0; i < 10; ++i) {
            auto row = std::make_unique<Row>();
            auto labels = std::make_unique<Column>();
            labels->with_spacing(2);
            // Numbers the rows across cards: card 2, row 3 gives "Setting 23", and the last one is
            // "Setting 39".
            labels->push(Text::new_("Setting " + std::to_string(card * 10 + i)));
            auto caption = Text::new_("A short description of what this setting changes.");
            caption->as_caption();
            labels->push(std::move(caption));
            row->push(std::move(labels));
            row->push(Spacer::fill());
            row->push(Badge::with_tone("On", Tone::Positive));
            rows->push(std::move(row));
        }
        content->push(card::surface("Group " + std::to_string(card), nullptr, std::move(rows)));
    }
    return std::make_unique<AppShell>(
        Container::with_child(Scrollable::with_child(std::move(nav))),
        Container::with_child(Scrollable::with_child(std::move(content))));
}

// The kernel's figure is a high-water mark for the whole process and never falls, so a benchmark
// that runs later also reports the peak of those before it. Linux counts it in kilobytes, hence
// the division by 1024 at the callers: 51200 becomes 50 MB.
long peak_rss_kb() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

void BM_FirstSettledFrame(benchmark::State& state) {
    for (auto _ : state) {
        // Tree and harness are made inside the loop, so each iteration pays for building, settling
        // and tearing down a window.
        vyrn_ui::testing::Harness h(build_window(), {1280, 800});
        h.settle();
        benchmark::DoNotOptimize(h.surface().pixels());
    }
    state.counters["peak_rss_MB"] = double(peak_rss_kb()) / 1024.0;
}
BENCHMARK(BM_FirstSettledFrame)->Unit(benchmark::kMillisecond);

void BM_IdleFrame(benchmark::State& state) {
    vyrn_ui::testing::Harness h(build_window(), {1280, 800});
    // Settling before the loop uses up the first drawing, so the timed frames should find nothing
    // to do.
    h.settle();
    for (auto _ : state) {
        auto stats = h.frame();
        // A frame that draws would make this the cost of drawing, not of idling, so it is reported
        // as an error instead of a time.
        if (stats.drawn) state.SkipWithError("an idle frame redrew");
    }
}
BENCHMARK(BM_IdleFrame)->Unit(benchmark::kMicrosecond);

void BM_FullRedraw(benchmark::State& state) {
    vyrn_ui::testing::Harness h(build_window(), {1280, 800});
    h.settle();
    for (auto _ : state) {
        // The harness is already settled, so without the true argument this would be the same call
        // that BM_IdleFrame expects to draw nothing.
        h.frame(true);
    }
    state.counters["peak_rss_MB"] = double(peak_rss_kb()) / 1024.0;
}
BENCHMARK(BM_FullRedraw)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
