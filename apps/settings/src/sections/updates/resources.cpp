// The Updates section: automatic updates, the update commands, the schedule and the metered
// network policy.
#include "sections/updates/resources.h"

#include <string>
#include <utility>
#include <vector>

#include "resources/device_common.h"
#include "sections/updates/choices.h"
#include "sections/updates/operation.h"

namespace settings::sections::updates {

using namespace device_sections;

namespace {

// Given to each action below except review-rollback, which passes none.
const std::vector<std::string> kUpdateTags{"device-local", "system-update"};

}  // namespace

// Builds the resource afresh on each call. The bind functions below call it too, so the pane's
// controls are bound to the same definitions that are published.
vyrn_actions::Resource updates_section_resource() {
    Resource r("settings.section:updates", "settings.section", "Updates");
    // with_action is called on the moved resource, so its result has to be assigned back before
    // `r` is used again.
    r = std::move(r).with_action(switch_action<UpdateOperation>(
        "automatic", "Set automatic updates",
        [](bool on) { return UpdateOperation::SetAutomatic{on}; }, kUpdateTags));

    using U = UpdateOperation;
    // One row per command that carries no argument. The operation is stored complete, so the loop
    // needs no case of its own for any command.
    struct Command {
        const char* id;
        const char* title;
        UpdateOperation op;
        bool destructive;
    };
    const Command commands[] = {
        {"check", "Check for updates", U::Check{}, false},
        {"restart", "Restart into staged update", U::Restart{}, true},
        {"rollback", "Roll back to previous image", U::Rollback{}, true},
        {"refresh-firmware", "Refresh firmware updates", U::RefreshFirmware{}, false},
        {"install-firmware", "Install firmware updates", U::InstallFirmware{}, true},
    };
    for (const auto& c : commands) {
        auto spec = fixed_action(c.id, c.title, c.op, true, kUpdateTags);
        // Restart, rollback and install-firmware go through destructive(); check and
        // refresh-firmware are added as they are. Only one arm runs, so `spec` is moved once.
        add(r, c.destructive ? destructive(std::move(spec)) : std::move(spec));
    }
    // Opens a review in the pane; it changes nothing by itself.
    add(r, fixed_action("review-rollback", "Review rollback", UpdateOperation(U::ReviewRollback{}),
                        std::nullopt, std::nullopt));

    // The choices offered come from kSchedules, the list validate_operation also tests against, so
    // a schedule added there is both offered and accepted.
    r = std::move(r).with_action(op_action<UpdateOperation>(
        "schedule", "Set update schedule", kChoiceDescription,
        choice_param(resources::choice_texts(kSchedules)),
        [](const ActionArgs& a) { return UpdateOperation::SetSchedule{choice_text(a)}; },
        kUpdateTags));
    r = std::move(r).with_action(switch_action<UpdateOperation>(
        "metered", "Set metered-network update policy",
        [](bool on) { return UpdateOperation::SetMetered{on}; }, kUpdateTags));
    return r;
}

// The section resource is built for this one lookup and dropped when the statement ends.
std::optional<vyrn_actions::ActionBinding<bool>> bind_updates_toggle(std::string_view action_id) {
    return bind_named_value<bool>(updates_section_resource(), action_id, "value");
}

std::optional<vyrn_actions::ActionBinding<vyrn_actions::Unit>> bind_updates_action(
    std::string_view action_id) {
    return bind_unit_action(updates_section_resource(), action_id);
}

// Takes no id because the section has a single choice action, "schedule".
std::optional<vyrn_actions::ActionBinding<std::string>> bind_update_schedule_choice() {
    return bind_named_value<std::string>(updates_section_resource(), "schedule", "choice");
}

}  // namespace settings::sections::updates
