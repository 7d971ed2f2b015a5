#pragma once
// The Storage section's model: local use by category, the synced-storage snapshot, the largest
// items and the cache preview, and the four triggers (clean caches, free synced files, open
// Disks, open Backups) that the pane's buttons and a handed-over "settings.storage-operation"
// both write. No widgets: tests drive it with a control document alone.
//
// Nothing here blocks the UI thread for long: the local scan, the cleanup (with the scan after
// it), the synced snapshot and the eviction each run on a worker. The first local scan is
// waited for at most `scan_wait`, so a small home shows at once.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/document.h"
#include "filesync/storage.h"
#include "sections/storage/operation.h"
#include "sessionrules/storage.h"
#include "settings/panes/operation_cells.h"
#include "settings/panes/worker.h"
#include "settings/sections/tool_check.h"
#include "settings/shell_cells.h"

namespace settings::sections::storage {

using sessionrules::storage::CachePreview;
using sessionrules::storage::StorageCategory;
using sessionrules::storage::StorageRoots;
using sessionrules::storage::StorageSnapshot;
using SyncedSnapshot = filesync::storage::StorageSnapshot;
using filesync::storage::EvictionReport;

namespace control {
// Trigger keys of the control document, one per operation.
inline constexpr std::string_view kCleanup = "storage.cleanup.confirmed.edit";
inline constexpr std::string_view kFree = "storage.sync.free.edit";
inline constexpr std::string_view kOpenDisks = "storage.open.disks.edit";
inline constexpr std::string_view kOpenBackups = "storage.open.backups.edit";
// The buttons that write them.
inline constexpr std::string_view kCleanupButton = "storage.clean";
inline constexpr std::string_view kFreeButton = "storage.sync.free";
inline constexpr std::string_view kDisksButton = "storage.disks";
inline constexpr std::string_view kBackupsButton = "storage.backups";
}  // namespace control

inline constexpr std::string_view kStorageOperationType = "settings.storage-operation";
inline constexpr std::string_view kLoadingSynced = "Loading synced storage…";
// How many synced files, largest items and cache items a card lists.
inline constexpr std::size_t kListedItems = 8;

// "Installed apps", "App data", "Cache", "Synced files".
std::string_view storage_category_label(StorageCategory category);
// What the synced-storage card says after an eviction the service answered.
std::string eviction_message(const EvictionReport& report);
// The last component of a cache item's path, or "Cache item" when it is not UTF-8.
std::string cache_item_label(const std::filesystem::path& path);

// What one local scan gives: the accounting and the cache preview (none without a cache
// directory or when it cannot be previewed).
struct LocalScan {
    StorageSnapshot snapshot;
    std::optional<CachePreview> preview;
};
LocalScan scan_local(const StorageRoots& roots);

struct StorageTiming {
    // How long construction waits for the first local scan.
    std::chrono::milliseconds scan_wait{100};
    // How long a cleanup, a tool or an eviction is waited for before the frame goes on.
    std::chrono::milliseconds call_wait{100};
    // The local scan, run on a worker (a test puts a slow one here).
    std::function<LocalScan(const StorageRoots&)> scan = scan_local;
};

class StorageModel {
  public:
    using Outcome = std::expected<std::string, std::string>;
    using Timing = StorageTiming;

    // Starts the local scan and the synced snapshot.
    explicit StorageModel(StorageRoots roots, Timing timing = StorageTiming());
    ~StorageModel();
    StorageModel(const StorageModel&) = delete;
    StorageModel& operator=(const StorageModel&) = delete;

    void attach_inbox(PaneInboxCell inbox) { cells_.attach_inbox(std::move(inbox)); }
    void attach_status(OperationStatusCell status) { cells_.attach_status(std::move(status)); }
    bool inbox_attached() const { return cells_.inbox_attached(); }

    void sync(crdt::Document& doc);

    std::string structure_key() const;
    std::optional<std::chrono::milliseconds> next_poll() const;
    // What the last action started here or handed over came to.
    const std::optional<std::string>& status_line() const { return status_; }

    const StorageRoots& roots() const { return roots_; }
    // Empty until the first local scan answers (scanned() then says so).
    const StorageSnapshot& snapshot() const { return snapshot_; }
    const std::optional<CachePreview>& cache_preview() const { return cache_preview_; }
    const std::optional<SyncedSnapshot>& synced() const { return synced_; }
    const std::optional<std::string>& synced_message() const { return synced_message_; }
    bool scanned() const { return scanned_; }
    bool evicting() const { return evicting_; }
    bool cleaning() const { return cleanup_.running() || cleanup_after_scan_; }
    bool loading_synced() const { return snapshot_job_.running(); }
    // Whether Disks and Backups are installed.
    const ToolCheck& tools() const { return tools_; }
    // Nothing under way: no scan, cleanup, snapshot or eviction running.
    bool idle() const {
        return !scan_.running() && !cleanup_.running() && !snapshot_job_.running() &&
               !evict_job_.running() && !tool_;
    }

  private:
    using SnapshotResult = std::expected<SyncedSnapshot, std::string>;
    using EvictResult = std::expected<EvictionReport, std::string>;
    using CleanupResult = std::expected<LocalScan, std::string>;
    // Nothing when the worker ended without an answer.
    using SnapshotAnswer = std::optional<SnapshotResult>;
    using EvictAnswer = std::optional<EvictResult>;
    struct ToolCall;

    void start_scan();
    void start_synced_snapshot();
    void adopt_scan(LocalScan scan);
    void poll_scan();
    void poll_snapshot();
    void poll_eviction();
    void poll_cleanup();
    void poll_tool();
    void take_operation(crdt::Document& doc);
    void run_triggers(crdt::Document& doc);
    void cleanup();
    void free_synced();
    void open_tool(StorageOperation op);
    void finish(const StorageOperation& op, const Outcome& outcome);

    StorageRoots roots_;
    Timing timing_;
    StorageSnapshot snapshot_;
    std::optional<CachePreview> cache_preview_;
    std::optional<SyncedSnapshot> synced_;
    std::optional<std::string> synced_message_;
    std::optional<std::string> status_;
    bool scanned_ = false;
    bool evicting_ = false;
    panes::WorkerSlot<LocalScan> scan_;
    panes::WorkerSlot<CleanupResult> cleanup_;
    // A cleanup asked for while the first scan still runs: carried out once the scan answers.
    bool cleanup_after_scan_ = false;
    panes::WorkerSlot<SnapshotAnswer> snapshot_job_;
    panes::WorkerSlot<EvictAnswer> evict_job_;
    std::unique_ptr<ToolCall> tool_;
    ToolCheck tools_{{Tool::Disks, Tool::Backups}};
    panes::OperationCells cells_;
};

}  // namespace settings::sections::storage
