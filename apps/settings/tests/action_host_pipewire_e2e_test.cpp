// The real program, headless, on a private PipeWire server: an output volume operation sent by
// another program through vyrn-actions reaches the server and reports its outcome.
#include "action_host_e2e_env.h"
#include "media/testing/pipewire_server.hpp"

namespace settings_e2e {
namespace {

TEST_F(ActionHostEndToEnd, AudioOperationReachesAPipeWireServer) {
    media::testing::PipeWireServer server;
    if (!server.available()) GTEST_SKIP() << server.reason();
    // The action socket stays in the test's runtime directory; only the sound server's is private.
    extra_env_ = {"VYRN_AUDIO_BACKEND=pipewire",
                  "PIPEWIRE_RUNTIME_DIR=" + server.runtime_dir().string(),
                  "DBUS_SESSION_BUS_ADDRESS=" + server.bus_address()};
    start_serving();

    auto refused =
        tool({"operation", "settings.audio-operation", R"({"SetOutputVolume":{"value":-0.1}})"});
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_NE(refused.err.find("output volume must be between 0 and 1"), std::string::npos)
        << refused.err;

    auto set = tool({"--json", "operation", "settings.audio-operation",
                     R"({"SetOutputVolume":{"value":0.35}})"});
    ASSERT_EQ(set.status, 0) << set.output << read_all(root_ / "settings.log");
    Json answer = Json::parse(set.out, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << set.out;
    EXPECT_EQ(answer["outcome"]["kind"], "completed") << set.out;
    auto reading = server.get_volume(server.sink_id());
    ASSERT_TRUE(reading.has_value());
    EXPECT_NEAR(reading->volume, 0.35, 0.011);
}

}  // namespace
}  // namespace settings_e2e
