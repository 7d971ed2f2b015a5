// Handed-over display operations: taken from the inbox, written into the control document as
// the value the matching control would write, carried out by the steps, and answered even when
// they change nothing or name something the pane does not offer, so the shell never waits for
// an outcome that will not come.

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <variant>

#include "operations/checks.h"
#include "sections/displays/choices.h"
#include "sections/displays/model.h"
#include "settings/control_document.h"
#include "settings/level_row.h"
#include "vyrn_ui/widget/control.h"

namespace settings::sections::displays {

namespace doc_write = vyrn_ui::widget::control_doc;
using checks::overloaded;
using D = DisplayOperation;
using Subject = DisplayModel::Subject;

namespace {

// Maps an operation to the part of the model that carries it out; `complete_handed` uses the
// result to test for running work and to choose its answer. The exact lambdas are preferred over
// the generic one, so an operation type not named here counts as Staging without a compile error.
Subject subject_of(const DisplayOperation& op) {
    return std::visit(overloaded{
                          [](const D::SetBrightness&) { return Subject::Brightness; },
                          [](const D::SetAutoBrightness&) { return Subject::AutoBrightness; },
                          [](const D::SetNightLight&) { return Subject::NightLight; },
                          [](const D::SetNightLightTemperature&) { return Subject::Warmth; },
                          [](const D::SetScale&) { return Subject::Scale; },
                          [](const D::Apply&) { return Subject::Transaction; },
                          [](const D::Confirm&) { return Subject::Transaction; },
                          [](const D::Revert&) { return Subject::Transaction; },
                          [](const auto&) { return Subject::Staging; },
                      },
                      op.value);
}

using R = std::optional<std::string>;

// An operation on the whole display, written as its control would write it; the refusal when
// the value is not offered. Nothing when the operation names an output.
std::optional<R> load_display_wide(crdt::Document& doc, const DisplayOperation& op) {
    // The nested optional has three outcomes. An empty outer value means the operation is not
    // display-wide, an outer value holding nothing means it was written, and a text inside is the
    // refusal.
    return std::visit(overloaded{
                          [&](const D::SetBrightness& v) -> std::optional<R> {
                              doc_write::write_f64(doc, control::kBrightness, v.value);
                              // `R{}` is a present outer value with no refusal in it. Returning
                              // `std::nullopt` here would instead send the operation on to the
                              // per-output checks.
                              return R{};
                          },
                          [&](const D::SetAutoBrightness& v) -> std::optional<R> {
                              doc_write::write_bool(doc, control::kAutoBrightness, v.enabled);
                              return R{};
                          },
                          [&](const D::SetNightLight& v) -> std::optional<R> {
                              doc_write::write_bool(doc, control::kNightLight, v.enabled);
                              return R{};
                          },
                          [&](const D::SetNightLightTemperature& v) -> std::optional<R> {
                              // Checked before anything is written, so a refused label leaves the
                              // document untouched.
                              if (!night_light_from_label(v.label))
                                  return std::string("unsupported Night Light warmth");
                              // The label is written, not the kelvin value, because the dropdown
                              // writes its choices as text too.
                              doc_write::write_string(doc, control::kNightLightTemperature,
                                                      v.label);
                              return R{};
                          },
                          [&](const D::SetScale& v) -> std::optional<R> {
                              // The label must be one of the scale table's entries exactly: "150%"
                              // is accepted and "160%" is refused, with no rounding to the
                              // nearest.
                              if (!display_scale_from_label(v.label))
                                  return std::string("unsupported display scale");
                              doc_write::write_string(doc, control::kScale, v.label);
                              return R{};
                          },
                          [&](const D::Apply&) -> std::optional<R> {
                              // Apply, Confirm and Revert carry no value; setting the key of the
                              // matching button to true stands for a press.
                              doc_write::write_bool(doc, control::kApply, true);
                              return R{};
                          },
                          [&](const D::Confirm&) -> std::optional<R> {
                              // Confirm goes to the Keep button's key, since that is the control
                              // which accepts the tested layout.
                              doc_write::write_bool(doc, control::kKeep, true);
                              return R{};
                          },
                          [&](const D::Revert&) -> std::optional<R> {
                              doc_write::write_bool(doc, control::kRevert, true);
                              return R{};
                          },
                          [](const auto&) -> std::optional<R> { return std::nullopt; },
                      },
                      op.value);
}

constexpr std::string_view kGone = "display output is no longer available";
// Used by both forms of the mode operation, by label and by value, so they refuse in the same
// words.
constexpr std::string_view kNoMode = "display mode is no longer supported by that output";
// Likewise shared by the two forms of the colour-profile operation.
constexpr std::string_view kNoProfile = "colour profile is no longer available for that output";

// An operation on one output of `outputs`: checked against what that output offers (its
// position and mirroring against the other outputs), then written as its control would write it.
R load_output_operation(crdt::Document& doc, const DisplayOperation& op,
                        const std::vector<DisplayOutput>& outputs) {
    // Returns the empty refusal after writing, so a check can end with `return put_text(...)` and
    // report success in one step.
    auto put_text = [&](const std::string& connector, std::string_view f,
                        const std::string& value) -> R {
        doc_write::write_string(doc, output_control_id(connector, f), value);
        return std::nullopt;
    };
    auto put_bool = [&](const std::string& connector, std::string_view f, bool value) -> R {
        doc_write::write_bool(doc, output_control_id(connector, f), value);
        return std::nullopt;
    };
    // Collects the labels that the other outputs give rise to. `label_for` may append several for
    // each: four for a position, one for mirroring.
    auto others_offer = [&](const DisplayOutput& o, auto label_for) {
        std::vector<std::string> offered;
        for (const auto& other : outputs)
            if (other.connector != o.connector) label_for(other.name, offered);
        return offered;
    };
    // Checks the output exists, then writes the value the control would write.
    auto per_output = [&](const std::string& connector, auto write) -> R {
        // The first output with this connector is used and `write` receives it, so the checks
        // inside see what that output offers now. If none matches, `write` does not run and the
        // document stays as it was.
        for (const auto& o : outputs)
            if (o.connector == connector) return write(o);
        return std::string(kGone);
    };
    return std::visit(
        overloaded{
            [&](const D::SetPrimary& v) {
                // Primary and enabled take either value, so the presence of the output is the only
                // condition.
                return per_output(v.connector, [&](const DisplayOutput& o) {
                    return put_bool(o.connector, field::kPrimary, v.primary);
                });
            },
            [&](const D::SetEnabled& v) {
                return per_output(v.connector, [&](const DisplayOutput& o) {
                    return put_bool(o.connector, field::kEnabled, v.enabled);
                });
            },
            [&](const D::SetOutputScale& v) {
                return per_output(v.connector, [&](const DisplayOutput& o) -> R {
                    // The scale table is the same for each output, so the output itself is not
                    // consulted here.
                    if (!display_scale_from_label(v.label))
                        return std::string("unsupported output scale");
                    return put_text(o.connector, field::kScale, v.label);
                });
            },
            [&](const D::SetPosition& v) {
                return per_output(v.connector, [&](const DisplayOutput& o) -> R {
                    // Built afresh from the present outputs. With one other output named "Desk",
                    // "Left of Desk" passes, while a label naming an output that has since gone is
                    // refused.
                    auto offered = others_offer(o, [](const std::string& name, auto& out) {
                        for (std::string_view side : kSides)
                            out.push_back(position_label(side, name));
                    });
                    // "Automatic" comes from no other output and so is not in `offered`; it needs
                    // its own test or it would be refused.
                    if (v.label != kAutomaticPosition &&
                        std::find(offered.begin(), offered.end(), v.label) == offered.end())
                        return std::string("display position is not offered for that output");
                    return put_text(o.connector, field::kPosition, v.label);
                });
            },
            [&](const D::SetMirror& v) {
                return per_output(v.connector, [&](const DisplayOutput& o) -> R {
                    // The output's own name adds no label, because `others_offer` leaves out its
                    // connector.
                    auto offered = others_offer(o, [](const std::string& name, auto& out) {
                        out.push_back(mirror_label(name));
                    });
                    // "Extend workspace" ends mirroring and, like "Automatic" above, has to be
                    // accepted apart from the list.
                    if (v.label != kExtendWorkspace &&
                        std::find(offered.begin(), offered.end(), v.label) == offered.end())
                        return std::string("display mirroring is not offered for that output");
                    return put_text(o.connector, field::kMirror, v.label);
                });
            },
            [&](const D::SetModeLabel& v) {
                return per_output(v.connector, [&](const DisplayOutput& o) -> R {
                    // The text is compared with the label of each mode of this output, so a mode
                    // that only another output has is refused.
                    if (std::none_of(o.modes.begin(), o.modes.end(),
                                     [&](const auto& m) { return m.label() == v.label; }))
                        return std::string(kNoMode);
                    return put_text(o.connector, field::kMode, v.label);
                });
            },
            [&](const D::SetMode& v) {
                return per_output(v.connector, [&](const DisplayOutput& o) -> R {
                    // Here the mode itself is compared. It is then written as its label, so both
                    // forms of the operation leave the same kind of text in the document.
                    if (std::find(o.modes.begin(), o.modes.end(), v.mode) == o.modes.end())
                        return std::string(kNoMode);
                    return put_text(o.connector, field::kMode, v.mode.label());
                });
            },
            [&](const D::SetTransformLabel& v) {
                return per_output(v.connector, [&](const DisplayOutput& o) -> R {
                    if (!orientation_from_label(v.label))
                        return std::string("unsupported display orientation");
                    return put_text(o.connector, field::kTransform, v.label);
                });
            },
            [&](const D::SetTransform& v) {
                // No label check is needed: `orientation_label` returns an entry of its table for
                // any input.
                return per_output(v.connector, [&](const DisplayOutput& o) {
                    return put_text(o.connector, field::kTransform, orientation_label(v.transform));
                });
            },
            [&](const D::SetHdr& v) {
                return per_output(v.connector, [&](const DisplayOutput& o) -> R {
                    // The refusal does not depend on the requested value, so switching HDR off is
                    // also refused on an output without support.
                    if (!o.supports_hdr) return std::string("HDR is not available for that output");
                    return put_bool(o.connector, field::kHdr, v.enabled);
                });
            },
            [&](const D::SetVrr& v) {
                return per_output(v.connector, [&](const DisplayOutput& o) -> R {
                    // As with HDR, support is required for on and off alike.
                    if (!o.supports_vrr)
                        return std::string(
                            "variable refresh rate is not available for that output");
                    return put_bool(o.connector, field::kVrr, v.enabled);
                });
            },
            [&](const D::SetColorProfileLabel& v) {
                return per_output(v.connector, [&](const DisplayOutput& o) -> R {
                    // The map goes from id to description, and the label joins the two. Comparing
                    // whole labels keeps profiles with equal descriptions apart by their ids.
                    const bool offered =
                        v.label == kSystemDefaultProfile ||
                        std::any_of(o.color_profiles.begin(), o.color_profiles.end(),
                                    [&](const auto& p) {
                                        return colour_profile_label(p.second, p.first) == v.label;
                                    });
                    if (!offered) return std::string(kNoProfile);
                    return put_text(o.connector, field::kColorProfile, v.label);
                });
            },
            [&](const D::SetColorProfile& v) {
                return per_output(v.connector, [&](const DisplayOutput& o) -> R {
                    // An absent profile and the text "System default" both mean the system's own
                    // choice, so neither is looked up in the map.
                    if (v.profile && *v.profile != kSystemDefaultProfile &&
                        !o.color_profiles.contains(*v.profile))
                        return std::string(kNoProfile);
                    // Copied because the operation is const here and the next step may clear the
                    // value.
                    std::optional<std::string> profile = v.profile;
                    // Both spellings of the system default become an empty optional, so
                    // `profile_label` is asked for one and the same case.
                    if (profile == kSystemDefaultProfile) profile.reset();
                    return put_text(o.connector, field::kColorProfile, o.profile_label(profile));
                });
            },
            [](const auto&) -> R { return std::nullopt; },
        },
        op.value);
}

}  // namespace

// Takes at most one operation, checks it and writes it into the document. A refusal is answered at
// once; an accepted one is kept in `handed_` until it is answered, and while it is there no other
// is taken.
void DisplayModel::take_operation(crdt::Document& doc) {
    if (handed_) return;  // one at a time: the shell runs no other meanwhile
    // Returning before `take` leaves the operation in the inbox, so it is not checked against
    // outputs before the first reading is in; a later call picks it up.
    if (first_reading_out_) return;
    // Another pane's operation stays for that pane.
    auto taken = cells_.take<DisplayOperation>();
    if (!taken) return;
    DisplayOperation op = std::move(*taken);
    // Made while `op` is still whole, because it is moved into `handed_` at the end. Refusals and
    // later answers are reported under this same key.
    const std::string key = operation_status_key(kDisplayOperationType, op);
    // A value here is the refusal text, not success. `handed_` stays empty in that case, so the
    // next call can take another operation.
    if (auto refused = load_operation(doc, op)) {
        cells_.report(key, std::unexpected(*refused));
        return;
    }
    // Worked out on its own line because braces evaluate from left to right: placed inside them
    // after `std::move(op)`, it would read an operation already moved from.
    const Subject subject = subject_of(op);
    // The final false is `claimed`: no step has taken the operation on yet. `complete_handed`
    // answers only while it is still false.
    handed_ = HandedOver{std::move(op), key, subject, false};
}

// The display-wide operations are tried first. If `wide` is present the matter is settled, and its
// inner value is either empty for written or the refusal; only an empty outer value leads on to
// the outputs.
std::optional<std::string> DisplayModel::load_operation(crdt::Document& doc,
                                                        const DisplayOperation& op) {
    if (auto wide = load_display_wide(doc, op)) return *wide;
    return load_output_operation(doc, op, outputs_);
}

// Answers the operation no step took on: its value was already the applied (or staged) one.
void DisplayModel::complete_handed() {
    // An operation that a step has claimed, or whose subject is still busy, is left alone. This
    // has to run after the steps have had their chance to claim it, or it would answer "already"
    // for a change about to start.
    if (!handed_ || handed_->claimed || busy(handed_->subject)) return;
    const auto on_off = [](bool on) { return on ? "on" : "off"; };
    std::string text;
    // The texts are built from the applied values, not from the operation. With
    // `applied_.night_light` true the answer is "Night Light is already on."
    switch (handed_->subject) {
        case Subject::Brightness:
            text = "Brightness is already " + percentage_text(applied_brightness_) + "%.";
            break;
        case Subject::AutoBrightness:
            text = fmt::format("Automatic brightness is already {}.",
                               on_off(applied_.auto_brightness));
            break;
        case Subject::NightLight:
            text = fmt::format("Night Light is already {}.", on_off(applied_.night_light));
            break;
        case Subject::Warmth:
            // Names the nearest table entry, as the dropdown does, so the answer uses a label
            // known from the pane.
            text = "Night Light warmth is already " +
                   night_light_label(applied_.night_light_temperature) + ".";
            break;
        case Subject::Scale:
            text = "Display scale is already " + display_scale_label(applied_.scale) + ".";
            break;
        case Subject::Staging:
            // Tells a change that is waiting in the staged layout from one that the displays
            // already have, since nothing is staged in the second case.
            text = staged_ ? "This display change is already staged."
                           : "The displays already use this setting.";
            break;
        case Subject::Transaction:
        case Subject::Watch:
            // A trigger is always taken up; it cannot reach here unanswered.
            text = "Display configuration is unchanged.";
            break;
    }
    // Reported before the reset, because the key is stored in `handed_`. The plain text makes this
    // a normal outcome, unlike the `std::unexpected` used for a refusal.
    cells_.report(handed_->key, text);
    // Clearing this lets `take_operation` accept the next operation and prevents a second answer
    // to this one.
    handed_.reset();
}

}  // namespace settings::sections::displays
