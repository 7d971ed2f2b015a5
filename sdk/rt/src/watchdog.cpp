#include "vyrn_rt/watchdog.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "vyrn_rt/detached.h"
#include "vyrn_rt/log.h"

namespace vyrn_rt {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

constexpr std::string_view kTarget = "vyrn::watchdog";
constexpr std::string_view kJoin = " › ";
// Work shorter than this is not worth naming.
constexpr microseconds kWorthNaming{1000};
// How many pieces a report names.
constexpr std::size_t kNamed = 5;

struct TurnRecord {
    bool open = false;
    Clock::time_point started;
    microseconds queued_at_start{0};
    microseconds ran_at_start{0};
    std::vector<watchdog::Marked> marked;
    std::vector<std::string> service_calls;
};

struct ThreadState {
    bool window = false;
    std::vector<std::string> scopes;
    TurnRecord turn;
    int schedstat_fd = -2;
};

thread_local ThreadState t_state;

std::mutex g_mutex;
watchdog::Handler g_handler;
// VYRN_WATCHDOG_STRICT=1 (the test suite) makes service calls strict from the start.
std::atomic<bool> g_strict_service_calls{[] {
    const char* v = std::getenv("VYRN_WATCHDOG_STRICT");
    return v && std::string_view(v) == "1";
}()};
// Service calls already warned about (warn mode logs each once).
std::set<std::string> g_warned;

std::string joined_path(std::string_view last = {}) {
    std::string path;
    for (const auto& s : t_state.scopes) {
        if (!path.empty()) path += kJoin;
        path += s;
    }
    if (!last.empty()) {
        if (!path.empty()) path += kJoin;
        path += last;
    }
    return path;
}

// Time this thread has run and time it has waited for a processor, from the scheduler's
// statistics; zero where the kernel does not keep them.
struct Scheduled {
    microseconds ran{0};
    microseconds queued{0};
};
Scheduled scheduled_time() {
    if (t_state.schedstat_fd == -2)
        t_state.schedstat_fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (t_state.schedstat_fd < 0) return {};
    char buf[96];
    const ssize_t n = ::pread(t_state.schedstat_fd, buf, sizeof buf - 1, 0);
    if (n <= 0) return {};
    buf[n] = '\0';
    unsigned long long run_ns = 0, wait_ns = 0;
    if (std::sscanf(buf, "%llu %llu", &run_ns, &wait_ns) != 2) return {};
    using std::chrono::duration_cast;
    using std::chrono::nanoseconds;
    return {duration_cast<microseconds>(nanoseconds(run_ns)),
            duration_cast<microseconds>(nanoseconds(wait_ns))};
}

// How long the turn being reported was off the processor without being ready to run: waiting
// for a service, a lock, a sleep. (Where the kernel keeps no statistics: the whole turn.)
thread_local microseconds t_turn_waited{0};
// Turns this thread has run (its first makes the launcher's thread).
thread_local std::uint64_t t_turns = 0;
// The turn being reported is a window's first: it sets the window up (fonts, icons, the first
// layout) and may wait for the threads doing that. A thread may open one window after another
// (the whole-window tests do): each one's first turn counts.
thread_local bool t_window_opening = true;
thread_local bool t_first_of_window = false;

void record(std::string path, microseconds took, bool service_call) {
    auto& turn = t_state.turn;
    if (!turn.open) return;
    if (service_call) turn.service_calls.push_back(path);
    if (took < kWorthNaming && !service_call) return;
    turn.marked.push_back(watchdog::Marked{std::move(path), took, service_call});
}

long long millis(microseconds us) { return (us.count() + 500) / 1000; }

[[noreturn]] void stop_with(const std::string& text) {
    std::fprintf(stderr, "watchdog: %s\n", text.c_str());
    std::fflush(stderr);
    std::abort();
}

void handle(const watchdog::Report& report) {
    watchdog::Handler handler;
    {
        std::lock_guard lock(g_mutex);
        handler = g_handler;
    }
    if (handler) {
        handler(report);
        return;
    }
    const std::string text = report.text();
    if (report.long_turn) {
        // What fails is a window that waited: a turn that only computed long (the first layout
        // of the window, on a slow machine) is reported, not fatal.
        if (watchdog::mode() == watchdog::Mode::Fail && t_turn_waited > watchdog::kLongTurn &&
            !t_first_of_window)
            stop_with(fmt::format("{} ({} ms of it waiting)", text, millis(t_turn_waited)));
        log::warn(kTarget, "the window's loop turn took too long",
                  {{"report", text}, {"limit_ms", watchdog::kLongTurn.count()}});
        return;
    }
    // Service calls in a turn that kept its pace: one warning per call.
    for (const auto& call : report.service_calls) {
        {
            std::lock_guard lock(g_mutex);
            if (!g_warned.insert(call).second) continue;
        }
        log::warn(kTarget, "a service was called on the window's thread", {{"call", call}});
    }
}

thread_local std::uint64_t t_unread = 0;

}  // namespace

void note_unread() { ++t_unread; }
std::uint64_t unread_notes() { return t_unread; }

void mark_window_thread() { t_state.window = true; }
bool on_window_thread() { return t_state.window && t_state.turn.open; }

WorkScope::WorkScope(std::string_view part, std::string_view what) : active_(on_window_thread()) {
    if (!active_) return;
    started_ = Clock::now();
    std::string name(part);
    if (!what.empty()) (name += ' ') += what;
    t_state.scopes.push_back(std::move(name));
}

WorkScope::~WorkScope() {
    if (!active_) return;
    const auto took = std::chrono::duration_cast<microseconds>(Clock::now() - started_);
    if (t_state.turn.open && took >= kWorthNaming) record(joined_path(), took, false);
    if (!t_state.scopes.empty()) t_state.scopes.pop_back();
}

ServiceCall::ServiceCall(std::string_view service, std::string_view call)
    : active_(on_window_thread()) {
    if (!active_) return;
    started_ = Clock::now();
    std::string name(service);
    if (!call.empty()) (name += ' ') += call;
    if (g_strict_service_calls.load() && watchdog::mode() == watchdog::Mode::Fail) {
        bool handled = false;
        {
            std::lock_guard lock(g_mutex);
            handled = static_cast<bool>(g_handler);
        }
        if (!handled)
            stop_with("a service was called on the window's thread: " + joined_path(name));
    }
    t_state.scopes.push_back(std::move(name));
}

ServiceCall::~ServiceCall() {
    if (!active_) return;
    const auto took = std::chrono::duration_cast<microseconds>(Clock::now() - started_);
    record(joined_path(), took, true);
    if (!t_state.scopes.empty()) t_state.scopes.pop_back();
}

namespace watchdog {

std::string Report::text() const {
    std::string out = fmt::format("loop turn took {} ms", millis(took));
    if (wall - took >= microseconds(1000))
        out += fmt::format(" (and {} ms waiting for a processor)", millis(wall - took));
    if (marked.empty()) {
        out += ": no marked work ran";
    } else {
        const char* sep = ": ";
        for (const auto& m : marked) {
            out += fmt::format("{}{} ({} ms{})", sep, m.path, millis(m.took),
                               m.service_call ? ", a service call" : "");
            sep = "; ";
        }
    }
    for (const auto& call : service_calls) {
        if (std::ranges::any_of(marked, [&](const Marked& m) { return m.path == call; })) continue;
        out += fmt::format("; service call on the window's thread: {}", call);
    }
    return out;
}

Mode mode() {
    static const Mode m = [] {
        if (const char* v = std::getenv("VYRN_WATCHDOG")) {
            const std::string_view s(v);
            if (s == "fail") return Mode::Fail;
            if (s == "warn") return Mode::Warn;
        }
#ifdef NDEBUG
        return Mode::Warn;
#else
        return Mode::Fail;
#endif
    }();
    return m;
}

Clock::time_point wait_deadline(Clock::time_point wanted) {
    if (!on_window_thread()) return wanted;
    return std::min(wanted, t_state.turn.started + kWaitBudget);
}

Handler set_handler(Handler handler) {
    std::lock_guard lock(g_mutex);
    return std::exchange(g_handler, std::move(handler));
}

void window_opens() { t_window_opening = true; }

bool set_strict_service_calls(bool strict) { return g_strict_service_calls.exchange(strict); }

Turn::Turn() {
    mark_window_thread();
    auto& turn = t_state.turn;
    nested_ = turn.open;
    if (nested_) return;
    turn = TurnRecord{};
    turn.open = true;
    if (++t_turns == 1) prepare_launcher();
    t_first_of_window = std::exchange(t_window_opening, false);
    const auto at_start = scheduled_time();
    turn.queued_at_start = at_start.queued;
    turn.ran_at_start = at_start.ran;
    turn.started = Clock::now();
}

Turn::~Turn() {
    if (nested_) return;
    auto& turn = t_state.turn;
    const auto wall = std::chrono::duration_cast<microseconds>(Clock::now() - turn.started);
    const auto at_end = scheduled_time();
    const auto queued = std::max(microseconds(0), at_end.queued - turn.queued_at_start);
    const auto ran = std::max(microseconds(0), at_end.ran - turn.ran_at_start);
    t_turn_waited = std::max(microseconds(0), wall - queued - ran);
    turn.open = false;
    Report report;
    report.wall = wall;
    report.took = std::max(microseconds(0), wall - queued);
    report.long_turn = report.took > kLongTurn;
    if (!report.long_turn && turn.service_calls.empty()) return;
    // An outer scope whose time an inner one almost wholly took says nothing more: the inner
    // one is named instead.
    auto marked = std::move(turn.marked);
    std::vector<Marked> named;
    for (auto& m : marked) {
        const std::string prefix = m.path + std::string(kJoin);
        const bool explained = std::ranges::any_of(marked, [&](const Marked& inner) {
            return inner.path.starts_with(prefix) && inner.took * 10 >= m.took * 9;
        });
        if (!explained) named.push_back(m);
    }
    std::ranges::stable_sort(named,
                             [](const Marked& a, const Marked& b) { return a.took > b.took; });
    if (named.size() > kNamed) named.resize(kNamed);
    report.marked = std::move(named);
    report.service_calls = std::move(turn.service_calls);
    handle(report);
}

}  // namespace watchdog

}  // namespace vyrn_rt
