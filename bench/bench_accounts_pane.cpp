// bench-deps: settings vyrn_ui accounts
// The External Accounts pane with five accounts: opening it to its first settled frame (the
// pane alone and the section in the whole root widget), and one frame of the loop while a
// connection check is pending, which is what polling that check costs per turn.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>

#include "bench_home.h"
#include "sections/external_accounts/journal.h"
#include "sections/external_accounts/pane.h"
#include "settings/settings_app.h"
#include "vyrn_ui/testing/harness.h"

using settings::Section;
using settings::SettingsApp;
using settings::sections::external_accounts::AccountsPane;
using vyrn_ui::testing::Harness;

namespace {

// Fills the account store, sync statuses and vault in memory, then saves all three. The flag lets
// each benchmark call this first while the seeding happens once per process.
void seed_five() {
    static bool done = false;
    if (done) return;
    done = true;
    bench_home::isolate("accounts-bench");
    // No directory is named, just as the panes are given none, so the home has to be isolated
    // before anything is loaded.
    const settings::sections::external_accounts::AccountsDir dir = std::nullopt;
    auto store = settings::sections::external_accounts::load_account_store(dir);
    auto statuses = settings::sections::external_accounts::load_sync_statuses(dir);
    auto vault = settings::sections::external_accounts::open_secret_vault(dir);
    const std::int64_t now = std::int64_t(std::time(nullptr));
    const char* types[] = {"email", "caldav", "webdav", "nextcloud", "webdav"};
    for (int i = 0; i < 5; ++i) {
        accounts::Account a;
        // The index keeps the two webdav accounts apart as webdav-2 and webdav-4. The
        // pending-check benchmark opens webdav-2 by name, so the order of the types matters.
        a.id = std::string(types[i]) + "-" + std::to_string(i);
        a.type_id = types[i];
        a.display_name = "Account " + std::to_string(i);
        if (a.type_id == "email")
            a.config = {{"display_name", a.display_name},
                        {"email", "ada@example.org"},
                        {"imap_host", "imap.example.org"},
                        {"imap_port", 993},
                        {"imap_tls", true},
                        {"smtp_host", "smtp.example.org"},
                        {"smtp_port", 465},
                        {"smtp_tls", true},
                        {"username", "ada"}};
        else
            a.config = {{"id", a.id},
                        {"label", a.display_name},
                        {"base_url", "https://dav.example.org/"},
                        {"server_url", "https://dav.example.org/"},
                        {"username", "ada"}};
        (void)store.upsert(a);
        accounts::AccountSyncStatus s;
        s.health = accounts::AccountSyncHealth::healthy;
        // Successes are spaced 600 s apart: account 0 succeeded now, account 4 2400 s ago.
        s.last_success_unix = now - 600 * i;
        (void)statuses.set(a.id, s);
        (void)vault.put(a.id, {accounts::SecretString("pw"), std::nullopt});
    }
    (void)settings::sections::external_accounts::save_account_store(dir, store);
    (void)settings::sections::external_accounts::save_sync_statuses(dir, statuses);
    (void)vault.try_save();
}

// A new pane and harness are made and torn down in each iteration, so no round starts from an
// already settled pane.
void BM_OpenAccountsPane(benchmark::State& state) {
    seed_five();
    for (auto _ : state) {
        Harness h(AccountsPane::new_());
        benchmark::DoNotOptimize(h.settle());
    }
}
BENCHMARK(BM_OpenAccountsPane)->Unit(benchmark::kMillisecond);

void BM_OpenAccountsSection(benchmark::State& state) {
    seed_five();
    for (auto _ : state) {
        auto app = SettingsApp::new_();
        // Chosen before the harness takes the app, so the first settled frame already shows this
        // section.
        app->select_section(Section::ExternalAccounts);
        Harness h(std::move(app));
        benchmark::DoNotOptimize(h.settle());
    }
}
BENCHMARK(BM_OpenAccountsSection)->Unit(benchmark::kMillisecond);

// A prober whose check stays pending until the benchmark ends.
class HeldProber : public settings::AccountProber {
  public:
    // Blocks the calling thread until release() is called, then reports success whatever account
    // it was given.
    std::expected<std::string, std::string> probe(const accounts::Account&,
                                                  const accounts::Credential&) const override {
        std::unique_lock lock(mutex_);
        // The wait gives up the mutex while sleeping, so release() can take it. Testing the flag
        // covers spurious wakes and a release that came before the wait.
        cv_.wait(lock, [&] { return released_; });
        return std::string("signed in");
    }
    void release() {
        std::lock_guard lock(mutex_);
        // Never set back to false, so a probe made after the release returns at once.
        released_ = true;
        cv_.notify_all();
    }

  private:
    // Mutable because probe() is const yet has to lock and wait.
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    bool released_ = false;
};

// One turn of the loop with a check pending: the pane looks at the check's answer and deadline
// and the frame finds nothing else to do.
void BM_FrameWhileCheckPending(benchmark::State& state) {
    seed_five();
    auto prober = std::make_shared<HeldProber>();
    auto pane = AccountsPane::new_();
    pane->with_prober(prober);
    // Taken before the pane is moved into the harness, since the pane is still needed to drive the
    // model. It is used only while h is alive.
    AccountsPane* p = pane.get();
    Harness h(std::move(pane));
    h.settle();
    p->model().open_reauthentication("webdav-2");
    {
        // The reauthentication has to be open before its password buffer is fetched. The inner
        // scope drops the buffer's lock before the submit.
        auto& buffer = *p->model().new_password_buffer();
        std::lock_guard lock(buffer.mutex);
        buffer.text = "replacement";
    }
    p->model().submit_reauthentication();
    h.settle();
    // Without a pending check the loop would time an ordinary idle frame, so the run is marked as
    // failed instead.
    if (!p->needs_idle_sync()) state.SkipWithError("no check pending");
    for (auto _ : state) benchmark::DoNotOptimize(h.frame());
    // Runs before h is destroyed at the end of the function; a probe still waiting would otherwise
    // have nothing to wake it.
    prober->release();
}
BENCHMARK(BM_FrameWhileCheckPending)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
