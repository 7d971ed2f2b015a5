// The program started again while its window is open: the open window comes forward and the
// new start ends, unless the open window shows something else (another simulated device), when
// the new start opens a window of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "device_window_env.h"
#include "xvfb_test_env.h"

namespace {

class SecondStart : public device_window_test::DeviceWindowEnv {};

TEST_F(SecondStart, BringsTheOpenWindowForwardUnlessItShowsAnotherDevice) {
    if (auto why = xvfb_test::missing()) GTEST_SKIP() << *why;
    xvfb_test::Program program(root() / "xvfb.log");
    ASSERT_TRUE(program.started()) << "Xvfb did not start";
    ASSERT_TRUE(program.mapped()) << program.log();
    ASSERT_EQ(program.windows(), std::vector<std::string>{program.window()});

    // Over another device the open window is not this start's: it opens its own, on top.
    const auto other_log = root() / "other.log";
    auto other = program.start_beside(
        {"VYRN_DEVICE_STATE=" + (root() / "other-device.json").string()}, other_log);
    ASSERT_TRUE(xvfb_test::within(std::chrono::seconds(20), [&] {
        return program.windows().size() == 2;
    })) << xvfb_test::text_of(other_log);
    EXPECT_NE(xvfb_test::text_of(other_log).find("opening a window of its own: the open window "
                                                 "shows the simulated device in "),
              std::string::npos)
        << xvfb_test::text_of(other_log);
    ASSERT_NE(program.windows().back(), program.window()) << "the new window is on top";

    // Over the same device the open window comes forward and the start ends at once.
    const auto again = program.start_again({}, std::chrono::seconds(20));
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_NE(again.err.find("already open; its window was brought forward"), std::string::npos)
        << again.err;
    EXPECT_TRUE(xvfb_test::within(std::chrono::seconds(5), [&] {
        const auto shown = program.windows();
        return shown.size() == 2 && shown.back() == program.window();
    }));
    EXPECT_EQ(program.log().find("action host not started"), std::string::npos) << program.log();
}

}  // namespace
