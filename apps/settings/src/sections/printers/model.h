#pragma once
// The Printers section's model: the print queues, jobs, discovered driverless printers and
// scanners, the status and discovery workers, and the triggers that turn into queue, job and
// add calls (a handed-over "settings.printer-operation" is written into the document as the
// matching control would write it). No widgets: tests drive it with a control document alone.
//
// Reads run on their own workers ("vyrn-prn-status", "vyrn-prn-scan", "vyrn-prn-find"); queue,
// job and add calls run off the UI thread one at a time, waited for at most `call_wait`. The
// scanners are read apart from the queues and jobs: listing them probes the network for seconds,
// and the queues are shown as soon as they are read. A worker wakes the loop when it answers, so
// a pane waiting for one is idle. An outcome goes to the status cell only under the key of the
// operation the change amounts to, and every operation handed over ends with one.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/document.h"
#include "sections/printers/operation.h"
#include "settings/panes/live_snapshot.h"
#include "settings/panes/operation_cells.h"
#include "settings/panes/service_watch.h"
#include "settings/panes/worker.h"
#include "settings/shell_cells.h"
#include "sysbridge/printing.hpp"

namespace settings::sections::printers {

using sysbridge::printing::DriverlessPrinter;
using sysbridge::printing::PrintJob;
using sysbridge::printing::PrintQueue;
using sysbridge::printing::Scanner;
using Status = std::expected<void, std::string>;

// The queues and the jobs as one read gives them.
struct PrinterLists {
    std::expected<std::vector<PrintQueue>, std::string> queues;
    std::expected<std::vector<PrintJob>, std::string> jobs;
    // What is missing when there is no print service: then nothing else was read.
    std::optional<std::string> unavailable;
};

// All system access of the pane; each operation is one call of the platform's printing
// service. Implementations hold no pane state and may be called from any thread.
class PrintingBackend {
  public:
    virtual ~PrintingBackend() = default;
    // Nothing when the print service is there; else what is missing.
    virtual std::optional<std::string> unavailable() { return std::nullopt; }
    // The queues, then the jobs; nothing but what is missing without a print service.
    virtual PrinterLists lists() {
        if (auto missing = unavailable())
            return PrinterLists{std::unexpected(*missing), std::unexpected(*missing), missing};
        return PrinterLists{queues(), jobs(), std::nullopt};
    }
    virtual std::expected<std::vector<PrintQueue>, std::string> queues() = 0;
    virtual std::expected<std::vector<PrintJob>, std::string> jobs() = 0;
    virtual std::expected<std::vector<DriverlessPrinter>, std::string> discover_driverless() = 0;
    virtual std::expected<std::vector<Scanner>, std::string> scanners() = 0;
    virtual Status add_driverless(const DriverlessPrinter& printer) = 0;
    virtual Status set_default(const std::string& queue) = 0;
    virtual Status set_enabled(const std::string& queue, bool enabled) = 0;
    virtual Status remove_queue(const std::string& queue) = 0;
    virtual Status cancel_job(const std::string& id) = 0;
    virtual Status retry_job(const std::string& id) = 0;
    // Makes a scanner's coming news of kScannerNews where it can (a USB scanner's device node);
    // false when it could not. Asked again before each scanner read, for places that came.
    virtual bool watch_scanners() { return false; }
    // Follows the print service while the handle lives (see sysbridge::printing::follow);
    // nothing when it says nothing, and its lists are read on a timer.
    virtual std::shared_ptr<sysbridge::printing::Follower> follow(std::function<void()> heard) {
        (void)heard;
        return nullptr;
    }
};

// sysbridge::printing: the system's print service or the simulated device, as chosen there.
// Its list reads are published to live_lists(); its changes mark that read stale.
std::shared_ptr<PrintingBackend> system_backend();

// The newest read of the system's queues and jobs, shared by the pane, the section's resource
// and its checks.
panes::LiveSnapshot<PrinterLists>& live_lists();
// For the UI thread: the shared read, refreshed when older than a second and waited for at most
// 60 ms; nothing before the first read arrives.
std::optional<PrinterLists> current_lists();

// ASCII letters lower-cased, ASCII digits kept, everything else "_" ("Büro-2" → "b_ro_2").
std::string printer_key(std::string_view text);
// "settings.printers." + action + "." and the key as a segment (panes::named_key), and the same
// under "settings.printers.job.".
std::string printer_control_id(std::string_view action, std::string_view key);
std::string print_job_control_id(std::string_view action, std::string_view key);

namespace control {
inline constexpr std::string_view kRefresh = "settings.printers.refresh";
inline constexpr std::string_view kDiscover = "settings.printers.discover";
// Actions of printer_control_id and print_job_control_id.
inline constexpr std::string_view kAdd = "add";
inline constexpr std::string_view kDefault = "default";
inline constexpr std::string_view kEnabled = "enabled";
inline constexpr std::string_view kRemove = "remove";
inline constexpr std::string_view kConfirmRemove = "confirm_remove";
// Takes back a removal that waits for its confirmation.
inline constexpr std::string_view kKeep = "keep";
inline constexpr std::string_view kCancel = "cancel";
inline constexpr std::string_view kRetry = "retry";
}  // namespace control

// The component whose news is a scanner's coming or going.
inline constexpr std::string_view kScannerNews = "scanners";

inline constexpr const char* kStatusThread = "vyrn-prn-status";
inline constexpr const char* kScannerThread = "vyrn-prn-scan";
inline constexpr const char* kDiscoveryThread = "vyrn-prn-find";
// Linux keeps 15 bytes of a thread's name.
static_assert(std::string_view(kStatusThread).size() <= 15 &&
              std::string_view(kScannerThread).size() <= 15 &&
              std::string_view(kDiscoveryThread).size() <= 15);

using ScannerResult = std::expected<std::vector<Scanner>, std::string>;
using DiscoveryResult = std::expected<std::vector<DriverlessPrinter>, std::string>;

struct PrintersTiming {
    std::chrono::milliseconds call_wait{120};
    // The lists are read again this long after the last read, unless the print service is
    // followed (it says when they changed).
    std::chrono::milliseconds period{3000};
    // The scanners go with such a read only this long after their last read (a refresh asks at
    // once): listing them probes the network. While a scanner's coming is news (watched), each
    // read that finds what the one before found doubles the wait, up to scanner_period_max: a
    // page left open stops probing the network, and a scanner plugged in is read at once.
    std::chrono::milliseconds scanner_period{30000};
    std::chrono::milliseconds scanner_period_max{240000};
};

class PrintersModel {
  public:
    using Outcome = std::expected<std::string, std::string>;
    using Timing = PrintersTiming;

    // Starts the first reads and waits for the queues and jobs at most `call_wait`.
    explicit PrintersModel(std::shared_ptr<PrintingBackend> backend,
                           Timing timing = PrintersTiming());
    ~PrintersModel();
    PrintersModel(const PrintersModel&) = delete;
    PrintersModel& operator=(const PrintersModel&) = delete;

    void attach_inbox(PaneInboxCell inbox) { cells_.attach_inbox(std::move(inbox)); }
    void attach_status(OperationStatusCell status) { cells_.attach_status(std::move(status)); }
    bool inbox_attached() const { return cells_.inbox_attached(); }

    void sync(crdt::Document& doc);

    std::string structure_key() const;
    std::optional<std::chrono::milliseconds> next_poll() const;

    const std::vector<PrintQueue>& queues() const { return queues_; }
    const std::vector<PrintJob>& jobs() const { return jobs_; }
    const std::vector<DriverlessPrinter>& discovered() const { return discovered_; }
    const std::vector<Scanner>& scanners() const { return scanners_; }
    const std::vector<std::string>& queue_keys() const { return queue_keys_; }
    const std::vector<std::string>& job_keys() const { return job_keys_; }
    const std::vector<std::string>& discovered_keys() const { return discovered_keys_; }
    const std::optional<std::string>& pending_removal() const { return pending_removal_; }
    const std::optional<std::string>& status_line() const { return status_; }
    bool refreshing() const { return status_worker_.running(); }
    bool scanning() const { return scanner_worker_.running(); }
    // A refresh the person or an operation asked for still reads (without a print service, the
    // scanners' probe): the reads the page makes on its own do not change the Refresh button.
    bool refresh_asked_running() const {
        return refresh_asked_ && (refreshing() || (unavailable_ && scanning()));
    }
    // The first scanner read has not answered yet.
    bool looking_for_scanners() const { return !scanners_read_ && scanner_worker_.running(); }
    bool discovering() const { return discovery_.running(); }
    bool loaded() const { return loaded_; }
    // The print service's follower listens: the lists are read on its news, not on a timer.
    bool following() const { return followed(); }
    // The service pushes its news: nothing is fetched between the follower's checks.
    bool pushed() const { return follower_ && follower_->pushed(); }
    bool call_in_flight() const { return call_ != nullptr; }
    // What is missing while there is no print service; every handed-over operation is answered
    // with it. Scanners are still read.
    const std::optional<std::string>& unavailable() const { return unavailable_; }

  private:
    using Clock = std::chrono::steady_clock;
    struct Call;
    struct Handed {
        PrinterOperation op;
        std::string key;
    };

    // `scanners_too`: the scanners are read at once, else only when their period is due.
    void start_status_worker(bool scanners_too = false);
    void start_scanner_worker();
    void start_discovery();
    void poll_status();
    void poll_scanners();
    // When the scanners are read next (while no read runs).
    Clock::time_point next_scan() const;
    void show_read_problems();
    void poll_discovery();
    void poll_call();
    void take_operation(crdt::Document& doc);
    void settle_handed();
    void run_triggers(crdt::Document& doc);
    void start_action(const std::optional<PrinterOperation>& op,
                      std::function<Status(PrintingBackend&)> call);
    void finish_action(const std::optional<PrinterOperation>& op, const Status& result);
    void report(const std::string& key, const Outcome& outcome);
    bool running_is(const PrinterOperation& op) const;

    std::shared_ptr<PrintingBackend> backend_;
    Timing timing_;
    std::vector<PrintQueue> queues_;
    std::vector<PrintJob> jobs_;
    std::vector<DriverlessPrinter> discovered_;
    std::vector<Scanner> scanners_;
    std::vector<std::string> queue_keys_, job_keys_, discovered_keys_;
    std::optional<std::string> pending_removal_;
    std::optional<std::string> status_;
    std::optional<std::string> action_error_;
    // What the last reads could not read, for the status line.
    std::vector<std::string> list_problems_;
    std::optional<std::string> scanner_problem_;
    // What a handed-over SetEnabled asked of a queue, by queue name.
    std::map<std::string, bool> enabled_wanted_;
    Clock::time_point last_refresh_;
    Clock::time_point last_scan_;
    panes::WorkerSlot<PrinterLists> status_worker_;
    panes::WorkerSlot<ScannerResult> scanner_worker_;
    panes::WorkerSlot<DiscoveryResult> discovery_;
    std::unique_ptr<Call> call_;
    std::optional<Handed> handed_;
    panes::OperationCells cells_;
    bool loaded_ = false;
    bool scanners_read_ = false;
    bool refresh_asked_ = false;
    // Whether a scanner's coming is news, the news the last scanner read began with, when it
    // began, and how many reads in a row found what the one before found.
    bool scanners_watched_ = false;
    std::uint64_t scanner_news_read_ = 0;
    Clock::time_point scan_started_;
    int scans_unchanged_ = 0;
    std::optional<std::string> unavailable_;
    panes::ServiceWatch watch_;
    // The print service's news (counted on its follower's thread), the count the last read
    // began with, and when it began.
    std::shared_ptr<std::atomic<std::uint64_t>> news_ =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    std::uint64_t news_read_ = 0;
    std::optional<Clock::time_point> news_read_at_;
    std::shared_ptr<sysbridge::printing::Follower> follower_;
    // Whether the lists are read on news alone now (the follower listens).
    bool followed() const { return follower_ && follower_->listening(); }
    bool news_due() const;
};

}  // namespace settings::sections::printers
