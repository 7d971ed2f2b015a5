// End to end: the real vyrn-settings, headless, with its own HOME, XDG directories and device
// file, reached by the real vyrn-actions tool through the action host socket.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path self_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

std::string read_all(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct Child {
    pid_t pid = -1;
};

// Starts `argv` with exactly `env`, stdout and stderr into `log`.
Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& log) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::vector<std::string> a = argv, e = env;
    std::vector<char*> av, ev;
    for (auto& s : a) av.push_back(s.data());
    av.push_back(nullptr);
    for (auto& s : e) ev.push_back(s.data());
    ev.push_back(nullptr);
    Child c;
    if (posix_spawn(&c.pid, av[0], &fa, nullptr, av.data(), ev.data()) != 0) c.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return c;
}

// Waits at most `limit`; kills the child when it overruns. The exit status, or -1.
int wait_for(Child& c, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    int st = 0;
    while (std::chrono::steady_clock::now() < end) {
        pid_t r = ::waitpid(c.pid, &st, WNOHANG);
        if (r == c.pid) return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        std::this_thread::sleep_for(10ms);
    }
    ::kill(c.pid, SIGKILL);
    ::waitpid(c.pid, &st, 0);
    return -1;
}

class ActionHostEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        settings_ = self_dir() / "vyrn-settings";
        tool_ = self_dir() / ".." / ".." / "sdk" / "actions" / "vyrn-actions";
        if (!fs::exists(settings_) || !fs::exists(tool_)) GTEST_SKIP() << "vyrn-settings or vyrn-actions not built";
        char tmpl[] = "/tmp/vyrn-e2e-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        for (const char* d : {"home", "run", "config", "state", "data", "cache"}) fs::create_directories(root_ / d);
        fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
        socket_ = root_ / "run" / "vyrn" / "actions" / "so.vyrn.settings.sock";
    }
    void TearDown() override {
        if (app_.pid > 0) {
            ::kill(app_.pid, SIGKILL);
            int st = 0;
            ::waitpid(app_.pid, &st, 0);
        }
        std::error_code ec;
        if (!root_.empty()) fs::remove_all(root_, ec);
    }

    std::vector<std::string> env(bool with_runtime_dir = true) const {
        std::vector<std::string> e = {
            "HOME=" + (root_ / "home").string(),
            "XDG_CONFIG_HOME=" + (root_ / "config").string(),
            "XDG_STATE_HOME=" + (root_ / "state").string(),
            "XDG_DATA_HOME=" + (root_ / "data").string(),
            "XDG_CACHE_HOME=" + (root_ / "cache").string(),
            "VYRN_DEVICE_STATE=" + (root_ / "device.json").string(),
            "VYRN_UI_HEADLESS=1",
            "PATH=/usr/bin:/bin",
        };
        if (with_runtime_dir) e.push_back("XDG_RUNTIME_DIR=" + (root_ / "run").string());
        return e;
    }

    void start_settings(bool with_runtime_dir = true) {
        app_ = spawn({settings_.string()}, env(with_runtime_dir), root_ / "settings.log");
        ASSERT_GT(app_.pid, 0);
    }
    bool wait_for_socket(std::chrono::milliseconds limit = 15s) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (fs::exists(socket_)) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    struct Result {
        int status;
        std::string output;
    };
    Result tool(std::vector<std::string> args) {
        args.insert(args.begin(), {tool_.string(), "--socket", socket_.string()});
        auto c = spawn(args, env(), root_ / "tool.log");
        int status = wait_for(c, 30s);
        return {status, read_all(root_ / "tool.log")};
    }

    fs::path settings_, tool_, root_, socket_;
    Child app_;
};

TEST_F(ActionHostEndToEnd, PublishedTreeIsReachableAndTheSocketGoesAwayOnExit) {
    start_settings();
    ASSERT_TRUE(wait_for_socket()) << read_all(root_ / "settings.log");
    struct stat st {};
    ASSERT_EQ(::stat(socket_.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    auto list = tool({"list"});
    EXPECT_EQ(list.status, 0) << list.output;
    EXPECT_NE(list.output.find("settings.root"), std::string::npos) << list.output;

    auto show = tool({"show", "settings.root"});
    EXPECT_EQ(show.status, 0) << show.output;

    auto missing = tool({"show", "settings.nothing-here"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("no published resource"), std::string::npos) << missing.output;

    ::kill(app_.pid, SIGTERM);
    EXPECT_EQ(wait_for(app_, 10s), 0) << read_all(root_ / "settings.log");
    app_.pid = -1;
    EXPECT_FALSE(fs::exists(socket_));
}

TEST_F(ActionHostEndToEnd, WithoutARuntimeDirectoryTheProgramRunsAndSaysWhy) {
    start_settings(false);
    std::this_thread::sleep_for(1500ms);
    int st = 0;
    ASSERT_EQ(::waitpid(app_.pid, &st, WNOHANG), 0) << "the window runs on without the host";
    ::kill(app_.pid, SIGTERM);
    EXPECT_EQ(wait_for(app_, 10s), 0);
    app_.pid = -1;
    auto log = read_all(root_ / "settings.log");
    EXPECT_NE(log.find("action host not started: XDG_RUNTIME_DIR is not set"), std::string::npos) << log;
}

}  // namespace
