#pragma once
// The system side of the Updates section: bootc, the update units and their policy file, the
// journal, the boot image probes, the restart command and device firmware. Every command runs
// through timedexec with an argument vector, a time bound and an output cap; the readers below
// turn what the commands print into values and never fail (unexpected output reads as no
// value). Implementations keep no state and may be called from any thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backends/backends.hpp"
#include "sysbridge/firmware.hpp"
#include "timedexec/timedexec.hpp"

namespace settings::sections::updates {

using Status = std::expected<void, std::string>;
using sysbridge::firmware::FirmwareHistoryEntry;
using sysbridge::firmware::FirmwareUpdate;
using FirmwareLists = std::pair<std::vector<FirmwareUpdate>, std::vector<FirmwareHistoryEntry>>;

inline constexpr std::size_t kOutputCap = 1048576;
// Time bounds of the commands, in seconds.
inline constexpr std::uint64_t kReadBound = 10;
inline constexpr std::uint64_t kChangeBound = 30;
inline constexpr std::uint64_t kRollbackBound = 300;
inline constexpr std::uint64_t kUpdateBound = 1800;
inline constexpr std::uint64_t kRebootBound = 30;
// A check runs the update and then reads bootc status three times, the journal and the
// confirmation timer: what the check worker may take at most, with each overrun's grace.
inline constexpr std::uint64_t kCheckBound = kUpdateBound +
                                             5 * (kReadBound + timedexec::kKillGraceMillis / 1000) +
                                             timedexec::kKillGraceMillis / 1000;

inline constexpr std::string_view kAutomaticTimer = "bootc-fetch-apply-updates.timer";
inline constexpr std::string_view kUpdateServiceLog = "bootc-fetch-apply-updates.service";
inline constexpr std::string_view kConfirmTimer = "vyrn-rollback-confirm.timer";
inline constexpr std::string_view kRollbackUnit = "vyrn-deployment-rollback.service";
inline constexpr std::string_view kUpdateUnit = "vyrn-deployment-update.service";
// The simulated device's system, when its document names none.
inline constexpr std::string_view kDefaultOsName = "Vyrn (Fedora bootc)";
// The machine's, when its os-release names none.
inline constexpr std::string_view kUnknownOsName = "unknown";

struct OsImageStatus {
    std::string os_name;
    std::optional<std::string> staged;
    bool operator==(const OsImageStatus&) const = default;
};

struct UpdateHealth {
    std::vector<std::string> history;
    std::optional<std::string> release_notes;
    std::optional<std::string> protection;
    bool operator==(const UpdateHealth&) const = default;
};

class UpdatesBackend {
  public:
    virtual ~UpdatesBackend() = default;
    virtual std::optional<bool> automatic_timer_enabled() = 0;
    virtual Status set_automatic_timer(bool enabled) = 0;
    virtual std::optional<std::string> rollback_image() = 0;
    virtual Status rollback() = 0;
    virtual std::string schedule() = 0;
    virtual Status set_schedule(std::string_view label) = 0;
    virtual bool metered_allowed() = 0;
    virtual Status set_metered_allowed(bool allowed) = 0;
    virtual Status run_deployment_update() = 0;
    virtual std::expected<FirmwareLists, std::string> refresh_firmware() = 0;
};

class SystemPower {
  public:
    virtual ~SystemPower() = default;
    virtual Status reboot() = 0;
};

using OsImageProbe = std::function<OsImageStatus()>;
using HealthProbe = std::function<UpdateHealth(const std::optional<std::string>&)>;

// Where the real backend reads its two files.
struct SystemFiles {
    std::filesystem::path policy = "/var/lib/vyrn/update-policy";
    // Empty: the machine's own (sysbridge::os_release::system_file).
    std::filesystem::path os_release;
    // The defaults; VYRN_UPDATE_POLICY_FILE names another policy file (for tests of the
    // policy units, which rewrite it).
    static SystemFiles from_environment();
};

std::shared_ptr<UpdatesBackend> system_updates_backend(
    SystemFiles files = SystemFiles::from_environment());
std::shared_ptr<SystemPower> system_power();
OsImageStatus read_os_image_status(const SystemFiles& files = SystemFiles::from_environment());
// PRETTY_NAME of the os-release file, else "unknown".
std::string machine_os_name(const SystemFiles& files = SystemFiles::from_environment());
UpdateHealth probe_update_health(const std::optional<std::string>& rollback_image);

// The same over the simulated device: the "updates" member of the device document stands for
// the timer, the policy, the boot images and the journal, and a restart is only counted there
// ("reboot_requests"). Each call first honours the fault "updates.<call>".
std::shared_ptr<UpdatesBackend> simulated_updates_backend();
std::shared_ptr<SystemPower> simulated_power();
OsImageStatus simulated_os_image_status();
UpdateHealth simulated_update_health(const std::optional<std::string>& rollback_image);

// Whether the machine's own units serve the Updates section ("systemd"), the simulated device,
// or neither (the machine does not run systemd): the backend rule for the component "updates".
backends::Choice system_updates_chosen();

// Which system serves the image part of the Updates section (staging, checking, rolling back,
// the automatic timer and its policy), and what is missing when none can.
struct ImageUpdates {
    enum class Source { System, Simulated, Unavailable };
    Source source = Source::Unavailable;
    // With Unavailable: what is missing, e.g. "bootc is not installed".
    std::string missing;
};
// The backend rule for "updates" (system_updates_chosen), and bootc on PATH for the machine's
// own: the simulated device only when chosen, never because systemd or bootc is missing.
ImageUpdates choose_image_updates();
// The same from the rule's answer and a lookup of programs on PATH.
ImageUpdates choose_image_updates(const backends::Choice& choice,
                                  const std::function<bool(std::string_view)>& find_program);

// Firmware metadata refreshed through sysbridge, then its updates and history.
std::expected<FirmwareLists, std::string> refresh_firmware_lists();

// ---- Commands and their outcome ----------------------------------------------------------

// timedexec::run with no input and the output cap; an error reads "{program} command failed:
// {error}". A finished command comes back whatever its exit status.
std::expected<timedexec::CommandOutput, std::string> run_system_command(
    std::string_view program, const std::vector<std::string>& args, std::uint64_t bound_secs);
// The first 512 characters of standard error as UTF-8, trimmed.
std::string stderr_excerpt(std::string_view stderr_bytes);
// A unit-changing command's outcome: success on exit 0, else the excerpt of its standard
// error, else `fallback`.
Status command_outcome(const std::expected<timedexec::CommandOutput, std::string>& run,
                       std::string_view fallback);

// ---- Readers ------------------------------------------------------------------------------

// key=value lines; lines without "=" skipped; a later key wins.
std::map<std::string, std::string> parse_update_policy(std::string_view text);
// "Daily", "Weekly" or "System schedule".
std::string schedule_label(const std::map<std::string, std::string>& policy);
bool metered_allowed_in(const std::map<std::string, std::string>& policy);
// The policy unit action of a schedule label ("schedule-daily"); none for another text.
std::optional<std::string_view> schedule_action(std::string_view label);

// "systemctl is-enabled" output: enabled / disabled for the automatic timer, none otherwise.
std::optional<bool> automatic_timer_state(std::string_view stdout_bytes);
// "enabled" or "enabled-runtime".
bool unit_enabled(std::string_view stdout_bytes);

// From "bootc status --format json" output.
std::optional<std::string> rollback_image_in(std::string_view status_json);
std::optional<std::string> staged_in(std::string_view status_json);
std::optional<std::string> release_notes_url_in(std::string_view status_json);

// Journal lines, each cut to 220 characters, blank ones and "-- No entries --" dropped.
std::vector<std::string> journal_history(std::string_view stdout_bytes);
std::string protection_text(bool confirm_timer_enabled, const std::optional<std::string>& image);

}  // namespace settings::sections::updates
