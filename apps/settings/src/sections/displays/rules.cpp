// The Displays steps: brightness, the display preferences, staging the layout, the apply /
// keep / revert requests, and the watch of the hardware and of the transaction.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <utility>

#include "sections/displays/choices.h"
#include "sections/displays/model.h"
#include "settings/control_document.h"
#include "settings/level_row.h"
#include "vyrn_rt/log.h"
#include "vyrn_ui/widget/control.h"

namespace settings::sections::displays {

using prefbase::hardware::DisplayConfig;
using prefbase::hardware::DisplayHardwareSnapshot;
using prefbase::hardware::DisplayTransaction;
namespace doc_write = vyrn_ui::widget::control_doc;
using Tx = std::optional<DisplayTransaction>;

namespace {

constexpr float kLevelThreshold = 0.001f;

// The change runs inside Prefs::update on the display part alone, so a caller that sets one field
// leaves the others as they are. The error comes back as plain text, which the callers can copy
// into their result lambdas.
std::expected<void, std::string> save_prefs(const std::function<void(DisplayPrefs&)>& change) {
    auto r = Prefs::update([&](Prefs& p) { change(p.display); });
    if (!r) return std::unexpected(std::string(r.error().what()));
    return {};
}

// Writes to the log and nothing else; each caller still has to restore its control, set the status
// text and report the failure.
void warn_save(const std::string& error) {
    vyrn_rt::log::warn("vyrn::settings", "failed to persist display prefs",
                       {{"op", "display_prefs_save"}, {"error", error}});
}

}  // namespace

// ---- Brightness ---------------------------------------------------------------------------

void DisplayModel::apply_brightness(crdt::Document& doc) {
    // While a brightness call is running the slider is left alone. Its value stays in the
    // document, so a later pass compares it with applied_brightness_ and sends it then.
    auto v = doc_f64(doc, crdt::ROOT, control::kBrightness);
    if (!v || busy(Subject::Brightness)) return;
    const float requested = float(*v);
    // A NaN gets past this test, because every comparison with NaN is false; the next line deals
    // with it.
    if (std::fabs(requested - applied_brightness_) <= kLevelThreshold) return;
    // NaN is tested first because std::clamp would hand it back unchanged. It becomes 0, and 1.4
    // becomes 1.0. The unclamped value is kept in requested for the later comparison with the
    // slider.
    const float level = std::isnan(requested) ? 0.0f : std::clamp(requested, 0.0f, 1.0f);
    const float before = applied_brightness_;
    claim(Subject::Brightness);
    // With no setter the slider goes straight back to the applied level. Left where it was, it
    // would differ again on the next pass and the same refusal would be reported again.
    if (!platform_.set_brightness) {
        doc_write::write_f64(doc, control::kBrightness, applied_brightness_);
        brightness_status_ = "Brightness worker is unavailable; the display was not changed.";
        report(Subject::Brightness, std::unexpected(*brightness_status_));
        return;
    }
    // The pattern of every call in these steps: the outer lambda does the outside work from
    // captured copies and touches no model state; the Adopt it returns receives the document and
    // updates the model, the controls and the report.
    start_call(
        Subject::Brightness,
        [this, set = platform_.set_brightness, level, before, requested]() -> Adopt {
            // The model holds 0 to 1 and the setter takes percent, so 0.42 is sent as 42.
            auto r = set(level * 100.0f);
            return [this, r, level, before, requested](crdt::Document& doc) {
                if (r) {
                    // The level counts as applied from here on, after the setter has succeeded. If
                    // the slider moved during the call, it now differs from this value and the
                    // next pass sends the newer position.
                    applied_brightness_ = level;
                    // The status text is shared with automatic brightness, Night Light and the
                    // saving of preferences, so success clears just a message with this step's own
                    // prefix. The prefix has to match the failure text written below.
                    if (brightness_status_ &&
                        brightness_status_->starts_with("Brightness could not"))
                        brightness_status_.reset();
                    report(Subject::Brightness,
                           "Brightness set to " + percentage_text(level) + "%.");
                    return;
                }
                // Example: 0.5 is applied, 0.8 is sent and fails. A slider still at 0.8 returns to
                // 0.5; one moved to 0.6 in the meantime stays, and the next pass sends 0.6 because
                // it differs from 0.5.
                applied_brightness_ = before;
                // Written back only while the slider still shows what was sent.
                if (auto shown = doc_f64(doc, crdt::ROOT, control::kBrightness);
                    shown && std::fabs(float(*shown) - requested) <= kLevelThreshold)
                    doc_write::write_f64(doc, control::kBrightness, before);
                brightness_status_ = "Brightness could not be changed: " + r.error();
                report(Subject::Brightness, std::unexpected(*brightness_status_));
                vyrn_rt::log::warn(
                    "vyrn::settings", "display worker dispatch failed",
                    {{"op", "set_brightness"}, {"error", r.error()}, {"requested", requested}});
            };
        },
        doc);
}

// ---- Preferences --------------------------------------------------------------------------

void DisplayModel::apply_prefs(crdt::Document& doc) {
    // The four preferences below each have their own subject, so a save still running for one does
    // not hold back the others.
    if (auto v = doc_bool(doc, crdt::ROOT, control::kAutoBrightness);
        v && *v != applied_.auto_brightness && !busy(Subject::AutoBrightness)) {
        const bool on = *v;
        claim(Subject::AutoBrightness);
        // Just switching on needs the sensor. Switching off goes through the save below even on a
        // device without one.
        if (on && !has_sensor_) {
            doc_write::write_bool(doc, control::kAutoBrightness, false);
            brightness_status_ =
                "Automatic brightness is unavailable because this device has no ambient-light "
                "sensor.";
            report(Subject::AutoBrightness, std::unexpected(*brightness_status_));
        } else {
            start_call(
                Subject::AutoBrightness,
                [this, on]() -> Adopt {
                    auto r = save_prefs([&](DisplayPrefs& p) { p.auto_brightness = on; });
                    return [this, on, r](crdt::Document& doc) {
                        if (r) {
                            // Unlike Night Light, this value is not taken over until it is saved,
                            // so a failed save has no model state to roll back, just the switch.
                            applied_.auto_brightness = stored_prefs_.auto_brightness = on;
                            report(Subject::AutoBrightness, on ? "Automatic brightness enabled."
                                                               : "Automatic brightness disabled.");
                            return;
                        }
                        warn_save(r.error());
                        doc_write::write_bool(doc, control::kAutoBrightness,
                                              applied_.auto_brightness);
                        brightness_status_ = "Display preference could not be saved: " + r.error();
                        report(Subject::AutoBrightness, std::unexpected(*brightness_status_));
                    };
                },
                doc);
        }
    }

    if (auto v = doc_bool(doc, crdt::ROOT, control::kNightLight);
        v && *v != applied_.night_light && !busy(Subject::NightLight)) {
        const bool on = *v;
        claim(Subject::NightLight);
        // Taken over before the save, so that the warmth step further down this same pass already
        // sees the new state. stored_prefs_ keeps the last saved value, to which a failed save
        // returns.
        applied_.night_light = on;
        const std::uint32_t kelvin = applied_.night_light_temperature;
        start_call(
            Subject::NightLight,
            [this, on, kelvin, tint = platform_.night_light]() -> Adopt {
                // Saving comes first because its result decides whether the tint is called. After
                // a failed save, or without a tint function, shown stays a success, so no tint
                // error is reported. An empty kelvin value is how the tint is switched off.
                auto r = save_prefs([&](DisplayPrefs& p) { p.night_light = on; });
                // What cannot be saved is not applied either: the picture, the switch and the
                // file keep to what is stored.
                auto shown = r && tint ? tint(on ? std::optional(kelvin) : std::nullopt)
                                       : std::expected<void, std::string>();
                return [this, on, r, shown](crdt::Document& doc) {
                    // stored_prefs_ follows the file, not the picture: when the save works and the
                    // tint fails, the choice stays stored and the switch stays where the person
                    // put it.
                    if (r) stored_prefs_.night_light = on;
                    // Example: switching on is sent and the save fails. A switch still on is
                    // turned back off; one the person has already turned off is left alone and
                    // agrees with the restored value.
                    if (!r) {
                        warn_save(r.error());
                        applied_.night_light = stored_prefs_.night_light;
                        // Never over a newer choice of the person's.
                        if (doc_bool(doc, crdt::ROOT, control::kNightLight) == on)
                            doc_write::write_bool(doc, control::kNightLight, applied_.night_light);
                    }
                    // At most one of the two failures can be present, since the tint is not called
                    // after a failed save. The order of these two checks therefore does not change
                    // which message is shown.
                    if (!shown) {
                        brightness_status_ = "Night Light could not be applied: " + shown.error();
                        report(Subject::NightLight, std::unexpected(*brightness_status_));
                        return;
                    }
                    if (!r) {
                        brightness_status_ = "Display preference could not be saved: " + r.error();
                        report(Subject::NightLight, std::unexpected(*brightness_status_));
                        return;
                    }
                    if (brightness_status_ && brightness_status_->starts_with("Night Light could"))
                        brightness_status_.reset();
                    report(Subject::NightLight,
                           on ? "Night Light turned on." : "Night Light turned off.");
                };
            },
            doc);
    }

    if (auto t = doc_text(doc, crdt::ROOT, control::kNightLightTemperature);
        t && !busy(Subject::Warmth)) {
        // A label that does not translate to a temperature is ignored, with no claim and no
        // report.
        if (auto kelvin = night_light_from_label(*t);
            kelvin && *kelvin != applied_.night_light_temperature) {
            const std::uint32_t k = *kelvin;
            const std::string label = *t;
            claim(Subject::Warmth);
            // Set before the call, so that a later pass does not take the same label for a new
            // choice. A failed save puts the stored temperature back.
            applied_.night_light_temperature = k;
            // The picture follows a new warmth only while Night Light is on.
            const bool lit = applied_.night_light;
            start_call(
                Subject::Warmth,
                [this, k, label, lit, tint = platform_.night_light]() -> Adopt {
                    // The temperature is saved even while Night Light is off; the tint is then
                    // skipped and the value waits in applied_ for the next time Night Light is
                    // switched on.
                    auto r = save_prefs([&](DisplayPrefs& p) { p.night_light_temperature = k; });
                    // A warmth that cannot be saved is not shown on the screen either.
                    auto shown = r && lit && tint ? tint(k) : std::expected<void, std::string>();
                    return [this, k, label, r, shown](crdt::Document& doc) {
                        if (r) stored_prefs_.night_light_temperature = k;
                        if (!r) {
                            warn_save(r.error());
                            applied_.night_light_temperature =
                                stored_prefs_.night_light_temperature;
                            // The label is compared with the one that was sent, so a warmth picked
                            // during the call survives the rollback and is handled by a later
                            // pass.
                            if (doc_text(doc, crdt::ROOT, control::kNightLightTemperature) == label)
                                doc_write::write_string(
                                    doc, control::kNightLightTemperature,
                                    night_light_label(applied_.night_light_temperature));
                        }
                        if (!shown) {
                            brightness_status_ =
                                "Night Light could not be applied: " + shown.error();
                            report(Subject::Warmth, std::unexpected(*brightness_status_));
                            return;
                        }
                        if (!r) {
                            brightness_status_ =
                                "Display preference could not be saved: " + r.error();
                            report(Subject::Warmth, std::unexpected(*brightness_status_));
                            return;
                        }
                        report(Subject::Warmth, "Night Light warmth set to " + label + ".");
                    };
                },
                doc);
        }
    }

    if (auto t = doc_text(doc, crdt::ROOT, control::kScale); t && !busy(Subject::Scale)) {
        // Both sides are doubles, so they are compared by distance: 1.25 against 1.25 is no
        // change, 1.25 against 1.0 is. An unknown label is ignored, as with warmth.
        if (auto scale = display_scale_from_label(*t);
            scale && std::fabs(*scale - applied_.scale) > std::numeric_limits<double>::epsilon()) {
            const double s = *scale;
            const std::string label = *t;
            claim(Subject::Scale);
            start_call(
                Subject::Scale,
                [this, s, label]() -> Adopt {
                    // This step stores the scale and makes no platform call. applied_.scale moves
                    // after the save succeeds, which is why the failure path can rebuild the old
                    // label from it.
                    auto r = save_prefs([&](DisplayPrefs& p) { p.scale = s; });
                    return [this, s, label, r](crdt::Document& doc) {
                        if (r) {
                            applied_.scale = stored_prefs_.scale = s;
                            report(Subject::Scale, "Display scale set to " + label + ".");
                            return;
                        }
                        warn_save(r.error());
                        doc_write::write_string(doc, control::kScale,
                                                display_scale_label(applied_.scale));
                        brightness_status_ = "Display preference could not be saved: " + r.error();
                        report(Subject::Scale, std::unexpected(*brightness_status_));
                    };
                },
                doc);
        }
    }
}

// ---- Staging ------------------------------------------------------------------------------

void DisplayModel::stage(crdt::Document& doc) {
    if (outputs_.empty()) return;
    // The candidate is built afresh from the current layout and the controls on each pass, not by
    // changing the staged copy, so taking a change back leads to the current layout again.
    DisplayConfig candidate = staging_candidate(current_, outputs_, doc);
    // The controls are measured against what they last stood for: the staged layout if there is
    // one, else the current one. This is a reference into staged_ or current_, so it must not be
    // used once staged_ has been reset or replaced.
    const DisplayConfig& shown = staged_ ? *staged_ : current_;
    if (candidate == shown) return;
    claim(Subject::Staging);
    // Example: the layout is A and B is staged. Setting the controls back to A gives a candidate
    // equal to A but not to B, so the staged layout is dropped instead of A being staged over
    // itself.
    if (candidate == current_) {
        // Every change was taken back.
        staged_.reset();
        layout_status_ = "No unapplied display changes.";
        report(Subject::Staging, *layout_status_);
        return;
    }
    // Checked against the live outputs before staged_ is touched, so a refused change leaves the
    // earlier staged layout intact and ready to apply.
    if (auto valid = DisplayConfig::validate_for(candidate, live_outputs_); !valid) {
        vyrn_rt::log::warn("vyrn::settings", "rejected invalid display configuration",
                           {{"error", valid.error()}});
        // The refused choice goes; what was staged before stays.
        write_output_controls(doc, outputs_, shown);
        layout_status_ = "Display change was not staged: " + valid.error() + ".";
        report(Subject::Staging, std::unexpected(valid.error()));
        return;
    }
    // Staging stays in the model; the layout is not requested until Apply is pressed.
    staged_ = std::move(candidate);
    layout_status_ = std::string(kStagedText);
    report(Subject::Staging, std::string(kStagedText));
}

// ---- Apply, keep, revert ------------------------------------------------------------------

void DisplayModel::run_triggers(crdt::Document& doc) {
    // Tested before any flag is taken, so a press made while a transaction call runs stays in the
    // document for a later pass.
    if (busy(Subject::Transaction)) return;
    // Apply goes first and returns before Keep and Revert are read, so one pass starts at most one
    // transaction call.
    if (take_doc_flag(doc, crdt::ROOT, control::kApply)) {
        claim(Subject::Transaction);
        if (!staged_) {
            layout_status_ = "There are no staged display changes to apply.";
            report(Subject::Transaction, std::unexpected(*layout_status_));
            return;
        }
        // The call works on its own copy of the staged layout, so staging more changes meanwhile
        // does not alter what is requested. staged_ itself is kept: if the request fails, Apply
        // can be pressed again.
        start_call(
            Subject::Transaction,
            [this, config = *staged_]() -> Adopt {
                auto r = DisplayTransaction::request(config);
                DisplayConfig running = r ? DisplayConfig::load() : DisplayConfig{};
                return [this, r, running](crdt::Document& doc) {
                    if (!r) {
                        vyrn_rt::log::warn("vyrn::settings",
                                           "failed to stage display configuration",
                                           {{"error", r.error()}});
                        layout_status_ = "Display configuration could not be staged: " + r.error();
                        report(Subject::Transaction, std::unexpected(*layout_status_));
                        return;
                    }
                    // Passing true makes the press get handled even if a watch has already seen
                    // this transaction in the same state.
                    settle_transaction(*r, running, doc, true);
                };
            },
            doc);
        return;
    }
    const bool keep = take_doc_flag(doc, crdt::ROOT, control::kKeep);
    // Keep wins when both flags are up; the Revert flag is then not taken from the document.
    const bool revert = !keep && take_doc_flag(doc, crdt::ROOT, control::kRevert);
    if (!keep && !revert) return;
    claim(Subject::Transaction);
    start_call(
        Subject::Transaction,
        [this, keep]() -> Adopt {
            // Read anew instead of using transaction_, which is as old as the last watch or
            // request.
            const Tx tx = DisplayTransaction::load();
            std::expected<void, std::string> r;
            if (tx)
                r = keep ? DisplayTransaction::request_confirmation(*tx)
                         : DisplayTransaction::request_revert(*tx);
            // Loaded again after a successful request, so that settling sees the state the request
            // led to and not the one before it.
            const Tx after = tx && r ? DisplayTransaction::load() : tx;
            DisplayConfig running = DisplayConfig::load();
            return [this, keep, tx, r, after, running](crdt::Document& doc) {
                const char* verb = keep ? "kept" : "reverted";
                // Has to come before the check of r: with no transaction, r keeps its default
                // value, which is a success.
                if (!tx) {
                    layout_status_ = fmt::format("There is no display transaction to {}.",
                                                 keep ? "keep" : "revert");
                    report(Subject::Transaction, std::unexpected(*layout_status_));
                    return;
                }
                if (!r) {
                    vyrn_rt::log::warn("vyrn::settings",
                                       keep ? "failed to confirm display configuration"
                                            : "failed to revert display configuration",
                                       {{"error", r.error()}});
                    layout_status_ =
                        fmt::format("Display configuration could not be {}: {}", verb, r.error());
                    report(Subject::Transaction, std::unexpected(*layout_status_));
                    return;
                }
                settle_transaction(after, running, doc, true);
            };
        },
        doc);
}

// ---- Watching the hardware and the transaction --------------------------------------------

void DisplayModel::start_watch(crdt::Document& doc) {
    last_watch_ = Clock::now();
    ++watches_;
    // News that comes while this watch reads is looked at by the next one.
    watched_news_ = platform_.news ? platform_.news() : std::nullopt;
    // Copied now, so the call compares against the snapshot time known when the watch began and
    // does not read the model.
    const auto known = snapshot_modified_;
    start_call(
        Subject::Watch,
        [this, known]() -> Adopt {
            // The time is read before the content. If the snapshot is replaced between the two
            // reads, the recorded time is the older one, and a later watch can still notice the
            // difference.
            const auto modified = display_snapshot_time();
            std::optional<DisplayHardwareSnapshot> snapshot;
            const bool hotplug = modified != known;
            if (hotplug) snapshot = DisplayHardwareSnapshot::load();
            const Tx tx = DisplayTransaction::load();
            DisplayConfig running = DisplayConfig::load();
            return [this, modified, hotplug, snapshot, tx, running](crdt::Document& doc) {
                // The outputs are renewed before the transaction is settled, because settling
                // fills in entries for outputs_ and writes their controls.
                if (hotplug) adopt_layout(modified, snapshot, running);
                // Passing false keeps repeated watches quiet. Otherwise each one that found the
                // same finished transaction would drop the staged layout and overwrite the
                // controls again.
                settle_transaction(tx, running, doc, false);
            };
        },
        doc);
}

// Common end of Apply, Keep, Revert and the watch. A transaction in progress leaves the layouts
// alone; a finished one makes the running layout current, clears the staging and reports how it
// ended.
void DisplayModel::settle_transaction(const Tx& tx, DisplayConfig running, crdt::Document& doc,
                                      bool answer_even_if_seen) {
    transaction_ = tx;
    if (!tx) return;
    // Id and state together decide what is new. Transaction 7 going from waiting to kept is news,
    // 7 kept a second time is not, and 8 is news whatever its state.
    const std::pair<std::uint64_t, std::uint8_t> now_seen{tx->id, tx->state};
    const bool news = seen_transaction_ != now_seen;
    seen_transaction_ = now_seen;
    if (!news && !answer_even_if_seen) return;
    // While in progress, an Apply is answered just in the waiting state and a Keep or Revert not
    // at all; their answer comes when a later call or watch finds a new state.
    if (tx->in_progress()) {
        // Applied and waiting for the person: Apply is done; Keep and Revert take it from here.
        if (tx->state == DisplayTransaction::kAwaitingUser && handed_ && handed_->claimed &&
            std::holds_alternative<DisplayOperation::Apply>(handed_->op.value)) {
            layout_status_.reset();
            report(Subject::Transaction,
                   fmt::format("Display changes applied. Keep them within {} seconds, or the "
                               "previous layout comes back.",
                               countdown().value_or(0)));
        }
        return;
    }
    current_ = std::move(running);
    // A connected output that the running configuration does not mention gets a default entry for
    // its position; existing entries are untouched. With DP-1 configured and HDMI-A-1 second in
    // the list, HDMI-A-1 gets default_output_entry(1).
    for (std::size_t i = 0; i < outputs_.size(); ++i)
        current_.outputs.try_emplace(outputs_[i].connector, default_output_entry(i));
    // Dropped for every ending, a rejection included. The controls are then written from current_,
    // which must already hold its default entries.
    staged_.reset();
    write_output_controls(doc, outputs_, current_);
    Outcome outcome;
    switch (tx->state) {
        case DisplayTransaction::kKept:
            outcome = "Display changes kept.";
            break;
        case DisplayTransaction::kReverted:
            outcome = "Display changes reverted.";
            break;
        case DisplayTransaction::kRejected:
            outcome = std::unexpected(tx->message.value_or("Display configuration was rejected."));
            break;
        // An unrecognised final state is reported as a failure with its number, after the running
        // layout has been adopted like for the other endings.
        default:
            outcome = std::unexpected(
                fmt::format("Display configuration ended in an unknown state ({}).", tx->state));
            break;
    }
    // The pane's status and the report carry the same text, whether it is a success or an error.
    layout_status_ = outcome ? *outcome : outcome.error();
    report(Subject::Transaction, outcome);
}

}  // namespace settings::sections::displays
