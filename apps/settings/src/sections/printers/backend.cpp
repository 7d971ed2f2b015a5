// The pane's backend over sysbridge::printing, which reaches the system's print service or the
// simulated device, and the queues and jobs it shares with the section's resource.

#include <filesystem>
#include <system_error>

#include "backends/backends.hpp"
#include "sections/printers/model.h"
#include "settings/panes/file_news.h"
#include "settings/sections/system_paths.h"

namespace settings::sections::printers {

namespace {

namespace pr = sysbridge::printing;
namespace fs = std::filesystem;

// A USB scanner comes with its device node in <dev>/bus/usb/<bus>/: each bus's folder is
// watched, and so is the folder of buses. What is not there yet is watched for in the nearest
// folder that is (asked again before each read, the watch then moves down).
bool watch_usb_nodes(const fs::path& dev) {
    fs::path at = dev;
    for (const char* step : {"bus", "usb"}) {
        std::error_code ec;
        if (!fs::is_directory(at / step, ec))
            return panes::watch_entries_for_news(kScannerNews, at, step);
        at /= step;
    }
    if (!panes::watch_entries_for_news(kScannerNews, at, "")) return false;
    std::error_code ec;
    for (fs::directory_iterator it(at, ec), end; !ec && it != end; it.increment(ec))
        if (std::error_code dir_ec; it->is_directory(dir_ec) &&
                                    !panes::watch_entries_for_news(kScannerNews, it->path(), ""))
            return false;
    return true;
}

PrinterLists read_lists() {
    if (auto missing = pr::unavailable())
        return PrinterLists{std::unexpected(*missing), std::unexpected(*missing), missing};
    return PrinterLists{pr::queues(), pr::jobs(), std::nullopt};
}

// Every change may change the lists: the next reader asks again.
Status changed(Status s) {
    live_lists().mark_stale();
    return s;
}

// The simulated device's lists change with the writes of its file.
class FileFollower final : public pr::Follower {
  public:
    explicit FileFollower(std::shared_ptr<void> handle) : handle_(std::move(handle)) {}
    bool listening() const override { return true; }
    int subscriptions() const override { return 1; }
    int fetches() const override { return 0; }

  private:
    std::shared_ptr<void> handle_;
};

bool simulated() { return backends::named("printing", "cups") == backends::Backend::Simulated; }

class SystemBackend final : public PrintingBackend {
  public:
    std::optional<std::string> unavailable() override { return pr::unavailable(); }
    PrinterLists lists() override {
        const auto stamp = live_lists().stamp();
        PrinterLists read = read_lists();
        live_lists().publish(read, stamp);
        return read;
    }
    std::expected<std::vector<PrintQueue>, std::string> queues() override { return pr::queues(); }
    std::expected<std::vector<PrintJob>, std::string> jobs() override { return pr::jobs(); }
    std::expected<std::vector<DriverlessPrinter>, std::string> discover_driverless() override {
        return pr::discover_driverless();
    }
    std::expected<std::vector<Scanner>, std::string> scanners() override { return pr::scanners(); }
    Status add_driverless(const DriverlessPrinter& p) override {
        return changed(pr::add_driverless(p.identifier, p.name));
    }
    Status set_default(const std::string& queue) override {
        return changed(pr::set_default(queue));
    }
    Status set_enabled(const std::string& queue, bool enabled) override {
        return changed(pr::set_enabled(queue, enabled));
    }
    Status remove_queue(const std::string& queue) override {
        return changed(pr::remove_queue(queue));
    }
    Status cancel_job(const std::string& id) override { return changed(pr::cancel_job(id)); }
    Status retry_job(const std::string& id) override { return changed(pr::retry_job(id)); }
    std::shared_ptr<pr::Follower> follow(std::function<void()> heard) override {
        if (!simulated()) return pr::follow(std::move(heard));
        // Where the file cannot be watched, the lists are read on the timer.
        if (!panes::watch_device_file_for_news("printing")) return nullptr;
        return std::make_shared<FileFollower>(panes::follow_news("printing", std::move(heard)));
    }
    bool watch_scanners() override {
        // The simulated device's scanners are in its file.
        if (simulated()) return panes::watch_device_file_for_news(kScannerNews);
        return watch_usb_nodes(system_paths().device_nodes);
    }
};

}  // namespace

std::shared_ptr<PrintingBackend> system_backend() { return std::make_shared<SystemBackend>(); }

panes::LiveSnapshot<PrinterLists>& live_lists() {
    static panes::LiveSnapshot<PrinterLists> board(read_lists, [] {
        return panes::service_source({"VYRN_PRINTING_BACKEND", "VYRN_DEVICE_STATE", "CUPS_SERVER"});
    });
    return board;
}

std::optional<PrinterLists> current_lists() {
    using std::chrono::milliseconds;
    return live_lists().get(milliseconds(1000), milliseconds(60));
}

}  // namespace settings::sections::printers
