// The Displays section: desktop-wide brightness, Night Light and scale, one item per
// connected output, and the apply / keep / revert actions of the staged transaction.

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "prefbase/hardware.hpp"
#include "resources/device_common.h"

namespace settings {

using namespace device_sections;

namespace {

// The whole label, temperature included, is what `SetNightLightTemperature` receives; nothing here
// extracts the number. Rewording a label therefore changes the operation, not just the display.
const std::vector<std::string>& warmth_choices() {
    static const std::vector<std::string> v{"Subtle · 4500 K", "Warm · 3700 K",
                                            "Very warm · 2800 K"};
    return v;
}
// Serves both the desktop-wide scale and the per-output scale, so an edit changes both lists.
const std::vector<std::string>& scale_choices() {
    static const std::vector<std::string> v{"100%", "125%", "150%", "175%", "200%"};
    return v;
}
const std::vector<std::string>& orientation_choices() {
    static const std::vector<std::string> v{"Landscape", "Portrait right", "Upside down",
                                            "Portrait left"};
    return v;
}

// Returned by value because `op_action` consumes its tags. For example, `tags("hardware")` gives
// "device-local", "display" and "hardware".
std::vector<std::string> tags(std::string_view qualifier) {
    return {"device-local", "display", std::string(qualifier)};
}

// `make` may return any alternative of the operation, since `op_action` converts the result to
// `DisplayOperation`. It is captured by copy because the handler outlives this call.
ActionSpec boolean_action(std::string_view id, std::string_view title, auto make,
                          std::string_view qualifier) {
    return op_action<DisplayOperation>(
        id, title, kBooleanDescription, boolean_param(),
        [make](const ActionArgs& a) { return make(a.boolean("value")); }, tags(qualifier));
}

// Like `boolean_action`, but `make` receives the chosen label as text, exactly as `choice_text`
// reads it.
ActionSpec choice_action(std::string_view id, std::string_view title,
                         std::vector<std::string> choices, auto make, std::string_view qualifier) {
    return op_action<DisplayOperation>(
        id, title, kChoiceDescription, choice_param(std::move(choices)),
        [make](const ActionArgs& a) { return make(choice_text(a)); }, tags(qualifier));
}

// The label is for people only; operations address an output by its connector.
std::string output_label(const prefbase::hardware::OutputDescriptor& output) {
    return output.name.empty() ? output.connector : output.name;
}

// The operation of an output choice action, by its id.
std::optional<DisplayOperation> output_choice_operation(std::string_view id,
                                                        const std::string& connector,
                                                        std::string label) {
    // The label is passed on unparsed in each case. An id offered through `output_choice` needs a
    // branch here.
    if (id == "scale") return DisplayOperation::SetOutputScale{connector, std::move(label)};
    if (id == "position") return DisplayOperation::SetPosition{connector, std::move(label)};
    if (id == "mirror") return DisplayOperation::SetMirror{connector, std::move(label)};
    if (id == "mode") return DisplayOperation::SetModeLabel{connector, std::move(label)};
    if (id == "transform") return DisplayOperation::SetTransformLabel{connector, std::move(label)};
    if (id == "color-profile")
        return DisplayOperation::SetColorProfileLabel{connector, std::move(label)};
    return std::nullopt;
}

// `id` must be one of those `output_choice_operation` knows, because the handler dereferences its
// result without a test. Callers keep to this by passing literals or ids from a fixed table. The
// id is copied into a string since the view may no longer be valid when the handler runs.
ActionSpec output_choice(std::string_view id, std::string_view title, const std::string& connector,
                         std::vector<std::string> choices) {
    return choice_action(
        id, title, std::move(choices),
        [connector, id = std::string(id)](std::string text) {
            return *output_choice_operation(id, connector, std::move(text));
        },
        "live-output");
}

// Builds the child resource for one output. `peers` holds connector and label for the published
// outputs, this one included, and `profiles` maps a profile id to its display name.
Resource output_resource(const prefbase::hardware::OutputDescriptor& output,
                         const std::vector<std::pair<std::string, std::string>>& peers,
                         const std::map<std::string, std::string>& profiles) {
    // The handlers capture copies of this string, so they do not depend on the descriptor once the
    // snapshot is gone.
    const std::string connector = output.connector;
    Resource r("settings.display-output:" + connector, "settings.display-output",
               output_label(output));

    r = std::move(r).with_action(boolean_action(
        "enabled", "Set display enabled",
        [connector](bool e) {
            return DisplayOperation::SetEnabled{connector, e};
        },
        "live-output"));
    r = std::move(r).with_action(
        output_choice("scale", "Set output scale", connector, scale_choices()));

    // Each list starts with a choice that involves no other output. With two other outputs there
    // are 1 + 2 × 4 = 9 positions and 1 + 2 = 3 mirror choices; with none, just the first entry
    // remains.
    std::vector<std::string> positions{"Automatic"};
    std::vector<std::string> mirrors{"Extend workspace"};
    for (const auto& [other, label] : peers) {
        // Compared by connector, not label, so an output is never placed beside or mirrored onto
        // itself.
        if (other == connector) continue;
        for (const char* side : {"Left", "Right", "Above", "Below"})
            positions.push_back(std::string(side) + " of " + label);
        mirrors.push_back("Mirror " + label);
    }
    r = std::move(r).with_action(
        output_choice("position", "Set output position", connector, std::move(positions)));
    r = std::move(r).with_action(
        output_choice("mirror", "Set output mirroring", connector, std::move(mirrors)));
    r = std::move(r).with_action(boolean_action(
        "primary", "Set primary display",
        [connector](bool p) {
            return DisplayOperation::SetPrimary{connector, p};
        },
        "live-output"));

    // Keeps the first modes in the order the hardware reports them, up to the same limit
    // `bind_display_output_choice` applies to its list.
    std::vector<std::string> modes;
    for (const auto& m : output.modes) {
        if (modes.size() >= kMaxLiveChoices) break;
        modes.push_back(m.label());
    }
    r = std::move(r).with_action(
        output_choice("mode", "Set resolution and refresh rate", connector, std::move(modes)));
    r = std::move(r).with_action(
        output_choice("transform", "Set display orientation", connector, orientation_choices()));
    // HDR and variable refresh rate are published only where the descriptor reports support.
    // `output_toggle` sees just a connector and does not repeat that test.
    if (output.supports_hdr)
        r = std::move(r).with_action(boolean_action(
            "hdr", "Set HDR",
            [connector](bool e) {
                return DisplayOperation::SetHdr{connector, e};
            },
            "live-output"));
    if (output.supports_vrr)
        r = std::move(r).with_action(boolean_action(
            "vrr", "Set variable refresh rate",
            [connector](bool e) {
                return DisplayOperation::SetVrr{connector, e};
            },
            "live-output"));

    // "System default" counts toward the limit, so at most `kMaxLiveChoices` - 1 profiles follow
    // it. Ids without a known name are skipped and use up no room.
    std::vector<std::string> colour{"System default"};
    for (const auto& id : output.color_profile_ids) {
        if (colour.size() >= kMaxLiveChoices) break;
        auto it = profiles.find(id);
        if (it == profiles.end()) continue;
        // Carrying the id in the label keeps two profiles with the same name apart: name "Vivid"
        // and id "p1" give "Vivid · p1".
        colour.push_back(it->second + " · " + id);
    }
    r = std::move(r).with_action(
        output_choice("color-profile", "Set colour profile", connector, std::move(colour)));
    return r;
}

// The desktop-wide actions, by id.
std::optional<ActionSpec> desktop_action(std::string_view id) {
    using D = DisplayOperation;
    // Both the published section and the binders take their specs from here, so an action has the
    // same title, parameter and operation either way. An unknown id gives nothing.
    if (id == "auto_brightness")
        return boolean_action(
            id, "Set automatic brightness", [](bool e) { return D::SetAutoBrightness{e}; },
            "hardware");
    if (id == "night_light")
        return boolean_action(
            id, "Set Night Light", [](bool e) { return D::SetNightLight{e}; }, "hardware");
    if (id == "night_light_temperature")
        return choice_action(
            id, "Set Night Light warmth", warmth_choices(),
            [](std::string t) { return D::SetNightLightTemperature{std::move(t)}; }, "hardware");
    // A missing number is sent as 0.0, the bottom of the range.
    if (id == "brightness")
        return op_action<DisplayOperation>(
            id, "Set brightness", kLevelDescription, level_param(),
            [](const ActionArgs& a) { return D::SetBrightness{a.number("value").value_or(0.0)}; },
            tags("hardware"));
    if (id == "scale")
        return choice_action(
            id, "Set display scale", scale_choices(),
            [](std::string t) { return D::SetScale{std::move(t)}; }, "hardware");
    return std::nullopt;
}

// The output switches, by id.
std::optional<ActionSpec> output_toggle(std::string_view id, const std::string& connector) {
    using D = DisplayOperation;
    // Repeats the switches that `output_resource` builds inline, so a change to a title, tag or
    // operation has to be made in both places.
    if (id == "enabled")
        return boolean_action(
            id, "Set display enabled",
            [connector](bool e) {
                return D::SetEnabled{connector, e};
            },
            "live-output");
    if (id == "primary")
        return boolean_action(
            id, "Set primary display",
            [connector](bool p) {
                return D::SetPrimary{connector, p};
            },
            "live-output");
    if (id == "hdr")
        return boolean_action(
            id, "Set HDR",
            [connector](bool e) {
                return D::SetHdr{connector, e};
            },
            "live-output");
    if (id == "vrr")
        return boolean_action(
            id, "Set variable refresh rate",
            [connector](bool e) {
                return D::SetVrr{connector, e};
            },
            "live-output");
    return std::nullopt;
}

}  // namespace

// Holds a single action under the same resource id as the full section. The binders use it to
// avoid building every action and loading the hardware snapshot.
vyrn_actions::Resource display_section_with_action(vyrn_actions::ActionSpec spec) {
    return Resource("settings.section:displays", "settings.section", "Displays")
        .with_action(std::move(spec));
}

// The single-action counterpart of `output_resource`, with the same id format: connector "DP-1"
// gives "settings.display-output:DP-1". The connector doubles as the title because no descriptor
// is at hand.
vyrn_actions::Resource display_output_resource(std::string_view connector,
                                               vyrn_actions::ActionSpec first) {
    return Resource("settings.display-output:" + std::string(connector), "settings.display-output",
                    std::string(connector))
        .with_action(std::move(first));
}

vyrn_actions::Resource displays_section_resource() {
    Resource r("settings.section:displays", "settings.section", "Displays");
    // The ids must match those in `desktop_action`; `add` would silently drop one that does not.
    for (const char* id :
         {"auto_brightness", "night_light", "night_light_temperature", "brightness", "scale"})
        add(r, desktop_action(id));

    // Without a snapshot the section has no output children but keeps its desktop and transaction
    // actions.
    if (auto snapshot = prefbase::hardware::DisplayHardwareSnapshot::load()) {
        // The cap applies to peers as well as children, so a published output never offers a
        // position or mirror relative to one that was left out.
        const std::size_t n = std::min(snapshot->outputs.size(), kMaxPublishedItems);
        std::vector<std::pair<std::string, std::string>> peers;
        peers.reserve(n);
        // The peer list has to be complete before the first child is built, because each output
        // names the others in its choices.
        for (std::size_t i = 0; i < n; ++i)
            peers.emplace_back(snapshot->outputs[i].connector, output_label(snapshot->outputs[i]));
        for (std::size_t i = 0; i < n; ++i)
            r = std::move(r).with_child(
                output_resource(snapshot->outputs[i], peers, snapshot->color_profiles));
    }

    // The explicit `DisplayOperation` wrap makes the template deduce the operation type rather
    // than the `Apply` alternative. The same holds for the two actions below.
    add(r, fixed_action("apply", "Apply staged display changes",
                        DisplayOperation(DisplayOperation::Apply{}), true, tags("transaction")));
    add(r, fixed_action("confirm", "Keep display changes",
                        DisplayOperation(DisplayOperation::Confirm{}), true, tags("transaction")));
    add(r, fixed_action("revert", "Revert display changes",
                        DisplayOperation(DisplayOperation::Revert{}), true, tags("transaction")));
    return r;
}

// Builds the full section on each call, which includes loading the hardware snapshot.
std::optional<vyrn_actions::ActionBinding<vyrn_actions::Unit>> bind_display_action(
    std::string_view action_id) {
    return bind_unit(displays_section_resource(), action_id);
}

// The id test guards the dereference: both accepted ids have a branch in `desktop_action`. It also
// keeps out "brightness" and the choice actions, whose values are not on/off.
std::optional<vyrn_actions::ActionBinding<bool>> bind_display_toggle(std::string_view action_id) {
    if (action_id != "auto_brightness" && action_id != "night_light") return std::nullopt;
    return bind_resource_action(display_section_with_action(*desktop_action(action_id)), action_id);
}

// "value" has to match the key set by `level_param`.
std::optional<vyrn_actions::ActionBinding<double>> bind_brightness(std::string_view action_id) {
    if (action_id != "brightness") return std::nullopt;
    return bind_value<double>(display_section_with_action(*desktop_action(action_id)), action_id,
                              "value");
}

// Binds the text parameter, so the key is "choice" as set by `choice_param`.
std::optional<vyrn_actions::ActionBinding<std::string>> bind_night_light_temperature(
    std::string_view action_id) {
    if (action_id != "night_light_temperature") return std::nullopt;
    return bind_value<std::string>(display_section_with_action(*desktop_action(action_id)),
                                   action_id, "choice");
}

// The valid ids are decided by `output_toggle`; an id it does not know ends here with no binding.
std::optional<vyrn_actions::ActionBinding<bool>> bind_display_output_toggle(
    std::string_view action_id, std::string_view connector) {
    auto spec = output_toggle(action_id, std::string(connector));
    if (!spec) return std::nullopt;
    return bind_resource_action(display_output_resource(connector, std::move(*spec)), action_id);
}

std::optional<vyrn_actions::ActionBinding<std::string>> bind_display_output_choice(
    std::string_view action_id, std::string_view connector, std::vector<std::string> choices) {
    // Confines the ids to those `output_choice_operation` can turn into an operation, which
    // `output_choice` relies on. The titles repeat the ones in `output_resource` and should change
    // together with them.
    static const std::pair<std::string_view, std::string_view> titles[] = {
        {"scale", "Set output scale"},
        {"position", "Set output position"},
        {"mirror", "Set output mirroring"},
        {"mode", "Set resolution and refresh rate"},
        {"transform", "Set display orientation"},
        {"color-profile", "Set colour profile"},
    };
    // A choice needs at least one entry, and a list over the limit is refused whole rather than
    // cut short.
    if (choices.empty() || choices.size() > kMaxLiveChoices) return std::nullopt;
    for (const auto& [id, title] : titles) {
        if (id != action_id) continue;
        // Moving `choices` inside the loop is fine because the function returns right after the
        // first match.
        auto spec = output_choice(id, title, std::string(connector), std::move(choices));
        return bind_value<std::string>(display_output_resource(connector, std::move(spec)), id,
                                       "choice");
    }
    return std::nullopt;
}

}  // namespace settings
