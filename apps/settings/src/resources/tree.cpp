#include "settings/resources/tree.h"

#include <array>
#include <utility>

#include "settings/actions/operation_specs.h"
#include "settings/prefs/prefs.h"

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

Resource build_section(const SectionInputs& in) {
    switch (in.section) {
        case Section::Network:
            return network_section_resource(in);
        case Section::Power:
            return power_section_resource(in);
        case Section::Updates:
            return updates_section_resource(in);
        case Section::Sound:
            return sound_section_resource(in);
        case Section::Displays:
            return displays_section_resource(in);
        case Section::MouseKeyboard:
            return mouse_keyboard_section_resource(in);
        case Section::Accessibility:
            return accessibility_section_resource(in);
        case Section::Bluetooth:
            return bluetooth_section_resource(in);
        case Section::TimeDate:
            return time_date_section_resource(in);
        case Section::DevicesSync:
            return devices_sync_section_resource(in);
        case Section::AgentModels:
            return agent_models_section_resource(in);
        case Section::KeyboardShortcuts:
            return keyboard_shortcuts_section_resource(in);
        case Section::Appearance:
            return appearance_section_resource(in);
        case Section::Notifications:
            return notifications_section_resource(in);
        case Section::RegionFormats:
            return region_formats_section_resource(in);
        case Section::Users:
            return users_section_resource(in);
        case Section::Printers:
            return printers_section_resource(in);
        case Section::DefaultApps:
            return default_apps_section_resource(in);
        case Section::Storage:
            return storage_section_resource(in);
        case Section::ExternalAccounts:
            return external_accounts_section_resource(in);
        case Section::Permissions:
        case Section::About:
            break;
    }
    return bare_section_resource(in.section);
}

struct ItemPrefix {
    std::string_view prefix;
    Section section;
};

// Tried in this order; the first prefix an id begins with names the owning section.
// "settings.audio-device:" is left out on purpose: those nodes are reached through Sound only.
constexpr std::array<ItemPrefix, 17> kItemPrefixes{{
    {"settings.default-app:", Section::DefaultApps},
    {"settings.account:", Section::ExternalAccounts},
    {"settings.notification-app:", Section::Notifications},
    {"settings.audio-output:", Section::Sound},
    {"settings.audio-input:", Section::Sound},
    {"settings.audio-playback:", Section::Sound},
    {"settings.audio-recording:", Section::Sound},
    {"settings.display-output:", Section::Displays},
    {"settings.input-source:", Section::MouseKeyboard},
    {"settings.bluetooth-device:", Section::Bluetooth},
    {"settings.printer:", Section::Printers},
    {"settings.print-job:", Section::Printers},
    {"settings.user:", Section::Users},
    {"settings.device-mesh-workspace:", Section::DevicesSync},
    {"settings.agent-model-recommendation:", Section::AgentModels},
    {"settings.agent-model:", Section::AgentModels},
    {"settings.agent-provider:", Section::AgentModels},
}};

}  // namespace

Resource settings_section_resources(const SectionInputs& inputs) {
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
    for (const auto& p : kItemPrefixes) {
        if (id.starts_with(p.prefix)) return p.section;
    }
    return std::nullopt;
}

std::optional<Resource> resource_by_id_lookup(std::string_view id, const crdt::Document* document,
                                              const Prefs& prefs,
                                              std::span<const accounts::Account> accounts) {
    if (id == kRootId) return light_root_resource();
    auto section = owning_section(id);
    if (!section) return std::nullopt;
    return find_resource(settings_section_resources(*section, document, prefs, accounts), id);
}

std::optional<Resource> resource_by_id_lookup(std::string_view id, const crdt::Document* document,
                                              std::span<const accounts::Account> accounts) {
    if (id == kRootId) return light_root_resource();
    if (!owning_section(id)) return std::nullopt;
    const Prefs prefs = Prefs::load();
    return resource_by_id_lookup(id, document, prefs, accounts);
}

std::optional<Resource> find_resource(Resource resource, std::string_view id) {
    if (resource.id() == id) return resource;
    for (auto& child : resource.children_mut()) {
        if (auto found = find_resource(std::move(child), id)) return found;
    }
    return std::nullopt;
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
