// The Storage model: the local scan, the synced-storage snapshot and eviction, the cache
// cleanup and the two tools, each on a worker; a handed-over operation is written into the
// document as its button would write it, so one path carries out both.

#include "sections/storage/model.h"

#include <fmt/format.h>

#include <numeric>
#include <utility>

#include "settings/control_document.h"
#include "sysbridge/tool_intent.hpp"
#include "textutil/textutil.hpp"
#include "vyrn_ui/format.h"
#include "vyrn_ui/widget/control.h"

namespace settings::sections::storage {

namespace doc_write = vyrn_ui::widget::control_doc;
using S = StorageOperation;

namespace {

// Runs slow storage work on workers and brings the results back into the model's own fields when
// sync polls them, so the cards read state that changes on the polling side alone. A sync first
// collects finished work, then turns a handed-over operation into a document flag, then takes the
// flags and starts what they ask for. Operations end in finish, which sets the status line and
// reports the outcome. A successful cleanup brings a new scan with it, and an answered eviction
// requests a new synced snapshot, so the figures follow the change.
constexpr const char* kSnapshotLost = "Sync storage service ended unexpectedly.";
constexpr const char* kNoSynced = "No reclaimable synced files are available.";
constexpr const char* kNoCache = "No reclaimable application cache is available.";

// Maps an operation to the document key its button writes. The last return serves whatever the
// three tests did not match, which is OpenBackups; a further kind of operation needs a test of its
// own, or it would open Backups.
std::string_view trigger_of(const StorageOperation& op) {
    return std::visit(
        [](const auto& v) -> std::string_view {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, S::CleanupCaches>) return control::kCleanup;
            if constexpr (std::is_same_v<V, S::FreeSyncedFiles>) return control::kFree;
            if constexpr (std::is_same_v<V, S::OpenDisks>) return control::kOpenDisks;
            return control::kOpenBackups;
        },
        op.value);
}

}  // namespace

// Keeps the operation beside its worker, so that when the answer arrives the outcome is reported
// under the operation that asked for it.
struct StorageModel::ToolCall {
    StorageOperation op;
    panes::Worker<std::expected<void, std::string>> worker;
};

std::string_view storage_category_label(StorageCategory category) {
    switch (category) {
        case StorageCategory::InstalledApps:
            return "Installed apps";
        case StorageCategory::AppData:
            return "App data";
        case StorageCategory::Cache:
            return "Cache";
        case StorageCategory::SyncedFiles:
            return "Synced files";
    }
    // Reached only by a value outside the enumerators above; it keeps the function from ending
    // without a result.
    return "Cache";
}

// The order of tests matters: 3 freed and 2 queued gives the combined sentence, 0 freed and 2
// queued gives the one that claims no free space yet, and with nothing queued the last sentence is
// used, even for 0 files.
std::string eviction_message(const EvictionReport& r) {
    const std::string freed = vyrn_ui::format::bytes_si(r.freed_bytes);
    if (r.queued_files > 0 && r.freed_files > 0)
        return fmt::format(
            "Freed {} from {} synced file(s); {} more queued for verified background reclamation.",
            freed, r.freed_files, r.queued_files);
    if (r.queued_files > 0)
        return fmt::format(
            "{} synced file(s) queued for verified background reclamation; nothing is counted as "
            "free until GC confirms it.",
            r.queued_files);
    return fmt::format("Freed {} from {} synced files.", freed, r.freed_files);
}

std::string cache_item_label(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    // The name is also empty when the path ends in a separator, and such a row would have no label
    // at all.
    if (name.empty() || !textutil::is_utf8(name)) return "Cache item";
    return name;
}

LocalScan scan_local(const StorageRoots& roots) {
    LocalScan s;
    s.snapshot = sessionrules::storage::scan_storage(roots);
    if (roots.app_cache_dir)
        if (auto p = sessionrules::storage::preview_cache_cleanup(*roots.app_cache_dir)) {
            // The desktop's own folder holds the icon shapes this window draws from: removed,
            // they are written again at the next frame, so they are nothing to reclaim.
            std::erase_if(p->items, [&](const auto& item) {
                // Runs once per item, so each removed size is subtracted once and the total keeps
                // matching the items left: 500 in all with a "vyrn" folder of 300 becomes 200. If
                // that folder was the sole item, the preview remains but is empty, which is why
                // users of it test its items too.
                if (item.path.filename() != "vyrn") return false;
                p->total -= item.size;
                return true;
            });
            s.preview = std::move(*p);
        }
    return s;
}

// Both jobs are started before the wait, so the synced snapshot makes progress during it. If the
// scan misses the bound, the model starts unscanned and a later sync adopts the result.
StorageModel::StorageModel(StorageRoots roots, Timing timing)
    : roots_(std::move(roots)), timing_(timing) {
    start_scan();
    start_synced_snapshot();
    if (scan_.wait_for(timing_.scan_wait)) poll_scan();
}

// Defined here, where ToolCall is a complete type; the header only declares it, and the unique_ptr
// needs the full type to delete it.
StorageModel::~StorageModel() = default;

void StorageModel::start_scan() {
    // The worker gets copies of the roots and the scan function and does not touch the model. If
    // it fails, an empty scan stands in for the answer, which is adopted like a real one and so
    // ends the measuring state.
    auto roots = roots_;
    scan_.start([roots, scan = timing_.scan] { return scan(roots); },
                [](const char*) { return LocalScan{}; });
}

void StorageModel::start_synced_snapshot() {
    // A request already under way is dropped; its late answer goes nowhere.
    using Answer = SnapshotAnswer;
    // The answer has two layers: an empty optional means that the worker ended without one, while
    // an unexpected value inside it carries the service's own error text.
    snapshot_job_.start(
        []() -> Answer {
            auto client = filesync::storage::StorageClient::connect();
            if (!client) return SnapshotResult(std::unexpected(client.error().message));
            auto snap = client->snapshot();
            if (!snap) return SnapshotResult(std::unexpected(snap.error().message));
            return SnapshotResult(std::move(*snap));
        },
        [](const char*) -> Answer { return std::nullopt; });
    // The loading text is set only when there is nothing to show; during a refresh the previous
    // snapshot and its message stay on the card.
    if (!synced_) synced_message_ = std::string(kLoadingSynced);
}

// Finished work is polled before new requests are taken, so an operation that has just ended no
// longer blocks one pressed since. The handed-over operation comes before the triggers, so the
// flag it writes is acted on in this same sync.
void StorageModel::sync(crdt::Document& doc) {
    poll_scan();
    if (cleanup_after_scan_ && !scan_.running()) {
        // Must be cleared before the call, because cleanup refuses while this flag is set and
        // would report itself as already running.
        cleanup_after_scan_ = false;
        cleanup();
    }
    poll_snapshot();
    poll_eviction();
    poll_cleanup();
    poll_tool();
    tools_.sync();
    take_operation(doc);
    run_triggers(doc);
}

// The accounting and the preview are replaced together, so the cards do not mix figures of two
// scans. A scan without a preview also clears the old one.
void StorageModel::adopt_scan(LocalScan scan) {
    snapshot_ = std::move(scan.snapshot);
    cache_preview_ = std::move(scan.preview);
    scanned_ = true;
}

void StorageModel::poll_scan() {
    if (auto scan = scan_.poll()) adopt_scan(std::move(*scan));
}

// Both failures drop the old snapshot, so the card shows the message alone and freeing is refused
// until a snapshot arrives.
void StorageModel::poll_snapshot() {
    auto polled = snapshot_job_.poll();
    if (!polled) return;
    auto& answer = *polled;
    if (!answer) {
        synced_.reset();
        synced_message_ = std::string(kSnapshotLost);
    } else if (!*answer) {
        synced_.reset();
        synced_message_ = "Sync storage service unavailable: " + answer->error();
    } else {
        synced_ = std::move(**answer);
        // Only the loading text is removed. An eviction's message was set while this refresh was
        // being fetched and has to outlive its arrival.
        if (synced_message_ == kLoadingSynced) synced_message_.reset();
    }
}

// Ends the evicting state whatever the answer was, so that a failed request can be tried again.
// The failures leave the snapshot in place, since nothing is taken to have been removed.
void StorageModel::poll_eviction() {
    auto polled = evict_job_.poll();
    if (!polled) return;
    auto& answer = *polled;
    evicting_ = false;
    const StorageOperation op{S::FreeSyncedFiles{}};
    if (!answer) {
        synced_message_ =
            "The sync storage request ended unexpectedly; nothing was assumed removed.";
        finish(op, std::unexpected(std::string(kSnapshotLost)));
    } else if (!*answer) {
        synced_message_ = "Nothing was removed: " + answer->error();
        finish(op, std::unexpected(*synced_message_));
    } else {
        start_synced_snapshot();
        // Set after the refresh is started, because that call may write the loading text when no
        // snapshot is held and would replace this message.
        synced_message_ = eviction_message(**answer);
        finish(op, std::string("Synced-file reclamation completed."));
    }
}

void StorageModel::poll_cleanup() {
    auto polled = cleanup_.poll();
    if (!polled) return;
    CleanupResult& r = *polled;
    const StorageOperation op{S::CleanupCaches{}};
    if (!r) {
        // The earlier snapshot and preview stay as they were, since a failed cleanup brings no new
        // scan.
        finish(op, std::unexpected("Could not clean application caches: " + r.error()));
        return;
    }
    adopt_scan(std::move(*r));
    finish(op, std::string("Application caches cleaned."));
}

void StorageModel::poll_tool() {
    if (!tool_ || !tool_->worker.ready()) return;
    // Moving the call out empties tool_ first, which frees the slot for the next tool; the local
    // keeps the worker and the operation alive until the outcome is reported.
    auto call = std::move(tool_);
    auto r = call->worker.take();
    const bool disks = std::holds_alternative<S::OpenDisks>(call->op.value);
    if (r)
        finish(call->op, std::string(disks ? "Opened Disks." : "Opened Backups."));
    else
        finish(call->op, std::unexpected(r.error()));
}

void StorageModel::take_operation(crdt::Document& doc) {
    // Writes the flag instead of calling the action, so a handed-over operation goes through the
    // same checks as a pressed button.
    if (auto op = cells_.take<StorageOperation>())
        doc_write::write_bool(doc, std::string(trigger_of(*op)), true);
}

void StorageModel::run_triggers(crdt::Document& doc) {
    // Each flag is taken whether or not it can act now, so one press acts once.
    if (take_doc_flag(doc, crdt::ROOT, control::kCleanup)) cleanup();
    if (take_doc_flag(doc, crdt::ROOT, control::kFree)) free_synced();
    if (take_doc_flag(doc, crdt::ROOT, control::kOpenDisks)) open_tool(S::OpenDisks{});
    if (take_doc_flag(doc, crdt::ROOT, control::kOpenBackups)) open_tool(S::OpenBackups{});
}

// Ends in one of four ways: refused because one is under way, put off until the scan answers,
// refused because there is nothing to remove, or started on a worker.
void StorageModel::cleanup() {
    const StorageOperation op{S::CleanupCaches{}};
    // A cleanup still waiting for the scan counts as under way, so asking twice does not queue
    // two.
    if (cleanup_.running() || cleanup_after_scan_) {
        finish(op, std::unexpected(std::string("Application caches are already being cleaned.")));
        return;
    }
    // A cleanup asked for before the scan answered waits for it: the preview is what is
    // removed, so nothing is removed without one, and "nothing to clean" is said only after
    // a scan found nothing. A scan that takes longer than the UI may wait is waited for by
    // later syncs.
    if (scan_.running()) {
        // A short wait lets a scan that is nearly done serve this request at once. If it is not
        // enough, the flag hands the request to sync, and no outcome is reported until then.
        scan_.wait_for(timing_.scan_wait);
        poll_scan();
        if (scan_.running()) {
            cleanup_after_scan_ = true;
            return;
        }
    }
    if (!cache_preview_ || cache_preview_->items.empty()) {
        finish(op, std::unexpected(std::string(kNoCache)));
        return;
    }
    // Exactly the previewed items, all of them, and nothing else.
    auto preview = *cache_preview_;
    // The worker is given its own copies of the preview and roots, so a change in the model's
    // fields while it runs cannot alter what is removed.
    auto roots = roots_;
    cleanup_.start(
        [preview, roots, scan = timing_.scan]() -> CleanupResult {
            // The selection is given as indexes into the preview; for three items this fills in 0,
            // 1, 2.
            std::vector<std::size_t> all(preview.items.size());
            std::iota(all.begin(), all.end(), std::size_t{0});
            if (auto r = sessionrules::storage::apply_cleanup(preview, all); !r)
                return std::unexpected(r.error().display());
            // Scanning again on the same worker gives the accounting and preview as they are after
            // the removal. It is skipped when the removal fails.
            return scan(roots);
        },
        [](const char* what) { return CleanupResult(std::unexpected(std::string(what))); });
    // A cleanup that finishes within the bound is reported in this same call; a longer one is
    // picked up by a later sync.
    if (cleanup_.wait_for(timing_.call_wait)) poll_cleanup();
}

// Sends the files that the current snapshot marks as reclaimable, so it needs a snapshot and
// refuses without one or while an eviction runs. With reclaimable sizes 0, 10 and 4, the last two
// files are selected.
void StorageModel::free_synced() {
    const StorageOperation op{S::FreeSyncedFiles{}};
    if (evicting_ || !synced_) {
        finish(op, std::unexpected(std::string(kNoSynced)));
        return;
    }
    std::vector<filesync::storage::EvictionSelection> selection;
    for (const auto& f : synced_->files)
        if (f.reclaimable != 0) selection.push_back(filesync::storage::EvictionSelection::from(f));
    using Answer = EvictAnswer;
    evict_job_.start(
        [selection = std::move(selection)]() -> Answer {
            auto client = filesync::storage::StorageClient::connect();
            if (!client) return EvictResult(std::unexpected(client.error().message));
            auto report = client->evict(selection);
            if (!report) return EvictResult(std::unexpected(report.error().message));
            return EvictResult(*report);
        },
        [](const char*) -> Answer { return std::nullopt; });
    // Stays set until poll_eviction takes the answer, which keeps the free button away and turns
    // down further requests.
    evicting_ = true;
}

// One tool at a time: tool_ holds the call from here until poll_tool takes its answer. Whatever is
// not OpenDisks is treated as Backups, here and in the message afterwards.
void StorageModel::open_tool(StorageOperation op) {
    if (tool_) {
        finish(op, std::unexpected(std::string("Another tool is still being opened.")));
        return;
    }
    sysbridge::tool_intent::ToolRequest request;
    request.tool = std::holds_alternative<S::OpenDisks>(op.value)
                       ? sysbridge::tool_intent::Tool::Disks
                       : sysbridge::tool_intent::Tool::Backups;
    using Answer = std::expected<void, std::string>;
    tool_ = std::make_unique<ToolCall>(ToolCall{
        op, panes::Worker<Answer>::start(
                [request] { return sysbridge::tool_intent::open_tool(request); },
                [](const char* what) -> Answer { return std::unexpected(std::string(what)); })});
    if (tool_->worker.wait_for(timing_.call_wait)) poll_tool();
}

// Either side of the outcome becomes the status line, so a refusal is shown in the same place as a
// success. The report goes out under a key made from the operation.
void StorageModel::finish(const StorageOperation& op, const Outcome& outcome) {
    // The pane shows what its own buttons came to as well; the shell hears only of the
    // operation it is waiting for.
    status_ = outcome ? *outcome : outcome.error();
    cells_.report(operation_status_key(kStorageOperationType, op), outcome);
}

// Strings together the values the cards draw from, so that a changed figure gives a different key.
// A scanned model without messages or unavailable categories and with no work running begins
// "true|false|false|-|-|0|". A value newly shown by a card must be added here too.
std::string StorageModel::structure_key() const {
    // The status line is part of it: a text changed in place is not always drawn again.
    std::string k = fmt::format("{}|{}|{}|{}|{}|{}|", scanned_, evicting_, cleaning(),
                                synced_message_.value_or("-"), status_.value_or("-"),
                                snapshot_.unavailable.size());
    for (auto c : snapshot_.unavailable) k += fmt::format("u{};", int(c));
    for (const auto& i : snapshot_.items)
        k += fmt::format("i{};{};{}\n", i.name, i.size, int(i.category));
    // An absent preview adds nothing while an empty one adds its total, so the two give different
    // keys.
    if (cache_preview_) {
        k += fmt::format("c{};", cache_preview_->total);
        for (const auto& i : cache_preview_->items)
            k += fmt::format("{};{}\n", i.path.string(), i.size);
    }
    if (synced_) {
        k += fmt::format("s{};", synced_->online);
        for (const auto& s : synced_->summaries)
            k += fmt::format("{};{};{};{};", s.total, s.on_this_device, s.only_on_other_devices,
                             s.safe_to_free);
        for (const auto& f : synced_->files) k += fmt::format("f{};{}\n", f.path, f.reclaimable);
    }
    return k + tools_.key();
}

// A cleanup waiting for the scan needs no test of its own, because the running scan already makes
// the model not idle. With no work left, the tool check alone decides whether to poll again.
std::optional<std::chrono::milliseconds> StorageModel::next_poll() const {
    // The workers wake the loop when they answer; this is the fallback.
    if (!idle()) return std::chrono::milliseconds(50);
    return tools_.next_poll();
}

}  // namespace settings::sections::storage
