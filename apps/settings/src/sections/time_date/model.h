#pragma once
// The Time & Date pane's model, without widgets: what it reads of the time service, the zone
// files and the locale (off the UI thread, once when shown and again after each change), the
// clock texts it refreshes at every minute boundary, and the outcome of the last change.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "crdt/document.h"
#include "sections/time_date/zone_map.h"
#include "settings/panes/service_watch.h"
#include "settings/panes/worker.h"
#include "sysbridge/time.hpp"

namespace settings::sections::time_date {

// Control ids (and keys of the control document).
inline constexpr std::string_view kAutoId = "time.auto";
inline constexpr std::string_view kH24Id = "time.h24";
inline constexpr std::string_view kZoneId = "time.timezone";
inline constexpr std::string_view kNoValue = "\u2014";
inline constexpr std::string_view kFallbackZone = "Europe/Amsterdam";

// Where the zone is looked for when the time service does not report it.
struct ZoneFiles {
    std::filesystem::path timezone_file = "/etc/timezone";
    std::filesystem::path localtime_link = "/etc/localtime";
};

// The zone: the one the time service reports, else the trimmed content of the zone file, else
// what follows "zoneinfo/" in the target of the localtime link, else Europe/Amsterdam.
std::string detect_zone(const std::optional<std::string>& reported, const ZoneFiles& files = {});
// The service's zones in its order; with the current zone added and sorted when it was missing.
std::vector<std::string> offered_zones(std::vector<std::string> listed, const std::string& zone);
// The "Synchronization" line.
std::string synchronization_text(std::optional<bool> synchronized, bool automatic_time);

struct ClockTexts {
    std::string clock{kNoValue};
    std::string date{kNoValue};
    friend bool operator==(const ClockTexts&, const ClockTexts&) = default;
};
// The time service's clock and date texts, "—" for each that cannot be read. `zone`: the zone
// read last, so the service is not asked again for the clock alone.
ClockTexts read_clock_texts(bool h24, const std::optional<std::string>& zone = std::nullopt);
// "<date> <clock>", each part empty when it cannot be read, trimmed.
std::string read_clock();

// Everything the pane shows, as read at one moment.
struct TimeDateReading {
    std::string zone;
    std::vector<std::string> zones;
    std::vector<ZoneEntry> map_zones;
    sysbridge::time::TimeSyncStatus sync_status;
    bool automatic_time = true;
    bool h24 = true;
    ClockTexts texts;
    // What is missing to change the time (the clock and the zone above are still read).
    std::optional<std::string> unavailable;
};
// Reads the service, the zone files, the zone table and the locale (blocking).
TimeDateReading read_time_date(const ZoneFiles& files = {});

// What the model reads with; tests replace parts.
struct TimeDatePlatform {
    std::function<TimeDateReading()> read;
    std::function<ClockTexts(bool h24, const std::optional<std::string>& zone)> clock;
    std::function<std::chrono::system_clock::time_point()> now;
    static TimeDatePlatform real();
};

class TimeDateModel {
  public:
    explicit TimeDateModel(TimeDatePlatform platform = TimeDatePlatform::real());

    // Takes what the workers answered, writes the controls' values into the document after a
    // new reading, and starts the clock refresh when a minute has turned.
    void sync(crdt::Document& doc);
    // Reads everything again (after a change), keeping what is shown until the answer.
    void reload();
    // A change is under way, or ended with this message (success or failure).
    void note_running(std::string_view what);
    void note_outcome(const std::expected<std::string, std::string>& outcome);

    const std::optional<TimeDateReading>& reading() const { return reading_; }
    bool loading() const { return !reading_; }
    std::string synchronization() const;
    std::string source() const;
    // Changes only when the tree must be built again.
    std::string structure_key() const;
    const std::optional<std::string>& status_line() const { return status_; }
    // The next minute boundary (when the clock texts are read again).
    std::optional<std::chrono::milliseconds> next_poll() const;
    bool inbox_attached() const { return false; }
    // How many times the clock texts were read after the first reading.
    std::size_t clock_refreshes() const { return refreshes_; }

  private:
    void start_read();
    std::chrono::system_clock::time_point next_minute() const;

    TimeDatePlatform platform_;
    std::optional<TimeDateReading> reading_;
    panes::WorkerSlot<TimeDateReading> read_job_;
    panes::WorkerSlot<ClockTexts> clock_job_;
    std::chrono::system_clock::time_point clock_due_{};
    std::optional<std::string> status_;
    bool values_written_ = false;
    std::size_t refreshes_ = 0;
    panes::ServiceWatch watch_{"time"};
};

}  // namespace settings::sections::time_date
