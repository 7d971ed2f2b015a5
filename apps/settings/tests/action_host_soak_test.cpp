// Soak: many programs invoke settings actions and start device operations of the real
// headless vyrn-settings at once. Every request gets its answer, every client is served, and
// the program's resident memory at the end of the run is where it was after the first second
// (finished operations are kept for polling, up to a fixed number, so that part levels off).
//
// VYRN_ACTIONS_SOAK_SECONDS sets the length of the run (default 10).
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "action_host_e2e_env.h"
#include "vyrn_actions/host.h"

namespace {

using namespace settings_e2e;

int soak_seconds() {
    const char* v = std::getenv("VYRN_ACTIONS_SOAK_SECONDS");
    if (!v || !*v) return 10;
    int s = std::atoi(v);
    return s >= 2 ? s : 2;  // a first and a last second to compare
}

// The requests the clients cycle through: settings actions of two sections, each of which
// changes the window's control document (the toggles flip, the choices rotate), and a volume
// operation on the simulated device, of which only one runs at a time (the others wait their
// turn, a few per program; more are answered "busy").
Json request_for(int client, long n) {
    static const char* themes[] = {"Nord", "Dracula", "Light", "Dark", "Gruvbox"};
    static const char* currencies[] = {"EUR", "USD", "GBP", "JPY"};
    // One request in ten is an operation: the host also builds the published tree to check
    // that no destructive action hides behind its type, which keeps the UI thread busy.
    long k = (client + n) % 10;
    switch (k == 9 ? 4 : k % 4) {
        case 0:
            return Json{{"op", "invoke"},
                        {"resource", "settings.section:appearance"},
                        {"action", "theme"},
                        {"args", {{"choice", themes[n % 5]}}}};
        case 1:
            return Json{{"op", "invoke"},
                        {"resource", "settings.section:appearance"},
                        {"action", "high_contrast"}};
        case 2:
            return Json{{"op", "invoke"},
                        {"resource", "settings.section:region_formats"},
                        {"action", "currency"},
                        {"args", {{"choice", currencies[n % 4]}}}};
        case 3:
            return Json{{"op", "invoke"},
                        {"resource", "settings.section:appearance"},
                        {"action", "reduce_motion"}};
        default:
            return Json{{"op", "operation"},
                        {"type", "settings.audio-operation"},
                        {"payload", {{"SetOutputVolume", {{"value", double(n % 100) / 100.0}}}}}};
    }
}

class ActionHostSoak : public ActionHostEndToEnd {};

TEST_F(ActionHostSoak, FiftyClientsAtOnceLoseNothingAndMemoryStaysFlat) {
    start_serving();
    // One request first: the section caches fill before memory is measured.
    auto warm = tool({"list"});
    ASSERT_EQ(warm.status, 0) << warm.output;

    constexpr int kClients = 50;
    const auto length = std::chrono::seconds(soak_seconds());
    std::atomic<bool> go{false};
    std::atomic<long> sent{0}, answered{0}, ok{0}, busy{0}, operations_done{0};
    std::vector<long> per_client(kClients, 0);
    std::mutex problems_m;
    std::vector<std::string> problems;
    auto note = [&](std::string s) {
        std::lock_guard lock(problems_m);
        if (problems.size() < 10) problems.push_back(std::move(s));
    };

    std::chrono::steady_clock::time_point start, stop;
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            auto client = vyrn_actions::host::ActionClient::connect(socket_);
            if (!client) {
                note("connect: " + client.error());
                return;
            }
            while (!go.load()) std::this_thread::yield();
            for (long n = 0; std::chrono::steady_clock::now() < stop; ++n) {
                Json req = request_for(c, n);
                req["id"] = n;
                sent.fetch_add(1);
                auto a = client->call(req, 20000);
                if (!a) {
                    note(fmt::format("client {} request {}: {}", c, n, a.error()));
                    return;  // the connection is unusable; the count shows the loss
                }
                answered.fetch_add(1);
                ++per_client[size_t(c)];
                if ((*a)["id"] != n)
                    note(fmt::format("client {}: answer {} for request {}", c, (*a)["id"].dump(),
                                     n));
                if ((*a)["ok"] == true) {
                    ok.fetch_add(1);
                    if (a->contains("outcome")) {
                        if ((*a)["outcome"]["kind"] == "completed") {
                            operations_done.fetch_add(1);
                        } else {
                            note(fmt::format("client {}: {}", c, a->dump()));
                        }
                    }
                } else if ((*a)["code"] == "busy") {
                    // More of this program's operations wait than it may have waiting.
                    busy.fetch_add(1);
                } else {
                    note(fmt::format("client {}: {}", c, a->dump()));
                }
            }
        });
    }

    // Resident memory every 100 ms over the run.
    std::vector<std::pair<double, long>> samples;  // (seconds since start, KiB)
    start = std::chrono::steady_clock::now();
    stop = start + length;
    go.store(true);
    while (std::chrono::steady_clock::now() < stop) {
        if (auto kib = resident_kib(app_.pid)) {
            samples.emplace_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                *kib);
        }
        std::this_thread::sleep_for(100ms);
    }
    for (auto& t : clients) t.join();

    EXPECT_TRUE(problems.empty()) << fmt::format("{}", fmt::join(problems, "\n"));
    EXPECT_EQ(answered.load(), sent.load()) << "every request gets its answer";
    EXPECT_EQ(ok.load() + busy.load(), answered.load())
        << "only a full queue of operations is expected to turn a request away";
    EXPECT_GT(operations_done.load(), 0);
    EXPECT_GT(sent.load(), long(kClients));
    for (int c = 0; c < kClients; ++c)
        EXPECT_GT(per_client[size_t(c)], 0) << "client " << c << " was never served";

    // The highest reading of the first second against the highest of the last one.
    const double secs = double(length.count());
    long first = 0, last = 0;
    for (auto [t, kib] : samples) {
        if (t <= 1.0) first = std::max(first, kib);
        if (t >= secs - 1.0) last = std::max(last, kib);
    }
    ASSERT_GT(first, 0);
    ASSERT_GT(last, 0);
    // Allocator noise stays well under this; a leak of even one small record per request
    // (thousands of requests) does not. Under AddressSanitizer the resident memory follows its
    // own allocator (held-back frees, per-thread caches, allocation stacks): there the leak
    // checker run at the program's exit answers the question instead.
#if !defined(__SANITIZE_ADDRESS__)
    const long tolerance_kib = 2048;
    EXPECT_LE(last - first, tolerance_kib)
        << fmt::format("resident memory grew from {} KiB to {} KiB over {} s and {} requests",
                       first, last, length.count(), sent.load());
#endif

    // The program still answers afterwards.
    auto after = tool({"show", "settings.section:appearance"});
    EXPECT_EQ(after.status, 0) << after.output;
    RecordProperty("requests", std::to_string(sent.load()));
    std::printf(
        "soak: %ld requests in %lld s (%ld operations completed, %ld turned away busy), "
        "resident %ld "
        "KiB -> %ld KiB\n",
        sent.load(), static_cast<long long>(length.count()), operations_done.load(), busy.load(),
        first, last);
}

}  // namespace
