// The system backend of power and battery: UPower's records mapped to what the pane reads, the
// kernel's charge threshold in a private sysfs tree, and the power-profile daemon and UPower as
// python3-dbusmock templates on a private bus (one bus for the whole suite).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sysbridge/battery.hpp>
#include <sysbridge/power.hpp>
#include <sysbridge/power_system.hpp>
#include <sysbridge/testing/power_services.hpp>

namespace {

namespace fs = std::filesystem;
namespace ps = sysbridge::power_system;
using sysbridge::battery::ChargeState;
using sysbridge::battery::PowerDeviceKind;

// UPower's 3 is empty and is shown as Discharging, while 5 and 6, pending charge and pending
// discharge, both become NotCharging. 7 lies past the known values and must fall back to Unknown.
TEST(PowerSystemMapping, UPowerStates) {
    const std::pair<std::uint32_t, ChargeState> cases[] = {
        {0, ChargeState::Unknown},     {1, ChargeState::Charging}, {2, ChargeState::Discharging},
        {3, ChargeState::Discharging}, {4, ChargeState::Full},     {5, ChargeState::NotCharging},
        {6, ChargeState::NotCharging}, {7, ChargeState::Unknown},
    };
    for (auto [upower, want] : cases) EXPECT_EQ(ps::charge_state(upower), want) << upower;
}

TEST(PowerSystemMapping, TheSystemBatteryAndTheDeviceList) {
    ps::UPowerDevice ac{
        .path = "/d/line_power_AC", .type = 1, .is_present = true, .power_supply = true};
    ps::UPowerDevice mouse{.path = "/d/mouse_hid",
                           .type = ps::kTypeBattery,
                           .percentage = 30.4,
                           .is_present = true,
                           .power_supply = false,
                           .model = "MX Master 3",
                           .vendor = "Logitech"};
    ps::UPowerDevice gone{.path = "/d/battery_BAT1",
                          .type = ps::kTypeBattery,
                          .is_present = false,
                          .power_supply = true};
    ps::UPowerDevice bat{.path = "/d/battery_BAT0",
                         .type = ps::kTypeBattery,
                         .percentage = 77.6,
                         .state = 1,
                         .is_present = true,
                         .power_supply = true,
                         .charge_cycles = 214,
                         .energy_full = 50.6,
                         .energy_full_design = 55.0,
                         .native_path = "BAT0"};
    ps::UPowerDevice ups{.path = "/d/ups_hiddev0",
                         .type = ps::kTypeUps,
                         .percentage = 100,
                         .is_present = true,
                         .model = "Back-UPS 700",
                         .vendor = "APC"};
    // The decoys stand before the real battery: the AC line has the wrong type, the mouse does not
    // power the system, and BAT1 is not present. Taking simply the first battery in the list would
    // therefore fail.
    const std::vector<ps::UPowerDevice> all{ac, mouse, gone, bat, ups};

    const ps::UPowerDevice* b = ps::system_battery(all);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->path, "/d/battery_BAT0");
    auto info = ps::battery_info(b, 80);
    EXPECT_TRUE(info.present);
    // 77.6 is rounded to 78, not cut to 77.
    EXPECT_EQ(info.percent, 78u);
    EXPECT_EQ(info.state, ChargeState::Charging);
    EXPECT_EQ(info.cycles, 214u);
    // Health is full energy over design energy: 50.6 / 55.0 = 0.92, so 92.
    EXPECT_EQ(info.health_percent(), 92u);
    EXPECT_EQ(info.charge_limit, 80u);
    EXPECT_FALSE(ps::battery_info(nullptr, std::nullopt).present);
    // Unknown cycles and unreported design energy stay unreported.
    ps::UPowerDevice bare = bat;
    bare.charge_cycles.reset();
    // A design energy of 0 stands for unreported. Health then has no divisor, so it must come out
    // empty and not as a number.
    bare.energy_full_design = 0;
    EXPECT_EQ(ps::battery_info(&bare, std::nullopt).cycles, std::nullopt);
    EXPECT_EQ(ps::battery_info(&bare, std::nullopt).health_percent(), std::nullopt);

    // The AC line and the absent BAT1 are dropped and the rest keep their input order. The name is
    // native_path where it is set, as with BAT0; the mouse has none and gets the last part of its
    // path. Vendor and model join into the detail.
    auto list = ps::power_devices(all);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "mouse_hid");
    EXPECT_EQ(list[0].detail, "Logitech MX Master 3");
    EXPECT_EQ(list[0].percent, 30u);
    EXPECT_EQ(list[1].name, "BAT0");
    EXPECT_EQ(list[1].label, "Laptop battery");
    EXPECT_EQ(list[1].detail, "Internal battery");
    EXPECT_EQ(list[2].kind, PowerDeviceKind::Ups);
    EXPECT_EQ(list[2].detail, "APC Back-UPS 700");
}

TEST(PowerSystemMapping, HistoryLevels) {
    // Levels round to the nearest whole number, so 64.4 gives 64 and 64.5 gives 65. Samples
    // outside 0 to 100 and NaN are dropped, not clamped, which leaves four of the seven.
    EXPECT_EQ(ps::charge_levels({64.4, 64.5, 0, 100, -1, 100.5, std::nan("")}),
              (std::vector<std::uint32_t>{64, 65, 0, 100}));
}

// A private sysfs tree at $VYRN_SYSFS_ROOT.
class Threshold : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/vyrn-sysfs-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        const char* old = std::getenv("VYRN_SYSFS_ROOT");
        // Copied into a string because the setenv below may invalidate the pointer that getenv
        // returned.
        saved_ = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("VYRN_SYSFS_ROOT", root_.c_str(), 1);
        fs::create_directories(dir());
    }
    void TearDown() override {
        if (saved_)
            ::setenv("VYRN_SYSFS_ROOT", saved_->c_str(), 1);
        else
            ::unsetenv("VYRN_SYSFS_ROOT");
        // The error-code overloads keep cleanup from throwing when a test never created the
        // threshold file.
        std::error_code ec;
        fs::permissions(dir() / "charge_control_end_threshold", fs::perms::owner_all, ec);
        fs::remove_all(root_, ec);
    }
    fs::path dir() const { return root_ / "class" / "power_supply" / "BAT0"; }
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the code under test reads it.
    void put(const char* name, const std::string& text) { std::ofstream(dir() / name) << text; }
    // Extraction stops at whitespace, so a trailing newline is not part of the result. A missing
    // file gives an empty string.
    std::string get(const char* name) {
        std::ifstream in(dir() / name);
        std::string v;
        in >> v;
        return v;
    }
    fs::path root_;
    std::optional<std::string> saved_;
};

TEST_F(Threshold, ReadAsACapability) {
    // True only for a successful read that found no threshold: the outer value must be there and
    // the inner one empty. A read error makes it false, so the two outcomes cannot be confused.
    auto none = [](std::string_view name) {
        auto cap = ps::threshold_capability(name);
        return cap && !*cap;
    };
    EXPECT_TRUE(none("BAT0")) << "no threshold file: no cap";
    put("charge_control_end_threshold", "75\n");
    auto cap = ps::threshold_capability("BAT0");
    ASSERT_TRUE(cap && *cap);
    EXPECT_EQ((*cap)->current_limit, 75u);
    EXPECT_EQ((*cap)->supported_limits, (std::vector<std::uint32_t>{60, 75, 80, 100}));
    // Only the end file exists here, so no start threshold is reported; the next test creates both
    // files and expects the opposite.
    EXPECT_FALSE((*cap)->start_threshold);
    put("charge_control_end_threshold", "garbage\n");
    // Unreadable content is an error, unlike a missing file, which merely means that the battery
    // has no cap.
    EXPECT_FALSE(ps::threshold_capability("BAT0").has_value());
    // A name from the bus never leaves the power_supply folder.
    for (const char* name : {"../BAT0", "..", "", "BAT0/../../x", "/sys/class/x"})
        EXPECT_TRUE(none(name)) << name;
}

TEST_F(Threshold, WrittenAndReadBack) {
    put("charge_control_end_threshold", "100\n");
    // The start begins at 95, above the stop of 80 about to be set. Leaving it there would put the
    // start over the stop, so it has to move too, and ends ten below at 70.
    put("charge_control_start_threshold", "95\n");
    auto cap = ps::set_threshold("BAT0", 80);
    ASSERT_TRUE(cap) << cap.error();
    EXPECT_EQ(cap->current_limit, 80u);
    EXPECT_TRUE(cap->start_threshold);
    EXPECT_EQ(get("charge_control_end_threshold"), "80");
    EXPECT_EQ(get("charge_control_start_threshold"), "70") << "the start moves below the stop";
    EXPECT_EQ(ps::set_threshold("BAT0", 70).error(),
              "a 70% charge cap is not supported by this battery");
    // The refused 70 must not have reached the file, which keeps the 80 from the earlier call.
    EXPECT_EQ(get("charge_control_end_threshold"), "80");
}

// What set_threshold answers when run without root's rights: in this process, or in a child
// that gives them up when the tests run as root.
std::string unprivileged_set(std::string_view name, std::uint32_t percent) {
    // Root normally passes file permission checks, so a read-only file would not stop it. Any
    // other user can make the call directly in this process.
    if (::geteuid() != 0) {
        auto r = ps::set_threshold(name, percent);
        return r ? "set" : r.error();
    }
    // The child has its own copy of memory, so its answer has to come back through a pipe.
    int fds[2];
    if (::pipe(fds) != 0) return "no pipe";
    const pid_t pid = ::fork();
    // The child leaves through _exit, so it neither runs the remaining tests nor the parent's exit
    // handlers and static destructors.
    if (pid == 0) {
        ::close(fds[0]);
        std::string answer = "could not drop privileges";
        // The group is changed first because after setuid the process no longer has the right to
        // change it. If either call fails, the prepared message goes back and the caller's
        // comparison fails.
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
            auto r = ps::set_threshold(name, percent);
            answer = r ? "set" : r.error();
        }
        (void)!::write(fds[1], answer.data(), answer.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    // The parent has closed its own write end, so read returns 0 once the child exits. With that
    // end still open the loop would wait forever. The child is reaped only after its output is
    // drained.
    std::string out;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, std::size_t(n));
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return out;
}

TEST_F(Threshold, WithoutWriteAccessNothingChanges) {
    put("charge_control_end_threshold", "100\n");
    // mkdtemp creates the directory with access for its owner alone. The unprivileged child must
    // be able to pass through it, or it could not reach the threshold file at all.
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    // Everyone may read the file but nobody may write it, so the refusal comes from the write and
    // not from the read.
    fs::permissions(dir() / "charge_control_end_threshold",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(unprivileged_set("BAT0", 80),
              "no permission to change the battery charge cap (write access to " +
                  (dir() / "charge_control_end_threshold").string() + " is needed)");
    EXPECT_EQ(get("charge_control_end_threshold"), "100");
}

// ---- The services on a private bus ----------------------------------------------------------

class PowerServices : public ::testing::Test {
  protected:
    // The services are started once and shared by the tests of this suite, so a test that changes
    // a profile or threshold has to put it back.
    static void SetUpTestSuite() {
        services_ = std::make_unique<sysbridge::testing::PowerServices>();
    }
    static void TearDownTestSuite() { services_.reset(); }
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, but TearDown still runs; resetting the
        // empty env_ there does nothing.
        if (!services_->ready()) GTEST_SKIP() << services_->reason();
        env_.emplace(services_->use());
    }
    void TearDown() override { env_.reset(); }
    static std::unique_ptr<sysbridge::testing::PowerServices> services_;
    // Held as an optional so that it can be filled in SetUp and destroyed after each test, while
    // the services themselves live on.
    std::optional<backends::testing::ScopedEnv> env_;
};
// A static member that is not inline needs this one definition outside the class.
std::unique_ptr<sysbridge::testing::PowerServices> PowerServices::services_;

TEST_F(PowerServices, ProfilesAreReadAndSetOnTheDaemon) {
    using sysbridge::power::PowerProfile;
    // Checked first, because the expectations below mean something only if the calls reach the
    // daemon on the private bus.
    ASSERT_TRUE(ps::chosen().real());
    EXPECT_EQ(sysbridge::power::get_power_profile(), PowerProfile::Balanced);
    EXPECT_EQ(sysbridge::power::available_power_profiles(),
              (std::vector<PowerProfile>{PowerProfile::PowerSaver, PowerProfile::Balanced,
                                         PowerProfile::Performance}));
    ASSERT_TRUE(sysbridge::power::set_power_profile(PowerProfile::Performance).has_value());
    // Asks the daemon itself, so the check does not rest on what the setter returned.
    EXPECT_EQ(services_->active_profile(), "performance");
    // The daemon would keep any name: a name it does not list is refused before it is sent.
    EXPECT_EQ(ps::set_active_profile("turbo").error(),
              "the turbo profile is not offered by this device");
    EXPECT_EQ(services_->active_profile(), "performance");
    // Back to Balanced, the profile this test expects at its start, since the daemon outlives the
    // test.
    ASSERT_TRUE(sysbridge::power::set_power_profile(PowerProfile::Balanced).has_value());
}

TEST_F(PowerServices, TheBatteryItsHistoryAndItsCapComeFromUPower) {
    auto info = sysbridge::battery::BatteryInfo::from_system();
    EXPECT_TRUE(info.present);
    EXPECT_EQ(info.percent, 64u);
    EXPECT_EQ(info.state, ChargeState::Discharging);
    EXPECT_EQ(info.cycles, 321u);
    EXPECT_EQ(info.health_percent(), 92u);
    // 100 is the cap before any change; the steps below lower it to 80 and then restore it.
    EXPECT_EQ(info.charge_limit, 100u);
    auto devices = sysbridge::battery::power_devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].name, "BAT0");
    EXPECT_EQ(ps::charge_history(sysbridge::testing::PowerServices::kBatteryPath),
              (std::vector<std::uint32_t>{75, 70, 64}))
        << "oldest first";

    auto cap = sysbridge::battery::set_charge_limit_checked(80);
    ASSERT_TRUE(cap) << cap.error();
    EXPECT_EQ(cap->current_limit, 80u);
    EXPECT_EQ(services_->threshold(), "80");
    // Restores the shared threshold file, so that the cap of 100 expected above holds again on
    // another run in the same suite.
    services_->set_threshold_file("100");
}

}  // namespace
