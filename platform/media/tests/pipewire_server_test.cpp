/*
 * Checks the private PipeWire server that audio tests run against. It must come up with a null
 * output and a null input as defaults, change the caller's environment just while the result of
 * use() is held, and remove its runtime directory when destroyed. It can also slow down or silence
 * the tools that the code under test starts. Where no server is available, the tests skip with its
 * reason.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <media/pipewire.hpp>
#include <media/testing/pipewire_server.hpp>
#include <timedexec/timedexec.hpp>

namespace media::testing {
namespace {

TEST(PipeWireServerFixture, StartsPrivateServerWithDefaultNullNodesAndCleansUp) {
    // Declared outside the block so that the path can still be checked once the server object is
    // gone.
    std::filesystem::path dir;
    const char* before = std::getenv("XDG_RUNTIME_DIR");
    std::string before_text = before ? before : "<unset>";
    {
        PipeWireServer pw;
        if (!pw.available()) GTEST_SKIP() << pw.reason();
        dir = pw.runtime_dir();
        struct stat st {};
        ASSERT_EQ(::stat(dir.c_str(), &st), 0);
        // The mask keeps the permission bits and drops the file type that st_mode also holds.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(pw.node_id(PipeWireServer::kSinkName), pw.sink_id());
        EXPECT_EQ(pw.node_id(PipeWireServer::kSourceName), pw.source_id());
        EXPECT_EQ(pw.default_name("default.audio.sink"), PipeWireServer::kSinkName);
        EXPECT_EQ(pw.default_name("default.audio.source"), PipeWireServer::kSourceName);
        auto v = pw.get_volume(pw.sink_id());
        ASSERT_TRUE(v.has_value());
        EXPECT_FALSE(v->muted);
        {
            auto env = pw.use();
            EXPECT_EQ(std::string(std::getenv("XDG_RUNTIME_DIR")), dir.string());
            EXPECT_EQ(std::string(std::getenv("VYRN_AUDIO_BACKEND")), "pipewire");
        }
        // The inner block has ended, so the variable must be back to its former value, or unset if
        // it was.
        const char* after = std::getenv("XDG_RUNTIME_DIR");
        EXPECT_EQ(after ? std::string(after) : "<unset>", before_text);
        // A tool that overruns its bound is cut, not waited for.
        auto hung = pw.run({"sleep", "30"}, std::chrono::milliseconds(200));
        EXPECT_TRUE(hung.timed_out);
        EXPECT_FALSE(hung.ok());
    }
    EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST(PipeWireServerFixture, ToolsOfTheCodeUnderTestCanBeSlowOrSilent) {
    using namespace std::chrono_literals;
    PipeWireServer pw;
    if (!pw.available()) GTEST_SKIP() << pw.reason();
    auto env = pw.use();
    auto timed_graph = [] {
        const auto start = std::chrono::steady_clock::now();
        auto graph = media::pipewire::read_graph();
        return std::pair{graph.has_value(), std::chrono::steady_clock::now() - start};
    };

    pw.set_tool_delay(400ms);
    auto [slow_ok, slow_took] = timed_graph();
    EXPECT_TRUE(slow_ok);
    // Taking at least the 400 ms proves that read_graph() really went through the delayed tool.
    EXPECT_GE(slow_took, 400ms);
    // The fixture's own runs are not delayed: a test sets up and checks at full speed.
    EXPECT_TRUE(pw.get_volume(pw.sink_id()).has_value());

    // Silent: pw-dump connects and waits until its bound cuts it.
    pw.set_tool_delay(0ms);
    pw.silence(true);
    auto hung = timedexec::run("pw-dump", {}, std::nullopt, 1 << 20, 1);
    EXPECT_FALSE(hung.has_value());
    pw.silence(false);
    EXPECT_TRUE(timed_graph().first);
}

}  // namespace
}  // namespace media::testing
