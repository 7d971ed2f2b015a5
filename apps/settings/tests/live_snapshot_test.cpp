// The shared read of a system service's lists: when it is handed out as it is, when it is read
// again, and that a read never runs on the caller's thread.

#include "settings/panes/live_snapshot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "live_read_fake.h"

namespace {

using settings::panes::LiveSnapshot;
using settings::panes::ReadSource;
using namespace std::chrono_literals;
using live_read_test::CountingReader;

// Long enough never to be reached by a read that answers; it bounds a broken test.
constexpr auto kLong = 30s;

struct Board {
    ReadSource now{"server-a", "v1"};
    std::mutex mu;
    CountingReader<std::string> reader{"first"};
    LiveSnapshot<std::string> snapshot{[this] { return reader(); },
                                       [this] {
                                           std::lock_guard l(mu);
                                           return now;
                                       }};
    void set_source(ReadSource s) {
        std::lock_guard l(mu);
        now = std::move(s);
    }
};

TEST(LiveSnapshot, AFreshReadIsHandedOutWithoutAskingAndAStaleOneIsReadOffThisThread) {
    Board b;
    b.snapshot.publish("from the pane", b.snapshot.stamp());
    EXPECT_EQ(b.snapshot.get(10s, kLong), "from the pane");
    EXPECT_EQ(b.reader.calls(), 0);

    struct Case {
        const char* why;
        std::function<void()> make_stale;
    };
    const Case cases[] = {
        {"a change made here", [&] { b.snapshot.mark_stale(); }},
        {"the device file written",
         [&] {
             b.set_source({"server-a", "v2"});
         }},
        {"another server",
         [&] {
             b.set_source({"server-b", "v1"});
         }},
    };
    int expected_calls = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        b.reader.set_value(c.why);
        c.make_stale();
        EXPECT_EQ(b.snapshot.get(10s, kLong), c.why);
        EXPECT_EQ(b.reader.calls(), ++expected_calls);
        EXPECT_EQ(b.reader.calls_on(std::this_thread::get_id()), 0);
        // Read once: the answer is fresh now.
        EXPECT_EQ(b.snapshot.get(10s, kLong), c.why);
        EXPECT_EQ(b.reader.calls(), expected_calls);
    }
    // Older than `fresh`.
    b.reader.set_value("later");
    EXPECT_EQ(b.snapshot.get(0ms, kLong), "later");
}

TEST(LiveSnapshot, ALateReadLeavesTheOlderReadOfTheSameServerAndOnlyOneReadRuns) {
    Board b;
    b.reader.hold();
    // Nothing read yet, the read stalled: nothing, at once.
    EXPECT_EQ(b.snapshot.get(10s, 0ms), std::nullopt);
    EXPECT_EQ(b.reader.calls_once(1), 1);
    EXPECT_EQ(b.snapshot.get(10s, 0ms), std::nullopt);
    b.reader.release();
    EXPECT_EQ(b.snapshot.get(10s, kLong), "first");
    EXPECT_EQ(b.reader.calls(), 1) << "the second caller waited for the running read";

    b.reader.hold();
    b.reader.set_value("second");
    b.set_source({"server-a", "v2"});
    EXPECT_EQ(b.snapshot.get(10s, 0ms), "first");  // same server: the older read
    b.set_source({"server-b", "v1"});
    EXPECT_EQ(b.snapshot.get(10s, 0ms), std::nullopt);  // another server: never the other's
    EXPECT_EQ(b.reader.calls_once(2), 2);
    EXPECT_EQ(b.reader.calls_on(std::this_thread::get_id()), 0);
    b.reader.release();
}

TEST(LiveSnapshot, AnOlderReadPublishedLateAndAReplacedReadersReadAreDropped) {
    Board b;
    const auto older = b.snapshot.stamp();
    std::this_thread::sleep_for(1ms);  // two distinct start times, not a timing check
    b.snapshot.publish("newer", b.snapshot.stamp());
    b.snapshot.publish("older", older);
    EXPECT_EQ(b.snapshot.get(10s, kLong), "newer");

    b.reader.hold();
    b.snapshot.mark_stale();
    EXPECT_EQ(b.snapshot.get(10s, 0ms), "newer");
    // The old reader's read has begun: the fake waits for it before it goes.
    ASSERT_EQ(b.reader.calls_once(1), 1);
    CountingReader<std::string> other("from the new reader");
    b.snapshot.set_reader([&] { return other(); });
    b.reader.release();
    // The old reader's answer is dropped; the next caller asks the new one.
    EXPECT_EQ(b.snapshot.get(10s, kLong), "from the new reader");
    EXPECT_EQ(b.snapshot.get(10s, kLong), "from the new reader");
}

}  // namespace
