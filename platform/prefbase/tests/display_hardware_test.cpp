#include <gtest/gtest.h>
#include <sys/stat.h>

#include <prefbase/display_config.hpp>
#include <prefbase/hardware.hpp>
#include <prefbase/hardware_json.hpp>

#include "hw_test_env.hpp"

using namespace prefbase::hardware;

namespace {

struct FileId {
    ino_t ino = 0;
    bool operator==(const FileId&) const = default;
};
FileId file_id(const std::filesystem::path& p) {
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
    const Case cases[] = {
        {{1920, 1080, 60000}, "1920 × 1080 @ 60.00 Hz"},
        {{2560, 1440, 59951}, "2560 × 1440 @ 59.95 Hz"},
        {{3840, 2160, 143999}, "3840 × 2160 @ 144.00 Hz"},
        // A mode without timings has no rate to name.
        {{1280, 800, 0}, "1280 × 800"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.mode.label(), c.label);
}

TEST(OutputTransformNames, RoundTrip) {
    for (auto t : {OutputTransform::Normal, OutputTransform::Rotate90, OutputTransform::Rotate180,
                   OutputTransform::Rotate270})
        EXPECT_EQ(transform_from_name(transform_name(t)), t);
    EXPECT_EQ(transform_name(OutputTransform::Rotate270), "rotate270");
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
    EXPECT_FALSE(panel->card_qualifier());
    const auto* ext = snap->find_output("HDMI-A-1");
    ASSERT_NE(ext, nullptr);
    EXPECT_TRUE(ext->supports_hdr);
    EXPECT_EQ(ext->color_profile_ids.size(), ext->color_profiles.size());
    for (const auto& id : ext->color_profile_ids) EXPECT_TRUE(snap->color_profiles.contains(id));
    EXPECT_EQ(snap->find_output("DP-9"), nullptr);
}

TEST_F(DisplayHardware, OutputsWithTheSameNameAreQualifiedByCard) {
    ASSERT_TRUE(store().update([](device::Json& d) {
        auto& outs = d["displays"]["outputs"];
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
    display_snapshot_path();
    EXPECT_NE(file_id(*path), before);
    auto snap = DisplayHardwareSnapshot::load();
    ASSERT_TRUE(snap);
    EXPECT_TRUE(snap->find_output("HDMI-A-1")->has_mode({1280, 720, 60000}));
}

TEST_F(DisplayHardware, NoDisplayDataMeansNoSnapshot) {
    ASSERT_TRUE(store().update([](device::Json& d) { d.erase("displays"); }));
    EXPECT_FALSE(DisplayHardwareSnapshot::load());
}

TEST_F(DisplayHardware, SnapshotFaultMakesItUnavailable) {
    set_fault("hardware.display_snapshot", "compositor is not running");
    EXPECT_FALSE(DisplayHardwareSnapshot::load());
}

}  // namespace
