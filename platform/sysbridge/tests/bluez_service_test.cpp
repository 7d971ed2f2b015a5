// Bluetooth on BlueZ: python3-dbusmock's bluez5 template on a private bus (one bus and mock for
// the whole program, its devices put back before each test), reached through sysbridge::bluez
// with the backend rule pointing at BlueZ.

#include "sysbridge/bluez_service.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "backends/testing/private_bus.hpp"
#include "sysbridge/bluez.hpp"
#include "sysbridge/testing/bluez_mock.hpp"

namespace {

using namespace sysbridge;
using backends::testing::PrivateBus;
using backends::testing::ScopedEnv;
using bluez::BluetoothDevice;
using sysbridge::testing::kBlueZHeadphones;
using sysbridge::testing::kBlueZLock;
using sysbridge::testing::kBlueZMouse;
using sysbridge::testing::kBlueZSpeaker;

template <class R>
std::string error_of(const R& r) {
    return r ? std::string() : r.error();
}

TEST(BlueZErrors, ServiceErrorNamesReadAsSentences) {
    const std::pair<const char*, const char*> cases[] = {
        {"org.bluez.Error.NotReady", "Bluetooth is turned off"},
        {"org.bluez.Error.AuthenticationCanceled", "pairing was cancelled"},
        {"org.bluez.Error.AuthenticationRejected", "the device rejected the pairing"},
        {"org.bluez.Error.NotConnected", "it is not connected"},
        {"org.freedesktop.DBus.Error.UnknownObject", "the device is no longer known"},
        // Unknown names keep BlueZ's own message.
        {"org.bluez.Error.Failed", ""},
    };
    for (const auto& [name, text] : cases)
        EXPECT_EQ(bluez_service::error_text(name, "message"), text) << name;
}

class BlueZService : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        bus_ = std::make_unique<PrivateBus>();
        if (!bus_->available()) {
            skip_ = bus_->reason();
        } else if (auto why = PrivateBus::dbusmock_unavailable(); !why.empty()) {
            skip_ = why;
        } else if (auto failed = sysbridge::testing::start_bluez_mock(*bus_); !failed.empty()) {
            started_ = failed;
        } else {
            started_.reset();
        }
    }
    static void TearDownTestSuite() { bus_.reset(); }

    void SetUp() override {
        if (!skip_.empty()) GTEST_SKIP() << skip_;
        ASSERT_FALSE(started_) << *started_;
        if (!first_) {
            ASSERT_EQ(sysbridge::testing::reset_bluez_mock(*bus_), "");
        }
        first_ = false;
        env_.emplace(bus_->use(PrivateBus::As::System));
        env_->set("VYRN_BLUETOOTH_BACKEND", "bluez");
    }
    void TearDown() override { env_.reset(); }

    static std::optional<BluetoothDevice> device(std::string_view path) {
        auto list = bluez::devices();
        if (!list) return std::nullopt;
        for (auto& d : *list)
            if (d.path == path) return d;
        return std::nullopt;
    }

    static std::unique_ptr<PrivateBus> bus_;
    static std::string skip_;
    static std::optional<std::string> started_;
    static bool first_;
    std::optional<ScopedEnv> env_;
};
std::unique_ptr<PrivateBus> BlueZService::bus_;
std::string BlueZService::skip_;
std::optional<std::string> BlueZService::started_ = "not started";
bool BlueZService::first_ = true;

TEST_F(BlueZService, TheRuleChoosesBlueZWhenItAnswers) {
    EXPECT_EQ(bluez_service::service_missing(), std::nullopt);
    EXPECT_TRUE(bluez_service::chosen().real());
    ScopedEnv simulated;
    simulated.set("VYRN_BLUETOOTH_BACKEND", std::nullopt).set("VYRN_DEVICE_STATE", "");
    EXPECT_TRUE(bluez_service::chosen().real()) << "the probe answers on the private bus";
    simulated.set("VYRN_DEVICE_STATE", "/nonexistent/device.json");
    EXPECT_TRUE(bluez_service::chosen().simulated()) << "a device file means the simulated device";
}

TEST_F(BlueZService, DevicesAreListedWithTheirStateAndBattery) {
    auto list = bluez::devices();
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 4u);
    auto phones = device(kBlueZHeadphones);
    ASSERT_TRUE(phones);
    EXPECT_EQ(phones->address, "38:18:4C:AA:10:01");
    EXPECT_EQ(phones->name, "Harbor Headphones");
    EXPECT_EQ(phones->icon, "audio-headphones");
    EXPECT_EQ(phones->battery, std::optional<std::uint8_t>(80));
    EXPECT_EQ(phones->signal, std::optional<std::int16_t>(-79));
    EXPECT_TRUE(phones->paired);
    EXPECT_TRUE(phones->connected);
    EXPECT_FALSE(phones->trusted);
    auto speaker = device(kBlueZSpeaker);
    ASSERT_TRUE(speaker);
    EXPECT_FALSE(speaker->paired);
    EXPECT_FALSE(speaker->connected);
    EXPECT_FALSE(speaker->battery) << "no Battery1 on this device";
}

TEST_F(BlueZService, PowerAndDiscoveryFollowTheAdapter) {
    EXPECT_EQ(bluez::is_powered(), true);
    EXPECT_EQ(bluez::is_scanning(), false);
    ASSERT_EQ(error_of(bluez::start_scan()), "");
    EXPECT_EQ(bluez::is_scanning(), true);
    ASSERT_EQ(error_of(bluez::stop_scan()), "");
    EXPECT_EQ(bluez::is_scanning(), false);
    EXPECT_EQ(error_of(bluez::stop_scan()), "No discovery started") << "BlueZ's own message";

    ASSERT_EQ(error_of(bluez::set_powered(false)), "");
    EXPECT_EQ(bluez::is_powered(), false);
    EXPECT_EQ(error_of(bluez::start_scan()), "Bluetooth is turned off");
    EXPECT_EQ(error_of(bluez::connect(kBlueZMouse)), "Bluetooth is turned off");
    ASSERT_EQ(error_of(bluez::set_powered(true)), "");
    EXPECT_EQ(bluez::is_powered(), true);
}

TEST_F(BlueZService, PairingConnectsAfterwardsOrGivesItsError) {
    auto paired = bluez::pair(kBlueZSpeaker);
    ASSERT_TRUE(std::holds_alternative<bluez::Paired>(paired));
    EXPECT_EQ(std::get<bluez::Paired>(paired).connect_error, std::nullopt);
    auto speaker = device(kBlueZSpeaker);
    ASSERT_TRUE(speaker);
    EXPECT_TRUE(speaker->paired);
    EXPECT_TRUE(speaker->connected);

    struct Case {
        const char* path;
        const char* error;
    };
    const Case refused[] = {
        {kBlueZLock, "the device rejected the pairing"},
        {kBlueZHeadphones, "it is already paired"},
        {"/org/bluez/hci0/dev_00_00_00_00_00_00", "the device is no longer known"},
    };
    for (const auto& c : refused) {
        auto r = bluez::pair(c.path);
        ASSERT_TRUE(std::holds_alternative<bluez::PairFailed>(r)) << c.path;
        EXPECT_EQ(std::get<bluez::PairFailed>(r).error, c.error) << c.path;
    }
    EXPECT_FALSE(device(kBlueZLock)->paired);
}

TEST_F(BlueZService, ConnectDisconnectTrustRenameAndForget) {
    ASSERT_EQ(error_of(bluez::connect(kBlueZMouse)), "");
    EXPECT_TRUE(device(kBlueZMouse)->connected);
    EXPECT_EQ(error_of(bluez::connect(kBlueZMouse)), "it is already connected");
    ASSERT_EQ(error_of(bluez::disconnect(kBlueZMouse)), "");
    EXPECT_FALSE(device(kBlueZMouse)->connected);
    EXPECT_EQ(error_of(bluez::disconnect(kBlueZMouse)), "it is not connected");

    ASSERT_EQ(error_of(bluez::set_trusted(kBlueZMouse, true)), "");
    EXPECT_TRUE(device(kBlueZMouse)->trusted);
    ASSERT_EQ(error_of(bluez::set_trusted(kBlueZMouse, false)), "");
    EXPECT_FALSE(device(kBlueZMouse)->trusted);

    ASSERT_EQ(error_of(bluez::set_alias(kBlueZMouse, "Desk Mouse")), "");
    EXPECT_EQ(device(kBlueZMouse)->name, "Desk Mouse");
    ASSERT_EQ(error_of(bluez::set_alias(kBlueZMouse, "  ")), "");
    EXPECT_EQ(device(kBlueZMouse)->name, "Trail Mouse") << "a blank alias gives the own name";
    EXPECT_EQ(error_of(bluez::set_alias(kBlueZMouse, std::string(249, 'x'))),
              "a device name can have at most 248 bytes");

    ASSERT_EQ(error_of(bluez::forget(kBlueZMouse)), "");
    EXPECT_FALSE(device(kBlueZMouse));
    EXPECT_EQ(error_of(bluez::forget(kBlueZMouse)),
              std::string("Bluetooth device ") + kBlueZMouse + " is not available");
    EXPECT_EQ(bluez::devices()->size(), 3u);
}

TEST_F(BlueZService, CancelPairingEndsAPairingThatWaitsForThePerson) {
    ASSERT_EQ(sysbridge::testing::hold_bluez_pairing(*bus_, kBlueZSpeaker), "");
    EXPECT_EQ(error_of(bluez::cancel_pairing(kBlueZSpeaker)), "no pairing is in progress");

    auto pairing = std::async(std::launch::async, [] { return bluez::pair(kBlueZSpeaker); });
    // The pairing runs once its call reached BlueZ; a cancel before that finds none.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool cancelled = false;
    while (!cancelled && std::chrono::steady_clock::now() < until) {
        cancelled = bluez::cancel_pairing(kBlueZSpeaker).has_value();
        if (!cancelled) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(cancelled);
    const auto result = pairing.get();
    ASSERT_TRUE(std::holds_alternative<bluez::PairFailed>(result));
    EXPECT_EQ(std::get<bluez::PairFailed>(result).error, "pairing was cancelled");
    EXPECT_FALSE(device(kBlueZSpeaker)->paired);
    EXPECT_FALSE(device(kBlueZSpeaker)->connected) << "no connection after a cancelled pairing";
    EXPECT_EQ(error_of(bluez::cancel_pairing(kBlueZSpeaker)), "no pairing is in progress");
}

TEST_F(BlueZService, PathsOutsideBlueZNeverReachTheBus) {
    for (const char* path : {"/org/freedesktop/DBus", "dev_1", "", "/org/bluez/hci0/dev-1!",
                             "/org/bluez/../org/freedesktop"}) {
        const std::string expected = std::string("Bluetooth device ") + path + " is not available";
        EXPECT_EQ(error_of(bluez::connect(path)), expected) << path;
        EXPECT_EQ(error_of(bluez::forget(path)), expected) << path;
        EXPECT_EQ(error_of(bluez::set_trusted(path, true)), expected) << path;
        EXPECT_EQ(error_of(bluez::cancel_pairing(path)), expected) << path;
        auto r = bluez::pair(path);
        ASSERT_TRUE(std::holds_alternative<bluez::PairFailed>(r));
        EXPECT_EQ(std::get<bluez::PairFailed>(r).error, expected) << path;
    }
}

TEST(BlueZServiceGone, EveryCallSaysBlueZIsNotRunning) {
    PrivateBus bus;  // no mock on it
    if (!bus.available()) GTEST_SKIP() << bus.reason();
    auto env = bus.use(PrivateBus::As::System);
    env.set("VYRN_BLUETOOTH_BACKEND", "bluez");
    EXPECT_EQ(bluez_service::service_missing(), "BlueZ is not running");
    EXPECT_EQ(error_of(bluez::devices()), "BlueZ is not running");
    EXPECT_EQ(error_of(bluez::is_powered()), "BlueZ is not running");
    EXPECT_EQ(error_of(bluez::set_powered(true)), "BlueZ is not running");
    EXPECT_EQ(error_of(bluez::connect(kBlueZMouse)), "BlueZ is not running");
    EXPECT_EQ(error_of(bluez::cancel_pairing(kBlueZSpeaker)), "BlueZ is not running");
    auto r = bluez::pair(kBlueZSpeaker);
    ASSERT_TRUE(std::holds_alternative<bluez::PairFailed>(r));
    EXPECT_EQ(std::get<bluez::PairFailed>(r).error, "BlueZ is not running");

    // Not forced: the component is unavailable, never the simulated device, and every call
    // answers with what is missing.
    env.set("VYRN_BLUETOOTH_BACKEND", std::nullopt).set("VYRN_DEVICE_STATE", std::nullopt);
    EXPECT_TRUE(bluez_service::chosen().unavailable());
    EXPECT_EQ(error_of(bluez::devices()), "BlueZ is not running");
    EXPECT_EQ(error_of(bluez::set_powered(true)), "BlueZ is not running");
    auto paired = bluez::pair(kBlueZSpeaker);
    ASSERT_TRUE(std::holds_alternative<bluez::PairFailed>(paired));
    EXPECT_EQ(std::get<bluez::PairFailed>(paired).error, "BlueZ is not running");
}

}  // namespace
