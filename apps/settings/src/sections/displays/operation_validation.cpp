// Checks of Displays operations against the labels offered and the live outputs.
#include <algorithm>
#include <array>
#include <string_view>

#include "operations/checks.h"
#include "sections/displays/choices.h"
#include "sections/displays/operation.h"

namespace settings::sections::displays {

using checks::in_unit_range;
using checks::one_of;
using checks::overloaded;
using checks::require;
using prefbase::hardware::DisplayHardwareSnapshot;
using prefbase::hardware::OutputDescriptor;

namespace {

using sections::displays::kOrientations;
using sections::displays::kScales;
using sections::displays::kSystemDefaultProfile;

// Counted in bytes, since it is compared with size(): a label of 160 bytes passes and one of 161
// is refused. Non-ASCII characters in UTF-8 use up more than one byte each.
constexpr std::size_t kMaxPlacementLabel = 160;

// The label the Displays section offers for a colour profile: "<description> · <id>".
bool names_output_profile(const OutputDescriptor& output, const DisplayHardwareSnapshot& snapshot,
                          std::string_view label) {
    // Only ids listed by this output count; a profile known to the snapshot alone is not accepted.
    for (const auto& id : output.color_profile_ids) {
        if (label == id) return true;
        std::string description;
        // The output's own description wins over the snapshot's. The snapshot is consulted only
        // when the output has no entry at all, not when its entry is empty.
        if (auto it = output.color_profiles.find(id); it != output.color_profiles.end())
            description = it->second;
        else if (auto jt = snapshot.color_profiles.find(id); jt != snapshot.color_profiles.end())
            description = jt->second;
        // Without a description there is no label to build, so such a profile can be named by its
        // bare id only.
        if (!description.empty() &&
            label == sections::displays::colour_profile_label(description, id))
            return true;
    }
    return false;
}

// The view points into op, so op must outlive the result.
std::optional<std::string_view> connector_of(const DisplayOperation& op) {
    return std::visit(
        [](const auto& v) -> std::optional<std::string_view> {
            // Decided at compile time from the variant's members: a new struct with a member
            // called connector is picked up here with no further change.
            if constexpr (requires { v.connector; })
                return std::string_view(v.connector);
            else
                return std::nullopt;
        },
        op.value);
}

}  // namespace

// The pointer refers to an element inside the snapshot, so the caller must keep that snapshot
// alive and unchanged while using it.
std::expected<const OutputDescriptor*, std::string> find_live_output(
    const std::optional<DisplayHardwareSnapshot>& snapshot, std::string_view connector) {
    if (!snapshot) return std::unexpected(std::string("live display capabilities are unavailable"));
    for (const auto& output : snapshot->outputs)
        if (output.connector == connector) return &output;
    return std::unexpected(std::string("display output is no longer available"));
}

// Works in two stages: desktop-wide values are checked against fixed ranges and lists without
// reading the hardware, then operations on an output are checked against a freshly loaded
// snapshot.
OperationCheck validate_operation(const DisplayOperation& op) {
    using D = DisplayOperation;
    if (auto* v = std::get_if<D::SetBrightness>(&op.value))
        return in_unit_range(v->value, "display brightness must be between 0 and 1");
    if (auto* v = std::get_if<D::SetScale>(&op.value))
        return require(one_of(v->label, kScales), "unsupported display scale");
    if (auto* v = std::get_if<D::SetNightLightTemperature>(&op.value))
        return require(one_of(v->label, sections::displays::kNightLightWarmths),
                       "unsupported Night Light warmth");
    auto connector = connector_of(op);
    // Accepts the automatic brightness and Night Light switches and Apply, Confirm and Revert
    // unchecked. A new variant without a connector would be accepted here too, unless it gets a
    // check above.
    if (!connector) return {};

    // Held in a local for the rest of the function, because output refers into it.
    const auto snapshot = DisplayHardwareSnapshot::load();
    auto found = find_live_output(snapshot, *connector);
    if (!found) return std::unexpected(found.error());
    const OutputDescriptor& output = **found;
    constexpr std::string_view kNoMode = "display mode is no longer supported by that output";
    constexpr std::string_view kNoRotation = "the display driver cannot rotate that output";
    constexpr std::string_view kNoProfile = "colour profile is no longer available for that output";
    // The final generic lambda takes the variants without an overload of their own. For SetEnabled
    // and SetPrimary the connector lookup above is thus the whole check, and a new output
    // operation gets no more than that until it has an overload. Every lambda must return the same
    // type, hence the explicit OperationCheck where a branch returns std::unexpected.
    return std::visit(
        overloaded{
            [&](const D::SetOutputScale& v) -> OperationCheck {
                // Comes before the label check, so the user reads why the output cannot be scaled
                // even if the label is wrong too.
                if (output.scale_note)
                    return std::unexpected("that output cannot be scaled on its own: " +
                                           *output.scale_note);
                return require(one_of(v.label, kScales), "unsupported output scale");
            },
            [](const D::SetPosition& v) {
                return require(v.label.size() <= kMaxPlacementLabel,
                               "display position label is too long");
            },
            [](const D::SetMirror& v) {
                return require(v.label.size() <= kMaxPlacementLabel,
                               "display mirror label is too long");
            },
            [&](const D::SetModeLabel& v) {
                // The label is matched against the modes just read, so a mode that has vanished
                // since it was offered is refused.
                return require(
                    std::ranges::any_of(output.modes,
                                        [&](const auto& m) { return m.label() == v.label; }),
                    kNoMode);
            },
            [&](const D::SetMode& v) { return require(output.has_mode(v.mode), kNoMode); },
            [&](const D::SetTransformLabel& v) -> OperationCheck {
                // An unknown label and a rotation the output cannot run give different refusals.
                auto t = sections::displays::orientation_from_label(v.label);
                if (!t) return std::unexpected(std::string("unsupported display orientation"));
                return require(output.can_run(*t), kNoRotation);
            },
            [&](const D::SetTransform& v) {
                return require(output.can_run(v.transform), kNoRotation);
            },
            [&](const D::SetHdr&) {
                return require(output.supports_hdr, "HDR is not available for that output");
            },
            [&](const D::SetVrr&) {
                return require(output.supports_vrr,
                               "variable refresh rate is not available for that output");
            },
            [&](const D::SetColorProfileLabel& v) {
                return require(v.label == kSystemDefaultProfile ||
                                   names_output_profile(output, *snapshot, v.label),
                               kNoProfile);
            },
            [&](const D::SetColorProfile& v) {
                // Compares ids only, so a description label is refused here. The test for an
                // absent profile must come first, as the later ones dereference it.
                return require(!v.profile || *v.profile == kSystemDefaultProfile ||
                                   std::ranges::find(output.color_profile_ids, *v.profile) !=
                                       output.color_profile_ids.end(),
                               kNoProfile);
            },
            [](const auto&) -> OperationCheck { return {}; },
        },
        op.value);
}

}  // namespace settings::sections::displays
