// The Updates model: the first reading, the check and firmware workers, the installation's
// events, one changing command at a time, and the outcome of each operation handed over.

#include "sections/updates/model.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <vyrn_rt/log.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <utility>

#include "operations/checks.h"
#include "sections/updates/choices.h"
#include "settings/control_document.h"
#include "settings/prefs/changed_fields.h"
#include "settings/prefs/locale.h"
#include "vyrn_ui/widget/control.h"

namespace settings::sections::updates {

namespace doc_write = vyrn_ui::widget::control_doc;
using checks::overloaded;
using U = UpdateOperation;

namespace {

constexpr std::string_view kLogTarget = "vyrn::settings";
constexpr std::string_view kRollbackDone =
    "Done. The previous image is what this machine will boot next. Restart when you are ready — "
    "nothing has been removed, so this is reversible.";

// Both texts go into the log record as named fields, `operation` and `error`, while the message
// stays a constant. finish_call and poll_save pass the raw error here and build the longer
// sentence for the status line themselves.
void warn(std::string_view message, std::string_view operation, const std::string& error) {
    vyrn_rt::log::warn(kLogTarget, message, {{"operation", operation}, {"error", error}});
}

// T has to be constructible from `std::unexpected<std::string>`, because the second callback turns
// a failure text from the slot into an error value of T. A failed worker is then polled like one
// that answered with an error, so poll_check and poll_refresh need only one error branch.
template <class T>
void start_worker(panes::WorkerSlot<T>& slot, std::function<T()> fn, const char* name) {
    slot.start(
        std::move(fn), [](const char* what) -> T { return std::unexpected(std::string(what)); },
        name);
}

}  // namespace

// One changing command and the value it read back afterwards.
struct UpdatesModel::Call {
    // A new kind needs a case in call_in_flight and in finish_call. The switch in finish_call has
    // no default, so a kind left out there would end without reporting any outcome.
    enum class Kind { Restart, Rollback, Auto, Schedule, Metered };
    // `status` is the result of the command itself; the fields after it are what was read back,
    // and each kind fills only its own. An answer made from a worker's failure text carries
    // nothing but the status, so finish_call must look at `status` before it relies on the rest.
    struct Answer {
        explicit Answer(Status s) : status(std::move(s)) {}
        Status status;
        // Empty means the timer's state was not reported, which finish_call keeps apart from both
        // on and off.
        std::optional<bool> timer;
        std::optional<std::string> schedule;
        bool metered = false;
        // May be empty after a successful rollback too; finish_call stores it as it is, so an
        // image known before is then forgotten.
        std::optional<std::string> rollback_image;
        // What the recovery health reads once the rollback is done (the fallback changed).
        std::optional<UpdateHealth> health;
    };
    Kind kind;
    // Kept so that finish_call can compare the value asked for with the value read back, and
    // report under the same operation the command was started for.
    UpdateOperation op;
    panes::Worker<Answer> worker;
};

namespace {

// Decides two things: fail marks the status line as coming from the firmware card for these, and
// take_operation lets them through on a machine whose system image cannot be updated.
bool is_firmware_operation(const UpdateOperation& op) {
    return std::holds_alternative<U::RefreshFirmware>(op.value) ||
           std::holds_alternative<U::InstallFirmware>(op.value);
}

// Everything but a restart and the firmware's own operations.
bool is_image_operation(const UpdateOperation& op) {
    // Written as an exclusion, so an operation added later counts as an image operation until it
    // is named here, and is refused where image updates are unavailable.
    return !std::holds_alternative<U::Restart>(op.value) && !is_firmware_operation(op);
}

// `run` on its own thread, as the command `kind` that `op` amounts to.
std::unique_ptr<UpdatesModel::Call> make_call(UpdatesModel::Call::Kind kind, UpdateOperation op,
                                              std::function<UpdatesModel::Call::Answer()> run) {
    using Answer = UpdatesModel::Call::Answer;
    // The worker starts while the Call is being built, so `run` may already be executing before
    // start_call stores the object in call_. For that reason the callbacks passed in capture
    // copies of the backend or power handle and not the model.
    return std::make_unique<UpdatesModel::Call>(UpdatesModel::Call{
        kind, std::move(op),
        panes::Worker<Answer>::start(
            std::move(run),
            [](const char* what) { return Answer{std::unexpected(std::string(what))}; },
            kCallThread)});
}

}  // namespace

// Picks one set of callbacks for the machine, so the model itself never asks which source it runs
// on. The three branches differ in the image side only; the firmware list, history and install
// callbacks set further down are common to them. Refreshing firmware is the exception, since it
// goes through whichever backend was chosen.
UpdatesPlatform UpdatesPlatform::real() {
    UpdatesPlatform p;
    const ImageUpdates image = choose_image_updates();
    if (image.source == ImageUpdates::Source::Unavailable) {
        // Firmware still goes through the backend; nothing of the image is asked.
        p.backend = system_updates_backend();
        p.power = system_power();
        p.os_image_probe = [] { return OsImageStatus{machine_os_name(), std::nullopt}; };
        // This value is what switches the model into refusing image operations, and its text ends
        // up in the message from image_unavailable_text. health_probe stays unset in this branch,
        // and start_reading skips it as well.
        p.image_unavailable = image.missing;
    } else if (image.source == ImageUpdates::Source::System) {
        p.backend = system_updates_backend();
        p.power = system_power();
        p.os_image_probe = [] { return read_os_image_status(); };
        p.health_probe = [](const std::optional<std::string>& image) {
            return probe_update_health(image);
        };
    } else {
        p.backend = simulated_updates_backend();
        p.power = simulated_power();
        p.os_image_probe = [] { return simulated_os_image_status(); };
        p.health_probe = [](const std::optional<std::string>& image) {
            return simulated_update_health(image);
        };
    }
    // Stored as the person reads it: their date and time formats, when the check ended.
    p.clock = [] { return date_time_text(std::int64_t(std::time(nullptr)), load_locale()); };
    p.firmware_unavailable = [] { return sysbridge::firmware::unavailable(); };
    p.firmware_updates = [] { return sysbridge::firmware::get_firmware_updates(); };
    p.firmware_history = [] { return sysbridge::firmware::get_firmware_history(); };
    p.start_install = [](const std::vector<FirmwareUpdate>& updates) {
        return sysbridge::firmware::start_firmware_install(updates);
    };
    p.load_prefs = [] { return Prefs::load_shared()->updates; };
    p.save_prefs = save_update_prefs;
    return p;
}

// Receives the record as last stored beside the wanted one, so the helpers can compare the two
// inside Prefs::update. A field added to UpdatePrefs is not handed to put_changed_fields until its
// member pointer joins this list.
Status save_update_prefs(const UpdatePrefs& before, const UpdatePrefs& now) {
    auto saved = Prefs::update([&](Prefs& all) {
        using U = UpdatePrefs;
        put_changed_record(all.updates, before, now, [&](U& u) {
            put_changed_fields(u, before, now, &U::auto_, &U::channel, &U::last_checked);
        });
    });
    if (!saved) return std::unexpected(saved.error().message);
    return {};
}

// Preferences are loaded here on the calling thread, while the system is read on a worker.
// `stored_prefs_` begins equal to `prefs_` and from then on stands for what the file holds, the
// baseline that save_prefs compares against. With a positive open_wait the constructor blocks for
// at most that long, so a quick reading is in place before the first sync; a slower one is picked
// up by poll_reading later.
UpdatesModel::UpdatesModel(UpdatesPlatform platform) : platform_(std::move(platform)) {
    if (platform_.load_prefs) prefs_ = platform_.load_prefs();
    stored_prefs_ = prefs_;
    applied_auto_ = prefs_.auto_;
    start_reading();
    if (platform_.open_wait.count() > 0 && reading_.wait_for(platform_.open_wait)) poll_reading();
}

// Defined here and not in the header because `call_` owns a Call, and a unique_ptr can only delete
// a type that is complete, which Call is from this file on.
UpdatesModel::~UpdatesModel() = default;

// Gathers the whole first reading on one worker, and nothing is shown piecemeal: readings_ is
// replaced in one go by poll_reading. The platform is copied into the worker, so the thread uses
// no member of the model.
void UpdatesModel::start_reading() {
    const UpdatesPlatform p = platform_;
    reading_.start(
        [p] {
            UpdateReadings r;
            if (p.os_image_probe) r.os_image = p.os_image_probe();
            const bool image = p.backend && !p.image_unavailable;
            if (image) {
                r.automatic_timer = p.backend->automatic_timer_enabled();
                r.rollback_image = p.backend->rollback_image();
            }
            // The rollback image has to be read before this, because the probe takes it as its
            // argument. Without a backend the probe still runs, with an empty image.
            if (p.health_probe && !p.image_unavailable) r.health = p.health_probe(r.rollback_image);
            if (image) {
                r.schedule = p.backend->schedule();
                r.metered_allowed = p.backend->metered_allowed();
            }
            if (p.firmware_unavailable) r.firmware_missing = p.firmware_unavailable();
            // With the firmware service missing, neither list is asked for. Both carry the same
            // reason as their error, so the lists never look like successful readings that
            // happened to be empty.
            if (r.firmware_missing) {
                r.firmware_updates = std::unexpected(*r.firmware_missing);
                r.firmware_history = std::unexpected(*r.firmware_missing);
                return r;
            }
            if (p.firmware_updates) r.firmware_updates = p.firmware_updates();
            if (p.firmware_history) r.firmware_history = p.firmware_history();
            return r;
        },
        [](const char* what) {
            // A failed worker still yields a reading, with an unknown system name and the failure
            // text in both firmware lists. poll_reading therefore sets loaded_ in this case too,
            // and sync does not wait forever; the timer, schedule and metered values stay empty
            // and count as unavailable.
            UpdateReadings r;
            r.os_image.os_name = std::string(kUnknownOsName);
            r.firmware_updates = std::unexpected(std::string(what));
            r.firmware_history = std::unexpected(std::string(what));
            return r;
        },
        kReadThread);
}

void UpdatesModel::poll_reading() {
    auto read = reading_.poll();
    if (!read) return;
    readings_ = std::move(*read);
    loaded_ = true;
}

// The name is for showing which command runs and for structure_key, where a command starting or
// ending changes the key. finish_call already sees none, because poll_call empties call_ before
// calling it.
std::optional<std::string_view> UpdatesModel::call_in_flight() const {
    if (!call_) return std::nullopt;
    switch (call_->kind) {
        case Call::Kind::Restart:
            return "restart";
        case Call::Kind::Rollback:
            return "rollback";
        case Call::Kind::Auto:
            return "auto";
        case Call::Kind::Schedule:
            return "schedule";
        case Call::Kind::Metered:
            return "metered";
    }
    return std::nullopt;
}

// ---- The cycle ------------------------------------------------------------------------------

void UpdatesModel::sync(crdt::Document& doc) {
    // Finished work is collected before new requests are taken. A command's answer may write its
    // control back into the document, so poll_call has to run ahead of take_operation, or it would
    // overwrite the value a fresh operation had just put there. Polling first also frees the
    // check, firmware and command slots, so a request arriving in the same pass is not turned away
    // by work that has already ended.
    poll_reading();
    poll_save();
    // Until the system has been read, controls and operations wait where they are.
    if (!loaded_) return;
    // Runs once, on the first pass after the reading arrived and before any handler. Seeding also
    // clears the button flags, so a press made before that point is dropped.
    if (!seeded_) seed(doc);
    poll_check();
    poll_refresh();
    drain_install();
    poll_call(doc);
    take_operation(doc);
    handle_refresh(doc);
    handle_install(doc);
    handle_restart(doc);
    // Restart and firmware have been handled by now, as they work without image updates.
    // Everything after this branch needs the image, and the early return keeps the backend from
    // being asked about it.
    if (platform_.image_unavailable) {
        refuse_image_changes(doc);
        return;
    }
    handle_check(doc);
    handle_automatic(doc);
    handle_schedule(doc);
    handle_metered(doc);
    handle_rollback(doc);
}

std::string UpdatesModel::image_unavailable_text() const {
    return "System image updates are not available on this machine: " +
           platform_.image_unavailable.value_or("");
}

void UpdatesModel::refuse_image_changes(crdt::Document& doc) {
    // Each request is consumed and answered with the same reason, so a press does not stay in the
    // document and fail again on every pass.
    const std::string why = image_unavailable_text();
    if (take_doc_flag(doc, crdt::ROOT, control::kCheck)) fail(U::Check{}, why);
    // The flag is taken into a variable first. Inside the condition, `||` would skip it whenever
    // review_requested_ is set, and the press would remain to be refused a second time on the next
    // pass.
    const bool review = take_doc_flag(doc, crdt::ROOT, control::kReview);
    if (std::exchange(review_requested_, false) || review) fail(U::ReviewRollback{}, why);
    if (take_doc_flag(doc, crdt::ROOT, control::kRollback)) fail(U::Rollback{}, why);
    // Only a toggle that differs from the applied value is a request; it is put back, so the next
    // pass finds both equal and stays quiet. Schedule and metered need no such step: they were not
    // read on this machine, and seed wrote no value for them.
    if (auto wanted = doc_write::read_bool(doc, control::kAuto);
        wanted && *wanted != applied_auto_) {
        doc_write::write_bool(doc, control::kAuto, applied_auto_);
        fail(U::SetAutomatic{*wanted}, why);
    }
}

void UpdatesModel::seed(crdt::Document& doc) {
    // The toggle shows the timer as the system reports it; the stored setting only stands in
    // where the system says nothing.
    applied_auto_ = readings_.automatic_timer.value_or(prefs_.auto_);
    doc_write::write_bool(doc, control::kAuto, applied_auto_);
    for (auto key :
         {control::kCheck, control::kRestart, control::kReview, control::kRollback,
          control::kRefreshFirmware, control::kInstallFirmware, control::kRestartAsk,
          control::kFirmwareRestartAsk, control::kRestartCancel, control::kRollbackCancel})
        doc_write::write_bool(doc, key, false);
    // Left unwritten when the system gave no value. handle_schedule and handle_metered return at
    // once in that case, so these controls do nothing without a reading.
    if (readings_.schedule) doc_write::write_string(doc, control::kSchedule, *readings_.schedule);
    if (readings_.metered_allowed)
        doc_write::write_bool(doc, control::kMetered, *readings_.metered_allowed);
    seeded_ = true;
}

// The operation goes into the document as its control would put it, once; the handlers then
// carry it out with whatever the person did.
void UpdatesModel::take_operation(crdt::Document& doc) {
    // At most one operation is taken in a pass, and its outcome is reported by the handler that
    // carries it out, not here. Only refusals known beforehand are answered at this point.
    auto taken = cells_.take<U>();
    if (!taken) return;
    const U op = std::move(*taken);
    // Refused before it reaches the document, which also covers schedule and metered changes that
    // refuse_image_changes does not look at.
    if (platform_.image_unavailable && is_image_operation(op)) {
        fail(op, image_unavailable_text());
        return;
    }
    std::visit(
        overloaded{
            [&](const U::Check&) { doc_write::write_bool(doc, control::kCheck, true); },
            [&](const U::Restart&) { doc_write::write_bool(doc, control::kRestart, true); },
            [&](const U::ReviewRollback&) { review_requested_ = true; },
            [&](const U::Rollback&) { doc_write::write_bool(doc, control::kRollback, true); },
            [&](const U::RefreshFirmware&) {
                doc_write::write_bool(doc, control::kRefreshFirmware, true);
            },
            [&](const U::InstallFirmware&) {
                doc_write::write_bool(doc, control::kInstallFirmware, true);
            },
            [&](const U::SetAutomatic& v) {
                doc_write::write_bool(doc, control::kAuto, v.enabled);
            },
            [&](const U::SetSchedule& v) {
                // Uses report and not fail: the caller gets the error, while the status line in
                // the window keeps what it says.
                if (!readings_.schedule)
                    report(op, std::unexpected(std::string(
                                   "the update schedule is unavailable on this machine")));
                else
                    doc_write::write_string(doc, control::kSchedule, v.schedule);
            },
            [&](const U::SetMetered& v) {
                if (!readings_.metered_allowed)
                    report(op, std::unexpected(std::string(
                                   "the metered-network policy service is unavailable")));
                else
                    doc_write::write_bool(doc, control::kMetered, v.allowed);
            },
        },
        op.value);
}

// Sets a flag instead of opening the question itself. handle_rollback, or refuse_image_changes
// where there is no image to roll back, picks it up in the next sync.
void UpdatesModel::review_rollback() { review_requested_ = true; }

// ---- Reports and the status line -----------------------------------------------------------

void UpdatesModel::report(const UpdateOperation& op, const Outcome& outcome) {
    // The outcome is filed under a key derived from the operation, so handlers can report with a
    // freshly built value such as `U::Check{}` and need not keep the one that arrived.
    cells_.report(operation_status_key(op), outcome);
}

void UpdatesModel::fail(const UpdateOperation& op, std::string message) {
    // Shows the failure in the window and hands it to the caller in one step. A plain report is
    // used where the caller should hear of an error without the status line changing. Reviewing a
    // rollback counts as Other here; only the rollback itself is tied to the rollback card.
    const StatusSource source = is_firmware_operation(op) ? StatusSource::Firmware
                                : std::holds_alternative<U::Rollback>(op.value)
                                    ? StatusSource::Rollback
                                    : StatusSource::Other;
    // Takes a copy of the message, since the next line moves it away; the order of the two
    // matters.
    set_status(message, true, source);
    report(op, std::unexpected(std::move(message)));
}

void UpdatesModel::set_status(std::optional<std::string> message, bool failed,
                              StatusSource source) {
    status_message_ = std::move(message);
    status_failed_ = failed;
    status_source_ = source;
}

// One save runs at a time, on a worker. If a check ends while the save of a toggle is still under
// way, only save_again_ is set, and poll_save starts a second save with the values current by
// then. Several changes during one save therefore collapse into a single further one.
void UpdatesModel::save_prefs() {
    if (!platform_.save_prefs) return;
    if (save_.running()) {
        save_again_ = true;
        return;
    }
    auto save = platform_.save_prefs;
    auto load = platform_.load_prefs;
    // Both records are copied now, because prefs_ may change while the worker runs. `now` travels
    // back as `written`, so the new baseline is what was really saved and not whatever prefs_
    // holds by then.
    const UpdatePrefs before = stored_prefs_;
    const UpdatePrefs now = prefs_;
    save_.start(
        [save, load, before, now] {
            SavedPrefs out{save(before, now), now, std::nullopt};
            // The file is read again only after a failed save, on the same worker, to tell
            // poll_save what it holds now.
            if (!out.status && load) out.stored = load();
            return out;
        },
        [](const char* what) {
            return SavedPrefs{std::unexpected(std::string(what)), {}, {}};
        },
        nullptr);
}

void UpdatesModel::poll_save() {
    auto saved = save_.poll();
    if (!saved) return;
    const Status& r = saved->status;
    if (r) {
        // The next save compares against this, so a change made during the save still shows up as
        // a difference.
        stored_prefs_ = saved->written;
    } else {
        warn("failed to persist update prefs", "update_prefs_save", r.error());
        // What is shown is what the file holds: the time of the last check goes back to the
        // stored one (the automatic-update switch follows the system's timer, not the file).
        if (saved->stored) {
            // When the worker itself failed there is no fresh reading, and both the baseline and
            // the shown time stay as they were.
            stored_prefs_ = *saved->stored;
            prefs_.last_checked = saved->stored->last_checked;
        }
        set_status("Update preferences could not be saved: " + r.error());
    }
    // A change made meanwhile is saved still (over what the file holds).
    if (std::exchange(save_again_, false)) save_prefs();
}

// ---- Check ----------------------------------------------------------------------------------

void UpdatesModel::handle_check(crdt::Document& doc) {
    // Starts a check on a worker, and poll_check picks up its result. A press during a running
    // check is consumed and answered with an error; the running one goes on undisturbed.
    if (!take_doc_flag(doc, crdt::ROOT, control::kCheck)) return;
    if (check_.running()) {
        report(U::Check{}, std::unexpected(std::string("an update check is already running")));
        return;
    }
    // The answer of the previous check is dropped at the start, so it cannot be taken for the
    // result of the one now running.
    check_answer_.reset();
    const UpdatesPlatform p = platform_;
    start_worker<std::expected<CheckOutcome, std::string>>(
        check_,
        [p]() -> std::expected<CheckOutcome, std::string> {
            // A failed update ends the worker here, before anything is read again, so poll_check
            // gets only the error and keeps the readings it had. After success the rollback image
            // is read ahead of the health probe that needs it, and the clock comes last, so the
            // time is that of the end.
            if (auto r = p.backend->run_deployment_update(); !r) return std::unexpected(r.error());
            CheckOutcome out;
            if (p.os_image_probe) out.os_image = p.os_image_probe();
            out.rollback_image = p.backend->rollback_image();
            if (p.health_probe) out.health = p.health_probe(out.rollback_image);
            if (p.clock) out.checked_at = p.clock();
            return out;
        },
        kCheckThread);
}

// Success replaces the image, rollback and health readings together and saves the time of the
// check. The answer is kept in check_answer_ apart from the status line, so it remains after
// set_status clears that line or a later command writes to it.
void UpdatesModel::poll_check() {
    auto polled = check_.poll();
    if (!polled) return;
    auto& r = *polled;
    if (!r) {
        check_answer_ = "Updates could not be checked: " + r.error();
        fail(U::Check{}, *check_answer_);
        return;
    }
    check_answer_ =
        r->os_image.staged ? "A newer system image is ready." : "No newer system image.";
    readings_.os_image = std::move(r->os_image);
    readings_.rollback_image = std::move(r->rollback_image);
    readings_.health = std::move(r->health);
    prefs_.last_checked = r->checked_at;
    set_status(std::nullopt);
    save_prefs();
    report(U::Check{}, std::string("update check finished"));
}

// ---- Firmware -------------------------------------------------------------------------------

void UpdatesModel::start_refresh(bool reports) {
    const UpdatesPlatform p = platform_;
    // Remembered for poll_refresh, which has to know whether anybody asked for this refresh. Only
    // one refresh runs at a time, so a single flag is enough.
    refresh_reports_ = reports;
    if (reports) {
        start_worker<std::expected<FirmwareLists, std::string>>(
            refresh_, [p] { return p.backend->refresh_firmware(); }, kFirmwareThread);
        return;
    }
    // After an installation: the lists read again, without asking the vendors anew.
    start_worker<std::expected<FirmwareLists, std::string>>(
        refresh_,
        [p]() -> std::expected<FirmwareLists, std::string> {
            // If either list fails, the whole result is that error, and poll_refresh then shows it
            // for both. New updates are never paired with an old history.
            auto updates = p.firmware_updates();
            if (!updates) return std::unexpected(updates.error());
            auto history = p.firmware_history();
            if (!history) return std::unexpected(history.error());
            return FirmwareLists{std::move(*updates), std::move(*history)};
        },
        kFirmwareThread);
}

void UpdatesModel::handle_refresh(crdt::Document& doc) {
    if (!take_doc_flag(doc, crdt::ROOT, control::kRefreshFirmware)) return;
    // Refreshing and installing exclude each other; handle_install makes the same test. An
    // installation works from the update list, which a refresh would replace underneath it.
    if (refresh_.running() || install_) {
        report(U::RefreshFirmware{},
               std::unexpected(std::string("firmware work is already in progress")));
        return;
    }
    start_refresh(true);
}

void UpdatesModel::poll_refresh() {
    auto polled = refresh_.poll();
    if (!polled) return;
    auto& r = *polled;
    if (r) {
        // A refresh that worked also proves the firmware service is there, so an earlier reason
        // for its absence is cleared.
        readings_.firmware_updates = std::move(r->first);
        readings_.firmware_history = std::move(r->second);
        readings_.firmware_missing.reset();
        // The quiet refresh after an installation stops here, which leaves the message about the
        // finished installation, perhaps asking for a restart, on the status line.
        if (!refresh_reports_) return;
        set_status(std::nullopt);
        report(U::RefreshFirmware{}, std::string("firmware metadata refreshed"));
        return;
    }
    // The error replaces both lists even for a quiet refresh, so the lists show the failure though
    // nothing is reported. handle_install then refuses until a later refresh succeeds.
    readings_.firmware_updates = std::unexpected(r.error());
    readings_.firmware_history = std::unexpected(r.error());
    if (refresh_reports_)
        fail(U::RefreshFirmware{}, "Firmware metadata could not be refreshed: " + r.error());
}

// Hands the update list as last read to the installer and returns at once; progress and the
// outcome come through the receiver, which drain_install empties on later passes. While install_
// holds a receiver, an installation counts as running.
void UpdatesModel::handle_install(crdt::Document& doc) {
    if (!take_doc_flag(doc, crdt::ROOT, control::kInstallFirmware)) return;
    const U op = U::InstallFirmware{};
    if (refresh_.running() || install_) {
        set_status("Firmware work is already in progress", true, StatusSource::Firmware);
        report(op, std::unexpected(std::string("firmware work is already in progress")));
        return;
    }
    // Without a readable list there is nothing to hand over, so the reason the list is missing
    // becomes the reason for the failure. An empty list is not caught here and goes on to
    // start_install.
    if (!readings_.firmware_updates) {
        fail(op, "Firmware upgrades could not be installed: " + readings_.firmware_updates.error());
        return;
    }
    auto receiver = platform_.start_install
                        ? platform_.start_install(*readings_.firmware_updates)
                        : std::unexpected(std::string("firmware installation is not available"));
    if (!receiver) {
        fail(op, "Firmware upgrades could not be installed: " + receiver.error());
        return;
    }
    install_.emplace(std::move(*receiver));
    install_state_ = InstallInProgress{"Preparing firmware transaction…", 0};
    set_status(std::nullopt);
}

void UpdatesModel::drain_install() {
    using namespace sysbridge::firmware;
    const U op = U::InstallFirmware{};
    // Handles all events waiting in one pass. The loop ends when the queue is empty for now, when
    // the sender is gone, or when a Finished or Failed event resets install_. `next` is a local
    // value, so the event stays valid after the receiver has been destroyed inside the visitor.
    while (install_) {
        auto next = install_->try_recv();
        if (auto* empty = std::get_if<InstallReceiver::Empty>(&next)) {
            if (*empty == InstallReceiver::Empty::NotYet) return;
            // The installer went away without saying how it ended: nothing shows it running.
            install_.reset();
            install_state_ = InstallIdle{};
            const std::string cause = "firmware installation ended without a result";
            set_status("Firmware installation failed: " + cause, true, StatusSource::Firmware);
            report(op, std::unexpected(cause));
            return;
        }
        std::visit(overloaded{
                       [&](const Preparing& e) {
                           install_state_ = InstallInProgress{
                               fmt::format("Preparing {} update(s)…", e.count), 0};
                       },
                       [&](const Progress& e) {
                           // The bar never runs backwards and never passes 100. With 40 shown, an
                           // event of 30 keeps 40 and one of 130 gives 100, while the label
                           // changes each time. A Preparing event sets the figure to 0, and the
                           // count starts over from there.
                           std::uint32_t shown = 0;
                           if (auto* p = std::get_if<InstallInProgress>(&install_state_))
                               shown = p->percent;
                           install_state_ = InstallInProgress{
                               e.label, std::min(100u, std::max(e.percent, shown))};
                       },
                       [&](const Finished& e) {
                           install_.reset();
                           install_state_ = InstallFinished{e.restart_required};
                           set_status(e.restart_required
                                          ? "Firmware installation finished. Restart to activate "
                                            "the update."
                                          : "Firmware installation finished successfully.",
                                      false);
                           // The installed versions have changed, so the lists are read again,
                           // without reporting, as the outcome of the installation is reported on
                           // its own just below.
                           if (!refresh_.running()) start_refresh(false);
                           report(op, std::string("firmware installation finished"));
                       },
                       [&](const Failed& e) {
                           install_.reset();
                           install_state_ = InstallIdle{};
                           fail(op, "Firmware installation failed: " + e.error);
                       },
                   },
                   std::get<FirmwareInstallEvent>(next));
    }
}

// ---- Changing commands ----------------------------------------------------------------------

void UpdatesModel::start_call(std::unique_ptr<Call> call, crdt::Document& doc) {
    // Waits briefly for the worker, so a fast command is finished within the pass that started it
    // and its control need not show a waiting state. Callers must have checked that call_ is
    // empty, since the assignment would drop a command still running. After return, call_ may be
    // empty again.
    call_ = std::move(call);
    if (call_->worker.wait_for(platform_.call_wait)) poll_call(doc);
}

void UpdatesModel::poll_call(crdt::Document& doc) {
    if (!call_ || !call_->worker.ready()) return;
    // The command is moved out before it is finished, so the slot is already free while
    // finish_call runs, and handlers later in the same pass may start the next one.
    auto call = std::move(call_);
    finish_call(doc, *call);
}

void UpdatesModel::handle_restart(crdt::Document& doc) {
    // Restarting closes every other program with its unsaved work: the window's buttons ask
    // first. (An outside caller's restart is destructive and confirmed before it arrives.)
    if (take_doc_flag(doc, crdt::ROOT, control::kRestartAsk))
        restart_question_ = RestartQuestion::Software;
    if (take_doc_flag(doc, crdt::ROOT, control::kFirmwareRestartAsk))
        restart_question_ = RestartQuestion::Firmware;
    if (take_doc_flag(doc, crdt::ROOT, control::kRestartCancel))
        restart_question_ = RestartQuestion::None;
    // A restart waits for the command under way; the press stays in the document.
    if (call_ && doc_write::read_bool(doc, control::kRestart) == true) return;
    if (!take_doc_flag(doc, crdt::ROOT, control::kRestart)) return;
    if (restart_requested_) {
        restart_question_ = RestartQuestion::None;
        report(U::Restart{}, std::unexpected(std::string("a restart was already requested")));
        return;
    }
    // Set before the command starts, so a second press while the first is still being carried out
    // is answered as already requested and does not reboot twice.
    restart_requested_ = true;
    auto power = platform_.power;
    start_call(make_call(Call::Kind::Restart, U::Restart{},
                         [power] { return Call::Answer{power->reboot()}; }),
               doc);
}

// The toggle is compared as a value, not consumed like a button. As long as it differs from
// applied_auto_, each pass tries again, which is how a change made during another command waits
// its turn. finish_call must therefore leave the two equal after a refusal, or the same command
// would start over and over.
void UpdatesModel::handle_automatic(crdt::Document& doc) {
    auto wanted = doc_write::read_bool(doc, control::kAuto);
    if (!wanted) return;
    const bool w = *wanted;
    const U op = U::SetAutomatic{w};
    if (w == applied_auto_) {
        // "Already" only from a reading of the timer; the stored setting says nothing of it.
        if (readings_.automatic_timer)
            report(op, std::string("automatic-update timer was already selected"));
        else
            report(op, std::unexpected(std::string(
                           "the automatic-update timer's state cannot be read, so it is not known "
                           "to be as asked")));
        return;
    }
    if (call_) return;
    auto backend = platform_.backend;
    start_call(make_call(Call::Kind::Auto, op,
                         [backend, w] {
                             // The timer is read back even when the command failed, because
                             // finish_call shows the real state in both cases.
                             Call::Answer a{backend->set_automatic_timer(w)};
                             a.timer = backend->automatic_timer_enabled();
                             return a;
                         }),
               doc);
}

void UpdatesModel::handle_schedule(crdt::Document& doc) {
    if (!readings_.schedule) return;
    auto wanted = doc_write::read_text(doc, control::kSchedule);
    if (!wanted) return;
    const U op = U::SetSchedule{*wanted};
    // Tested before the list of offered schedules, so a schedule the system already has is left
    // alone even if kSchedules does not contain it. If the other test came first, a machine set up
    // differently would see its own schedule rejected on every pass.
    if (*wanted == *readings_.schedule) {
        report(op, std::string("update schedule was already selected"));
        return;
    }
    // An outside operation can bring any text, so it is checked before it reaches the backend. The
    // document is put back to the known schedule; otherwise the same text would be refused again
    // on each pass.
    if (std::find(kSchedules.begin(), kSchedules.end(), *wanted) == kSchedules.end()) {
        report(op, std::unexpected(std::string("unsupported update schedule")));
        doc_write::write_string(doc, control::kSchedule, *readings_.schedule);
        return;
    }
    // The choice stays in the document and is taken up once the running command is done.
    if (call_) return;
    auto backend = platform_.backend;
    const std::string w = *wanted;
    start_call(make_call(Call::Kind::Schedule, op,
                         [backend, w] {
                             Call::Answer a{backend->set_schedule(w)};
                             a.schedule = backend->schedule();
                             return a;
                         }),
               doc);
}

void UpdatesModel::handle_metered(crdt::Document& doc) {
    if (!readings_.metered_allowed) return;
    auto wanted = doc_write::read_bool(doc, control::kMetered);
    if (!wanted) return;
    const bool w = *wanted;
    const U op = U::SetMetered{w};
    // Compares with the policy last read from the system. That reading is replaced after each
    // successful change, so it plays the part here that applied_auto_ plays for the automatic
    // toggle.
    if (w == *readings_.metered_allowed) {
        report(op, std::string("metered-network policy was already selected"));
        return;
    }
    if (call_) return;
    auto backend = platform_.backend;
    start_call(make_call(Call::Kind::Metered, op,
                         [backend, w] {
                             Call::Answer a{backend->set_metered_allowed(w)};
                             a.metered = backend->metered_allowed();
                             return a;
                         }),
               doc);
}

void UpdatesModel::handle_rollback(crdt::Document& doc) {
    // The button's press and the review its action asks for are one request.
    const bool pressed = take_doc_flag(doc, crdt::ROOT, control::kReview);
    if (std::exchange(review_requested_, false) || pressed) {
        rollback_confirming_ = true;
        set_status(std::nullopt);
        report(U::ReviewRollback{}, std::string(kRollbackReviewOpened));
    }
    // The person may decide against it: the question closes, nothing was changed.
    if (take_doc_flag(doc, crdt::ROOT, control::kRollbackCancel) && !call_)
        rollback_confirming_ = false;
    // As with a restart, the press is left in the document while another command runs and is
    // carried out afterwards.
    if (call_ && doc_write::read_bool(doc, control::kRollback) == true) return;
    if (!take_doc_flag(doc, crdt::ROOT, control::kRollback)) return;
    auto backend = platform_.backend;
    auto health = platform_.health_probe;
    start_call(make_call(Call::Kind::Rollback, U::Rollback{},
                         [backend, health] {
                             Call::Answer a{backend->rollback()};
                             // After a failure nothing is read back; finish_call keeps the image
                             // and health it already had.
                             if (!a.status) return a;
                             a.rollback_image = backend->rollback_image();
                             if (health) a.health = health(a.rollback_image);
                             return a;
                         }),
               doc);
}

void UpdatesModel::finish_call(crdt::Document& doc, Call& call) {
    // Takes the answer out of the worker, then does the same for each kind: bring the readings and
    // the document in line with what the system says, set the status line, and report. A command
    // that ran but did not change the value is reported as an error, since success is judged by
    // the value read back and not by the command's status alone.
    Call::Answer a = call.worker.take();
    const U& op = call.op;
    switch (call.kind) {
        case Call::Kind::Restart:
            // The question stayed open with its button saying "Restarting…" until now.
            restart_question_ = RestartQuestion::None;
            if (a.status) {
                report(op, std::string("restart command accepted by the system"));
            } else {
                warn("restart & update failed", "reboot", a.status.error());
                fail(op, "Restarting into the staged update failed: " + a.status.error());
            }
            return;
        case Call::Kind::Rollback:
            // rollback_confirming_ stays set on this path, so the question remains open and the
            // person can try again or cancel.
            if (!a.status) {
                warn("rollback failed", "rollback", a.status.error());
                fail(op, "Rolling back failed: " + a.status.error());
                return;
            }
            rollback_confirming_ = false;
            readings_.rollback_image = std::move(a.rollback_image);
            // Replaced only if a probe ran; without one, the earlier health stays on show.
            if (a.health) readings_.health = std::move(*a.health);
            set_status(std::string(kRollbackDone), false, StatusSource::Rollback);
            report(op, std::string("previous system image selected for next boot"));
            return;
        case Call::Kind::Auto: {
            const bool w = std::get<U::SetAutomatic>(op.value).enabled;
            // Stored before the status is looked at, since the reading says what the timer is now,
            // whether or not the command worked.
            readings_.automatic_timer = a.timer;
            if (!a.status) {
                warn("automatic updates could not be changed", "set_update_timer",
                     a.status.error());
                // Without a reading the last known setting is used. The same value goes to
                // applied_auto_ and the document, so handle_automatic finds no difference and does
                // not repeat the failed command.
                const bool v = a.timer.value_or(prefs_.auto_);
                prefs_.auto_ = applied_auto_ = v;
                doc_write::write_bool(doc, control::kAuto, v);
                fail(op, "Automatic updates could not be changed: " + a.status.error());
                return;
            }
            if (!a.timer) {
                // The command ran, but nothing says the timer is now as asked: not a success.
                prefs_.auto_ = applied_auto_ = w;
                save_prefs();
                fail(op,
                     "Automatic updates could not be confirmed: the system did not report the "
                     "timer's state.");
                return;
            }
            const bool now = *a.timer;
            prefs_.auto_ = applied_auto_ = now;
            save_prefs();
            // Asked for on while the timer still reads off: applied_auto_ is already off, the
            // toggle goes back to off, and the message says the updates are still off. When both
            // agree the document is not written, so a toggle flipped again meanwhile still counts
            // as a new request.
            if (now != w) {
                doc_write::write_bool(doc, control::kAuto, now);
                set_status(
                    fmt::format("Automatic updates are still {}. The system did not "
                                "accept the change.",
                                now ? "on" : "off"));
                report(op, std::unexpected(std::string(
                               "the system did not accept the automatic-update timer change")));
                return;
            }
            set_status(std::nullopt);
            report(op, std::string("automatic-update timer changed"));
            return;
        }
        case Call::Kind::Schedule: {
            const std::string old = readings_.schedule.value_or("System schedule");
            if (!a.status) {
                // Puts the control back to the schedule from before; handle_schedule would
                // otherwise take the failed choice as a new request on the next pass.
                doc_write::write_string(doc, control::kSchedule, old);
                fail(op, "Download schedule could not be changed: " + a.status.error());
                return;
            }
            readings_.schedule = a.schedule;
            const std::string now = a.schedule.value_or(old);
            doc_write::write_string(doc, control::kSchedule, now);
            // With "Daily" in force and "Weekly" asked for, a reading of "Daily" writes "Daily"
            // back into the control and reports an error, even though the command itself returned
            // success.
            if (now != std::get<U::SetSchedule>(op.value).schedule) {
                set_status(fmt::format(
                    "The download schedule is still {}. The system did not accept the change.",
                    now));
                report(op, std::unexpected(std::string(
                               "the system did not accept the update schedule change")));
                return;
            }
            set_status(std::nullopt);
            report(op, std::string("update schedule changed"));
            return;
        }
        case Call::Kind::Metered: {
            // handle_metered starts this command only when a policy was read, so the fallback to
            // false is not reached by that way.
            const bool old = readings_.metered_allowed.value_or(false);
            if (!a.status) {
                doc_write::write_bool(doc, control::kMetered, old);
                fail(op, "Metered-network policy could not be changed: " + a.status.error());
                return;
            }
            readings_.metered_allowed = a.metered;
            doc_write::write_bool(doc, control::kMetered, a.metered);
            // Allowed asked for and still avoided read back: the control returns to off and the
            // line says downloads are still avoided.
            if (a.metered != std::get<U::SetMetered>(op.value).allowed) {
                set_status(std::string("Downloads on metered connections are still ") +
                           (a.metered ? "allowed" : "avoided") +
                           ". The system did not accept the change.");
                report(op, std::unexpected(std::string(
                               "the system did not accept the metered-network policy change")));
                return;
            }
            set_status(std::nullopt);
            report(op, std::string("metered-network policy changed"));
            return;
        }
    }
}

// ---- What the tree depends on ---------------------------------------------------------------

std::string UpdatesModel::structure_key() const {
    // One fixed key for the whole time of the first reading, so nothing changes until loaded_ is
    // set.
    if (!loaded_) return "reading";
    const auto& r = readings_;
    // A text that changes exactly when something the tree is built from changes. "\x1f" stands for
    // a missing value, so an absent version and an empty one give different keys. The confirming
    // flag takes the lowest bit and the restart question the bits above: confirming together with
    // a question of value 1 gives 3, and no other pair does. A value newly shown in the tree
    // belongs in here too, or the cards would keep the old one.
    std::string k = fmt::format(
        "{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}\n", r.os_image.os_name,
        r.os_image.staged.value_or("\x1f"), r.automatic_timer.has_value(), r.schedule.has_value(),
        r.metered_allowed.has_value(), r.rollback_image.value_or("\x1f"),
        int(rollback_confirming_) + 2 * int(restart_question_), status_message_.has_value(),
        status_failed_, checking(), refreshing_firmware(), call_in_flight().value_or(""),
        prefs_.last_checked, r.health.protection.value_or("\x1f"),
        r.health.release_notes.value_or("\x1f"));
    k += check_answer_.value_or("\x1f") + "\n";
    // The firmware and rollback cards say their outcomes again, beside their buttons.
    k += firmware_failure().value_or("\x1f") + "\n" + rollback_outcome().value_or("\x1f") + "\n";
    for (const auto& line : r.health.history) k += line + "\n";
    // The percentage is part of the key, so every visible step of an installation counts as a
    // change, as does a new label at the same figure.
    std::visit(overloaded{[&](const InstallIdle&) { k += "idle\n"; },
                          [&](const InstallInProgress& p) {
                              k += fmt::format("installing|{}|{}\n", p.label, p.percent);
                          },
                          [&](const InstallFinished& f) {
                              k += fmt::format("installed|{}\n", f.restart_required);
                          }},
               install_state_);
    if (r.firmware_updates) {
        for (const auto& u : *r.firmware_updates)
            k += fmt::format("u{}|{}|{}|{}|{}\n", u.name, u.current_version.value_or("\x1f"),
                             u.new_version.value_or("\x1f"), u.summary.value_or("\x1f"),
                             fmt::join(u.requirements, ","));
    } else {
        k += "uerr" + r.firmware_updates.error() + "\n";
    }
    if (r.firmware_history) {
        for (const auto& h : *r.firmware_history)
            k += fmt::format("h{}|{}|{}|{}|{}\n", h.name, h.state, h.old_version.value_or("\x1f"),
                             h.new_version.value_or("\x1f"), h.error.value_or("\x1f"));
    } else {
        k += "herr\n";
    }
    return k;
}

std::optional<std::chrono::milliseconds> UpdatesModel::next_poll() const {
    using std::chrono::milliseconds;
    // Workers wake the loop when they answer; the installation's events do not.
    if (install_) return milliseconds(100);
    if (reading_.running() || check_.running() || refresh_.running() || call_ || save_.running())
        return milliseconds(250);
    return std::nullopt;
}

}  // namespace settings::sections::updates
