/*
 * Maps settings sections to action resources and back again. Section ids all come from
 * section_resource_id, so the open address, the children of the root and the search lookup agree
 * on one spelling. The builders that take a context, prefs or accounts ignore them, so their
 * results depend on the section table alone.
 */
#include "settings/section_resources.h"

#include "settings/prefs/prefs.h"

namespace settings {

std::string section_resource_id(Section section) {
    return "settings.section:" + std::string(section.id());
}

vyrn_actions::ActionAddress section_open_address(Section section) {
    return {section_resource_id(section), "open"};
}

vyrn_actions::Resource section_open_resource(Section section) {
    return vyrn_actions::Resource(section_resource_id(section), "settings.section",
                                  std::string(section.title()));
}

vyrn_actions::Resource settings_root_resource(const vyrn_actions::ActionContext&,
                                              const std::vector<accounts::Account>&) {
    vyrn_actions::Resource root("settings.root", "settings.root", "Settings");
    for (Section s : Section::SIDEBAR_ORDER) root = std::move(root).with_child(section_open_resource(s));
    return root;
}

std::vector<vyrn_actions::Resource> settings_section_resources(
    Section section, const vyrn_actions::ActionContext&, const Prefs&,
    const std::vector<accounts::Account>&) {
    return {section_open_resource(section)};
}

std::optional<vyrn_actions::Resource> search_result_resource(std::string_view resource_id,
                                                             std::string_view action_id) {
    for (Section s : Section::SIDEBAR_ORDER) {
        if (section_resource_id(s) == resource_id) {
            // The id has already picked the section, so another action ends the search:
            // "settings.section:sound" gives a resource with "open" and nothing with "close".
            if (action_id != "open") return std::nullopt;
            return section_open_resource(s);
        }
    }
    return std::nullopt;
}

}  // namespace settings
