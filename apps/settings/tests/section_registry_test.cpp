// The section registry: one row per section, every operation type routed once to its section,
// and the tables built over it (the root's types, item ownership, the shared inbox) agree.
#include "settings/section_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "resources_device_test_env.h"
#include "sections/agent_models/operation.h"
#include "sections/bluetooth/operation.h"
#include "sections/devices_sync/operation.h"
#include "sections/displays/operation.h"
#include "sections/external_accounts/operation.h"
#include "sections/mouse_keyboard/operation.h"
#include "sections/network/operation.h"
#include "sections/power/operation.h"
#include "sections/printers/operation.h"
#include "sections/sound/operation.h"
#include "sections/storage/operation.h"
#include "sections/time_date/operation.h"
#include "sections/updates/operation.h"
#include "sections/users/operation.h"
#include "settings/operations/operation.h"
#include "settings/resources/tree.h"
#include "settings/sections/section_settings.h"
#include "settings/settings_app.h"

namespace {

using settings::OperationRoute;
using settings::PaneOperation;
using settings::Section;
using settings::section_registry;
using settings::SettingsApp;

// The personal settings read the stored file on first use: a private home.
using RegistryRows = device_resources_test::DeviceEnv;

TEST_F(RegistryRows, EverySectionHasOneRowInItsOrder) {
    const auto rows = section_registry();
    ASSERT_EQ(rows.size(), Section::COUNT);
    const settings::sections::SectionSettingsSet kept;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Section section = rows[i].section;
        SCOPED_TRACE(section.id());
        EXPECT_EQ(section.value(), i) << "rows follow the order of Section";
        EXPECT_EQ(&settings::section_row(section), &rows[i]);
        EXPECT_NE(rows[i].pane, nullptr) << "every section has its own pane";
        // The root keeps the personal settings of exactly the sections whose row makes them.
        EXPECT_EQ(kept.find(section) != nullptr, rows[i].settings != nullptr);
        if (rows[i].settings) {
            EXPECT_EQ(rows[i].settings()->section(), section);
        }
        // The section resource is owned by its section whatever its builder.
        EXPECT_EQ(
            SettingsApp::section_for_resource_id(settings::resources::section_resource_id(section)),
            section);
    }
}

TEST(SectionRegistry, EveryOperationTypeIsRoutedOnceToItsSection) {
    std::multiset<std::string> types;
    for (const auto& row : section_registry()) {
        for (const auto& op : row.operations) {
            if (op.type.empty()) continue;
            SCOPED_TRACE(std::string(op.type));
            types.emplace(op.type);
            auto found = settings::find_operation_type(op.type);
            ASSERT_TRUE(found);
            EXPECT_EQ(found->section, row.section);
            EXPECT_EQ(found->row, &op);
            // Each route has what it is carried out with, and nothing of another route.
            switch (op.route) {
                case OperationRoute::Shell:
                    EXPECT_FALSE(op.status_key || op.route_to_pane || op.prepare || op.time_limit);
                    break;
                case OperationRoute::Pane:
                    EXPECT_TRUE(op.status_key && op.route_to_pane && !op.prepare);
                    break;
                case OperationRoute::Root:
                    EXPECT_TRUE(op.status_key && op.prepare && !op.route_to_pane);
                    break;
            }
            EXPECT_EQ(settings::is_device_local_operation_type(op.type),
                      op.route != OperationRoute::Shell);
        }
    }
    EXPECT_EQ(std::set<std::string>(types.begin(), types.end()).size(), types.size())
        << "no type is listed by two rows";

    const auto root = settings::root_operation_types();
    std::multiset<std::string> root_types(root.begin(), root.end());
    EXPECT_EQ(root_types.count("settings.open-pane"), 1u);
    root_types.erase("settings.open-pane");
    EXPECT_EQ(root_types, types) << "the root takes every section's types, each once";
    EXPECT_FALSE(settings::find_operation_type("settings.open-pane"));
}

TEST(SectionRegistry, ItemPrefixesBelongToTheirSectionAndBeginNoOther) {
    std::vector<std::pair<std::string_view, Section>> prefixes;
    for (const auto& row : section_registry())
        for (std::string_view prefix : row.items)
            if (!prefix.empty()) prefixes.emplace_back(prefix, row.section);
    ASSERT_FALSE(prefixes.empty());
    for (const auto& [prefix, section] : prefixes) {
        SCOPED_TRACE(std::string(prefix));
        EXPECT_EQ(SettingsApp::section_for_resource_id(std::string(prefix) + "x"), section);
        for (const auto& [other, _] : prefixes)
            if (other != prefix) {
                EXPECT_FALSE(other.starts_with(prefix)) << other;
            }
    }
}

// Each pane-routed operation type, in the inbox, belongs to exactly one section, and that
// section's pane takes its operations from the inbox. Returns the type's name.
template <class Op>
std::string_view one_owner_in_inbox() {
    const PaneOperation op{Op{}};
    EXPECT_EQ(op.type(), settings::operation_type_name<Op>());
    EXPECT_NE(op.get_if<Op>(), nullptr);
    int owners = 0;
    for (const auto& row : section_registry()) {
        if (!settings::is_section_operation(row.section, op)) continue;
        ++owners;
        bool routed_to_pane = false;
        for (const auto& t : row.operations)
            routed_to_pane |= t.route == OperationRoute::Pane && t.type == op.type();
        EXPECT_TRUE(routed_to_pane) << row.section.id();
    }
    EXPECT_EQ(owners, 1) << op.type();
    return op.type();
}

TEST(SectionRegistry, EachOperationInTheSharedInboxBelongsToOneSection) {
    namespace s = settings::sections;
    const std::set<std::string_view> checked{
        one_owner_in_inbox<s::updates::UpdateOperation>(),
        one_owner_in_inbox<s::power::PowerOperation>(),
        one_owner_in_inbox<s::network::NetworkOperation>(),
        one_owner_in_inbox<s::bluetooth::BluetoothOperation>(),
        one_owner_in_inbox<s::sound::AudioOperation>(),
        one_owner_in_inbox<s::displays::DisplayOperation>(),
        one_owner_in_inbox<s::storage::StorageOperation>(),
        one_owner_in_inbox<s::printers::PrinterOperation>(),
        one_owner_in_inbox<s::users::UserOperation>(),
        one_owner_in_inbox<s::agent_models::AgentModelOperation>(),
        one_owner_in_inbox<s::devices_sync::DeviceMeshOperation>(),
    };
    // Every type the registry hands to a pane goes through the shared inbox.
    std::set<std::string_view> pane_routed;
    for (const auto& row : section_registry())
        for (const auto& t : row.operations)
            if (t.route == OperationRoute::Pane) pane_routed.insert(t.type);
    EXPECT_EQ(checked, pane_routed);
}

// The inbox tells apart operations of different types and different values, and a pane asks
// only for its own type.
TEST(SectionRegistry, InboxOperationsCompareByTypeAndValue) {
    using settings::sections::power::PowerOperation;
    using settings::sections::printers::PrinterOperation;
    const PaneOperation on{PowerOperation{PowerOperation::SetAutoSuspend{true}}};
    const PaneOperation off{PowerOperation{PowerOperation::SetAutoSuspend{false}}};
    const PaneOperation printer{PrinterOperation{}};
    EXPECT_EQ(on, PaneOperation{PowerOperation{PowerOperation::SetAutoSuspend{true}}});
    EXPECT_NE(on, off);
    EXPECT_NE(on, printer);
    EXPECT_EQ(on.get_if<PrinterOperation>(), nullptr);
    ASSERT_NE(on.get_if<PowerOperation>(), nullptr);
    EXPECT_EQ(*on.get_if<PowerOperation>(), PowerOperation{PowerOperation::SetAutoSuspend{true}});
}

using RegistryRouting = device_resources_test::DeviceEnv;

// Every device-local type reaches its route: a payload that is no operation is refused by the
// type's reader, not passed over; the shell's requests are left to the shell.
TEST_F(RegistryRouting, EveryDeviceLocalTypeReachesItsReader) {
    SettingsApp app;
    for (const auto& row : section_registry()) {
        for (const auto& op : row.operations) {
            if (op.type.empty()) continue;
            SCOPED_TRACE(std::string(op.type));
            auto r = app.run_device_local_operation(1, op.type, "[1");
            if (op.route == OperationRoute::Shell) {
                EXPECT_TRUE(std::holds_alternative<vyrn_ui::NotTaken>(r));
                continue;
            }
            auto* refused = std::get_if<vyrn_ui::StartError>(&r);
            ASSERT_TRUE(refused);
            EXPECT_FALSE(refused->busy);
            EXPECT_EQ(refused->message,
                      settings::device_local_operation_status_key(op.type, "[1").error());
            EXPECT_EQ(app.selected(), Section::Network) << "a refusal leaves the window as it was";
        }
    }
}

}  // namespace
