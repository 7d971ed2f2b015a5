// The panel's backlight on the machine: read from a private sysfs tree, changed through a
// logind stand-in (python3-dbusmock's template on a private bus) whose session writes the level
// into that tree as the kernel would.

#include <gtest/gtest.h>
#include <unistd.h>

#include <backends/testing/private_bus.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <sysbridge/display.hpp>

namespace {

namespace fs = std::filesystem;
namespace display = sysbridge::display;
using backends::testing::PrivateBus;
using backends::testing::ScopedEnv;

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kSession = "/org/freedesktop/login1/session/auto";

class BacklightLogind : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        bus_ = std::make_unique<PrivateBus>();
        if (!bus_->available() || !PrivateBus::dbusmock_unavailable().empty()) return;
        if (!bus_->start_template("logind", kLogind).empty()) return;
        // The caller's session; each test gives it the method the template lacks.
        ready_ =
            bus_->call(kLogind, "/org/freedesktop/login1", "org.freedesktop.DBus.Mock.AddSession",
                       {"string:auto", "string:seat0", "uint32:" + std::to_string(::getuid()),
                        "string:tester", "boolean:true"})
                .ok();
    }
    static void TearDownTestSuite() { bus_.reset(); }

    void SetUp() override {
        if (!bus_->available()) GTEST_SKIP() << bus_->reason();
        if (auto why = PrivateBus::dbusmock_unavailable(); !why.empty()) GTEST_SKIP() << why;
        ASSERT_TRUE(ready_) << "the logind stand-in did not start";
        char tmpl[] = "/tmp/vyrn-backlight-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        env_.emplace(bus_->use());
        env_->set("VYRN_SYSFS_ROOT", root_.string())
            .set("DISPLAY", ":97")
            .set("WAYLAND_DISPLAY", std::nullopt)
            .set("VYRN_DEVICE_STATE", std::nullopt)
            .set("VYRN_DISPLAYS_BACKEND", std::nullopt);
        bus_->call(kLogind, kSession, "org.freedesktop.DBus.Mock.ClearCalls");
    }
    void TearDown() override {
        env_.reset();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    fs::path dir(const std::string& name) const { return root_ / "class" / "backlight" / name; }
    // A backlight folder.
    void backlight(const std::string& name, const char* type, int max, int level) {
        fs::create_directories(dir(name));
        std::ofstream(dir(name) / "type") << type << "\n";
        std::ofstream(dir(name) / "max_brightness") << max << "\n";
        std::ofstream(dir(name) / "brightness") << level << "\n";
    }
    // The session's SetBrightness writes into this test's tree, as the kernel would.
    void writes_reach_tree() {
        auto r = bus_->call(kLogind, kSession, "org.freedesktop.DBus.Mock.AddMethod",
                            {"string:org.freedesktop.login1.Session", "string:SetBrightness",
                             "string:ssu", "string:",
                             "string:d = '" + (root_ / "class" / "backlight").string() +
                                 "/' + args[1]\n"
                                 "import os\n"
                                 "if args[0] == 'backlight' and os.path.isdir(d):\n"
                                 "    open(d + '/brightness', 'w').write(str(args[2]))\n"});
        ASSERT_TRUE(r.ok()) << r.err;
    }
    std::string level_of(const std::string& name) const {
        std::ifstream in(dir(name) / "brightness");
        std::string v;
        in >> v;
        return v;
    }
    std::string calls() const {
        return bus_
            ->call(kLogind, kSession, "org.freedesktop.DBus.Mock.GetMethodCalls",
                   {"string:SetBrightness"})
            .out;
    }

    static std::unique_ptr<PrivateBus> bus_;
    static bool ready_;
    fs::path root_;
    std::optional<ScopedEnv> env_;
};

std::unique_ptr<PrivateBus> BacklightLogind::bus_;
bool BacklightLogind::ready_ = false;

TEST_F(BacklightLogind, TheFirmwareBacklightIsReadAndSetThroughTheSession) {
    writes_reach_tree();
    backlight("intel_backlight", "raw", 19393, 9000);
    backlight("acpi_video0", "firmware", 10, 5);
    auto level = display::get_brightness();
    ASSERT_TRUE(level) << level.error();
    EXPECT_FLOAT_EQ(*level, 0.5f);
    auto set = display::set_brightness(80.0f);
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ(level_of("acpi_video0"), "8");
    EXPECT_EQ(level_of("intel_backlight"), "9000");
    EXPECT_FLOAT_EQ(*display::get_brightness(), 0.8f);
    const std::string seen = calls();
    EXPECT_NE(seen.find("\"backlight\""), std::string::npos) << seen;
    EXPECT_NE(seen.find("\"acpi_video0\""), std::string::npos) << seen;
    EXPECT_NE(seen.find("uint32 8"), std::string::npos) << seen;
}

TEST_F(BacklightLogind, ALevelTheKernelDidNotTakeIsAnError) {
    // The stand-in answers but writes nothing: the level is not claimed.
    auto r = bus_->call(kLogind, kSession, "org.freedesktop.DBus.Mock.AddMethod",
                        {"string:org.freedesktop.login1.Session", "string:SetBrightness",
                         "string:ssu", "string:", "string:"});
    ASSERT_TRUE(r.ok()) << r.err;
    backlight("intel_backlight", "raw", 100, 40);
    auto set = display::set_brightness(90.0f);
    ASSERT_FALSE(set);
    EXPECT_NE(set.error().find("stayed at 40"), std::string::npos) << set.error();
    EXPECT_FLOAT_EQ(*display::get_brightness(), 0.4f);
}

TEST_F(BacklightLogind, WithoutABacklightNothingIsAsked) {
    fs::create_directories(root_ / "class" / "backlight");
    EXPECT_EQ(display::get_brightness().error(), display::kNoBacklight);
    EXPECT_EQ(display::set_brightness(50.0f).error(), display::kNoBacklight);
    EXPECT_EQ(calls().find("SetBrightness"), std::string::npos) << calls();
}

}  // namespace
