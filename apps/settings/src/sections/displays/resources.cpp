// The Displays section: desktop-wide brightness, Night Light and scale, one item per
// connected output, and the apply / keep / revert actions of the staged transaction.
#include "sections/displays/resources.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "prefbase/hardware.hpp"
#include "prefbase/kept_display_snapshot.hpp"
#include "resources/device_common.h"
#include "sections/displays/choices.h"
#include "sections/displays/operation.h"
#include "settings/resources/kept.h"

namespace settings::sections::displays {

using namespace device_sections;
using prefbase::hardware::OutputTransform;

namespace {

// Returns a new vector on each call, which the caller can move into an action.
std::vector<std::string> warmth_choices() { return resources::choice_texts(kNightLightWarmths); }
std::vector<std::string> scale_choices() { return resources::choice_texts(kScales); }

// The qualifier is the third tag: tags("hardware") gives "device-local", "display", "hardware".
std::vector<std::string> tags(std::string_view qualifier) {
    return {"device-local", "display", std::string(qualifier)};
}

// make turns the switch's bool into an operation. It may return DisplayOperation or one of its
// variant structs; callers below do both.
ActionSpec boolean_action(std::string_view id, std::string_view title, auto make,
                          std::string_view qualifier) {
    return switch_action<DisplayOperation>(id, title, make, tags(qualifier));
}

// The counterpart of boolean_action for a list of texts: make receives the chosen text.
ActionSpec choice_action(std::string_view id, std::string_view title,
                         std::vector<std::string> choices, auto make, std::string_view qualifier) {
    // make is captured by value, so the action does not depend on the caller's object after this
    // returns.
    return op_action<DisplayOperation>(
        id, title, kChoiceDescription, choice_param(std::move(choices)),
        [make](const ActionArgs& a) { return make(choice_text(a)); }, tags(qualifier));
}

// The output choice actions, by id: each one's title and operation.
std::optional<ActionSpec> output_choice(std::string_view id, const std::string& connector,
                                        std::vector<std::string> choices) {
    using D = DisplayOperation;
    // make is a plain function pointer, which only a lambda without captures converts to. The
    // connector therefore comes in as an argument instead of being captured.
    struct Choice {
        std::string_view id, title;
        DisplayOperation (*make)(const std::string& connector, std::string label);
    };
    // The ids here are the ones bind_display_output_choice accepts. Adding a row makes the action
    // bindable, but output_resource must also add it for it to be listed.
    static constexpr Choice kChoices[] = {
        {"scale", "Set output scale",
         [](const std::string& c, std::string l) -> D {
             return D::SetOutputScale{c, l};
         }},
        {"position", "Set output position",
         [](const std::string& c, std::string l) -> D {
             return D::SetPosition{c, l};
         }},
        {"mirror", "Set output mirroring",
         [](const std::string& c, std::string l) -> D {
             return D::SetMirror{c, l};
         }},
        {"mode", "Set resolution and refresh rate",
         [](const std::string& c, std::string l) -> D {
             return D::SetModeLabel{c, l};
         }},
        {"transform", "Set display orientation",
         [](const std::string& c, std::string l) -> D {
             return D::SetTransformLabel{c, l};
         }},
        {"color-profile", "Set colour profile",
         [](const std::string& c, std::string l) -> D {
             return D::SetColorProfileLabel{c, l};
         }},
    };
    for (const auto& choice : kChoices) {
        if (choice.id != id) continue;
        // Moving choices inside the loop is fine because the match returns at once. The connector
        // is copied into the lambda, so the action outlives the arguments of this function.
        return choice_action(
            choice.id, choice.title, std::move(choices),
            [connector, make = choice.make](std::string text) {
                return make(connector, std::move(text));
            },
            "live-output");
    }
    return std::nullopt;
}

// The output switches, by id: each one's title and operation.
std::optional<ActionSpec> output_toggle(std::string_view id, const std::string& connector) {
    using D = DisplayOperation;
    // The same shape as the choice table, with a bool in place of the text.
    struct Toggle {
        std::string_view id, title;
        DisplayOperation (*make)(const std::string& connector, bool on);
    };
    static constexpr Toggle kToggles[] = {
        {"enabled", "Set display enabled",
         [](const std::string& c, bool on) -> D {
             return D::SetEnabled{c, on};
         }},
        {"primary", "Set primary display",
         [](const std::string& c, bool on) -> D {
             return D::SetPrimary{c, on};
         }},
        {"hdr", "Set HDR",
         [](const std::string& c, bool on) -> D {
             return D::SetHdr{c, on};
         }},
        {"vrr", "Set variable refresh rate",
         [](const std::string& c, bool on) -> D {
             return D::SetVrr{c, on};
         }},
    };
    for (const auto& toggle : kToggles) {
        if (toggle.id != id) continue;
        // Captures copies of the connector and the function pointer; neither refers back to this
        // call.
        return boolean_action(
            toggle.id, toggle.title,
            [connector, make = toggle.make](bool on) { return make(connector, on); },
            "live-output");
    }
    // An unknown id yields nothing, which bind_display_output_toggle passes on to its caller.
    return std::nullopt;
}

// Lists only what this output can do, so the actions differ from one output to the next. peers
// holds connector and display name pairs and includes this output itself; profiles maps a profile
// id to its description.
Resource output_resource(const prefbase::hardware::OutputDescriptor& output,
                         const std::vector<std::pair<std::string, std::string>>& peers,
                         const std::map<std::string, std::string>& profiles) {
    const std::string connector = output.connector;
    // The connector makes the id unique: "DP-1" gives "settings.display-output:DP-1".
    // display_output_resource builds the same id, and the two must stay alike.
    Resource r("settings.display-output:" + connector, "settings.display-output",
               output_display_name(output));

    add(r, output_toggle("enabled", connector));
    // An output the display server cannot scale on its own offers no scale.
    if (!output.scale_note) add(r, output_choice("scale", connector, scale_choices()));

    // Both lists begin with the entry that needs no other output, so neither is empty when this is
    // the only one.
    std::vector<std::string> positions{std::string(kAutomaticPosition)};
    std::vector<std::string> mirrors{std::string(kExtendWorkspace)};
    for (const auto& [other, label] : peers) {
        // Compared by connector, not by name, as two outputs may share a display name. Without
        // this an output could be placed beside or mirrored to itself.
        if (other == connector) continue;
        // Each other output adds one position per side but a single mirror entry: with three
        // outputs, mirrors ends up with 1 + 2 = 3 entries.
        for (std::string_view side : kSides) positions.push_back(position_label(side, label));
        mirrors.push_back(mirror_label(label));
    }
    add(r, output_choice("position", connector, std::move(positions)));
    add(r, output_choice("mirror", connector, std::move(mirrors)));
    add(r, output_toggle("primary", connector));

    std::vector<std::string> modes;
    for (const auto& m : output.modes) {
        // Modes past the limit are left out in the order the output reports them.
        // bind_display_output_choice refuses a longer list, so the same bound applies there.
        if (modes.size() >= kMaxChoices) break;
        modes.push_back(m.label());
    }
    add(r, output_choice("mode", connector, std::move(modes)));
    std::vector<std::string> rotations;
    // Rotations are listed in this fixed order, whatever order the hardware reports.
    for (auto t : {OutputTransform::Normal, OutputTransform::Rotate90, OutputTransform::Rotate180,
                   OutputTransform::Rotate270})
        if (output.can_run(t)) rotations.push_back(orientation_label(t));
    // A single orientation is no choice: an output that runs only Normal gets no action, one that
    // runs Normal and Rotate180 gets two entries.
    if (rotations.size() > 1) add(r, output_choice("transform", connector, std::move(rotations)));
    if (output.supports_hdr) add(r, output_toggle("hdr", connector));
    if (output.supports_vrr) add(r, output_toggle("vrr", connector));

    // The system default counts towards the limit, so at most kMaxChoices - 1 profiles follow it.
    std::vector<std::string> colour{std::string(kSystemDefaultProfile)};
    for (const auto& id : output.color_profile_ids) {
        if (colour.size() >= kMaxChoices) break;
        auto it = profiles.find(id);
        // A profile without an entry in the snapshot's map has no description to build a label
        // from and is skipped; it does not use up a place.
        if (it == profiles.end()) continue;
        colour.push_back(colour_profile_label(it->second, id));
    }
    add(r, output_choice("color-profile", connector, std::move(colour)));
    return r;
}

// The desktop-wide actions, by id.
std::optional<ActionSpec> desktop_action(std::string_view id) {
    using D = DisplayOperation;
    // These ids are repeated in build_displays_section and in the bind functions below; a renamed
    // id has to change in all of them.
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
    // A call without a "value" argument sets 0.0 instead of failing.
    if (id == "brightness")
        return op_action<DisplayOperation>(
            id, "Set brightness", kLevelDescription, level_param(),
            [](const ActionArgs& a) { return D::SetBrightness{a.number("value").value_or(0.0)}; },
            tags("hardware"));
    // Shares the id "scale" with the output action. The resource that holds the action tells them
    // apart: this one makes SetScale, the other SetOutputScale.
    if (id == "scale")
        return choice_action(
            id, "Set display scale", scale_choices(),
            [](std::string t) { return D::SetScale{std::move(t)}; }, "hardware");
    return std::nullopt;
}

}  // namespace

// Builds the section with one action only, under the same id, type and title as the full section.
// The bind functions can thus make a binding without reading a snapshot.
vyrn_actions::Resource display_section_with_action(vyrn_actions::ActionSpec spec) {
    return Resource("settings.section:displays", "settings.section", "Displays")
        .with_action(std::move(spec));
}

// The short form of an output's item. Its title is the bare connector, since no descriptor is at
// hand to take a display name from.
vyrn_actions::Resource display_output_resource(std::string_view connector,
                                               vyrn_actions::ActionSpec first) {
    return Resource("settings.display-output:" + std::string(connector), "settings.display-output",
                    std::string(connector))
        .with_action(std::move(first));
}

namespace {

// A null snapshot is allowed: the section then has its desktop-wide and transaction actions but no
// outputs.
Resource build_displays_section(const prefbase::hardware::DisplayHardwareSnapshot* snapshot) {
    Resource r("settings.section:displays", "settings.section", "Displays");
    for (const char* id :
         {"auto_brightness", "night_light", "night_light_temperature", "brightness", "scale"})
        add(r, desktop_action(id));

    if (snapshot) {
        // Outputs beyond kMaxItems get no item and are not offered as neighbours or mirror sources
        // either, because peers is built with the same bound.
        const std::size_t n = std::min(snapshot->outputs.size(), kMaxItems);
        std::vector<std::pair<std::string, std::string>> peers;
        peers.reserve(n);
        // A separate pass, since every output's position and mirror lists need the names of all
        // the others.
        for (std::size_t i = 0; i < n; ++i)
            peers.emplace_back(snapshot->outputs[i].connector,
                               output_display_name(snapshot->outputs[i]));
        // The resource is moved into with_child and the result assigned back; dropping the
        // assignment would lose the child and leave r moved from.
        for (std::size_t i = 0; i < n; ++i)
            r = std::move(r).with_child(
                output_resource(snapshot->outputs[i], peers, snapshot->color_profiles));
    }

    // The three transaction actions are added whether or not anything is staged, so their presence
    // says nothing about the transaction's state.
    add(r, fixed_action("apply", "Apply staged display changes",
                        DisplayOperation(DisplayOperation::Apply{}), true, tags("transaction")));
    add(r, fixed_action("confirm", "Keep display changes",
                        DisplayOperation(DisplayOperation::Confirm{}), true, tags("transaction")));
    add(r, fixed_action("revert", "Revert display changes",
                        DisplayOperation(DisplayOperation::Revert{}), true, tags("transaction")));
    return r;
}

}  // namespace

vyrn_actions::Resource displays_section_resource() {
    // Kept while the snapshot stands: the kept snapshot is a new one after any change of what
    // it is read from, whichever field changed.
    auto snapshot = prefbase::hardware::kept_display_snapshot();
    // Static, so the built section survives between calls and is shared by all callers. The
    // snapshot pointer is the key.
    static resources::KeptResource<
        std::shared_ptr<const prefbase::hardware::DisplayHardwareSnapshot>>
        kept;
    // The lambda refers to the local snapshot, so it must run within this call and not be stored.
    // A null pointer is passed through as such, giving the section without outputs.
    return kept.get(snapshot, [&] { return build_displays_section(snapshot.get()); });
}

// Looks the id up in the full section, unlike the functions below, which build a resource around a
// single action.
std::optional<vyrn_actions::ActionBinding<vyrn_actions::Unit>> bind_display_action(
    std::string_view action_id) {
    return bind_unit_action(displays_section_resource(), action_id);
}

std::optional<vyrn_actions::ActionBinding<bool>> bind_display_toggle(std::string_view action_id) {
    // Has to stay ahead of the next line, which dereferences desktop_action's optional: an unknown
    // id would leave it empty. It also keeps out ids that exist but are not switches, such as
    // "brightness".
    if (action_id != "auto_brightness" && action_id != "night_light") return std::nullopt;
    return bind_switch_action(display_section_with_action(*desktop_action(action_id)), action_id);
}

std::optional<vyrn_actions::ActionBinding<double>> bind_brightness(std::string_view action_id) {
    // Guards the dereference below and ensures that the action bound really has a numeric "value".
    if (action_id != "brightness") return std::nullopt;
    return bind_named_value<double>(display_section_with_action(*desktop_action(action_id)),
                                    action_id, "value");
}

std::optional<vyrn_actions::ActionBinding<std::string>> bind_night_light_temperature(
    std::string_view action_id) {
    // Of the desktop-wide choices only the warmth is bound here; "scale" returns nothing.
    if (action_id != "night_light_temperature") return std::nullopt;
    return bind_named_value<std::string>(display_section_with_action(*desktop_action(action_id)),
                                         action_id, "choice");
}

// The connector is not looked up at this point. Whether the output exists is settled by
// validate_operation when the operation is checked.
std::optional<vyrn_actions::ActionBinding<bool>> bind_display_output_toggle(
    std::string_view action_id, std::string_view connector) {
    auto spec = output_toggle(action_id, std::string(connector));
    if (!spec) return std::nullopt;
    // Binds through a resource with just this switch, so the toggle can be bound even for an
    // output whose listed item leaves it out, such as "hdr" without HDR support.
    return bind_switch_action(display_output_resource(connector, std::move(*spec)), action_id);
}

// The caller supplies the choices, which lets a control bind exactly the list it shows.
std::optional<vyrn_actions::ActionBinding<std::string>> bind_display_output_choice(
    std::string_view action_id, std::string_view connector, std::vector<std::string> choices) {
    // Both ends are refused rather than trimmed: an empty list gives no binding, kMaxChoices
    // entries pass and one more does not. Tested before the list is moved away on the next line.
    if (choices.empty() || choices.size() > kMaxChoices) return std::nullopt;
    auto spec = output_choice(action_id, std::string(connector), std::move(choices));
    if (!spec) return std::nullopt;
    return bind_named_value<std::string>(display_output_resource(connector, std::move(*spec)),
                                         action_id, "choice");
}

}  // namespace settings::sections::displays
