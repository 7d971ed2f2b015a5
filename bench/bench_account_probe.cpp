// bench-deps: settings
// One account connection check against a private dovecot on loopback: resolution, connection,
// TLS handshake, greeting, LOGIN and LOGOUT, as the check runs them on its worker thread (the
// window's thread never waits for it: the shell and the pane start it on a worker and poll).
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

#include "../apps/settings/tests/sections/external_accounts/account_servers.h"
#include "sections/external_accounts/probe.h"

namespace {

struct Imap {
    std::filesystem::path dir;
    std::optional<account_servers::TestCa> ca;
    std::optional<account_servers::PrivateDovecot> dovecot;
    ~Imap() {
        dovecot.reset();
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};

// Started once for the program run.
Imap& imap() {
    static Imap server;
    static const bool started = [] {
        auto dir = backends::testing::make_private_dir("vyrn-bench-imap");
        if (!dir) return false;
        server.dir = *dir;
        server.ca.emplace(server.dir);
        server.dovecot.emplace(server.dir, *server.ca,
                               std::vector<account_servers::User>{{"alice", "secret"}});
        return true;
    }();
    (void)started;
    return server;
}

void BM_ImapProbeRound(benchmark::State& state) {
    Imap& s = imap();
    if (!s.dovecot || !s.dovecot->ok()) {
        state.SkipWithError(s.dovecot ? s.dovecot->skip_reason().c_str() : "no private directory");
        return;
    }
    auto prober = account_servers::prober_trusting(s.ca->ca);
    accounts::Account account;
    account.id = "alice";
    account.type_id = "email";
    account.config = {
        {"imap_host", "127.0.0.1"}, {"imap_port", s.dovecot->port()}, {"username", "alice"}};
    const accounts::Credential credential{accounts::SecretString("secret"), std::nullopt};
    for (auto _ : state) {
        auto r = prober.probe(account, credential);
        if (!r) {
            state.SkipWithError(r.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_ImapProbeRound)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
