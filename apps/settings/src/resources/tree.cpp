#include "settings/resources/tree.h"

#include <array>
#include <utility>

#include "launcher/registry.h"
#include "settings/actions/operation_specs.h"
#include "settings/prefs/prefs.h"
#include "settings/sections/accessibility/resources.h"
#include "settings/sections/agent_models/resources.h"
#include "settings/sections/appearance/resources.h"
#include "settings/sections/bluetooth/resources.h"
#include "settings/sections/default_apps/resources.h"
#include "settings/sections/devices_sync/resources.h"
#include "settings/sections/displays/resources.h"
#include "settings/sections/external_accounts/resources.h"
#include "settings/sections/keyboard_shortcuts/resources.h"
#include "settings/sections/mouse_keyboard/resources.h"
#include "settings/sections/network/resources.h"
#include "settings/sections/notifications/resources.h"
#include "settings/sections/power/resources.h"
#include "settings/sections/printers/resources.h"
#include "settings/sections/region_formats/resources.h"
#include "settings/sections/sound/resources.h"
#include "settings/sections/storage/resources.h"
#include "settings/sections/time_date/resources.h"
#include "settings/sections/updates/resources.h"
#include "settings/sections/users/resources.h"
#include "vyrn_rt/watchdog.h"

namespace settings::resources {

using vyrn_actions::Resource;

std::string section_resource_id(Section section) {
    return "settings.section:" + std::string(section.id());
}

vyrn_actions::ActionAddress section_open_address(Section section) {
    return {section_resource_id(section), "open"};
}

Resource bare_section_resource(Section section) {
    return Resource(section_resource_id(section), "settings.section", std::string(section.title()));
}

Resource section_open_resource(Section section) {
    // The encoding of a JSON string never fails, so the action is always there.
    auto open = text_fixed_spec("open", "Open " + std::string(section.title()), std::nullopt,
                                "settings.open-pane", section.id());
    return bare_section_resource(section).with_action(std::move(open));
}

namespace {

// The entry of a section whose builder reads nothing of the query.
template <Resource (*Build)()>
Resource reads_nothing(const SectionInputs&) {
    return Build();
}

struct SectionResources {
    Section section;
    Resource (*build)(const SectionInputs&);
    // The id prefixes of the item resources the section owns.
    std::array<std::string_view, 4> items{};
};

// Which builder answers which section, and which item ids it owns. No prefix begins another,
// so the order of the rows does not matter. "settings.audio-device:" is left out on purpose:
// those nodes are reached through Sound only.
constexpr SectionResources kSections[] = {
    {Section::Network, reads_nothing<settings::network_section_resource>},
    {Section::Bluetooth,
     reads_nothing<settings::bluetooth_section_resource>,
     {"settings.bluetooth-device:"}},
    {Section::DevicesSync,
     reads_nothing<settings::devices_sync_section_resource>,
     {"settings.device-mesh-workspace:"}},
    {Section::Sound,
     reads_nothing<settings::sound_section_resource>,
     {"settings.audio-output:", "settings.audio-input:", "settings.audio-playback:",
      "settings.audio-recording:"}},
    {Section::Displays,
     reads_nothing<settings::displays_section_resource>,
     {"settings.display-output:"}},
    {Section::MouseKeyboard, mouse_keyboard_section_resource, {"settings.input-source:"}},
    {Section::KeyboardShortcuts, keyboard_shortcuts_section_resource},
    {Section::TimeDate, reads_nothing<settings::time_date_section_resource>},
    {Section::Users, reads_nothing<settings::users_section_resource>, {"settings.user:"}},
    {Section::Printers,
     reads_nothing<settings::printers_section_resource>,
     {"settings.printer:", "settings.print-job:"}},
    {Section::Power, reads_nothing<settings::power_section_resource>},
    {Section::Appearance, appearance_section_resource},
    {Section::Accessibility, accessibility_section_resource},
    {Section::Notifications, notifications_section_resource, {"settings.notification-app:"}},
    {Section::DefaultApps, default_apps_section_resource, {"settings.default-app:"}},
    {Section::Storage, reads_nothing<settings::storage_section_resource>},
    {Section::ExternalAccounts, external_accounts_section_resource, {"settings.account:"}},
    {Section::AgentModels,
     reads_nothing<settings::agent_models_section_resource>,
     {"settings.agent-model-recommendation:", "settings.agent-model:", "settings.agent-provider:"}},
    {Section::RegionFormats, region_formats_section_resource},
    {Section::Updates, reads_nothing<settings::updates_section_resource>},
};

Resource build_section(const SectionInputs& in) {
    for (const auto& row : kSections)
        if (row.section == in.section) return row.build(in);
    return bare_section_resource(in.section);
}

}  // namespace

Resource settings_section_resources(const SectionInputs& inputs) {
    vyrn_rt::WorkScope scope(inputs.section.id(), "resources");
    Resource resource = build_section(inputs);
    Resource open = section_open_resource(inputs.section);
    if (!open.actions().empty()) {
        auto& actions = resource.actions_mut();
        actions.insert(actions.begin(), std::move(open.actions_mut().front()));
    }
    return resource;
}

Resource settings_section_resources(Section section, const crdt::Document* document,
                                    const Prefs& prefs, std::span<const accounts::Account> accounts,
                                    const vyrn_actions::ActionContext* context) {
    return settings_section_resources(SectionInputs{.section = section,
                                                    .document = document,
                                                    .prefs = prefs,
                                                    .accounts = accounts,
                                                    .context = context});
}

std::vector<Resource> settings_root_resource(const crdt::Document* document, const Prefs& prefs,
                                             std::span<const accounts::Account> accounts) {
    Resource root{std::string(kRootId), std::string(kRootId), "Settings"};
    root.children_mut().reserve(Section::COUNT);
    // Three sections read the installed applications: one look at their folders for the tree.
    const launcher::registry::PinnedReading one_reading;
    for (Section s : Section::SIDEBAR_ORDER) {
        root.children_mut().push_back(settings_section_resources(s, document, prefs, accounts));
    }
    std::vector<Resource> out;
    out.push_back(std::move(root));
    return out;
}

std::vector<Resource> settings_root_resource(const crdt::Document* document,
                                             std::span<const accounts::Account> accounts) {
    const Prefs prefs = Prefs::load();
    return settings_root_resource(document, prefs, accounts);
}

Resource light_root_resource() {
    Resource root{std::string(kRootId), std::string(kRootId), "Settings"};
    root.children_mut().reserve(Section::COUNT);
    for (Section s : Section::SIDEBAR_ORDER)
        root.children_mut().push_back(section_open_resource(s));
    return root;
}

std::optional<Section> owning_section(std::string_view id) {
    for (Section s : Section::SIDEBAR_ORDER) {
        if (section_resource_id(s) == id) return s;
    }
    for (const auto& row : kSections) {
        for (std::string_view prefix : row.items)
            if (!prefix.empty() && id.starts_with(prefix)) return row.section;
    }
    return std::nullopt;
}

namespace {

// As find_resource, also naming the parent of what it finds.
std::optional<Resource> find_placed(const Resource& resource, std::string_view id,
                                    std::string* parent_id) {
    if (resource.id() == id) return resource;
    for (const auto& child : resource.children()) {
        if (child.id() == id && parent_id) *parent_id = resource.id();
        if (auto found = find_placed(child, id, parent_id)) return found;
    }
    return std::nullopt;
}

}  // namespace

std::optional<Resource> resource_by_id_lookup(std::string_view id, const crdt::Document* document,
                                              const Prefs& prefs,
                                              std::span<const accounts::Account> accounts,
                                              std::string* parent_id) {
    if (id == kRootId) {
        if (parent_id) parent_id->clear();
        return light_root_resource();
    }
    auto section = owning_section(id);
    if (!section) return std::nullopt;
    if (parent_id) *parent_id = std::string(kRootId);
    return find_placed(settings_section_resources(*section, document, prefs, accounts), id,
                       parent_id);
}

std::optional<Resource> resource_by_id_lookup(std::string_view id, const crdt::Document* document,
                                              std::span<const accounts::Account> accounts,
                                              std::string* parent_id) {
    if (id != kRootId && !owning_section(id)) return std::nullopt;
    // The root reads nothing, so the settings are loaded only for a section or an item.
    const Prefs prefs = id == kRootId ? Prefs{} : Prefs::load();
    return resource_by_id_lookup(id, document, prefs, accounts, parent_id);
}

std::optional<Resource> find_resource(Resource resource, std::string_view id) {
    return find_placed(resource, id, nullptr);
}

std::optional<Resource> search_result_resource(std::string_view resource_id,
                                               std::string_view action_id) {
    for (Section s : Section::SIDEBAR_ORDER) {
        if (section_resource_id(s) == resource_id) {
            if (action_id != "open") return std::nullopt;
            return section_open_resource(s);
        }
    }
    return std::nullopt;
}

}  // namespace settings::resources
