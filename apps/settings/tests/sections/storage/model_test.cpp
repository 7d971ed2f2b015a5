// The Storage model without a window: the synced-storage snapshot and eviction against a fake
// service on a socket, the eviction messages, the cache cleanup and its boundary, and the
// status line of the pane's own buttons.

#include "sections/storage/model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "call_gate.h"
#include "device/store.hpp"
#include "filesync/testing/fake_service.h"
#include "launcher/testing/fake_applications.hpp"
#include "settings/control_document.h"
#include "vyrn_ui/widget/control.h"
#include "window_test_env.h"

namespace storage_model_test {

namespace fs = std::filesystem;
using namespace settings::sections::storage;
// Named apart: another file of the same batch may see the Sound section's `control`.
namespace storage_control = settings::sections::storage::control;
using filesync::testing::FakeService;
using settings::sections::open_tool_label;
using settings::sections::Tool;

// Runs a StorageModel against temporary directories and a socket, with no window around it. The
// fixture owns the document, the inbox and the status cell. A test writes files and may start a
// FakeService, then builds the model, sets a trigger in the document or publishes an operation,
// and calls sync until a condition holds. Results are read back from the model, the status cell,
// the requests the service recorded and the files left on disk. The socket variable is set before
// the model is built.
void write_file(const fs::path& p, std::size_t bytes) {
    // Opening an ofstream does not create directories; without this the write would fail silently
    // and the test would find no file.
    fs::create_directories(p.parent_path());
    // The temporary stream is destroyed at the end of the statement, so the file has its full size
    // before the caller goes on to scan.
    std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
}

// A snapshot of three synced files, one of them with nothing to reclaim.
constexpr const char* kSnapshot =
    R"({"ok":true,"online":true,"files":[{"path":"Docs/report.pdf","reclaimable":4096},)"
    R"({"path":"Docs/pinned.odt","reclaimable":0},{"path":"Photos/trip.jpg","reclaimable":9000}],)"
    R"("summaries":[{"total":20000,"on_this_device":15000,"only_on_other_devices":5000,)"
    R"("safe_to_free":13096}]})";

// The model is a local of each test body, so the document and the two cells held here outlive the
// model that uses them.
class StorageModelTest : public window_test::WindowEnv {
  protected:
    // A test that wants an answering service overrides this variable with the service's own path;
    // the others get the unavailable state.
    void SetUp() override {
        WindowEnv::SetUp();
        // Nothing listens here unless a test starts a service on it.
        set("VYRN_FS_STORAGE_SOCK", root() / "absent.sock");
    }

    // Names the same directories at each call, so a test may keep one copy for itself and hand
    // another to the model.
    StorageRoots roots() const {
        StorageRoots r;
        r.app_cache_dir = root() / "cache";
        r.package_dirs = {root() / "packages"};
        r.app_data_dir = root() / "data" / "vyrn" / "apps";
        r.synced_dir = root() / "sync";
        // Only the cache directory is created here; the package, app data and synced paths are
        // just named and may not exist.
        fs::create_directories(*r.app_cache_dir);
        return r;
    }

    // Syncs until `done` holds (or ten seconds pass).
    bool sync_until(StorageModel& m, const std::function<bool()>& done) {
        // The steady clock keeps the limit right even if the system time is changed during the
        // run.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            // Sync comes before the check, so a press made just before the call has been taken in
            // by the time the condition is first evaluated.
            m.sync(doc);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Running out of time is only reported, so callers wrap the call in ASSERT_TRUE to stop
        // the test there.
        return false;
    }
    // Only sets the trigger in the document; nothing acts on it until the next sync of that
    // document.
    void press(std::string_view trigger) {
        vyrn_ui::widget::control_doc::write_bool(doc, trigger, true);
    }
    // Hands `m` a cache cleanup as the shell does: Running under its key, then into the inbox.
    std::string hand_over_cleanup(StorageModel& m) {
        // Both cells are attached before anything is published, and the operation waits in the
        // inbox until the model is synced.
        m.attach_inbox(inbox);
        m.attach_status(status);
        const settings::sections::storage::StorageOperation op{
            settings::sections::storage::StorageOperation::CleanupCaches{}};
        // The key is derived from the operation type and the operation itself, and is returned so
        // that the test can compare it with the key of the final status.
        const std::string key = settings::operation_status_key(kStorageOperationType, op);
        status.publish(settings::DeviceLocalStatus{settings::DeviceLocalStatus::Running{key}});
        inbox.publish(settings::PaneOperation{op});
        return key;
    }

    crdt::Document doc;
    settings::PaneInboxCell inbox;
    settings::OperationStatusCell status;
};

// The three numbers of a report are the bytes freed, the files freed and the files still queued;
// which of the last two are zero decides the sentence.
TEST(StorageTexts, EvictionMessages) {
    struct Case {
        EvictionReport report;
        std::string message;
    };
    // Sizes use decimal units, so 4096 bytes read as 4.1 kB. With files both freed and queued both
    // parts appear, with only queued files nothing is called freed, and an empty report still
    // gives a full sentence.
    const Case cases[] = {
        {{5'000'000, 3, 2},
         "Freed 5.0 MB from 3 synced file(s); 2 more queued for verified background "
         "reclamation."},
        {{0, 0, 2},
         "2 synced file(s) queued for verified background reclamation; nothing is counted as "
         "free until GC confirms it."},
        {{4096, 1, 0}, "Freed 4.1 kB from 1 synced files."},
        {{0, 0, 0}, "Freed 0 bytes from 0 synced files."},
    };
    for (const auto& c : cases) EXPECT_EQ(eviction_message(c.report), c.message);
}

// A cache item is labelled with the last component of its path, and with a fixed text when that
// name is not valid UTF-8.
TEST(StorageTexts, CategoryAndCacheItemLabels) {
    EXPECT_EQ(storage_category_label(StorageCategory::InstalledApps), "Installed apps");
    EXPECT_EQ(storage_category_label(StorageCategory::AppData), "App data");
    EXPECT_EQ(storage_category_label(StorageCategory::Cache), "Cache");
    EXPECT_EQ(storage_category_label(StorageCategory::SyncedFiles), "Synced files");
    EXPECT_EQ(cache_item_label("/c/thumbnails"), "thumbnails");
    // The bytes C3 A9 form one valid UTF-8 character, so the name is kept; the FF byte in the next
    // case can occur in no UTF-8 text.
    EXPECT_EQ(cache_item_label("/c/caf\xC3\xA9"), "caf\xC3\xA9");
    EXPECT_EQ(cache_item_label("/c/bad\xFF"
                               "name"),
              "Cache item");
}

TEST_F(StorageModelTest, TheSnapshotAppearsAndFreeSendsOnlyReclaimableFiles) {
    FakeService service([](const std::string& request) -> std::string {
        auto r = nlohmann::json::parse(request, nullptr, false);
        // Whatever is not a snapshot gets the eviction answer, so the operation actually sent is
        // checked afterwards from the recorded requests.
        if (r.value("op", "") == "snapshot") return kSnapshot;
        // 13096 is 4096 + 9000, the sum over the two reclaimable files of the snapshot.
        return R"({"ok":true,"freed_bytes":13096,"freed_files":2,"queued_files":0})";
    });
    ASSERT_TRUE(service.listening());
    set("VYRN_FS_STORAGE_SOCK", service.path());

    StorageModel m(roots());
    // The answer may or may not have arrived by now, so either the snapshot or the loading text is
    // accepted.
    EXPECT_TRUE(m.synced() || m.synced_message() == kLoadingSynced);
    ASSERT_TRUE(sync_until(m, [&] { return m.synced().has_value(); }));
    EXPECT_FALSE(m.synced_message());
    // The file with nothing to reclaim stays in the snapshot; it is left out only when the
    // eviction request is put together.
    EXPECT_EQ(m.synced()->files.size(), 3u);

    press(storage_control::kFree);
    m.sync(doc);
    // A single sync takes the press and starts the eviction, so this holds before any answer has
    // been looked at.
    EXPECT_TRUE(m.evicting());
    // Idle is awaited as well as the end of the eviction, because the snapshot that follows it is
    // counted among the requests below.
    ASSERT_TRUE(sync_until(m, [&] { return !m.evicting() && m.idle(); }));
    EXPECT_EQ(m.synced_message(), "Freed 13.1 kB from 2 synced files.");

    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 3u);  // snapshot, evict, the snapshot after it
    // Both sides are parsed, so key order and spacing do not matter, while the order of the files
    // does.
    EXPECT_EQ(
        nlohmann::json::parse(requests[1]),
        nlohmann::json::parse(R"({"op":"evict","files":["Docs/report.pdf","Photos/trip.jpg"]})"));
    EXPECT_EQ(nlohmann::json::parse(requests[2])["op"], "snapshot");
    EXPECT_EQ(m.status_line(), "Synced-file reclamation completed.");
}

TEST_F(StorageModelTest, ARefusedEvictionRemovesNothingAndSaysSo) {
    FakeService service([](const std::string& request) -> std::string {
        auto r = nlohmann::json::parse(request, nullptr, false);
        if (r.value("op", "") == "snapshot") return kSnapshot;
        // The error text of the service appears unchanged after "Nothing was removed: ", on the
        // card and in the status line alike.
        return R"({"ok":false,"error":"remote copies are not verified"})";
    });
    set("VYRN_FS_STORAGE_SOCK", service.path());
    StorageModel m(roots());
    ASSERT_TRUE(sync_until(m, [&] { return m.synced().has_value(); }));
    press(storage_control::kFree);
    ASSERT_TRUE(sync_until(m, [&] { return !m.evicting() && m.idle(); }));
    EXPECT_EQ(m.synced_message(), "Nothing was removed: remote copies are not verified");
    EXPECT_EQ(m.status_line(), "Nothing was removed: remote copies are not verified");
}

TEST_F(StorageModelTest, WithNoServiceTheCardSaysWhyAndFreeIsRefused) {
    StorageModel m(roots());
    // Waits for loading to end and not for a snapshot, since none will come and that wait would
    // run into the time limit.
    ASSERT_TRUE(sync_until(m, [&] { return !m.loading_synced(); }));
    EXPECT_FALSE(m.synced());
    EXPECT_EQ(m.synced_message(),
              "Sync storage service unavailable: sync storage service is not running");
    press(storage_control::kFree);
    m.sync(doc);
    // Without a snapshot there is nothing to send, so the press is answered within the same sync
    // and needs no waiting.
    EXPECT_EQ(m.status_line(), "No reclaimable synced files are available.");
}

TEST_F(StorageModelTest, CleanupRemovesEveryPreviewedItemAndNothingOutside) {
    const StorageRoots r = roots();
    const fs::path cache = *r.app_cache_dir;
    // Odd numbers become plain files and even ones directories holding a blob, so both kinds of
    // item are removed: item-01 is a file of 101 bytes, item-00 a directory with 1000 bytes in it.
    for (int i = 0; i < 10; ++i) {
        const fs::path item = cache / ("item-0" + std::to_string(i));
        if (i % 2)
            write_file(item, 100 + i);
        else
            write_file(item / "blob", 1000 + i);
    }
    // Outside the cache: a directory a link at the top points to, and a file a link inside a
    // cache item points to.
    const fs::path outside = root() / "outside";
    write_file(outside / "keep" / "precious.txt", 10);
    write_file(outside / "also.txt", 10);
    fs::create_directory_symlink(outside / "keep", cache / "link-out");
    // item-00 is one of the directories, so its removal meets this link and has to delete the link
    // without touching the file it points to.
    fs::create_symlink(outside / "also.txt", cache / "item-00" / "link-in");
    // The window's own icon shapes, which it would write again at once.
    write_file(cache / "vyrn" / "icons" / "0001.shape", 5000);

    StorageModel m(r);
    ASSERT_TRUE(sync_until(m, [&] { return m.scanned(); }));
    ASSERT_TRUE(m.cache_preview());
    ASSERT_EQ(m.cache_preview()->items.size(), 10u);  // neither the link nor the shapes
    std::uint64_t listed = 0;
    for (const auto& item : m.cache_preview()->items) listed += item.size;
    // The total is compared with the sum of the listed sizes, so what is shown as reclaimable
    // matches the items the preview names.
    EXPECT_EQ(m.cache_preview()->total, listed);

    press(storage_control::kCleanup);
    ASSERT_TRUE(sync_until(m, [&] { return !m.cleaning(); }));
    EXPECT_EQ(m.status_line(), "Application caches cleaned.");
    // symlink_status does not follow links, so a leftover link with a missing target would also
    // count as still there.
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(fs::exists(fs::symlink_status(cache / ("item-0" + std::to_string(i))))) << i;
    // The link itself must survive too, not only the directory behind it, because it was absent
    // from the preview.
    EXPECT_TRUE(fs::is_symlink(cache / "link-out"));
    EXPECT_TRUE(fs::exists(outside / "keep" / "precious.txt"));
    EXPECT_TRUE(fs::exists(outside / "also.txt"));
    EXPECT_TRUE(fs::exists(cache / "vyrn" / "icons" / "0001.shape"));
    // A new scan: only the link is left, which no cleanup lists.
    EXPECT_FALSE(m.cache_preview() && !m.cache_preview()->items.empty());
}

// A cleanup asked for while the first scan still runs (a large cache, right after start) is
// carried out once the scan answers, never answered "nothing to clean" before it.
TEST_F(StorageModelTest, ACleanupBeforeTheFirstScanAnswersWaitsForIt) {
    const StorageRoots r = roots();
    for (int i = 0; i < 3; ++i) write_file(*r.app_cache_dir / ("item-" + std::to_string(i)), 64);
    // Shared with the worker, which may outlive a failed test.
    auto gate = std::make_shared<test_gate::Gate>();
    StorageModel::Timing timing;
    timing.scan_wait = std::chrono::milliseconds(0);
    timing.call_wait = std::chrono::milliseconds(0);
    // Only the first scan is slow: the one after the cleanup runs at once.
    auto first = std::make_shared<std::atomic<bool>>(true);
    timing.scan = [gate, first](const StorageRoots& roots) {
        // exchange reads and clears the flag in one step, so exactly one scan waits at the gate
        // even if two were to start together.
        if (first->exchange(false)) gate->wait();
        return scan_local(roots);
    };
    StorageModel m(r, timing);
    const std::string key = hand_over_cleanup(m);
    // The gate is still closed, so the model cannot have scan results however long these syncs
    // take; repeating them shows that none settles the cleanup early.
    for (int i = 0; i < 20; ++i) m.sync(doc);
    EXPECT_FALSE(m.scanned());
    EXPECT_TRUE(m.cleaning()) << "the cleanup waits for the scan";
    EXPECT_EQ(status.get(), settings::DeviceLocalStatus{settings::DeviceLocalStatus::Running{key}});

    gate->release();
    // Waits for any end, not just success, so that a failure shows up in the comparison below with
    // its message and not as a timeout.
    ASSERT_TRUE(sync_until(m, [&] {
        return !std::holds_alternative<settings::DeviceLocalStatus::Running>(status.get().value);
    }));
    EXPECT_EQ(status.get(), (settings::DeviceLocalStatus{settings::DeviceLocalStatus::Succeeded{
                                key, "Application caches cleaned."}}));
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(fs::exists(*r.app_cache_dir / ("item-" + std::to_string(i)))) << i;
}

TEST_F(StorageModelTest, OwnButtonsShowWhatTheyCameTo) {
    const StorageRoots r = roots();  // an empty cache
    launcher::testing::FakeApplications apps(root() / "data");
    // Only a disk tool is installed, which gives one tool that opens and one that is refused.
    apps.add("gparted", "GParted");
    StorageModel m(r);
    // The cache scan and the search for tools are awaited together, so no press below is answered
    // from a missing result.
    ASSERT_TRUE(sync_until(m, [&] { return m.scanned() && m.tools().known(); }));
    ASSERT_TRUE(m.tools().find(Tool::Disks));
    // The button carries the application's own name, while the status line after a press speaks of
    // Disks.
    EXPECT_EQ(open_tool_label(*m.tools().find(Tool::Disks)), "Open GParted");
    EXPECT_FALSE(m.tools().find(Tool::Backups));

    struct Case {
        std::string_view trigger;
        std::string status;
    };
    // Each status text differs from the one before it, so the wait after a press cannot be
    // satisfied by the previous result.
    const Case cases[] = {
        {storage_control::kCleanup, "No reclaimable application cache is available."},
        {storage_control::kOpenDisks, "Opened Disks."},
        {storage_control::kOpenBackups, "Backups is not installed on this device"},
    };
    for (const auto& c : cases) {
        press(c.trigger);
        ASSERT_TRUE(sync_until(m, [&] { return m.idle() && m.status_line() == c.status; }))
            << c.trigger << ": " << m.status_line().value_or("(none)");
        // One press acts once.
        EXPECT_FALSE(settings::doc_bool(doc, crdt::ROOT, c.trigger).value_or(false));
    }
    // The whole list is compared: the refused Backups press has added no start to it.
    EXPECT_EQ(apps.wait_for_starts(1), std::vector<std::string>{"gparted"});
}

TEST_F(StorageModelTest, AHandedOverOperationEndsUnderItsOwnKey) {
    StorageModel m(roots());
    const std::string key = hand_over_cleanup(m);
    ASSERT_TRUE(sync_until(m, [&] {
        return std::holds_alternative<settings::DeviceLocalStatus::Failed>(status.get().value);
    }));
    // A copy is taken, so the key and the message below come from one and the same status.
    const auto failed = std::get<settings::DeviceLocalStatus::Failed>(status.get().value);
    EXPECT_EQ(failed.key, key);
    EXPECT_EQ(failed.message, "No reclaimable application cache is available.");
    // The operation has been taken out of the inbox, so a later sync does not find it again.
    EXPECT_FALSE(inbox.get());
}

}  // namespace storage_model_test
