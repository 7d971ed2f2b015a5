// The Updates pane's cards: what went wrong (or right), the overview, software updates, device
// firmware and its history, the details with the update settings, recovery health, rollback and
// how updates work. Every button writes its trigger and invokes its action of the section.

#include "sections/updates/cards.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string>
#include <utility>
#include <vector>

#include "operations/checks.h"
#include "sections/updates/choices.h"
#include "sections/updates/resources.h"
#include "settings/panes/bindings.h"
#include "settings/row_builders.h"
#include "vyrn_ui/layout.h"
#include "vyrn_ui/text.h"
#include "vyrn_ui/widget/button.h"
#include "vyrn_ui/widget/containers.h"
#include "vyrn_ui/widget/display.h"
#include "vyrn_ui/widget/dropdown.h"
#include "vyrn_ui/widget/toggle.h"

namespace settings::sections::updates {

using checks::overloaded;
using panes::expect_binding;
using vyrn_ui::WidgetPtr;
using vyrn_ui::widget::Button;
using vyrn_ui::widget::ButtonVariant;
using vyrn_ui::widget::Container;
using vyrn_ui::widget::Dropdown;
using vyrn_ui::widget::Form;
using vyrn_ui::widget::ProgressBar;
using vyrn_ui::widget::Row;
using vyrn_ui::widget::Spacer;
using vyrn_ui::widget::Text;
using vyrn_ui::widget::Toggle;

namespace {

// Limits the history card to the first eight entries, in the order the list gives them.
constexpr std::size_t kHistoryShown = 8;

// The section's bindings, looked up once: the resource is the same for every build.
struct Bindings {
    // Action names with their bindings, searched in turn by unit_binding. The vector is not
    // changed once built, so the references handed out stay valid for the rest of the run.
    std::vector<std::pair<std::string, vyrn_actions::UnitBinding>> units;
    vyrn_actions::ActionBinding<bool> automatic;
    vyrn_actions::ActionBinding<bool> metered;
    vyrn_actions::ActionBinding<std::string> schedule;
};

const Bindings& bindings() {
    // Built at the first call, not at program start, and only once even when calls coincide, as
    // C++ guarantees for a local static.
    static const Bindings b = [] {
        Bindings out{
            {},
            expect_binding(bind_updates_toggle("automatic"),
                           "automatic updates are part of the static resource contract"),
            expect_binding(bind_updates_toggle("metered"),
                           "metered update policy is part of the static resource contract"),
            expect_binding(bind_update_schedule_choice(),
                           "update schedule is part of the static resource contract")};
        // A new button with a plain action needs its name in this list; otherwise unit_binding
        // aborts when the card that uses it is built.
        for (const char* action : {"check", "restart", "review-rollback", "rollback",
                                   "refresh-firmware", "install-firmware"}) {
            // Held in a local because expect_binding is given a bare pointer into it.
            const std::string message = fmt::format("Updates action {} must be published", action);
            out.units.emplace_back(action,
                                   expect_binding(bind_updates_action(action), message.c_str()));
        }
        return out;
    }();
    return b;
}

const vyrn_actions::UnitBinding& unit_binding(std::string_view action) {
    for (const auto& [name, binding] : bindings().units)
        if (name == action) return binding;
    // The length is passed along because a string_view need not end in a null character. A name
    // missing from the list is a mistake in the code, so the program stops here rather than show a
    // button that does nothing.
    std::fprintf(stderr, "Updates action %.*s must be published\n", int(action.size()),
                 action.data());
    std::abort();
}

// A button in a row of its own, followed by a spacer.
WidgetPtr button_row(std::string_view id, std::string label, std::string_view action,
                     std::string_view key, bool busy = false,
                     ButtonVariant look = ButtonVariant::Standard) {
    // `key` is the trigger the button writes and `action` the name it is bound under; they are
    // separate names. `busy` only disables the button, so callers choose the label for the running
    // state themselves.
    auto b = Button::new_(std::string(id), std::move(label), std::string(key));
    b->with_variant(look).with_enabled(!busy);
    b->on_action(unit_binding(action));
    auto row = Row::new_();
    row->push(std::move(b)).push(Spacer::fill());
    return row;
}

WidgetPtr text_line(std::string_view text) { return sized_text(text, kLabelTextSize); }

// A button that only writes its trigger: it opens or closes a question in the window, which
// no outside caller needs.
std::unique_ptr<Button> trigger_button(std::string_view id, std::string label,
                                       std::string_view key) {
    return Button::new_(std::string(id), std::move(label), std::string(key));
}

// A confirmation's rows as a form whose Escape presses its Cancel. The Cancel takes the focus
// when the question opens: a second Enter must not be the one that cannot be undone.
WidgetPtr question(std::vector<WidgetPtr> rows, WidgetPtr confirm, std::string_view cancel_id,
                   std::string_view cancel_key) {
    auto cancel = trigger_button(cancel_id, "Cancel", cancel_key);
    cancel->with_autofocus();
    auto buttons = Row::new_();
    buttons->with_spacing(8);
    buttons->push(std::move(confirm)).push(std::move(cancel)).push(Spacer::fill());
    // The buttons go in as the last row, so the caller's rows read as the question above them.
    rows.push_back(std::move(buttons));
    auto form = Form::new_(section_column(std::move(rows)));
    // This has to be the id given to the Cancel button above, since the form finds the button to
    // press by it.
    form->with_cancel(std::string(cancel_id));
    return form;
}

// The question before a restart, where its button was pressed.
WidgetPtr restart_question(const UpdatesModel& m, std::string_view confirm_id) {
    // While the restart call runs, the confirm button changes its label and is disabled, so it
    // cannot be sent twice. The confirm id is a parameter because two cards can ask this question,
    // though both write the same trigger. The Cancel id can be fixed, since the model holds one
    // open question at a time and only the card it names shows it.
    const bool restarting = m.call_in_flight() == "restart";
    auto confirm = Button::new_(std::string(confirm_id), restarting ? "Restarting…" : "Restart now",
                                std::string(control::kRestart));
    confirm->with_variant(ButtonVariant::Destructive).with_enabled(!restarting);
    confirm->on_action(unit_binding("restart"));
    std::vector<WidgetPtr> rows;
    rows.push_back(text_line("Restart this computer now?"));
    rows.push_back(caption_text(
        "Every open program is closed. Work not saved in other programs is lost: save it "
        "first."));
    return question(std::move(rows), std::move(confirm), "settings.updates.restart.cancel",
                    control::kRestartCancel);
}

// The restart button of a card: it asks first.
WidgetPtr restart_button(std::string_view id, std::string label, std::string_view ask_key) {
    // No action is bound here. The press only writes `ask_key`; the restart itself belongs to the
    // confirm button of restart_question.
    auto b = trigger_button(id, std::move(label), ask_key);
    b->with_variant(ButtonVariant::Primary);
    auto row = Row::new_();
    row->push(std::move(b)).push(Spacer::fill());
    return row;
}

// The status card keeps its place, and the room of two lines, while there is nothing to tell:
// an outcome arriving never moves the cards below it, where the person pressed.
WidgetPtr status_card(const UpdatesModel& m, Text*& status) {
    // `status` is set only when there is an outcome to tell. With a progress line or the
    // placeholder it keeps the null that updates_tree gave it, so the caller must test it before
    // use.
    std::string_view title = "Update status";
    WidgetPtr line;
    if (const auto& told = m.status_line()) {
        title = m.status_is_failure() ? "That did not work" : "Done";
        line = text_line(*told);
        // A pointer that does not own the line, taken before the line moves into its container.
        // The move hands over ownership but leaves the widget where it is, so the pointer is good
        // as long as the built tree lives.
        status = dynamic_cast<Text*>(line.get());
    } else {
        // Reached only without an outcome to tell. When a check and a firmware refresh run
        // together, the check is named.
        line = text_line(m.checking() ? "Checking for updates…"
                         : m.refreshing_firmware()
                             ? "Checking device firmware…"
                             : "The outcome of a check or an installation appears here.");
    }
    auto room = Container::with_child(std::move(line));
    vyrn_ui::layout::Style s;
    s.direction = vyrn_ui::layout::Direction::Column;
    // Stretch gives the line the full width of the card.
    s.align_items = vyrn_ui::layout::Align::Stretch;
    // The line height is a factor of the text size: at a factor of 1.5 and a size of 14, two lines
    // would make 42 points. As a minimum it still lets a longer message grow the card.
    s.min_height =
        vyrn_ui::layout::Dimension::points(2 * vyrn_ui::TextStyle{}.line_height * kLabelTextSize);
    room->with_style(s);
    return boxed_card(title, std::move(room));
}

WidgetPtr overview_card(const UpdatesModel& m) {
    std::vector<WidgetPtr> rows;
    // Unavailability is tested before the staged image, so a machine without image updates is not
    // told that nothing is staged.
    rows.push_back(label_value_row("Operating system",
                                   m.image_unavailable() ? "Image updates not available"
                                   : m.os_image().staged ? "Update staged · restart required"
                                                         : "No staged update"));
    // When the firmware list could not be read, the row is left out here; firmware_card gives the
    // error and a way to try again.
    if (const auto& fw = m.firmware_updates())
        rows.push_back(
            label_value_row("Device firmware", fw->empty() ? "Up to date" : "Updates available"));
    return boxed_card("Update overview", section_column(std::move(rows)));
}

// Without systemd and bootc: what is missing and what still works, and no control that would
// only fail.
WidgetPtr unavailable_software_card(const std::string& missing) {
    std::vector<WidgetPtr> rows;
    // `missing` is a clause without a full stop, such as "bootc is not installed", and the
    // sentence is closed here.
    rows.push_back(
        text_line(fmt::format("System image updates are not available here: {}.", missing)));
    rows.push_back(caption_text(
        "Checking for a new system image, restarting into it and rolling back need systemd and "
        "bootc. Update this system with its own software tools; device firmware below and the "
        "rest of Settings still work."));
    return boxed_card("Software updates", section_column(std::move(rows)));
}

WidgetPtr unavailable_details_card(const UpdatesModel& m) {
    std::vector<WidgetPtr> rows;
    // The system's name is the one detail kept here: it is read from the os-release file and needs
    // neither systemd nor bootc.
    rows.push_back(label_value_row("Current version", m.os_image().os_name));
    return boxed_card("Details", section_column(std::move(rows)));
}

// The software card asks for a check and tells its answer. Its headline, its caption and its
// row of buttons each keep one line whatever the check finds, so the button pressed stays under
// the pointer: the restart button joins the row when an image is staged, after the check.
WidgetPtr software_card(const UpdatesModel& m) {
    const auto& staged = m.os_image().staged;
    std::vector<WidgetPtr> rows;
    // Staged is tested first, so an image that was staged without a check made from this pane is
    // still announced.
    if (staged) {
        rows.push_back(text_line("Update ready: " + *staged));
        rows.push_back(caption_text("Restart to apply the staged image."));
    } else if (m.prefs().last_checked == UpdatePrefs{}.last_checked) {
        // Up to date is only known once a check has run.
        rows.push_back(text_line("Not checked yet."));
        rows.push_back(caption_text("Find out whether a newer system image is ready."));
    } else {
        rows.push_back(text_line("Your system is up to date."));
        rows.push_back(caption_text("Last checked " + m.prefs().last_checked + "."));
    }
    auto check = Button::new_("settings.updates.check",
                              m.checking() ? "Checking for updates…" : "Check for updates",
                              std::string(control::kCheck));
    // Disabled while the check runs, so that a second update is not asked for on top of the first.
    check->with_enabled(!m.checking());
    check->on_action(unit_binding("check"));
    auto buttons = Row::new_();
    buttons->with_spacing(12);
    buttons->push(std::move(check));
    const bool asking = m.restart_question() == RestartQuestion::Software;
    // While its question is open, the restart button gives way to it, so there are not two ways to
    // restart in one card.
    if (staged && !asking) {
        auto restart =
            trigger_button("settings.updates.restart", "Restart & update", control::kRestartAsk);
        restart->with_variant(ButtonVariant::Primary);
        buttons->push(std::move(restart));
    }
    // What the check found, beside its button, in a place kept while empty.
    auto answer = Text::new_(m.check_answer().value_or(""));
    answer->with_size(kCaptionTextSize);
    buttons->push(std::move(answer)).push(Spacer::fill());
    rows.push_back(std::move(buttons));
    // The question needs a staged image as well as the open state: if the image is no longer
    // staged, the question goes away with it. It sits below the row of buttons, so the check
    // button does not move when it opens.
    if (staged && asking) rows.push_back(restart_question(m, "settings.updates.restart.confirm"));
    return boxed_card("Software updates", section_column(std::move(rows)));
}

WidgetPtr restart_now(const UpdatesModel& m) {
    // Only a question opened from this card replaces the button. One opened from the software card
    // leaves the button here as it is.
    if (m.restart_question() == RestartQuestion::Firmware)
        return restart_question(m, "settings.updates.firmware.restart.confirm");
    return restart_button("settings.updates.firmware.restart", "Restart now",
                          control::kFirmwareRestartAsk);
}

// From 1.2 to 1.3 gives "1.2 → 1.3", and a new version alone gives "Update to 1.3". Without a new
// version the text stays general, even if the current one is known.
std::string update_value(const FirmwareUpdate& u) {
    if (u.current_version && u.new_version)
        return fmt::format("{} → {}", *u.current_version, *u.new_version);
    if (u.new_version) return "Update to " + *u.new_version;
    return "Update available";
}

WidgetPtr firmware_card(const UpdatesModel& m) {
    // No firmware service at all is a different case from a query that failed: here the card
    // offers no button, while the failed query below offers "Try again". Returning first also
    // leaves the list unread.
    if (m.firmware_unavailable())
        return unavailable_card("Device firmware unavailable", *m.firmware_unavailable(),
                                "Firmware updates are found and installed by fwupd (Debian: "
                                "fwupd). Operating system updates do not need it.");
    std::vector<WidgetPtr> rows;
    const auto& fw = m.firmware_updates();
    const bool refreshing = m.refreshing_firmware();
    if (!fw) {
        rows.push_back(label_value_row("Status", "Firmware inventory could not be queried"));
        rows.push_back(caption_text("fwupd reported: " + fw.error()));
        // The same id, trigger and action as the "Check firmware" button further down; only the
        // label tells that this is a retry. The two sit in branches that exclude each other, so
        // the id appears once.
        rows.push_back(button_row("settings.updates.firmware.refresh",
                                  refreshing ? "Refreshing…" : "Try again", "refresh-firmware",
                                  control::kRefreshFirmware, refreshing));
    } else if (fw->empty()) {
        rows.push_back(label_value_row("Status", "Device firmware is up to date"));
        // After an installation the list may be empty because nothing is left to offer, while the
        // new firmware still waits for a restart. The install state has to be asked as well, or
        // that would be lost behind "up to date". get_if gives null in the other states.
        auto* done = std::get_if<InstallFinished>(&m.firmware_install());
        if (done && done->restart_required) {
            rows.push_back(label_value_row("Activation", "Restart required"));
            // The restart takes the place of the check button, which comes back once no restart is
            // pending.
            rows.push_back(restart_now(m));
        } else {
            rows.push_back(button_row("settings.updates.firmware.refresh",
                                      refreshing ? "Checking firmware…" : "Check firmware",
                                      "refresh-firmware", control::kRefreshFirmware, refreshing));
        }
    } else {
        // Two passes over the same list: first a row for each device with its versions, then the
        // longer texts below in the same order. That keeps the version rows together.
        for (const auto& u : *fw) rows.push_back(label_value_row(u.name, update_value(u)));
        for (const auto& u : *fw) {
            if (u.summary) rows.push_back(caption_text(*u.summary));
            if (!u.requirements.empty())
                rows.push_back(caption_text(
                    fmt::format("Before installing: {}", fmt::join(u.requirements, ", "))));
        }
        rows.push_back(caption_text(
            "Firmware is checked before it is installed. Keep the device connected and do not "
            "suspend it while it installs."));
        // Exactly one of the three handlers runs. They take concrete types, so a new install state
        // without a handler here does not compile.
        std::visit(overloaded{
                       [&](const InstallIdle&) {
                           // The install button is disabled during a refresh, because the list it
                           // would act on is being read again.
                           rows.push_back(button_row(
                               "settings.updates.firmware.install", "Install firmware upgrades",
                               "install-firmware", control::kInstallFirmware, refreshing));
                       },
                       [&](const InstallInProgress& p) {
                           // The bar takes a fraction: 45 percent becomes 0.45. Dividing by 100.0
                           // and not 100 keeps a whole-number percent from being cut down to 0.
                           rows.push_back(ProgressBar::new_(p.percent / 100.0));
                           rows.push_back(label_value_row("Installing", p.label));
                       },
                       [&](const InstallFinished& f) {
                           // Seen when the list still holds entries after an installation; with an
                           // empty list, the branch above tells about the restart. No install
                           // button is shown in this state.
                           rows.push_back(label_value_row(
                               "Installation", f.restart_required ? "Installed · restart required"
                                                                  : "Installed successfully"));
                           if (f.restart_required) rows.push_back(restart_now(m));
                       },
                   },
                   m.firmware_install());
    }
    // What went wrong, beside the button that asked: the status card is far above.
    if (const auto said = m.firmware_failure()) rows.push_back(caption_text(*said));
    return boxed_card("Device firmware", section_column(std::move(rows)));
}

// With old version 1.2, new version 1.3 and state "Success" this gives "1.2 → 1.3 · Success". An
// old version alone is not shown; the state is told in every case, so a failed attempt does not
// read as an installed one.
std::string history_value(const FirmwareHistoryEntry& h) {
    if (h.old_version && h.new_version)
        return fmt::format("{} → {} · {}", *h.old_version, *h.new_version, h.state);
    if (h.new_version) return fmt::format("{} · {}", *h.new_version, h.state);
    return h.state;
}

// updates_tree calls this only with a list that was read and is not empty; an empty one would give
// a card with a title and no rows.
WidgetPtr history_card(const std::vector<FirmwareHistoryEntry>& history) {
    std::vector<WidgetPtr> rows;
    for (std::size_t i = 0; i < history.size() && i < kHistoryShown; ++i) {
        const auto& h = history[i];
        rows.push_back(label_value_row(h.name, history_value(h)));
        if (h.error) rows.push_back(caption_text("fwupd error: " + *h.error));
    }
    return boxed_card("Firmware history", section_column(std::move(rows)));
}

WidgetPtr details_card(const UpdatesModel& m) {
    const Bindings& b = bindings();
    std::vector<WidgetPtr> rows;
    rows.push_back(label_value_row("Current version", m.os_image().os_name));
    rows.push_back(label_value_row("Last checked", m.prefs().last_checked));
    rows.push_back(label_value_row("Release channel", "Follows the installed system image"));
    // Asks whether the timer's state is known, not whether it is on: a timer that is off still
    // gets its toggle. Each of the three settings below follows this pattern, so one that cannot
    // be read becomes a plain text row and leaves the other two usable.
    if (!m.automatic_timer()) {
        rows.push_back(label_value_row("Automatic updates", "unavailable on this machine"));
    } else {
        // The toggle is given the key it is tied to, not the state tested above.
        auto t = Toggle::new_("Automatic updates", std::string(control::kAuto));
        t->with_id("settings.updates.auto");
        t->on_action(b.automatic);
        rows.push_back(setting_row("Automatic updates", std::move(t)));
    }
    if (!m.schedule()) {
        rows.push_back(label_value_row("Download schedule", "unavailable on this machine"));
    } else {
        // The choices are copied from kSchedules. The system backend refuses a label that
        // schedule_action does not know, so the list has to stay within those labels.
        auto d =
            Dropdown::new_({kSchedules.begin(), kSchedules.end()}, std::string(control::kSchedule));
        // The schedule in force is passed as the placeholder. Reading it through the optional is
        // sound only in this branch, after the test above.
        d->with_label("Download schedule").with_placeholder(*m.schedule());
        d->on_action(b.schedule);
        rows.push_back(setting_row_with_gap("Download schedule", std::move(d)));
    }
    if (!m.metered_allowed()) {
        rows.push_back(label_value_row("Metered connections", "policy service is unavailable"));
    } else {
        auto t = Toggle::new_("Download on metered connections", std::string(control::kMetered));
        t->with_id("settings.updates.metered");
        t->on_action(b.metered);
        rows.push_back(setting_row("Download on metered connections", std::move(t)));
    }
    return boxed_card("Details", section_column(std::move(rows)));
}

WidgetPtr health_card(const UpdatesModel& m) {
    const auto& h = m.health();
    std::vector<WidgetPtr> rows;
    // probe_update_health sets `protection` on every path, so "Not reported" is for a health value
    // that did not get one from it.
    rows.push_back(label_value_row("Rollback health", h.protection.value_or("Not reported")));
    rows.push_back(label_value_row(
        "Release notes",
        h.release_notes.value_or("The image does not publish a documentation URL")));
    if (h.history.empty())
        rows.push_back(caption_text("No update history has been recorded on this computer yet."));
    // No limit is needed here: on the real system journalctl is asked for six lines, and
    // journal_history has already cut long ones and dropped blank ones.
    for (const auto& line : h.history) rows.push_back(caption_text(line));
    return boxed_card("History & recovery health", section_column(std::move(rows)));
}

// Three states: no previous image, an image to offer, and the question. Rolling back takes two
// presses: "review-rollback" leads to the question, and only the confirm button there is bound to
// "rollback".
WidgetPtr rollback_card(const UpdatesModel& m) {
    std::vector<WidgetPtr> rows;
    const auto& image = m.rollback_image();
    // Tested before the confirming state, so a question that is open when the image goes away
    // closes instead of naming nothing. The branches below rely on this when they read the image.
    if (!image) {
        rows.push_back(text_line("There is no previous image on this machine yet."));
        rows.push_back(caption_text(
            "One appears after the first update. Until then the only way back is a reinstall, "
            "which is why this says so instead of showing a control that would fail."));
    } else if (!m.rollback_confirming()) {
        rows.push_back(text_line("Previous image: " + *image));
        rows.push_back(caption_text(
            "Rolling back makes the previous image the one this machine boots. Nothing is "
            "deleted — the image you are on now stays on the disk and in the boot menu."));
        // Unlike the restart buttons, which only write a trigger, this first step is a published
        // action, so it goes through button_row and its binding.
        rows.push_back(button_row("settings.updates.rollback", "Roll back…", "review-rollback",
                                  control::kReview));
    } else {
        rows.push_back(text_line(fmt::format("Roll back to {}?", *image)));
        rows.push_back(caption_text(
            "The system image reverts — its programs, the desktop, the apps that ship with it."));
        rows.push_back(caption_text(
            "Your files and app data do NOT revert. Workspaces, documents, keys and downloads "
            "are shared by every image on this disk, so a rollback neither restores them nor "
            "loses them."));
        rows.push_back(caption_text(
            "Apps you installed yourself do NOT revert either, and one built for a newer system "
            "can stop launching until you reinstall it or roll forward again."));
        // While the rollback runs, the confirm button is disabled and says so; the system backend
        // can wait up to 300 seconds for it.
        const bool rolling = m.call_in_flight() == "rollback";
        auto confirm = Button::new_("settings.updates.rollback.confirm",
                                    rolling ? "Rolling back…" : "Roll back and restart later",
                                    std::string(control::kRollback));
        confirm->with_variant(ButtonVariant::Destructive).with_enabled(!rolling);
        confirm->on_action(unit_binding("rollback"));
        std::vector<WidgetPtr> question_rows;
        // The rows become part of the form, so that Escape works for the question as a whole.
        // Moving them leaves empty pointers behind, and the clear() after the loop must come
        // before the form is pushed, or those would stay in the card as children.
        for (auto& r : rows) question_rows.push_back(std::move(r));
        rows.clear();
        rows.push_back(question(std::move(question_rows), std::move(confirm),
                                "settings.updates.rollback.cancel", control::kRollbackCancel));
    }
    // How it went, beside the button: the status card is far above.
    if (const auto said = m.rollback_outcome()) rows.push_back(caption_text(*said));
    return boxed_card("Go back to the previous image", section_column(std::move(rows)));
}

// Takes no model, since its text does not depend on state. updates_tree shows it only where image
// updates are available, because it speaks of staged images and the boot menu.
WidgetPtr how_card() {
    std::vector<WidgetPtr> rows;
    rows.push_back(caption_text(
        "Vyrn updates are atomic: a new image is staged and applied on restart, so an update "
        "never half-installs."));
    rows.push_back(caption_text(
        "If a new image fails to reach a login screen three times in a row, this machine goes "
        "back to the previous one by itself. If there is nothing to go back to, it starts in "
        "Repair Mode instead of leaving you at a black screen — choose it from the boot menu at "
        "any time."));
    return boxed_card("How updates work", section_column(std::move(rows)));
}

}  // namespace

WidgetPtr updates_tree(const UpdatesModel& m, Text*& status) {
    // Cleared before anything else: on the early return below no status line exists, and the
    // caller must not keep a pointer into a tree built earlier.
    status = nullptr;
    std::vector<WidgetPtr> cards;
    // Until the first read is done, the model's values say nothing about the machine. One card
    // stands in for all the others, so that nothing such as "No staged update" is claimed too
    // early.
    if (!m.loaded()) {
        cards.push_back(
            boxed_card("Update overview", caption_text("Reading this machine's update state…")));
        return section_column_wide(std::move(cards));
    }
    cards.push_back(status_card(m, status));
    cards.push_back(overview_card(m));
    // Without image updates, the settings, health, rollback and explanation cards are left out, as
    // they all depend on bootc or its units. The firmware cards stay, since they need neither.
    if (const auto& missing = m.image_unavailable()) {
        cards.push_back(unavailable_software_card(*missing));
        cards.push_back(firmware_card(m));
        // A history that could not be read and one that is empty both leave the card out. The
        // order of the test matters: the list may be looked into only once it is known to be
        // there.
        if (const auto& h = m.firmware_history(); h && !h->empty())
            cards.push_back(history_card(*h));
        cards.push_back(unavailable_details_card(m));
        return section_column_wide(std::move(cards));
    }
    // The status and overview cards are already in place above, so both forms of the pane start
    // alike and keep firmware directly after the software card.
    cards.push_back(software_card(m));
    cards.push_back(firmware_card(m));
    if (const auto& h = m.firmware_history(); h && !h->empty()) cards.push_back(history_card(*h));
    cards.push_back(details_card(m));
    cards.push_back(health_card(m));
    cards.push_back(rollback_card(m));
    cards.push_back(how_card());
    return section_column_wide(std::move(cards));
}

}  // namespace settings::sections::updates
