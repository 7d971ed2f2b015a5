#include "safewrite/safewrite.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <expected>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "safewrite/commit_later.h"
#include "safewrite/kept_aside.h"
#include "safewrite/read.h"
#include "safewrite/stamp.h"
#include "safewrite/stored.h"
#include "vyrn_rt/durable.h"
#include "vyrn_rt/watchdog.h"

namespace fs = std::filesystem;

namespace {

struct TempDir : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        char tmpl[] = "/tmp/safewrite-test-XXXXXX";
        dir = ::mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(dir); }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static mode_t mode_of(const fs::path& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 07777;
    }
    std::size_t entries() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
    }
};

}  // namespace

TEST_F(TempDir, ReplacesKeepingOrSettingTheMode) {
    auto p = dir / "a.json";
    ASSERT_TRUE(safewrite::write(p, "one"));
    EXPECT_EQ(read(p), "one");
    ::chmod(p.c_str(), 0640);
    ASSERT_TRUE(safewrite::write(p, "two"));
    EXPECT_EQ(read(p), "two");
    EXPECT_EQ(mode_of(p), 0640u);
    ASSERT_TRUE(safewrite::write_with_mode(p, "three", 0600));
    EXPECT_EQ(mode_of(p), 0600u);
    EXPECT_EQ(entries(), 1u) << "no temporary file is left behind";
}

TEST_F(TempDir, CreatesParentsAndFollowsLinks) {
    auto nested = dir / "x" / "y" / "j.json";
    EXPECT_FALSE(safewrite::write_with_mode(nested, "n", 0600));
    ASSERT_TRUE(safewrite::write_creating_parent_with_mode(nested, "n", 0600));
    EXPECT_EQ(read(nested), "n");

    auto real = dir / "real.json";
    auto link = dir / "link.json";
    ASSERT_TRUE(safewrite::write(real, "old"));
    fs::create_symlink("real.json", link);
    ASSERT_TRUE(safewrite::write(link, "new"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read(real), "new");
}

// On the window's thread a write of a store that allows it does not wait for the disk: the
// committer syncs and renames it
// later, the program reads the new bytes meanwhile, whoever tells others of the change gets the
// wait, and a write of another thread takes its turn after the earlier ones.
TEST_F(TempDir, TheWindowsThreadLeavesTheSyncToTheCommitter) {
    const auto p = dir / "settings.json";
    ASSERT_TRUE(safewrite::write(p, "old"));
    std::mutex m;
    std::condition_variable cv;
    bool held = true;
    int gated = 0;
    safewrite::set_commit_gate([&] {
        std::unique_lock lock(m);
        ++gated;
        cv.notify_all();
        cv.wait(lock, [&] { return !held; });
    });
    std::vector<vyrn_rt::DeferredDirectorySyncs::WriteWait> waits;
    {
        vyrn_rt::watchdog::Turn turn;
        vyrn_rt::DeferredDirectorySyncs deferred;
        safewrite::CommitLater later;
        ASSERT_TRUE(safewrite::write(p, "first"));
        ASSERT_TRUE(safewrite::write_with_mode(p, "second", 0600));
        // What would fail the rename is refused while the caller can still hear of it.
        fs::create_directories(dir / "taken.json");
        EXPECT_FALSE(safewrite::write(dir / "taken.json", "x"));
        waits = deferred.take_writes();
    }
    EXPECT_EQ(waits.size(), 2u);
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return gated > 0; });
    }
    EXPECT_EQ(read(p), "old") << "nothing is renamed while the committer is held";
    EXPECT_EQ(safewrite::read_file(p).value_or(""), "second");

    std::thread other([&] { EXPECT_TRUE(safewrite::write(p, "third")); });
    {
        std::lock_guard lock(m);
        held = false;
    }
    cv.notify_all();
    other.join();
    for (auto& wait : waits) EXPECT_EQ(wait(), std::nullopt);
    safewrite::set_commit_gate(nullptr);
    safewrite::wait_for_writes();
    EXPECT_EQ(read(p), "third") << "the writes were committed in the order made";
    EXPECT_EQ(safewrite::read_file(p).value_or(""), "third");
    EXPECT_EQ(entries(), 2u) << "no temporary file is left behind";
}

// Writes of one file that queue behind a slow commit are ended by one commit of the newest:
// every writer hears the outcome (done, or the failure with a wake-up), the file holds the
// newest bytes, and a write of another file between them keeps its place.
TEST_F(TempDir, QueuedWritesOfOneFileEndWithOneCommit) {
    for (const int error : {0, ENOSPC}) {
        SCOPED_TRACE(error);
        const auto p = dir / "settings.json";
        const auto q = dir / "other.json";
        ASSERT_TRUE(safewrite::write(p, "old"));
        ASSERT_TRUE(safewrite::write(q, "old"));
        std::mutex m;
        std::condition_variable cv;
        bool held = true;
        int gated = 0, woken = 0;
        std::vector<std::string> committed;
        safewrite::set_commit_gate([&] {
            std::unique_lock lock(m);
            if (++gated == 1) cv.notify_all();
            cv.wait(lock, [&] { return !held; });
        });
        safewrite::set_commit_fault([&](const fs::path& target) {
            std::lock_guard lock(m);
            committed.push_back(target.filename().string());
            return target == p && committed.size() > 1 ? error : 0;
        });
        std::vector<safewrite::HandedOver> handed;
        // Writes of the window's thread, each told of a failure; the window waits for nothing.
        auto hand_over = [&](std::vector<std::pair<fs::path, const char*>> writes) {
            vyrn_rt::watchdog::Turn turn;
            safewrite::CommitLater later([&] {
                std::lock_guard lock(m);
                ++woken;
            });
            for (const auto& [path, bytes] : writes) ASSERT_TRUE(safewrite::write(path, bytes));
            for (const auto& h : later.handed_over()) handed.push_back(h);
        };
        hand_over({{p, "1"}});
        {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return gated > 0; });
        }
        hand_over({{p, "2"}, {p, "3"}, {q, "q"}, {p, "4"}});
        {
            std::lock_guard lock(m);
            held = false;
        }
        cv.notify_all();
        safewrite::wait_for_writes();
        safewrite::set_commit_gate(nullptr);
        safewrite::set_commit_fault(nullptr);
        EXPECT_EQ(committed, (std::vector<std::string>{"settings.json", "settings.json",
                                                       "other.json", "settings.json"}))
            << "the first write, then 2 and 3 together, the other file, then 4";
        ASSERT_EQ(handed.size(), 5u);
        for (std::size_t i = 0; i < handed.size(); ++i) {
            const auto outcome = handed[i].outcome();
            ASSERT_TRUE(outcome.has_value()) << i;
            const bool fails = error != 0 && i != 0 && i != 3;
            EXPECT_EQ(bool(*outcome), !fails) << "write " << i;
        }
        EXPECT_EQ(woken, error ? 3 : 0) << "every writer of a failed commit is woken";
        EXPECT_EQ(read(p), error ? "1" : "4");
        EXPECT_EQ(read(q), "q");
        EXPECT_EQ(entries(), 2u) << "the replaced writes' temporary files are removed";
    }
}

// A write the committer cannot finish (the disk is full) leaves the old file, is read no more,
// and is told to the writer that handed it over: its outcome, and a wake-up on the committer.
TEST_F(TempDir, ACommitThatFailsIsToldToItsWriter) {
    const auto p = dir / "settings.json";
    const auto other = dir / "other.json";
    ASSERT_TRUE(safewrite::write(p, "old"));
    safewrite::set_commit_fault([&](const fs::path& target) { return target == p ? ENOSPC : 0; });
    std::mutex m;
    int woken = 0;
    std::vector<safewrite::HandedOver> outer_saw, inner_saw;
    {
        vyrn_rt::watchdog::Turn turn;
        safewrite::CommitLater outer([&] {
            std::lock_guard lock(m);
            ++woken;
        });
        {
            // A store's own CommitLater inside the writer's: both hear of the write.
            safewrite::CommitLater inner;
            ASSERT_TRUE(safewrite::write(p, "new"));
            inner_saw = inner.handed_over();
        }
        ASSERT_TRUE(safewrite::write(other, "fine"));
        outer_saw = outer.handed_over();
    }
    safewrite::wait_for_writes();
    safewrite::set_commit_fault(nullptr);
    ASSERT_EQ(inner_saw.size(), 1u);
    ASSERT_EQ(outer_saw.size(), 2u);
    EXPECT_EQ(outer_saw[0].target(), p);
    const auto failed = outer_saw[0].outcome();
    ASSERT_TRUE(failed.has_value()) << "ended once wait_for_writes returned";
    ASSERT_FALSE(*failed);
    EXPECT_EQ(failed->error().code, std::error_code(ENOSPC, std::system_category()));
    EXPECT_NE(failed->error().message.find(p.string()), std::string::npos)
        << "the file the writer knows is named: " << failed->error().message;
    ASSERT_TRUE(outer_saw[1].outcome().has_value());
    EXPECT_TRUE(*outer_saw[1].outcome());
    {
        std::lock_guard lock(m);
        EXPECT_EQ(woken, 1) << "woken for the failed write only, before it counted as ended";
    }
    EXPECT_EQ(read(p), "old");
    EXPECT_EQ(safewrite::read_file(p).value_or(""), "old") << "the lost bytes are read no more";
    EXPECT_EQ(read(other), "fine");
    EXPECT_EQ(entries(), 2u) << "the failed write's temporary file is removed";
}

namespace {

// Holds the committer before its first commit until let go (a test's writes queue meanwhile).
struct HoldFirstCommit {
    std::mutex m;
    std::condition_variable cv;
    bool held = true;
    int gated = 0;
    HoldFirstCommit() {
        safewrite::set_commit_gate([this] {
            std::unique_lock lock(m);
            if (++gated == 1) cv.notify_all();
            cv.wait(lock, [&] { return !held || gated > 1; });
        });
    }
    ~HoldFirstCommit() {
        release();
        safewrite::wait_for_writes();
        safewrite::set_commit_gate(nullptr);
    }
    void wait_held() {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return gated > 0; });
    }
    void release() {
        {
            std::lock_guard lock(m);
            held = false;
        }
        cv.notify_all();
    }
};

mode_t current_umask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

std::size_t temporaries(const fs::path& dir) {
    std::size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().filename().string().find(".tmp-") != std::string::npos) ++n;
    return n;
}

}  // namespace

// The window's thread makes no file: the committer makes the temporary file too. A folder the
// writer made first is written into; a folder that is missing or is a file is refused at once,
// while the writer can still hear of it, and nothing is handed over.
TEST_F(TempDir, TheCommitterMakesTheTemporaryFile) {
    ASSERT_TRUE(safewrite::write(dir / "file.txt", "x"));
    struct Case {
        const char* what;
        fs::path path;
        bool creating_parent;
        std::optional<std::errc> refused;
    };
    const std::vector<Case> cases{
        {"a new file", dir / "new.json", false, std::nullopt},
        {"a folder made first", dir / "a" / "b" / "c.json", true, std::nullopt},
        {"a missing folder", dir / "gone" / "x.json", false, std::errc::no_such_file_or_directory},
        {"a file for a folder", dir / "file.txt" / "x.json", false, std::errc::not_a_directory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<safewrite::HandedOver> handed;
        safewrite::Status written;
        {
            HoldFirstCommit hold;
            {
                vyrn_rt::watchdog::Turn turn;
                vyrn_rt::DeferredDirectorySyncs deferred;
                safewrite::CommitLater later;
                written = c.creating_parent
                              ? safewrite::write_creating_parent_with_mode(c.path, "{}", 0600)
                              : safewrite::write(c.path, "{}");
                handed = later.handed_over();
                EXPECT_EQ(temporaries(dir), 0u) << "no file was made on the window's thread";
                EXPECT_EQ(fs::exists(c.path), false);
            }
            if (!c.refused) {
                hold.wait_held();
                EXPECT_EQ(safewrite::read_file(c.path).value_or(""), "{}");
                EXPECT_EQ(temporaries(dir), 0u) << "nor while the committer is held";
            }
        }
        if (c.refused) {
            ASSERT_FALSE(written);
            EXPECT_EQ(written.error().code,
                      std::error_code(static_cast<int>(*c.refused), std::system_category()));
            EXPECT_NE(written.error().message.find(c.path.string()), std::string::npos)
                << written.error().message;
            EXPECT_TRUE(handed.empty());
            continue;
        }
        ASSERT_TRUE(written) << written.error().message;
        ASSERT_EQ(handed.size(), 1u);
        ASSERT_TRUE(handed[0].outcome().has_value());
        EXPECT_TRUE(*handed[0].outcome());
        EXPECT_EQ(read(c.path), "{}");
        EXPECT_EQ(mode_of(c.path), c.creating_parent ? 0600u : (0666u & ~current_umask()));
        EXPECT_EQ(temporaries(dir), 0u);
    }
}

// A write made on what the file held goes ahead only while the file still holds it: another
// program that replaced, grew, removed or made the file since keeps its change and the write
// fails saying so. Both when the writer replaces the file itself and when the committer does
// (the other program writing while the committer is held), also for a second write made on the
// first one's bytes.
TEST_F(TempDir, AWriteDoesNotOverwriteAChangeMadeSinceItsRead) {
    const auto p = dir / "settings.json";
    struct Case {
        const char* what;
        std::optional<std::string> before, meanwhile;
        bool goes_ahead;
    };
    const std::vector<Case> cases{
        {"left as it was", "A", "A", true}, {"replaced", "A", "B", false},
        {"grown", "A", "AB", false},        {"removed", "A", std::nullopt, false},
        {"made", std::nullopt, "B", false}, {"still missing", std::nullopt, std::nullopt, true},
    };
    // Another program: its own temporary file renamed into place, or the file removed.
    auto other_program = [&](const std::optional<std::string>& text) {
        if (!text) {
            fs::remove(p);
            return;
        }
        std::ofstream(dir / "theirs", std::ios::binary) << *text;
        fs::rename(dir / "theirs", p);
    };
    for (const bool committer : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (committer ? ", by the committer" : ", directly"));
            fs::remove(p);
            if (c.before) {
                ASSERT_TRUE(safewrite::write(p, *c.before));
            }
            std::vector<safewrite::Status> outcomes;
            if (!committer) {
                if (c.meanwhile != c.before) other_program(c.meanwhile);
                outcomes.push_back(safewrite::write_if_unchanged(p, "mine", c.before));
            } else {
                std::vector<safewrite::HandedOver> handed;
                {
                    HoldFirstCommit hold;
                    {
                        vyrn_rt::watchdog::Turn turn;
                        vyrn_rt::DeferredDirectorySyncs deferred;
                        safewrite::CommitLater later;
                        ASSERT_TRUE(safewrite::write_if_unchanged(p, "mine", c.before));
                        ASSERT_TRUE(safewrite::write_if_unchanged(p, "mine, then more", "mine"));
                        handed = later.handed_over();
                    }
                    hold.wait_held();
                    if (c.meanwhile != c.before) other_program(c.meanwhile);
                }
                ASSERT_EQ(handed.size(), 2u);
                for (const auto& h : handed) {
                    ASSERT_TRUE(h.outcome().has_value());
                    outcomes.push_back(*h.outcome());
                }
            }
            for (const auto& outcome : outcomes) {
                if (c.goes_ahead) {
                    EXPECT_TRUE(outcome) << outcome.error().message;
                } else {
                    ASSERT_FALSE(outcome);
                    EXPECT_NE(outcome.error().message.find("changed by another program"),
                              std::string::npos)
                        << outcome.error().message;
                }
            }
            // What the file holds, and what reads give: the write's bytes, or the other
            // program's (nothing when it removed the file).
            const std::optional<std::string> held =
                c.goes_ahead ? std::optional<std::string>(committer ? "mine, then more" : "mine")
                             : c.meanwhile;
            EXPECT_EQ(fs::exists(p), held.has_value());
            if (held) {
                EXPECT_EQ(read(p), *held);
            }
            EXPECT_EQ(safewrite::read_file(p).value_or("(missing)"), held.value_or("(missing)"));
            EXPECT_EQ(temporaries(dir), 0u);
        }
    }
}

// A stream of writes of two files, renamed while the next ones are prepared: each writer hears
// done only once the file on disk holds its bytes or newer ones, every earlier write has ended
// by then, and neither file ever goes back to older bytes. All are handed over before the first
// is prepared, and the renames are held back (the first write fails, and its wake-up waits)
// until the others are prepared, so they are renamed together.
TEST_F(TempDir, AStreamOfWritesIsRenamedAndEndedInOrder) {
    const auto held = dir / "held.json";
    const auto p = dir / "p.json";
    const auto q = dir / "q.json";
    ASSERT_TRUE(safewrite::write(p, "0"));
    ASSERT_TRUE(safewrite::write(q, "0"));
    constexpr int kWrites = 300;
    const auto path_of = [&](int i) { return i % 2 ? p : q; };
    std::mutex m;
    std::condition_variable cv;
    int prepared = 0;
    bool holding = true;
    safewrite::set_commit_fault([&](const fs::path& target) {
        std::lock_guard lock(m);
        ++prepared;
        cv.notify_all();
        return target == held ? ENOSPC : 0;
    });
    std::vector<safewrite::HandedOver> handed;
    std::vector<vyrn_rt::DeferredDirectorySyncs::WriteWait> waits;
    std::atomic<bool> done{false};
    std::vector<std::string> went_back;
    // Reads the files as a crash would find them, all along.
    std::thread watcher([&] {
        int last_p = 0, last_q = 0;
        while (!done.load()) {
            for (auto [path, last] : {std::pair{&p, &last_p}, std::pair{&q, &last_q}}) {
                const std::string text = read(*path);
                if (text.empty()) continue;
                const int now = std::stoi(text);
                if (now < *last)
                    went_back.push_back(path->filename().string() + " " + std::to_string(*last) +
                                        " -> " + text);
                *last = std::max(*last, now);
            }
        }
    });
    HoldFirstCommit hold_first;
    {
        vyrn_rt::watchdog::Turn turn;
        vyrn_rt::DeferredDirectorySyncs deferred;
        safewrite::CommitLater later([&] {
            std::unique_lock lock(m);
            if (std::exchange(holding, false))
                cv.wait_for(lock, std::chrono::seconds(10), [&] { return prepared > kWrites; });
        });
        ASSERT_TRUE(safewrite::write(held, "lost"));
        // One file and the other in turn: none is ended together with another.
        for (int i = 1; i <= kWrites; ++i)
            ASSERT_TRUE(safewrite::write(path_of(i), std::to_string(i)));
        handed = later.handed_over();
        waits = deferred.take_writes();
    }
    hold_first.release();
    ASSERT_EQ(waits.size(), static_cast<std::size_t>(kWrites + 1));
    EXPECT_NE(waits[0](), std::nullopt) << "the held write failed";
    for (int i = 1; i <= kWrites; ++i) {
        ASSERT_EQ(waits[i](), std::nullopt) << i;
        EXPECT_GE(std::stoi(read(path_of(i))), i) << "write " << i << " ended before its rename";
        for (int j = 0; j < i; ++j)
            ASSERT_TRUE(handed[j].outcome().has_value())
                << "write " << i << " ended before write " << j;
    }
    safewrite::wait_for_writes();
    safewrite::set_commit_fault(nullptr);
    done = true;
    watcher.join();
    EXPECT_TRUE(went_back.empty()) << went_back.front();
    EXPECT_EQ(read(p), std::to_string(kWrites - 1));
    EXPECT_EQ(read(q), std::to_string(kWrites));
    EXPECT_FALSE(fs::exists(held));
    EXPECT_EQ(temporaries(dir), 0u);
}

// A commit that fails among others that go on is told to its own writer alone (its outcome,
// its wake-up, the failures a later answer asks for), whether the disk refused it or its folder
// went away before the committer made its file.
TEST_F(TempDir, AFailureAmongOverlappingCommitsReachesItsOwnWriter) {
    const auto a = dir / "a.json";
    const auto b = dir / "sub" / "b.json";
    const auto c = dir / "c.json";
    struct Case {
        const char* what;
        std::errc error;
        bool remove_folder;
    };
    for (const Case& cs :
         {Case{"the disk is full", std::errc::no_space_on_device, false},
          Case{"its folder is gone", std::errc::no_such_file_or_directory, true}}) {
        SCOPED_TRACE(cs.what);
        fs::create_directories(b.parent_path());
        std::mutex m;
        std::vector<int> woken(3, 0);
        std::vector<safewrite::HandedOver> handed;
        std::vector<std::uint64_t> before;
        if (!cs.remove_folder)
            safewrite::set_commit_fault([&](const fs::path& target) {
                return target == b ? static_cast<int>(cs.error) : 0;
            });
        {
            HoldFirstCommit hold;
            int i = 0;
            for (const auto& path : {a, b, c}) {
                before.push_back(safewrite::writes_handed_over());
                vyrn_rt::watchdog::Turn turn;
                vyrn_rt::DeferredDirectorySyncs deferred;
                safewrite::CommitLater later([&, i] {
                    std::lock_guard lock(m);
                    ++woken[i];
                });
                ASSERT_TRUE(safewrite::write(path, "new"));
                handed.push_back(later.handed_over().at(0));
                ++i;
            }
            hold.wait_held();
            if (cs.remove_folder) fs::remove_all(b.parent_path());
        }
        safewrite::set_commit_fault(nullptr);
        ASSERT_EQ(handed.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            const auto outcome = handed[i].outcome();
            ASSERT_TRUE(outcome.has_value()) << i;
            EXPECT_EQ(bool(*outcome), i != 1) << i;
        }
        const auto failed = *handed[1].outcome();
        EXPECT_EQ(failed.error().code,
                  std::error_code(static_cast<int>(cs.error), std::system_category()));
        EXPECT_NE(failed.error().message.find(b.string()), std::string::npos)
            << failed.error().message;
        EXPECT_EQ(woken, (std::vector<int>{0, 1, 0}));
        EXPECT_EQ(safewrite::wait_for_writes_since(before[1]), failed.error().message);
        EXPECT_EQ(safewrite::wait_for_writes_since(before[2]), std::nullopt);
        EXPECT_EQ(read(a), "new");
        EXPECT_EQ(read(c), "new");
        EXPECT_FALSE(safewrite::read_file(b)) << "the lost bytes are read no more";
        EXPECT_EQ(temporaries(dir), 0u);
        fs::remove(a);
        fs::remove(c);
    }
}

TEST_F(TempDir, FailedWriteLeavesTheOldFileIntact) {
    auto p = dir / "doc.json";
    ASSERT_TRUE(safewrite::write(p, "precious"));
    // Limit file size so the write fails midway (EFBIG instead of a signal).
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit old_limit {};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    struct rlimit small = old_limit;
    small.rlim_cur = 4;
    ::setrlimit(RLIMIT_FSIZE, &small);
    auto r = safewrite::write(p, std::string(1000, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, std::error_code(EFBIG, std::system_category()));
    EXPECT_EQ(read(p), "precious");
    EXPECT_EQ(entries(), 1u);
}

// Each kept copy is noted for the program to tell the person, whether the file was moved aside
// or copied while what it still held was written back in its place; a file that could not be
// moved is not.
TEST_F(TempDir, DamagedFilesAreKeptUnderNumberedNames) {
    auto p = dir / "state.json";
    const auto noted_before = safewrite::kept_aside_count();
    for (std::string bytes : {"first", "second", "third"}) {
        ASSERT_TRUE(safewrite::write(p, bytes));
        auto kept = safewrite::move_aside(p);
        ASSERT_TRUE(kept) << kept.error().message;
        EXPECT_EQ(read(*kept), bytes);
        EXPECT_FALSE(fs::exists(p));
    }
    EXPECT_EQ(read(dir / "state.json.bad"), "first");
    EXPECT_EQ(read(dir / "state.json.bad.1"), "second");
    EXPECT_EQ(read(dir / "state.json.bad.2"), "third");
    // A gap left by a removed copy is filled; no kept copy is replaced.
    fs::remove(dir / "state.json.bad");
    EXPECT_EQ(safewrite::aside_path(p), dir / "state.json.bad");
    EXPECT_FALSE(safewrite::move_aside(dir / "missing.json"));

    ASSERT_TRUE(safewrite::write(p, "keep:this|junk"));
    safewrite::Recovery<std::string> recovery{
        [](std::string_view text) -> std::optional<std::string> {
            return std::string(text.substr(0, text.find('|')));
        },
        [&](const std::string& kept) -> std::expected<void, std::string> {
            if (!safewrite::write(p, kept)) return std::unexpected("not written");
            return {};
        }};
    auto found = safewrite::read_stored<std::string>(
        p,
        [](std::string_view text) -> std::expected<std::string, std::string> {
            if (text.find('|') != std::string_view::npos) return std::unexpected("damaged");
            return std::string(text);
        },
        recovery);
    ASSERT_TRUE(found && found->damage);
    EXPECT_EQ(read(p), "keep:this");

    const auto noted = safewrite::kept_aside();
    ASSERT_EQ(safewrite::kept_aside_count() - noted_before, 4u);
    const std::vector<safewrite::KeptAside> expected = {
        {p, dir / "state.json.bad.1"}, {p, dir / "state.json.bad.2"}, {p, dir / "state.json.bad"}};
    EXPECT_EQ(std::vector(noted.end() - 3, noted.end()), expected);
    EXPECT_EQ(noted[noted.size() - 4].kept_as, dir / "state.json.bad");
}

// A missing file, one that cannot be read and one that can never be a stored file are told
// apart by the error; nothing that is not a regular file is waited on or read.
TEST_F(TempDir, ReadsWholeFilesAndSaysWhyNot) {
    std::string bytes(40000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    ASSERT_TRUE(safewrite::write(dir / "f", bytes));
    EXPECT_EQ(safewrite::read_file(dir / "f"), bytes);
    auto missing = safewrite::read_file(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(safewrite::is_missing(missing.error()));
    EXPECT_FALSE(safewrite::is_damaged(missing.error()));

    fs::create_directory(dir / "d");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir / "fifo", dir / "link-to-fifo");
    struct Case {
        const char* name;
        const char* kind;
    };
    for (const Case& c : {Case{"fifo", "a FIFO"}, Case{"link-to-fifo", "a FIFO"}}) {
        SCOPED_TRACE(c.name);
        auto r = safewrite::read_file(dir / c.name);
        ASSERT_FALSE(r);
        EXPECT_TRUE(safewrite::is_damaged(r.error()));
        EXPECT_FALSE(safewrite::is_missing(r.error()));
        EXPECT_EQ(r.error().code, safewrite::Refusal::NotAFile);
        EXPECT_EQ(r.error().message, "could not read " + (dir / c.name).string() + ": " + c.kind);
    }
    // A directory may hold anything: an error of its own, not damage to put aside.
    auto d = safewrite::read_file(dir / "d");
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().code.value(), EISDIR);
    EXPECT_FALSE(safewrite::is_damaged(d.error()));
    EXPECT_EQ(d.error().message, "could not read " + (dir / "d").string() + ": Is a directory");
}

// At most the limit is taken: one byte more is refused as too large, and a huge sparse file is
// refused by its size before anything is read (a read would take seconds and gigabytes).
TEST_F(TempDir, ReadsAtMostTheLimit) {
    ASSERT_TRUE(safewrite::write(dir / "at", std::string(1000, 'a')));
    ASSERT_TRUE(safewrite::write(dir / "over", std::string(1001, 'a')));
    EXPECT_EQ(safewrite::read_file(dir / "at", 1000)->size(), 1000u);
    auto over = safewrite::read_file(dir / "over", 1000);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().code, safewrite::Refusal::TooLarge);
    EXPECT_TRUE(safewrite::is_damaged(over.error()));

    const fs::path huge = dir / "huge";
    { std::ofstream{huge}; }
    fs::resize_file(huge, std::uintmax_t{8} << 30);
    auto r = safewrite::read_file(huge);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, safewrite::Refusal::TooLarge);
    EXPECT_EQ(r.error().message,
              "could not read " + huge.string() + ": larger than the limit of 4194304 bytes");
}

// A file whose size says nothing (the kernel's files say 0) is still read to its end, and
// still only up to the limit.
TEST_F(TempDir, ReadsFilesThatGiveNoSize) {
    auto stat = safewrite::read_file("/proc/self/status");
    ASSERT_TRUE(stat) << stat.error().message;
    EXPECT_NE(stat->find("Name:"), std::string::npos);
    EXPECT_NE(stat->find("VmPeak:"), std::string::npos);
    auto cut = safewrite::read_file("/proc/self/status", 16);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().code, safewrite::Refusal::TooLarge);
}

namespace {

// Writers stopped midway leave their temporary files; only those no running writer can still
// rename are removed.
TEST_F(TempDir, StaleTemporariesOfStoppedWritersAreRemoved) {
    auto touch = [&](const std::string& name, std::optional<std::time_t> mtime = std::nullopt) {
        std::ofstream(dir / name) << "partial";
        if (mtime) {
            const timespec times[2] = {{*mtime, 0}, {*mtime, 0}};
            ::utimensat(AT_FDCWD, (dir / name).c_str(), times, 0);
        }
    };
    // A writer that ended.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    // A writer that still runs.
    const pid_t running = ::fork();
    if (running == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(running, 0);
    const std::string me = std::to_string(::getpid());
    struct Case {
        std::string name;
        std::optional<std::time_t> mtime;
        bool removed;
    };
    const Case cases[] = {
        {".store.json.tmp-" + std::to_string(gone) + "-0", std::nullopt, true},
        {".vault.bin.tmp-" + std::to_string(running) + "-2", std::nullopt, false},
        {".store.json.tmp-" + me + "-7", std::nullopt, false},
        // This process id, written long before this process started: the id was reused.
        {".status.json.tmp-" + me + "-1", std::time_t(946684800), true},
        {"store.json", std::nullopt, false},
        {".store.json.tmp-x-1", std::nullopt, false},
        {".store.json.tmp-" + std::to_string(gone), std::nullopt, false},
        {".tmp-" + std::to_string(gone) + "-1", std::nullopt, false},
    };
    for (const auto& c : cases) touch(c.name, c.mtime);
    // Only files: a link of that name, and what it points to, stay.
    fs::create_directory(dir / "target");
    fs::create_directory_symlink(dir / "target", dir / (".a.tmp-" + std::to_string(gone) + "-5"));

    EXPECT_EQ(safewrite::remove_stale_temporaries(dir), 2u);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
    EXPECT_TRUE(fs::is_symlink(dir / (".a.tmp-" + std::to_string(gone) + "-5")));

    // Once its writer is gone, the file it left goes too.
    ::kill(running, SIGKILL);
    ::waitpid(running, nullptr, 0);
    EXPECT_EQ(safewrite::remove_stale_temporaries(dir), 1u);
    EXPECT_FALSE(fs::exists(dir / (".vault.bin.tmp-" + std::to_string(running) + "-2")));
    EXPECT_EQ(safewrite::remove_stale_temporaries(dir / "missing"), 0u);
}

}  // namespace

// A stamp stays equal while the file stands, and every kind of change moves it: a replacement
// (same size, same time), an edit in place, a change of mode, a removal and a new file. A file
// changed in the last moments, and one whose write waits for the committer, is never trusted.
TEST_F(TempDir, AFileStampFollowsEachChangeOfItsFile) {
    const auto p = dir / "doc.json";
    const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
    auto aged = [&] {
        fs::last_write_time(p, an_hour_ago);
        return safewrite::file_stamp(p);
    };
    ASSERT_TRUE(safewrite::write(p, "{\"a\":1}"));
    EXPECT_FALSE(safewrite::file_stamp(p).trusted) << "written a moment ago";
    const auto first = aged();
    ASSERT_TRUE(first.trusted);
    EXPECT_TRUE(safewrite::still_current(first, safewrite::file_stamp(p)));

    struct Change {
        const char* what;
        std::function<void()> make;
    };
    const Change changes[] = {
        {"replaced by the same number of bytes",
         [&] { ASSERT_TRUE(safewrite::write(p, "{\"a\":2}")); }},
        {"edited in place", [&] { std::ofstream(p, std::ios::in | std::ios::out) << "{\"b\""; }},
        {"its mode changed", [&] { fs::permissions(p, fs::perms::owner_read); }},
        {"removed", [&] { fs::remove(p); }},
        {"made again", [&] { std::ofstream(p) << "{\"a\":1}"; }},
    };
    auto before = first;
    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        // Past the file system clock's tick, as a change of a real file is past its mtime's.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        change.make();
        const bool exists = fs::exists(p);
        const auto now = exists ? aged() : safewrite::file_stamp(p);
        EXPECT_FALSE(safewrite::still_current(before, now));
        EXPECT_TRUE(now.trusted) << "a missing or aged file is trusted";
        before = now;
    }

    // A write the committer holds: the stamp is not trusted until it is on the disk.
    std::mutex m;
    std::condition_variable cv;
    bool held = true;
    safewrite::set_commit_gate([&] {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return !held; });
    });
    {
        vyrn_rt::watchdog::Turn turn;
        vyrn_rt::DeferredDirectorySyncs deferred;
        safewrite::CommitLater later;
        ASSERT_TRUE(safewrite::write(p, "{\"c\":3}"));
    }
    EXPECT_FALSE(safewrite::file_stamp(p).trusted) << "its new bytes wait for the committer";
    {
        std::lock_guard lock(m);
        held = false;
    }
    cv.notify_all();
    safewrite::set_commit_gate(nullptr);
    safewrite::wait_for_writes();
    EXPECT_FALSE(safewrite::still_current(before, aged()));
}
