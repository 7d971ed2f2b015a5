/*
 * Builds the settings resources as a tree, a root with one child for each section in sidebar
 * order, and finds single nodes in it by id. A section's node comes from the builder in its
 * registry row, and its open action is then put first. A lookup works out the owning section from
 * the id alone, so it builds that one section and not the whole tree. The light root and the
 * search result take a shorter path: they carry only titles and open actions and run no section
 * builder.
 */
#include "settings/resources/tree.h"

#include <utility>

#include "launcher/registry.h"
#include "settings/actions/operation_specs.h"
#include "settings/prefs/prefs.h"
#include "settings/section_registry.h"
#include "timedexec/timedexec.hpp"
#include "vyrn_rt/watchdog.h"

namespace settings::resources {

using vyrn_actions::Resource;

// owning_section and search_result_resource recognise a section by building this string again and
// comparing it whole, so the form of the id is decided here alone.
std::string section_resource_id(Section section) {
    return "settings.section:" + std::string(section.id());
}

vyrn_actions::ActionAddress section_open_address(Section section) {
    return {section_resource_id(section), "open"};
}

Resource bare_section_resource(Section section) {
    return Resource(section_resource_id(section), "settings.section", std::string(section.title()));
}

// Needs only the section's own id and title, which is why the light root and search results can
// use it without loading settings.
Resource section_open_resource(Section section) {
    // The encoding of a JSON string never fails, so the action is always there.
    auto open = text_fixed_spec("open", "Open " + std::string(section.title()), std::nullopt,
                                "settings.open-pane", section.id());
    return bare_section_resource(section).with_action(std::move(open));
}

namespace {

Resource build_section(const SectionInputs& in) {
    // A row may have a null builder, as Permissions and About do; such a section still gets a node
    // with its id and title.
    if (auto build = section_row(in.section).resources) return build(in);
    return bare_section_resource(in.section);
}

}  // namespace

Resource settings_section_resources(const SectionInputs& inputs) {
    vyrn_rt::WorkScope scope(inputs.section.id(), "resources");
    Resource resource = build_section(inputs);
    Resource open = section_open_resource(inputs.section);
    // The guard keeps front() from being called on an empty list. Inserting at the beginning
    // leaves the builder's own actions in their order after the open action.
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
    // Accessibility and Agent Models look for programs: one look at PATH's folders.
    const timedexec::PathPin one_path;
    // Both pins are named locals so that they live through the whole loop; as temporaries they
    // would end before the first section is built.
    for (Section s : Section::SIDEBAR_ORDER) {
        root.children_mut().push_back(settings_section_resources(s, document, prefs, accounts));
    }
    std::vector<Resource> out;
    out.push_back(std::move(root));
    return out;
}

std::vector<Resource> settings_root_resource(const crdt::Document* document,
                                             std::span<const accounts::Account> accounts) {
    // Loaded once here, so that every section of one tree is built from the same settings.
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

// Section ids are compared whole first, then the item prefixes of the registry. For example
// "settings.printer:x" starts with the prefix "settings.printer:" and gives Printers, while an id
// that no row lists gives nullopt.
std::optional<Section> owning_section(std::string_view id) {
    for (Section s : Section::SIDEBAR_ORDER) {
        if (section_resource_id(s) == id) return s;
    }
    for (const auto& row : section_registry()) {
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
        // Written before going down: if the child is the match, the call below returns at once and
        // this value stands. A match on the topmost resource leaves parent_id untouched, so the
        // caller sets it beforehand.
        if (child.id() == id && parent_id) *parent_id = resource.id();
        if (auto found = find_placed(child, id, parent_id)) return found;
    }
    return std::nullopt;
}

}  // namespace

// parent_id may be null. It is empty for the root, the root's id for a section, and for an item
// the id of the node directly above it. It means something only when a resource is returned, since
// it may be written before the search fails.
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
    Resource built = settings_section_resources(*section, document, prefs, accounts);
    // The section itself is handed over as built, not copied.
    if (built.id() == id) return built;
    return find_placed(built, id, parent_id);
}

std::optional<Resource> resource_by_id_lookup(std::string_view id, const crdt::Document* document,
                                              std::span<const accounts::Account> accounts,
                                              std::string* parent_id) {
    // Tested before anything is loaded, so an id that belongs to no section costs no read of the
    // settings.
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
            // Open is the only action a section search result has; any other action id finds
            // nothing, even for a known section.
            if (action_id != "open") return std::nullopt;
            return section_open_resource(s);
        }
    }
    return std::nullopt;
}

}  // namespace settings::resources
