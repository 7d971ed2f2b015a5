/*
 * Exercises the JSON device store through its real file: seeding on first read, updates that apply
 * whole or not at all, recovery from damaged files, and sharing between processes and threads. The
 * fixture tests hold a TempDevice whose file the process-wide device::store() uses, and they
 * compare what the store returns with what is read straight from disk. Where two parties may share
 * nothing but the file, a test builds another device::Store on the same path, in a forked child or
 * beside the first. The tests of path lookup and of the chosen device drive environment variables
 * instead, and put the saved values back at the end because the environment belongs to the whole
 * process.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <device/json.hpp>
#include <device/testing.hpp>
#include <fstream>
#include <optional>
#include <safewrite/testing/damage.hpp>
#include <set>
#include <sstream>
#include <thread>

namespace {

using device::Json;
using device::testing::TempDevice;

// Goes around the store, so assertions see the bytes on disk and not a cached document. A file
// that cannot be opened gives an empty string, the same result as an empty file.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// gtest builds a new fixture object for each test, so every test here starts with its own
// TempDevice and no document carries over.
class StoreTest : public ::testing::Test {
  protected:
    TempDevice tmp;
};

TEST_F(StoreTest, FirstReadSeedsAPlausibleLaptop) {
    // The file must be absent at the start; otherwise the checks below could pass on a document
    // that the snapshot did not seed.
    ASSERT_FALSE(std::filesystem::exists(tmp.file()));
    auto& s = device::store();
    EXPECT_EQ(s.path(), tmp.file());
    auto doc = s.snapshot();
    ASSERT_TRUE(doc.has_value()) << doc.error();
    // The first dereference unwraps the expected, the second the handle to the document inside it.
    // d refers into doc, so doc has to stay alive while d is used.
    const Json& d = **doc;
    EXPECT_EQ(d["displays"]["outputs"].size(), 2u);
    for (const auto& o : d["displays"]["outputs"]) EXPECT_GE(o["modes"].size(), 3u);
    EXPECT_FALSE(d["battery"]["history"].empty());
    EXPECT_EQ(d["network"]["wifi"]["networks"].size(), 6u);
    // A set drops duplicates, so its size counts distinct security kinds: the six networks must
    // show at least three different ones.
    std::set<std::string> kinds;
    for (const auto& n : d["network"]["wifi"]["networks"])
        kinds.insert(n["security"].get<std::string>());
    EXPECT_GE(kinds.size(), 3u);
    EXPECT_TRUE(d["modem"]["sims"][0]["locked"].get<bool>());
    EXPECT_EQ(d["printing"]["queues"].size(), 2u);
    EXPECT_FALSE(d["printing"]["jobs"].empty());
    EXPECT_FALSE(d["printing"]["scanners"].empty());
    int playback = 0;
    // Each bool is promoted to 0 or 1, so the sum is the number of playback streams.
    for (const auto& st : d["audio"]["streams"]) playback += st["playback"].get<bool>();
    EXPECT_EQ(playback, 2);
    EXPECT_EQ(d["firmware"]["updates"].size(), 1u);
    // The seed is on disk, private to the user.
    struct stat st {};
    ASSERT_EQ(::stat(tmp.file().c_str(), &st), 0);
    // st_mode also carries the file type; the 0777 mask leaves the permission bits, and 0600 means
    // read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Compares parsed values, so the spacing and layout of the written text do not matter.
    EXPECT_EQ(Json::parse(slurp(tmp.file())), d);
}

TEST_F(StoreTest, UpdatePersistsAndFailedUpdateWritesNothing) {
    auto& s = device::store();
    auto r = s.update([](Json& d) { d["network"]["airplane_mode"] = true; });
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(Json::parse(slurp(tmp.file()))["network"]["airplane_mode"].get<bool>());

    // A callback may return an expected of its own. Its value comes back through update without a
    // second layer of expected, so *v is the int 7.
    auto v = s.update([](Json& d) -> std::expected<int, std::string> {
        d["network"]["airplane_mode"] = false;
        return 7;
    });
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, 7);

    std::string before = slurp(tmp.file());
    // The callback changes the document before it refuses. The flag is false at this point, so a
    // change that leaked to disk or into memory would show up as true.
    auto bad = s.update([](Json& d) -> std::expected<void, std::string> {
        d["network"]["airplane_mode"] = true;
        return std::unexpected(std::string("no such network"));
    });
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), "no such network");
    EXPECT_EQ(slurp(tmp.file()), before);
    // The byte comparison covers the disk; this read covers the store's own view, which would be
    // true if the refused callback had edited a cached document in place.
    auto still = s.read([](const Json& d) { return d["network"]["airplane_mode"].get<bool>(); });
    ASSERT_TRUE(still.has_value());
    EXPECT_FALSE(*still);
}

TEST_F(StoreTest, MalformedMemberInCallbackIsAnErrorNotACrash) {
    auto& s = device::store();
    auto r = s.update([](Json& d) {
        // get<std::string>() throws on a value that is not a string. The store has to catch that
        // inside update and hand it back as an error text.
        d["battery"]["percent"] = d["network"]["wifi"]["enabled"].get<std::string>();
    });
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("device state"), std::string::npos);
}

TEST_F(StoreTest, BrokenFileIsMovedAsideAndReseeded) {
    struct Case {
        const char* name;
        const char* content;
    };
    // Nested past the JSON depth limit: it parses, but every later copy of it would recurse.
    const std::string deep =
        "{\"network\":" + std::string(50000, '[') + std::string(50000, ']') + "}";
    // The first and third contents do not parse, the second parses but is not an object, and the
    // last is an object nested too deeply. All must end the same way: moved aside and reseeded.
    // The entries hold bare pointers, so deep must outlive this array.
    const Case cases[] = {{"truncated", "{\"network\": {"},
                          {"array", "[1, 2]"},
                          {"empty", ""},
                          {"nested too deep", deep.c_str()}};
    // Each damaged file is kept under its own number; none replaces an earlier copy.
    const char* kept[] = {"device.json.bad", "device.json.bad.1", "device.json.bad.2",
                          "device.json.bad.3"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        { std::ofstream(tmp.file()) << c.content; }
        // The same process store is used in each round, so it must also notice that the file
        // changed since the document it returned last.
        auto doc = device::store().snapshot();
        ASSERT_TRUE(doc.has_value()) << doc.error();
        EXPECT_EQ(**doc, device::seed_document());
        EXPECT_EQ(slurp(tmp.dir() / kept[i]), c.content);
    }
    // Looks at all the copies once more after the last case, when a reused number would have
    // overwritten an earlier one.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(slurp(tmp.dir() / kept[i]), cases[i].content) << kept[i];
}

// A FIFO or a huge file in the device file's place is refused at once (never waited on or read
// whole), kept aside under a number, and a fresh device is seeded; under a 3 GiB address-space
// limit a 4 GiB file still leaves the program going.
TEST_F(StoreTest, AFifoOrAHugeDeviceFileIsKeptAsideWithoutWaitingOrReading) {
    {
        // Opening a FIFO for reading normally blocks until a writer appears, so a store that
        // simply opened its path would hang here.
        safewrite::testing::FifoInPlace fifo(tmp.file());
        ASSERT_TRUE(fifo.made());
        auto doc = device::store().snapshot();
        ASSERT_TRUE(doc.has_value()) << doc.error();
        EXPECT_EQ(**doc, device::seed_document());
        EXPECT_TRUE(std::filesystem::is_fifo(tmp.dir() / "device.json.bad"));
        EXPECT_FALSE(fifo.was_waited_on());
    }
    // Clears the reseeded file to make room for the huge one. device.json.bad stays behind, which
    // is why the huge file is expected under device.json.bad.1.
    std::filesystem::remove(tmp.file());
    // 4 << 30 is 4294967296 bytes, too large for a 32-bit int, hence the wide type. The file is
    // sparse, so it has this size without filling the disk.
    ASSERT_TRUE(safewrite::testing::make_sparse(tmp.file(), std::uintmax_t{4} << 30));
    // The snapshot runs in a child so that the address-space limit does not bind the test process.
    // The lambda's result arrives as run.status, with 0 for a correct seed.
    auto run = safewrite::testing::run_in_bounded_child(std::uintmax_t{3} << 30, [] {
        auto doc = device::store().snapshot();
        return doc && **doc == device::seed_document() ? 0 : 1;
    });
    EXPECT_EQ(run.status, 0);
    // The peak is in KiB, so 512 * 1024 is 512 MiB, an eighth of the file's size.
    EXPECT_LT(run.peak_kib, 512 * 1024) << "the device file was read whole";
    EXPECT_EQ(std::filesystem::file_size(tmp.dir() / "device.json.bad.1"), std::uintmax_t{4} << 30);
}

TEST_F(StoreTest, ExternalEditIsSeenByTheNextRead) {
    auto& s = device::store();
    // Makes the store load the seed first, so the read below passes only if the store notices the
    // edit and drops what it had.
    ASSERT_TRUE(s.snapshot().has_value());
    Json d = device::seed_document();
    d["time"]["timezone"] = "Asia/Tokyo";
    // An in-place edit (as a test or a fake tool would do), same size is not needed:
    // mtime or size or inode changes.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    { std::ofstream(tmp.file()) << d.dump(); }
    auto tz = s.read([](const Json& doc) { return doc["time"]["timezone"].get<std::string>(); });
    ASSERT_TRUE(tz.has_value());
    EXPECT_EQ(*tz, "Asia/Tokyo");
}

TEST_F(StoreTest, FaultsMapOperationsToErrorTexts) {
    auto& s = device::store();
    EXPECT_FALSE(s.fault("network.set_wifi").has_value());
    ASSERT_TRUE(s.update([](Json& d) {
                     d["faults"]["network.set_wifi"] = "radio is blocked";
                 }).has_value());
    auto f = s.fault("network.set_wifi");
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(*f, "radio is blocked");
    // Faults are looked up by the exact operation name, so the one set for set_wifi leaves
    // set_wired alone.
    EXPECT_FALSE(s.fault("network.set_wired").has_value());
}

TEST_F(StoreTest, ReplaceRejectsNonObjects) {
    auto& s = device::store();
    EXPECT_FALSE(s.replace(Json::array()).has_value());
    Json d = device::seed_document();
    d["users"]["automatic_login"] = Json::array({"alex"});
    ASSERT_TRUE(s.replace(d).has_value());
    EXPECT_EQ(Json::parse(slurp(tmp.file())), d);
}

TEST_F(StoreTest, TwoProcessesShareOneDeviceAndNoUpdateIsLost) {
    // Set before the fork, so both processes find a counter to increment.
    ASSERT_TRUE(device::store().update([](Json& d) { d["counter"] = 0; }).has_value());
    constexpr int kRounds = 50;
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so it never runs the inherited fixture's destructors or the
    // remaining tests. Exit code 2 reports a failed update to the parent.
    if (child == 0) {
        // A fresh store object in the child: state is shared only through the file.
        device::Store s(tmp.file());
        for (int i = 0; i < kRounds; ++i)
            if (!s.update([](Json& d) { d["counter"] = d["counter"].get<int>() + 1; })) ::_exit(2);
        ::_exit(0);
    }
    for (int i = 0; i < kRounds; ++i)
        ASSERT_TRUE(device::store()
                        .update([](Json& d) { d["counter"] = d["counter"].get<int>() + 1; })
                        .has_value());
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    auto n = device::store().read([](const Json& d) { return d["counter"].get<int>(); });
    ASSERT_TRUE(n.has_value());
    // Each side adds 50, so the total is 100. An update that read the counter outside the lock
    // could overwrite the other side's increment and leave a smaller number.
    EXPECT_EQ(*n, 2 * kRounds);
}

TEST_F(StoreTest, ChildSeesParentChangeThroughTheFile) {
    ASSERT_TRUE(device::store().snapshot().has_value());  // parent caches the seed
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        device::Store s(tmp.file());
        bool ok =
            s.update([](Json& d) { d["bluetooth"]["adapter"]["powered"] = false; }).has_value();
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    // Waiting for the child first means its write is finished before the parent reads, so the
    // result does not depend on timing.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    auto powered = device::store().read(
        [](const Json& d) { return d["bluetooth"]["adapter"]["powered"].get<bool>(); });
    ASSERT_TRUE(powered.has_value());
    EXPECT_FALSE(*powered);
}

TEST_F(StoreTest, KilledWriterLeavesOldOrNewStateNeverATornFile) {
    ASSERT_TRUE(device::store().update([](Json& d) { d["counter"] = 0; }).has_value());
    for (int round = 0; round < 8; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            device::Store s(tmp.file());
            for (;;)
                s.update([](Json& d) {
                    d["counter"] = d["counter"].get<int>() + 1;
                    // The padding length follows from the counter written in the same update: 12
                    // gives 12 characters, 50001 gives 1. A file mixing two states would break
                    // that relation even if it still parsed.
                    d["padding"] =
                        std::string(static_cast<size_t>(d["counter"].get<int>() % 50000), 'x');
                });
        }
        // The delay grows from 15 ms in round 0 to 64 ms in round 7, so the kill lands at
        // different points of the write cycle.
        std::this_thread::sleep_for(std::chrono::milliseconds(15 + round * 7));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // With the last argument false, a parse error gives a discarded value instead of an
        // exception, so a torn file fails the assertion with its round number.
        Json d = Json::parse(slurp(tmp.file()), nullptr, false);
        ASSERT_FALSE(d.is_discarded()) << "round " << round;
        ASSERT_TRUE(d["counter"].is_number());
        // A child killed before its first completed update leaves the document without padding,
        // which is a valid old state.
        if (d.contains("padding")) {
            EXPECT_EQ(d["padding"].get<std::string>().size(),
                      static_cast<size_t>(d["counter"].get<int>() % 50000));
        }
    }
    // The lock died with the writer: a new update goes through.
    EXPECT_TRUE(device::store().update([](Json& d) { d["counter"] = -1; }).has_value());
}

TEST(DevicePath, FollowsEnvironment) {
    struct Case {
        const char* state;
        const char* xdg;
        const char* home;
        const char* want;
    };
    // An explicit state file wins, then an absolute XDG_STATE_HOME, then .local/state under HOME.
    // A relative XDG_STATE_HOME is passed over as if it were unset.
    const Case cases[] = {
        {"/x/dev.json", "/s", "/h", "/x/dev.json"},
        {nullptr, "/s", "/h", "/s/vyrn/device.json"},
        {nullptr, "relative", "/h", "/h/.local/state/vyrn/device.json"},
        {nullptr, nullptr, "/h", "/h/.local/state/vyrn/device.json"},
    };
    // Copies the value, since the pointer from getenv may not survive a later setenv. nullopt
    // keeps an unset variable apart from an empty one, so the restore can unset it again.
    auto keep = [](const char* n) {
        const char* v = std::getenv(n);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    auto s0 = keep("VYRN_DEVICE_STATE"), x0 = keep("XDG_STATE_HOME"), h0 = keep("HOME");
    auto set = [](const char* n, const char* v) { v ? ::setenv(n, v, 1) : ::unsetenv(n); };
    for (const auto& c : cases) {
        set("VYRN_DEVICE_STATE", c.state);
        set("XDG_STATE_HOME", c.xdg);
        set("HOME", c.home);
        EXPECT_EQ(device::default_path(), std::filesystem::path(c.want));
    }
    set("VYRN_DEVICE_STATE", s0 ? s0->c_str() : nullptr);
    set("XDG_STATE_HOME", x0 ? x0->c_str() : nullptr);
    set("HOME", h0 ? h0->c_str() : nullptr);
}

// The process store touches nothing until this process chose the simulated device: no seeded
// file, no lock, no folder under the state directory; a forced component counts as chosen.
TEST(DeviceChosen, ProcessStoreWritesNothingUnlessChosen) {
    // mkdtemp writes the generated name over the X characters, so this must be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/vyrn-state-XXXXXX";
    const std::filesystem::path state = ::mkdtemp(tmpl);
    auto keep = [](const char* n) {
        const char* v = std::getenv(n);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    auto set = [](const char* n, const char* v) { v ? ::setenv(n, v, 1) : ::unsetenv(n); };
    const auto s0 = keep("VYRN_DEVICE_STATE"), x0 = keep("XDG_STATE_HOME");
    set("VYRN_DEVICE_STATE", nullptr);
    set("XDG_STATE_HOME", state.c_str());
    ::unsetenv("VYRN_NETWORK_BACKEND");

    EXPECT_FALSE(device::chosen());
    auto read = device::store().snapshot();
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), device::kNotChosen);
    auto write = device::store().update([](Json& d) { d["x"] = 1; });
    ASSERT_FALSE(write.has_value());
    EXPECT_EQ(write.error(), device::kNotChosen);
    // fault has no error channel: for an unchosen device it reports no fault, while snapshot and
    // update give kNotChosen.
    EXPECT_FALSE(device::store().fault("network.set_wifi"));
    EXPECT_TRUE(std::filesystem::is_empty(state)) << "nothing is written for an unchosen device";

    struct Case {
        const char* variable;
        const char* value;
        bool chosen;
    };
    // Each row is set alone and unset again before the next, so one row's choice cannot decide
    // another. An empty value, for the backend or for the state file, does not count as choosing.
    const Case cases[] = {
        {"VYRN_NETWORK_BACKEND", "simulated", true},
        {"VYRN_NETWORK_BACKEND", "networkmanager", false},
        {"VYRN_NETWORK_BACKEND", "", false},
        {"VYRN__BACKEND", "simulated", false},  // names no component
        {"VYRN_DEVICE_STATE", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        ::setenv(c.variable, c.value, 1);
        EXPECT_EQ(device::chosen(), c.chosen);
        ::unsetenv(c.variable);
    }
    // Chosen: the demonstration's device is kept under the state directory.
    ::setenv("VYRN_AUDIO_BACKEND", "simulated", 1);
    // This is the same process store that refused above, so the refusal must not be remembered:
    // the choice is looked at again on use.
    EXPECT_TRUE(device::store().snapshot().has_value());
    EXPECT_TRUE(std::filesystem::exists(state / "vyrn" / "device.json"));
    ::unsetenv("VYRN_AUDIO_BACKEND");

    set("VYRN_DEVICE_STATE", s0 ? s0->c_str() : nullptr);
    set("XDG_STATE_HOME", x0 ? x0->c_str() : nullptr);
    std::filesystem::remove_all(state);
}

}  // namespace

namespace {

class StoreEdgeTest : public ::testing::Test {
  protected:
    device::testing::TempDevice tmp;
};

TEST_F(StoreEdgeTest, ReadOfAMissingMemberIsAnErrorNotACrash) {
    auto& s = device::store();
    ASSERT_TRUE(s.update([](device::Json& d) { d.erase("network"); }).has_value());
    // at() throws for a missing key, which the store can turn into an error. operator[] on a const
    // document gives no such guarantee for a missing key.
    auto r = s.read(
        [](const device::Json& d) { return d.at("network").at("wifi").at("enabled").get<bool>(); });
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("malformed entry"), std::string::npos);
    // Repeats the check with a callback that returns expected, where an exception must still
    // become an error and not escape.
    auto e = s.read([](const device::Json& d) -> std::expected<int, std::string> {
        return d.at("nope").get<int>();
    });
    EXPECT_FALSE(e.has_value());
}

TEST_F(StoreEdgeTest, HalfWrittenFileThatSettlesIsNotReseeded) {
    device::Json d = device::seed_document();
    d["time"]["timezone"] = "America/Lima";
    // The first half of the dump lacks the closing brace of the outer object, so it cannot parse
    // until the writer thread puts the whole text in place.
    std::string full = d.dump();
    { std::ofstream(tmp.file()) << full.substr(0, full.size() / 2); }
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ofstream(tmp.file()) << full;
    });
    auto tz = device::store().read(
        [](const device::Json& doc) { return doc["time"]["timezone"].get<std::string>(); });
    // Joined before the assertions, because a failing ASSERT returns at once and destroying a
    // joinable thread ends the program.
    writer.join();
    ASSERT_TRUE(tz.has_value());
    EXPECT_EQ(*tz, "America/Lima");
    EXPECT_FALSE(std::filesystem::exists(tmp.dir() / "device.json.bad"));
}

}  // namespace

namespace {

TEST(StoreRacyTest, SameSizeRewriteInPlaceRightAfterAReadIsSeen) {
    device::testing::TempDevice tmp;
    device::Json d = device::seed_document();
    // Going from Europe/Oslo to Europe/Rome keeps the size, 11 characters each, and writing in
    // place keeps the inode. With no pause between rounds the modification times may also be very
    // close, so the store cannot rely on these alone.
    for (const char* zone : {"Europe/Oslo", "Europe/Rome", "Asia/Dubai", "Asia/Tokyo"}) {
        SCOPED_TRACE(zone);
        d["time"]["timezone"] = zone;  // same length each time: size does not change
        { std::ofstream(tmp.file()) << d.dump(); }
        auto tz = device::store().read(
            [](const device::Json& doc) { return doc["time"]["timezone"].get<std::string>(); });
        ASSERT_TRUE(tz.has_value());
        EXPECT_EQ(*tz, zone);
    }
}

}  // namespace

namespace {

TEST(StoreThreadsTest, ConcurrentUpdatesFromThreadsAndStoresAreNotLost) {
    device::testing::TempDevice tmp;
    ASSERT_TRUE(device::store().update([](device::Json& d) { d["counter"] = 0; }).has_value());
    // Two store objects for one file in one process behave like two processes; the
    // threads of each share theirs.
    device::Store second(tmp.file());
    constexpr int kThreads = 4, kRounds = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Odd threads use second and even ones the process store, so two threads share each
            // object while the two objects compete for the file.
            device::Store& s = t % 2 ? second : device::store();
            for (int i = 0; i < kRounds; ++i) {
                auto r =
                    s.update([](device::Json& d) { d["counter"] = d["counter"].get<int>() + 1; });
                ASSERT_TRUE(r.has_value()) << r.error();
                ASSERT_TRUE(s.read([](const device::Json& d) {
                                 return d["counter"].get<int>();
                             }).has_value());
            }
        });
    // All threads must end before the final read, and before second, which they hold by reference,
    // is destroyed.
    for (auto& th : threads) th.join();
    auto n = device::store().read([](const device::Json& d) { return d["counter"].get<int>(); });
    ASSERT_TRUE(n.has_value());
    // 4 threads with 25 rounds each make 100; any lost increment leaves less.
    EXPECT_EQ(*n, kThreads * kRounds);
}

}  // namespace
