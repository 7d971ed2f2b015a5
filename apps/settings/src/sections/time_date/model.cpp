// The Time & Date model: the reads (on workers), zone detection and the texts shown.

#include "sections/time_date/model.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "safewrite/read.h"
#include "settings/prefs/locale.h"
#include "textutil/textutil.hpp"
#include "vyrn_ui/widget/control.h"

namespace settings::sections::time_date {

namespace doc = vyrn_ui::widget::control_doc;
using std::chrono::system_clock;

namespace {

constexpr std::chrono::milliseconds kFirstReadWait{50};

std::string trimmed(std::string_view s) { return std::string(textutil::trim(s)); }

// "Time zone updated." from the shell's "time zone updated".
std::string sentence(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return textutil::sentence(text);
}

}  // namespace

std::string detect_zone(const std::optional<std::string>& reported, const ZoneFiles& files) {
    if (reported) return *reported;
    if (auto text = safewrite::read_file(files.timezone_file)) {
        if (std::string zone = trimmed(*text); !zone.empty()) return zone;
    }
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(files.localtime_link, ec);
    if (!ec) {
        const std::string text = textutil::lossy_utf8(target.native());
        constexpr std::string_view kMarker = "zoneinfo/";
        if (auto at = text.find(kMarker); at != std::string::npos)
            return text.substr(at + kMarker.size());
    }
    return std::string(kFallbackZone);
}

std::vector<std::string> offered_zones(std::vector<std::string> listed, const std::string& zone) {
    if (std::ranges::find(listed, zone) == listed.end()) {
        listed.push_back(zone);
        std::ranges::sort(listed);
    }
    return listed;
}

std::string synchronization_text(std::optional<bool> synchronized, bool automatic_time) {
    if (!synchronized) return "Not reported by the time service";
    if (*synchronized) return "Synchronized";
    return automatic_time ? "Waiting for synchronization" : "Automatic time is disabled";
}

ClockTexts read_clock_texts(bool h24, const std::optional<std::string>& zone) {
    ClockTexts t;
    if (auto c = sysbridge::time::now_clock(h24, zone)) t.clock = *c;
    if (auto d = sysbridge::time::now_date(zone)) t.date = *d;
    return t;
}

std::string read_clock() {
    const auto date = sysbridge::time::now_date();
    const auto clock = sysbridge::time::now_clock(load_locale().time_format == TimeFormat::H24);
    return trimmed((date ? *date : std::string()) + " " + (clock ? *clock : std::string()));
}

TimeDateReading read_time_date(const ZoneFiles& files) {
    namespace t = sysbridge::time;
    TimeDateReading r;
    r.unavailable = t::unavailable();
    r.sync_status = t::get_time_sync_status();
    std::optional<bool> ntp = r.sync_status.ntp_enabled;
    if (!ntp) {
        if (auto n = t::get_ntp()) ntp = *n;
    }
    r.automatic_time = ntp.value_or(true);
    r.h24 = load_locale().time_format == TimeFormat::H24;
    r.zone = detect_zone(r.sync_status.timezone, files);
    r.zones = offered_zones(t::list_timezones().value_or(std::vector<std::string>{}), r.zone);
    r.map_zones = read_zone_table(r.zones);
    r.texts = read_clock_texts(r.h24);
    return r;
}

namespace {

// The variables that decide which time service the reads reach, as the pane saw them. A read
// that runs after they changed (the pane's environment is gone, as at the end of a test) would
// reach another service than the pane was made for, so it asks nothing.
class ServiceEnvironment {
  public:
    ServiceEnvironment() : values_(now()) {}
    bool unchanged() const { return now() == values_; }

  private:
    static std::vector<std::optional<std::string>> now() {
        std::vector<std::optional<std::string>> v;
        for (const char* name :
             {"VYRN_TIME_BACKEND", "VYRN_DEVICE_STATE", "DBUS_SYSTEM_BUS_ADDRESS"}) {
            const char* value = std::getenv(name);
            v.push_back(value ? std::optional<std::string>(value) : std::nullopt);
        }
        return v;
    }
    std::vector<std::optional<std::string>> values_;
};

}  // namespace

TimeDatePlatform TimeDatePlatform::real() {
    auto env = std::make_shared<const ServiceEnvironment>();
    return {[env] { return env->unchanged() ? read_time_date() : TimeDateReading{}; },
            [env](bool h24, const std::optional<std::string>& zone) {
                return env->unchanged() ? read_clock_texts(h24, zone) : ClockTexts{};
            },
            [] { return system_clock::now(); }};
}

TimeDateModel::TimeDateModel(TimeDatePlatform platform) : platform_(std::move(platform)) {
    start_read();
    // The reads usually answer within a millisecond: waiting that long spares the person a
    // "reading" placeholder and the window a second build. A service that holds them is left
    // to answer later.
    read_job_.wait_for(kFirstReadWait);
}

void TimeDateModel::start_read() {
    watch_.reading();
    auto read = platform_.read;
    read_job_.start([read] { return read(); },
                    [](const char*) {
                        // Nothing could be read: the pane shows dashes and the fall-back zone.
                        TimeDateReading r;
                        r.zone = std::string(kFallbackZone);
                        r.zones = {r.zone};
                        return r;
                    },
                    "settings-time");
}

void TimeDateModel::reload() {
    // A read already under way may have begun before the change: its answer is dropped.
    start_read();
}

void TimeDateModel::note_running(std::string_view what) { status_ = sentence(std::string(what)); }

void TimeDateModel::note_outcome(const std::expected<std::string, std::string>& outcome) {
    status_ = sentence(outcome ? *outcome : outcome.error());
}

system_clock::time_point TimeDateModel::next_minute() const {
    using namespace std::chrono;
    return floor<minutes>(platform_.now()) + minutes(1);
}

void TimeDateModel::sync(crdt::Document& d) {
    if (auto read = read_job_.poll()) {
        reading_ = std::move(*read);
        values_written_ = false;
        clock_job_.drop();  // the new reading has fresher texts
        clock_due_ = next_minute();
    }
    if (reading_ && !std::exchange(values_written_, true)) {
        // The controls show what was read: the document may hold values of an earlier visit.
        if (doc::read_bool(d, kAutoId) != reading_->automatic_time)
            doc::write_bool(d, kAutoId, reading_->automatic_time);
        if (doc::read_bool(d, kH24Id) != reading_->h24) doc::write_bool(d, kH24Id, reading_->h24);
        if (doc::read_string(d, kZoneId) != reading_->zone)
            doc::write_string(d, kZoneId, reading_->zone);
    }
    if (!reading_) return;
    // A time service that came or went, or none after a while: read again.
    if (!read_job_.running() && watch_.due(reading_->unavailable.has_value())) start_read();
    if (auto texts = clock_job_.poll()) {
        reading_->texts = std::move(*texts);
        ++refreshes_;
    }
    if (!clock_job_.running() && !read_job_.running() && platform_.now() >= clock_due_) {
        const bool h24 = reading_->h24;
        // In the zone read last: a change of it is news that brings a new reading.
        auto clock = platform_.clock;
        clock_job_.start(
            [clock, h24, zone = reading_->sync_status.timezone] { return clock(h24, zone); },
            [](const char*) { return ClockTexts{}; }, "settings-clock");
        clock_due_ = next_minute();
    }
}

std::string TimeDateModel::synchronization() const {
    if (!reading_) return std::string(kNoValue);
    return synchronization_text(reading_->sync_status.synchronized, reading_->automatic_time);
}

std::string TimeDateModel::source() const {
    if (!reading_) return std::string(kNoValue);
    return reading_->sync_status.source.value_or("Not reported by the active NTP provider");
}

std::string TimeDateModel::structure_key() const {
    if (!reading_) return "loading";
    // The options of the drop-down and the dots of the map are built with the tree.
    std::size_t hash = std::hash<std::string>{}(reading_->zone);
    for (const auto& z : reading_->zones) hash = hash * 31 + std::hash<std::string>{}(z);
    return fmt::format("{}:{}:{}:{}", reading_->zones.size(), reading_->map_zones.size(), hash,
                       reading_->unavailable.value_or(""));
}

std::optional<std::chrono::milliseconds> TimeDateModel::next_poll() const {
    if (!reading_) return std::nullopt;  // the read wakes the loop when it answers
    using namespace std::chrono;
    const auto left =
        std::max(duration_cast<milliseconds>(clock_due_ - platform_.now()), milliseconds(0)) +
        milliseconds(20);
    if (auto again = watch_.next(reading_->unavailable.has_value(), !read_job_.running()))
        return std::min(left, *again);
    return left;
}

}  // namespace settings::sections::time_date
