// The Power pane's cards: the battery or the power source, the power devices, the profile, the
// idle time-outs and the button actions, with their controls bound to the section's actions.

#include "sections/power/cards.h"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "sections/power/choices.h"
#include "sections/power/resources.h"
#include "settings/panes/bindings.h"
#include "settings/panes/controls.h"
#include "settings/row_builders.h"
#include "vyrn_ui/theme.h"
#include "vyrn_ui/widget/dropdown.h"
#include "vyrn_ui/widget/toggle.h"

namespace settings::sections::power {

using panes::expect_binding;
using sysbridge::battery::ChargeCapabilityKind;
using vyrn_ui::WidgetPtr;
using vyrn_ui::widget::Dropdown;
using vyrn_ui::widget::ProgressBar;
using vyrn_ui::widget::Sparkline;
using vyrn_ui::widget::Text;
using vyrn_ui::widget::Toggle;

namespace {

// Turns the PowerModel's current state into the pane's widgets. power_cards clears the StatusLines
// and calls one builder per card; each builder collects rows in a vector and wraps them in a
// titled card. Controls show the applied value and are bound to the section's actions by name, so
// a builder itself changes nothing in the model. Message captions leave raw Text pointers in
// StatusLines, through which show later rewrites them without a new build. Those pointers own
// nothing and hold only as long as the widgets of that build live.
template <std::size_t N>
std::vector<std::string> texts(const std::array<std::string_view, N>& labels) {
    // The iterators select the range constructor, which makes an owning string from each view;
    // string_view does not convert to std::string implicitly.
    return {labels.begin(), labels.end()};
}

// Used for the dropdown rows that send a power choice. The action is set while d still holds the
// dropdown, since the row takes it over.
WidgetPtr bound_choice_row(std::string_view title, std::unique_ptr<Dropdown> d,
                           std::string_view action, const char* message) {
    d->on_action(expect_binding(bind_power_choice(action), message));
    return setting_row_with_gap(title, std::move(d));
}

// A caption kept for showing a status line in place.
WidgetPtr status_caption(const std::string& text, Text*& keep) {
    WidgetPtr line = caption_text(text);
    // Moving the WidgetPtr into a row or card does not move the widget, so the pointer stays good
    // after the return. If the caption were not a Text, the cast would give null, which show_line
    // accepts.
    keep = dynamic_cast<Text*>(line.get());
    return line;
}

const char* charge_cap_caption(const sysbridge::battery::ChargeCapability& cap) {
    switch (cap.kind) {
        case ChargeCapabilityKind::HardwareStopThreshold:
            return cap.start_threshold
                       ? "The battery stops charging at the cap; where it starts again is moved "
                         "only when a lower cap needs it."
                       : "The battery stops charging at the cap. A lower cap can reduce "
                         "long-term battery wear.";
        case ChargeCapabilityKind::ConservationMode:
            return "This laptop exposes a discrete conservation mode, so only its real hardware "
                   "choices are offered.";
        case ChargeCapabilityKind::PairedStartEndThresholds:
            return "The platform uses paired start/end thresholds; Vyrn preserves a safe charging "
                   "window.";
    }
    // A kind that no case names gets an empty caption.
    return "";
}

// Appends one of three forms: a plain "not supported" row without a capability, a read-only
// percentage when nothing can be chosen, or a dropdown with a caption on how the cap behaves.
void charge_cap_rows(const PowerModel& model, std::vector<WidgetPtr>& rows) {
    const auto& cap = model.capability();
    if (!cap) {
        rows.push_back(label_value_row("Charge cap", "Not supported by this hardware"));
        return;
    }
    // Stays empty when the supported list is empty, which leads to the read-only row below.
    std::optional<vyrn_actions::ActionBinding<std::string>> binding;
    if (!cap->supported_limits.empty())
        binding = bind_charge_cap(cap->supported_limits, cap->current_limit);
    if (!binding) {
        // The hardware reports a cap but offers no choice of it: shown, not offered.
        rows.push_back(label_value_row(
            "Charge cap", fmt::format("{}% · set by the hardware", cap->current_limit)));
        return;
    }
    std::vector<std::string> options;
    // Limits 60, 80 and 100 become "60%", "80%" and "100%". The sign has to stay:
    // charge_percent_from_text refuses text without it, and the model writes the current limit in
    // the same form.
    for (auto l : cap->supported_limits) options.push_back(fmt::format("{}%", l));
    auto d = panes::keyed_choice(std::move(options), std::string(control::kChargeLimit),
                                 "Charge cap", fmt::format("{}%", cap->current_limit));
    d->on_action(std::move(*binding));
    rows.push_back(setting_row_with_gap("Charge cap", std::move(d)));
    rows.push_back(caption_text(charge_cap_caption(*cap)));
}

// The order of the checks matters: still reading, battery state unknown, no battery, and last the
// full card. The first three return early and leave lines.charge null.
WidgetPtr battery_card(const PowerModel& model, StatusLines& lines) {
    std::vector<WidgetPtr> rows;
    // Comes first because, before a reading has arrived, an absent battery would be taken for a
    // device on AC power.
    if (model.reading_pending()) {
        rows.push_back(caption_text("Reading the battery…"));
        return boxed_card("Battery", section_column(std::move(rows)));
    }
    const auto& b = model.battery();
    // An absent battery has two meanings. When missing is kNoBattery, or is not set, the device
    // has none and the AC card below applies; with another text the battery could not be read, and
    // that text is shown as the reason.
    if (!b.present && b.missing && *b.missing != sysbridge::battery::kNoBattery) {
        // Not known: a battery may be there, so nothing is said about the power source.
        return unavailable_card("Battery unavailable", *b.missing,
                                "Charge, health and the charge cap are read from UPower (Debian: "
                                "upower); they appear here as soon as it answers. The settings "
                                "below keep working.");
    }
    if (!b.present) {
        rows.push_back(label_value_row("Source", "AC power"));
        rows.push_back(
            caption_text("This device has no battery — it runs on mains power, so charge and "
                         "battery-saver settings don't apply."));
        return boxed_card("Power source", section_column(std::move(rows)));
    }
    // The divisor is a double so the fraction survives: 73 gives 0.73.
    rows.push_back(ProgressBar::new_(b.percent / 100.0, "Battery charge"));
    rows.push_back(label_value_row("Charge", fmt::format("{}%", b.percent)));
    rows.push_back(label_value_row("Status", b.summary()));
    // Tests whether a count was reported, not its value, so a count of 0 still gets a row.
    if (b.cycles) rows.push_back(label_value_row("Charge cycles", std::to_string(*b.cycles)));
    if (auto health = b.health_percent()) {
        rows.push_back(label_value_row("Battery health", fmt::format("{}%", *health)));
        rows.push_back(caption_text(b.health_explanation()));
    } else {
        rows.push_back(label_value_row("Battery health", "Not reported by this device"));
    }
    // One sample makes no line, so chart and caption are left out together until there are two.
    if (model.history().size() >= 2) {
        std::vector<double> levels;
        levels.reserve(model.history().size());
        for (const auto& s : model.history()) levels.push_back(static_cast<float>(s.level));
        rows.push_back(Sparkline::new_(std::move(levels), 100.0,
                                       vyrn_ui::Theme::dark().palette().accent, 320, 56));
        rows.push_back(
            caption_text("Charge history · last 30 days · sampled at most every 15 minutes. "
                         "Device names and serial numbers are never stored."));
    }
    charge_cap_rows(model, rows);
    // lines.charge is set only here, so a message that first appears after this build has no
    // caption to be written to and needs a new tree.
    if (model.charge_message())
        rows.push_back(status_caption(*model.charge_message(), lines.charge));
    return boxed_card("Battery", section_column(std::move(rows)));
}

WidgetPtr devices_card(const PowerModel& model) {
    std::vector<WidgetPtr> rows;
    for (const auto& d : model.devices()) {
        // Any kind other than Ups is named "Battery".
        const char* kind = d.kind == sysbridge::battery::PowerDeviceKind::Ups ? "UPS" : "Battery";
        rows.push_back(label_value_row(d.label.value_or(d.name),
                                       fmt::format("{} · {}% · {}", kind, d.percent, d.detail)));
    }
    return boxed_card("Power devices", section_column(std::move(rows)));
}

WidgetPtr profile_card(const PowerModel& model, StatusLines& lines) {
    std::vector<WidgetPtr> rows;
    // Checked before the list, which is empty until a reading has been adopted and would otherwise
    // be reported as an unavailable service.
    if (model.reading_pending()) {
        rows.push_back(label_value_row("Profile", "Checking the power-profile service…"));
    } else if (!model.profiles().empty()) {
        // adopt_readings adds the active profile when the service's list lacks it. If the list
        // could not be read but Balanced is active, the dropdown therefore offers Balanced alone,
        // and the message below carries the error.
        std::vector<std::string> options;
        for (auto p : model.profiles()) options.push_back(profile_label(p));
        rows.push_back(bound_choice_row(
            "Profile",
            panes::keyed_choice(std::move(options), std::string(control::kProfile), "Power profile",
                                profile_label(model.active_profile())),
            "profile", "power profile action is part of the static resource contract"));
    } else {
        rows.push_back(label_value_row("Profile", "Power-profile service unavailable"));
    }
    rows.push_back(caption_text(
        "Only modes supported by this device are shown. Balanced trades performance for battery "
        "life; Power Saver favours runtime; Performance favours speed."));
    if (model.profile_message())
        rows.push_back(status_caption(*model.profile_message(), lines.profile));
    return boxed_card("Power profile", section_column(std::move(rows)));
}

// Needs no reading_pending branch: the values come from the stored preferences, not from the
// system reading.
WidgetPtr idle_card(const PowerModel& model, StatusLines& lines) {
    const PowerPrefs& p = model.prefs();
    // Const because both lists are used again: suspend by four dropdowns, screen by two. They
    // differ, as screen has "1 minute" while suspend has "45 minutes" and "1 hour".
    const auto suspend = texts(kSuspendDelays);
    const auto screen = texts(kScreenDelays);
    std::vector<WidgetPtr> rows;
    {
        auto t = Toggle::new_("Suspend when idle", std::string(control::kAutoSuspend));
        // The with_ calls change the toggle in place, so their result can be dropped and t used
        // on.
        t->with_id(std::string(control::kAutoSuspend)).with_value(p.auto_suspend);
        t->on_action(expect_binding(bind_power_toggle("auto_suspend"),
                                    "automatic-suspend action is part of the static resource "
                                    "contract"));
        rows.push_back(setting_row("Suspend when idle", std::move(t)));
    }
    rows.push_back(bound_choice_row(
        "Suspend after",
        panes::keyed_choice(suspend, std::string(control::kSuspend), "Suspend after",
                            suspend_timeout_label(p.suspend_minutes)),
        "suspend-after", "suspend action is part of the static resource contract"));
    rows.push_back(bound_choice_row(
        "Blank screen when idle",
        panes::keyed_choice(screen, std::string(control::kBlank), "Blank screen when idle",
                            blank_timeout_label(p.blank_minutes)),
        "blank-after", "blank action is part of the static resource contract"));
    rows.push_back(
        bound_choice_row("Lock after",
                         panes::keyed_choice(screen, std::string(control::kLock), "Lock after",
                                             lock_timeout_label(p.lock_minutes)),
                         "lock-after", "lock action is part of the static resource contract"));
    // The per-profile suspend choices go without a widget id of their own.
    rows.push_back(bound_choice_row(
        "Power Saver suspend",
        panes::choice(suspend, panes::ChoiceLook()
                                   .with_label("Power Saver suspend")
                                   .with_placeholder(suspend_timeout_label(p.saver_suspend_minutes))
                                   .with_key(std::string(control::kSaverSuspend))),
        "saver-suspend", "saver suspend action is part of the static resource contract"));
    // The key is the one seed_settings fills and take_operation writes for a suspend operation
    // whose profile is "balanced", so the control and handed-over operations share one value.
    rows.push_back(bound_choice_row(
        "Balanced suspend",
        panes::choice(suspend,
                      panes::ChoiceLook()
                          .with_label("Balanced suspend")
                          .with_placeholder(suspend_timeout_label(p.balanced_suspend_minutes))
                          .with_key(std::string(control::kBalancedSuspend))),
        "balanced-suspend", "balanced suspend action is part of the static resource contract"));
    rows.push_back(bound_choice_row(
        "Performance suspend",
        panes::choice(suspend,
                      panes::ChoiceLook()
                          .with_label("Performance suspend")
                          .with_placeholder(suspend_timeout_label(p.performance_suspend_minutes))
                          .with_key(std::string(control::kPerformanceSuspend))),
        "performance-suspend",
        "performance suspend action is part of the static resource contract"));
    rows.push_back(
        caption_text("Each power profile suspends after its own idle time; the profile in use "
                     "decides."));
    if (model.idle_message()) rows.push_back(status_caption(*model.idle_message(), lines.idle));
    return boxed_card("Automatic power saving", section_column(std::move(rows)));
}

WidgetPtr behaviour_card(const PowerModel& model, StatusLines& lines) {
    const PowerPrefs& p = model.prefs();
    std::vector<WidgetPtr> rows;
    rows.push_back(bound_choice_row(
        "When the lid is closed",
        panes::keyed_choice(action_choice_labels(), std::string(control::kLid),
                            "When the lid is closed", power_action_label(p.lid_close_action)),
        "lid", "lid action is part of the static resource contract"));
    rows.push_back(bound_choice_row(
        "When the power key is pressed",
        panes::keyed_choice(action_choice_labels(), std::string(control::kPowerKey),
                            "When the power key is pressed",
                            power_action_label(p.power_key_action)),
        "power_key", "power-key action is part of the static resource contract"));
    rows.push_back(bound_choice_row(
        "When the battery is critically low",
        panes::keyed_choice(action_choice_labels(), std::string(control::kCritical),
                            "When the battery is critically low",
                            power_action_label(p.critical_action)),
        "critical", "critical action is part of the static resource contract"));
    // With stored values of 20 and 5 this reads "You'll be warned at 20% and this action runs at
    // 5%."
    rows.push_back(caption_text(fmt::format("You'll be warned at {}% and this action runs at {}%.",
                                            p.low_battery_percent, p.critical_battery_percent)));
    if (model.action_message())
        rows.push_back(status_caption(*model.action_message(), lines.action));
    return boxed_card("Power behaviour", section_column(std::move(rows)));
}

// Does nothing when the tree has no such caption or the model has no message, and skips set_text
// when the text is unchanged. A message that was cleared leaves the old text standing;
// PowerModel::structure_key includes whether each message exists, so that case shows as a changed
// structure.
void show_line(Text* text, const std::optional<std::string>& line) {
    if (text && line && text->text() != *line) text->set_text(*line);
}

}  // namespace

// Must not run after the widgets of the last power_cards call are gone, as the four pointers would
// then dangle.
void StatusLines::show(const PowerModel& model) {
    show_line(profile, model.profile_message());
    show_line(charge, model.charge_message());
    show_line(idle, model.idle_message());
    show_line(action, model.action_message());
}

std::vector<WidgetPtr> power_cards(const PowerModel& model, StatusLines& lines) {
    // Clears pointers into the previous tree first. A builder sets its pointer only when it adds a
    // caption, so without this an old one would remain where the new tree has none.
    lines = StatusLines{};
    std::vector<WidgetPtr> cards;
    cards.push_back(battery_card(model, lines));
    if (model.devices().size() >= 2) cards.push_back(devices_card(model));
    cards.push_back(profile_card(model, lines));
    cards.push_back(idle_card(model, lines));
    cards.push_back(behaviour_card(model, lines));
    return cards;
}

}  // namespace settings::sections::power
