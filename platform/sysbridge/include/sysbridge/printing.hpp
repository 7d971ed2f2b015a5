#pragma once
// Print queues, jobs, driverless (IPP Everywhere) discovery and scanners.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sysbridge::printing {

struct PrinterSupply {
    std::string name;
    std::optional<std::uint8_t> level;  // percent
};

enum class QueueState { Ready, Printing, Paused, Offline };

struct PrintQueue {
    std::string name;
    std::optional<std::string> detail;
    std::vector<std::string> other_texts;
    std::optional<std::vector<PrinterSupply>> supplies;
    bool live_details = false;
    bool is_default = false;
    bool accepting_jobs = false;
    QueueState state = QueueState::Ready;
};

enum class JobState { Waiting, Held, Printing, Stopped, Canceled, Failed, Completed, Unknown };

struct PrintJob {
    std::string id;
    std::string destination;
    std::string first_detail;
    std::string second_detail;
    std::string note;
    std::optional<std::uint32_t> impressions_completed;
    std::optional<std::uint32_t> impressions_total;
    std::uint64_t size = 0;
    std::optional<JobState> state;

    // Completed impressions over the total, 0-100; none without a non-zero total.
    std::optional<std::uint32_t> progress_percent() const;
};

struct DriverlessPrinter {
    std::string identifier;
    std::string name;
    std::optional<std::string> detail;
};

struct Scanner {
    std::string title;
    std::string line;
    bool operator==(const Scanner&) const = default;
};

// Nothing when the calls below reach a print service (CUPS or the simulated device); else what
// is missing ("the print service (CUPS) is not running"), which every call then fails with.
// Asks the service: call it off the UI thread.
std::optional<std::string> unavailable();
std::expected<std::vector<PrintQueue>, std::string> queues();
std::expected<std::vector<PrintJob>, std::string> jobs();
// Searches the local network; takes a second or two.
std::expected<std::vector<DriverlessPrinter>, std::string> discover_driverless();
std::expected<std::vector<Scanner>, std::string> scanners();

// Adds a queue for a discovered printer (identifier as discovery gave it, the name shown).
std::expected<void, std::string> add_driverless(const std::string& identifier,
                                                const std::string& name);
std::expected<void, std::string> set_default(const std::string& queue);
// Resumes (true) or pauses (false) the queue.
std::expected<void, std::string> set_enabled(const std::string& queue, bool enabled);
std::expected<void, std::string> remove_queue(const std::string& queue);
std::expected<void, std::string> cancel_job(const std::string& job_id);
std::expected<void, std::string> retry_job(const std::string& job_id);

// Following the print service while something shows its queues and jobs. CUPS: a subscription
// to its queue and job events (pulled, "ippget"), whose notifications are fetched on a thread
// of its own and cancelled when the follower goes; made again, after a growing pause, when the
// scheduler went away or restarted. A scheduler on this machine also pushes its events through
// its D-Bus notifier: while those signals are heard, the pulled events are fetched only now and
// then, to see that every event came with a signal (else the follower goes back to fetching
// every second).
class Follower {
  public:
    virtual ~Follower() = default;
    // A subscription is in place: changes from now on are heard.
    virtual bool listening() const = 0;
    // Subscriptions made so far, and fetches of their events answered.
    virtual int subscriptions() const = 0;
    virtual int fetches() const = 0;
    // The scheduler's events come as signals now.
    virtual bool pushed() const { return false; }
};
struct FollowTiming {
    // How often the pulled events are fetched without signals, and with them.
    std::chrono::milliseconds fetch_every{1000};
    std::chrono::milliseconds check_every{60'000};
};
// `heard` runs on the follower's thread (or the watcher's, for a signal), without blocking, for
// each batch of events, and each time a subscription was made (what changed before it was not
// heard). Nothing for the simulated device, which says nothing: its readers look on a timer.
std::shared_ptr<Follower> follow(std::function<void()> heard, FollowTiming timing = {});

}  // namespace sysbridge::printing
