#pragma once
// The printing calls over the system's CUPS scheduler (IPP through libcups), and scanners from
// SANE's scanimage. Chosen by the backend rule as "cups"; CUPS_SERVER (or client.conf) names
// the scheduler.

#include <backends/backends.hpp>
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <sysbridge/printing.hpp>
#include <vector>

namespace sysbridge::printing::cups {

// The backend rule's choice: the CUPS scheduler, the simulated device, or unavailable.
backends::Choice chosen();
// A quick connect to the scheduler, bounded to half a second: nothing when it answers, else
// what is missing.
std::optional<std::string> scheduler_missing();

// IPP printer-state (3 idle, 4 processing, 5 stopped) and printer-state-reasons → QueueState.
// A stopped queue stays Paused whatever its reasons, so it can be resumed.
QueueState queue_state_of(int ipp_state, const std::vector<std::string>& reasons);
// IPP job-state (3 pending ... 9 completed) → JobState.
JobState job_state_of(int ipp_state);
// "test:0" and its title from one line of `scanimage -L`; nothing for other lines.
std::vector<Scanner> scanners_from(std::string_view scanimage_output);

// The found printers without those a queue already prints to (same device URI), in order.
std::vector<DriverlessPrinter> not_queued(std::vector<DriverlessPrinter> found,
                                          const std::vector<std::string>& queue_uris);

std::expected<std::vector<PrintQueue>, std::string> queues();
// The device URI of every queue.
std::expected<std::vector<std::string>, std::string> queue_uris();
std::expected<std::vector<PrintJob>, std::string> jobs();
std::expected<std::vector<DriverlessPrinter>, std::string> discover_driverless();
std::expected<std::vector<Scanner>, std::string> scanners();
// `uri` is already checked; `queue` is a valid queue name, made unique here.
std::expected<void, std::string> add_driverless(const std::string& uri, const std::string& queue,
                                                const std::string& shown);
std::expected<void, std::string> set_default(const std::string& queue);
std::expected<void, std::string> set_enabled(const std::string& queue, bool enabled);
std::expected<void, std::string> remove_queue(const std::string& queue);
std::expected<void, std::string> cancel_job(const std::string& job_id);
std::expected<void, std::string> retry_job(const std::string& job_id);

// How a subscription's events reach this process: pulled ("ippget"), or pushed by the
// scheduler's D-Bus notifier ("dbus://") as signals of kNotifierInterface on the system bus.
enum class Delivery { Pull, Push };
inline constexpr const char* kNotifierInterface = "org.cups.cupsd.Notifier";
// Whether the scheduler named now runs on this machine, so that its notifier speaks on this
// machine's system bus (a local socket, or a loopback address).
bool scheduler_is_local();

// The scheduler's events of queues and jobs: a subscription's id, or nothing when it could not
// be made (a push without the notifier installed, say).
std::optional<int> subscribe(Delivery delivery = Delivery::Pull);
// How many events came since `sequence` (moved past them); nothing once the subscription is gone
// or the scheduler is not reached.
std::optional<int> events_since(int id, int& sequence);
// Keeps the subscription for another lease; false when it is gone.
bool renew(int id);
std::chrono::seconds renew_every();
void unsubscribe(int id);
// How many subscriptions of this user the scheduler holds; nothing when it is not reached.
std::optional<int> subscriptions_held();

}  // namespace sysbridge::printing::cups
