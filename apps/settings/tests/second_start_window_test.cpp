// The program started again while its window is open: the open window comes forward, showing
// the section the new start names, and the new start ends; unless the open window shows
// something else (another simulated device), when the new start opens a window of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "device_window_env.h"
#include "xvfb_test_env.h"

namespace {

using vyrn_ui::Point;

class SecondStart : public device_window_test::DeviceWindowEnv {};

TEST_F(SecondStart, BringsTheOpenWindowForwardAtTheSectionAskedForUnlessItShowsAnotherDevice) {
    if (auto why = xvfb_test::missing()) GTEST_SKIP() << *why;
    // A start may name the section to show.
    xvfb_test::Program program(root() / "xvfb.log", {}, {"sound"});
    ASSERT_TRUE(program.started()) << "Xvfb did not start";
    ASSERT_TRUE(program.mapped()) << program.log();
    ASSERT_EQ(program.windows(), std::vector<std::string>{program.window()});
    // The sidebar rows of Sound and Power at the window's size: the selected row is drawn in
    // its own colour.
    const Point sound{200, 277}, power{200, 760};
    const std::optional<vyrn_ui::Color> selected = program.pixel(sound),
                                        other = program.pixel(power);
    ASSERT_TRUE(selected && other);
    ASSERT_GT(xvfb_test::colour_distance(*selected, *other), 8) << "Sound is the selected row";

    // Over another device the open window is not this start's: it opens its own, on top.
    const auto other_log = root() / "other.log";
    auto beside = program.start_beside(
        {"VYRN_DEVICE_STATE=" + (root() / "other-device.json").string()}, other_log);
    ASSERT_TRUE(xvfb_test::within(std::chrono::seconds(20), [&] {
        return program.windows().size() == 2;
    })) << xvfb_test::text_of(other_log);
    EXPECT_NE(xvfb_test::text_of(other_log).find("opening a window of its own: the open window "
                                                 "shows the simulated device in "),
              std::string::npos)
        << xvfb_test::text_of(other_log);
    ASSERT_NE(program.windows().back(), program.window()) << "the new window is on top";

    // Over the same device the open window comes forward, above the other, at the section
    // asked for, and the start ends at once.
    const auto again = program.start_again({"power"}, std::chrono::seconds(20));
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_NE(again.err.find("already open; its window was brought forward"), std::string::npos)
        << again.err;
    EXPECT_TRUE(xvfb_test::within(std::chrono::seconds(10), [&] {
        const auto now_power = program.pixel(power), now_sound = program.pixel(sound);
        return now_power && now_sound && xvfb_test::colour_distance(*now_power, *selected) <= 2 &&
               xvfb_test::colour_distance(*now_sound, *other) <= 2;
    })) << "the window is on top and Power is now its selected row";
    const auto shown = program.windows();
    EXPECT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown.back(), program.window());
    EXPECT_EQ(program.log().find("action host not started"), std::string::npos) << program.log();
}

}  // namespace
