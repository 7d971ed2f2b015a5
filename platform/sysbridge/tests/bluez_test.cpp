/*
 * Drives the Bluetooth calls against a device file that is seeded afresh for each test, then
 * checks both what they return and what they stored. Results are read back through the public
 * device list or straight from the document, while refused calls are checked by comparing the
 * file's bytes before and after. Faults are planted in that same document, so anything one step
 * writes is seen by the next and the order of steps inside a test matters.
 */
#include <chrono>
#include <functional>
#include <sysbridge/bluez.hpp>
#include <thread>

#include "device_fixture.hpp"

namespace sysbridge::bluez {
namespace {

using device::Json;

// The tests start from the states noted beside these paths, so they hold only while the seed gives
// each device that state.
constexpr const char* kHeadphones = "/org/bluez/hci0/dev_38_18_4C_AA_10_01";  // paired, connected
constexpr const char* kMouse = "/org/bluez/hci0/dev_F4_73_35_9C_20_02";       // paired, nearby
constexpr const char* kKeyboard = "/org/bluez/hci0/dev_C8_69_CD_44_30_03";    // paired, away
constexpr const char* kSpeaker = "/org/bluez/hci0/dev_A0_B1_C2_D3_40_04";     // unpaired, nearby
// No seeded device has this path, which is how the tests reach the "is not available" refusals.
constexpr const char* kUnknown = "/org/bluez/hci0/dev_00_00_00_00_00_00";

class BluezTest : public sysbridge::testing::DeviceTest {
  protected:
    // Fetches a new list on each call, so the result shows the state at that moment. A failed
    // listing and an absent path both give nullopt.
    std::optional<BluetoothDevice> dev(std::string_view path) {
        auto list = devices();
        if (!list) return std::nullopt;
        for (auto& d : *list)
            if (d.path == path) return d;
        return std::nullopt;
    }
};

// Reduces a result to its error text, with nullopt for success, so calls with different value
// types fit one table signature.
template <class R>
std::optional<std::string> err(const R& r) {
    if (r) return std::nullopt;
    return r.error();
}

TEST_F(BluezTest, EveryCallFailsWithItsConfiguredFault) {
    using Call = std::function<std::optional<std::string>()>;
    // The first member is appended to "bluez." to form the fault key, so it has to match the key
    // the call looks up.
    const std::vector<std::pair<std::string, Call>> calls = {
        {"devices", [] { return err(devices()); }},
        {"is_powered", [] { return err(is_powered()); }},
        {"is_scanning", [] { return err(is_scanning()); }},
        {"set_powered", [] { return err(set_powered(false)); }},
        {"start_scan", [] { return err(start_scan()); }},
        {"stop_scan", [] { return err(stop_scan()); }},
        {"pair",
         [] {
             // pair returns a variant, so its error is unpacked by hand. A Paired result becomes
             // nullopt and fails the comparison below.
             auto r = pair(kSpeaker);
             if (auto* f = std::get_if<PairFailed>(&r)) return std::optional<std::string>(f->error);
             return std::optional<std::string>();
         }},
        {"cancel_pairing", [] { return err(cancel_pairing(kSpeaker)); }},
        {"connect", [] { return err(connect(kMouse)); }},
        {"disconnect", [] { return err(disconnect(kHeadphones)); }},
        {"set_trusted", [] { return err(set_trusted(kKeyboard, true)); }},
        {"set_alias", [] { return err(set_alias(kMouse, "Mouse")); }},
        {"forget", [] { return err(forget(kMouse)); }},
    };
    for (const auto& [op, call] : calls) {
        SCOPED_TRACE(op);
        set_fault("bluez." + op, "adapter error in " + op);
        // Read after set_fault, which itself rewrites the file; taken earlier, the comparison
        // would always differ.
        std::string before = file_bytes();
        EXPECT_EQ(call(), "adapter error in " + op);
        EXPECT_EQ(file_bytes(), before);
        // Keeps one fault in the document at a time, so the message can come only from the call
        // under test.
        edit([&](Json& d) { d["faults"].erase("bluez." + op); });
    }
}

TEST_F(BluezTest, DeviceListFollowsPowerAndRange) {
    auto list = devices();
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(list->size(), 5u);
    auto hp = dev(kHeadphones);
    ASSERT_TRUE(hp);
    EXPECT_EQ(hp->name, "WH-1000XM4");
    EXPECT_EQ(hp->icon, "audio-headphones");
    EXPECT_EQ(hp->signal, -52);
    EXPECT_EQ(hp->battery, 64);
    EXPECT_TRUE(hp->paired && hp->trusted && hp->connected);
    EXPECT_FALSE(dev(kKeyboard)->signal.has_value());  // out of range

    ASSERT_TRUE(start_scan().has_value());
    EXPECT_TRUE(*is_scanning());
    // Powering off has to end the scan started just above as well.
    ASSERT_TRUE(set_powered(false).has_value());
    EXPECT_FALSE(*is_powered());
    EXPECT_FALSE(*is_scanning());
    list = devices();
    // The two unpaired devices drop out of the five, leaving headphones, mouse and keyboard.
    EXPECT_EQ(list->size(), 3u);  // only bonded devices while off
    for (const auto& d : *list) EXPECT_FALSE(d.connected);
    EXPECT_FAILS_UNCHANGED(start_scan(), "turned off");
    EXPECT_FAILS_UNCHANGED(connect(kMouse), "turned off");
    ASSERT_TRUE(set_powered(true).has_value());
    // No scan was started since the power-off, and stopping is still expected to succeed.
    ASSERT_TRUE(stop_scan().has_value());

    // A missing adapter makes the listing an error, unlike a powered-off one, which still lists
    // devices.
    edit([](Json& d) { d["bluetooth"]["adapter"]["present"] = false; });
    EXPECT_FALSE(devices().has_value());
    EXPECT_FAILS_UNCHANGED(set_powered(true), "no Bluetooth adapter");
}

TEST_F(BluezTest, PairingConnectsAndReportsAConnectFailureSeparately) {
    auto r = pair(kSpeaker);
    ASSERT_TRUE(std::holds_alternative<Paired>(r)) << std::get<PairFailed>(r).error;
    EXPECT_FALSE(std::get<Paired>(r).connect_error.has_value());
    auto d = dev(kSpeaker);
    EXPECT_TRUE(d->paired);
    EXPECT_TRUE(d->connected);
    EXPECT_TRUE(doc()["bluetooth"]["pairing"].is_null());

    // pair connects after pairing, so this fault strikes its second half: the result is still
    // Paired, with the text in connect_error.
    set_fault("bluez.connect", "profile unavailable");
    r = pair("/org/bluez/hci0/dev_5C_F3_70_E1_50_05");
    ASSERT_TRUE(std::holds_alternative<Paired>(r));
    EXPECT_EQ(std::get<Paired>(r).connect_error, "profile unavailable");
    EXPECT_TRUE(dev("/org/bluez/hci0/dev_5C_F3_70_E1_50_05")->paired);
}

TEST_F(BluezTest, PairingRefusals) {
    struct Case {
        const char* path;
        const char* error;
    };
    for (const Case& c : {Case{kUnknown, "is not available"}, Case{kMouse, "already paired"}}) {
        SCOPED_TRACE(c.path);
        // The comparison is written out because EXPECT_FAILS_UNCHANGED needs has_value() and
        // error(), which a variant lacks.
        std::string before = file_bytes();
        auto r = pair(c.path);
        ASSERT_TRUE(std::holds_alternative<PairFailed>(r));
        EXPECT_NE(std::get<PairFailed>(r).error.find(c.error), std::string::npos)
            << std::get<PairFailed>(r).error;
        EXPECT_EQ(file_bytes(), before);
    }
    EXPECT_FAILS_UNCHANGED(cancel_pairing(kSpeaker), "no pairing");
}

TEST_F(BluezTest, CancelPairingFromAnotherThread) {
    ::unsetenv("VYRN_DEVICE_FAST");  // a real pairing delay to cancel within
    // Starts as the success value, so the check for PairFailed passes only if the worker stored a
    // failure.
    PairResult result = Paired{};
    std::thread worker([&] { result = pair(kSpeaker); });
    bool cancelled = false;
    // Cancelling fails until the worker's pairing has begun, so it is tried up to 200 times at 5
    // ms steps, about one second in all.
    for (int i = 0; i < 200 && !cancelled; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        cancelled = cancel_pairing(kSpeaker).has_value();
    }
    // Joining comes before reading result, which the worker writes, and before the asserts, since
    // returning with a joinable thread would terminate the program.
    worker.join();
    ::setenv("VYRN_DEVICE_FAST", "1", 1);
    ASSERT_TRUE(cancelled);
    ASSERT_TRUE(std::holds_alternative<PairFailed>(result));
    EXPECT_EQ(std::get<PairFailed>(result).error, "pairing was cancelled");
    EXPECT_FALSE(dev(kSpeaker)->paired);
    EXPECT_TRUE(doc()["bluetooth"]["pairing"].is_null());
}

TEST_F(BluezTest, ConnectDisconnectTrustAliasForget) {
    ASSERT_TRUE(connect(kMouse).has_value());
    EXPECT_TRUE(dev(kMouse)->connected);
    EXPECT_EQ(dev(kMouse)->battery, 30);
    ASSERT_TRUE(disconnect(kMouse).has_value());
    EXPECT_FALSE(dev(kMouse)->connected);
    EXPECT_FAILS_UNCHANGED(disconnect(kMouse), "not connected");
    EXPECT_FAILS_UNCHANGED(connect(kKeyboard), "out of range");
    EXPECT_FAILS_UNCHANGED(connect(kSpeaker), "not paired");
    EXPECT_FAILS_UNCHANGED(connect(kUnknown), "is not available");

    ASSERT_TRUE(set_trusted(kKeyboard, true).has_value());
    EXPECT_TRUE(dev(kKeyboard)->trusted);

    ASSERT_TRUE(set_alias(kMouse, "Desk mouse").has_value());
    EXPECT_EQ(dev(kMouse)->name, "Desk mouse");
    // A blank alias clears the custom name, and the device's own name shows again.
    ASSERT_TRUE(set_alias(kMouse, "  ").has_value());
    EXPECT_EQ(dev(kMouse)->name, "MX Master 3");
    // One character over the limit of 248.
    EXPECT_FAILS_UNCHANGED(set_alias(kMouse, std::string(249, 'x')), "at most 248");
    EXPECT_FAILS_UNCHANGED(set_alias(kUnknown, "x"), "is not available");

    ASSERT_TRUE(forget(kMouse).has_value());  // in range: stays listed, unpaired
    auto m = dev(kMouse);
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->paired || m->trusted || m->connected);
    ASSERT_TRUE(forget(kKeyboard).has_value());  // away: gone
    EXPECT_FALSE(dev(kKeyboard).has_value());
    EXPECT_FAILS_UNCHANGED(forget(kSpeaker), "not paired");
}

}  // namespace
}  // namespace sysbridge::bluez
