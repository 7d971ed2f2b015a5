#include "settings/pane_factory.h"

#include "media/audio.hpp"
#include "settings/panes/service_gate.h"
#include "settings/pending_pane.h"
#include "settings/sections/about/about.h"
#include "settings/sections/accessibility/pane.h"
#include "settings/sections/agent_models/pane.h"
#include "settings/sections/appearance/appearance_pane.h"
#include "settings/sections/bluetooth/pane.h"
#include "settings/sections/default_apps/pane.h"
#include "settings/sections/device_mesh/pane.h"
#include "settings/sections/displays/pane.h"
#include "settings/sections/external_accounts/pane.h"
#include "settings/sections/keyboard_shortcuts/pane.h"
#include "settings/sections/mouse_keyboard/pane.h"
#include "settings/sections/network/pane.h"
#include "settings/sections/notifications/pane.h"
#include "settings/sections/power/pane.h"
#include "settings/sections/printers/pane.h"
#include "settings/sections/privacy/pane.h"
#include "settings/sections/region_formats/pane.h"
#include "settings/sections/section_settings.h"
#include "settings/sections/sound/pane.h"
#include "settings/sections/storage/pane.h"
#include "settings/sections/time_date/pane.h"
#include "settings/sections/updates/pane.h"
#include "settings/sections/users/pane.h"
#include "settings/settings_app.h"
#include "settings/sidebar.h"
#include "vyrn_ui/widget/containers.h"

namespace settings {

using namespace vyrn_ui;
using vyrn_ui::widget::Column;
using vyrn_ui::widget::Container;
using vyrn_ui::widget::Scrollable;

double pane_max_width(Section section) {
    // One comfortable reading column, centred, in every pane: on a wide window a label stays
    // near its control. Region & Formats lays out a little narrower.
    return section == Section::RegionFormats ? 720.0 : kPaneMaxWidth;
}

std::optional<float> region_available_width(std::optional<double> content_left,
                                            std::optional<double> content_right) {
    if (!content_left || !content_right || !(*content_right > *content_left)) return std::nullopt;
    return float(std::max(0.0, *content_right - *content_left - 72.0));
}

WidgetPtr wrap_pane(Section section, WidgetPtr pane) {
    auto column = Column::new_();
    column->with_padding(24).with_spacing(16).with_padding_axes(24, 24);
    column->push(pane_header(section.title(), section.description()));
    column->push(std::move(pane));
    auto limited = Container::with_child(std::move(column));
    layout::Style s;
    s.direction = layout::Direction::Column;
    s.align_items = layout::Align::Stretch;
    s.width = layout::Dimension::percent(1.0);
    s.max_width = layout::Dimension::points(pane_max_width(section));
    limited->with_style(s);
    auto centred = Container::with_child(std::move(limited));
    layout::Style c;
    c.direction = layout::Direction::Column;
    c.align_items = layout::Align::Center;
    centred->with_style(c);
    return Container::with_child(Scrollable::with_child(std::move(centred)));
}

WidgetPtr SettingsApp::build_pane() {
    const Section s = selected_;
    // Panes that carry out device-local operations take the shell's inbox and status cells.
    auto with_cells = [&](auto pane) {
        pane->with_operation_inbox(pane_inbox_).with_operation_status(operation_status_);
        return wrap_pane(s, std::move(pane));
    };
    // Sections whose every control needs one service: their pane while it is there.
    auto gated = [&](std::string component, panes::ServiceGatePane::Check check,
                     panes::ServiceGatePane::Texts texts, auto make) {
        auto build = [make](std::optional<PaneInboxCell> inbox,
                            std::optional<OperationStatusCell> status) -> WidgetPtr {
            auto pane = make();
            if (inbox) pane->with_operation_inbox(*inbox);
            if (status) pane->with_operation_status(*status);
            return pane;
        };
        return with_cells(std::make_unique<panes::ServiceGatePane>(
            s, std::move(component), std::move(check), build, std::move(texts)));
    };
    if (s == Section::Sound)
        return gated(
            "audio", [] { return media::audio::unavailable(); },
            {"Sound unavailable",
             "Output and input devices, volumes and what is playing come from PipeWire. "
             "Install or start PipeWire and WirePlumber (Debian: pipewire-audio); this "
             "page shows them as soon as PipeWire answers."},
            [] { return sections::sound::AudioPane::new_(); });
    if (s == Section::Network) return with_cells(sections::network::NetworkPane::new_());
    if (s == Section::Displays) return with_cells(sections::displays::DisplayPane::new_());
    if (s == Section::Power) return with_cells(sections::power::PowerPane::new_());
    if (s == Section::Bluetooth) return with_cells(sections::bluetooth::BluetoothPane::new_());
    if (s == Section::Printers) return with_cells(sections::printers::PrintersPane::new_());
    if (s == Section::Updates) return with_cells(sections::updates::UpdatesPane::new_());
    if (s == Section::Users) return with_cells(sections::users::UsersPane::new_());
    if (s == Section::AgentModels)
        return with_cells(sections::agent_models::AgentModelsPane::new_());
    if (s == Section::Storage) return with_cells(sections::storage::StoragePane::new_());
    // Devices & Sync has an operation inbox of its own.
    if (s == Section::DevicesSync) {
        auto pane = device_mesh::DeviceMeshPane::new_();
        pane->with_operation_inbox(device_mesh_inbox_).with_operation_status(operation_status_);
        return wrap_pane(s, std::move(pane));
    }
    // About and Device Privacy & Security are read-only reports, built again each time shown.
    if (s == Section::About) return wrap_pane(s, sections::about::build_about_section());
    if (s == Section::Permissions) return wrap_pane(s, sections::privacy::build_privacy_section());
    // Appearance, Accessibility and Region & Formats carry out no device-local operations: they
    // take none of the cells, only the section's settings, which the root widget keeps.
    if (s == Section::Appearance)
        return wrap_pane(
            s, sections::appearance::AppearancePane::new_(section_settings_->appearance()));
    // Notifications and Apps & Files keep personal settings only, which the root widget keeps.
    if (s == Section::Notifications)
        return wrap_pane(
            s, sections::notifications::NotificationsPane::new_(
                   std::dynamic_pointer_cast<sections::notifications::NotificationSettings>(
                       section_settings_->find(s))));
    if (s == Section::DefaultApps)
        return wrap_pane(s,
                         sections::default_apps::PersonalAppsPane::new_(
                             std::dynamic_pointer_cast<sections::default_apps::DefaultAppSettings>(
                                 section_settings_->find(s))));
    // Mouse & Keyboard's operations are applied by the root widget, which then builds the pane
    // again; it holds the status cell while shown and shows the spelling settings.
    if (s == Section::MouseKeyboard) {
        auto pane = sections::mouse_keyboard::MouseKeyboardPane::new_(
            section_settings_->find(Section::MouseKeyboard));
        pane->with_operation_status(operation_status_);
        return wrap_pane(s, std::move(pane));
    }
    // Time & Date's operations are carried out by the root widget, which tells the pane.
    if (s == Section::TimeDate) return wrap_pane(s, sections::time_date::TimeDatePane::new_());
    if (s == Section::KeyboardShortcuts)
        return wrap_pane(s, sections::keyboard_shortcuts::ShortcutPane::new_(
                                section_settings_->find(Section::KeyboardShortcuts)));
    if (s == Section::Accessibility)
        return wrap_pane(
            s, sections::accessibility::AccessibilityPane::new_(
                   std::dynamic_pointer_cast<sections::accessibility::AccessibilitySettings>(
                       section_settings_->find(s))));
    if (s == Section::RegionFormats) {
        std::optional<double> left, right;
        if (shell_) {
            left = shell_->content_left();
            right = shell_->content_right();
        }
        auto region = sections::region_formats::RegionPane::new_(
            std::dynamic_pointer_cast<sections::region_formats::RegionSettings>(
                section_settings_->find(s)));
        region->with_available_width(region_available_width(left, right));
        return wrap_pane(s, std::move(region));
    }
    // The accounts pane checks an account before saving it; its deadline runs on the clock
    // that times operations, which tests replace.
    if (s == Section::ExternalAccounts) {
        auto pane = sections::external_accounts::AccountsPane::new_(accounts_dir_);
        pane->with_account_slot(accounts_request_)
            .with_check_notice(account_check_notice_)
            .with_prober(account_prober_)
            .with_clock([this] { return operation_now(); });
        return wrap_pane(s, std::move(pane));
    }
    // Each section's pane with the cells it takes part in operations with. Until a section's
    // own pane exists, PendingPane stands in and is handed the same cells.
    auto pane = PendingPane::new_(s);
    switch (s) {
        case Section::ExternalAccounts:
        case Section::DevicesSync:
        case Section::MouseKeyboard:
        case Section::KeyboardShortcuts:
        case Section::TimeDate:
        case Section::Appearance:
        case Section::Accessibility:
        case Section::RegionFormats:
        case Section::Notifications:
        case Section::DefaultApps:
        case Section::Permissions:
        case Section::About:
        case Section::Sound:
        case Section::Network:
        case Section::Displays:
        case Section::Power:
        case Section::Bluetooth:
        case Section::Printers:
        case Section::Updates:
        case Section::Storage:
        case Section::Users:
        case Section::AgentModels:
            break;
    }
    return wrap_pane(s, std::move(pane));
}

}  // namespace settings
