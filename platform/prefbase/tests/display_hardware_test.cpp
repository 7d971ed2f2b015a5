/*
 * Checks the display hardware code at two levels. Plain tests call pure functions (mode labels,
 * EDID names, gamma tinting, transform names) with fixed inputs. Fixture tests edit the device
 * data through store() and then ask for the snapshot again, since that request is what brings the
 * snapshot file up to date. The window tests add a commit hook that blocks disk writes and a
 * watchdog handler that collects long turns, so they can tell a write that was handed over from
 * one that was waited for.
 */
#include <gtest/gtest.h>
#include <safewrite/commit_later.h>
#include <safewrite/safewrite.h>
#include <sys/stat.h>
#include <vyrn_rt/watchdog.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <prefbase/display_config.hpp>
#include <prefbase/hardware.hpp>
#include <prefbase/hardware_json.hpp>
#include <thread>

#include "hw_test_env.hpp"
#include "xrandr.hpp"

using namespace prefbase::hardware;

namespace {

// Identity of a file by inode. A file replaced by another gets a different one, while a rewrite in
// place would keep it and look unchanged here.
struct FileId {
    ino_t ino = 0;
    bool operator==(const FileId&) const = default;
};
FileId file_id(const std::filesystem::path& p) {
    // A failed stat gives inode 0, so two missing files compare equal. Callers make sure the
    // snapshot path is there before they compare.
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return {};
    return {st.st_ino};
}

class DisplayHardware : public HwTestEnv {};

TEST(OutputModeLabel, FormatsSizeAndRefresh) {
    struct Case {
        OutputMode mode;
        const char* label;
    };
    // Rates are in millihertz and shown with two rounded decimals: 59951 gives 59.95 and 143999
    // gives 144.00.
    const Case cases[] = {
        {{1920, 1080, 60000}, "1920 × 1080 @ 60.00 Hz"},
        {{2560, 1440, 59951}, "2560 × 1440 @ 59.95 Hz"},
        {{3840, 2160, 143999}, "3840 × 2160 @ 144.00 Hz"},
        // A mode without timings has no rate to name.
        {{1280, 800, 0}, "1280 × 800"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.mode.label(), c.label);
}

// An EDID block with its header and the given 18-byte descriptors from byte 54.
std::vector<unsigned char> edid_with(std::vector<std::vector<unsigned char>> descriptors) {
    std::vector<unsigned char> e(128, 0);
    const unsigned char header[8] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    std::copy(header, header + 8, e.begin());
    // Descriptors start at 54, 72, 90 and 108, and the fourth ends at byte 126 of 128. A fifth
    // would be copied past the end of the block, so pass at most four.
    std::size_t at = 54;
    for (auto& d : descriptors) {
        // Pads short descriptors with spaces and cuts longer ones to 18 bytes, so each copy fills
        // exactly its slot.
        d.resize(18, 0x20);
        std::copy(d.begin(), d.end(), e.begin() + long(at));
        at += 18;
    }
    return e;
}
// The five-byte prefix leaves 13 bytes for text. "DELL U2720Q" has 11, so it gets the 0x0A end
// mark and edid_with pads the last byte; 13 characters fill the descriptor and get no mark.
std::vector<unsigned char> text_descriptor(unsigned char tag, std::string_view text) {
    std::vector<unsigned char> d = {0, 0, 0, tag, 0};
    d.insert(d.end(), text.begin(), text.end());
    if (d.size() < 18) d.push_back(0x0A);
    return d;
}

TEST(EdidName, TheMonitorNameDescriptorOnly) {
    namespace x = prefbase::hardware::xrandr;
    // Starts with non-zero bytes, unlike a text descriptor, so the name search has to step over
    // it.
    const std::vector<unsigned char> timing = {0x02, 0x3A, 0x80, 0x18, 0x71, 0x38};
    struct Case {
        const char* what;
        std::vector<unsigned char> edid;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"name after a timing and a serial",
         edid_with({timing, text_descriptor(0xFF, "ABC123"), text_descriptor(0xFC, "DELL U2720Q")}),
         "DELL U2720Q"},
        {"thirteen characters without an end mark",
         edid_with({text_descriptor(0xFC, "ABCDEFGHIJKLM")}), "ABCDEFGHIJKLM"},
        {"padding trimmed, bytes outside ASCII shown as ?",
         edid_with({text_descriptor(0xFC,
                                    "  Pan\x01"
                                    "el  ")}),
         "Pan?el"},
        {"a blank name is none", edid_with({text_descriptor(0xFC, "   ")}), std::nullopt},
        {"no name descriptor", edid_with({timing, text_descriptor(0xFE, "LP140WF")}), std::nullopt},
        {"a short block", std::vector<unsigned char>(100, 0), std::nullopt},
        {"no header",
         [] {
             auto e = edid_with({text_descriptor(0xFC, "X")});
             // Only the header is damaged. The name descriptor stays valid, so the empty result
             // can come only from the header check.
             e[1] = 0;
             return e;
         }(),
         std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(x::edid_name(c.edid), c.name) << c.what;
}

TEST(NightLightWarmth, DaylightLeavesTheRampsAndWarmerCutsBlueMost) {
    namespace x = prefbase::hardware::xrandr;
    const auto day = x::white_point(6500);
    for (double f : day) EXPECT_NEAR(f, 1.0, 1e-9);
    const auto warm = x::white_point(3500), warmer = x::white_point(2800);
    // Red is the largest factor at warm temperatures and stays at 1; the tint comes from lowering
    // green and, further, blue.
    EXPECT_NEAR(warm[0], 1.0, 1e-9);
    EXPECT_LT(warm[2], warm[1]);
    EXPECT_LT(warmer[2], warm[2]);
    EXPECT_LT(warmer[1], warm[1]);
    // Out of range is held at the ends.
    EXPECT_EQ(x::white_point(20000), day);
    // Both calls are held to the same 1000 K, so the results can be compared exactly and not just
    // nearly.
    EXPECT_EQ(x::white_point(500), x::white_point(1000));
    // Each ramp has a bottom, middle and top entry. Tinting multiplies by the channel's factor and
    // rounds, so 0 stays 0, red with factor 1 is unchanged, and the top blue entry becomes 65535
    // times the blue factor.
    const x::Ramps base{{0, 32768, 65535}, {0, 32768, 65535}, {0, 32768, 65535}};
    const auto tinted = x::warm(base, 2800);
    EXPECT_EQ(tinted.red, base.red);
    EXPECT_EQ(tinted.blue[0], 0);
    EXPECT_EQ(tinted.blue[2], std::uint16_t(std::lround(65535 * warmer[2])));
}

TEST(OutputTransformNames, RoundTrip) {
    for (auto t : {OutputTransform::Normal, OutputTransform::Rotate90, OutputTransform::Rotate180,
                   OutputTransform::Rotate270})
        EXPECT_EQ(transform_from_name(transform_name(t)), t);
    EXPECT_EQ(transform_name(OutputTransform::Rotate270), "rotate270");
    // Names are matched case-sensitively, here and in the codec below.
    EXPECT_FALSE(transform_from_name("Rotate90"));
    // The records codec uses the same names.
    EXPECT_EQ(records::encode(OutputTransform::Rotate180), "rotate180");
    EXPECT_EQ(records::decode<OutputTransform>(R"("rotate90")"), OutputTransform::Rotate90);
    EXPECT_FALSE(records::decode<OutputTransform>(R"("Rotate90")"));
    auto mode = records::decode<OutputMode>(R"({"width":1920,"height":1080,"refresh_mhz":60000})");
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->label(), "1920 × 1080 @ 60.00 Hz");
}

TEST_F(DisplayHardware, SnapshotListsConnectedOutputsOfTheDevice) {
    auto snap = DisplayHardwareSnapshot::load();
    ASSERT_TRUE(snap);
    ASSERT_EQ(snap->outputs.size(), 2u);
    const auto* panel = snap->find_output("eDP-1");
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->built_in);
    EXPECT_GE(panel->modes.size(), 2u);
    ASSERT_TRUE(panel->current_mode);
    // A card is named only when two outputs share a display name, and this name is unique.
    EXPECT_FALSE(panel->card_qualifier());
    const auto* ext = snap->find_output("HDMI-A-1");
    ASSERT_NE(ext, nullptr);
    EXPECT_TRUE(ext->supports_hdr);
    // Profile ids and resolved profiles run in step, and each id must also be a key of the
    // snapshot's own profile map.
    EXPECT_EQ(ext->color_profile_ids.size(), ext->color_profiles.size());
    for (const auto& id : ext->color_profile_ids) EXPECT_TRUE(snap->color_profiles.contains(id));
    EXPECT_EQ(snap->find_output("DP-9"), nullptr);
}

TEST_F(DisplayHardware, OutputsWithTheSameNameAreQualifiedByCard) {
    ASSERT_TRUE(store().update([](device::Json& d) {
        auto& outs = d["displays"]["outputs"];
        // A copy, not a reference, because push_back below may move the array's elements. It keeps
        // the original's name, which creates the clash; only connector and card differ.
        auto twin = outs[1];
        twin["connector"] = "DP-2";
        twin["card"] = "card1";
        outs.push_back(twin);
        outs.push_back(device::Json{{"connector", "DP-3"}, {"name", "Gone"}, {"connected", false}});
    }));
    auto snap = DisplayHardwareSnapshot::load();
    ASSERT_TRUE(snap);
    ASSERT_EQ(snap->outputs.size(), 3u);  // the disconnected one is not listed
    EXPECT_EQ(snap->find_output("HDMI-A-1")->card_qualifier(), "card0");
    EXPECT_EQ(snap->find_output("DP-2")->card_qualifier(), "card1");
    EXPECT_FALSE(snap->find_output("eDP-1")->card_qualifier());
}

TEST_F(DisplayHardware, SnapshotFileChangesOnlyWhenOutputsChange) {
    auto path = display_snapshot_path();
    ASSERT_TRUE(path);
    ASSERT_TRUE(std::filesystem::exists(*path));
    const FileId before = file_id(*path);

    // Brightness is not an output capability: the file stays as it is.
    ASSERT_TRUE(
        store().update([](device::Json& d) { d["displays"]["outputs"][0]["brightness"] = 0.2; }));
    EXPECT_EQ(display_snapshot_path(), path);
    EXPECT_EQ(file_id(*path), before);

    ASSERT_TRUE(store().update([](device::Json& d) {
        d["displays"]["outputs"][1]["modes"].push_back(
            device::Json{{"width", 1280}, {"height", 720}, {"refresh_mhz", 60000}});
    }));
    // Called for its effect: asking for the path rewrites a file that no longer matches the
    // outputs.
    display_snapshot_path();
    EXPECT_NE(file_id(*path), before);
    auto snap = DisplayHardwareSnapshot::load();
    ASSERT_TRUE(snap);
    EXPECT_TRUE(snap->find_output("HDMI-A-1")->has_mode({1280, 720, 60000}));
}

// Commits of the committer held, as a slow disk holds them, until `let_go`.
class HeldSnapshotWrites {
  public:
    // go_ is made from release_, so release_ must stay declared before it. The hook holds its own
    // copy of the future, and returning 0 lets the commit go ahead.
    HeldSnapshotWrites() : go_(release_.get_future().share()) {
        safewrite::set_commit_fault([go = go_](const std::filesystem::path&) {
            go.wait();
            return 0;
        });
    }
    ~HeldSnapshotWrites() {
        // Release comes first, or waiting for the writes would never end. The hook is removed only
        // once no commit is still running through it.
        let_go();
        safewrite::wait_for_writes();
        safewrite::set_commit_fault(nullptr);
    }
    // Answers whether this call let them go (a second one does nothing).
    bool let_go() {
        // The test thread and a rescue thread may both call this. The flag under the lock keeps
        // set_value to one call, as a second would throw.
        std::lock_guard lock(mu_);
        if (released_) return false;
        released_ = true;
        release_.set_value();
        return true;
    }

  private:
    std::mutex mu_;
    bool released_ = false;
    std::promise<void> release_;
    std::shared_future<void> go_;
};

class SnapshotOnTheWindow : public DisplayHardware {
  protected:
    void SetUp() override {
        DisplayHardware::SetUp();
        // The handler captures this fixture, so TearDown must put the old one back before the
        // fixture goes away.
        old_handler_ = vyrn_rt::watchdog::set_handler([this](const vyrn_rt::watchdog::Report& r) {
            if (r.long_turn) long_turns_.push_back(r.text());
        });
    }
    void TearDown() override {
        vyrn_rt::watchdog::set_handler(std::move(old_handler_));
        DisplayHardware::TearDown();
    }
    // Changes only the device data; the snapshot file follows at the next request for it. The
    // width tells one added mode from another.
    void add_mode(std::uint32_t width) {
        ASSERT_TRUE(store().update([&](device::Json& d) {
            d["displays"]["outputs"][1]["modes"].push_back(
                device::Json{{"width", width}, {"height", 720}, {"refresh_mhz", 60000}});
        }));
    }
    static bool shows_mode(std::uint32_t width) {
        auto snap = DisplayHardwareSnapshot::load();
        return snap && snap->find_output("HDMI-A-1") &&
               snap->find_output("HDMI-A-1")->has_mode({width, 720, 60000});
    }

    std::vector<std::string> long_turns_;

  private:
    vyrn_rt::watchdog::Handler old_handler_;
};

// The window's turn that finds the outputs changed leaves the write and its sync to the
// committer, and shows the new outputs meanwhile.
TEST_F(SnapshotOnTheWindow, ItsOwnWriteGoesToTheCommitter) {
    const auto path = display_snapshot_path();
    ASSERT_TRUE(path);
    const FileId before = file_id(*path);
    add_mode(1280);
    {
        // This scope sets the order: its end releases the commit and waits for it, so the file can
        // be compared right after.
        HeldSnapshotWrites held;
        const auto handed = safewrite::writes_handed_over();
        bool shown = false;
        {
            // Marks the scope as one turn of the window, which is what makes the write go to the
            // committer. The expectations stay outside it.
            vyrn_rt::watchdog::Turn turn;
            shown = shows_mode(1280);
        }
        EXPECT_TRUE(shown);
        EXPECT_EQ(safewrite::writes_handed_over(), handed + 1);
        EXPECT_EQ(file_id(*path), before) << "written before the committer was let go";
    }
    EXPECT_NE(file_id(*path), before);
    EXPECT_TRUE(shows_mode(1280));
    // The message is evaluated only on failure, so front() is never called on an empty list.
    EXPECT_TRUE(long_turns_.empty()) << long_turns_.front();
}

// A worker bringing the snapshot up to date waits for the disk inside its write (here behind an
// earlier write of the same file that the committer holds): the window's look at the snapshot
// meanwhile does not wait for it.
TEST_F(SnapshotOnTheWindow, ItDoesNotWaitForAWorkerWritingIt) {
    ASSERT_TRUE(display_snapshot_path());
    HeldSnapshotWrites held;
    add_mode(1280);
    {
        vyrn_rt::watchdog::Turn turn;
        // Hands over the 1280 write, which the hook then holds. This is the earlier write the
        // worker gets stuck behind.
        safewrite::CommitLater later;
        display_snapshot_path();
    }
    // A second change, so that the worker finds the file out of date and has something to write.
    add_mode(1600);
    std::thread worker([] { display_snapshot_path(); });
    // Time enough for the worker to reach its write.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    // A window that waited is let go at last, after it has been seen to wait.
    std::mutex mu;
    std::condition_variable cv;
    bool turned = false;
    std::atomic<bool> rescued{false};
    // Keeps a failure from hanging the test. If the turn below has not ended within 3 seconds, the
    // commits are let go so the blocked call can return, and rescued records it.
    std::thread rescue([&] {
        std::unique_lock lock(mu);
        if (!cv.wait_for(lock, std::chrono::seconds(3), [&] { return turned; }))
            rescued = held.let_go();
    });
    {
        vyrn_rt::watchdog::Turn turn;
        (void)display_snapshot_stamp();
        (void)DisplayHardwareSnapshot::load();
    }
    {
        // Set under the lock so the rescue thread cannot miss it between testing the condition and
        // going to sleep.
        std::lock_guard lock(mu);
        turned = true;
    }
    cv.notify_all();
    rescue.join();
    EXPECT_FALSE(rescued.load()) << "the window waited for the worker's write";
    EXPECT_TRUE(long_turns_.empty()) << long_turns_.front();

    // Must come before the join, since the worker cannot finish while the commits are held. After
    // a rescue it does nothing.
    held.let_go();
    worker.join();
    safewrite::wait_for_writes();
    EXPECT_TRUE(shows_mode(1600));
}

TEST_F(DisplayHardware, NoDisplayDataMeansNoSnapshot) {
    ASSERT_TRUE(store().update([](device::Json& d) { d.erase("displays"); }));
    EXPECT_FALSE(DisplayHardwareSnapshot::load());
}

TEST_F(DisplayHardware, SnapshotFaultMakesItUnavailable) {
    // The device data stays intact here, so the fault alone makes the load come back empty.
    set_fault("hardware.display_snapshot", "compositor is not running");
    EXPECT_FALSE(DisplayHardwareSnapshot::load());
}

}  // namespace
