// bench-deps: settings
// The journalled account changes as the window makes them, on the UI thread: one save of an
// account with its password (journal, vault, store, clear: four fsynced writes) and one removal
// (journal, vault, store, statuses, clear), on tmpfs (/dev/shm) and on the build disk.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_home.h"
#include "sections/external_accounts/transactions.h"

namespace {

namespace fs = std::filesystem;

// A fresh accounts root under `base` with ten accounts, each with a password and a status.
fs::path make_root(const fs::path& base) {
    bench_home::isolate("accounts-bench");
    std::string tmpl = (base / "vyrn-accounts-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    fs::path root = tmpl;
    for (int i = 0; i < 10; ++i) {
        accounts::Account a;
        a.id = "acc" + std::to_string(i);
        a.type_id = "caldav";
        a.display_name = "Calendar " + std::to_string(i);
        a.config = {{"display_name", a.display_name},
                    {"server_url", "https://cal.example.org"},
                    {"username", "user"}};
        accounts::Credential c{accounts::SecretString("password-" + std::to_string(i)),
                               std::nullopt};
        if (!settings::sections::external_accounts::save_account(root, a, c)) std::abort();
    }
    return root;
}

accounts::Account bench_account() {
    accounts::Account a;
    a.id = "bench";
    a.type_id = "webdav";
    a.display_name = "Files";
    return a;
}

fs::path base_for(int where) {
    if (where == 0) return "/dev/shm";
    return fs::current_path();
}

void BM_SaveAccountWithPassword(benchmark::State& state) {
    fs::path root = make_root(base_for(static_cast<int>(state.range(0))));
    const accounts::Account a = bench_account();
    const accounts::Credential c{accounts::SecretString("secret"), std::nullopt};
    for (auto _ : state) {
        if (!settings::sections::external_accounts::save_account(root, a, c))
            state.SkipWithError("save failed");
    }
    fs::remove_all(root);
}
BENCHMARK(BM_SaveAccountWithPassword)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("disk")
    ->Unit(benchmark::kMillisecond);

void BM_RemoveAccount(benchmark::State& state) {
    fs::path root = make_root(base_for(static_cast<int>(state.range(0))));
    const accounts::Account a = bench_account();
    const accounts::Credential c{accounts::SecretString("secret"), std::nullopt};
    for (auto _ : state) {
        state.PauseTiming();
        if (!settings::sections::external_accounts::save_account(root, a, c))
            state.SkipWithError("save failed");
        state.ResumeTiming();
        if (!settings::sections::external_accounts::remove_account(
                root, settings::sections::external_accounts::AccountKind::WebDav, "bench"))
            state.SkipWithError("removal failed");
    }
    fs::remove_all(root);
}
BENCHMARK(BM_RemoveAccount)->Arg(0)->Arg(1)->ArgName("disk")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
