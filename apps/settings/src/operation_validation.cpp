// Checks of device-local operations against the live device, and the operations the root
// widget applies itself (input preferences, keyboard sources, time and date).
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "media/audio.hpp"
#include "settings/operation_routing.h"
#include "settings/prefs/locale.h"
#include "sysbridge/battery.hpp"
#include "sysbridge/bluez.hpp"
#include "sysbridge/network.hpp"
#include "sysbridge/printing.hpp"
#include "sysbridge/time.hpp"

namespace settings {

using prefbase::hardware::DisplayHardwareSnapshot;
using prefbase::hardware::OutputDescriptor;

namespace {

// Joins several lambdas into one visitor for std::visit. A lambda taking the exact type wins over
// a generic `const auto&` one, which then serves as the fallback. A visitor without that fallback
// stops compiling when its variant gains an alternative nobody handles, so leave it out where each
// case needs a decision.
template <class... Ts>
struct overloaded : Ts... {
    using Ts::operator()...;
};

using Labels = std::initializer_list<std::string_view>;

// The default type for Range is what lets callers pass a braced list, which could not be deduced
// by itself. The comparison is exact, so "balanced" does not match "Balanced".
template <class Range = Labels>
bool one_of(std::string_view value, const Range& labels) {
    return std::find(std::begin(labels), std::end(labels), value) != std::end(labels);
}

// The refusal is copied into an owned string only on failure, so callers may pass views of
// literals or local constants.
OperationCheck require(bool ok, std::string_view refusal) {
    if (ok) return {};
    return std::unexpected(std::string(refusal));
}

// Both ends are accepted, while NaN and the infinities are refused: 0.0 and 1.0 pass, 1.01 does
// not.
OperationCheck in_unit_range(double value, std::string_view refusal) {
    return require(std::isfinite(value) && value >= 0.0 && value <= 1.0, refusal);
}

// Shared by the blank and the lock timeouts; the suspend timeout has a list of its own.
constexpr std::array<std::string_view, 6> kScreenTimeouts = {
    "1 minute", "5 minutes", "10 minutes", "15 minutes", "30 minutes", "Never"};
// Used for the general scale and for the scale of a single output, so a label added here is
// accepted by both.
constexpr std::array<std::string_view, 5> kScales = {"100%", "125%", "150%", "175%", "200%"};
constexpr std::array<std::string_view, 4> kOrientations = {"Landscape", "Portrait right",
                                                           "Upside down", "Portrait left"};
// Counted in bytes, not characters: a "·" in UTF-8 takes two of them.
constexpr std::size_t kMaxPlacementLabel = 160;
constexpr std::string_view kSystemDefaultProfile = "System default";

// The label the Displays section offers for a colour profile: "<description> · <id>".
bool names_output_profile(const OutputDescriptor& output, const DisplayHardwareSnapshot& snapshot,
                          std::string_view label) {
    // The bare id is accepted as well as the full label. For an id "p1" described as "Photo", both
    // "p1" and "Photo · p1" match. The output's own description is looked up first, and the
    // snapshot's is used only when the output has no entry for the id.
    for (const auto& id : output.color_profile_ids) {
        if (label == id) return true;
        std::string description;
        if (auto it = output.color_profiles.find(id); it != output.color_profiles.end())
            description = it->second;
        else if (auto jt = snapshot.color_profiles.find(id); jt != snapshot.color_profiles.end())
            description = jt->second;
        // Without the test for an empty description, an id that has none would also match the odd
        // label " · p1".
        if (!description.empty() && label == description + " · " + id) return true;
    }
    return false;
}

// Picks out, at compile time, the alternatives that have a `connector` member, so a new one with
// that member gets the live output check without a change here. The view refers to text inside the
// operation, which must outlive it.
std::optional<std::string_view> connector_of(const DisplayOperation& op) {
    return std::visit(
        [](const auto& v) -> std::optional<std::string_view> {
            if constexpr (requires { v.connector; })
                return std::string_view(v.connector);
            else
                return std::nullopt;
        },
        op.value);
}

// The pointer refers into the vector passed in, so it is good only while that vector lives
// unchanged; null means no stream has the id.
template <class Stream>
const Stream* stream_with_id(const std::vector<Stream>& streams, std::uint32_t id) {
    for (const auto& s : streams)
        if (s.id == id) return &s;
    return nullptr;
}

bool has_node(const std::vector<media::audio::AudioNode>& nodes, std::uint32_t id) {
    return std::any_of(nodes.begin(), nodes.end(), [&](const auto& n) { return n.id == id; });
}

// Gives a pointer to the id inside the catalogue, or null when no entry has the label. If two
// entries share a label, the first one wins.
const std::string* layout_id_for_label(const std::vector<LayoutEntry>& catalog,
                                       std::string_view label) {
    for (const auto& [id, entry_label] : catalog)
        if (entry_label == label) return &id;
    return nullptr;
}

// Given when a label is not found in the catalogue, both for choosing the active source and for
// adding one.
constexpr std::string_view kNotInstalled = "keyboard input source is no longer installed";

}  // namespace

// Returns the value itself so that a caller stores it only after the check. NaN is refused, which
// keeps it out of the stored preferences.
std::expected<double, std::string> check_unit_interval(double value) {
    if (std::isfinite(value) && value >= 0.0 && value <= 1.0) return value;
    return std::unexpected(std::string("input value must be between 0.0 and 1.0"));
}

// The result points into the caller's snapshot, so the snapshot has to be kept for as long as the
// output is used. A missing snapshot and a missing connector give different messages, since only
// the second means that the display went away.
std::expected<const OutputDescriptor*, std::string> find_live_output(
    const std::optional<DisplayHardwareSnapshot>& snapshot, std::string_view connector) {
    if (!snapshot) return std::unexpected(std::string("live display capabilities are unavailable"));
    for (const auto& output : snapshot->outputs)
        if (output.connector == connector) return &output;
    return std::unexpected(std::string("display output is no longer available"));
}

// ---- Routed operations ----

OperationCheck validate_operation(const UpdateOperation& op) {
    // Only the schedule carries a label that can be wrong; the other update operations pass as
    // they are.
    if (auto* s = std::get_if<UpdateOperation::SetSchedule>(&op.value))
        return require(one_of(s->schedule, {"System schedule", "Daily", "Weekly"}),
                       "unsupported update schedule");
    return {};
}

// Most cases compare a label with a fixed list; only the charge limit asks the device. The visitor
// has no generic fallback, so a new power operation must be given its check before this compiles.
OperationCheck validate_operation(const PowerOperation& op) {
    using P = PowerOperation;
    constexpr std::string_view kBadAction = "unsupported power action";
    constexpr std::array<std::string_view, 3> kActions = {"Suspend", "Lock screen", "Do nothing"};
    return std::visit(
        overloaded{
            [](const P::SetProfile& v) {
                return require(one_of(v.profile, {"Power Saver", "Balanced", "Performance"}),
                               "unsupported power profile");
            },
            [](const P::SetBlankTimeout& v) {
                return require(one_of(v.label, kScreenTimeouts),
                               "unsupported screen blank timeout");
            },
            [](const P::SetLockTimeout& v) {
                return require(one_of(v.label, kScreenTimeouts),
                               "unsupported automatic lock timeout");
            },
            [](const P::SetSuspendTimeout& v) -> OperationCheck {
                // Two labels have to hold here: the timeout first, then the profile it belongs to.
                // The profile names are the lower-case ones, unlike those SetProfile accepts, so
                // "balanced" passes and "Balanced" is refused.
                if (!one_of(v.label, {"5 minutes", "10 minutes", "15 minutes", "30 minutes",
                                      "45 minutes", "1 hour", "Never"}))
                    return std::unexpected(std::string("unsupported suspend timeout"));
                return require(one_of(v.profile, {"default", "saver", "balanced", "performance"}),
                               "unsupported power profile timeout");
            },
            [&](const P::SetLidAction& v) {
                return require(one_of(v.action, kActions), kBadAction);
            },
            [&](const P::SetPowerKeyAction& v) {
                return require(one_of(v.action, kActions), kBadAction);
            },
            [&](const P::SetCriticalAction& v) {
                return require(one_of(v.action, kActions), kBadAction);
            },
            [](const P::SetChargeLimit& v) -> OperationCheck {
                // The conditions must stay in this order: the query gave a result, the result
                // holds a capability, and the capability lists the limit. Each one makes the next
                // dereference valid. With supported limits of 60 and 80, a request for 80 passes
                // and 75 is refused, with the same message as a device that has no such control.
                auto cap = sysbridge::battery::charge_capability();
                bool supported = cap && *cap &&
                                 std::ranges::find((*cap)->supported_limits, v.percent) !=
                                     (*cap)->supported_limits.end();
                return require(supported,
                               "battery charge-cap control is unavailable on this device");
            },
            [](const P::SetAutoSuspend&) -> OperationCheck { return {}; },
        },
        op.value);
}

OperationCheck validate_operation(const NetworkOperation& op) {
    // Returning here keeps the other network operations from asking the service about a wired
    // device they do not need.
    if (!std::holds_alternative<NetworkOperation::SetWiredEnabled>(op.value)) return {};
    auto wired = sysbridge::network::get_wired();
    if (!wired) return std::unexpected(wired.error());
    // A failed query was already returned with its own error, so an empty value here means the
    // query worked and found no wired networking.
    return require(wired->has_value(), "wired networking is unavailable on this device");
}

OperationCheck validate_operation(const BluetoothOperation& op) {
    using B = BluetoothOperation;
    // Stays empty for alternatives without a `path` member, which are then accepted without a
    // device lookup.
    std::optional<std::string_view> path;
    std::visit(
        [&](const auto& v) {
            // The test is made at compile time for each alternative, so an operation that gains a
            // `path` is checked against the device list from then on.
            if constexpr (requires { v.path; }) path = v.path;
        },
        op.value);
    if (!path) return {};
    auto devices = sysbridge::bluez::devices();
    if (!devices) return std::unexpected(devices.error());
    // The list was read just now, so a device that vanished after the request was made is refused
    // rather than acted on.
    auto it = std::ranges::find_if(*devices, [&](const auto& d) { return d.path == *path; });
    if (it == devices->end())
        return std::unexpected(std::string("Bluetooth device is no longer available"));
    // The device must still be in the state the request assumes. Pair needs an unpaired device,
    // while Connect needs a paired one that is not connected, so a second Connect after a
    // successful one is refused. An operation that names a path but has no rule of its own only
    // needs the device to exist.
    bool allowed = std::visit(overloaded{
                                  [&](const B::Pair&) { return !it->paired; },
                                  [&](const B::Connect&) { return it->paired && !it->connected; },
                                  [&](const B::Disconnect&) { return it->connected; },
                                  [&](const B::Forget&) { return it->paired; },
                                  [](const auto&) { return true; },
                              },
                              op.value);
    return require(allowed, "Bluetooth device state changed; refresh and try again");
}

// Accepts each storage operation without looking at the device, so any failure can only show once
// the operation is carried out.
OperationCheck validate_operation(const StorageOperation&) { return {}; }

OperationCheck validate_operation(const AudioOperation& op) {
    using A = AudioOperation;
    // Only the variants that name something in the graph need to read it.
    auto graph = [cached = std::optional<media::audio::AudioGraph>()]() mutable
        -> const media::audio::AudioGraph& {
        // The graph is read on first use and kept for the rest of this call. Stream and device are
        // therefore looked up in the same picture, and operations that name neither never cause a
        // read.
        if (!cached) cached = media::audio::enumerate();
        return *cached;
    };
    auto any_stream = [&](std::uint32_t id) {
        // An id alone does not say which kind of stream it is, so both lists are searched.
        return stream_with_id(graph().playback_streams, id) ||
               stream_with_id(graph().recording_streams, id);
    };
    constexpr std::string_view kNoStream = "audio stream is no longer available";
    constexpr std::string_view kNoOutput = "audio output device is no longer available";
    constexpr std::string_view kNoInput = "audio input device is no longer available";
    return std::visit(
        overloaded{
            [](const A::SetOutputVolume& v) {
                return in_unit_range(v.value, "output volume must be between 0 and 1");
            },
            [](const A::SetInputVolume& v) {
                return in_unit_range(v.value, "input volume must be between 0 and 1");
            },
            [](const A::SetBalance& v) {
                return in_unit_range(v.value, "output balance must be between 0 and 1");
            },
            [&](const A::SetStreamVolume& v) -> OperationCheck {
                // The range comes first because it needs no graph: a volume of 1.5 is refused
                // without reading one.
                if (auto r = in_unit_range(v.value, "stream volume must be between 0 and 1"); !r)
                    return r;
                return require(any_stream(v.stream_id), kNoStream);
            },
            [&](const A::SetStreamMuted& v) { return require(any_stream(v.stream_id), kNoStream); },
            [&](const A::SelectOutput& v) {
                return require(has_node(graph().sinks, v.device_id), kNoOutput);
            },
            [&](const A::SelectInput& v) {
                return require(has_node(graph().sources, v.device_id), kNoInput);
            },
            [&](const A::RoutePlayback& v) -> OperationCheck {
                // The stream is checked before the device, so when both are gone the caller hears
                // about the stream.
                if (!stream_with_id(graph().playback_streams, v.stream_id))
                    return std::unexpected(std::string("playback stream is no longer available"));
                return require(has_node(graph().sinks, v.device_id), kNoOutput);
            },
            [&](const A::RouteRecording& v) -> OperationCheck {
                if (!stream_with_id(graph().recording_streams, v.stream_id))
                    return std::unexpected(std::string("recording stream is no longer available"));
                return require(has_node(graph().sources, v.device_id), kNoInput);
            },
            [&](const A::RouteStream& v) -> OperationCheck {
                // Both choices are lvalues of the same type, so the reference binds to the list
                // inside the kept graph and nothing is copied.
                const auto& streams =
                    v.playback ? graph().playback_streams : graph().recording_streams;
                if (!stream_with_id(streams, v.stream_id))
                    return std::unexpected(std::string(kNoStream));
                // A request without a device is complete once its stream is known to exist.
                if (!v.device_id) return {};
                // Playback goes to a sink and recording comes from a source, so the flag that
                // chose the stream list has to choose the device list too.
                const auto& nodes = v.playback ? graph().sinks : graph().sources;
                return require(has_node(nodes, *v.device_id), "audio route is no longer available");
            },
            [&](const A::SetDeviceProfile& v) -> OperationCheck {
                const auto& cards = graph().cards;
                auto card =
                    std::ranges::find_if(cards, [&](const auto& c) { return c.id == v.device_id; });
                if (card == cards.end())
                    return std::unexpected(std::string("audio hardware is no longer available"));
                // The profile must be listed on this card and be available at the moment. An index
                // that is listed but marked unavailable is refused like an unknown one.
                bool offered = std::ranges::any_of(card->profiles, [&](const auto& p) {
                    return p.index == v.profile_index && p.available;
                });
                return require(offered, "audio profile is no longer available");
            },
            [](const auto&) -> OperationCheck { return {}; },
        },
        op.value);
}

// The work is done in two stages. Settings that belong to no single output are checked first
// against ranges or label lists; only an operation that names a connector loads the display
// hardware and is checked against what that output can do.
OperationCheck validate_operation(const DisplayOperation& op) {
    using D = DisplayOperation;
    if (auto* v = std::get_if<D::SetBrightness>(&op.value))
        return in_unit_range(v->value, "display brightness must be between 0 and 1");
    if (auto* v = std::get_if<D::SetScale>(&op.value))
        return require(one_of(v->label, kScales), "unsupported display scale");
    if (auto* v = std::get_if<D::SetNightLightTemperature>(&op.value))
        return require(one_of(v->label, {"Subtle · 4500 K", "Warm · 3700 K", "Very warm · 2800 K"}),
                       "unsupported Night Light warmth");
    auto connector = connector_of(op);
    // Operations without a connector end here, so the hardware is not read for them.
    if (!connector) return {};

    // Kept in a local until the function returns, because `output` below refers into it.
    const auto snapshot = DisplayHardwareSnapshot::load();
    auto found = find_live_output(snapshot, *connector);
    if (!found) return std::unexpected(found.error());
    // The first star opens the expected value and the second follows the pointer into the
    // snapshot.
    const OutputDescriptor& output = **found;
    constexpr std::string_view kNoMode = "display mode is no longer supported by that output";
    constexpr std::string_view kNoProfile = "colour profile is no longer available for that output";
    return std::visit(
        overloaded{
            [](const D::SetOutputScale& v) {
                return require(one_of(v.label, kScales), "unsupported output scale");
            },
            [](const D::SetPosition& v) {
                // Only the length is checked here: a label of 160 bytes passes and one of 161 is
                // refused. Whether it names a real placement is not decided at this point.
                return require(v.label.size() <= kMaxPlacementLabel,
                               "display position label is too long");
            },
            [](const D::SetMirror& v) {
                return require(v.label.size() <= kMaxPlacementLabel,
                               "display mirror label is too long");
            },
            [&](const D::SetModeLabel& v) {
                // The label is compared with the one each live mode produces, so a mode that the
                // output no longer lists is refused even if its text is well formed.
                return require(
                    std::ranges::any_of(output.modes,
                                        [&](const auto& m) { return m.label() == v.label; }),
                    kNoMode);
            },
            [&](const D::SetMode& v) { return require(output.has_mode(v.mode), kNoMode); },
            [](const D::SetTransformLabel& v) {
                return require(one_of(v.label, kOrientations), "unsupported display orientation");
            },
            [&](const D::SetHdr&) {
                // The requested value is not looked at, so switching HDR off also needs an output
                // that supports it. Variable refresh rate follows the same rule.
                return require(output.supports_hdr, "HDR is not available for that output");
            },
            [&](const D::SetVrr&) {
                return require(output.supports_vrr,
                               "variable refresh rate is not available for that output");
            },
            [&](const D::SetColorProfileLabel& v) {
                // The system default belongs to no output's profile list and has to be let through
                // by name. The snapshot can be dereferenced because finding the output already
                // proved that it is there.
                return require(v.label == kSystemDefaultProfile ||
                                   names_output_profile(output, *snapshot, v.label),
                               kNoProfile);
            },
            [&](const D::SetColorProfile& v) {
                // This form takes an id and not a label: "p1" passes if the output lists it, while
                // "Photo · p1" does not. An absent profile is accepted too, and testing for it
                // first makes the dereferences after it valid.
                return require(!v.profile || *v.profile == kSystemDefaultProfile ||
                                   std::ranges::find(output.color_profile_ids, *v.profile) !=
                                       output.color_profile_ids.end(),
                               kNoProfile);
            },
            [](const auto&) -> OperationCheck { return {}; },
        },
        op.value);
}

OperationCheck validate_operation(const PrinterOperation& op) {
    using P = PrinterOperation;
    constexpr std::string_view kNoQueue = "printer queue is no longer available";
    // Returns a copy of the queue because the list it is found in ends with the lambda. A printing
    // service that cannot be asked gives its own error, apart from the one for an unknown name.
    auto queue_named = [&](const std::string& name)
        -> std::expected<sysbridge::printing::PrintQueue, std::string> {
        auto queues = sysbridge::printing::queues();
        if (!queues) return std::unexpected(queues.error());
        auto it = std::ranges::find_if(*queues, [&](const auto& q) { return q.name == name; });
        if (it == queues->end()) return std::unexpected(std::string(kNoQueue));
        return *it;
    };
    // Cancel and retry share this check, which only asks whether the job is still listed and not
    // what state it is in.
    auto job_exists = [](const std::string& id) -> OperationCheck {
        auto jobs = sysbridge::printing::jobs();
        if (!jobs) return std::unexpected(jobs.error());
        return require(std::ranges::any_of(*jobs, [&](const auto& j) { return j.id == id; }),
                       "print job is no longer available");
    };
    return std::visit(overloaded{
                          [&](const P::SetDefault& v) -> OperationCheck {
                              // Only the existence of the queue matters here, so the queue itself
                              // is dropped and success is returned empty.
                              if (auto q = queue_named(v.name); !q)
                                  return std::unexpected(q.error());
                              return {};
                          },
                          [&](const P::Remove& v) -> OperationCheck {
                              if (auto q = queue_named(v.name); !q)
                                  return std::unexpected(q.error());
                              return {};
                          },
                          [&](const P::SetEnabled& v) -> OperationCheck {
                              auto q = queue_named(v.name);
                              if (!q) return std::unexpected(q.error());
                              // A paused queue is the stopped one: only it can be enabled, and only
                              // a running one disabled.
                              bool stopped = q->state == sysbridge::printing::QueueState::Paused;
                              // Enabling a paused queue compares true with true and passes;
                              // enabling a running one compares true with false and is refused.
                              // Any state other than Paused counts as running.
                              return require(v.enabled == stopped,
                                             "printer queue state changed; refresh and try again");
                          },
                          [&](const P::CancelJob& v) { return job_exists(v.id); },
                          [&](const P::RetryJob& v) { return job_exists(v.id); },
                          [](const auto&) -> OperationCheck { return {}; },
                      },
                      op.value);
}

// These three kinds are accepted without a check, like the storage operations.
OperationCheck validate_operation(const UserOperation&) { return {}; }
OperationCheck validate_operation(const AgentModelOperation&) { return {}; }
OperationCheck validate_operation(const DeviceMeshOperation&) { return {}; }

// ---- Operations applied by the root widget ----

AppliedOperation change_input_prefs(InputPrefs& input, const InputOperation& op,
                                    const std::vector<LayoutEntry>& catalog) {
    using I = InputOperation;
    using Result = AppliedOperation;
    // The cases below change the preferences in memory only; loading and saving belong to
    // apply_to_input_section. A case that can refuse does so before it assigns anything, so an
    // error leaves `input` as it was. The text returned on success is the message reported for the
    // operation.
    auto done = [](const char* message) -> Result { return std::string(message); };
    // There is no generic fallback, so a new input operation must be handled here before the code
    // compiles.
    return std::visit(
        overloaded{
            [&](const I::SetTouchpadNaturalScroll& v) {
                input.touchpad_natural_scroll = v.enabled;
                return done("touchpad natural scrolling updated");
            },
            [&](const I::SetMouseNaturalScroll& v) {
                input.mouse_natural_scroll = v.enabled;
                return done("mouse natural scrolling updated");
            },
            [&](const I::SetTapToClick& v) {
                input.tap_to_click = v.enabled;
                return done("tap to click updated");
            },
            [&](const I::SetTouchpadPointerSpeed& v) -> Result {
                auto value = check_unit_interval(v.value);
                // The value is stored only after the check, so a level outside 0.0 to 1.0 never
                // replaces the current speed.
                if (!value) return std::unexpected(value.error());
                input.touchpad_pointer_speed = *value;
                return done("touchpad speed updated");
            },
            [&](const I::SetMousePointerSpeed& v) -> Result {
                auto value = check_unit_interval(v.value);
                if (!value) return std::unexpected(value.error());
                input.mouse_pointer_speed = *value;
                return done("mouse speed updated");
            },
            [&](const I::SetKeyRepeat& v) -> Result {
                auto value = check_unit_interval(v.value);
                if (!value) return std::unexpected(value.error());
                input.key_repeat = *value;
                // The exact delay and rate are cleared with the new level, so that older values do
                // not remain beside it and contradict it.
                input.key_repeat_delay_ms.reset();
                input.key_repeat_rate_hz.reset();
                return done("key repeat updated");
            },
            [&](const I::SetTapDrag& v) {
                input.tap_drag = v.enabled;
                return done("tap and drag updated");
            },
            [&](const I::SetDisableWhileTyping& v) {
                input.disable_while_typing = v.enabled;
                return done("disable while typing updated");
            },
            [&](const I::SetMiddleEmulation& v) {
                input.middle_emulation = v.enabled;
                return done("middle-button emulation updated");
            },
            [&](const I::SetLeftHanded& v) {
                input.left_handed = v.enabled;
                return done("pointer handedness updated");
            },
            [&](const I::SetTouchpadGestures& v) {
                input.touchpad_gestures = v.enabled;
                return done("touchpad gestures updated");
            },
            [&](const I::SetAccelerationProfile& v) -> Result {
                // The label that is shown differs from the stored word: "Flat" is kept as "flat".
                // Text that is neither label is refused rather than stored.
                if (v.profile == "Flat")
                    input.accel_profile = "flat";
                else if (v.profile == "Adaptive")
                    input.accel_profile = "adaptive";
                else
                    return std::unexpected(std::string("unsupported acceleration profile"));
                return done("pointer acceleration updated");
            },
            [&](const I::SetComposeKey& v) -> Result {
                // Pairs each label with the word that is stored for it. "Disabled" is a known
                // label with no word, which keeps it apart from a label that is not in the table
                // at all.
                static const std::pair<std::string_view, std::optional<std::string_view>> keys[] = {
                    {"Disabled", std::nullopt}, {"Right Alt", "ralt"},   {"Caps Lock", "caps"},
                    {"Menu", "menu"},           {"Right Super", "rwin"}, {"Left Super", "lwin"},
                };
                for (const auto& [label, stored] : keys) {
                    if (v.key != label) continue;
                    // "Disabled" clears the setting, while "Caps Lock" stores "caps". An unknown
                    // label leaves the loop and reaches the refusal below it.
                    input.compose_key = stored ? std::optional<std::string>(*stored) : std::nullopt;
                    return done("compose key updated");
                }
                return std::unexpected(std::string("unsupported compose key"));
            },
            [&](const I::SetActiveSource& v) -> Result {
                const std::string* id = layout_id_for_label(catalog, v.label);
                if (!id) return std::unexpected(std::string(kNotInstalled));
                // Being installed is not enough: the layout must also be in the user's list. A
                // layout that is in the catalogue but was never added is refused here.
                if (std::ranges::find(input.keyboard_layouts, *id) == input.keyboard_layouts.end())
                    return std::unexpected(
                        std::string("keyboard input source is not active on this device"));
                // The id is stored and not the label, in the same form as the entries of
                // keyboard_layouts.
                input.keyboard_layout = *id;
                return done("active keyboard source updated");
            },
        },
        op.value);
}

// Edits the ordered list of layouts by position. The active layout is held as an id and not as a
// position, so moving entries leaves it alone and only removing the active one has to choose
// another.
AppliedOperation change_keyboard_sources(InputPrefs& input, const KeyboardSourceOperation& op,
                                         const std::vector<LayoutEntry>& catalog) {
    using K = KeyboardSourceOperation;
    using Result = AppliedOperation;
    auto& list = input.keyboard_layouts;
    // Taken before any change, so the checks below compare with the list as the operation found
    // it.
    const std::size_t n = list.size();
    return std::visit(
        overloaded{
            [&](const K::Add& v) -> Result {
                const std::string* id = layout_id_for_label(catalog, v.label);
                if (!id) return std::unexpected(std::string(kNotInstalled));
                // An id may be in the list only once, so the search has to come before the append.
                if (std::ranges::find(list, *id) != list.end())
                    return std::unexpected(std::string("keyboard input source is already active"));
                // Four sources are the most allowed: with three in the list a fourth is added, and
                // with four the request is refused.
                if (n > 3)
                    return std::unexpected(std::string(
                        "the maximum number of keyboard input sources is already active"));
                // A new source goes to the end, and the active one stays as it is.
                list.push_back(*id);
                return std::string("keyboard input source added");
            },
            [&](const K::MoveUp& v) -> Result {
                // The first entry has nothing above it, and the test also keeps `v.index - 1` from
                // wrapping below zero. An index past the end, from a list that has since become
                // shorter, is refused too.
                if (!(v.index > 0 && v.index < n))
                    return std::unexpected(
                        std::string("keyboard input source can no longer move up"));
                std::swap(list[v.index - 1], list[v.index]);
                return std::string("keyboard input source moved up");
            },
            [&](const K::MoveDown& v) -> Result {
                // Testing `v.index < n` as well keeps a huge index from passing by wrapping to 0
                // when 1 is added. With three entries, index 1 can move down and index 2 cannot.
                if (!(v.index < n && v.index + 1 < n))
                    return std::unexpected(
                        std::string("keyboard input source can no longer move down"));
                std::swap(list[v.index], list[v.index + 1]);
                return std::string("keyboard input source moved down");
            },
            [&](const K::Remove& v) -> Result {
                // At least one source must remain, so the last one cannot be removed. This also
                // keeps the list from being empty when a new active layout is picked from it.
                if (!(n >= 2 && v.index < n))
                    return std::unexpected(
                        std::string("keyboard input source can no longer be removed"));
                // Has to be read before the erase, after which the same index names the next entry
                // or none.
                bool was_active = list[v.index] == input.keyboard_layout;
                list.erase(list.begin() + std::ptrdiff_t(v.index));
                // The entry that moved into the gap becomes active, or the new last one if the end
                // was removed. With [us, de, fr], removing an active "de" at index 1 gives "fr";
                // removing an active "fr" at index 2 uses min(2, 1) = 1 and gives "de".
                if (was_active)
                    input.keyboard_layout = list[std::min<std::size_t>(v.index, list.size() - 1)];
                return std::string("keyboard input source removed");
            },
        },
        op.value);
}

namespace {

// Load, change, normalise and write the input section; `persist_failure` prefixes a write error.
template <class Op>
AppliedOperation apply_to_input_section(
    const Op& op, const std::vector<LayoutEntry>& catalog, std::string_view persist_failure,
    AppliedOperation (*change)(InputPrefs&, const Op&, const std::vector<LayoutEntry>&)) {
    // Read anew for each operation, so the change is made to what is stored now and not to a copy
    // a pane may hold. The whole set is saved again below, with only its input section changed
    // here.
    Prefs prefs = Prefs::load();
    // Done before the change so that positions, duplicates and the active layout are judged on the
    // normalised list.
    normalise_input_prefs(prefs.input);
    auto message = change(prefs.input, op, catalog);
    // A refusal returns before the save, so nothing is written for it.
    if (!message) return message;
    // Repeated because the change may have left something to normalise, and what is saved must be
    // in that form.
    normalise_input_prefs(prefs.input);
    // The success message is returned only if the write was accepted; otherwise the prefix tells
    // the caller which settings were not kept.
    if (auto saved = prefs.save(); !saved)
        return std::unexpected(std::string(persist_failure) + saved.error().message);
    return message;
}

}  // namespace

AppliedOperation apply_input_operation(const InputOperation& op,
                                       const std::vector<LayoutEntry>& catalog) {
    // The change function is passed as a pointer, and its operation type has to agree with that of
    // `op` for the template to be chosen.
    return apply_to_input_section(op, catalog,
                                  "could not persist input preferences: ", &change_input_prefs);
}

AppliedOperation apply_keyboard_source_operation(const KeyboardSourceOperation& op,
                                                 const std::vector<LayoutEntry>& catalog) {
    // Takes the same path as the input preferences because the layouts are stored in the same
    // section; only the change and the wording of a write error differ.
    return apply_to_input_section(
        op, catalog, "could not persist keyboard input sources: ", &change_keyboard_sources);
}

AppliedOperation apply_time_date_operation(const TimeDateOperation& op) {
    using T = TimeDateOperation;
    using Result = AppliedOperation;
    // Automatic time and the time zone are set through the system's time service, while the hour
    // cycle is a stored preference of the locale. Only that last case writes a settings file here.
    return std::visit(
        overloaded{
            [](const T::SetAutomaticTime& v) -> Result {
                if (auto r = sysbridge::time::set_ntp(v.enabled); !r)
                    return std::unexpected("automatic time could not be changed: " + r.error());
                return std::string("automatic time updated");
            },
            [](const T::SetTimezone& v) -> Result {
                // If the list cannot be read it counts as empty, so each zone is then refused as
                // not available and no attempt is made to set it.
                auto zones = sysbridge::time::list_timezones().value_or(std::vector<std::string>{});
                // The name must match a listed zone exactly, and this is settled before the
                // service is asked to change anything.
                if (std::ranges::find(zones, v.timezone) == zones.end())
                    return std::unexpected(
                        std::string("time zone is not available on this device"));
                if (auto r = sysbridge::time::set_timezone(v.timezone); !r)
                    return std::unexpected("time zone could not be changed: " + r.error());
                return std::string("time zone updated");
            },
            [](const T::SetHourCycle& v) -> Result {
                // The stored locale is loaded first so that its other fields are written back
                // along with the new clock format.
                Locale locale = load_locale();
                locale.time_format = v.h24 ? TimeFormat::H24 : TimeFormat::H12;
                if (auto saved = save_locale(locale); !saved)
                    return std::unexpected("could not persist clock format: " +
                                           saved.error().message);
                return std::string("clock format updated");
            },
        },
        op.value);
}

// The limit sets the deadline after which a running operation is reported as failed, or a finished
// one no longer holds up the next. It depends on the type and, for some types, on the variant, so
// a misspelt variant quietly gets the default.
std::chrono::steady_clock::duration device_local_time_limit(std::string_view type,
                                                            std::string_view variant) {
    using namespace std::chrono_literals;
    if (type == "settings.bluetooth-operation" && (variant == "Pair" || variant == "Connect"))
        return 2min;
    // Holds for each update operation whatever its variant, even an empty one.
    if (type == "settings.update-operation") return 30min;
    if (type == "settings.agent-model-operation" && (variant == "Install" || variant == "Retry"))
        return 60min;
    // Only these two storage variants get the longer time; any other storage operation falls
    // through to the default.
    if (type == "settings.storage-operation" &&
        (variant == "CleanupCaches" || variant == "FreeSyncedFiles"))
        return 10min;
    if (type == "settings.network-operation" && variant == "RunDiagnostics") return 2min;
    // The default, also for a type listed above whose variant does not match: a Bluetooth
    // operation with an empty variant gets 30 seconds, not 2 minutes.
    return 30s;
}

}  // namespace settings
