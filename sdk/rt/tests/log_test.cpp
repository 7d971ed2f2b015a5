/*
 * Pins the exact text format_event builds from a target, a message and named fields.
 */
#include "vyrn_rt/log.h"

#include <gtest/gtest.h>

using vyrn_rt::log::format_event;

TEST(Log, FieldsAreNamedAndQuotedWhenNeeded) {
    EXPECT_EQ(format_event("settings::panes::audio", "audio pane dispatch failed",
                           {{"operation", "set_volume"},
                            {"error", "device busy"},
                            {"value", 40},
                            {"muted", false}}),
              "settings::panes::audio: audio pane dispatch failed operation=set_volume "
              "error=\"device busy\" value=40 "
              "muted=false");
    // The line break comes out as a backslash and an n, keeping the event on one line, and an
    // empty string still shows its quotes.
    EXPECT_EQ(format_event("t", "m", {{"quote", "say \"hi\"\nnow"}, {"empty", ""}}),
              "t: m quote=\"say \\\"hi\\\"\\nnow\" empty=\"\"");
}
