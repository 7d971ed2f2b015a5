#pragma once
// The published resource tree "settings.root": one resource per section, each starting with
// its "open" action, item resources for what the sections list, lookup by id and the
// resolution of a desktop-search hit.
//
// Every call answers from the control document it is given, the settings document and the live
// state the section builders read. The sections that list the installed applications keep what
// they built until one of those inputs changes (settings/resources/kept.h); the others build
// afresh.
//
// Each section builds its own resource, without the "open" action (settings_section_resources
// puts it first), in its folder (src/sections/<section>/resources.cpp); one table in tree.cpp
// says which builder answers which section and which item ids it owns. A section without a
// builder there answers a resource with only its id, kind and title.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/records.hpp"
#include "settings/resources/builder.h"
#include "settings/resources/readers.h"
#include "settings/sections.h"
#include "vyrn_actions/context.h"
#include "vyrn_actions/resource.h"

namespace crdt {
class Document;
}

namespace settings {
struct Prefs;
}

namespace settings::resources {

// What a section builder reads.
struct SectionInputs {
    Section section;
    // The pane's control document passed with the query; null reads as an empty document.
    const crdt::Document* document = nullptr;
    // The settings document, loaded by the caller.
    const Prefs& prefs;
    // The external accounts the root widget holds.
    std::span<const accounts::Account> accounts = {};
    // Who asked; null when the program asks for itself.
    const vyrn_actions::ActionContext* context = nullptr;
};

// ---- Identifiers -----------------------------------------------------------------------------

inline constexpr std::string_view kRootId = "settings.root";
// "settings.section:" + the section id.
std::string section_resource_id(Section section);
// Resource "settings.section:<id>", action "open".
vyrn_actions::ActionAddress section_open_address(Section section);
// The section resource with only its "open" action (type "settings.open-pane", payload the
// section id as a JSON string); kind "settings.section".
vyrn_actions::Resource section_open_resource(Section section);
// A resource with the section's id, kind "settings.section" and title, and no action.
vyrn_actions::Resource bare_section_resource(Section section);

// ---- Dispatch -------------------------------------------------------------------------------

// The section's full resource, "open" first.
vyrn_actions::Resource settings_section_resources(const SectionInputs& inputs);
vyrn_actions::Resource settings_section_resources(
    Section section, const crdt::Document* document, const Prefs& prefs,
    std::span<const accounts::Account> accounts,
    const vyrn_actions::ActionContext* context = nullptr);

// ---- The tree and lookups ---------------------------------------------------------------------

// One resource, the full tree: "settings.root" with the 22 full section resources in sidebar
// order. Loads the settings document afresh.
std::vector<vyrn_actions::Resource> settings_root_resource(
    const crdt::Document* document, std::span<const accounts::Account> accounts);
// The same over a settings document the caller already holds.
std::vector<vyrn_actions::Resource> settings_root_resource(
    const crdt::Document* document, const Prefs& prefs,
    std::span<const accounts::Account> accounts);
// "settings.root" with the 22 open-only section resources; reads nothing.
vyrn_actions::Resource light_root_resource();

// The resource with this id: the light root, a section, or an item of the owning section.
// Builds only the owning section; loads the settings document unless the id is the root.
// `parent_id`, when given, receives the id of its parent in the whole tree ("" for the root).
std::optional<vyrn_actions::Resource> resource_by_id_lookup(
    std::string_view id, const crdt::Document* document,
    std::span<const accounts::Account> accounts, std::string* parent_id = nullptr);
// The same over a settings document the caller already holds.
std::optional<vyrn_actions::Resource> resource_by_id_lookup(
    std::string_view id, const crdt::Document* document, const Prefs& prefs,
    std::span<const accounts::Account> accounts, std::string* parent_id = nullptr);
// The section that owns an item or section id (section ids and the 17 item prefixes).
std::optional<Section> owning_section(std::string_view id);
// The first node, depth-first pre-order, whose id equals `id` byte for byte.
std::optional<vyrn_actions::Resource> find_resource(vyrn_actions::Resource resource,
                                                    std::string_view id);
// A desktop-search hit: the section's open resource when the action is exactly "open".
std::optional<vyrn_actions::Resource> search_result_resource(std::string_view resource_id,
                                                             std::string_view action_id);

}  // namespace settings::resources
