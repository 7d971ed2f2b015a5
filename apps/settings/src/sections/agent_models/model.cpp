// The Agent Models model: the service's reads and the one command at a time, the operations
// handed over, the buttons' triggers, and the provider reads and changes.

#include "sections/agent_models/model.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "safewrite/stamp.h"
#include "sections/agent_models/providers.h"
#include "sections/agent_models/resources.h"
#include "settings/control_document.h"
#include "textutil/textutil.hpp"
#include "vyrn_model_gateway/gateway.hpp"
#include "vyrn_rt/watchdog.h"

namespace settings::sections::agent_models {

using vyrn_ui::widget::SharedTextBuffer;
using vyrn_ui::widget::TextBuffer;
using M = AgentModelOperation;
using Status = LocalModelBackend::Status;

// One model-manager command under way, and what its outcome answers.
struct AgentModelsModel::Call {
    // Keys the report of the outcome. When empty, a failure shows only in the notice and a success
    // is reported to no one.
    std::optional<AgentModelOperation> op;
    std::string failure_prefix;
    std::string success;
    panes::Worker<Status> worker;
};

// What the provider buttons' workers share with the model: the buffers, and the messages and
// count of the workers still running. Lives as long as the longest of them.
struct AgentModelsModel::Shared {
    // Guards the maps, the messages and the count. The text in a buffer has its own mutex; where
    // both are needed, as in the model's destructor, this one is taken first.
    std::mutex mutex;
    std::map<std::string, ProviderForm> forms;
    std::map<std::string, SharedTextBuffer> keys;
    std::vector<std::string> messages;
    // Raised before a worker starts and lowered in the same locked step that adds its message, so
    // work is visible as running or as an untaken message until sync takes it.
    int running = 0;
};

namespace {

// A text that is only compared for equality with an earlier one, to notice that the provider file
// changed. Without a path it stays "none", so no change is seen.
std::string provider_file_stamp() {
    auto path = modelhosts::ProviderConfig::path();
    if (!path) return "none";
    return safewrite::stamp_text(safewrite::file_stamp(*path));
}

// Runs on a worker and touches nothing of the model; the whole view is handed back at once. A
// configuration that fails to load gives its error text and an empty key map.
ProvidersView read_providers() {
    vyrn_rt::ServiceCall marker("files", "model providers and vault");
    ProvidersView view{std::unexpected(std::string()), {}};
    auto config = modelhosts::ProviderConfig::load_checked();
    if (!config) {
        view.config = std::unexpected(config.error().text());
        return view;
    }
    for (const auto& p : config->profiles) {
        // Providers on this device get no entry in key_stored. Readers of the map take a missing
        // entry as no key, so saving such a provider does not ask about a move.
        if (p.locality == modelhosts::ProviderLocality::this_device) continue;
        // A vault that cannot be read counts as no key stored.
        auto stored = vyrn_model_gateway::secret_configured(p.id);
        view.key_stored[p.id] = stored && *stored;
    }
    view.config = std::move(*config);
    return view;
}

// Fits a label into the middle of a sentence: "Downloading" becomes "downloading". Only a leading
// ASCII capital changes; an empty text comes back empty.
std::string lower_first(std::string_view s) {
    std::string out(s);
    if (!out.empty() && out[0] >= 'A' && out[0] <= 'Z') out[0] = char(out[0] - 'A' + 'a');
    return out;
}

}  // namespace

AgentModelsModel::AgentModelsModel(std::shared_ptr<LocalModelBackend> backend,
                                   bool register_endpoints, Timing timing)
    : backend_(std::move(backend)),
      register_endpoints_(register_endpoints),
      timing_(timing),
      last_refresh_(Clock::now()),
      shared_(std::make_shared<Shared>()) {
    // Publishes this pane with no snapshot yet; poll_read replaces that with the first result, be
    // it a snapshot or an error.
    publish_pane_snapshot(this, std::nullopt);
    // Taken before the read starts: a write that lands during the read then gives a different
    // stamp, and watch_provider_file asks for another read. Taken afterwards, such a write could
    // go unseen.
    provider_file_stamp_ = provider_file_stamp();
    start_providers_read();
    start_read();
    // A quick service and provider file are shown at once; a slow one shows its progress.
    const auto until = Clock::now() + timing_.first_wait;
    // Both waits share one deadline, so construction waits about first_wait in total and not twice
    // that. What has not answered by then is picked up by a later sync.
    if (read_.wait_until(until)) poll_read();
    if (providers_read_.wait_until(until)) poll_providers();
}

// Workers may still be running here. They hold the backend and the shared state through their own
// pointers, never the model itself, so they can finish after it is gone.
AgentModelsModel::~AgentModelsModel() {
    withdraw_pane_snapshot(this);
    // Typed keys do not outlive the pane; the buffers go later with the last worker.
    std::lock_guard lock(shared_->mutex);
    for (auto& [id, key] : shared_->keys) {
        std::lock_guard key_lock(key->mutex);
        vyrn_ui::widget::secure_wipe(key->text);
    }
}

// Starts at most one snapshot read; a call during a running one does nothing. The worker gets
// copies of the backend pointer and the flag, because it may outlive the model.
void AgentModelsModel::start_read() {
    if (read_.running()) return;
    auto backend = backend_;
    const bool register_endpoints = register_endpoints_;
    read_.start(
        [backend, register_endpoints]() -> SnapshotRead {
            auto read = backend->snapshot();
            // Only a snapshot that was read tells which endpoints run.
            if (read && register_endpoints) register_local_endpoints(read->models);
            return read;
        },
        [](const char* what) { return SnapshotRead(std::unexpected(std::string(what))); },
        "vyrn-models-read");
}

// Takes in a finished snapshot read, if there is one. After a failure snapshot_ keeps the last
// good contents, so the models stay listed while the service is marked unavailable.
void AgentModelsModel::poll_read() {
    auto polled = read_.poll();
    if (!polled) return;
    SnapshotRead& read = *polled;
    last_refresh_ = Clock::now();
    const bool first = !loaded_;
    // Set after a failed read as well: operations waiting in take_operation are then answered, if
    // only with "not installed", instead of waiting for a service that does not respond.
    loaded_ = true;
    if (read) {
        snapshot_ = std::move(*read);
        service_available_ = true;
        notice_.reset();
        unavailable_reason_.reset();
        // An open setup question belongs to one package. If the manager now recommends another or
        // none, the question is dropped, so that a later confirmation cannot install something the
        // person was not asked about.
        if (pending_setup_ &&
            (!snapshot_.recommendation || snapshot_.recommendation->id != *pending_setup_))
            pending_setup_.reset();
        // A model that has gone from the list needs no removal question any more. One that is
        // still installed keeps its question across refreshes.
        if (pending_removal_ && !find_model(snapshot_, *pending_removal_)) pending_removal_.reset();
        publish_pane_snapshot(this, snapshot_);
    } else {
        service_available_ = false;
        unavailable_reason_ = read.error();
        notice_ = first ? fmt::format(
                              "The local model service is unavailable ({}). Install or start "
                              "vyrn-model-manager to inspect hardware, install models, or manage "
                              "local model lifecycle.",
                              read.error())
                        : fmt::format("Could not refresh local models: {}", read.error());
        publish_pane_snapshot(this, SnapshotRead(std::unexpected(read.error())));
    }
    // The local provider may have been written by the read.
    if (register_endpoints_) watch_provider_file();
}

// Requests made during a read are merged: three changes while one read runs set the same flag and
// lead to one more read, which begins after all three.
void AgentModelsModel::start_providers_read() {
    if (providers_read_.running()) {
        providers_stale_ = true;  // read again once this read answers
        return;
    }
    providers_stale_ = false;
    providers_read_.start(read_providers, [](const char* what) {
        return ProvidersView{std::unexpected(std::string(what)), {}};
    });
}

// Replaces the whole view, with an error too if the read failed. If a change came in meanwhile,
// the next read starts at once and providers_current stays false until that one has answered.
void AgentModelsModel::poll_providers() {
    auto polled = providers_read_.poll();
    if (!polled) return;
    providers_ = std::move(*polled);
    if (providers_stale_) start_providers_read();
}

void AgentModelsModel::watch_provider_file() {
    std::string stamp = provider_file_stamp();
    if (stamp == provider_file_stamp_) return;
    // Stored before the read is started, so each change of the file asks for one read and not for
    // one at every sync.
    provider_file_stamp_ = std::move(stamp);
    start_providers_read();
}

bool AgentModelsModel::provider_work_running() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->running > 0;
}

// True only if the view reflects all provider work known here: no read running or due, no worker
// busy, and no message left that sync has yet to answer with a read. The count and the messages
// are checked under one lock, since a finishing worker changes both together.
bool AgentModelsModel::providers_current() const {
    if (providers_read_.running() || providers_stale_ || !providers_) return false;
    std::lock_guard lock(shared_->mutex);
    return shared_->running == 0 && shared_->messages.empty();
}

// One turn of the model. Finished work is taken in first, so that what is started afterwards acts
// on the newest state: a command that has just ended frees call_ for the next operation or button
// in the same turn.
void AgentModelsModel::sync(crdt::Document& doc) {
    poll_read();
    poll_call();
    poll_providers();
    {
        std::vector<std::string> messages;
        {
            std::lock_guard lock(shared_->mutex);
            // Swapped out so that the lock is released before anything is started. If several
            // workers finished since the last turn, only the last message is shown, and one read
            // covers them all.
            messages.swap(shared_->messages);
        }
        if (!messages.empty()) {
            provider_notice_ = messages.back();
            start_providers_read();  // a key or the details changed
        }
    }
    watch_provider_file();
    // The waiting id is cleared before the call, because save_provider_details may set it again.
    // After a message in this same turn the read just started keeps providers_current false, so
    // the save waits for the fresh view.
    if (save_waiting_ && providers_current())
        save_provider_details(*std::exchange(save_waiting_, std::nullopt));
    // Operations name models and the recommendation: they wait for the first read, and for the
    // command under way.
    if (loaded_ && !call_ && !read_.running()) take_operation();
    // Operations go before buttons: if take_operation has started a command, the presses are left
    // alone until it ends.
    if (!call_) run_triggers(doc);
    // Repeated reads happen only while a download, installation or staging is under way. The
    // interval counts from the last answer, failed or not, so a slow read is not followed by
    // another at once.
    if (!read_.running() && !call_ && loaded_ && has_pending_local_work(snapshot_) &&
        Clock::now() - last_refresh_ >= timing_.refresh)
        start_read();
}

void AgentModelsModel::report(const AgentModelOperation& op, const Outcome& outcome) {
    cells_.report(operation_status_key(op), outcome);
}

// For an operation refused before any command starts: the same text goes to the pane's notice and
// to the operation's caller.
void AgentModelsModel::fail_operation(const AgentModelOperation& op, std::string message) {
    notice_ = message;
    report(op, std::unexpected(std::move(message)));
}

// Takes at most one operation and either refuses it with a reason or starts its command. The
// checks run against the latest snapshot, which may differ from the one the caller saw.
void AgentModelsModel::take_operation() {
    auto taken = cells_.take<AgentModelOperation>();
    if (!taken) return;
    const AgentModelOperation op = std::move(*taken);
    // An operation whose caller has gone is not carried out.
    if (!cells_.running(operation_status_key(op))) return;

    if (std::holds_alternative<M::StageAccelerator>(op.value)) {
        start_call(op, "Requesting accelerator setup…", "Accelerator setup could not start: ",
                   "Accelerator setup request accepted by the local model manager",
                   [](LocalModelBackend& b) { return b.stage_accelerator(); });
        return;
    }
    if (auto* install = std::get_if<M::Install>(&op.value)) {
        const auto& rec = snapshot_.recommendation;
        // Both id and revision must match, so a caller that saw an older recommendation is
        // refused. What gets installed is the package from the snapshot; the operation supplies
        // only the two values compared here.
        if (!rec || rec->id != install->id || rec->revision != install->revision) {
            fail_operation(op,
                           "Installation could not start: the package is not the one "
                           "recommended for this device");
            return;
        }
        install_recommendation();
        return;
    }
    struct Wanted {
        std::string id;
        ModelAction action;
        std::optional<std::string> revision;
    };
    // Brings the four operations on an installed model into one shape, so that the checks below
    // are written once. Only Retry carries a revision; for the others that check is skipped.
    const Wanted wanted = std::visit(
        [](const auto& v) -> Wanted {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, M::Start>) return {v.id, ModelAction::Start, {}};
            if constexpr (std::is_same_v<T, M::Stop>) return {v.id, ModelAction::Stop, {}};
            if constexpr (std::is_same_v<T, M::Retry>)
                return {v.id, ModelAction::Retry, v.revision};
            if constexpr (std::is_same_v<T, M::Remove>) return {v.id, ModelAction::Remove, {}};
            return {{}, ModelAction::Start, {}};  // the two above returned already
        },
        op.value);
    const std::string failed = fmt::format("{} failed: ", action_label(wanted.action));
    const InstalledLocalModel* model = find_model(snapshot_, wanted.id);
    if (!model) {
        fail_operation(op, failed + "the local model is not installed");
        return;
    }
    // The same list decides which buttons are handled in run_triggers, so an operation can do no
    // more than a button could in the model's present phase.
    const auto offered = offered_actions(model->phase);
    if (std::find(offered.begin(), offered.end(), wanted.action) == offered.end()) {
        fail_operation(op, failed + fmt::format("not offered while the model is {}",
                                                lower_first(status_label(model->phase))));
        return;
    }
    // A retry installs the package held in the snapshot. If its revision is no longer the one the
    // caller named, going ahead would install something else than was asked for.
    if (wanted.revision && *wanted.revision != model->package.revision) {
        fail_operation(op, failed + "the installed revision has changed; refresh and try again");
        return;
    }
    // Its caller has confirmed it: a removal needs no second press.
    const InstalledLocalModel copy = *model;
    act_on_model(copy, wanted.action, true);
}

// Needs a recommendation to be present; both callers check that first. The package is copied into
// the worker, because a read that finishes meanwhile may replace the snapshot.
void AgentModelsModel::install_recommendation() {
    const LocalModelPackage package = *snapshot_.recommendation;
    pending_setup_.reset();
    start_call(M::Install{package.id, package.revision},
               fmt::format("Requesting the download of {}…", package.name),
               "Installation could not start: ",
               "Model installation request accepted by the local model manager",
               [package](LocalModelBackend& b) { return b.install(package); });
}

// The common path of buttons and operations. Each command started here carries an operation value,
// so a button press reports its outcome under that operation's status key as well. The workers
// capture the id or the package by value.
void AgentModelsModel::act_on_model(const InstalledLocalModel& model, ModelAction action,
                                    bool confirmed) {
    const std::string id = model.package.id;
    const std::string label(action_label(action));
    const std::string failure = label + " failed: ";
    const std::string success = label + " request accepted by the local model manager";
    const std::string& name = model.package.name;
    switch (action) {
        case ModelAction::Start:
            start_call(M::Start{id}, fmt::format("Starting {}…", name), failure, success,
                       [id](LocalModelBackend& b) { return b.start(id); });
            return;
        case ModelAction::Stop:
            start_call(M::Stop{id}, fmt::format("Stopping {}…", name), failure, success,
                       [id](LocalModelBackend& b) { return b.stop(id); });
            return;
        case ModelAction::Retry: {
            const LocalModelPackage package = model.package;
            // There is no separate retry command: the model's own package is installed again,
            // whatever is recommended at the moment.
            start_call(M::Retry{id, package.revision}, fmt::format("Retrying {}…", name), failure,
                       success, [package](LocalModelBackend& b) { return b.install(package); });
            return;
        }
        case ModelAction::Remove:
            // The first press only asks, and a second press for the same model removes. With a
            // question open for model A, a press for model B moves the question to B and removes
            // neither.
            if (!confirmed && pending_removal_ != id) {
                pending_removal_ = id;
                notice_ = fmt::format(
                    "Remove {}? This deletes its {} local snapshot. Tasks and workspace data are "
                    "unchanged.",
                    name, size_text(model.package.installed_bytes));
                return;
            }
            pending_removal_.reset();
            start_call(M::Remove{id}, fmt::format("Removing {}…", name), failure, success,
                       [id](LocalModelBackend& b) { return b.remove(id); });
            return;
    }
}

// Turns button flags in the document into actions. At most one command starts per call, and each
// branch that starts one returns at once.
void AgentModelsModel::run_triggers(crdt::Document& doc) {
    if (take_doc_flag(doc, crdt::ROOT, control::kAcceleratorSetup)) {
        start_call(M::StageAccelerator{}, "Requesting accelerator setup…",
                   "Accelerator setup could not start: ",
                   "Accelerator setup request accepted by the local model manager",
                   [](LocalModelBackend& b) { return b.stage_accelerator(); });
        return;
    }
    // The flag is taken before the recommendation is looked at, so a press made while nothing is
    // recommended is used up and does not open a question later.
    if (take_doc_flag(doc, crdt::ROOT, control::kSetup) && snapshot_.recommendation)
        pending_setup_ = snapshot_.recommendation->id;
    // Handled after setup and before confirm: if cancel is found in the same turn as either of
    // them, cancel wins and nothing is installed.
    if (take_doc_flag(doc, crdt::ROOT, control::kCancel)) pending_setup_.reset();
    if (take_doc_flag(doc, crdt::ROOT, control::kKeep) && pending_removal_) {
        pending_removal_.reset();
        notice_ = "Nothing was removed.";
    }
    // Confirming works only while the question is open for the package recommended now; without an
    // open question the press has no effect.
    if (take_doc_flag(doc, crdt::ROOT, control::kConfirm) && snapshot_.recommendation &&
        pending_setup_ == snapshot_.recommendation->id) {
        install_recommendation();
        return;
    }
    // A copy: a finished command may replace the snapshot.
    const std::vector<InstalledLocalModel> models = snapshot_.models;
    for (const auto& m : models)
        for (ModelAction a : offered_actions(m.phase)) {
            // A removal's first press starts no command, so the loop goes on to the remaining
            // buttons after it.
            if (!take_doc_flag(doc, crdt::ROOT, model_action_key(m.package.id, a))) continue;
            act_on_model(m, a, false);
            if (call_) return;  // one command at a time; other presses wait in the document
        }
}

// Call only while call_ is empty, as sync makes sure; replacing a running command would lose its
// outcome. The function runs on a worker with its own hold on the backend and must not use the
// model.
void AgentModelsModel::start_call(std::optional<AgentModelOperation> op, std::string activity,
                                  std::string failure_prefix, std::string success,
                                  std::function<Status(LocalModelBackend&)> fn) {
    auto backend = backend_;
    activity_ = std::move(activity);
    call_ = std::make_unique<Call>(
        Call{std::move(op), std::move(failure_prefix), std::move(success),
             panes::Worker<Status>::start(
                 [backend, fn = std::move(fn)] { return fn(*backend); },
                 [](const char* what) -> Status { return std::unexpected(std::string(what)); },
                 "vyrn-models-cmd")});
}

void AgentModelsModel::poll_call() {
    if (!call_ || !call_->worker.ready()) return;
    // Moved out first, so call_ is already empty when this returns and the same sync can start the
    // next command.
    auto call = std::move(call_);
    activity_.reset();
    const Status result = call->worker.take();
    // A failed command starts no read of its own; a read that succeeds would clear the notice just
    // set.
    if (!result) {
        std::string message = call->failure_prefix + result.error();
        notice_ = message;
        if (call->op) report(*call->op, std::unexpected(std::move(message)));
        return;
    }
    if (call->op) report(*call->op, call->success);
    // What the command changed shows with the next read.
    start_read();
}

// Joins the state into one text, so that two states can be compared as strings. Of the notice only
// its presence counts, not its wording, and of a provider's models only their number.
std::string AgentModelsModel::structure_key() const {
    std::string k =
        fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|", loaded_, service_available_, notice_.has_value(),
                    pending_setup_.value_or(""), pending_removal_.value_or(""),
                    activity_.value_or(""), provider_notice_.value_or(""),
                    pending_move_ ? pending_move_->provider_id + ">" + pending_move_->to : "");
    const auto& h = snapshot_.hardware;
    // 65535, the largest value the 16-bit sizes can hold, stands for a size that is not known,
    // which keeps it apart from a real 0.
    k += fmt::format("h{};{};{};{};{};{}\n", int(h.fit), h.memory_gib, h.accelerator,
                     h.accelerator_memory_gib.value_or(0xffff), h.free_storage_gib.value_or(0xffff),
                     h.reason);
    auto package = [](const LocalModelPackage& p) {
        return fmt::format("{};{};{};{};{};{};{};{};{};{};{}", p.id, p.name, p.description,
                           p.source, p.revision, p.license, p.license_url, p.download_bytes,
                           p.installed_bytes, p.vision, p.face_recognition);
    };
    if (snapshot_.recommendation) k += "r" + package(*snapshot_.recommendation) + "\n";
    for (const auto& m : snapshot_.models) {
        const auto& ph = m.phase;
        // A missing percent is written as 255, outside the range of 0 to 100, so it differs from a
        // real 0. Adding 0 widens the 8-bit value to int.
        k += fmt::format("m{}|{};{};{};{};{};{};{}\n", package(m.package), int(ph.state),
                         ph.downloaded_bytes, ph.total_bytes, ph.percent.value_or(255) + 0,
                         ph.message, ph.running, ph.endpoint ? ph.endpoint->url : "");
    }
    if (const auto& a = snapshot_.accelerator_setup)
        k += fmt::format("a{};{};{}\n", a->boot_pack_id, int(a->state), a->message);
    if (providers_) {
        if (!providers_->config) {
            k += "p!" + providers_->config.error();
        } else {
            const auto& c = *providers_->config;
            k += "p" + c.default_provider.value_or("") + "\n";
            for (const auto& p : c.profiles) {
                k += fmt::format("{};{};{};{};{};{};{};{};", p.id, p.label, p.endpoint,
                                 int(p.protocol), p.enabled, int(p.locality),
                                 p.selected_model.value_or(""), p.models.size());
                auto stored = providers_->key_stored.find(p.id);
                // Only whether a key is stored enters the text, never the key. A provider missing
                // from the map counts as having none.
                k += stored != providers_->key_stored.end() && stored->second ? "k\n" : "-\n";
            }
        }
    }
    return k;
}

// How long the caller may wait before the next sync: 50 ms while any worker is busy, otherwise the
// time until the next refresh is due, or none if nothing is pending.
std::optional<std::chrono::milliseconds> AgentModelsModel::next_poll() const {
    using std::chrono::milliseconds;
    if (read_.running() || call_ || providers_read_.running() || provider_work_running())
        return milliseconds(50);
    if (loaded_ && has_pending_local_work(snapshot_)) {
        const auto due = std::chrono::duration_cast<milliseconds>(last_refresh_ + timing_.refresh -
                                                                  Clock::now());
        // With a refresh interval of 2000 ms and the last answer 1500 ms ago this gives 500 ms.
        // After 2300 ms the difference is -300, which becomes 0: sync at once.
        return std::max(due, milliseconds(0));
    }
    return std::nullopt;
}

// The first call for a provider creates its buffers and fills them from the view; later calls
// return the same ones. Text being edited is therefore not overwritten when the providers are read
// again.
ProviderForm AgentModelsModel::form_buffers(const std::string& provider_id) {
    std::lock_guard lock(shared_->mutex);
    auto it = shared_->forms.find(provider_id);
    if (it != shared_->forms.end()) return it->second;
    ProviderForm form{std::make_shared<TextBuffer>(), std::make_shared<TextBuffer>(),
                      std::make_shared<TextBuffer>()};
    if (providers_ && providers_->config)
        if (const auto* p = providers_->config->find(provider_id)) {
            // Written without the buffers' own locks, since nothing else can hold these new
            // buffers yet.
            form.label->text = p->label;
            form.endpoint->text = p->endpoint;
            form.model->text = p->selected_model.value_or("");
        }
    shared_->forms.emplace(provider_id, form);
    return form;
}

// Starts empty even if a key is stored, as the stored key is not read back. The map entry is
// created as a null pointer and filled on first use.
SharedTextBuffer AgentModelsModel::api_key_buffer(const std::string& provider_id) {
    std::lock_guard lock(shared_->mutex);
    auto& key = shared_->keys[provider_id];
    if (!key) key = std::make_shared<TextBuffer>();
    return key;
}

namespace {

// Runs `work` on a worker; its message is handed to the model through `shared`.
template <class SharedState>
void run_provider_work(const std::shared_ptr<SharedState>& shared,
                       std::function<std::string()> work) {
    {
        // Counted on the calling thread before the worker exists, so providers_current is false
        // from the moment this function returns.
        std::lock_guard lock(shared->mutex);
        ++shared->running;
    }
    // Used for success and failure alike, so the count always comes back down. The captured
    // pointer keeps the shared state alive after the model has gone; the returned 0 merely gives
    // the worker a result type.
    auto deliver = [shared](std::string message) {
        std::lock_guard lock(shared->mutex);
        --shared->running;
        shared->messages.push_back(std::move(message));
        return 0;
    };
    // The worker's handle is not kept: the message comes back through `shared`.
    panes::Worker<int>::start(
        [work = std::move(work), deliver] {
            std::string message;
            {
                vyrn_rt::ServiceCall marker("files", "model providers and vault");
                message = work();
            }
            return deliver(std::move(message));
        },
        [deliver](const char* what) { return deliver(what); }, "vyrn-providers");
}

}  // namespace

// Saves the form's details, unless the view is out of date or the host question must come first.
// Only one waiting save is kept, the latest, and sync calls this again once the view is current.
void AgentModelsModel::save_provider_details(const std::string& provider_id) {
    // Right after a change the view may still show the endpoint and key from before it: a
    // host that did not move would be asked about, and a key just stored could go unasked.
    if (!providers_current()) {
        save_waiting_ = provider_id;
        return;
    }
    const ProviderForm form = form_buffers(provider_id);
    const std::string endpoint = form.endpoint->get();
    // A key stored for this provider was given for its current host: before it is dropped for
    // another host, the person is told and chooses.
    if (providers_ && providers_->config) {
        const auto* profile = providers_->config->find(provider_id);
        auto stored = providers_->key_stored.find(provider_id);
        if (profile && stored != providers_->key_stored.end() && stored->second) {
            // A value means the typed endpoint lies on another host than the saved one. Nothing is
            // written then; the question stays open until finish_move or cancel_move answers it.
            if (auto to = moved_host(profile->endpoint, endpoint)) {
                pending_move_ = EndpointMove{provider_id, endpoint_host(profile->endpoint), *to};
                return;
            }
        }
    }
    pending_move_.reset();
    save_details(provider_id, KeyOnMove::Drop);
}

void AgentModelsModel::finish_move(KeyOnMove key) {
    if (!pending_move_) return;
    // Copied before the reset, which destroys the text it comes from.
    const std::string provider_id = pending_move_->provider_id;
    pending_move_.reset();
    save_details(provider_id, key);
}

void AgentModelsModel::cancel_move() {
    if (!pending_move_) return;
    pending_move_.reset();
    provider_notice_ = "Provider details were not saved; the API key stays.";
}

// Reads the form on the calling thread and gives the worker copies, so typing during the save does
// not affect it. The result comes back as a message that sync shows and follows with a fresh read.
void AgentModelsModel::save_details(const std::string& provider_id, KeyOnMove key) {
    const ProviderForm form = form_buffers(provider_id);
    const std::string label = form.label->get();
    const std::string endpoint = form.endpoint->get();
    const std::string model = form.model->get();
    run_provider_work(shared_, [provider_id, label, endpoint, model, key]() -> std::string {
        std::optional<std::string> chosen;
        // An empty or white-space model field is passed on as no model chosen, not as a blank
        // name.
        if (!textutil::is_blank(model)) chosen = model;
        auto done = run_provider_operation(
            AgentProviderOperation::SetDetails{provider_id, label, endpoint, chosen},
            BlankDetails::Stored, key);
        if (!done) return "Provider details were not saved: " + done.error();
        return "Provider details saved.";
    });
}

void AgentModelsModel::store_provider_api_key(const std::string& provider_id) {
    const SharedTextBuffer field = api_key_buffer(provider_id);
    // The key leaves the field at once, into a holder that wipes it when it goes; nothing else
    // keeps a copy.
    auto holder = std::make_shared<TextBuffer>();
    {
        // Swapping leaves the field empty for the person at once. Short strings are stored inside
        // the string object itself, so characters may remain there after the swap; the wipe deals
        // with those.
        std::lock_guard lock(field->mutex);
        holder->text.swap(field->text);
        vyrn_ui::widget::secure_wipe(field->text);
    }
    // The worker's function captures a pointer to the holder and not the key itself, so copying
    // the function does not copy the key.
    run_provider_work(shared_, [provider_id, holder]() -> std::string {
        std::string key;
        {
            std::lock_guard lock(holder->mutex);
            key.swap(holder->text);
            vyrn_ui::widget::secure_wipe(holder->text);
        }
        auto stored = vyrn_model_gateway::set_api_key(provider_id, std::move(key));
        vyrn_ui::widget::secure_wipe(key);  // what a short key leaves in place when moved
        if (!stored) return "API key was not saved: " + stored.error().display();
        return "API key saved in the Vyrn vault.";
    });
}

// Works through the vault alone and leaves the provider's details as they are. The message makes
// sync read the providers again, which brings key_stored up to date.
void AgentModelsModel::remove_provider_api_key(const std::string& provider_id) {
    run_provider_work(shared_, [provider_id]() -> std::string {
        auto removed = vyrn_model_gateway::remove_api_key(provider_id);
        if (!removed) return "API key was not removed: " + removed.error().display();
        return "API key removed from the Vyrn vault.";
    });
}

}  // namespace settings::sections::agent_models
