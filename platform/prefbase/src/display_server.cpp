/*
 * Runs one worker thread for each X display, and that worker owns the xrandr connection. Layout
 * changes, confirmations, reverts and night light are queued as tasks; the caller wakes the worker
 * through an eventfd and waits for a future. Readers instead copy the latest reading, generation
 * or transaction under the mutex and never touch the connection. The worker connects, settles any
 * safety test found on disk, then serves tasks and server events and restores the previous layout
 * once a test's deadline passes. The test's record lives in memory and in a JSON file, and the
 * file must be written before the screen is changed.
 */
#include "display_server.hpp"

#include <basedirs/basedirs.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vyrn_rt/detached.h>
#include <vyrn_rt/log.h>

#include <backends/backends.hpp>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>

#include "display_model.hpp"
#include "hw_files.hpp"

namespace prefbase::hardware::detail {

namespace fs = std::filesystem;

namespace {

// How long a caller waits for the worker to carry a change out.
constexpr auto kCallLimit = std::chrono::seconds(10);
// How soon an unreachable server is tried again.
constexpr auto kRetry = std::chrono::seconds(3);

// restore() stores one of these three texts as the record's message, so it is kept on disk too. A
// revert the user asks for passes null and leaves no message.
const char* kRestoredAtDeadline = "The previous layout was restored at the end of the safety test.";
const char* kRestoredAtStart =
    "The previous layout was restored: Settings ended during the safety test.";
const char* kRestoredAtClose =
    "The previous layout was restored: Settings was closed during the safety test.";

// The safety test's record as kept on disk.
struct Record {
    DisplayTransaction tx;
    std::string display;
    // `config` is the layout under test and `previous` is the one restore() applies.
    DisplayConfig config, previous;
};

// An absent message is written as null, which record_from() reads back as none because it accepts
// only a string.
Json record_json(const Record& r) {
    return Json{
        {"version", 1},
        {"display", r.display},
        {"id", r.tx.id},
        {"state", r.tx.state},
        {"message", r.tx.message ? Json(*r.tx.message) : Json(nullptr)},
        {"restore_deadline_ms", r.tx.restore_deadline_ms},
        {"config", config_to_json(r.config)},
        {"previous", config_to_json(r.previous)},
    };
}

// Display, id and state are required: at() throws without them and the catch turns that into none.
// A missing deadline becomes 0, so resume() treats a test still awaiting the user as overdue and
// restores at once.
std::optional<Record> record_from(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    Record r;
    try {
        r.display = j.at("display").get<std::string>();
        r.tx.id = j.at("id").get<std::uint64_t>();
        r.tx.state = j.at("state").get<std::uint8_t>();
        r.tx.restore_deadline_ms = j.value("restore_deadline_ms", std::uint64_t{0});
        if (auto m = j.find("message"); m != j.end() && m->is_string())
            r.tx.message = m->get<std::string>();
        r.config = config_from_json(j.value("config", Json::object()));
        r.previous = config_from_json(j.value("previous", Json::object()));
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    return r;
}

// With exceptions switched off, unparsable text gives a discarded value, which is not an object,
// so record_from() answers none. All displays share one file, so the display name is compared: a
// test left on ":1" must not be restored on ":0".
std::optional<Record> read_record(const std::string& display) {
    auto path = layout_test_path();
    if (!path) return std::nullopt;
    auto text = prefbase::detail::read_file(*path);
    if (!text) return std::nullopt;
    auto r = record_from(Json::parse(*text, nullptr, false));
    if (!r || r->display != display) return std::nullopt;
    return r;
}

// A missing state directory is an error here, not a silent skip, because do_request() relies on it
// to refuse a change that has no way back on disk.
std::expected<void, std::string> write_record(const Record& r) {
    auto path = layout_test_path();
    if (!path) return std::unexpected(std::string("there is no state directory to keep it in"));
    return prefbase::detail::write_atomic(*path, record_json(r).dump(2) + "\n", 0600);
}

// JSON keys are strings, so the CRTC ids are written in decimal and read_ramps() turns them back
// into numbers.
Json ramps_json(const std::string& display, const std::map<std::uint64_t, xrandr::Ramps>& ramps) {
    Json by_crtc = Json::object();
    for (const auto& [id, r] : ramps)
        by_crtc[std::to_string(id)] = Json{{"red", r.red}, {"green", r.green}, {"blue", r.blue}};
    return Json{{"version", 1}, {"display", display}, {"ramps", by_crtc}};
}

std::optional<std::map<std::uint64_t, xrandr::Ramps>> read_ramps(const std::string& display) {
    auto path = ramps_path();
    if (!path) return std::nullopt;
    auto text = prefbase::detail::read_file(*path);
    if (!text) return std::nullopt;
    const Json j = Json::parse(*text, nullptr, false);
    if (!j.is_object() || j.value("display", std::string()) != display) return std::nullopt;
    std::map<std::uint64_t, xrandr::Ramps> out;
    // std::stoull throws standard exceptions on a bad id, so the catch takes std::exception and
    // not only the JSON errors. One unreadable entry discards the whole set.
    try {
        for (const auto& [id, r] : j.at("ramps").items())
            out[std::stoull(id)] = xrandr::Ramps{r.at("red").get<std::vector<std::uint16_t>>(),
                                                 r.at("green").get<std::vector<std::uint16_t>>(),
                                                 r.at("blue").get<std::vector<std::uint16_t>>()};
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return out;
}

// Decides whether publish() moves the generation. Outputs are compared by position, so a different
// order counts as a change, and so does having no earlier reading. A field not listed here does
// not move the generation on its own; add it if readers must hear of it.
bool same_reading(const std::optional<xrandr::Reading>& a, const xrandr::Reading& b) {
    if (!a || a->running != b.running || a->outputs.size() != b.outputs.size()) return false;
    for (std::size_t i = 0; i < b.outputs.size(); ++i) {
        const auto &x = a->outputs[i], &y = b.outputs[i];
        if (x.connector != y.connector || x.name != y.name || x.modes != y.modes ||
            x.current_mode != y.current_mode || x.transforms != y.transforms ||
            x.display_reports_vrr != y.display_reports_vrr)
            return false;
    }
    return true;
}

// The do_ methods, publish(), restore() and resume() run on the worker, the only thread that
// replaces the record or the reading. They can therefore copy the record, act on it and store it
// again with no other writer in between. Other threads go through call() or post().
class XServer final : public DisplayServer {
  public:
    explicit XServer(std::string display) : display_(std::move(display)) {
        // Non-blocking, so draining it cannot hold the worker up when there is nothing to read.
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }

    void start() {
        vyrn_rt::start_detached([this] { run(); });
        // Registered after the detached-thread wait of the runtime, so it runs before it: a
        // person who closes Settings during the safety test gets the old layout back now.
        static std::once_flag once;
        // Registered once however many displays are served, since finish_all() goes through all of
        // them.
        std::call_once(once, [] { std::atexit([] { finish_all(); }); });
    }

    std::optional<xrandr::Reading> reading() const override {
        std::lock_guard lock(mu_);
        return reading_;
    }
    std::uint64_t generation() const override {
        std::lock_guard lock(mu_);
        return generation_;
    }
    // Ends at the first reading, at the limit, or once one more connection attempt has finished.
    // With the server down, attempts_ going from 4 to 5 ends the wait early with false.
    bool await_reading(std::chrono::milliseconds limit) const override {
        std::unique_lock lock(mu_);
        if (reading_) return true;
        // Not connected: the worker tries again now rather than at its next retry.
        const std::uint64_t before = attempts_;
        // `before` was taken under the lock, and the predicate is tested before sleeping, so an
        // attempt that finishes while the lock is released is still noticed.
        lock.unlock();
        wake();
        lock.lock();
        return cv_.wait_for(lock, limit, [&] {
            return reading_.has_value() || attempts_ > before;
        }) && reading_.has_value();
    }
    std::optional<DisplayTransaction> transaction() const override {
        std::lock_guard lock(mu_);
        if (!record_) return std::nullopt;
        return record_->tx;
    }

    std::expected<DisplayTransaction, std::string> request(const DisplayConfig& config) override {
        // The closure holds its own copy of the layout: call() may give up while the task is still
        // queued, and a reference to the caller's object would then dangle.
        return call<std::expected<DisplayTransaction, std::string>>(
            [this, config](xrandr::Connection& c) { return do_request(c, config); });
    }
    std::expected<void, std::string> confirm(const DisplayTransaction& record) override {
        return call<std::expected<void, std::string>>(
            [this, record](xrandr::Connection&) { return do_confirm(record); });
    }
    std::expected<void, std::string> revert(const DisplayTransaction& record) override {
        return call<std::expected<void, std::string>>(
            [this, record](xrandr::Connection& c) { return do_revert(c, record); });
    }
    void resume_left_test() override {
        // Nobody waits for this one. Without a connection it does nothing, as connect() calls
        // resume() itself when it succeeds.
        post([this](xrandr::Connection* c) {
            if (c) resume(*c);
        });
    }
    std::expected<void, std::string> night_light(std::optional<std::uint32_t> kelvin) override {
        return call<std::expected<void, std::string>>(
            [this, kelvin](xrandr::Connection& c) { return do_night_light(c, kelvin); });
    }

    static void finish_all();

  private:
    using Task = std::function<void(xrandr::Connection*)>;

    // Runs `body` on the worker and waits for its answer (bounded).
    template <class R>
    R call(std::function<R(xrandr::Connection&)> body) {
        // Shared between caller and task, so the worker can still set the value after the caller
        // has timed out and left.
        auto promise = std::make_shared<std::promise<R>>();
        auto answer = promise->get_future();
        post([promise, body = std::move(body)](xrandr::Connection* c) {
            // No connection means that connecting has just failed or the worker is stopping; the
            // caller hears so at once instead of waiting out the limit.
            if (!c) {
                promise->set_value(
                    std::unexpected(std::string("the X11 display server does not answer")));
                return;
            }
            promise->set_value(body(*c));
        });
        // A timeout ends only the waiting. The task stays queued and may still be carried out
        // later.
        if (answer.wait_for(kCallLimit) != std::future_status::ready)
            return std::unexpected(std::string("the X11 display server did not answer in time"));
        return answer.get();
    }

    void post(Task task) {
        {
            std::lock_guard lock(mu_);
            tasks_.push_back(std::move(task));
        }
        // Must come after the push. Woken earlier, the worker could drain the eventfd, find no
        // task and poll again without a timeout.
        wake();
    }

    void wake() const {
        const std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }

    void publish(xrandr::Connection& c) {
        // Read before the lock is taken, so readers of the previous state are not held up
        // meanwhile.
        auto r = c.read();
        bool moved = false;
        {
            std::lock_guard lock(mu_);
            const std::uint64_t before = generation_;
            if (!r) {
                // Only losing a reading counts as a change; a second failure in a row leaves the
                // generation alone and tells nobody.
                if (reading_) ++generation_;
                reading_.reset();
            } else if (!same_reading(reading_, *r)) {
                reading_ = std::move(*r);
                ++generation_;
            }
            moved = generation_ != before;
            cv_.notify_all();
        }
        // Called after the lock is released, so whoever is told can ask for the reading without
        // meeting a held mutex.
        if (moved) tell();
    }

    void set_record(Record r) {
        {
            std::lock_guard lock(mu_);
            record_ = std::move(r);
        }
        tell();
    }

    // Readers of the displays (a pane left open) look again only when told: a new reading or
    // a new state of the safety test.
    static void tell() { backends::tell("displays"); }

    // Hands out a copy, so callers can work on it without holding the lock.
    std::optional<Record> record() const {
        std::lock_guard lock(mu_);
        return record_;
    }

    // Puts the layout from before the test back and says why.
    void restore(xrandr::Connection& c, Record r, const char* why) {
        if (auto back = c.apply(r.previous); !back)
            vyrn_rt::log::warn("vyrn::prefbase", "could not restore the previous display layout",
                               {{"error", back.error()}});
        // The state leaves kAwaitingUser even if the layout could not be applied. Otherwise
        // serve() would find the deadline still passed, poll with a timeout of 0 and try again on
        // every pass.
        r.tx.state = DisplayTransaction::kReverted;
        r.tx.message = why ? std::optional<std::string>(why) : std::nullopt;
        if (auto w = write_record(r); !w)
            vyrn_rt::log::warn("vyrn::prefbase", "could not record the restored display layout",
                               {{"error", w.error()}});
        set_record(std::move(r));
        // Readers get the restored layout now rather than at the server's next event.
        publish(c);
    }

    std::expected<DisplayTransaction, std::string> do_request(xrandr::Connection& c,
                                                              const DisplayConfig& config) {
        // Reads afresh, so that the layout to come back to and the outputs validated against are
        // those of this moment.
        publish(c);
        auto now = reading();
        if (!now) return std::unexpected(std::string("the X11 display server does not answer"));
        auto rec = record();
        DisplayConfig previous = now->running;
        if (rec && rec->tx.in_progress()) {
            // Asked again while it runs: the same test.
            if (rec->config == config) return rec->tx;
            // A newer layout replaces one under test; the one to come back to stays the one
            // from before the first.
            previous = rec->previous;
        }
        Record next;
        next.display = display_;
        // Ids grow by one with each new record, starting at 1. After a request turns id 4 into 5,
        // a confirm that still carries 4 is refused by check_current().
        next.tx.id = (rec ? rec->tx.id : 0) + 1;
        next.config = config;
        next.previous = previous;
        if (auto valid = DisplayConfig::validate_for(config, now->outputs); !valid) {
            // A refused layout is an answer, not a failure: the caller gets a transaction with the
            // reason in its message. The error branch is for requests that could not be judged or
            // remembered.
            next.tx.state = DisplayTransaction::kRejected;
            next.tx.message = valid.error();
            (void)write_record(next);
            set_record(next);
            return next.tx;
        }
        // The way back is on disk before the screen changes.
        next.tx.state = DisplayTransaction::kApplying;
        // If the run is killed during the apply, this record is what the next start finds, and
        // resume() restores a kApplying one whatever its deadline says.
        next.tx.restore_deadline_ms = unix_ms() + kSafetyTestMillis;
        if (auto w = write_record(next); !w)
            return std::unexpected("the current layout could not be remembered: " + w.error());
        if (auto applied = c.apply(config); !applied) {
            // A failed apply may have changed something already, so the previous layout is applied
            // over it.
            if (auto back = c.apply(previous); !back)
                vyrn_rt::log::warn("vyrn::prefbase",
                                   "could not restore the previous display layout",
                                   {{"error", back.error()}});
            next.tx.state = DisplayTransaction::kRejected;
            next.tx.message = applied.error();
            // Nothing is left to restore, so there is no deadline.
            next.tx.restore_deadline_ms = 0;
            (void)write_record(next);
            set_record(next);
            publish(c);
            return next.tx;
        }
        next.tx.state = DisplayTransaction::kAwaitingUser;
        // The time starts again once the layout is on screen: if applying took 2 s, the user still
        // gets the full kSafetyTestMillis to answer.
        next.tx.restore_deadline_ms = unix_ms() + kSafetyTestMillis;
        // Only logged, because the layout is already on screen. If the kApplying record still
        // stands on disk, a restart puts the old layout back.
        if (auto w = write_record(next); !w)
            vyrn_rt::log::warn("vyrn::prefbase", "could not record the display safety test",
                               {{"error", w.error()}});
        set_record(next);
        publish(c);
        return next.tx;
    }

    // Only the id of the caller's copy counts; its state may be old, so the callers decide on the
    // worker's own record.
    std::expected<void, std::string> check_current(const DisplayTransaction& asked) {
        auto rec = record();
        if (!rec || rec->tx.id != asked.id)
            return std::unexpected(
                fmt::format("display transaction {} is no longer current", asked.id));
        return {};
    }

    std::expected<void, std::string> do_confirm(const DisplayTransaction& asked) {
        if (auto ok = check_current(asked); !ok) return ok;
        // Cannot be empty: check_current() has just found a record, and no other thread replaces
        // it.
        Record r = *record();
        switch (r.tx.state) {
            // Confirming twice succeeds, so a repeated click is harmless.
            case DisplayTransaction::kKept:
                return {};
            case DisplayTransaction::kReverted:
                return std::unexpected(std::string("the display change was already reverted"));
            case DisplayTransaction::kRejected:
                return std::unexpected(std::string("the display change was rejected"));
            default:
                break;
        }
        r.tx.state = DisplayTransaction::kKept;
        r.tx.message.reset();
        // Disk first, memory second. If the write fails, the test stays open in memory and ends at
        // its deadline, instead of appearing kept now and being undone by the next start.
        if (auto w = write_record(r); !w)
            return std::unexpected("the kept layout could not be recorded: " + w.error());
        set_record(std::move(r));
        return {};
    }

    std::expected<void, std::string> do_revert(xrandr::Connection& c,
                                               const DisplayTransaction& asked) {
        if (auto ok = check_current(asked); !ok) return ok;
        Record r = *record();
        switch (r.tx.state) {
            // Already reverted is success: the deadline may have passed just before the user
            // asked.
            case DisplayTransaction::kReverted:
                return {};
            case DisplayTransaction::kKept:
                return std::unexpected(std::string("the display change was already kept"));
            case DisplayTransaction::kRejected:
                return std::unexpected(std::string("the display change was rejected"));
            default:
                break;
        }
        restore(c, std::move(r), nullptr);
        return {};
    }

    std::expected<void, std::string> do_night_light(xrandr::Connection& c,
                                                    std::optional<std::uint32_t> kelvin) {
        auto base = read_ramps(display_);
        if (!kelvin) {
            // No stored ramps means there is no tint to take back.
            if (!base) return {};
            // The file goes only after the ramps are back, so a failed attempt can be repeated
            // from the same file.
            if (auto r = c.set_gamma(*base); !r) return r;
            if (auto path = ramps_path()) {
                std::error_code ec;
                fs::remove(*path, ec);
            }
            return {};
        }
        auto now = c.gamma();
        if (!now) return std::unexpected(now.error());
        if (!base) {
            // The ramps before the first tint are what turning it off comes back to.
            base = *now;
            auto path = ramps_path();
            if (!path)
                return std::unexpected(
                    std::string("there is no state directory to keep the "
                                "display's colour ramps in"));
            // Written before the first tint. Without it, a later call would take the already
            // tinted ramps for the untouched ones.
            if (auto w =
                    prefbase::detail::write_atomic(*path, ramps_json(display_, *base).dump(), 0600);
                !w)
                return std::unexpected("the display's colour ramps could not be kept: " +
                                       w.error());
        }
        std::map<std::uint64_t, xrandr::Ramps> tinted;
        for (const auto& [id, ramps] : *now) {
            auto b = base->find(id);
            // Tinting starts from the stored ramps, not the current ones, so going from 5000 to
            // 4000 kelvin does not add one tint to the other. A CRTC that is missing from the
            // store, or whose ramp length differs, say 256 entries stored and 1024 now, starts
            // from its current ramp.
            const xrandr::Ramps& from =
                b != base->end() && b->second.red.size() == ramps.red.size() ? b->second : ramps;
            tinted[id] = xrandr::warm(from, *kelvin);
        }
        return c.set_gamma(tinted);
    }

    // On connecting: the record on disk is what holds; a test an earlier run of the program
    // left running is settled.
    void resume(xrandr::Connection& c) {
        auto rec = read_record(display_);
        if (rec && rec->tx.in_progress()) {
            // Killed while applying, or its time ran out while nobody ran: back at once.
            if (rec->tx.state != DisplayTransaction::kAwaitingUser ||
                unix_ms() >= rec->tx.restore_deadline_ms) {
                restore(c, std::move(*rec), kRestoredAtStart);
                return;
            }
        }
        // Whatever the disk holds replaces the record in memory, none included. A test with 8 s
        // left goes on, and serve() ends it when those 8 s are over.
        std::lock_guard lock(mu_);
        record_ = std::move(rec);
    }

    void finish() {
        // Posted and waited for: the worker owns the connection.
        auto done = std::make_shared<std::promise<void>>();
        auto answer = done->get_future();
        post([this, done](xrandr::Connection* c) {
            // Without a connection nothing can be restored here; the record stays on disk and
            // resume() settles it at the next start.
            if (auto rec = record(); c && rec && rec->tx.state == DisplayTransaction::kAwaitingUser)
                restore(*c, std::move(*rec), kRestoredAtClose);
            // Set before the promise, so the worker is already due to leave its loops when
            // finish() returns.
            stopping_ = true;
            done->set_value();
        });
        // Bounded, so a server that does not answer cannot hold up the program's exit for long.
        answer.wait_for(std::chrono::seconds(3));
    }

    void run_tasks(xrandr::Connection* c) {
        std::deque<Task> tasks;
        {
            std::lock_guard lock(mu_);
            // Taken out in one go and run without the lock, since the tasks take mu_ themselves. A
            // task posted meanwhile signals the eventfd again and runs on the next pass.
            tasks.swap(tasks_);
        }
        for (auto& t : tasks) t(c);
    }

    // Opens the connection; a failure counts as an attempt for those waiting on one.
    std::unique_ptr<xrandr::Connection> connect() {
        auto opened = xrandr::Connection::open(display_);
        std::unique_ptr<xrandr::Connection> c;
        if (opened) {
            c = std::move(*opened);
            // Settled before publishing, so the first reading that anyone sees is not a layout
            // about to be undone.
            resume(*c);
            publish(*c);
        }
        std::lock_guard lock(mu_);
        ++attempts_;
        cv_.notify_all();
        return c;
    }

    void run() {
        while (!stopping_) {
            auto c = connect();
            if (!c) {
                // A call or a waiting reader wakes the worker to try again at once.
                wait_for_wake(kRetry);
                // Queued calls are refused only after this second attempt, so a call that woke the
                // worker gets a fresh try first.
                if (!(c = connect())) {
                    run_tasks(nullptr);
                    continue;
                }
            }
            serve(*c);
            bool moved = false;
            {
                std::lock_guard lock(mu_);
                // With the connection gone the last reading no longer holds; dropping it moves the
                // generation, so cached snapshots are read again.
                moved = reading_.has_value();
                if (moved) ++generation_;
                reading_.reset();
            }
            if (moved) tell();
        }
        // Answers calls still queued when the worker stops, instead of leaving them to time out.
        run_tasks(nullptr);
    }

    // Carries out calls, follows the server's notices and ends the safety test at its deadline,
    // until the server goes or the program ends.
    void serve(xrandr::Connection& c) {
        while (!stopping_ && c.alive()) {
            // -1 waits without limit; only a test awaiting the user needs a timed wake.
            int timeout = -1;
            if (auto rec = record(); rec && rec->tx.state == DisplayTransaction::kAwaitingUser) {
                const std::uint64_t now = unix_ms();
                // One millisecond more than the difference, so the poll does not end just short of
                // the deadline: with 10 ms left it waits 11.
                timeout = rec->tx.restore_deadline_ms > now
                              ? int(rec->tx.restore_deadline_ms - now) + 1
                              : 0;
            }
            pollfd fds[2] = {{c.fd(), POLLIN, 0}, {wake_, POLLIN, 0}};
            ::poll(fds, 2, timeout);
            if (fds[1].revents & POLLIN) {
                // One read resets the counter however many wakes were written, which is enough
                // because run_tasks() takes the whole queue.
                std::uint64_t n;
                (void)!::read(wake_, &n, sizeof n);
            }
            // Before the deadline check, so a confirm already queued when the time runs out still
            // keeps the layout.
            run_tasks(&c);
            if (c.take_events()) publish(c);
            // Fetched again, since a task just run may have ended the test or started another with
            // a later deadline.
            if (auto rec = record(); rec && rec->tx.state == DisplayTransaction::kAwaitingUser &&
                                     unix_ms() >= rec->tx.restore_deadline_ms)
                restore(c, std::move(*rec), kRestoredAtDeadline);
        }
    }

    // Sleeps between connection attempts; a posted task or a waiting reader ends the sleep early.
    void wait_for_wake(std::chrono::milliseconds limit) {
        pollfd fd{wake_, POLLIN, 0};
        if (::poll(&fd, 1, int(limit.count())) > 0) {
            std::uint64_t n;
            (void)!::read(wake_, &n, sizeof n);
        }
    }

    const std::string display_;
    int wake_ = -1;
    // Guards the tasks, reading, record and both counters below.
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::deque<Task> tasks_;
    std::optional<xrandr::Reading> reading_;
    std::optional<Record> record_;
    // Only ever grows, so an equal value means that no change was published in between.
    std::uint64_t generation_ = 0;
    std::uint64_t attempts_ = 0;
    std::atomic<bool> stopping_{false};
};

std::mutex g_servers_mu;
// Never destroyed: the workers outlive every static that could still ask them.
auto* g_servers = new std::map<std::string, XServer*>();

void XServer::finish_all() {
    std::vector<XServer*> all;
    {
        // The pointers are copied out so the lock is not held during waits of up to 3 s each. They
        // stay valid because no server is deleted.
        std::lock_guard lock(g_servers_mu);
        for (auto& [name, s] : *g_servers) all.push_back(s);
    }
    for (auto* s : all) s->finish();
}

}  // namespace

DisplayServer& DisplayServer::of(const std::string& display) {
    std::lock_guard lock(g_servers_mu);
    // A first use inserts a null slot. The lock is held until the worker is started, so two
    // callers cannot create two workers for one display.
    auto& slot = (*g_servers)[display];
    if (!slot) {
        slot = new XServer(display);
        slot->start();
    }
    return *slot;
}

std::optional<fs::path> layout_test_path() {
    auto dir = basedirs::state_dir();
    if (!dir) return std::nullopt;
    return *dir / "vyrn" / "display-layout-test.json";
}

std::optional<fs::path> ramps_path() {
    auto dir = basedirs::state_dir();
    if (!dir) return std::nullopt;
    return *dir / "vyrn" / "display-ramps.json";
}

std::optional<std::string> x_display() {
    // A backend named outright decides alone. Otherwise the last choice made must be the real one,
    // so before any choice the answer is none.
    if (auto named = backends::named("displays", "xrandr")) {
        if (*named != backends::Backend::Real) return std::nullopt;
    } else if (auto c = backends::last("displays"); !c || !c->real()) {
        return std::nullopt;
    }
    const char* d = std::getenv("DISPLAY");
    // An empty DISPLAY counts as unset.
    if (!d || !*d) return std::nullopt;
    return std::string(d);
}

}  // namespace prefbase::hardware::detail
