#include <sysbridge/audio.hpp>

#include "device_fixture.hpp"

namespace sysbridge::audio {
namespace {

using device::Json;

class AudioTest : public sysbridge::testing::DeviceTest {};

TEST_F(AudioTest, VolumeAndMuteOfTheDefaultOutput) {
    auto v = get_volume_state();
    ASSERT_TRUE(v.has_value()) << v.error();
    EXPECT_FLOAT_EQ(v->volume, 0.6f);
    EXPECT_FALSE(v->muted);
    ASSERT_TRUE(set_volume(35.0f).has_value());
    EXPECT_FLOAT_EQ(get_volume_state()->volume, 0.35f);
    ASSERT_TRUE(set_mute(true).has_value());
    EXPECT_TRUE(get_volume_state()->muted);
    ASSERT_TRUE(toggle_mute().has_value());
    EXPECT_FALSE(get_volume_state()->muted);
    // Follows the default sink when it changes.
    edit([](Json& d) { d["audio"]["default_sink"] = 54; });
    EXPECT_FLOAT_EQ(get_volume_state()->volume, 0.45f);
}

TEST_F(AudioTest, BadInputFaultsAndAMissingService) {
    for (float bad : {-1.0f, 100.5f, std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE(bad);
        EXPECT_FAILS_UNCHANGED(set_volume(bad), "outside 0 to 100");
    }
    struct Case {
        const char* op;
        std::function<std::expected<void, std::string>()> call;
    };
    const Case cases[] = {
        {"audio.set_mute", [] { return set_mute(true); }},
        {"audio.set_volume", [] { return set_volume(10); }},
        {"audio.toggle_mute", [] { return toggle_mute(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        set_fault(c.op, "sound server refused");
        EXPECT_FAILS_UNCHANGED(c.call(), "sound server refused");
    }
    set_fault("audio.get_volume_state", "no reply");
    EXPECT_EQ(get_volume_state().error(), "no reply");
    edit([](Json& d) {
        d["faults"] = Json::object();
        d["audio"]["service"] = "stopped";
    });
    EXPECT_EQ(get_volume_state().error(), "the sound service is not running");
    EXPECT_FAILS_UNCHANGED(set_mute(true), "not running");
    edit([](Json& d) {
        d["audio"]["service"] = "running";
        d["audio"]["default_sink"] = 999;
    });
    EXPECT_FAILS_UNCHANGED(set_volume(10), "no output device");
}

}  // namespace
}  // namespace sysbridge::audio
