#pragma once
// Device firmware: metadata refresh, pending updates, history and installation.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace sysbridge::firmware {

struct FirmwareUpdate {
    std::string name;
    std::vector<std::string> requirements;
    std::optional<std::string> current_version;
    std::optional<std::string> new_version;
    std::optional<std::string> summary;
    bool operator==(const FirmwareUpdate&) const = default;
};

struct FirmwareHistoryEntry {
    std::string name;
    std::string state;  // "success" or "failed"
    std::optional<std::string> old_version;
    std::optional<std::string> new_version;
    std::optional<std::string> error;
};

struct Preparing {
    std::uint32_t count = 0;
};
struct Progress {
    std::string label;
    std::uint32_t percent = 0;
};
struct Finished {
    bool restart_required = false;
};
struct Failed {
    std::string error;
};
using FirmwareInstallEvent = std::variant<Preparing, Progress, Finished, Failed>;

// Receiving end of an installation's events. The sender closes it after the last event;
// a receiver may also see it closed without a final event.
class InstallReceiver {
  public:
    struct Channel;
    explicit InstallReceiver(std::shared_ptr<Channel> channel);
    ~InstallReceiver();
    InstallReceiver(InstallReceiver&&) noexcept;
    InstallReceiver& operator=(InstallReceiver&&) noexcept;

    enum class Empty { NotYet, Closed };
    // An event that is waiting, or why there is none.
    std::variant<FirmwareInstallEvent, Empty> try_recv();
    // Blocks for the next event; none once the channel is closed and drained.
    std::optional<FirmwareInstallEvent> recv();

  private:
    std::shared_ptr<Channel> channel_;
};

// The sending end: events go out in order; dropping it closes the channel, with or without a
// final event.
class InstallSender {
  public:
    explicit InstallSender(std::shared_ptr<InstallReceiver::Channel> channel);
    ~InstallSender();
    InstallSender(InstallSender&&) noexcept;
    InstallSender& operator=(InstallSender&&) noexcept;
    void send(FirmwareInstallEvent event);
    void close();

  private:
    std::shared_ptr<InstallReceiver::Channel> channel_;
};

// A connected pair, for an installation of one's own (and for tests of a receiver).
std::pair<InstallSender, InstallReceiver> install_channel();

// Nothing when firmware can be read (through fwupd, or on the simulated device); else what is
// missing
// ("the firmware update service (fwupd) is not running"), which every call below then fails with.
// Asks the system bus: call it off the UI thread.
std::optional<std::string> unavailable();

std::expected<void, std::string> refresh_firmware_metadata();
std::expected<std::vector<FirmwareUpdate>, std::string> get_firmware_updates();
std::expected<std::vector<FirmwareHistoryEntry>, std::string> get_firmware_history();
// Starts installing the given updates on a thread of its own.
std::expected<InstallReceiver, std::string> start_firmware_install(
    const std::vector<FirmwareUpdate>& updates);

}  // namespace sysbridge::firmware
