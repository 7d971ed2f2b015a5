// bench-deps: prefbase device accounts
// Kill test of the stored files: a child process saves a counting value again and again in the
// settings document, the simulated device file and the credential vault, saying on a pipe
// after each save that it returned; it is killed with SIGKILL at a random moment, and then each
// file must parse with its own reader and hold the last value the child was told was saved (or
// the one it was saving when it died). Not a timed test: it reports counts.
//
//   bench_kill_writes [KILLS]     (default 200, spread over the three files)
//
// The exit status is 0 when no file was ever corrupt and no acknowledged save was lost.
#include <fcntl.h>
#include <poll.h>
#include <prefbase/settings_store.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <accounts/vault.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <device/store.hpp>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr int kWritesPerChild = 1000;

enum class Kind { Settings, Device, Vault };
constexpr Kind kKinds[] = {Kind::Settings, Kind::Device, Kind::Vault};

const char* name_of(Kind k) {
    switch (k) {
        case Kind::Settings:
            return "settings";
        case Kind::Device:
            return "device";
        case Kind::Vault:
            return "vault";
    }
    return "?";
}

fs::path settings_file(const fs::path& dir) { return dir / "settings.json"; }
fs::path device_file(const fs::path& dir) { return dir / "device.json"; }
fs::path vault_dir(const fs::path& dir) { return dir / "vault"; }

// The value stored now, read with the program's own reader; nothing when the file does not
// parse (or the vault cannot be opened), 0 when nothing was saved yet.
std::optional<long> stored(Kind kind, const fs::path& dir) {
    switch (kind) {
        case Kind::Settings: {
            if (!fs::exists(settings_file(dir))) return 0;
            auto doc = prefbase::load_at(settings_file(dir));
            if (!doc || !doc->is_object()) return std::nullopt;
            auto it = doc->find("bench");
            if (it == doc->end()) return 0;
            return it->value("n", 0L);
        }
        case Kind::Device: {
            if (!fs::exists(device_file(dir))) return 0;
            // A damaged file would be kept aside and replaced by a fresh device: count them.
            auto kept = [&] {
                int n = 0;
                for (const auto& e : fs::directory_iterator(dir))
                    n += e.path().filename().string().starts_with("device.json.bad");
                return n;
            };
            const int kept_before = kept();
            device::Store store(device_file(dir));
            auto doc = store.snapshot();
            if (!doc || kept() != kept_before) return std::nullopt;
            return (*doc)->value("bench_n", 0L);
        }
        case Kind::Vault: {
            auto vault = accounts::SecretVault::open_in(vault_dir(dir));
            if (vault.unreadable()) return std::nullopt;
            auto c = vault.get("bench");
            if (!c) return 0;
            return std::strtol(c->password.c_str(), nullptr, 10);
        }
    }
    return std::nullopt;
}

bool save(Kind kind, const fs::path& dir, long n, device::Store* store) {
    switch (kind) {
        case Kind::Settings:
            return prefbase::update_section_at(settings_file(dir), "bench", {{"n", n}}).has_value();
        case Kind::Device:
            return store->update([&](device::Json& d) { d["bench_n"] = n; }).has_value();
        case Kind::Vault: {
            auto vault = accounts::SecretVault::open_in(vault_dir(dir));
            if (!vault.put("bench", accounts::Credential{accounts::SecretString(std::to_string(n)),
                                                         std::nullopt}))
                return false;
            return vault.try_save().has_value();
        }
    }
    return false;
}

// The child: counts on from what is stored, one line on stdout after each save returned.
int writer(Kind kind, const fs::path& dir) {
    auto start = stored(kind, dir);
    if (!start) return 3;
    std::optional<device::Store> store;
    if (kind == Kind::Device) store.emplace(device_file(dir));
    for (long n = *start + 1; n <= *start + kWritesPerChild; ++n) {
        if (!save(kind, dir, n, store ? &*store : nullptr)) return 4;
        std::string line = std::to_string(n) + "\n";
        if (::write(1, line.data(), line.size()) != ssize_t(line.size())) return 5;
    }
    return 0;
}

struct Totals {
    int kills = 0;
    int corrupt = 0;
    int lost = 0;
    long acknowledged = 0;
};

// One round: start the writer, let it run for `delay` after its first save, kill it, check the
// file.
void round(const char* self, Kind kind, const fs::path& dir, std::chrono::microseconds delay,
           Totals& t) {
    // What is stored before the round counts as acknowledged: the child counts on from it.
    const std::optional<long> before = stored(kind, dir);
    if (!before) std::exit(2);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::exit(2);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::execl(self, self, "--writer", name_of(kind), dir.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(fds[1]);
    long acked = *before;
    std::string pending;
    auto end = std::chrono::steady_clock::now() + delay;
    bool open = true;
    auto drain = [&](int timeout_ms) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return;
        char buf[4096];
        ssize_t r = ::read(fds[0], buf, sizeof buf);
        if (r <= 0) {
            open = false;
            return;
        }
        pending.append(buf, size_t(r));
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
            acked = std::strtol(pending.c_str(), nullptr, 10);
    };
    // Start-up (loading the program) is not what is tested: the delay runs from the first save.
    const auto started = std::chrono::steady_clock::now();
    while (open && acked == *before &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(30))
        drain(10);
    end = std::chrono::steady_clock::now() + delay;
    while (open && std::chrono::steady_clock::now() < end) drain(1);
    ::kill(pid, SIGKILL);
    int st = 0;
    ::waitpid(pid, &st, 0);
    // Acknowledgements written before the kill are still in the pipe; it ends there.
    while (open) drain(1000);
    ::close(fds[0]);
    ++t.kills;
    auto now = stored(kind, dir);
    if (!now) {
        ++t.corrupt;
        std::fprintf(stderr, "%s: the file does not parse after a kill\n", name_of(kind));
        return;
    }
    t.acknowledged += acked - *before;
    // The value being saved when the child died may or may not have landed.
    if (*now < acked || *now > acked + 1) {
        ++t.lost;
        std::fprintf(stderr, "%s: acknowledged %ld, stored %ld\n", name_of(kind), acked, *now);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == "--writer") {
        for (Kind k : kKinds) {
            if (std::string_view(argv[2]) == name_of(k)) return writer(k, argv[3]);
        }
        return 2;
    }
    const int kills = argc > 1 ? std::atoi(argv[1]) : 200;
    char tmpl[] = "/tmp/vyrn-kill-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    // Everything the writers touch lives in this folder; nothing of the machine's own.
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("VYRN_DEVICE_STATE", device_file(dir).c_str(), 1);
    ::setenv("VYRN_DEVICE_FAST", "1", 1);
    std::mt19937 rng(std::random_device{}());
    std::uniform_int_distribution<int> delay_us(200, 60000);
    int status = 0;
    for (Kind kind : kKinds) {
        Totals t;
        const int rounds = kills / int(std::size(kKinds));
        for (int i = 0; i < rounds; ++i)
            round(argv[0], kind, dir, std::chrono::microseconds(delay_us(rng)), t);
        std::printf("%-8s %4d kills, %6ld saves acknowledged, %d corrupt files, %d lost saves\n",
                    name_of(kind), t.kills, t.acknowledged, t.corrupt, t.lost);
        if (t.corrupt || t.lost) status = 1;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
}
