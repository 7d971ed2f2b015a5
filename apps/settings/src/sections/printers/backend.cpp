// The pane's backend over sysbridge::printing, which reaches the system's print service or the
// simulated device.

#include "settings/sections/printers/model.h"

namespace settings::sections::printers {

namespace {

namespace pr = sysbridge::printing;

class SystemBackend final : public PrintingBackend {
  public:
    std::expected<std::vector<PrintQueue>, std::string> queues() override { return pr::queues(); }
    std::expected<std::vector<PrintJob>, std::string> jobs() override { return pr::jobs(); }
    std::expected<std::vector<DriverlessPrinter>, std::string> discover_driverless() override {
        return pr::discover_driverless();
    }
    std::expected<std::vector<Scanner>, std::string> scanners() override { return pr::scanners(); }
    Status add_driverless(const DriverlessPrinter& p) override {
        return pr::add_driverless(p.identifier, p.name);
    }
    Status set_default(const std::string& queue) override { return pr::set_default(queue); }
    Status set_enabled(const std::string& queue, bool enabled) override {
        return pr::set_enabled(queue, enabled);
    }
    Status remove_queue(const std::string& queue) override { return pr::remove_queue(queue); }
    Status cancel_job(const std::string& id) override { return pr::cancel_job(id); }
    Status retry_job(const std::string& id) override { return pr::retry_job(id); }
};

}  // namespace

std::shared_ptr<PrintingBackend> system_backend() { return std::make_shared<SystemBackend>(); }

}  // namespace settings::sections::printers
