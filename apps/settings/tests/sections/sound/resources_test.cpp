// The Sound section resource over a simulated audio graph.

#include "sections/sound/resources.h"

#include <gtest/gtest.h>

#include "resources_device_test_env.h"

namespace {

using namespace device_resources_test;
using settings::sections::sound::sound_section_resource;
using Json = vyrn_actions::Json;

// Runs every test below on the shared device environment, whose simulated graph edit_device can
// change. An edit has to come before sound_section_resource() is called, so that the resource is
// built from the changed graph.
class SoundResource : public DeviceEnv {};

// The section's own actions that don't depend on a device being present. The order matters,
// because the tests compare this list with the published ids as whole vectors.
const std::vector<std::string> kFixed{"muted",     "volume",       "balance",
                                      "mono",      "input-volume", "diagnostics",
                                      "test-left", "test-right",   "microphone-meter"};

// Pins down the whole published shape of the seeded graph: section id, action order, child order,
// and what a sample child of each kind offers.
TEST_F(SoundResource, SeededGraphPublishesDevicesProfilesAndStreams) {
    const auto r = sound_section_resource();
    EXPECT_EQ(r.id(), "settings.section:sound");
    EXPECT_EQ(r.kind(), "settings.section");
    // The device pickers follow the fixed actions, output before input, and are appended here
    // because they exist only while the graph has such devices.
    auto expected = kFixed;
    expected.push_back("output-device");
    expected.push_back("input-device");
    EXPECT_EQ(action_ids(r), expected);
    // A child id is its kind, a colon and the graph id, as in settings.audio-output:52. Children
    // are grouped as outputs, inputs, devices, playback streams and recording streams, and a
    // change in that order fails here.
    EXPECT_EQ(child_ids(r), (std::vector<std::string>{
                                "settings.audio-output:52", "settings.audio-output:53",
                                "settings.audio-output:54", "settings.audio-input:60",
                                "settings.audio-input:61", "settings.audio-device:40",
                                "settings.audio-device:41", "settings.audio-playback:80",
                                "settings.audio-playback:81", "settings.audio-recording:82"}));

    // Item kinds and their actions, looked up by id.
    struct Item {
        const char* id;
        const char* kind;
        const char* title;
        std::vector<std::string> actions;
    };
    // One child of each kind. Outputs and inputs can only be selected, a card only switches
    // profile, and both directions of stream share the same three actions.
    const Item items[] = {
        {"settings.audio-output:54", "settings.audio-output", "WH-1000XM4", {"select"}},
        {"settings.audio-input:61", "settings.audio-input", "Yeti Stereo Microphone", {"select"}},
        {"settings.audio-device:40", "settings.audio-device", "Built-in Audio", {"profile"}},
        {"settings.audio-playback:80",
         "settings.audio-playback",
         "Firefox · Big Buck Bunny - YouTube",
         {"route", "volume", "muted"}},
        {"settings.audio-recording:82",
         "settings.audio-recording",
         "Meeting · Microphone capture",
         {"route", "volume", "muted"}},
    };
    for (const auto& item : items) {
        // Adds the item's id to a failure message, since all passes of the loop fail at the same
        // source lines.
        SCOPED_TRACE(item.id);
        const auto* c = child(r, item.id);
        // ASSERT rather than EXPECT, because it leaves the test before the null pointer would be
        // used below.
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->kind(), item.kind);
        EXPECT_EQ(c->title(), item.title);
        EXPECT_EQ(action_ids(*c), item.actions);
    }
    // Only the available profiles are offered (the 5.1 profile is not).
    const auto& profile = child(r, "settings.audio-device:40")->actions()[0];
    EXPECT_EQ(profile.params[0].choices,
              (std::vector<std::string>{"Off", "Analog Stereo Duplex", "HDMI Stereo Output"}));
    // A playback stream routes to outputs, a recording stream to inputs.
    EXPECT_EQ(child(r, "settings.audio-playback:80")->actions()[0].params[0].choices,
              (std::vector<std::string>{"Default", "Speakers", "HDMI Dell U2720Q", "WH-1000XM4"}));
    // Both directions put "Default" first. The recording stream lists the two inputs and none of
    // the outputs, so the choices depend on the stream's direction.
    EXPECT_EQ(
        child(r, "settings.audio-recording:82")->actions()[0].params[0].choices,
        (std::vector<std::string>{"Default", "Internal Microphone", "Yeti Stereo Microphone"}));
}

// Follows each action from its arguments to the encoded operation. A case finds its resource and
// action by name, passes the arguments through payload(), and compares the resulting JSON text and
// the tags exactly.
TEST_F(SoundResource, ActionsEncodeTheirOperations) {
    const auto r = sound_section_resource();
    struct Case {
        const char* resource;
        const char* action;
        Json args;
        const char* payload;
        std::vector<std::string> tags;
    };
    // Tags shared by the mute, volume and input volume cases. Balance and mono carry "session" in
    // place of "hardware", and tests and diagnostics carry "diagnostic".
    const std::vector<std::string> hw{"device-local", "audio", "hardware"};
    // Payloads are compared as text, so key order and number form count: 1.0 must stay "1.0".
    // Choices are turned from label into id, so "WH-1000XM4" becomes device 54 and "Speakers"
    // becomes 52. Choosing "Default" for a route becomes a null device, and an operation without
    // data, such as ToggleDiagnostics, is a bare JSON string.
    const std::vector<Case> cases = {
        {"", "muted", {{"value", true}}, R"({"SetOutputMuted":{"muted":true}})", hw},
        {"", "volume", {{"value", 0.5}}, R"({"SetOutputVolume":{"value":0.5}})", hw},
        {"",
         "balance",
         {{"value", 0.25}},
         R"({"SetBalance":{"value":0.25}})",
         {"device-local", "audio", "session"}},
        {"",
         "mono",
         {{"value", false}},
         R"({"SetMono":{"enabled":false}})",
         {"device-local", "audio", "session"}},
        {"", "input-volume", {{"value", 1.0}}, R"({"SetInputVolume":{"value":1.0}})", hw},
        {"",
         "test-left",
         Json::object(),
         R"({"TestChannel":{"left":true}})",
         {"device-local", "audio", "diagnostic"}},
        {"",
         "diagnostics",
         Json::object(),
         R"("ToggleDiagnostics")",
         {"device-local", "audio", "diagnostic"}},
        {"",
         "output-device",
         {{"choice", "WH-1000XM4"}},
         R"({"SelectOutput":{"device_id":54}})",
         {"device-local", "audio", "live-device"}},
        {"",
         "input-device",
         {{"choice", "Internal Microphone"}},
         R"({"SelectInput":{"device_id":60}})",
         {"device-local", "audio", "live-device"}},
        {"settings.audio-output:53",
         "select",
         Json::object(),
         R"({"SelectOutput":{"device_id":53}})",
         {"device-local", "audio", "live-device"}},
        {"settings.audio-device:41",
         "profile",
         {{"choice", "Headset Head Unit (HSP/HFP, codec mSBC)"}},
         R"({"SetDeviceProfile":{"device_id":41,"profile_index":1}})",
         {"device-local", "audio", "live-device"}},
        {"settings.audio-playback:81",
         "route",
         {{"choice", "Speakers"}},
         R"({"RouteStream":{"stream_id":81,"playback":true,"device_id":52}})",
         {"device-local", "audio", "live-stream"}},
        {"settings.audio-recording:82",
         "route",
         {{"choice", "Default"}},
         R"({"RouteStream":{"stream_id":82,"playback":false,"device_id":null}})",
         {"device-local", "audio", "live-stream"}},
        {"settings.audio-playback:80",
         "volume",
         {{"value", 0.3}},
         R"({"SetStreamVolume":{"stream_id":80,"value":0.3}})",
         {"device-local", "audio", "live-stream"}},
        {"settings.audio-playback:80",
         "muted",
         {{"value", true}},
         R"({"SetStreamMuted":{"stream_id":80,"muted":true}})",
         {"device-local", "audio", "live-stream"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.resource) + "#" + c.action);
        // A resource name with no characters picks the section itself, and any other name is
        // looked up among its children.
        const auto* res = *c.resource ? child(r, c.resource) : &r;
        ASSERT_NE(res, nullptr);
        const auto* spec = res->action(c.action);
        ASSERT_NE(spec, nullptr);
        // With value_or, an action that has no operation type fails the comparison instead of
        // reading an unset optional.
        EXPECT_EQ(spec->operation_type.value_or(""), "settings.audio-operation");
        EXPECT_EQ(payload(*spec, c.args), c.payload);
        EXPECT_EQ(tags(*spec), c.tags);
    }
}

// Contrasts two ways into the same action: payload() checks the arguments against the declared
// parameters first, while raw_payload() skips that check and shows what the encoder does with
// them.
TEST_F(SoundResource, OutsideArgumentsAreCheckedAgainstTheParameters) {
    const auto r = sound_section_resource();
    // A missing volume is refused rather than read as 0.
    EXPECT_TRUE(payload(*r.action("volume")).starts_with("refused"));
    // A number above the range is refused, not clamped; the cases above show 0.5 and 1.0 passing.
    // The next check refuses a value of the wrong type.
    EXPECT_TRUE(payload(*r.action("volume"), {{"value", 1.7}}).starts_with("refused"));
    EXPECT_TRUE(payload(*r.action("volume"), {{"value", "loud"}}).starts_with("refused"));
    // A choice has to be one of the labels the action currently offers.
    EXPECT_TRUE(
        payload(*r.action("output-device"), {{"choice", "Nowhere"}}).starts_with("refused"));
    // The program's own calls go straight to the reader: an unknown name selects no device.
    EXPECT_EQ(raw_payload(*r.action("output-device"), {{"choice", "Nowhere"}}),
              R"({"SelectOutput":{"device_id":4294967295}})");
    // For a route, an unknown name encodes a null device, the same payload form that "Default"
    // gives. The output picker above encodes 4294967295, the largest 32-bit unsigned value,
    // instead.
    EXPECT_EQ(raw_payload(*child(r, "settings.audio-playback:80")->action("route"),
                          {{"choice", "Nowhere"}}),
              R"({"RouteStream":{"stream_id":80,"playback":true,"device_id":null}})");
}

TEST_F(SoundResource, EmptyGraphLeavesTheNineFixedActions) {
    // Makes the enumeration itself fail, so the resource has to be built without any graph.
    edit_device([](device::Json& d) { d["faults"]["media.enumerate"] = "audio service down"; });
    const auto r = sound_section_resource();
    EXPECT_EQ(action_ids(r), kFixed);
    EXPECT_TRUE(r.children().empty());
}

// Checks that device actions and children vanish one by one with what they depend on, not all
// together.
TEST_F(SoundResource, OutputsWithoutInputsAndUnavailableProfiles) {
    edit_device([](device::Json& d) {
        d["audio"]["sources"] = device::Json::array();
        d["audio"]["streams"] = device::Json::array();
        // The loop takes each profile by reference, so the change lands in the document and not in
        // a copy. This card is the one published as device 41.
        for (auto& p : d["audio"]["cards"][1]["profiles"]) p["available"] = false;
    });
    const auto r = sound_section_resource();
    // The outputs were left alone, so their picker stays while the input picker goes with the
    // sources. Card 40 still has profiles to offer, but card 41 has none left and is not
    // published.
    EXPECT_NE(r.action("output-device"), nullptr);
    EXPECT_EQ(r.action("input-device"), nullptr);
    EXPECT_NE(child(r, "settings.audio-device:40"), nullptr);
    EXPECT_EQ(child(r, "settings.audio-device:41"), nullptr);
}

// Feeds in 300 sinks, profiles and streams, more than either limit: 256 children of a kind and 128
// choices in a parameter.
TEST_F(SoundResource, ItemsAndChoicesAreCapped) {
    edit_device([](device::Json& d) {
        auto sinks = device::Json::array();
        auto profiles = device::Json::array();
        // Ids run from 1000 to 1299 for the sinks, and from 5000 to 5299 for the streams below, so
        // an id shows its position in the input.
        for (unsigned i = 0; i < 300; ++i) {
            sinks.push_back({{"name", "sink" + std::to_string(i)},
                             {"label", "Sink " + std::to_string(i)},
                             {"id", 1000 + i},
                             {"routing", i},
                             {"channels", 2}});
            profiles.push_back(
                {{"label", "Profile " + std::to_string(i)}, {"index", i}, {"available", true}});
        }
        auto streams = device::Json::array();
        for (unsigned i = 0; i < 300; ++i)
            streams.push_back({{"name", "S"}, {"id", 5000 + i}, {"playback", true}});
        d["audio"]["sinks"] = sinks;
        d["audio"]["streams"] = streams;
        // A single card holds all 300 profiles, which tests the limit on choices apart from the
        // limit on children.
        d["audio"]["cards"] =
            device::Json::array({{{"label", "Big"}, {"id", 40}, {"profiles", profiles}}});
    });
    const auto r = sound_section_resource();
    std::size_t outputs = 0, streams = 0;
    // Counts by kind because the children also include other kinds, such as the card.
    for (const auto& c : r.children()) {
        if (c.kind() == "settings.audio-output") ++outputs;
        if (c.kind() == "settings.audio-playback") ++streams;
    }
    EXPECT_EQ(outputs, 256u);
    EXPECT_EQ(streams, 256u);
    // The picker has no "Default" entry, so all 128 places go to devices. Outputs 129 to 256 can
    // still be selected through their own child resources.
    EXPECT_EQ(r.action("output-device")->params[0].choices.size(), 128u);
    EXPECT_EQ(child(r, "settings.audio-device:40")->actions()[0].params[0].choices.size(), 128u);
    // "Default" and 127 devices.
    const auto& route = child(r, "settings.audio-playback:5000")->actions()[0].params[0].choices;
    EXPECT_EQ(route.size(), 128u);
    EXPECT_EQ(route.front(), "Default");
    // Streams are kept from the front: 5000 to 5255 make up the 256, and 5256 is the first one
    // dropped.
    EXPECT_EQ(child(r, "settings.audio-playback:5256"), nullptr);
}

// Checks that the bindings used by the pane lead to the same resource ids, payloads and tags as
// the published actions, and that a binder refuses a name or list it can't serve.
TEST_F(SoundResource, PaneBindingsUseTheSameActions) {
    using settings::sections::sound::DeviceNamedList;
    // Each binder accepts only actions of its own shape: volume is not a toggle, and muted is not
    // a level.
    EXPECT_FALSE(settings::sections::sound::bind_sound_toggle("volume"));
    EXPECT_FALSE(settings::sections::sound::bind_audio_level("muted"));
    auto mute = settings::sections::sound::bind_sound_toggle("muted");
    ASSERT_TRUE(mute);
    EXPECT_EQ(mute->resource_id(), "settings.section:sound");
    EXPECT_EQ(mute->args_for(true).json(), (Json{{"value", true}}));
    // The binding's arguments go through the same checked encoding as in the tests above and give
    // the same payload as the published "muted" action.
    EXPECT_EQ(payload(mute->spec(), mute->args_for(true).json()),
              R"({"SetOutputMuted":{"muted":true}})");
    auto balance = settings::sections::sound::bind_audio_level("balance");
    ASSERT_TRUE(balance);
    EXPECT_EQ(tags(balance->spec()),
              (std::vector<std::string>{"device-local", "audio", "session"}));
    EXPECT_TRUE(settings::sections::sound::bind_sound_action("test-left"));
    EXPECT_FALSE(settings::sections::sound::bind_sound_action("volume"));  // needs a value

    // Builds n devices named D0, D1 and so on, each with its index as id, so that choosing "D7"
    // must encode device 7.
    auto list = [](std::size_t n) {
        DeviceNamedList out;
        for (std::size_t i = 0; i < n; ++i)
            out.emplace_back("D" + std::to_string(i), static_cast<std::uint32_t>(i));
        return out;
    };
    // An empty list and one of 129 are both refused, while 128 is accepted below. The list of two
    // fails only because "volume" doesn't take a device.
    EXPECT_FALSE(settings::sections::sound::bind_audio_device_choice("output-device", {}));
    EXPECT_FALSE(settings::sections::sound::bind_audio_device_choice("output-device", list(129)));
    EXPECT_FALSE(settings::sections::sound::bind_audio_device_choice("volume", list(2)));
    auto input = settings::sections::sound::bind_audio_device_choice("input-device", list(128));
    ASSERT_TRUE(input);
    EXPECT_EQ(payload(input->spec(), input->args_for("D7").json()),
              R"({"SelectInput":{"device_id":7}})");
    // The number paired with each name is what gets sent as profile_index, so "Stereo" encodes 1.
    auto profile =
        settings::sections::sound::bind_audio_device_profile(40, {{"Off", 0}, {"Stereo", 1}});
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->resource_id(), "settings.audio-device:40");
    EXPECT_EQ(payload(profile->spec(), profile->args_for("Stereo").json()),
              R"({"SetDeviceProfile":{"device_id":40,"profile_index":1}})");
    // A route takes one device fewer than a picker, because "Default" uses one of the 128 places:
    // 127 devices fit and 128 do not.
    EXPECT_TRUE(settings::sections::sound::bind_audio_stream_route(9, false, "Rec", list(127)));
    EXPECT_FALSE(settings::sections::sound::bind_audio_stream_route(9, false, "Rec", list(128)));
    auto volume = settings::sections::sound::bind_audio_stream_volume(9, false, "Rec");
    ASSERT_TRUE(volume);
    // The false passed above selects the recording kind for the resource id. The payload names the
    // stream by its number alone.
    EXPECT_EQ(volume->resource_id(), "settings.audio-recording:9");
    EXPECT_EQ(payload(volume->spec(), volume->args_for(0.5).json()),
              R"({"SetStreamVolume":{"stream_id":9,"value":0.5}})");
    EXPECT_TRUE(settings::sections::sound::bind_audio_stream_mute(9, true, "Play"));
}

}  // namespace
