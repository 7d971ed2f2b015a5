// The four steps that carry control changes (the profile, the charge cap, the idle settings,
// the button actions) and the rule they share: the control changed, so call the system or save
// the settings off the UI thread, adopt the answer or write the applied value back, with the
// status line and the report.

#include <fmt/format.h>

#include <algorithm>
#include <textutil/textutil.hpp>
#include <utility>

#include "sections/power/choices.h"
#include "sections/power/model_parts.h"
#include "settings/control_document.h"
#include "vyrn_rt/log.h"
#include "vyrn_ui/widget/control.h"

namespace settings::sections::power {

namespace doc_write = vyrn_ui::widget::control_doc;
using sysbridge::battery::ChargeCapability;

// ---- The rule helper --------------------------------------------------------------------

std::optional<std::string> PowerModel::claim(const PowerOperation& op, std::string_view control) {
    // Gets the key under which the outcome of this change is reported. Without a key the callers
    // report nothing, though the change itself and its status line go ahead as usual.
    return panes::claim_key(operation_status_key(kPowerOperationType, op), cells_.status_attached(),
                            cells_.status(), handed_, control);
}

// The steps leave a control alone while its call is out, so each control has one change under way
// at a time. Different controls do not hold each other up.
bool PowerModel::busy(std::string_view control) const { return calls_.busy(control); }

void PowerModel::set_line(Line line, std::string text) {
    switch (line) {
        case Line::Profile:
            profile_message_ = std::move(text);
            profile_line_read_ = false;
            break;
        case Line::Charge:
            charge_message_ = std::move(text);
            break;
        case Line::Idle:
            idle_message_ = std::move(text);
            break;
        case Line::Action:
            action_message_ = std::move(text);
            break;
    }
}

// Puts the value the model holds as applied back into the control. Automatic suspend is a bool and
// is written as one; the rest are text, and a control with no applied text is left as it is.
void PowerModel::write_applied(crdt::Document& doc, std::string_view control) {
    if (control == control::kAutoSuspend)
        doc_write::write_bool(doc, control, prefs_.auto_suspend);
    else if (auto text = applied_text(control))
        doc_write::write_string(doc, control, *text);
}

// Starts the call for one change and prepares both ways its answer can come back: finish for the
// normal answer, late for one that arrives after the call was given up. Both callbacks capture
// this and touch the model's state, so the model must stay in place for as long as calls_ may run
// them.
void PowerModel::apply(crdt::Document& doc, Change change) {
    const std::optional<std::string> key = claim(change.op, change.control);
    // The profile and the charge cap are also what a reading of the system brings. Counting the
    // change before its call starts lets a reading be compared with its changes_before: one that
    // began at 4 and finds 5 is older than this change.
    if (change.control == control::kProfile || change.control == control::kChargeLimit)
        ++reading_changes_;
    // What the control showed when the change left: a failure writes the applied value back
    // only while the control still shows it, never over a newer choice of the person's.
    const auto tried = doc_scalar(doc, crdt::ROOT, change.control);
    // The order from here on matters. The name and the call are taken out and late copies what it
    // needs while change is still whole; finish then takes over the rest by move.
    std::string control = change.control;
    auto call = std::move(change.call);
    // A given-up call that answers after all changed the system: adopt what it did.
    auto late = [this, adopt = change.adopt, control, subject = change.subject, line = change.line](
                    crdt::Document& doc, const CallResult& r) {
        // A late failure needs no further action, since the system did not change.
        if (!r) return;
        adopt(r);
        // If a newer call for this control is already out, the control keeps showing that choice.
        // The late result is still adopted as the applied value.
        if (!busy(control)) write_applied(doc, control);
        set_line(line, fmt::format("{} changed after all: the service answered late.", subject));
    };
    auto finish = [this, c = std::move(change), key, tried](crdt::Document& doc,
                                                            const CallResult& r) {
        if (r) {
            // The applied value is updated before the status line is set and the outcome reported.
            // The profile and the charge cap bring a success line; the idle and action changes
            // bring none and clear theirs, so an earlier failure does not stay on the page after a
            // good save.
            c.adopt(r);
            if (c.success_line)
                set_line(c.line, *c.success_line);
            else if (c.line == Line::Idle)
                idle_message_.reset();
            else if (c.line == Line::Action)
                action_message_.reset();
            if (key) report_outcome(*key, c.success);
            return;
        }
        // For example, "80%" was tried over an applied "100%" and failed: a control still at "80%"
        // goes back to "100%", but one now at "60%" is left alone.
        if (doc_scalar(doc, crdt::ROOT, c.control) == tried) write_applied(doc, c.control);
        // The failure text ends in a colon and a space, so the error follows directly, as in
        // "Charge cap was not applied: no charge-cap control".
        const std::string failure = c.failure + r.error();
        set_line(c.line, failure);
        if (key) report_outcome(*key, std::unexpected(failure));
        vyrn_rt::log::warn("vyrn::settings", c.warning,
                           {{"op", c.warning_op}, {"error", r.error()}});
    };
    calls_.start(doc, std::move(control), std::move(call), std::move(finish), std::move(late),
                 platform_.call_wait);
}

// Takes the document because the callbacks of an answered call may write an applied value back
// into it.
void PowerModel::poll_calls(crdt::Document& doc) {
    calls_.poll(doc, platform_.call_limit, "power");
}

// ---- The four steps ---------------------------------------------------------------------

void PowerModel::apply_profile_change(crdt::Document& doc) {
    // Until the readings are seeded, a choice could be refused only because the list of profiles
    // is not filled yet.
    if (!readings_seeded_ || busy(control::kProfile)) return;
    auto text = doc_text(doc, crdt::ROOT, control::kProfile);
    if (!text) return;
    auto named = profile_from_label(*text);
    // An unknown label or the active profile starts nothing. This also keeps a written-back value
    // from setting off another call, as it equals the active profile.
    if (!named || *named == active_profile_) return;
    PowerOperation op = PowerOperation::SetProfile{*text};
    // A profile the device does not list is refused here without a call. As apply() is not
    // reached, this branch claims the key, restores the control and reports the outcome itself.
    if (std::ranges::find(profiles_, *named) == profiles_.end()) {
        const auto key = claim(op, control::kProfile);
        doc_write::write_string(doc, control::kProfile, profile_label(active_profile_));
        // Without the profile service there is no profile to choose: the answer is what is
        // missing, and the page keeps saying so.
        std::optional<std::string> missing = readings_.unavailable;
        // The general reason for missing readings comes first; the error of the profile list is
        // used only when there is none and no profile is known.
        if (!missing && profiles_.empty() && !readings_.profiles)
            missing = readings_.profiles.error();
        // The line is set only when the device simply lacks the profile. A claimed operation is
        // answered in both cases, with the missing part as its reason if there is one.
        if (!missing) set_line(Line::Profile, *text + " is not supported by this device.");
        if (key)
            report_outcome(*key, std::unexpected(missing.value_or(
                                     "Power profile is not supported by this device.")));
        return;
    }
    const std::string active = *text + " is now active.";
    apply(doc, Change{
                   .control = std::string(control::kProfile),
                   .op = std::move(op),
                   .call = [set = platform_.set_profile, p = *named]() -> CallResult {
                       // The call works on copies of the platform function and the profile, not on
                       // the model, because it runs off the UI thread. An unset function becomes
                       // an error text here; calling it would throw.
                       auto r =
                           set ? set(p) : std::unexpected(std::string("no power-profile service"));
                       if (!r) return std::unexpected(r.error());
                       // All steps share one result type. Only the charge cap has a capability to
                       // return, so success here is an empty optional.
                       return std::optional<ChargeCapability>();
                   },
                   .adopt =
                       [this, p = *named](const CallResult&) {
                           // Both copies move together: active_profile_, which this step compares
                           // with, and the profile in the kept readings.
                           active_profile_ = p;
                           readings_.profile = p;
                       },
                   .success = active,
                   .success_line = active,
                   .failure = "Could not change the power profile: ",
                   .line = Line::Profile,
                   .warning = "power pane dispatch failed",
                   .warning_op = "set_power_profile",
                   .subject = "The power profile",
               });
}

void PowerModel::apply_charge_limit_change(crdt::Document& doc) {
    if (!capability_ || busy(control::kChargeLimit)) return;
    auto text = doc_text(doc, crdt::ROOT, control::kChargeLimit);
    if (!text) return;
    auto percent = charge_percent_from_text(*text);
    // With limits of 60, 80 and 100 and a current cap of 80, "60%" goes on to the call, while
    // "80%", 75 and text that is no percentage end here without a message.
    if (!percent || *percent == capability_->current_limit ||
        std::ranges::find(capability_->supported_limits, *percent) ==
            capability_->supported_limits.end())
        return;
    const std::uint32_t n = *percent;
    apply(doc, Change{
                   .control = std::string(control::kChargeLimit),
                   .op = PowerOperation::SetChargeLimit{n},
                   .call = [set = platform_.set_charge_limit, n]() -> CallResult {
                       if (!set) return std::unexpected(std::string("no charge-cap control"));
                       auto r = set(n);
                       if (!r) return std::unexpected(r.error());
                       return std::optional<ChargeCapability>(std::move(*r));
                   },
                   .adopt =
                       [this, n](const CallResult& r) {
                           // The device's answer replaces the whole capability, so the next
                           // comparison uses the limit and the choices it reported.
                           if (r && *r) capability_ = **r;
                           readings_.battery.charge_limit = n;
                       },
                   .success = fmt::format("hardware confirmed {} {}% charge cap",
                                          textutil::article_for(n), n),
                   .success_line = fmt::format("Hardware confirmed {} {}% charge cap.",
                                               textutil::article_for(n), n),
                   .failure = "Charge cap was not applied: ",
                   .line = Line::Charge,
                   .warning = "battery cap failed",
                   .warning_op = "set_charge_limit",
                   .subject = "The charge cap",
               });
}

// Returns the control's text only if it should be saved now. An empty result means there is
// nothing to do: a call is out, the control has no text, or the choice is not a change.
std::optional<std::string> PowerModel::changed_text(
    const crdt::Document& doc, std::string_view control,
    const std::function<bool(std::string_view)>& differs) {
    if (busy(control)) return std::nullopt;
    auto text = doc_text(doc, crdt::ROOT, control);
    if (!text) return std::nullopt;
    // A stored value no label stands for (45 minutes of screen blank, from a hand-edited file)
    // shows as the table's default label; that label is no change unless an operation names it.
    const bool handed_here = handed_ && !handed_->carried_out && handed_->control == control;
    // With 45 stored, the control and applied_text show the same default label, so nothing is
    // saved. If an operation waiting for this control names that label, the test is passed over
    // and differs compares its minutes with 45.
    if (*text == applied_text(control) && !handed_here) return std::nullopt;
    if (!differs(*text)) return std::nullopt;
    return text;
}

// Saves one preference. The same setter is used twice: the platform's save receives it for the
// stored settings, and adopt runs it on prefs_ once the save succeeded. It must change its own
// field only, because saves for other controls may be out at the same time.
void PowerModel::save_change(crdt::Document& doc, std::string_view control, PowerOperation op,
                             std::function<void(PowerPrefs&)> set, std::string success, Line line) {
    apply(doc, Change{
                   .control = std::string(control),
                   .op = std::move(op),
                   .call = [save = platform_.save_prefs, set]() -> CallResult {
                       auto r =
                           save ? save(set) : std::unexpected(std::string("no settings document"));
                       if (!r) return std::unexpected(r.error());
                       return std::optional<ChargeCapability>();
                   },
                   // Only a stored value becomes the applied one: a failed save leaves the
                   // settings and the control as they were.
                   .adopt = [this, set](const CallResult&) { set(prefs_); },
                   .success = std::move(success),
                   .success_line = std::nullopt,
                   .failure = "Power preference was not saved: ",
                   .line = line,
                   .warning = "failed to persist power prefs",
                   .warning_op = "power_prefs_save",
                   .subject = "The power setting",
               });
}

void PowerModel::apply_idle_changes(crdt::Document& doc) {
    // Handled apart from the table below because this control holds a bool, while changed_text
    // works on text.
    if (!busy(control::kAutoSuspend)) {
        if (auto on = doc_bool(doc, crdt::ROOT, control::kAutoSuspend);
            on && *on != prefs_.auto_suspend)
            save_change(
                doc, control::kAutoSuspend, PowerOperation::SetAutoSuspend{*on},
                [v = *on](PowerPrefs& p) { p.auto_suspend = v; },
                "Automatic suspend preference saved.", Line::Idle);
    }
    struct Item {
        std::string_view control;
        // Points to the PowerPrefs member this row compares and writes, which lets one loop serve
        // every delay.
        std::uint32_t PowerPrefs::*field;
        bool idle_table;  // screen blank and lock; else the suspend table
        std::function<PowerOperation(std::string)> op;
        std::string success;
    };
    const Item items[] = {
        {control::kBlank, &PowerPrefs::blank_minutes, true,
         [](std::string l) { return PowerOperation::SetBlankTimeout{std::move(l)}; },
         "Screen blank timeout saved."},
        {control::kLock, &PowerPrefs::lock_minutes, true,
         [](std::string l) { return PowerOperation::SetLockTimeout{std::move(l)}; },
         "Automatic lock timeout saved."},
        {control::kSuspend, &PowerPrefs::suspend_minutes, false,
         [](std::string l) {
             // The first argument is a fixed key, and it has to be one of the four that
             // validate_operation accepts.
             return PowerOperation::SetSuspendTimeout{"default", std::move(l)};
         },
         "Suspend timeout saved."},
        {control::kSaverSuspend, &PowerPrefs::saver_suspend_minutes, false,
         [](std::string l) {
             return PowerOperation::SetSuspendTimeout{"saver", std::move(l)};
         },
         "saver suspend timeout saved."},
        {control::kBalancedSuspend, &PowerPrefs::balanced_suspend_minutes, false,
         [](std::string l) {
             return PowerOperation::SetSuspendTimeout{"balanced", std::move(l)};
         },
         "balanced suspend timeout saved."},
        {control::kPerformanceSuspend, &PowerPrefs::performance_suspend_minutes, false,
         [](std::string l) {
             return PowerOperation::SetSuspendTimeout{"performance", std::move(l)};
         },
         "performance suspend timeout saved."},
    };
    // Every changed control gets its own call, so two delays changed together are saved and
    // reported separately.
    for (const Item& item : items) {
        // Labels are read with the table the row belongs to, both for the comparison and for the
        // value that is saved.
        auto minutes = [&](std::string_view label) {
            return item.idle_table ? idle_minutes_from_label(label)
                                   : suspend_minutes_from_label(label);
        };
        auto text = changed_text(doc, item.control, [&](std::string_view label) {
            auto m = minutes(label);
            return m && *m != prefs_.*item.field;
        });
        if (!text) continue;
        // The dereference relies on changed_text: it returns only a label for which minutes gave a
        // value. The setter below copies the number and the member pointer, since it may run after
        // items is gone.
        const std::uint32_t m = *minutes(*text);
        save_change(
            doc, item.control, item.op(*text),
            [field = item.field, m](PowerPrefs& p) { p.*field = m; }, item.success, Line::Idle);
    }
}

// Works like the delay loop above, with a single label table for all rows and a PowerAction in
// place of minutes. Messages go to the action line.
void PowerModel::apply_action_changes(crdt::Document& doc) {
    struct Item {
        std::string_view control;
        PowerAction PowerPrefs::*field;
        std::function<PowerOperation(std::string)> op;
        const char* success;
    };
    const Item items[] = {
        {control::kLid, &PowerPrefs::lid_close_action,
         [](std::string a) { return PowerOperation::SetLidAction{std::move(a)}; },
         "Lid-close action saved."},
        {control::kPowerKey, &PowerPrefs::power_key_action,
         [](std::string a) { return PowerOperation::SetPowerKeyAction{std::move(a)}; },
         "Power-key action saved."},
        {control::kCritical, &PowerPrefs::critical_action,
         [](std::string a) { return PowerOperation::SetCriticalAction{std::move(a)}; },
         "Critical-battery action saved."},
    };
    for (const Item& item : items) {
        // A label that names no action counts as no change, so it is neither saved nor written
        // back.
        auto text = changed_text(doc, item.control, [&](std::string_view label) {
            auto a = power_action_from_label(label);
            return a && *a != prefs_.*item.field;
        });
        if (!text) continue;
        // Has a value here, because the test above let through only labels that name an action.
        const PowerAction a = *power_action_from_label(*text);
        save_change(
            doc, item.control, item.op(*text),
            [field = item.field, a](PowerPrefs& p) { p.*field = a; }, item.success, Line::Action);
    }
}

}  // namespace settings::sections::power
