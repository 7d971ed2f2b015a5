// bench-deps: prefbase safewrite
// What the disk of this machine costs for a durable save, the floor under every settings
// `invoke` (its answer waits until the change is on disk):
//   - one flush of a small file (fdatasync after a 4 KiB overwrite);
//   - one atomic replacement of a settings-sized document (temporary file, flush, rename,
//     flush of the directory);
//   - one edit of the settings document as a section saves it (read, parse, edit, serialise,
//     atomic replacement).
// The files live in a temporary directory under $TMPDIR (or /tmp), the file system the round
// trip benchmarks keep their settings on. Compare the medians with bench_action_host_*: what
// an invoke takes above the atomic replacement is the program's own cost.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <prefbase/settings_store.h>
#include <safewrite/safewrite.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bench_home.h"

namespace {

namespace fs = std::filesystem;

// A settings document of the size the program keeps: a few dozen sections of small values.
std::string settings_text() {
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    for (int s = 0; s < 24; ++s) {
        auto& section = doc["section" + std::to_string(s)];
        for (int k = 0; k < 8; ++k)
            section["key" + std::to_string(k)] = "value" + std::to_string(k);
    }
    return doc.dump(2);
}

void BM_FlushSmallFile(benchmark::State& state) {
    bench_home::TempDir dir("vyrn-bench-durable");
    fs::path p = dir.path() / "flush";
    int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        state.SkipWithError("cannot create the file");
        return;
    }
    std::string block(4096, 'x');
    for (auto _ : state) {
        if (::pwrite(fd, block.data(), block.size(), 0) != ssize_t(block.size()) ||
            ::fdatasync(fd) != 0) {
            state.SkipWithError("write or flush failed");
            break;
        }
    }
    ::close(fd);
}
BENCHMARK(BM_FlushSmallFile)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_AtomicReplace(benchmark::State& state) {
    bench_home::TempDir dir("vyrn-bench-durable");
    fs::path p = dir.path() / "settings.json";
    const std::string text = settings_text();
    for (auto _ : state) {
        if (!safewrite::write(p, text)) {
            state.SkipWithError("atomic write failed");
            break;
        }
    }
}
BENCHMARK(BM_AtomicReplace)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_SettingsDocumentEdit(benchmark::State& state) {
    bench_home::TempDir dir("vyrn-bench-durable");
    fs::path p = dir.path() / "settings.json";
    if (!safewrite::write(p, settings_text())) {
        state.SkipWithError("cannot write the document");
        return;
    }
    int n = 0;
    for (auto _ : state) {
        auto s =
            prefbase::edit_document_at(p, [&](nlohmann::ordered_json& doc) -> prefbase::Status {
                doc["section3"]["key1"] = "value" + std::to_string(n++ % 4);
                return {};
            });
        if (!s) {
            state.SkipWithError(s.error().message.c_str());
            break;
        }
    }
}
BENCHMARK(BM_SettingsDocumentEdit)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
