// The Apps & Files section: one item per kind of file or link the installed applications
// declare, each choosing the application that opens it.
#include "settings/sections/default_apps/resources.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "launcher/manifest.h"
#include "launcher/registry.h"
#include "resources/device_common.h"
#include "settings/control_document.h"
#include "settings/settings_action.h"

namespace settings {

using namespace device_sections;
using sessionrules::defaults::AppCandidate;
using sessionrules::defaults::ResourceKind;

namespace live {

std::vector<AppCandidate> collect_app_candidates() {
    std::vector<AppCandidate> out;
    auto installed = launcher::registry::list_installed();
    if (!installed) return out;
    for (const auto& pkg : *installed) {
        auto manifest = launcher::manifest::read_manifest(pkg.manifest_path);
        if (!manifest || !launcher::manifest::Entrypoint::gui_bin(manifest->entrypoint)) continue;
        AppCandidate c;
        c.id = pkg.id;
        c.name = manifest->display_name.value_or(pkg.id);
        for (const auto& e : manifest->extensions)
            if (auto k = ResourceKind::extension(e)) c.declared_kinds.insert(*k);
        for (const auto& s : manifest->schemes)
            if (auto k = ResourceKind::scheme(s)) c.declared_kinds.insert(*k);
        for (const auto& m : manifest->mime_types)
            if (auto k = ResourceKind::mime(m)) c.declared_kinds.insert(*k);
        out.push_back(std::move(c));
    }
    std::stable_sort(out.begin(), out.end(), [](const AppCandidate& a, const AppCandidate& b) {
        if (a.name != b.name) return a.name < b.name;
        return a.id < b.id;
    });
    return out;
}

}  // namespace live

vyrn_actions::Resource default_apps_section_resource(const crdt::Document& doc) {
    Resource r("settings.section:default-apps", "settings.default-apps", "Apps & Files");
    const auto candidates = live::collect_app_candidates();

    std::set<ResourceKind> kinds;
    for (const auto& c : candidates) kinds.insert(c.declared_kinds.begin(), c.declared_kinds.end());

    std::size_t published_kinds = 0;
    for (const auto& kind : kinds) {
        if (published_kinds >= kMaxItems) break;
        ++published_kinds;
        std::vector<std::string> choices;
        for (const auto& c : candidates) {
            if (choices.size() >= kMaxChoices) break;
            if (AppCandidate::handles(c, kind)) choices.push_back(c.name + " \xE2\x80\x94 " + c.id);
        }
        std::sort(choices.begin(), choices.end());
        choices.erase(std::unique(choices.begin(), choices.end()), choices.end());
        if (choices.empty()) continue;

        std::string key = "default_apps." + kind.text();
        std::replace(key.begin(), key.end(), ':', '.');
        std::string fallback = doc_text(doc, crdt::ROOT, key).value_or(choices.front());

        std::vector<ActionParam> params{choice_param(choices, "Installed application")};
        auto spec =
            ActionSpec::with_encoder("set-handler", "Set default application",
                                     "Choose an installed application", false, std::move(params),
                                     [key, fallback = std::move(fallback)](const ActionArgs& a) {
                                         return settings_action_payload(SettingsAction(
                                             SetSetting{key, a.text("choice").value_or(fallback)}));
                                     })
                .with_contract(vyrn_actions::ActionContract::setting());
        r = std::move(r).with_child(Resource("settings.default-app:" + kind.text(),
                                             "settings.default-app-handler",
                                             ResourceKind::display_label(kind))
                                        .with_action(std::move(spec)));
    }
    return r;
}

}  // namespace settings

namespace settings::resources {

vyrn_actions::Resource default_apps_section_resource(const SectionInputs& in) {
    if (in.document) return settings::default_apps_section_resource(*in.document);
    const crdt::Document empty;
    return settings::default_apps_section_resource(empty);
}

}  // namespace settings::resources
