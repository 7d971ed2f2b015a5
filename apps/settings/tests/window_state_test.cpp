#include "settings/window_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <backends/testing/process.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "safewrite/testing/damage.hpp"
#include "settings/entry.h"

namespace {

using backends::testing::ScopedEnv;

class WindowState : public ::testing::Test {
  protected:
    void SetUp() override {
        auto dir = backends::testing::make_private_dir("settings-window-state");
        ASSERT_TRUE(dir.has_value());
        root_ = *dir;
        env_.set("XDG_STATE_HOME", (root_ / "state").string()).set("HOME", root_.string());
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    std::filesystem::path file() const { return root_ / "state/vyrn/ui/so.vyrn.settings.json"; }
    static std::string read(const std::filesystem::path& p) {
        std::ifstream in(p);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    std::filesystem::path root_;
    ScopedEnv env_;
};

// What the toolkit does with the store the launch record opens: the maximised mark written
// when a window closes is read back by the next run.
TEST_F(WindowState, MaximisedMarkIsKeptAcrossRuns) {
    auto descriptor = settings::launch_descriptor();
    ASSERT_TRUE(descriptor.persistence_opener);
    {
        auto first_run = descriptor.persistence_opener(descriptor.app_id);
        ASSERT_NE(first_run, nullptr);
        EXPECT_EQ(first_run->get("maximised"), std::nullopt);  // nothing before the first run
        EXPECT_TRUE(first_run->set("maximised", "true"));
    }
    auto next_run = descriptor.persistence_opener(descriptor.app_id);
    ASSERT_NE(next_run, nullptr);
    EXPECT_EQ(next_run->get("maximised"), "true");

    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(WindowState, OtherKeysSurviveAndBadFilesAreReplaced) {
    settings::persist::FileStore store(file().string());
    EXPECT_TRUE(store.set("a", "1"));
    EXPECT_TRUE(store.set("b", "2"));
    EXPECT_TRUE(store.set("a", "3"));
    EXPECT_EQ(store.get("a"), "3");
    EXPECT_EQ(store.get("b"), "2");

    struct Case {
        const char* what;
        const char* content;
    };
    // Each damaged file is kept under its own number; none replaces an earlier copy. A value
    // that is not a text is no damage: only that key reads as nothing.
    const std::vector<Case> cases = {{"not JSON", "{maximised: true"},
                                     {"not an object", "[1, 2]"},
                                     {"not a text", R"({"maximised": true})"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(file()) << c.content;
        EXPECT_EQ(store.get("maximised"), std::nullopt);
        EXPECT_TRUE(store.set("maximised", "false"));
        EXPECT_EQ(store.get("maximised"), "false");
    }
    EXPECT_EQ(read(file().string() + ".bad"), cases[0].content);
    EXPECT_EQ(read(file().string() + ".bad.1"), cases[1].content);
    EXPECT_FALSE(std::filesystem::exists(file().string() + ".bad.2"));

    // Cut short: what was whole before the cut stays.
    std::ofstream(file(), std::ios::trunc) << R"({"width": "900", "maximised": "tr)";
    EXPECT_EQ(store.get("width"), "900");
    EXPECT_EQ(store.get("maximised"), std::nullopt);

    // A FIFO in its place is refused without waiting and kept aside.
    std::filesystem::remove(file());
    safewrite::testing::FifoInPlace fifo(file());
    ASSERT_TRUE(fifo.made());
    EXPECT_EQ(store.get("maximised"), std::nullopt);
    EXPECT_TRUE(store.set("maximised", "true"));
    EXPECT_EQ(store.get("maximised"), "true");
    EXPECT_TRUE(std::filesystem::is_fifo(file().string() + ".bad.3"));
    EXPECT_FALSE(fifo.was_waited_on());
}

TEST_F(WindowState, SetFailsWhereNothingCanBeWritten) {
    std::ofstream(root_ / "blocker") << "a file where a directory should be";
    settings::persist::FileStore store((root_ / "blocker" / "ui.json").string());
    EXPECT_FALSE(store.set("maximised", "true"));
    EXPECT_EQ(store.get("maximised"), std::nullopt);
}

TEST_F(WindowState, OpenerRefusesIdsAndPlacesItCannotUse) {
    EXPECT_EQ(settings::persist::open(""), nullptr);
    EXPECT_EQ(settings::persist::open("../elsewhere"), nullptr);
    EXPECT_EQ(settings::persist::open("a/b"), nullptr);
    env_.set("XDG_STATE_HOME", std::nullopt).set("HOME", std::nullopt);
    EXPECT_EQ(settings::persist::open("so.vyrn.settings"), nullptr);
}

}  // namespace
