// A machine without the services: every component says what is missing, every call of it fails
// with that, and nothing is read from or written for the simulated device.

#include <gtest/gtest.h>

#include <backends/testing/private_bus.hpp>
#include <device/store.hpp>
#include <filesystem>
#include <functional>
#include <string>
#include <sysbridge/battery.hpp>
#include <sysbridge/bluez.hpp>
#include <sysbridge/display.hpp>
#include <sysbridge/firmware.hpp>
#include <sysbridge/modem.hpp>
#include <sysbridge/network.hpp>
#include <sysbridge/power.hpp>
#include <sysbridge/printing.hpp>
#include <sysbridge/privacy.hpp>
#include <sysbridge/time.hpp>
#include <sysbridge/users.hpp>

namespace {

using backends::testing::PrivateBus;
using backends::testing::ScopedEnv;
namespace fs = std::filesystem;

// Turns results of different types into text, so that calls of every component fit in one list.
// Success gives "(succeeded)" and not an empty string, which makes an unexpected success readable
// when it is compared with the expected message.
template <class R>
std::string failure(const R& r) {
    return r ? std::string("(succeeded)") : r.error();
}

// The fixture builds a machine on which nothing answers: a private bus without services stands in
// for the system bus, and the environment leads to a scratch folder or to nothing. Tests then call
// the components as usual and compare what they report. The state folder's path is set but the
// folder is not created, so its existence later tells whether a simulated device was written.
class NoServices : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!bus_.available()) GTEST_SKIP() << bus_.reason();
        // mkdtemp writes the final name into this buffer, so it has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/vyrn-no-services-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        fs::create_directories(root_ / "run");
        fs::create_directories(root_ / "bin");
        // An empty bus: it answers, and no service is on it.
        env_.emplace(bus_.use(PrivateBus::As::System));
        // Each setting closes one way to a real service. The new runtime folder holds no PipeWire
        // or Wayland socket, the print server address is a loopback port picked as free, and PATH
        // has only an empty folder, so no helper program is found by name.
        env_->set("XDG_STATE_HOME", (root_ / "state").string())
            .set("XDG_RUNTIME_DIR", (root_ / "run").string())
            .set("PIPEWIRE_RUNTIME_DIR", std::nullopt)
            .set("PIPEWIRE_REMOTE", std::nullopt)
            .set("CUPS_SERVER",
                 "127.0.0.1:" + std::to_string(backends::testing::free_loopback_port()))
            .set("DISPLAY", std::nullopt)
            .set("WAYLAND_DISPLAY", std::nullopt)
            .set("PATH", (root_ / "bin").string())
            .set("VYRN_DEVICE_STATE", std::nullopt);
        // Clears the variables that force a backend, VYRN_NETWORK_BACKEND for the first entry, so
        // that a value set in the shell running the tests cannot change the outcome.
        for (const char* c : {"NETWORK", "BLUETOOTH", "POWER", "PRINTING", "TIME", "DISPLAYS",
                              "FIRMWARE", "PRIVACY", "USERS", "AUDIO"})
            env_->set(std::string("VYRN_") + c + "_BACKEND", std::nullopt);
    }
    void TearDown() override {
        // The environment is put back before the folder it points into is deleted. This also runs
        // after a skipped SetUp, when root_ is still empty and there is nothing to delete. The
        // error code keeps a failed deletion from throwing.
        env_.reset();
        std::error_code ec;
        if (!root_.empty()) fs::remove_all(root_, ec);
    }

    PrivateBus bus_;
    std::optional<ScopedEnv> env_;
    fs::path root_;
};

TEST_F(NoServices, EachComponentSaysWhatIsMissingAndEveryCallFailsWithIt) {
    namespace s = sysbridge;
    // One text serves both checks: it must be what unavailable() returns and what each call fails
    // with, so the two cannot drift apart.
    struct Case {
        const char* component;
        std::function<std::optional<std::string>()> unavailable;
        std::string missing;
        // Calls of the component that must fail with exactly that.
        std::vector<std::function<std::string()>> calls;
    };
    // Some components answer for a neighbour as well: mobile SIMs fail with the network's message,
    // and the battery's charge calls with the power one. BatteryInfo is not a result that can
    // fail, so its missing field is read instead, with "(none)" standing for a field that is not
    // set. Privacy lists no calls, so only its status is checked.
    const std::vector<Case> cases{
        {"network",
         [] { return s::network::unavailable(); },
         "NetworkManager is not running",
         {[] { return failure(s::network::list_wifi_networks()); },
          [] { return failure(s::network::set_wifi(true)); },
          [] { return failure(s::network::connect_wifi("Harbor Home", std::nullopt)); },
          [] { return failure(s::network::list_saved_network_profiles()); },
          [] { return failure(s::network::list_hotspot_clients()); },
          [] { return failure(s::modem::list_mobile_sims()); }}},
        {"bluetooth",
         [] { return s::bluez::unavailable(); },
         "BlueZ is not running",
         {[] { return failure(s::bluez::devices()); },
          [] { return failure(s::bluez::set_powered(true)); },
          [] { return failure(s::bluez::forget("/org/bluez/hci0/dev_38_18_4C_AA_10_01")); }}},
        {"power",
         [] { return s::power::unavailable(); },
         "UPower and power-profiles-daemon are not running",
         {[] { return failure(s::power::get_power_profile()); },
          [] { return failure(s::power::set_power_profile(s::power::PowerProfile::Performance)); },
          [] { return failure(s::battery::charge_capability()); },
          [] { return failure(s::battery::set_charge_limit_checked(80)); },
          [] { return s::battery::BatteryInfo::from_system().missing.value_or("(none)"); }}},
        {"printing",
         [] { return s::printing::unavailable(); },
         "the print service (CUPS) is not running",
         {[] { return failure(s::printing::queues()); },
          [] { return failure(s::printing::jobs()); },
          [] { return failure(s::printing::set_default("Office_LaserJet")); }}},
        {"time",
         [] { return s::time::unavailable(); },
         "the time service (systemd-timedated) is not available",
         {[] { return failure(s::time::set_timezone("Europe/Berlin")); },
          [] { return failure(s::time::set_ntp(false)); }}},
        {"displays",
         [] { return s::display::unavailable(); },
         "no display server was found",
         {[] { return failure(s::display::get_brightness()); },
          [] { return failure(s::display::set_brightness(40)); }}},
        {"firmware",
         [] { return s::firmware::unavailable(); },
         "the firmware update service (fwupd) is not running",
         {[] { return failure(s::firmware::get_firmware_updates()); },
          [] { return failure(s::firmware::refresh_firmware_metadata()); },
          [] {
              return failure(s::firmware::start_firmware_install({{"System Firmware", {}}}));
          }}},
        {"privacy",
         [] { return s::privacy::get_privacy_status().unavailable; },
         "PipeWire is not running",
         {}},
        {"users",
         [] { return s::users::unavailable(); },
         "AccountsService is not running",
         {[] { return failure(s::users::create_user("guest", "Guest", false)); },
          [] { return failure(s::users::set_automatic_login("guest", true)); },
          [] { return failure(s::users::set_role("guest", true)); }}},
    };
    // The checks do not stop at the first failure, so one run reports all components that deviate,
    // and the trace names the component concerned.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.component);
        // The left side is an optional: a component that reports nothing missing compares unequal
        // to the text and fails here.
        EXPECT_EQ(c.unavailable(), c.missing);
        for (const auto& call : c.calls) EXPECT_EQ(call(), c.missing);
    }
    // Nothing that could be claimed about the hardware is.
    const auto privacy = s::privacy::get_privacy_status();
    // These reads have no error to return, so with the services gone they must come back as absent
    // or empty and not with invented hardware.
    EXPECT_FALSE(privacy.camera_present);
    EXPECT_TRUE(privacy.active_uses.empty());
    EXPECT_FALSE(s::display::has_ambient_light_sensor());
    EXPECT_TRUE(s::battery::power_devices().empty());
    EXPECT_FALSE(s::battery::BatteryInfo::from_system().present);
    // The accounts are this machine's own files.
    const auto files = s::users::account_files();
    // Reading the accounts does not need AccountsService: the call succeeds, and its passwd path
    // is the one of the system's own files.
    ASSERT_TRUE(files.has_value());
    EXPECT_EQ(files->passwd, s::users::system_account_files().passwd);
    // Nothing was written for a simulated device anywhere under the state folder.
    EXPECT_FALSE(fs::exists(root_ / "state"));
    // None of the calls above may have selected the simulated device as a side effect.
    EXPECT_FALSE(device::chosen());
}

// A component not forced keeps to its rule: the simulated device serves only where it was
// chosen, and the missing services still say so beside it.
TEST_F(NoServices, ChoosingTheSimulatedDeviceForOneComponentLeavesTheOthersUnavailable) {
    // Only Bluetooth is switched over. With VYRN_DEVICE_STATE unset, the simulated device keeps
    // its state in the default place under XDG_STATE_HOME, which is the path looked for at the
    // end.
    env_->set("VYRN_BLUETOOTH_BACKEND", "simulated").set("VYRN_DEVICE_STATE", std::nullopt);
    auto devices = sysbridge::bluez::devices();
    ASSERT_TRUE(devices.has_value()) << devices.error();
    // The private bus has no BlueZ, so a list with entries can only come from the simulated
    // device.
    EXPECT_FALSE(devices->empty());
    EXPECT_EQ(sysbridge::network::unavailable(), "NetworkManager is not running");
    EXPECT_EQ(sysbridge::display::unavailable(), "no display server was found");
    // The counterpart of the test before, where the state folder must not exist: once a component
    // uses the simulated device, its file is written.
    EXPECT_TRUE(fs::exists(root_ / "state" / "vyrn" / "device.json"));
}

}  // namespace
