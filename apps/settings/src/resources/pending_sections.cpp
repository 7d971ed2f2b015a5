// Placeholders for the sections whose builders have not landed yet: each answers the bare
// section resource (the dispatch adds "open"). A section's own file replaces its placeholder;
// delete the matching function here in the same commit.
#include "settings/resources/tree.h"

namespace settings::resources {

using vyrn_actions::Resource;

Resource network_section_resource(const SectionInputs& in) { return bare_section_resource(in.section); }
Resource power_section_resource(const SectionInputs& in) { return bare_section_resource(in.section); }
Resource updates_section_resource(const SectionInputs& in) { return bare_section_resource(in.section); }
Resource sound_section_resource(const SectionInputs& in) { return bare_section_resource(in.section); }
Resource displays_section_resource(const SectionInputs& in) { return bare_section_resource(in.section); }
Resource bluetooth_section_resource(const SectionInputs& in) { return bare_section_resource(in.section); }
Resource time_date_section_resource(const SectionInputs& in) { return bare_section_resource(in.section); }
Resource devices_sync_section_resource(const SectionInputs& in) { return bare_section_resource(in.section); }
Resource agent_models_section_resource(const SectionInputs& in) { return bare_section_resource(in.section); }
Resource users_section_resource(const SectionInputs& in) { return bare_section_resource(in.section); }
Resource printers_section_resource(const SectionInputs& in) { return bare_section_resource(in.section); }
Resource default_apps_section_resource(const SectionInputs& in) { return bare_section_resource(in.section); }
Resource storage_section_resource(const SectionInputs& in) { return bare_section_resource(in.section); }
Resource external_accounts_section_resource(const SectionInputs& in) { return bare_section_resource(in.section); }


}  // namespace settings::resources
