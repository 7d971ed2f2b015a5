// The Displays section resource over the simulated display hardware.

#include "sections/displays/resources.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "resources_device_test_env.h"

namespace {

using namespace device_resources_test;
using settings::sections::displays::displays_section_resource;
using Json = vyrn_actions::Json;
using vyrn_actions::Resource;

// Adds nothing to DeviceEnv; the subclass only gives these tests a suite name of their own.
class DisplaysResource : public DeviceEnv {};

// Order matters: the tests compare whole id lists, so an action that moves fails them just as a
// missing one does.
const std::vector<std::string> kDesktop{"auto_brightness", "night_light", "night_light_temperature",
                                        "brightness", "scale"};
const std::vector<std::string> kTransaction{"apply", "confirm", "revert"};

// Takes its first list by value, so appending to it leaves the shared constants as they were.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Checks ids, order, titles and offered labels of the section built from the seeded device. Later
// tests rely on the same two outputs, the panel first and the Dell second.
TEST_F(DisplaysResource, SeededOutputsPublishTheirActions) {
    const auto r = displays_section_resource();
    EXPECT_EQ(r.id(), "settings.section:displays");
    EXPECT_EQ(action_ids(r), concat(kDesktop, kTransaction));
    EXPECT_EQ(child_ids(r), (std::vector<std::string>{"settings.display-output:eDP-1",
                                                      "settings.display-output:HDMI-A-1"}));

    // These point into r, so r has to outlive them. They are looked up by id, not by position, and
    // checked for null before anything is read through them.
    const auto* builtin = child(r, "settings.display-output:eDP-1");
    const auto* dell = child(r, "settings.display-output:HDMI-A-1");
    ASSERT_TRUE(builtin && dell);
    EXPECT_EQ(builtin->kind(), "settings.display-output");
    EXPECT_EQ(builtin->title(), "Built-in display");
    // No HDR or VRR on the built-in panel: eight actions; the Dell has HDR: nine.
    EXPECT_EQ(action_ids(*builtin),
              (std::vector<std::string>{"enabled", "scale", "position", "mirror", "primary", "mode",
                                        "transform", "color-profile"}));
    // The extra action sits between transform and color-profile, not at the end, so HDR support
    // changes the order as well as the count.
    EXPECT_EQ(action_ids(*dell),
              (std::vector<std::string>{"enabled", "scale", "position", "mirror", "primary", "mode",
                                        "transform", "hdr", "color-profile"}));
    // Each output names the other one, by its label.
    EXPECT_EQ(builtin->action("position")->params[0].choices,
              (std::vector<std::string>{"Automatic", "Left of Dell U2720Q", "Right of Dell U2720Q",
                                        "Above of Dell U2720Q", "Below of Dell U2720Q"}));
    // The first label stands for no mirroring. After it comes one entry for the other output,
    // named by its title and not by its connector eDP-1.
    EXPECT_EQ(dell->action("mirror")->params[0].choices,
              (std::vector<std::string>{"Extend workspace", "Mirror Built-in display"}));
    EXPECT_EQ(
        dell->action("color-profile")->params[0].choices,
        (std::vector<std::string>{"System default", "sRGB · dell-srgb", "DCI-P3 · dell-dcip3"}));
    // Five is the seeded number of modes; the test that adds a mode further down counts on it and
    // expects six.
    EXPECT_EQ(dell->action("mode")->params[0].choices.size(), 5u);
}

// Pins the exact payload text and the tags of each listed action. A renamed field or operation
// breaks this table even when the pane still works.
TEST_F(DisplaysResource, ActionsEncodeTheirOperations) {
    const auto r = displays_section_resource();
    struct Case {
        // An empty id means the section itself; otherwise it is the id of one of its children.
        const char* resource;
        const char* action;
        Json args;
        const char* payload;
        // The third and last tag expected on the action: hardware for the desktop-wide settings,
        // transaction for apply, confirm and revert, live-output for the per-output ones.
        const char* qualifier;
    };
    // Per-output payloads carry the connector, which is also the last part of the child's id:
    // settings.display-output:eDP-1 gives "connector":"eDP-1". The section's own actions carry
    // none.
    const std::vector<Case> cases = {
        {"",
         "auto_brightness",
         {{"value", true}},
         R"({"SetAutoBrightness":{"enabled":true}})",
         "hardware"},
        {"",
         "night_light_temperature",
         {{"choice", "Warm · 3700 K"}},
         R"({"SetNightLightTemperature":{"label":"Warm · 3700 K"}})",
         "hardware"},
        {"", "brightness", {{"value", 0.4}}, R"({"SetBrightness":{"value":0.4}})", "hardware"},
        {"", "scale", {{"choice", "150%"}}, R"({"SetScale":{"label":"150%"}})", "hardware"},
        {"", "apply", Json::object(), R"("Apply")", "transaction"},
        {"", "confirm", Json::object(), R"("Confirm")", "transaction"},
        {"", "revert", Json::object(), R"("Revert")", "transaction"},
        {"settings.display-output:eDP-1",
         "enabled",
         {{"value", false}},
         R"({"SetEnabled":{"connector":"eDP-1","enabled":false}})",
         "live-output"},
        {"settings.display-output:eDP-1",
         "primary",
         {{"value", true}},
         R"({"SetPrimary":{"connector":"eDP-1","primary":true}})",
         "live-output"},
        {"settings.display-output:HDMI-A-1",
         "hdr",
         {{"value", true}},
         R"({"SetHdr":{"connector":"HDMI-A-1","enabled":true}})",
         "live-output"},
        {"settings.display-output:HDMI-A-1",
         "position",
         {{"choice", "Left of Built-in display"}},
         R"({"SetPosition":{"connector":"HDMI-A-1","label":"Left of Built-in display"}})",
         "live-output"},
        {"settings.display-output:HDMI-A-1",
         "transform",
         {{"choice", "Portrait left"}},
         R"({"SetTransformLabel":{"connector":"HDMI-A-1","label":"Portrait left"}})",
         "live-output"},
        {"settings.display-output:HDMI-A-1",
         "color-profile",
         {{"choice", "System default"}},
         R"({"SetColorProfileLabel":{"connector":"HDMI-A-1","label":"System default"}})",
         "live-output"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.resource) + "#" + c.action);
        // The first character decides: an empty string starts with its terminator, so the section
        // is used and no child is looked up.
        const auto* res = *c.resource ? child(r, c.resource) : &r;
        ASSERT_NE(res, nullptr);
        const auto* spec = res->action(c.action);
        ASSERT_NE(spec, nullptr);
        // A missing type becomes an empty string here, so it shows up as a failed comparison and
        // the remaining checks of the row still run.
        EXPECT_EQ(spec->operation_type.value_or(""), "settings.display-operation");
        EXPECT_EQ(payload(*spec, c.args), c.payload);
        EXPECT_EQ(tags(*spec), (std::vector<std::string>{"device-local", "display", c.qualifier}));
    }
    // Arguments are checked before anything is encoded: a slider value left out, or a label
    // outside the offered scales, gives a refusal text in place of a payload.
    EXPECT_TRUE(payload(*r.action("brightness")).starts_with("refused"));
    EXPECT_TRUE(payload(*r.action("scale"), {{"choice", "300%"}}).starts_with("refused"));
}

// Without the snapshot no output can be listed, yet the section still builds, with its eight own
// actions and no children.
TEST_F(DisplaysResource, WithoutASnapshotOnlyDesktopAndTransactionActions) {
    // The fault has to be in the device file before the section is built, since the build is what
    // asks for the snapshot.
    edit_device(
        [](device::Json& d) { d["faults"]["hardware.display_snapshot"] = "compositor gone"; });
    const auto r = displays_section_resource();
    EXPECT_EQ(action_ids(r), concat(kDesktop, kTransaction));
    EXPECT_TRUE(r.children().empty());
}

// Covers two edges in one build: an output with no neighbour and no name, and lists longer than an
// action may offer.
TEST_F(DisplaysResource, SingleUnnamedOutputAndCaps) {
    edit_device([](device::Json& d) {
        auto& out = d["displays"]["outputs"];
        // Removes the HDMI output, so index 0 in the lines below is still the built-in panel.
        out.erase(1);
        out[0]["name"] = "";
        out[0]["supports_hdr"] = true;
        out[0]["supports_vrr"] = true;
        auto modes = device::Json::array();
        auto profiles = device::Json::array();
        // 200 entries go well past the limit of 128. Widths run from 800 to 999, so each mode is
        // distinct and its label cannot collapse into another.
        for (unsigned i = 0; i < 200; ++i) {
            modes.push_back({{"width", 800 + i}, {"height", 600}, {"refresh_mhz", 60000}});
            profiles.push_back(
                {{"id", "p" + std::to_string(i)}, {"description", "P" + std::to_string(i)}});
        }
        out[0]["modes"] = modes;
        // The current mode is taken from the new list; the old one would no longer be among the
        // modes offered.
        out[0]["current_mode"] = modes[0];
        out[0]["color_profiles"] = profiles;
    });
    const auto r = displays_section_resource();
    ASSERT_EQ(r.children().size(), 1u);
    const auto& only = r.children()[0];
    // The internal panel is named as the pane names it.
    EXPECT_EQ(only.title(), "Built-in display");
    // The eight actions of the plain panel plus one each for HDR and VRR.
    EXPECT_EQ(action_ids(only).size(), 10u);
    // With no other output there is nothing to be placed beside or to mirror, so only the neutral
    // label of each list is left.
    EXPECT_EQ(only.action("position")->params[0].choices, (std::vector<std::string>{"Automatic"}));
    EXPECT_EQ(only.action("mirror")->params[0].choices,
              (std::vector<std::string>{"Extend workspace"}));
    // The list is cut to 128 of the 200 modes and the action stays published; it is not dropped
    // for being too long.
    EXPECT_EQ(only.action("mode")->params[0].choices.size(), 128u);
    // "System default" and 127 profiles.
    EXPECT_EQ(only.action("color-profile")->params[0].choices.size(), 128u);
}

// The pane's controls get their actions from the bind functions. Each gives an empty result for an
// id of the wrong kind, which is why brightness is no toggle and mode is no output toggle.
TEST_F(DisplaysResource, PaneBindingsUseTheSameActions) {
    EXPECT_FALSE(settings::sections::displays::bind_display_toggle("brightness"));
    EXPECT_TRUE(settings::sections::displays::bind_display_toggle("night_light"));
    auto brightness = settings::sections::displays::bind_brightness("brightness");
    ASSERT_TRUE(brightness);
    // Spec and arguments from the binding go through the same encoder as the resource's own
    // actions, so slider and published action must agree on the payload.
    EXPECT_EQ(payload(brightness->spec(), brightness->args_for(0.25).json()),
              R"({"SetBrightness":{"value":0.25}})");
    auto warmth =
        settings::sections::displays::bind_night_light_temperature("night_light_temperature");
    ASSERT_TRUE(warmth);
    EXPECT_EQ(warmth->args_for("Warm · 3700 K").json(), (Json{{"choice", "Warm · 3700 K"}}));
    // DP-2 is not among the seeded outputs: binding builds the resource id from the connector it
    // is given, without needing that output to be present.
    auto hdr = settings::sections::displays::bind_display_output_toggle("hdr", "DP-2");
    ASSERT_TRUE(hdr);
    EXPECT_EQ(hdr->resource_id(), "settings.display-output:DP-2");
    EXPECT_FALSE(settings::sections::displays::bind_display_output_toggle("mode", "DP-2"));

    // One more than the 128 choices an action may carry. Unlike the section, which cuts its list,
    // the binding is refused outright.
    std::vector<std::string> many(129, "x");
    EXPECT_FALSE(settings::sections::displays::bind_display_output_choice("mode", "DP-2", many));
    // An empty list is refused as well, and so is an action such as enabled, which takes a boolean
    // and no choice.
    EXPECT_FALSE(settings::sections::displays::bind_display_output_choice("mode", "DP-2", {}));
    EXPECT_FALSE(
        settings::sections::displays::bind_display_output_choice("enabled", "DP-2", {"a"}));
    // The choices come from the caller, so "Mirror A" is accepted although no output has that
    // name; the payload passes the label on as it stands.
    auto mirror = settings::sections::displays::bind_display_output_choice(
        "mirror", "DP-2", {"Extend workspace", "Mirror A"});
    ASSERT_TRUE(mirror);
    EXPECT_EQ(mirror->spec().title, "Set output mirroring");
    EXPECT_EQ(payload(mirror->spec(), mirror->args_for("Mirror A").json()),
              R"({"SetMirror":{"connector":"DP-2","label":"Mirror A"}})");
    EXPECT_TRUE(settings::sections::displays::bind_display_action("apply"));
    EXPECT_FALSE(settings::sections::displays::bind_display_action("nothing"));
}

// The labels the section offers, desktop-wide and per output, pass the checks against the
// same live outputs.
TEST_F(DisplaysResource, EveryOfferedChoicePassesTheChecks) {
    const auto r = displays_section_resource();
    ASSERT_FALSE(r.children().empty());
    // Pointers into r and its children, so r must stay alive and unchanged until the last loop is
    // done.
    std::vector<const vyrn_actions::ActionSpec*> choices;
    // Picks the actions whose first parameter offers labels; toggles, sliders and the transaction
    // actions are passed over.
    auto collect = [&](const vyrn_actions::Resource& resource) {
        for (const auto& a : resource.actions())
            if (!a.params.empty() && !a.params[0].choices.empty()) choices.push_back(&a);
    };
    collect(r);
    for (const auto& output : r.children()) collect(output);
    // Two desktop-wide lists (night light temperature and scale) and six for each output (scale,
    // position, mirror, mode, transform, color profile): 2 + 6 * 2 = 14 with the seeded outputs.
    // Without this count, an action that lost its choices would drop out of the check unnoticed.
    EXPECT_EQ(choices.size(), 2 + 6 * r.children().size());
    for (const auto* a : choices)
        EXPECT_EQ(refused_choices<settings::sections::displays::DisplayOperation>(*a),
                  std::vector<std::string>{})
            << a->id;
}

}  // namespace

// The section is kept while the display snapshot stands, and every change of an output is in the
// next build, whichever field changed: the device's files are aged after each change, so only
// their stamps tell that they changed.
TEST_F(DisplaysResource, KeptSectionFollowsEachChangeOfTheOutputs) {
    namespace fs = std::filesystem;
    // The snapshot lies beside the device file and takes its stem: a device file x.json has
    // x-displays.json.
    const fs::path device_file = device::default_path();
    const fs::path snapshot_file =
        device_file.parent_path() / (device_file.stem().string() + "-displays.json");
    // Starts an hour back and moves on by one second per aged file, so each stamp differs from the
    // one before and none looks freshly written.
    auto at = fs::file_time_type::clock::now() - std::chrono::hours(1);
    auto age = [&](const fs::path& p) {
        // The snapshot may not have been written yet; setting the time of a missing file would
        // throw.
        if (fs::exists(p)) fs::last_write_time(p, at += std::chrono::seconds(1));
    };
    // One document in memory for the whole test. The steps edit it and write() stores it whole, so
    // their changes add up.
    device::Json doc = device::seed_document();
    auto write = [&] {
        // Past the file system clock's tick, as a real change is.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(device::store().replace(doc).has_value());
        age(device_file);
    };
    // Built twice: once as the change publishes the snapshot, once more with it aged.
    auto built = [&] {
        (void)displays_section_resource();
        // Ageing the snapshot between the two builds changes its stamp without changing its
        // content.
        age(snapshot_file);
        return displays_section_resource();
    };
    write();
    const auto first = built();
    // Compares addresses, not contents: the same list object means the kept section was handed out
    // again. The copy in first keeps that object alive, so its address cannot have been reused by
    // a new build.
    EXPECT_EQ(&displays_section_resource().children(), &first.children())
        << "nothing changed, yet built again";

    // A reference into doc, so what a step changes through it is what the next write() stores.
    auto& out = doc["displays"]["outputs"];
    const std::string panel = "settings.display-output:eDP-1";
    const std::string dell = "settings.display-output:HDMI-A-1";
    // One change of the outputs: make edits the document, check looks at a section built after it
    // was stored.
    struct Step {
        std::string change;
        std::function<void()> make;
        std::function<void(const Resource&)> check;
    };
    // The order counts, since earlier changes stay in force: the panel is still "Side Panel" until
    // it is built in again, and the disconnection comes last because the steps before it need the
    // Dell.
    const Step steps[] = {
        {"the panel renamed and no longer built in",
         [&] {
             // Both fields change together: the stored name becomes the title only once the panel
             // is no longer marked built in.
             out[0]["builtin"] = false;
             out[0]["name"] = "Side Panel";
         },
         [&](const Resource& r) {
             ASSERT_TRUE(child(r, panel));
             EXPECT_EQ(child(r, panel)->title(), "Side Panel");
             // The panel's new name must also reach its neighbour, whose mirror list ends with the
             // other output.
             EXPECT_EQ(child(r, dell)->action("mirror")->params[0].choices.back(),
                       "Mirror Side Panel");
         }},
        {"the external output renamed", [&] { out[1]["name"] = "Dell U3223QE"; },
         [&](const Resource& r) {
             ASSERT_TRUE(child(r, dell));
             EXPECT_EQ(child(r, dell)->title(), "Dell U3223QE");
             // Index 0 is "Automatic"; the labels that name the other output start at 1.
             EXPECT_EQ(child(r, panel)->action("position")->params[0].choices[1],
                       "Left of Dell U3223QE");
         }},
        {"a mode added",
         [&] {
             out[1]["modes"].push_back({{"width", 640}, {"height", 480}, {"refresh_mhz", 60000}});
         },
         [&](const Resource& r) {
             EXPECT_EQ(child(r, dell)->action("mode")->params[0].choices.size(), 6u);
         }},
        {"HDR no longer offered", [&] { out[1]["supports_hdr"] = false; },
         [&](const Resource& r) { EXPECT_FALSE(child(r, dell)->action("hdr")); }},
        {"built in again", [&] { out[0]["builtin"] = true; },
         [&](const Resource& r) { EXPECT_EQ(child(r, panel)->title(), "Built-in display"); }},
        {"the external output disconnected", [&] { out[1]["connected"] = false; },
         [&](const Resource& r) { EXPECT_EQ(child_ids(r), (std::vector<std::string>{panel})); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.change);
        step.make();
        write();
        // Checked twice: straight after the change, when a section kept from before would be
        // stale, and again once the snapshot has been aged and the section asked for anew.
        step.check(displays_section_resource());
        step.check(built());
    }
}
