// The pane's backend over sysbridge::printing, which reaches the system's print service or the
// simulated device, and the queues and jobs it shares with the section's resource.

#include "sections/printers/model.h"

namespace settings::sections::printers {

namespace {

namespace pr = sysbridge::printing;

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
        return pr::follow(std::move(heard));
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
