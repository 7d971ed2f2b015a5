// The Power model's state: the platform, construction's reading of the system, the first
// control values, handed-over operations, the controls put back, and what the pane's tree is
// shaped by.

#include "sections/power/model.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <utility>

#include "operations/checks.h"
#include "sections/power/choices.h"
#include "sections/power/model_parts.h"
#include "sections/power/resources.h"
#include "settings/control_document.h"
#include "sysbridge/dispatcher.hpp"
#include "vyrn_ui/widget/control.h"

namespace settings::sections::power {

namespace doc_write = vyrn_ui::widget::control_doc;
using sysbridge::battery::ChargeCapability;

namespace {

constexpr auto kPoll = std::chrono::milliseconds(50);

using checks::overloaded;

}  // namespace

std::optional<std::uint32_t> charge_percent_from_text(std::string_view text) {
    if (text.empty() || text.back() != '%') return std::nullopt;
    text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

void put_text_if_changed(crdt::Document& doc, std::string_view key, const std::string& text) {
    if (doc_text(doc, crdt::ROOT, key) != text) doc_write::write_string(doc, key, text);
}

// ---- The platform -----------------------------------------------------------------------

PowerPlatform PowerPlatform::real() {
    PowerPlatform p;
    p.read = [] {
        PowerReadings r;
        if (auto missing = sysbridge::power::unavailable()) {
            r.unavailable = missing;
            r.profile = std::unexpected(*missing);
            r.profiles = std::unexpected(*missing);
            r.battery.missing = missing;
            r.capability = std::unexpected(*missing);
            return r;
        }
        r.profile = sysbridge::power::get_power_profile();
        r.profiles = sysbridge::power::available_power_profiles();
        r.battery = sysbridge::battery::BatteryInfo::from_system();
        r.history = vyrn_power_mgmt::history::load_battery_history();
        r.devices = sysbridge::battery::power_devices();
        const auto stamp = kept_charge_capability().stamp();
        r.capability = sysbridge::battery::charge_capability();
        kept_charge_capability().publish(r.capability, stamp);
        return r;
    };
    p.set_profile = [](PowerProfile profile) {
        return sysbridge::os_dispatcher_or_default()->set_power_profile(profile);
    };
    p.set_charge_limit = [](std::uint32_t percent) {
        const auto stamp = kept_charge_capability().stamp();
        auto set = sysbridge::battery::set_charge_limit_checked(percent);
        // The cap read back after the change is what the resource and the checks show now.
        if (set)
            kept_charge_capability().publish(std::optional(*set), stamp);
        else
            kept_charge_capability().mark_stale();
        return set;
    };
    p.load_prefs = [] { return Prefs::load_shared()->power; };
    p.save_prefs = [](const std::function<void(PowerPrefs&)>& change) -> Status {
        auto saved = Prefs::update([&](Prefs& all) { change(all.power); });
        if (!saved) return std::unexpected(saved.error().message);
        return {};
    };
    return p;
}

// ---- Construction -----------------------------------------------------------------------

PowerModel::PowerModel(PowerPlatform platform) : platform_(std::move(platform)) {
    if (platform_.load_prefs) prefs_ = platform_.load_prefs();
    start_reading(platform_.probe_wait);
}

void PowerModel::start_reading(std::chrono::milliseconds wait) {
    watch_.reading();
    auto read = platform_.read;
    auto worker =
        panes::Worker<PowerReadings>::start([read] { return read ? read() : PowerReadings{}; },
                                            [](const char* what) {
                                                PowerReadings r;
                                                r.profile = std::unexpected(std::string(what));
                                                r.profiles = std::unexpected(std::string(what));
                                                return r;
                                            });
    if (wait.count() > 0 && worker.wait_for(wait))
        adopt_readings(worker.take());
    else
        reading_ = std::make_unique<Reading>(Reading{std::move(worker), reading_changes_});
}

PowerModel::~PowerModel() = default;

void PowerModel::adopt_readings(PowerReadings r) {
    profiles_ = r.profiles ? *r.profiles : std::vector<PowerProfile>{};
    if (r.profile)
        active_profile_ = *r.profile;
    else if (!profiles_.empty())
        active_profile_ = profiles_.front();
    else
        active_profile_ = PowerProfile::Balanced;
    if (r.profile && std::ranges::find(profiles_, *r.profile) == profiles_.end())
        profiles_.push_back(*r.profile);
    // A line a person's change left stays over a later reading; one a reading left is the
    // reading's to replace.
    if (profile_line_read_) profile_message_.reset();
    profile_line_read_ = false;
    if (!r.profile || !r.profiles) {
        std::vector<std::string> errors;
        if (r.unavailable) {
            errors.push_back(*r.unavailable);  // one reason, said once
        } else {
            if (!r.profile) errors.push_back(r.profile.error());
            if (!r.profiles) errors.push_back("capabilities: " + r.profiles.error());
        }
        profile_message_ =
            fmt::format("Power-profile service is unavailable: {}", fmt::join(errors, "; "));
        profile_line_read_ = true;
    }
    // A capability that cannot be read counts as none; its failure text is not shown.
    capability_ =
        r.capability && *r.capability ? **r.capability : std::optional<ChargeCapability>();
    readings_ = std::move(r);
    read_once_ = true;
}

// ---- Synchronisation --------------------------------------------------------------------

void PowerModel::sync(crdt::Document& doc) {
    if (reading_ && reading_->worker.ready()) {
        // A profile or charge cap set while the reading was out may be missing from it: what
        // it says of them can be older than what the change left, so it is read again once
        // the change is done. Only a first reading is taken regardless (there is nothing else
        // to show).
        const bool stale = reading_->changes_before != reading_changes_;
        auto readings = reading_->worker.take();
        reading_.reset();
        if (!stale || !read_once_) {
            // A control still showing what the last reading said shows what this one says
            // (another program may have changed it); one a person changed meanwhile keeps the
            // person's choice, which the steps below apply.
            const auto profile = applied_text(control::kProfile);
            const auto cap = applied_text(control::kChargeLimit);
            adopt_readings(std::move(readings));
            if (readings_seeded_) {
                follow_reading(doc, control::kProfile, profile);
                follow_reading(doc, control::kChargeLimit, cap);
            }
        }
        if (stale) read_again_ = true;
    }
    // The services said something changed, one came or went, or none after a while: read
    // again. A change under way is left to finish first. The pane keeps showing the last
    // reading meanwhile, and its controls stay usable.
    if (may_read() && (read_again_ || watch_.due(readings_.unavailable.has_value()))) {
        read_again_ = false;
        start_reading(std::chrono::milliseconds(0));
    }
    poll_calls(doc);
    if (!settings_seeded_) seed_settings(doc);
    if (!readings_seeded_ && !reading_) seed_readings(doc);
    take_operation(doc);
    apply_profile_change(doc);
    apply_charge_limit_change(doc);
    apply_idle_changes(doc);
    apply_action_changes(doc);
    complete_handed(doc);
    refresh_controls(doc);
}

void PowerModel::seed_settings(crdt::Document& doc) {
    doc_write::write_bool(doc, control::kAutoSuspend, prefs_.auto_suspend);
    for (auto key : {control::kSuspend, control::kBlank, control::kLock, control::kSaverSuspend,
                     control::kBalancedSuspend, control::kPerformanceSuspend, control::kLid,
                     control::kPowerKey, control::kCritical})
        doc_write::write_string(doc, key, *applied_text(key));
    settings_seeded_ = true;
}

void PowerModel::follow_reading(crdt::Document& doc, std::string_view c,
                                const std::optional<std::string>& shown) {
    if (handed_ && !handed_->carried_out && handed_->control == c) return;
    if (shown && doc_text(doc, crdt::ROOT, c) != *shown) return;
    if (auto now = applied_text(c)) put_text_if_changed(doc, c, *now);
}

void PowerModel::seed_readings(crdt::Document& doc) {
    // An operation taken while the reading was out has written its value already.
    auto waiting = [&](std::string_view c) {
        return handed_ && !handed_->carried_out && handed_->control == c;
    };
    if (!waiting(control::kProfile))
        doc_write::write_string(doc, control::kProfile, profile_label(active_profile_));
    if (capability_ && !waiting(control::kChargeLimit))
        doc_write::write_string(doc, control::kChargeLimit,
                                fmt::format("{}%", capability_->current_limit));
    readings_seeded_ = true;
}

std::optional<std::string> PowerModel::applied_text(std::string_view c) const {
    const PowerPrefs& p = prefs_;
    if (c == control::kSuspend) return suspend_timeout_label(p.suspend_minutes);
    if (c == control::kBlank) return blank_timeout_label(p.blank_minutes);
    if (c == control::kLock) return lock_timeout_label(p.lock_minutes);
    if (c == control::kSaverSuspend) return suspend_timeout_label(p.saver_suspend_minutes);
    if (c == control::kBalancedSuspend) return suspend_timeout_label(p.balanced_suspend_minutes);
    if (c == control::kPerformanceSuspend)
        return suspend_timeout_label(p.performance_suspend_minutes);
    if (c == control::kLid) return power_action_label(p.lid_close_action);
    if (c == control::kPowerKey) return power_action_label(p.power_key_action);
    if (c == control::kCritical) return power_action_label(p.critical_action);
    if (!readings_seeded_) return std::nullopt;
    if (c == control::kProfile) return profile_label(active_profile_);
    if (c == control::kChargeLimit && capability_)
        return fmt::format("{}%", capability_->current_limit);
    return std::nullopt;
}

void PowerModel::refresh_controls(crdt::Document& doc) {
    // Whatever the steps left differing holds nothing usable (an unlisted label, a charge text
    // without "%"): the control shows the applied value again. A control with a call out, or
    // with an operation still waiting for it, is left alone.
    auto waiting = [&](std::string_view c) {
        return busy(c) || (handed_ && !handed_->carried_out && handed_->control == c);
    };
    if (!waiting(control::kAutoSuspend) &&
        doc_bool(doc, crdt::ROOT, control::kAutoSuspend) != prefs_.auto_suspend)
        doc_write::write_bool(doc, control::kAutoSuspend, prefs_.auto_suspend);
    for (auto key :
         {control::kProfile, control::kChargeLimit, control::kSuspend, control::kBlank,
          control::kLock, control::kSaverSuspend, control::kBalancedSuspend,
          control::kPerformanceSuspend, control::kLid, control::kPowerKey, control::kCritical}) {
        if (waiting(key)) continue;
        if (auto text = applied_text(key)) put_text_if_changed(doc, key, *text);
    }
}

// ---- Handed-over operations -------------------------------------------------------------

void PowerModel::take_operation(crdt::Document& doc) {
    // The shell gave up on it (it timed out, or the pane was closed and opened again): done.
    cells_.drop_abandoned(handed_);
    if (handed_) return;
    // Another pane's operation stays for that pane.
    auto taken = cells_.take<PowerOperation>();
    if (!taken) return;
    PowerOperation op = std::move(*taken);

    using P = PowerOperation;
    auto put = [&](std::string_view key, const std::string& text) {
        doc_write::write_string(doc, key, text);
        return std::string(key);
    };
    std::string written = std::visit(
        overloaded{
            [&](const P::SetChargeLimit& o) {
                return put(control::kChargeLimit, fmt::format("{}%", o.percent));
            },
            [&](const P::SetProfile& o) { return put(control::kProfile, o.profile); },
            [&](const P::SetAutoSuspend& o) {
                doc_write::write_bool(doc, control::kAutoSuspend, o.enabled);
                return std::string(control::kAutoSuspend);
            },
            [&](const P::SetBlankTimeout& o) { return put(control::kBlank, o.label); },
            [&](const P::SetLockTimeout& o) { return put(control::kLock, o.label); },
            [&](const P::SetSuspendTimeout& o) {
                std::string_view key = o.profile == "default"    ? control::kSuspend
                                       : o.profile == "saver"    ? control::kSaverSuspend
                                       : o.profile == "balanced" ? control::kBalancedSuspend
                                                                 : control::kPerformanceSuspend;
                return put(key, o.label);
            },
            [&](const P::SetLidAction& o) { return put(control::kLid, o.action); },
            [&](const P::SetPowerKeyAction& o) { return put(control::kPowerKey, o.action); },
            [&](const P::SetCriticalAction& o) { return put(control::kCritical, o.action); },
        },
        op.value);
    handed_ =
        HandedOver{op, operation_status_key(kPowerOperationType, op), std::move(written), false};
}

// Answers the operation taken when no step carried it out: its value was already the applied
// one (Succeeded, saying so), or it named something this device does not offer (Failed), so
// the shell never waits for an outcome that will not come.
void PowerModel::complete_handed(crdt::Document&) {
    if (!handed_) return;
    if (handed_->carried_out) {
        handed_.reset();
        return;
    }
    using P = PowerOperation;
    const bool needs_reading = std::holds_alternative<P::SetProfile>(handed_->op.value) ||
                               std::holds_alternative<P::SetChargeLimit>(handed_->op.value);
    if (busy(handed_->control) || (needs_reading && reading_)) return;
    const std::string key = handed_->key;
    const PowerPrefs& p = prefs_;
    auto ok = [&](std::string text) { report_outcome(key, std::move(text)); };
    auto fail = [&](std::string text) { report_outcome(key, std::unexpected(std::move(text))); };
    auto delay = [&](std::string_view what, const std::string& label, bool listed,
                     std::uint32_t applied, std::optional<std::uint32_t> named,
                     const char* refusal) {
        if (!listed || !named) return fail(refusal);
        if (*named == applied) return ok(fmt::format("{} is already {}.", what, label));
        fail(refusal);
    };
    auto action = [&](std::string_view what, const std::string& label, PowerAction applied) {
        auto named = power_action_from_label(label);
        if (named && *named == applied) return ok(fmt::format("{} is already {}.", what, label));
        fail("unsupported power action");
    };
    std::visit(
        overloaded{
            [&](const P::SetChargeLimit& o) {
                if (capability_ && capability_->current_limit == o.percent)
                    return ok(fmt::format("The charge cap is already {}%.", o.percent));
                fail("battery charge-cap control is unavailable on this device");
            },
            [&](const P::SetProfile& o) {
                // "Already" only from a reading of the service's active profile.
                if (!readings_.profile)
                    return fail("the power-profile service is unavailable: " +
                                readings_.profile.error());
                if (auto named = profile_from_label(o.profile); named && *named == active_profile_)
                    return ok(fmt::format("{} is already active.", o.profile));
                fail("unsupported power profile");
            },
            [&](const P::SetAutoSuspend& o) {
                ok(o.enabled ? "Automatic suspend is already on."
                             : "Automatic suspend is already off.");
            },
            [&](const P::SetBlankTimeout& o) {
                auto m = idle_minutes_from_label(o.label);
                delay("Screen blank timeout", o.label, m.has_value(), p.blank_minutes, m,
                      "unsupported screen blank timeout");
            },
            [&](const P::SetLockTimeout& o) {
                auto m = idle_minutes_from_label(o.label);
                delay("Automatic lock timeout", o.label, m.has_value(), p.lock_minutes, m,
                      "unsupported automatic lock timeout");
            },
            [&](const P::SetSuspendTimeout& o) {
                auto m = suspend_minutes_from_label(o.label);
                const std::uint32_t applied = o.profile == "default" ? p.suspend_minutes
                                              : o.profile == "saver" ? p.saver_suspend_minutes
                                              : o.profile == "balanced"
                                                  ? p.balanced_suspend_minutes
                                                  : p.performance_suspend_minutes;
                const std::string what = o.profile == "default"
                                             ? std::string("Suspend timeout")
                                             : fmt::format("The {} suspend timeout", o.profile);
                delay(what, o.label, m.has_value(), applied, m, "unsupported suspend timeout");
            },
            [&](const P::SetLidAction& o) {
                action("Lid-close action", o.action, p.lid_close_action);
            },
            [&](const P::SetPowerKeyAction& o) {
                action("Power-key action", o.action, p.power_key_action);
            },
            [&](const P::SetCriticalAction& o) {
                action("Critical-battery action", o.action, p.critical_action);
            },
        },
        handed_->op.value);
    handed_.reset();
}

// ---- Gate and outcomes ------------------------------------------------------------------

bool PowerModel::may_apply(const PowerOperation& op) const {
    return cells_.may_report(operation_status_key(kPowerOperationType, op));
}

void PowerModel::report_outcome(const std::string& key, const Outcome& result) {
    cells_.report(key, result);
}

// ---- What the pane's tree depends on ----------------------------------------------------

std::string PowerModel::structure_key() const {
    fmt::memory_buffer out;
    auto put = [&](std::string_view s) {
        out.append(s);
        out.push_back('\x1f');
    };
    const auto& b = readings_.battery;
    put(b.missing.value_or(""));
    // The battery's texts too: a later reading that changed them is shown by a new tree.
    put(fmt::format("{}|{}|{}|{}|{}|{}|{}", reading_pending(), b.present, b.percent, b.summary(),
                    b.cycles.value_or(0), b.cycles.has_value(), b.health_percent().value_or(0)));
    const auto& h = readings_.history;
    put(fmt::format("{}|{}", h.size(), h.empty() ? 0 : h.back().level));
    for (const auto& d : readings_.devices)
        put(fmt::format("{}|{}|{}|{}|{}", d.name, d.label.value_or(""), static_cast<int>(d.kind),
                        d.percent, d.detail));
    for (auto p : profiles_) put(profile_label(p));
    if (capability_) {
        for (auto l : capability_->supported_limits) put(std::to_string(l));
        put(fmt::format("{}|{}|{}", static_cast<int>(capability_->kind),
                        capability_->start_threshold, capability_->current_limit));
    }
    put(fmt::format("{}{}{}{}", profile_message_.has_value(), charge_message_.has_value(),
                    idle_message_.has_value(), action_message_.has_value()));
    return fmt::to_string(out);
}

std::optional<std::chrono::milliseconds> PowerModel::next_poll() const {
    if (reading_ || calls_.in_flight() > 0 || calls_.given_up() > 0 ||
        (handed_ && !handed_->carried_out))
        return kPoll;
    return watch_.next(readings_.unavailable.has_value(), may_read());
}

bool PowerModel::may_read() const {
    return !reading_ && readings_seeded_ && calls_.in_flight() == 0 && !handed_;
}

}  // namespace settings::sections::power
