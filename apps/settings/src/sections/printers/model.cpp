// The Printers model: the two read workers, operations written into the document, and the
// triggers of the discovered printers, queues and jobs carried out one call at a time.

#include "sections/printers/model.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "backends/backends.hpp"
#include "operations/checks.h"
#include "settings/control_document.h"
#include "settings/panes/control_keys.h"
#include "vyrn_ui/wake.h"
#include "vyrn_ui/widget/control.h"

namespace settings::sections::printers {

namespace doc_write = vyrn_ui::widget::control_doc;
using checks::overloaded;
using P = PrinterOperation;
using sysbridge::printing::QueueState;

// The one action in flight. An empty call_ means none is, and run_triggers starts an action only
// then. start_action fills it, poll_call takes it out once the worker is ready, and finish_action
// uses `op` to see whether the running operation is the one just answered.
struct PrintersModel::Call {
    // The operation the action amounts to (adding a printer has none).
    std::optional<PrinterOperation> op;
    panes::Worker<Status> worker;
};

namespace {

// The result is parallel to `items`. Making the keys unique matters because printer_key folds
// different names together: "Office-1" and "office 1" both become "office_1", and without it their
// buttons would share ids.
template <class T, class F>
std::vector<std::string> keys_of(const std::vector<T>& items, F identity) {
    std::vector<std::string> ids;
    ids.reserve(items.size());
    for (const auto& i : items) ids.push_back(identity(i));
    return panes::unique_control_keys(ids, printer_key);
}

// Finds an item by its real name or id and gives the key at the same index, so `keys` must come
// from keys_of over these same items. Nothing found means the item left the list since the
// operation was asked for.
template <class T, class F>
std::optional<std::string> key_of(const std::vector<T>& items, const std::vector<std::string>& keys,
                                  const std::string& wanted, F identity) {
    for (std::size_t i = 0; i < items.size(); ++i)
        if (identity(items[i]) == wanted) return keys[i];
    return std::nullopt;
}

const std::string& queue_name(const PrintQueue& q) { return q.name; }
const std::string& job_id(const PrintJob& j) { return j.id; }
const std::string& printer_id(const DriverlessPrinter& p) { return p.identifier; }

}  // namespace

// Lowercases ASCII letters, keeps digits and turns each other character into one "_": "HP Büro-2"
// becomes "hp_b_ro_2", the two bytes of "ü" adding a single "_". The original cannot be recovered
// from the key, so look items up by their identity.
std::string printer_key(std::string_view text) {
    std::string key;
    key.reserve(text.size());
    for (unsigned char c : text) {
        if (c >= 'A' && c <= 'Z')
            key += char(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            key += char(c);
        else if (c < 0x80 || (c & 0xC0) == 0xC0)
            key += '_';  // one "_" per character: UTF-8 continuation bytes add none
    }
    return key;
}

std::string printer_control_id(std::string_view action, std::string_view key) {
    return panes::named_key(fmt::format("settings.printers.{}.", action), key);
}

// The extra "job" part keeps a job's control apart from a printer's with the same action and key.
std::string print_job_control_id(std::string_view action, std::string_view key) {
    return panes::named_key(fmt::format("settings.printers.job.{}.", action), key);
}

PrintersModel::PrintersModel(std::shared_ptr<PrintingBackend> backend, Timing timing)
    : backend_(std::move(backend)),
      timing_(timing),
      last_refresh_(Clock::now()),
      last_scan_(last_refresh_) {
    // Both reads start at once, but only the lists are waited for, and no longer than call_wait. A
    // quick answer is then ready for the first sync; a slow one is picked up by a later sync.
    start_status_worker(true);
    status_worker_.wait_for(timing_.call_wait);
    // The callback holds the shared counter and not the model, so a late call touches nothing that
    // was destroyed. It only counts and wakes the loop; the reading is left to sync. The backend
    // may return null here, as it does when the simulated device's file cannot be watched.
    follower_ = backend_->follow([news = news_] {
        ++*news;
        vyrn_ui::WakeHandle::new_handle().wake();
    });
}

// Defined here because Call is complete only in this file, and destroying call_ needs the full
// type.
PrintersModel::~PrintersModel() = default;

bool PrintersModel::running_is(const PrinterOperation& op) const {
    return cells_.running(operation_status_key(op));
}

void PrintersModel::report(const std::string& key, const Outcome& outcome) {
    cells_.report(key, outcome);
}

// Starts the scanners' read first when asked for or due, so a lists read already under way does
// not hold it back. At most one lists read runs at a time.
void PrintersModel::start_status_worker(bool scanners_too) {
    if (scanners_too || Clock::now() >= next_scan()) start_scanner_worker();
    if (status_worker_.running()) return;
    watch_.reading();
    // The news so far is in this read.
    news_read_ = news_->load();
    // The count and the time are both noted before the worker starts. A change during the read
    // then leaves news_ ahead of news_read_, and sync reads again once the gap is over; noted
    // afterwards, that change would be missed.
    news_read_at_ = Clock::now();
    auto b = backend_;
    status_worker_.start([b] { return b->lists(); },
                         [](const char* what) {
                             // A read that fails as a whole becomes an error in both lists, with
                             // no word on the service being unavailable. poll_status then keeps
                             // the lists it has and shows the error.
                             auto e = std::unexpected(std::string(what));
                             return PrinterLists{e, e, std::nullopt};
                         },
                         kStatusThread);
}

void PrintersModel::start_scanner_worker() {
    if (scanner_worker_.running()) return;
    // The order counts: watch, note the news, then read. A scanner plugged in during the probe
    // raises the count above the noted one, and next_scan brings the next read forward. The watch
    // is set again each time because the folders it needs may have appeared since.
    scanners_watched_ = backend_->watch_scanners();
    scanner_news_read_ = backends::news(kScannerNews);
    scan_started_ = Clock::now();
    auto b = backend_;
    scanner_worker_.start(
        [b] { return b->scanners(); },
        [](const char* what) { return ScannerResult(std::unexpected(std::string(what))); },
        kScannerThread);
}

void PrintersModel::start_discovery() {
    if (discovery_.running()) return;
    auto b = backend_;
    discovery_.start(
        [b] { return b->discover_driverless(); },
        [](const char* what) { return DiscoveryResult(std::unexpected(std::string(what))); },
        kDiscoveryThread);
}

// One pass of the model. Finished workers are collected first, so that operations and triggers
// meet the newest lists. take_operation comes before run_triggers because it only writes the flag
// that a button would, and the flag can then be carried out in this same pass. settle_handed comes
// last, when it is clear whether that flag started any work.
void PrintersModel::sync(crdt::Document& doc) {
    poll_status();
    poll_scanners();
    poll_discovery();
    poll_call();
    // Cleared before run_triggers, which sets it again for a new press; done after it, the order
    // would depend on the worker already running.
    if (!refreshing() && !scanning()) refresh_asked_ = false;
    // Read again when the followed service says something changed (else after the period), and
    // at once when a service came or went. A missing print service is looked for less often
    // each time (its arrival is announced anyway). Scanners keep their own period.
    const bool missing = unavailable_.has_value();
    // The period matters only when the service is there but not followed. Followed lists wait for
    // news, and a missing service is left to watch_. next_poll has to give a time for each of
    // these cases, or the loop would sleep past it.
    const bool period_over = Clock::now() - last_refresh_ >= timing_.period;
    if ((period_over && !followed() && !missing) || news_due() || watch_.due(missing))
        start_status_worker();
    else if (Clock::now() >= next_scan())
        start_scanner_worker();
    // Operations name queues and jobs: they wait for the first read.
    if (loaded_) take_operation(doc);
    run_triggers(doc);
    settle_handed();
}

// Each list stands alone: one that failed keeps its last items and keys and adds a problem line,
// while the other is replaced. Items and keys change together, since they are matched by index
// everywhere else.
void PrintersModel::poll_status() {
    auto polled = status_worker_.poll();
    if (!polled) return;
    PrinterLists& s = *polled;
    last_refresh_ = Clock::now();
    loaded_ = true;
    list_problems_.clear();
    if (s.unavailable) {
        // Nothing of the print service is known: nothing of it is kept or shown.
        unavailable_ = std::move(s.unavailable);
        queues_.clear();
        jobs_.clear();
        discovered_.clear();
        queue_keys_.clear();
        job_keys_.clear();
        discovered_keys_.clear();
        pending_removal_.reset();
        // A direction left here would outlive its operation and decide a later press of that
        // queue's button.
        enabled_wanted_.clear();
        action_error_.reset();
        show_read_problems();
        return;
    }
    if (unavailable_) {
        unavailable_.reset();
        action_error_.reset();
    }
    if (s.queues) {
        queues_ = std::move(*s.queues);
        queue_keys_ = keys_of(queues_, queue_name);
    } else {
        list_problems_.push_back("Printers: " + s.queues.error());
    }
    if (s.jobs) {
        jobs_ = std::move(*s.jobs);
        job_keys_ = keys_of(jobs_, job_id);
    } else {
        list_problems_.push_back("Jobs: " + s.jobs.error());
    }
    show_read_problems();
}

void PrintersModel::poll_scanners() {
    auto polled = scanner_worker_.poll();
    if (!polled) return;
    ScannerResult& r = *polled;
    last_scan_ = Clock::now();
    // Compared before the old answer is overwritten. Equal lists, or the same error text twice,
    // count as unchanged; the first answer never does, as there is nothing to compare it with. The
    // count lengthens the wait in next_scan, and a different answer sets it back to 0.
    const bool same = scanners_read_ && (r ? !scanner_problem_ && *r == scanners_
                                           : scanner_problem_ == "Scanners: " + r.error());
    scans_unchanged_ = same ? scans_unchanged_ + 1 : 0;
    scanners_read_ = true;
    if (r) {
        scanners_ = std::move(*r);
        scanner_problem_.reset();
    } else {
        scanner_problem_ = "Scanners: " + r.error();
    }
    show_read_problems();
}

// The reads' problems replace the last reads'; a failed action's error stays until the next
// action. A Refresh handed over ends once both its reads have answered.
void PrintersModel::show_read_problems() {
    // Runs after either read answers, so the later of the two finds both workers idle and ends a
    // Refresh. The answer to Refresh carries the reads' problems only, even while the status line
    // shows a failed action's error instead.
    std::optional<std::string> problems;
    auto add = [&](const std::string& p) { problems = (problems ? *problems + " · " : "") + p; };
    for (const auto& p : list_problems_) add(p);
    if (scanner_problem_) add(*scanner_problem_);
    status_ = action_error_ ? action_error_ : problems;
    if (handed_ && std::holds_alternative<P::Refresh>(handed_->op.value) &&
        !status_worker_.running() && !scanner_worker_.running()) {
        report(handed_->key, problems ? Outcome(std::unexpected(*problems))
                                      : Outcome(std::string("Printers refreshed.")));
        handed_.reset();
    }
}

void PrintersModel::poll_discovery() {
    auto polled = discovery_.poll();
    if (!polled) return;
    DiscoveryResult& r = *polled;
    Outcome outcome;
    // Success replaces the printers with their keys and clears the status line. A failure keeps
    // the printers found before, and its text stays in the status line until a read or an action
    // sets that line anew.
    if (r) {
        discovered_ = std::move(*r);
        discovered_keys_ = keys_of(discovered_, printer_id);
        action_error_.reset();
        status_.reset();
        outcome = discovered_.empty()
                      ? std::string("No driverless printers found.")
                      : fmt::format("Found {} driverless printer{}.", discovered_.size(),
                                    discovered_.size() == 1 ? "" : "s");
    } else {
        status_ = r.error();
        outcome = std::unexpected(r.error());
    }
    if (handed_ && std::holds_alternative<P::Discover>(handed_->op.value)) {
        report(handed_->key, outcome);
        handed_.reset();
    }
}

// Turns an operation into the flag its button would raise, so both go through run_triggers. While
// one is handed over no other is taken. Queues and jobs are looked up by name or id in the current
// lists, and one that is gone is answered at once, with no flag written.
void PrintersModel::take_operation(crdt::Document& doc) {
    if (handed_) return;
    auto taken = cells_.take<P>();
    if (!taken) return;
    P op = std::move(*taken);
    const std::string key = operation_status_key(op);
    // This goes for each operation, Refresh and Discover included.
    if (unavailable_) {
        // Nothing to change: the answer is what is missing.
        report(key, std::unexpected(*unavailable_));
        return;
    }

    auto queue = [&](const std::string& name) {
        return key_of(queues_, queue_keys_, name, queue_name);
    };
    auto job = [&](const std::string& id) { return key_of(jobs_, job_keys_, id, job_id); };
    // The callers build control_id even when the target is missing, with an empty key. The check
    // on `target` keeps that id from being written.
    auto write = [&](std::optional<std::string> target, const std::string& control_id,
                     const char* gone) {
        if (!target) {
            report(key, std::unexpected(std::string(gone)));
            return false;
        }
        doc_write::write_bool(doc, control_id, true);
        return true;
    };
    constexpr const char* kNoQueue = "printer queue is no longer available";
    constexpr const char* kNoJob = "print job is no longer available";
    const bool written = std::visit(
        overloaded{
            [&](const P::Refresh&) {
                doc_write::write_bool(doc, control::kRefresh, true);
                return true;
            },
            [&](const P::Discover&) {
                doc_write::write_bool(doc, control::kDiscover, true);
                return true;
            },
            [&](const P::SetDefault& v) {
                auto k = queue(v.name);
                return write(k, printer_control_id(control::kDefault, k.value_or("")), kNoQueue);
            },
            [&](const P::SetEnabled& v) {
                auto k = queue(v.name);
                // The kEnabled flag cannot say which way, so the wanted state waits here until
                // run_triggers takes the flag. Without it, asking to pause a queue that is already
                // paused would resume it.
                if (k) enabled_wanted_[v.name] = v.enabled;
                return write(k, printer_control_id(control::kEnabled, k.value_or("")), kNoQueue);
            },
            [&](const P::Remove& v) {
                // Its caller has confirmed it: removed at once.
                auto k = queue(v.name);
                return write(k, printer_control_id(control::kConfirmRemove, k.value_or("")),
                             kNoQueue);
            },
            [&](const P::CancelJob& v) {
                auto k = job(v.id);
                return write(k, print_job_control_id(control::kCancel, k.value_or("")), kNoJob);
            },
            [&](const P::RetryJob& v) {
                auto k = job(v.id);
                return write(k, print_job_control_id(control::kRetry, k.value_or("")), kNoJob);
            },
        },
        op.value);
    // Remembered only while cells_ still has this operation as the running one. `op` is moved here
    // and not sooner, because the visit above reads it.
    if (written && cells_.running_key() == key) handed_ = Handed{std::move(op), key};
}

// An operation handed over ends: a read answers Refresh and Discover; an action answers the
// others; one that nothing answered completes with what was found.
void PrintersModel::settle_handed() {
    if (!handed_) return;
    // The running operation is no longer this one, so there is nothing left to answer: it is
    // forgotten without a report.
    if (cells_.running_key() != handed_->key) {
        handed_.reset();
        return;
    }
    if (std::holds_alternative<P::Refresh>(handed_->op.value) &&
        (status_worker_.running() || scanner_worker_.running()))
        return;
    if (std::holds_alternative<P::Discover>(handed_->op.value) && discovery_.running()) return;
    // A call for another action holds this back too, as the handed flag may still be waiting in
    // the document behind it.
    if (call_) return;
    cells_.report(handed_->key, std::string("Printer operation completed."));
    handed_.reset();
}

void PrintersModel::run_triggers(crdt::Document& doc) {
    if (take_doc_flag(doc, crdt::ROOT, control::kRefresh)) {
        refresh_asked_ = true;
        start_status_worker(true);
    }
    if (take_doc_flag(doc, crdt::ROOT, control::kDiscover)) start_discovery();
    // Taking a question back changes nothing on the system: it never waits for a call.
    for (std::size_t i = 0; i < queues_.size(); ++i)
        if (take_doc_flag(doc, crdt::ROOT, printer_control_id(control::kKeep, queue_keys_[i])) &&
            pending_removal_ == queues_[i].name)
            pending_removal_.reset();
    // Refresh, Discover and Keep are handled above this line, so a long call does not block them.
    // Below it, each started action returns at once, and flags not yet reached stay for a later
    // pass.
    if (call_) return;  // one call at a time; the other triggers wait in the document

    for (std::size_t i = 0; i < discovered_.size(); ++i) {
        if (!take_doc_flag(doc, crdt::ROOT, printer_control_id(control::kAdd, discovered_keys_[i])))
            continue;
        const DriverlessPrinter p = discovered_[i];
        // Adding has no operation of its own: the window alone offers it.
        start_action(std::nullopt, [p](PrintingBackend& b) { return b.add_driverless(p); });
        return;
    }
    for (std::size_t i = 0; i < queues_.size(); ++i) {
        // Copied, because the worker uses the name while poll_status may replace queues_.
        const std::string name = queues_[i].name;
        const std::string& key = queue_keys_[i];
        if (take_doc_flag(doc, crdt::ROOT, printer_control_id(control::kDefault, key))) {
            start_action(P::SetDefault{name},
                         [name](PrintingBackend& b) { return b.set_default(name); });
            return;
        }
        if (take_doc_flag(doc, crdt::ROOT, printer_control_id(control::kEnabled, key))) {
            // The window's button flips the queue; an operation says which way it wants it.
            bool enable = queues_[i].state == QueueState::Paused;
            // Used once and erased, so the next press of the button flips the queue again.
            if (auto it = enabled_wanted_.find(name); it != enabled_wanted_.end()) {
                enable = it->second;
                enabled_wanted_.erase(it);
            }
            start_action(P::SetEnabled{name, enable}, [name, enable](PrintingBackend& b) {
                return b.set_enabled(name, enable);
            });
            return;
        }
        // This only raises the question; nothing is called, so the loop goes on. If the
        // confirmation is there in the same pass, the next check clears the question and removes
        // the queue.
        if (take_doc_flag(doc, crdt::ROOT, printer_control_id(control::kRemove, key)))
            pending_removal_ = name;
        // Taken without looking at pending_removal_, since take_operation raises this flag
        // directly for a removal that has been confirmed.
        if (take_doc_flag(doc, crdt::ROOT, printer_control_id(control::kConfirmRemove, key))) {
            pending_removal_.reset();
            start_action(P::Remove{name},
                         [name](PrintingBackend& b) { return b.remove_queue(name); });
            return;
        }
    }
    for (std::size_t i = 0; i < jobs_.size(); ++i) {
        const std::string id = jobs_[i].id;
        const std::string& key = job_keys_[i];
        if (take_doc_flag(doc, crdt::ROOT, print_job_control_id(control::kCancel, key))) {
            start_action(P::CancelJob{id}, [id](PrintingBackend& b) { return b.cancel_job(id); });
            return;
        }
        if (take_doc_flag(doc, crdt::ROOT, print_job_control_id(control::kRetry, key))) {
            start_action(P::RetryJob{id}, [id](PrintingBackend& b) { return b.retry_job(id); });
            return;
        }
    }
}

// call_ must be empty here; run_triggers checks that. The closure shares ownership of the backend,
// so the worker can use it for as long as it holds the closure.
void PrintersModel::start_action(const std::optional<PrinterOperation>& op,
                                 std::function<Status(PrintingBackend&)> call) {
    auto b = backend_;
    call_ = std::make_unique<Call>(Call{
        op, panes::Worker<Status>::start(
                [b, call = std::move(call)] { return call(*b); },
                [](const char* what) -> Status { return std::unexpected(std::string(what)); })});
    // A call that answers within call_wait is finished in this same pass; a slower one is left to
    // poll_call in a later sync.
    if (call_->worker.wait_for(timing_.call_wait)) poll_call();
}

void PrintersModel::poll_call() {
    if (!call_ || !call_->worker.ready()) return;
    // Moved out first, so call_ is already empty while the result is handled and the next action
    // is free to start.
    auto call = std::move(call_);
    finish_action(call->op, call->worker.take());
}

// The match is by status key, so a button press that amounts to the running operation answers it
// as well. Adding a printer has no operation and answers none.
void PrintersModel::finish_action(const std::optional<PrinterOperation>& op, const Status& result) {
    // Only the operation this action amounts to is answered by it.
    if (op && running_is(*op)) {
        report(operation_status_key(*op), result
                                              ? Outcome(std::string("Printer operation completed."))
                                              : Outcome(std::unexpected(result.error())));
        handed_.reset();
    }
    if (result)
        action_error_.reset();
    else
        action_error_ = result.error();
    status_ = action_error_;
    // Reads the lists again, whether the action succeeded or not, so the pane shows the state the
    // system is in now.
    start_status_worker();
}

// Text that changes when the tree needs another shape or other lines. A field newly shown in
// cards.cpp belongs here too. Of the status line only its presence counts; its text, like the
// Refresh label, can change without changing the key.
std::string PrintersModel::structure_key() const {
    std::string k =
        fmt::format("{}|{}|{}|{}|{}|{}|", unavailable_.value_or(""), loaded_, discovering(),
                    looking_for_scanners(), pending_removal_.value_or(""), status_.has_value());
    // A missing supply level is written as 255, so "not reported" differs from 0 percent.
    for (const auto& q : queues_) {
        k += fmt::format("q{};{};{};{};{};{};{};", q.name, q.detail.value_or(""), q.is_default,
                         q.accepting_jobs, int(q.state), q.live_details, q.supplies.has_value());
        for (const auto& t : q.other_texts) k += t + ";";
        if (q.supplies)
            for (const auto& s : *q.supplies)
                k += fmt::format("{}={};", s.name, s.level.value_or(255));
        k += "\n";
    }
    // Missing counts become ~0u and a missing state -1, which keeps them apart from a count of 0
    // and from the first state.
    for (const auto& j : jobs_)
        k += fmt::format("j{};{};{};{};{};{};{};{};{}\n", j.id, j.destination, j.first_detail,
                         j.second_detail, j.note, j.impressions_completed.value_or(~0u),
                         j.impressions_total.value_or(~0u), j.size, j.state ? int(*j.state) : -1);
    for (const auto& p : discovered_)
        k += fmt::format("d{};{};{}\n", p.identifier, p.name, p.detail.value_or(""));
    for (const auto& s : scanners_) k += fmt::format("s{};{}\n", s.title, s.line);
    return k;
}

PrintersModel::Clock::time_point PrintersModel::next_scan() const {
    // The wait doubles for each unchanged answer, but only while scanners are watched, since
    // plugging one in then cuts the wait short. With a period of 10 s and a maximum of 60 s, 0, 1,
    // 2 and 3 unchanged answers wait 10, 20, 40 and 60 s.
    auto wait = timing_.scanner_period;
    if (scanners_watched_)
        for (int i = 0; i < scans_unchanged_ && wait < timing_.scanner_period_max; ++i) wait *= 2;
    // The outer max makes scanner_period the lower bound, even if the maximum is set below it.
    auto at =
        last_scan_ + std::max(std::min(wait, timing_.scanner_period_max), timing_.scanner_period);
    // A scanner came or went: read once the news waited out its gap after the last read.
    if (backends::news(kScannerNews) != scanner_news_read_)
        at = std::min(at, scan_started_ + panes::ServiceWatch::kNewsGap);
    return at;
}

// Any difference in the count is news, however many changes it stands for. The gap runs from the
// start of the last read, so a burst of changes leads to one read per gap.
bool PrintersModel::news_due() const {
    return news_->load() != news_read_ &&
           (!news_read_at_ || Clock::now() - *news_read_at_ >= panes::ServiceWatch::kNewsGap);
}

// The time until sync next has something to do by the clock; no value means that only a wake is
// awaited. It mirrors the conditions in sync, so a change to one needs the same change in the
// other.
std::optional<std::chrono::milliseconds> PrintersModel::next_poll() const {
    using std::chrono::milliseconds;
    const auto until = [](Clock::time_point at) {
        // Rounded up, because a loop woken a fraction early would find nothing due and come
        // straight back. A moment already past gives 0.
        return std::max(std::chrono::ceil<milliseconds>(at - Clock::now()), milliseconds(0));
    };
    // A worker wakes the loop when it answers (the scanners' probe takes seconds): while one
    // runs nothing is due on its account, and the lists' next read counts from their answer.
    std::optional<milliseconds> due;
    // Keeps the earliest of the times offered; the first one offered is taken as it is.
    const auto at = [&](milliseconds d) { due = std::min(due.value_or(d), d); };
    if (!scanner_worker_.running()) at(until(next_scan()));
    if (status_worker_.running()) return due;
    // Followed: news wakes the loop, and waits out its gap after the last read.
    const bool missing = unavailable_.has_value();
    if (!followed() && !missing) at(until(last_refresh_ + timing_.period));
    if (missing)
        if (const auto back = watch_.next(true, true)) at(*back);
    // This news has already sent its wake, and no other may follow, so the end of the gap must be
    // given as a time.
    if (news_->load() != news_read_)
        at(news_read_at_ ? until(*news_read_at_ + panes::ServiceWatch::kNewsGap) : milliseconds(0));
    return due;
}

}  // namespace settings::sections::printers
