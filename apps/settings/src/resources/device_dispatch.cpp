// The section dispatch's entries for the device sections: each hands the builder what it reads
// from the query (the control document, the account list) and nothing else.

#include "crdt/document.h"
#include "settings/resources/device_sections.h"
#include "settings/resources/tree.h"

namespace settings::resources {

using vyrn_actions::Resource;

// The `settings::` qualifier is needed here and below: the function of the same name in this
// namespace hides the outer one, so an unqualified call without arguments would not compile.
Resource network_section_resource(const SectionInputs&) {
    return settings::network_section_resource();
}
Resource power_section_resource(const SectionInputs&) { return settings::power_section_resource(); }
Resource updates_section_resource(const SectionInputs&) {
    return settings::updates_section_resource();
}
Resource sound_section_resource(const SectionInputs&) { return settings::sound_section_resource(); }
Resource displays_section_resource(const SectionInputs&) {
    return settings::displays_section_resource();
}
Resource bluetooth_section_resource(const SectionInputs&) {
    return settings::bluetooth_section_resource();
}
Resource time_date_section_resource(const SectionInputs&) {
    return settings::time_date_section_resource();
}
Resource devices_sync_section_resource(const SectionInputs&) {
    return settings::devices_sync_section_resource();
}
Resource agent_models_section_resource(const SectionInputs&) {
    return settings::agent_models_section_resource();
}
Resource users_section_resource(const SectionInputs&) { return settings::users_section_resource(); }
Resource printers_section_resource(const SectionInputs&) {
    return settings::printers_section_resource();
}
Resource storage_section_resource(const SectionInputs&) {
    return settings::storage_section_resource();
}

Resource default_apps_section_resource(const SectionInputs& in) {
    if (in.document) return settings::default_apps_section_resource(*in.document);
    const crdt::Document empty;
    return settings::default_apps_section_resource(empty);
}

// Copies the range into a vector in its existing order, which gives the builder accounts of its
// own whatever container the inputs use.
Resource external_accounts_section_resource(const SectionInputs& in) {
    return settings::external_accounts_section_resource(
        std::vector<accounts::Account>(in.accounts.begin(), in.accounts.end()));
}

}  // namespace settings::resources
