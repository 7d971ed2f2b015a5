// The one table of sections. Each row names what its section folder provides; nothing else in
// the shared code names a particular section's resource builder, pane or operation type.
#include "settings/section_registry.h"

#include <algorithm>
#include <utility>

#include "media/audio.hpp"
#include "sections/about/about.h"
#include "sections/accessibility/pane.h"
#include "sections/accessibility/resources.h"
#include "sections/agent_models/operation.h"
#include "sections/agent_models/pane.h"
#include "sections/agent_models/requests.h"
#include "sections/agent_models/resources.h"
#include "sections/appearance/model.h"
#include "sections/appearance/pane.h"
#include "sections/appearance/resources.h"
#include "sections/bluetooth/operation.h"
#include "sections/bluetooth/pane.h"
#include "sections/bluetooth/resources.h"
#include "sections/default_apps/model.h"
#include "sections/default_apps/pane.h"
#include "sections/default_apps/resources.h"
#include "sections/devices_sync/operation.h"
#include "sections/devices_sync/pane.h"
#include "sections/devices_sync/resources.h"
#include "sections/displays/operation.h"
#include "sections/displays/pane.h"
#include "sections/displays/resources.h"
#include "sections/external_accounts/operation.h"
#include "sections/external_accounts/pane.h"
#include "sections/external_accounts/requests.h"
#include "sections/external_accounts/resources.h"
#include "sections/keyboard_shortcuts/model.h"
#include "sections/keyboard_shortcuts/pane.h"
#include "sections/keyboard_shortcuts/resources.h"
#include "sections/mouse_keyboard/operation.h"
#include "sections/mouse_keyboard/pane.h"
#include "sections/mouse_keyboard/resources.h"
#include "sections/network/operation.h"
#include "sections/network/pane.h"
#include "sections/network/resources.h"
#include "sections/notifications/pane.h"
#include "sections/notifications/resources.h"
#include "sections/power/operation.h"
#include "sections/power/pane.h"
#include "sections/power/resources.h"
#include "sections/printers/operation.h"
#include "sections/printers/pane.h"
#include "sections/printers/resources.h"
#include "sections/privacy/pane.h"
#include "sections/region_formats/pane.h"
#include "sections/region_formats/resources.h"
#include "sections/sound/operation.h"
#include "sections/sound/pane.h"
#include "sections/sound/resources.h"
#include "sections/storage/operation.h"
#include "sections/storage/pane.h"
#include "sections/storage/resources.h"
#include "sections/time_date/operation.h"
#include "sections/time_date/pane.h"
#include "sections/time_date/resources.h"
#include "sections/updates/backend.h"
#include "sections/updates/operation.h"
#include "sections/updates/pane.h"
#include "sections/updates/requests.h"
#include "sections/updates/resources.h"
#include "sections/users/operation.h"
#include "sections/users/pane.h"
#include "sections/users/resources.h"
#include "settings/operations/operation.h"
#include "settings/pane_factory.h"
#include "settings/panes/service_gate.h"
#include "settings/resources/tree.h"
#include "settings/sections/section_settings.h"
#include "settings/settings_app.h"
#include "vyrn_rt/watchdog.h"

namespace settings {

using namespace std::chrono_literals;
using vyrn_actions::Resource;
using vyrn_ui::WidgetPtr;
using Duration = std::chrono::steady_clock::duration;

namespace {

// ---- Operations ---------------------------------------------------------------------------

template <DeviceLocalOperation Op>
std::expected<std::string, std::string> status_key_of(std::string_view payload) {
    auto op = decode_operation<Op>(payload);
    if (!op) return std::unexpected(std::move(op.error()));
    return operation_status_key(operation_type_name<Op>(), *op);
}

template <DeviceLocalOperation Op>
std::expected<RoutedOperation, vyrn_ui::StartError> route_to_pane(std::string_view payload) {
    auto op = decode_operation<Op>(payload);
    if (!op) return std::unexpected(vyrn_ui::StartError{op.error()});
    // A check that needs a kept read which is not current waits for it: the start is refused
    // as busy (the control road tries again, another program's request waits to be woken)
    // rather than judged on old facts.
    const auto unread = vyrn_rt::unread_notes();
    auto checked = validate_operation(*op);
    if (vyrn_rt::unread_notes() != unread)
        return std::unexpected(vyrn_ui::StartError{
            checked ? std::string("the device is being read") : checked.error(), true});
    if (!checked) return std::unexpected(vyrn_ui::StartError{checked.error()});
    const std::string_view variant = operation_variant_name(*op);
    return RoutedOperation{PaneOperation(std::move(*op)), variant};
}

template <DeviceLocalOperation Op>
constexpr OperationRow routed(Duration (*time_limit)(std::string_view) = nullptr) {
    return {operation_type_name<Op>(),
            OperationRoute::Pane,
            &status_key_of<Op>,
            &route_to_pane<Op>,
            nullptr,
            time_limit};
}

template <DeviceLocalOperation Op>
constexpr OperationRow applied(std::expected<RootApply, std::string> (*prepare)(std::string_view),
                               Duration (*time_limit)(std::string_view) = nullptr) {
    return {operation_type_name<Op>(),
            OperationRoute::Root,
            &status_key_of<Op>,
            nullptr,
            prepare,
            time_limit};
}

using Execute = vyrn_ui::ExecuteResult (*)(SettingsApp&, const vyrn_ui::ResourceOperationRequest&);

template <Operation Op>
constexpr OperationRow shell_request(Execute execute = nullptr) {
    OperationRow row{operation_type_name<Op>(), OperationRoute::Shell};
    row.execute = execute;
    return row;
}

// A shell request whose started form `start` carries out on a worker.
constexpr OperationRow started_on_worker(
    OperationRow row, vyrn_ui::StartResult (*start)(SettingsApp&, const vyrn_ui::OperationId&,
                                                    const vyrn_ui::ResourceOperationRequest&)) {
    row.start = start;
    return row;
}

// A device-local type whose effect-2 request the shell carries out and answers with `text`.
constexpr OperationRow with_request(OperationRow row, Execute execute, std::string_view text) {
    row.execute = execute;
    row.executed_text = text;
    return row;
}

// A time-date change may end after the person went to another section: that pane stays as it
// is (Time & Date reads everything when it is shown again).
constexpr OperationRow leaving_other_panes(OperationRow row) {
    row.leaves_other_panes = true;
    return row;
}

bool names_layout(const sections::mouse_keyboard::InputOperation& op) {
    return std::holds_alternative<sections::mouse_keyboard::InputOperation::SetActiveSource>(
        op.value);
}
bool names_layout(const sections::mouse_keyboard::KeyboardSourceOperation& op) {
    return std::holds_alternative<sections::mouse_keyboard::KeyboardSourceOperation::Add>(op.value);
}

// The input and keyboard-source operations change stored settings: applied at once.
template <class Op, AppliedOperation (*Apply)(const Op&, const std::vector<LayoutEntry>&)>
std::expected<RootApply, std::string> apply_with_layouts(std::string_view payload) {
    auto op = decode_operation<Op>(payload);
    if (!op) return std::unexpected(std::move(op.error()));
    RootApply apply;
    apply.variant = operation_variant_name(*op);
    // Only an operation that names a layout reads the catalogue, taken now on the window's
    // thread without waiting: before the first parse that notes the read unread and the start
    // waits for it as busy.
    std::shared_ptr<const std::vector<LayoutEntry>> catalog;
    if (names_layout(*op)) catalog = sections::mouse_keyboard::cached_keyboard_layout_catalog();
    if (!catalog) catalog = std::make_shared<const std::vector<LayoutEntry>>();
    apply.run = [op = std::move(*op), catalog = std::move(catalog)] { return Apply(op, *catalog); };
    return apply;
}

std::expected<RootApply, std::string> prepare_time_date(std::string_view payload) {
    auto op = decode_operation<sections::time_date::TimeDateOperation>(payload);
    if (!op) return std::unexpected(std::move(op.error()));
    RootApply apply;
    apply.variant = operation_variant_name(*op);
    apply.run = [op = *op] { return sections::time_date::apply_time_date_operation(op); };
    if (std::holds_alternative<sections::time_date::TimeDateOperation::SetHourCycle>(op->value)) {
        // The hour cycle is a field of the region formats: they show the file again.
        apply.reloads = Section::RegionFormats;
        return apply;
    }
    // Network time and the zone go to the time service, which may hold the call while it asks
    // the person to authorise the change.
    apply.off_thread = true;
    apply.worker_name = "settings-time-set";
    apply.failure = "the time service call failed: ";
    apply.running_text =
        std::holds_alternative<sections::time_date::TimeDateOperation::SetTimezone>(op->value)
            ? "changing the time zone\u2026"
            : "changing automatic time\u2026";
    return apply;
}

// ---- Time limits --------------------------------------------------------------------------

Duration bluetooth_limit(std::string_view variant) {
    return variant == "Pair" || variant == "Connect" ? Duration(2min) : Duration(30s);
}
// The check's own bound, with the reads that follow the update on top.
Duration updates_limit(std::string_view) {
    return std::chrono::seconds(sections::updates::kCheckBound) + 30s;
}
// The model manager's own bounds (1800 s to install or stage, 600 s to start, stop or remove),
// with room for the pane's first read of the service before it acts.
Duration agent_models_limit(std::string_view variant) {
    if (variant == "Install" || variant == "Retry") return 60min;
    if (variant == "StageAccelerator") return 31min;
    return 11min;
}
Duration storage_limit(std::string_view variant) {
    return variant == "CleanupCaches" || variant == "FreeSyncedFiles" ? Duration(10min)
                                                                      : Duration(30s);
}
Duration network_limit(std::string_view variant) {
    return variant == "RunDiagnostics" ? Duration(2min) : Duration(30s);
}
// The privileged apply may run 120 s after the administrator's prompt, and a change made
// meanwhile waits for one more apply.
Duration devices_sync_limit(std::string_view) { return 5min; }
// The time service may wait while the person authorises the change.
Duration time_date_limit(std::string_view variant) {
    return variant == "SetTimezone" || variant == "SetAutomaticTime" ? Duration(2min)
                                                                     : Duration(30s);
}

// ---- Resources ----------------------------------------------------------------------------

// The entry of a section whose builder reads nothing of the query.
template <Resource (*Build)()>
Resource reads_nothing(const resources::SectionInputs&) {
    return Build();
}

// ---- Panes --------------------------------------------------------------------------------

// A pane that carries out device-local operations takes the shell's inbox and status cells.
template <class Pane>
WidgetPtr with_cells(SettingsApp& app) {
    auto pane = Pane::new_();
    pane->with_operation_inbox(app.pane_inbox()).with_operation_status(app.operation_status());
    return pane;
}

// The section's personal settings, which the root widget keeps and the pane shares.
template <class Settings>
std::shared_ptr<Settings> settings_of(SettingsApp& app, Section section) {
    return std::dynamic_pointer_cast<Settings>(app.section_settings().find(section));
}

WidgetPtr sound_pane(SettingsApp& app) {
    // Every control of Sound needs PipeWire: its pane while it is there.
    auto build = [](std::optional<PaneInboxCell> inbox,
                    std::optional<OperationStatusCell> status) -> WidgetPtr {
        auto pane = sections::sound::AudioPane::new_();
        if (inbox) pane->with_operation_inbox(*inbox);
        if (status) pane->with_operation_status(*status);
        return pane;
    };
    auto gate = std::make_unique<panes::ServiceGatePane>(
        Section::Sound, "audio", [] { return media::audio::unavailable(); }, build,
        panes::ServiceGatePane::Texts{
            "Sound unavailable",
            "Output and input devices, volumes and what is playing come from PipeWire. "
            "Install or start PipeWire and WirePlumber (Debian: pipewire-audio); this "
            "page shows them as soon as PipeWire answers."});
    gate->with_operation_inbox(app.pane_inbox()).with_operation_status(app.operation_status());
    return gate;
}

// Mouse & Keyboard's operations are applied by the root widget, which then has the pane read
// them again; it holds the status cell while shown and shows the spelling settings.
WidgetPtr mouse_keyboard_pane(SettingsApp& app) {
    auto pane = sections::mouse_keyboard::MouseKeyboardPane::new_(
        app.section_settings().find(Section::MouseKeyboard));
    pane->with_operation_status(app.operation_status());
    return pane;
}

WidgetPtr region_pane(SettingsApp& app) {
    std::optional<double> left, right;
    if (auto* shell = app.shell()) {
        left = shell->content_left();
        right = shell->content_right();
    }
    auto pane = sections::region_formats::RegionPane::new_(
        settings_of<sections::region_formats::RegionSettings>(app, Section::RegionFormats));
    pane->with_available_width(region_available_width(left, right));
    return pane;
}

// The accounts pane checks an account before saving it; its deadline runs on the clock that
// times operations, which tests replace.
WidgetPtr accounts_pane(SettingsApp& app) {
    auto pane = sections::external_accounts::AccountsPane::new_(app.accounts_dir());
    const auto& cells = sections::external_accounts::account_cells(app);
    pane->with_account_slot(cells.request)
        .with_check_notice(cells.check_notice)
        .with_prober(app.account_prober())
        .with_clock([&app] { return app.operation_now(); });
    return pane;
}

// ---- The table ----------------------------------------------------------------------------

const SectionRow kRegistry[] = {
    {Section::Network,
     reads_nothing<sections::network::network_section_resource>,
     {},
     with_cells<sections::network::NetworkPane>,
     {routed<sections::network::NetworkOperation>(network_limit)}},
    {Section::Bluetooth,
     reads_nothing<sections::bluetooth::bluetooth_section_resource>,
     {"settings.bluetooth-device:"},
     with_cells<sections::bluetooth::BluetoothPane>,
     {routed<sections::bluetooth::BluetoothOperation>(bluetooth_limit)}},
    {Section::DevicesSync,
     reads_nothing<sections::devices_sync::devices_sync_section_resource>,
     {"settings.device-mesh-workspace:"},
     with_cells<sections::devices_sync::DeviceMeshPane>,
     {routed<sections::devices_sync::DeviceMeshOperation>(devices_sync_limit)}},
    // "settings.audio-device:" is left out on purpose: those nodes are reached through Sound.
    {Section::Sound,
     reads_nothing<sections::sound::sound_section_resource>,
     {"settings.audio-output:", "settings.audio-input:", "settings.audio-playback:",
      "settings.audio-recording:"},
     sound_pane,
     {routed<sections::sound::AudioOperation>()}},
    {Section::Displays,
     reads_nothing<settings::sections::displays::displays_section_resource>,
     {"settings.display-output:"},
     with_cells<sections::displays::DisplayPane>,
     {routed<sections::displays::DisplayOperation>()}},
    {Section::MouseKeyboard,
     sections::mouse_keyboard::mouse_keyboard_section_resource,
     {"settings.input-source:"},
     mouse_keyboard_pane,
     {applied<sections::mouse_keyboard::InputOperation>(
          apply_with_layouts<sections::mouse_keyboard::InputOperation,
                             sections::mouse_keyboard::apply_input_operation>),
      applied<sections::mouse_keyboard::KeyboardSourceOperation>(
          apply_with_layouts<sections::mouse_keyboard::KeyboardSourceOperation,
                             sections::mouse_keyboard::apply_keyboard_source_operation>)},
     sections::mouse_keyboard::text_assistance_settings,
     0.0,
     sections::mouse_keyboard::start_layout_catalog},
    {Section::KeyboardShortcuts,
     sections::keyboard_shortcuts::keyboard_shortcuts_section_resource,
     {},
     [](SettingsApp& app) -> WidgetPtr {
         return sections::keyboard_shortcuts::ShortcutPane::new_(
             app.section_settings().find(Section::KeyboardShortcuts));
     },
     {},
     sections::keyboard_shortcuts::shortcut_settings},
    // Time & Date's operations are carried out by the root widget, which tells the pane.
    {Section::TimeDate,
     reads_nothing<sections::time_date::time_date_section_resource>,
     {},
     [](SettingsApp&) -> WidgetPtr { return sections::time_date::TimeDatePane::new_(); },
     {leaving_other_panes(
         applied<sections::time_date::TimeDateOperation>(prepare_time_date, time_date_limit))}},
    {Section::Users,
     reads_nothing<sections::users::users_section_resource>,
     {"settings.user:"},
     with_cells<sections::users::UsersPane>,
     {routed<sections::users::UserOperation>()}},
    {Section::Printers,
     reads_nothing<sections::printers::printers_section_resource>,
     {"settings.printer:", "settings.print-job:"},
     with_cells<sections::printers::PrintersPane>,
     {routed<sections::printers::PrinterOperation>()}},
    {Section::Power,
     reads_nothing<sections::power::power_section_resource>,
     {},
     with_cells<sections::power::PowerPane>,
     {routed<sections::power::PowerOperation>()}},
    // Appearance, Accessibility, Region & Formats, Notifications and Apps & Files keep personal
    // settings only, which the root widget keeps: they take none of the cells.
    {Section::Appearance,
     sections::appearance::appearance_section_resource,
     {},
     [](SettingsApp& app) -> WidgetPtr {
         return sections::appearance::AppearancePane::new_(
             settings_of<sections::appearance::AppearanceSettings>(app, Section::Appearance));
     },
     {},
     []() -> std::shared_ptr<sections::SectionSettings> {
         return std::make_shared<sections::appearance::AppearanceSettings>();
     }},
    {Section::Accessibility,
     sections::accessibility::accessibility_section_resource,
     {},
     [](SettingsApp& app) -> WidgetPtr {
         return sections::accessibility::AccessibilityPane::new_(
             settings_of<sections::accessibility::AccessibilitySettings>(app,
                                                                         Section::Accessibility));
     },
     {},
     sections::accessibility::accessibility_settings},
    {Section::Notifications,
     sections::notifications::notifications_section_resource,
     {"settings.notification-app:"},
     [](SettingsApp& app) -> WidgetPtr {
         return sections::notifications::NotificationsPane::new_(
             settings_of<sections::notifications::NotificationSettings>(app,
                                                                        Section::Notifications));
     },
     {},
     sections::notifications::notification_settings},
    {Section::DefaultApps,
     sections::default_apps::default_apps_section_resource,
     {"settings.default-app:"},
     [](SettingsApp& app) -> WidgetPtr {
         return sections::default_apps::PersonalAppsPane::new_(
             settings_of<sections::default_apps::DefaultAppSettings>(app, Section::DefaultApps));
     },
     {},
     []() -> std::shared_ptr<sections::SectionSettings> {
         return sections::default_apps::default_app_settings();
     }},
    {Section::Storage,
     reads_nothing<sections::storage::storage_section_resource>,
     {},
     with_cells<sections::storage::StoragePane>,
     {routed<sections::storage::StorageOperation>(storage_limit)}},
    {Section::ExternalAccounts,
     sections::external_accounts::external_accounts_section_resource,
     {"settings.account:"},
     accounts_pane,
     {shell_request<sections::external_accounts::AccountOperation>()}},
    {Section::AgentModels,
     reads_nothing<sections::agent_models::agent_models_section_resource>,
     {"settings.agent-model-recommendation:", "settings.agent-model:", "settings.agent-provider:"},
     with_cells<sections::agent_models::AgentModelsPane>,
     {routed<sections::agent_models::AgentModelOperation>(agent_models_limit),
      started_on_worker(shell_request<sections::agent_models::AgentProviderOperation>(),
                        [](SettingsApp& app, const vyrn_ui::OperationId& id,
                           const vyrn_ui::ResourceOperationRequest& req) {
                            return app.start_provider_request(id, req);
                        })}},
    {Section::RegionFormats,
     sections::region_formats::region_formats_section_resource,
     {},
     region_pane,
     {},
     sections::region_formats::region_settings,
     sections::region_formats::kColumnMaxWidth},
    // Device Privacy & Security and About are read-only reports, built again each time shown.
    {Section::Permissions,
     nullptr,
     {},
     [](SettingsApp&) -> WidgetPtr { return sections::privacy::build_privacy_section(); }},
    {Section::Updates,
     reads_nothing<sections::updates::updates_section_resource>,
     {},
     with_cells<sections::updates::UpdatesPane>,
     // The rollback review steers the window; its answer says what it opened.
     {with_request(routed<sections::updates::UpdateOperation>(updates_limit),
                   sections::updates::execute_update_request,
                   sections::updates::kRollbackReviewOpened)}},
    {Section::About,
     nullptr,
     {},
     [](SettingsApp&) -> WidgetPtr { return sections::about::build_about_section(); }},
};

}  // namespace

std::span<const SectionRow> section_registry() { return kRegistry; }

const SectionRow& section_row(Section section) {
    // The rows are in the order of Section (the registry's test holds them to it).
    return kRegistry[section.value()];
}

std::optional<OperationEntry> find_operation_type(std::string_view type) {
    for (const SectionRow& row : kRegistry)
        for (const OperationRow& op : row.operations)
            if (!op.type.empty() && op.type == type) return OperationEntry{row.section, &op};
    return std::nullopt;
}

bool is_device_local_operation_type(std::string_view type) {
    auto found = find_operation_type(type);
    return found && found->row->status_key;
}

std::expected<std::string, std::string> device_local_operation_status_key(
    std::string_view type, std::string_view payload) {
    auto found = find_operation_type(type);
    if (!found || !found->row->status_key)
        return std::unexpected(std::string("unknown device-local operation type"));
    return found->row->status_key(payload);
}

Duration device_local_time_limit(std::string_view type, std::string_view variant) {
    auto found = find_operation_type(type);
    if (found && found->row->time_limit) return found->row->time_limit(variant);
    return 30s;
}

std::vector<std::string> root_operation_types() {
    std::vector<std::string> types{"settings.open-pane"};
    for (bool device_local : {true, false})
        for (const SectionRow& row : kRegistry)
            for (const OperationRow& op : row.operations)
                if (!op.type.empty() && (op.route != OperationRoute::Shell) == device_local)
                    types.emplace_back(op.type);
    return types;
}

bool is_section_operation(Section section, const PaneOperation& op) {
    auto found = find_operation_type(op.type());
    return found && found->section == section;
}

}  // namespace settings
