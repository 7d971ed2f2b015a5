#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <prefbase/display_config.hpp>
#include <prefbase/hardware.hpp>

#include "hw_test_env.hpp"

using namespace prefbase::hardware;

namespace {

class DisplayTransactions : public HwTestEnv {
  protected:
    // The panel as primary at the left and the monitor at 1440p on its right.
    DisplayConfig side_by_side() {
        DisplayConfig c;
        c.outputs["eDP-1"].primary = true;
        c.outputs["eDP-1"].scale = 1.5;
        c.outputs["HDMI-A-1"].position = {1504, 0};
        c.outputs["HDMI-A-1"].mode = OutputMode{2560, 1440, 59951};
        return c;
    }
    std::vector<OutputDescriptor> outputs() { return DisplayHardwareSnapshot::load()->outputs; }
};

TEST_F(DisplayTransactions, ValidationCatchesWhatTheOutputsCannotRun) {
    auto outs = outputs();
    struct Case {
        const char* what;
        std::function<void(DisplayConfig&)> change;
        const char* error;  // nullptr: valid
    };
    const Case cases[] = {
        {"as built", [](DisplayConfig&) {}, nullptr},
        {"unknown mode",
         [](DisplayConfig& c) {
             c.outputs["HDMI-A-1"].mode = OutputMode{1024, 768, 60000};
         },
         "output HDMI-A-1 does not support the mode 1024 × 768 @ 60.00 Hz"},
        {"all disabled",
         [](DisplayConfig& c) {
             c.outputs["eDP-1"].enabled = false;
             c.outputs["eDP-1"].primary = false;
             c.outputs["HDMI-A-1"].enabled = false;
         },
         "at least one output must stay enabled"},
        {"two primaries", [](DisplayConfig& c) { c.outputs["HDMI-A-1"].primary = true; },
         "only one output can be primary"},
        {"hdr on panel", [](DisplayConfig& c) { c.outputs["eDP-1"].hdr = true; },
         "output eDP-1 does not support HDR"},
        {"vrr on monitor", [](DisplayConfig& c) { c.outputs["HDMI-A-1"].vrr = true; },
         "output HDMI-A-1 does not support variable refresh rate"},
        {"foreign profile",
         [](DisplayConfig& c) { c.outputs["eDP-1"].color_profile = "dell-srgb"; },
         "output eDP-1 has no colour profile dell-srgb"},
        {"mirror self", [](DisplayConfig& c) { c.outputs["eDP-1"].mirror = "eDP-1"; },
         "output eDP-1 cannot mirror itself"},
        {"mirror missing", [](DisplayConfig& c) { c.outputs["HDMI-A-1"].mirror = "DP-7"; },
         "output HDMI-A-1 cannot mirror DP-7: no such output"},
        {"mirror chain",
         [](DisplayConfig& c) {
             c.outputs["HDMI-A-1"].mirror = "eDP-1";
             c.outputs["eDP-1"].mirror = "HDMI-A-1";
         },
         "output eDP-1 cannot mirror HDMI-A-1: it mirrors another output"},
        {"tiny scale", [](DisplayConfig& c) { c.outputs["eDP-1"].scale = 0.1; },
         "scale 0.1 of output eDP-1 is out of range"},
        {"primary disabled", [](DisplayConfig& c) { c.outputs["eDP-1"].enabled = false; },
         "output eDP-1 is disabled and cannot be primary"},
        {"entry for an unplugged output",
         [](DisplayConfig& c) {
             c.outputs["DP-5"].mode = OutputMode{1, 1, 1};
         },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DisplayConfig cfg = side_by_side();
        c.change(cfg);
        auto r = DisplayConfig::validate_for(cfg, outs);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        } else {
            EXPECT_TRUE(r) << r.error();
        }
    }
    EXPECT_EQ(DisplayConfig::validate_for(side_by_side(), {}).error(), "no outputs are connected");
}

TEST_F(DisplayTransactions, AppliedLayoutIsKeptWhenConfirmed) {
    EXPECT_FALSE(DisplayTransaction::load());
    EXPECT_TRUE(DisplayConfig::load().outputs.empty());
    const auto before = unix_ms();
    auto rec = DisplayTransaction::request(side_by_side());
    ASSERT_TRUE(rec) << rec.error();
    EXPECT_EQ(rec->state, DisplayTransaction::kAwaitingUser);
    EXPECT_GE(rec->restore_deadline_ms, before + kSafetyTestMillis);
    EXPECT_LE(rec->restore_deadline_ms, unix_ms() + kSafetyTestMillis);
    EXPECT_EQ(DisplayConfig::load(), side_by_side());
    // The running mode shows in the published snapshot.
    EXPECT_EQ(DisplayHardwareSnapshot::load()->find_output("HDMI-A-1")->current_mode,
              (OutputMode{2560, 1440, 59951}));

    ASSERT_TRUE(DisplayTransaction::request_confirmation(*rec));
    auto now = DisplayTransaction::load();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->id, rec->id);
    EXPECT_EQ(now->state, DisplayTransaction::kKept);
    EXPECT_TRUE(DisplayTransaction::request_confirmation(*rec));  // repeating is harmless
    EXPECT_EQ(DisplayTransaction::request_revert(*rec).error(),
              "the display change was already kept");
    EXPECT_EQ(DisplayConfig::load(), side_by_side());
}

TEST_F(DisplayTransactions, RevertRestoresThePreviousLayout) {
    auto first = DisplayTransaction::request(side_by_side());
    ASSERT_TRUE(first);
    ASSERT_TRUE(DisplayTransaction::request_confirmation(*first));
    DisplayConfig rotated = side_by_side();
    rotated.outputs["HDMI-A-1"].transform = OutputTransform::Rotate90;
    auto second = DisplayTransaction::request(rotated);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->id, first->id + 1);
    EXPECT_EQ(DisplayConfig::load(), rotated);
    ASSERT_TRUE(DisplayTransaction::request_revert(*second));
    EXPECT_EQ(DisplayTransaction::load()->state, DisplayTransaction::kReverted);
    EXPECT_EQ(DisplayConfig::load(), side_by_side());
    EXPECT_EQ(DisplayTransaction::request_confirmation(*second).error(),
              "the display change was already reverted");
    // A record of an older transaction is refused.
    EXPECT_EQ(DisplayTransaction::request_revert(*first).error(),
              "display transaction " + std::to_string(first->id) + " is no longer current");
}

TEST_F(DisplayTransactions, SafetyTestRunningOutRestoresThePreviousLayout) {
    auto rec = DisplayTransaction::request(side_by_side());
    ASSERT_TRUE(rec);
    ASSERT_TRUE(store().update(
        [](device::Json& d) { d["displays"]["transaction"]["restore_deadline_ms"] = 1; }));
    // Whoever reads the running layout first sees it restored, even without watching the
    // transaction.
    EXPECT_TRUE(DisplayConfig::load().outputs.empty());
    auto now = DisplayTransaction::load();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->state, DisplayTransaction::kReverted);
    EXPECT_TRUE(now->message);
    EXPECT_FALSE(DisplayTransaction::request_confirmation(*rec));
}

TEST_F(DisplayTransactions, RepeatedRequestWhileInProgressReturnsTheSameTransaction) {
    auto a = DisplayTransaction::request(side_by_side());
    auto b = DisplayTransaction::request(side_by_side());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    // A different layout during the test replaces it; reverting goes back past both.
    DisplayConfig other = side_by_side();
    other.outputs["eDP-1"].scale = 2.0;
    auto c = DisplayTransaction::request(other);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->id, a->id + 1);
    ASSERT_TRUE(DisplayTransaction::request_revert(*c));
    EXPECT_TRUE(DisplayConfig::load().outputs.empty());
}

TEST_F(DisplayTransactions, LayoutTheOutputsCannotRunIsRejectedAndChangesNothing) {
    auto good = DisplayTransaction::request(side_by_side());
    ASSERT_TRUE(good && DisplayTransaction::request_confirmation(*good));
    DisplayConfig bad = side_by_side();
    bad.outputs["HDMI-A-1"].mode = OutputMode{640, 480, 60000};
    auto rec = DisplayTransaction::request(bad);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->state, DisplayTransaction::kRejected);
    EXPECT_EQ(rec->message, "output HDMI-A-1 does not support the mode 640 × 480 @ 60.00 Hz");
    EXPECT_EQ(DisplayConfig::load(), side_by_side());
    EXPECT_EQ(DisplayTransaction::load()->state, DisplayTransaction::kRejected);
}

TEST_F(DisplayTransactions, FaultsFailTheCallsAndChangeNothing) {
    struct Case {
        const char* op;
    };
    for (const char* op : {"hardware.display_transaction.request",
                           "hardware.display_transaction.request_confirmation",
                           "hardware.display_transaction.request_revert"}) {
        SCOPED_TRACE(op);
        ASSERT_TRUE(store().update([](device::Json& d) {
            d["faults"] = device::Json::object();
            d["displays"]["transaction"] = nullptr;
            d["displays"]["config"] = device::Json::object();
        }));
        auto rec = DisplayTransaction::request(side_by_side());
        ASSERT_TRUE(rec);
        const auto before = doc()["displays"];
        set_fault(op, "compositor went away");
        std::expected<void, std::string> r;
        if (std::string(op).ends_with(".request")) {
            auto again = DisplayTransaction::request(DisplayConfig{});
            r = again ? std::expected<void, std::string>() : std::unexpected(again.error());
        } else if (std::string(op).ends_with("confirmation")) {
            r = DisplayTransaction::request_confirmation(*rec);
        } else {
            r = DisplayTransaction::request_revert(*rec);
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "compositor went away");
        EXPECT_EQ(doc()["displays"], before);
    }
    set_fault("hardware.display_transaction.load", "no");
    EXPECT_FALSE(DisplayTransaction::load());
    set_fault("hardware.display_config.load", "no");
    EXPECT_TRUE(DisplayConfig::load().outputs.empty());
}

}  // namespace

namespace {

// Another process (a second Settings window, the compositor's own tool) sees the same layout.
TEST_F(DisplayTransactions, AnotherProcessSeesTheTransactionAndCanKeepIt) {
    const DisplayConfig cfg = side_by_side();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto rec = DisplayTransaction::request(cfg);
        _exit(rec && rec->state == DisplayTransaction::kAwaitingUser ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto rec = DisplayTransaction::load();
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->state, DisplayTransaction::kAwaitingUser);
    EXPECT_EQ(DisplayConfig::load(), cfg);

    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(DisplayTransaction::request_confirmation(*rec) ? 0 : 1);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(DisplayTransaction::load()->state, DisplayTransaction::kKept);
}

}  // namespace
