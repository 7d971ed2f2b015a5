#include <gtest/gtest.h>

#include <cstdlib>
#include <media/testing/pipewire_server.hpp>

namespace media::testing {
namespace {

TEST(PipeWireServerFixture, StartsPrivateServerWithDefaultNullNodesAndCleansUp) {
    std::filesystem::path dir;
    const char* before = std::getenv("XDG_RUNTIME_DIR");
    std::string before_text = before ? before : "<unset>";
    {
        PipeWireServer pw;
        if (!pw.available()) GTEST_SKIP() << pw.reason();
        dir = pw.runtime_dir();
        struct stat st {};
        ASSERT_EQ(::stat(dir.c_str(), &st), 0);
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
        const char* after = std::getenv("XDG_RUNTIME_DIR");
        EXPECT_EQ(after ? std::string(after) : "<unset>", before_text);
        // A tool that overruns its bound is cut, not waited for.
        auto hung = pw.run({"sleep", "30"}, std::chrono::milliseconds(200));
        EXPECT_TRUE(hung.timed_out);
        EXPECT_FALSE(hung.ok());
    }
    EXPECT_FALSE(std::filesystem::exists(dir));
}

}  // namespace
}  // namespace media::testing
