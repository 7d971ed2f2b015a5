/*
 * Tests listing and unlocking mobile SIMs on the simulated device. An unlock request names a SIM
 * by the identifier from the list and is refused for a missing modem, an unknown SIM or a
 * malformed PIN. A well-formed wrong PIN uses up one of the attempts kept in the device state, and
 * when none is left even the right PIN is refused.
 */
#include <sysbridge/modem.hpp>

#include "device_fixture.hpp"

namespace sysbridge::modem {
namespace {

using device::Json;
constexpr const char* kSim = "/org/freedesktop/ModemManager1/SIM/0";

class ModemTest : public sysbridge::testing::DeviceTest {};

TEST_F(ModemTest, ListsTheLockedSim) {
    auto sims = list_mobile_sims();
    ASSERT_TRUE(sims.has_value()) << sims.error();
    ASSERT_EQ(sims->size(), 1u);
    EXPECT_EQ(sims->at(0).identifier, kSim);
    EXPECT_EQ(sims->at(0).label, "Tidewave Mobile");
    EXPECT_TRUE(sims->at(0).locked);
    EXPECT_EQ(sims->at(0).pin_attempts_left, 3u);
}

TEST_F(ModemTest, FaultsAndBadInputChangeNothing) {
    set_fault("modem.list_mobile_sims", "modem is resetting");
    EXPECT_EQ(list_mobile_sims().error(), "modem is resetting");
    set_fault("modem.unlock_mobile_sim_on", "modem is busy");
    EXPECT_FAILS_UNCHANGED(unlock_mobile_sim_on(kSim, "1234"), "modem is busy");
    edit([](Json& d) { d["faults"] = Json::object(); });
    EXPECT_FAILS_UNCHANGED(unlock_mobile_sim_on("/no/such/sim", "1234"), "was not found");
    // Lengths 0, 3 and 9 fall outside the range of 4 to 8, and "12a4" has a valid length but
    // contains a letter. Such input must not cost an attempt.
    for (const char* pin : {"", "123", "123456789", "12a4"}) {
        SCOPED_TRACE(pin);
        EXPECT_FAILS_UNCHANGED(unlock_mobile_sim_on(kSim, pin), "4 to 8 digits");
    }
    edit([](Json& d) { d["modem"]["present"] = false; });
    EXPECT_FALSE(list_mobile_sims().has_value());
    EXPECT_FAILS_UNCHANGED(unlock_mobile_sim_on(kSim, "1234"), "no mobile broadband modem");
}

TEST_F(ModemTest, WrongPinsCountDownThenTheRightOneUnlocks) {
    // Checked without EXPECT_FAILS_UNCHANGED because this failure does change the device: the
    // attempts go from 3 to 2.
    auto r = unlock_mobile_sim_on(kSim, "0000");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "wrong PIN; 2 attempts left");
    EXPECT_EQ(list_mobile_sims()->at(0).pin_attempts_left, 2u);
    ASSERT_TRUE(unlock_mobile_sim_on(kSim, "1234").has_value());
    auto sims = *list_mobile_sims();
    EXPECT_FALSE(sims[0].locked);
    EXPECT_FAILS_UNCHANGED(unlock_mobile_sim_on(kSim, "1234"), "not locked");
}

TEST_F(ModemTest, ThreeWrongPinsBlockTheSim) {
    // The three attempts run down to 2, 1 and 0. The message switches to the singular at 1 and to
    // the PUK text at 0.
    EXPECT_EQ(unlock_mobile_sim_on(kSim, "1111").error(), "wrong PIN; 2 attempts left");
    EXPECT_EQ(unlock_mobile_sim_on(kSim, "2222").error(), "wrong PIN; 1 attempt left");
    EXPECT_EQ(unlock_mobile_sim_on(kSim, "3333").error(),
              "wrong PIN; the SIM is now blocked and needs its PUK");
    // "1234" is the PIN that unlocks the SIM in the test above, so this refusal comes from the
    // block and not from the PIN.
    EXPECT_FAILS_UNCHANGED(unlock_mobile_sim_on(kSim, "1234"), "PUK");
    EXPECT_TRUE(list_mobile_sims()->at(0).locked);
}

}  // namespace
}  // namespace sysbridge::modem
