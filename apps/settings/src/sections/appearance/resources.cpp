// The Appearance section: theme, contrast, motion, text size and interface scale.
#include "sections/appearance/resources.h"

#include "sections/appearance/model.h"
#include "settings/prefs/prefs.h"

namespace settings::sections::appearance {

using namespace settings::resources;
using vyrn_actions::Resource;

// Starts from the section's bare resource and adds one action per setting. The current choice is
// looked up in the control document, with a fallback passed along for when the document has none,
// while the two toggles read the preferences directly.
Resource appearance_section_resource(const SectionInputs& in) {
    const AppearancePrefs& a = in.prefs.appearance;
    Resource r = bare_section_resource(Section::Appearance);
    const std::vector<std::string>& themes = theme_names();
    // The labels are built on the first call and kept for the life of the process, so later calls
    // only read them.
    static const std::vector<std::string> sizes = text_size_labels();
    static const std::vector<std::string> scales = ui_scale_labels();
    // with_action is called on the moved resource, so its result must be assigned back to r before
    // the next action is added.
    r = std::move(r).with_action(setting_choice_spec(
        "theme", "Set theme", "appearance.theme", "Dark, Light, Dracula, Nord, Gruvbox, Solarized",
        themes, current_text(in.document, "appearance.theme", a.theme)));
    // The toggles turn around what is stored.
    r = std::move(r).with_action(setting_toggle_spec("high_contrast", "appearance.high_contrast",
                                                     a.high_contrast, "high contrast"));
    r = std::move(r).with_action(setting_toggle_spec("reduce_motion", "appearance.reduce_motion",
                                                     a.reduce_motion, "reduced motion"));
    // The record stores a factor, so the fallback is turned into its label first, to be comparable
    // with the choices in sizes.
    r = std::move(r).with_action(setting_choice_spec(
        "text_size", "Set text size", "appearance.text_size", join_choices(sizes), sizes,
        current_text(in.document, "appearance.text_size", text_size_label(a.text_scale))));
    r = std::move(r).with_action(
        setting_choice_spec("ui_scale", "Set UI scale", "appearance.ui_scale", join_choices(scales),
                            scales, current_text(in.document, "appearance.ui_scale", "100%")));
    return r;
}

}  // namespace settings::sections::appearance
