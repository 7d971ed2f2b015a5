/*
 * Defines the requests the Displays section can make, each as a small value struct, and joins them
 * into the single type DisplayOperation. Some apply to the whole desktop, others name one output
 * by its connector, and three carry no data and act on the staged layout. An operation is meant to
 * pass validate_operation, which looks up the connector in a live snapshot, before it reaches the
 * pane. Several output settings come in two forms, one with the label shown to the user and one
 * with the typed value, and each form is checked in its own way. The traits at the end give the
 * operation the type name it is carried under.
 */
#pragma once
// The operations of the Displays section.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "prefbase/hardware.hpp"
#include "settings/operations/operation.h"
#include "settings/operations/validation.h"

namespace settings::sections::displays {

using prefbase::hardware::OutputMode;
using prefbase::hardware::OutputTransform;

// The variants of DisplayOperation.
namespace display_operation {
// Applies to the whole desktop, having no connector. validate_operation refuses a value outside 0
// to 1; the struct itself accepts any double.
struct SetBrightness {
    double value = 0.0;
    // Compares the doubles exactly, with no tolerance, so two values that differ only by rounding
    // are unequal.
    friend bool operator==(const SetBrightness&, const SetBrightness&) = default;
};
struct SetAutoBrightness {
    bool enabled = false;
    friend bool operator==(const SetAutoBrightness&, const SetAutoBrightness&) = default;
};
struct SetNightLight {
    bool enabled = false;
    friend bool operator==(const SetNightLight&, const SetNightLight&) = default;
};
// The label must be one of kNightLightWarmths, or validation refuses it.
struct SetNightLightTemperature {
    std::string label;
    friend bool operator==(const SetNightLightTemperature&,
                           const SetNightLightTemperature&) = default;
};
// The desktop-wide scale; SetOutputScale is the form for a single output. Both take their label
// from kScales.
struct SetScale {
    std::string label;
    friend bool operator==(const SetScale&, const SetScale&) = default;
};
// Carries the wanted state, not a toggle, so sending the same operation twice asks for the same
// result.
struct SetPrimary {
    std::string connector;
    bool primary = false;
    friend bool operator==(const SetPrimary&, const SetPrimary&) = default;
};
// Refused when the output has a scale_note, whatever the label is.
struct SetOutputScale {
    std::string connector;
    std::string label;
    friend bool operator==(const SetOutputScale&, const SetOutputScale&) = default;
};
// The label is a placement text such as those built by position_label. Validation limits its
// length but does not compare it with the placements on offer.
struct SetPosition {
    std::string connector;
    std::string label;
    friend bool operator==(const SetPosition&, const SetPosition&) = default;
};
// As with SetPosition, only the length of the label is validated.
struct SetMirror {
    std::string connector;
    std::string label;
    friend bool operator==(const SetMirror&, const SetMirror&) = default;
};
// The label must equal label() of one of the output's current modes. SetMode carries the mode
// itself.
struct SetModeLabel {
    std::string connector;
    std::string label;
    friend bool operator==(const SetModeLabel&, const SetModeLabel&) = default;
};
// The label is first turned into an OutputTransform, then checked against what the output can run;
// SetTransform skips the first step.
struct SetTransformLabel {
    std::string connector;
    std::string label;
    friend bool operator==(const SetTransformLabel&, const SetTransformLabel&) = default;
};
// Accepts the system default label, a bare profile id, or a profile's description label.
struct SetColorProfileLabel {
    std::string connector;
    std::string label;
    friend bool operator==(const SetColorProfileLabel&, const SetColorProfileLabel&) = default;
};
// Validation asks only that the connector is present among the live outputs.
struct SetEnabled {
    std::string connector;
    bool enabled = false;
    friend bool operator==(const SetEnabled&, const SetEnabled&) = default;
};
// The member mode has no initialiser here, so what a default-constructed SetMode holds depends on
// OutputMode.
struct SetMode {
    std::string connector;
    OutputMode mode;
    friend bool operator==(const SetMode&, const SetMode&) = default;
};
struct SetTransform {
    std::string connector;
    OutputTransform transform = OutputTransform::Normal;
    friend bool operator==(const SetTransform&, const SetTransform&) = default;
};
// Refused for an output without supports_hdr, also when enabled is false.
struct SetHdr {
    std::string connector;
    bool enabled = false;
    friend bool operator==(const SetHdr&, const SetHdr&) = default;
};
// Refused for an output without supports_vrr, also when enabled is false.
struct SetVrr {
    std::string connector;
    bool enabled = false;
    friend bool operator==(const SetVrr&, const SetVrr&) = default;
};
// The profile is given by id, not by label. An absent profile passes validation, as does the
// system default constant, so a reader of this operation has to handle both.
struct SetColorProfile {
    std::string connector;
    std::optional<std::string> profile;
    friend bool operator==(const SetColorProfile&, const SetColorProfile&) = default;
};
// Without members, two values of this type always compare equal; the same holds for Confirm and
// Revert.
struct Apply {
    friend bool operator==(const Apply&, const Apply&) = default;
};
struct Confirm {
    friend bool operator==(const Confirm&, const Confirm&) = default;
};
struct Revert {
    friend bool operator==(const Revert&, const Revert&) = default;
};
}  // namespace display_operation

// Carried under "settings.display-operation".
struct DisplayOperation
    : OperationOf<display_operation::SetBrightness, display_operation::SetAutoBrightness,
                  display_operation::SetNightLight, display_operation::SetNightLightTemperature,
                  display_operation::SetScale, display_operation::SetPrimary,
                  display_operation::SetOutputScale, display_operation::SetPosition,
                  display_operation::SetMirror, display_operation::SetModeLabel,
                  display_operation::SetTransformLabel, display_operation::SetColorProfileLabel,
                  display_operation::SetEnabled, display_operation::SetMode,
                  display_operation::SetTransform, display_operation::SetHdr,
                  display_operation::SetVrr, display_operation::SetColorProfile,
                  display_operation::Apply, display_operation::Confirm, display_operation::Revert> {
    using OperationOf::OperationOf;
    using SetBrightness = display_operation::SetBrightness;
    using SetAutoBrightness = display_operation::SetAutoBrightness;
    using SetNightLight = display_operation::SetNightLight;
    using SetNightLightTemperature = display_operation::SetNightLightTemperature;
    using SetScale = display_operation::SetScale;
    using SetPrimary = display_operation::SetPrimary;
    using SetOutputScale = display_operation::SetOutputScale;
    using SetPosition = display_operation::SetPosition;
    using SetMirror = display_operation::SetMirror;
    using SetModeLabel = display_operation::SetModeLabel;
    using SetTransformLabel = display_operation::SetTransformLabel;
    using SetColorProfileLabel = display_operation::SetColorProfileLabel;
    using SetEnabled = display_operation::SetEnabled;
    using SetMode = display_operation::SetMode;
    using SetTransform = display_operation::SetTransform;
    using SetHdr = display_operation::SetHdr;
    using SetVrr = display_operation::SetVrr;
    using SetColorProfile = display_operation::SetColorProfile;
    using Apply = display_operation::Apply;
    using Confirm = display_operation::Confirm;
    using Revert = display_operation::Revert;
};

// Under its own type; a payload that cannot be written becomes an empty payload.
vyrn_actions::EncodedAction encode_display_operation(const DisplayOperation& op);

// Checks against the live device before the operation is handed to its pane; the
// error is the refusal text.
OperationCheck validate_operation(const DisplayOperation& op);

// The snapshot's output whose connector equals `connector`. Errors: "live display capabilities
// are unavailable" without a snapshot, "display output is no longer available" without a match.
std::expected<const prefbase::hardware::OutputDescriptor*, std::string> find_live_output(
    const std::optional<prefbase::hardware::DisplayHardwareSnapshot>& snapshot,
    std::string_view connector);

}  // namespace settings::sections::displays

namespace settings {

// The specialisation has to be visible before any code uses OperationTraits for DisplayOperation,
// which is why it sits beside the type in the header.
template <>
struct OperationTraits<sections::displays::DisplayOperation> {
    // Part of the encoded form: a sender and a receiver have to agree on this string.
    static constexpr std::string_view type_name = "settings.display-operation";
    static constexpr bool has_status_key = true;
};

}  // namespace settings
