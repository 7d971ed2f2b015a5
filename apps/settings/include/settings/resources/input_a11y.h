#pragma once
// Mouse & Keyboard and Accessibility: what their resources read besides the documents.

#include <optional>
#include <string_view>
#include <vector>

#include "settings/prefs/keyboard_layouts.h"
#include "settings/prefs/prefs.h"
#include "settings/resources/tree.h"

namespace settings::resources {

// The first resource whose id is "settings.input-source:" + `source_id`.
std::optional<vyrn_actions::Resource> find_input_source_by_resource_id(
    std::vector<vyrn_actions::Resource> resources, std::string_view source_id);

// An installed package "so.vyrn.osk" that is a service with a graphical program.
bool on_screen_keyboard_installed();

// The configured input source ids: the layout list, or the primary layout when it is empty.
std::vector<std::string> configured_input_sources(const InputPrefs& input);

// Mouse & Keyboard over a given layout catalogue (the section builder loads the system's).
vyrn_actions::Resource mouse_keyboard_section_resource(const SectionInputs& in,
                                                       const std::vector<LayoutEntry>& catalog);

// Accessibility with the two availabilities given (the section builder asks the system).
vyrn_actions::Resource accessibility_section_resource(const SectionInputs& in, bool osk_installed,
                                                      bool reader_available);

}  // namespace settings::resources
