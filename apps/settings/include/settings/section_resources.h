#pragma once
// The published resources of the sections as far as the shell needs them: the resource id
// and "open" action address of a section, the light "settings.root" tree, a section's own
// resources for a lookup by id, and the resolution of a desktop-search hit.
//
// For now every section resource carries only its id, kind and title; the actions of each
// section are added with the resource tree.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/records.hpp"
#include "settings/sections.h"
#include "vyrn_actions/context.h"
#include "vyrn_actions/resource.h"

namespace settings {

struct Prefs;

// "settings.section:" followed by the section id.
std::string section_resource_id(Section section);
// Resource "settings.section:<id>", action "open".
vyrn_actions::ActionAddress section_open_address(Section section);
// The section resource with only what opening it needs.
vyrn_actions::Resource section_open_resource(Section section);
// "settings.root" with the 22 open-only section resources in sidebar order.
vyrn_actions::Resource settings_root_resource(const vyrn_actions::ActionContext& ctx,
                                              const std::vector<accounts::Account>& accounts);
// The resources one section publishes (its section resource first).
std::vector<vyrn_actions::Resource> settings_section_resources(
    Section section, const vyrn_actions::ActionContext& ctx, const Prefs& prefs,
    const std::vector<accounts::Account>& accounts);
// The section's open resource for a search hit on "settings.section:<id>" with action "open".
std::optional<vyrn_actions::Resource> search_result_resource(std::string_view resource_id,
                                                             std::string_view action_id);

}  // namespace settings
