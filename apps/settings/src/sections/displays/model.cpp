// The Displays model's state: construction, the calls it has out, what it reports and to
// whom, the synchronisation order, and what the pane's tree is shaped by.

#include "sections/displays/model.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "backends/backends.hpp"
#include "sections/displays/choices.h"
#include "settings/control_document.h"
#include "settings/panes/file_news.h"
#include "settings/panes/worker.h"
#include "sysbridge/dispatcher.hpp"
#include "sysbridge/display.hpp"
#include "vyrn_ui/widget/control.h"

namespace settings::sections::displays {

using panes::Worker;
using prefbase::hardware::DisplayConfig;
using prefbase::hardware::DisplayTransaction;
using prefbase::hardware::OutputConfig;
namespace doc_write = vyrn_ui::widget::control_doc;

struct DisplayModel::Call {
    Subject subject;
    Worker<Adopt> worker;
};

std::optional<std::int64_t> display_snapshot_time() {
    return prefbase::hardware::display_snapshot_stamp();
}

namespace {

// The same displays on the same connectors offering the same modes, whatever mode each runs.
bool same_display_set(const std::vector<DisplayOutput>& a, const std::vector<DisplayOutput>& b) {
    return std::ranges::equal(a, b, [](const DisplayOutput& x, const DisplayOutput& y) {
        return x.connector == y.connector && x.name == y.name && x.built_in == y.built_in &&
               x.listed == y.listed && x.modes == y.modes;
    });
}

constexpr auto kPoll = std::chrono::milliseconds(50);

// Watches the simulated device's file: each write of it is news of the displays. False when
// there is no simulated device or no watch can be set.
bool watch_device_file() {
    return backends::named("displays", "xrandr") == backends::Backend::Simulated &&
           panes::watch_device_file_for_news("displays");
}

// How long the first look waits for a display server's first reading of its outputs.
constexpr auto kFirstReading = std::chrono::seconds(2);

}  // namespace

DisplayPlatform DisplayPlatform::real() {
    DisplayPlatform p;
    p.unavailable = [] { return prefbase::hardware::displays_unavailable(); };
    p.night_light = [](std::optional<std::uint32_t> kelvin) {
        return prefbase::hardware::set_night_light(kelvin);
    };
    p.get_brightness = [] { return sysbridge::display::get_brightness(); };
    p.has_ambient_light_sensor = [] { return sysbridge::display::has_ambient_light_sensor(); };
    // The display server tells of its news itself; the simulated device's file is watched.
    p.news = []() -> std::optional<std::uint64_t> {
        if (prefbase::hardware::displays_from_x_server() || watch_device_file())
            return backends::news("displays");
        return std::nullopt;
    };
    p.set_brightness = [d = sysbridge::os_dispatcher_or_default()](float percent) {
        return d->set_brightness(percent);
    };
    return p;
}

// ---- Construction -------------------------------------------------------------------------

DisplayModel::DisplayModel(DisplayPlatform platform) : platform_(std::move(platform)) {
    // The first brightness reading runs beside the loads; a late one is taken on a later sync.
    auto get = platform_.get_brightness;
    auto sensor = platform_.has_ambient_light_sensor;
    auto missing = platform_.unavailable;
    auto probe = Worker<Adopt>::start(
        [this, get, sensor, missing]() -> Adopt {
            if (auto why = missing ? missing() : std::nullopt)
                return [this, why](crdt::Document&) {
                    first_reading_out_ = false;
                    unavailable_ = why;
                };
            // A display server is read by its own worker: the layout comes with its first
            // reading.
            prefbase::hardware::await_display_reading(kFirstReading);
            const auto stamp = display_snapshot_time();
            auto snapshot = prefbase::hardware::DisplayHardwareSnapshot::load();
            DisplayConfig running = DisplayConfig::load();
            auto tx = DisplayTransaction::load();
            auto level = get ? get() : std::expected<float, std::string>(0.5f);
            const bool has = sensor && sensor();
            const float value = level ? *level : 0.5f;
            std::optional<std::string> no_backlight;
            if (!level && level.error() == sysbridge::display::kNoBacklight)
                no_backlight = level.error();
            return [this, value, has, stamp, snapshot, running, tx,
                    no_backlight](crdt::Document& doc) {
                first_reading_out_ = false;
                applied_brightness_ = value;
                no_backlight_ = no_backlight;
                has_sensor_ = has;
                doc_write::write_f64(doc, control::kBrightness, value);
                if (stamp != snapshot_modified_) adopt_layout(stamp, snapshot, running);
                if (tx != transaction_) {
                    transaction_ = tx;
                    if (tx) seen_transaction_ = {tx->id, tx->state};
                }
            };
        },
        [this](const char*) {
            return Adopt([this](crdt::Document&) { first_reading_out_ = false; });
        });

    snapshot_modified_ = display_snapshot_time();
    auto snapshot = prefbase::hardware::DisplayHardwareSnapshot::load();
    if (snapshot) live_outputs_ = snapshot->outputs;
    outputs_ = display_outputs(snapshot);
    current_ = DisplayConfig::load();
    transaction_ = DisplayTransaction::load();
    // A transaction that ended before the pane opened is history, not news.
    if (transaction_) seen_transaction_ = {transaction_->id, transaction_->state};
    stored_prefs_ = Prefs::load_shared()->display;
    applied_ = DisplayPrefs{};
    last_watch_ = Clock::now();

    if (probe.wait_for(platform_.call_wait)) {
        crdt::Document scratch;
        probe.take()(scratch);
    } else {
        first_reading_out_ = true;
        calls_.push_back(std::make_unique<Call>(Call{Subject::Brightness, std::move(probe)}));
    }
}

DisplayModel::~DisplayModel() = default;

// ---- Calls off the UI thread --------------------------------------------------------------

void DisplayModel::start_call(Subject subject, std::function<Adopt()> body, crdt::Document& doc) {
    // A call that throws still answers, so an operation waiting on it ends.
    auto worker = Worker<Adopt>::start(std::move(body), [this, subject](const char* what) {
        return Adopt([this, subject, why = std::string(what)](crdt::Document&) {
            report(subject, std::unexpected("Display change failed: " + why));
        });
    });
    if (worker.wait_for(platform_.call_wait)) {
        worker.take()(doc);
        return;
    }
    calls_.push_back(std::make_unique<Call>(Call{subject, std::move(worker)}));
}

void DisplayModel::poll_calls(crdt::Document& doc) {
    // An answer may start another call; keep the list stable meanwhile.
    auto pending = std::move(calls_);
    calls_.clear();
    for (auto& c : pending) {
        if (c->worker.ready())
            c->worker.take()(doc);
        else
            calls_.push_back(std::move(c));
    }
}

bool DisplayModel::busy(Subject subject) const {
    return std::any_of(calls_.begin(), calls_.end(),
                       [&](const auto& c) { return c->subject == subject; });
}

bool DisplayModel::brightness_in_flight() const { return busy(Subject::Brightness); }

// ---- Reports ------------------------------------------------------------------------------

bool DisplayModel::claim(Subject subject) {
    if (!handed_ || handed_->subject != subject || handed_->claimed) return false;
    handed_->claimed = true;
    return true;
}

void DisplayModel::report(Subject subject, const Outcome& outcome) {
    if (!handed_ || handed_->subject != subject || !handed_->claimed) return;
    cells_.report(handed_->key, outcome);
    handed_.reset();
}

// ---- Synchronisation ----------------------------------------------------------------------

void DisplayModel::sync(crdt::Document& doc) {
    // The shell stopped waiting for it (timed out, or the pane was closed and reopened).
    cells_.drop_abandoned(handed_);
    poll_calls(doc);
    if (until_watch().count() == 0 && !busy(Subject::Watch)) start_watch(doc);
    if (refresh_document_) write_all_controls(doc);
    take_operation(doc);
    apply_brightness(doc);
    apply_prefs(doc);
    stage(doc);
    run_triggers(doc);
    complete_handed();
}

void DisplayModel::write_all_controls(crdt::Document& doc) {
    // The settings may have changed while the pane was not looking (another window, a
    // hotplug's reload): read them again.
    stored_prefs_ = Prefs::load_shared()->display;
    applied_ = stored_prefs_;
    doc_write::write_f64(doc, control::kBrightness, applied_brightness_);
    doc_write::write_bool(doc, control::kAutoBrightness, applied_.auto_brightness);
    doc_write::write_bool(doc, control::kNightLight, applied_.night_light);
    doc_write::write_string(doc, control::kNightLightTemperature,
                            night_light_label(applied_.night_light_temperature));
    doc_write::write_string(doc, control::kScale, display_scale_label(applied_.scale));
    for (auto key : {control::kApply, control::kKeep, control::kRevert})
        doc_write::write_bool(doc, key, false);
    // Every listed output gets an entry, so staging compares like with like.
    for (std::size_t i = 0; i < outputs_.size(); ++i)
        current_.outputs.try_emplace(outputs_[i].connector, default_output_entry(i));
    write_output_controls(doc, outputs_, staged_ ? *staged_ : current_);
    refresh_document_ = false;
}

void DisplayModel::adopt_layout(
    std::optional<std::int64_t> stamp,
    const std::optional<prefbase::hardware::DisplayHardwareSnapshot>& snapshot,
    DisplayConfig running) {
    ++snapshot_reads_;
    snapshot_modified_ = stamp;
    live_outputs_ =
        snapshot ? snapshot->outputs : std::vector<prefbase::hardware::OutputDescriptor>{};
    std::vector<DisplayOutput> next = display_outputs(snapshot);
    const bool same_displays = same_display_set(outputs_, next);
    outputs_ = std::move(next);
    current_ = std::move(running);
    // A layout staged for other displays no longer fits. The snapshot is also written again
    // when an applied change gave a display another mode: the same displays keep what is
    // staged for them while it still fits.
    if (staged_ && (!same_displays || !DisplayConfig::validate_for(*staged_, live_outputs_)))
        staged_.reset();
    refresh_document_ = true;
}

OutputConfig DisplayModel::entry_of(std::size_t index) const {
    if (index < outputs_.size())
        if (auto it = current_.outputs.find(outputs_[index].connector);
            it != current_.outputs.end())
            return it->second;
    return default_output_entry(index);
}

const DisplayOutput* DisplayModel::output_by_connector(std::string_view connector) const {
    for (const auto& o : outputs_)
        if (o.connector == connector) return &o;
    return nullptr;
}

std::optional<std::uint64_t> DisplayModel::countdown() const {
    if (!transaction_ || transaction_->state != DisplayTransaction::kAwaitingUser)
        return std::nullopt;
    return countdown_seconds(transaction_->restore_deadline_ms, prefbase::hardware::unix_ms());
}

// ---- What the pane's tree depends on ------------------------------------------------------

std::string DisplayModel::structure_key() const {
    fmt::memory_buffer out;
    auto put = [&](std::string_view s) {
        out.append(s);
        out.push_back('\x1f');
    };
    put(unavailable_.value_or(""));
    for (std::size_t i = 0; i < outputs_.size(); ++i) {
        const auto& o = outputs_[i];
        const OutputConfig e = entry_of(i);
        put(fmt::format("{}#{}#{}#{}#{}#{}#{}#{}", o.name, o.connector, o.modes.size(),
                        o.color_profile_ids.size(), o.supports_hdr, o.supports_vrr, e.enabled,
                        e.primary));
    }
    const int tx_state = transaction_ ? transaction_->state : -1;
    put(fmt::format("{}{}{}{}{}", no_backlight_.has_value(), has_sensor_, staged_.has_value(),
                    tx_state, layout_status_.has_value()));
    if (transaction_ && transaction_->message) put(*transaction_->message);
    return fmt::to_string(out);
}

std::chrono::milliseconds DisplayModel::until_watch() const {
    using std::chrono::milliseconds;
    auto interval = platform_.watch_interval;
    // With news to go by, a layout that waits for the person is looked at every interval (its
    // countdown, its end), anything else when news came, or after a long while.
    if (const auto news = platform_.news ? platform_.news() : std::nullopt;
        news && news == watched_news_ && !(transaction_ && transaction_->in_progress()))
        interval = platform_.idle_interval;
    const auto left =
        std::chrono::duration_cast<milliseconds>(last_watch_ + interval - Clock::now());
    return std::max(milliseconds(0), left);
}

std::optional<std::chrono::milliseconds> DisplayModel::next_poll() const {
    using std::chrono::milliseconds;
    if (!calls_.empty() || (handed_ && handed_->claimed)) return kPoll;
    auto left = until_watch();
    // The countdown shows every second.
    if (transaction_ && transaction_->state == DisplayTransaction::kAwaitingUser) {
        const std::uint64_t now = prefbase::hardware::unix_ms();
        if (transaction_->restore_deadline_ms > now) {
            const auto to_tick = milliseconds((transaction_->restore_deadline_ms - now) % 1000 + 1);
            left = std::min(left, to_tick);
        }
    }
    return left;
}

}  // namespace settings::sections::displays
