// The Apps & Files section: one item per kind of file or link the installed applications
// declare, each choosing the application that opens it.
#include "sections/default_apps/resources.h"

#include <string>
#include <utility>
#include <vector>

#include "resources/device_common.h"
#include "sections/default_apps/model.h"
#include "settings/control_document.h"
#include "settings/resources/kept.h"
#include "settings/settings_action.h"

namespace settings::sections::default_apps {

using namespace device_sections;
using namespace settings::resources;
using sessionrules::defaults::AppCandidate;
using sessionrules::defaults::ResourceKind;

// Goes through collect_candidates, while the section resource below reads installed_candidates.
std::vector<AppCandidate> collect_app_candidates() { return collect_candidates().apps; }

vyrn_actions::Resource default_apps_section_resource(const crdt::Document& doc) {
    Resource r("settings.section:default-apps", "settings.default-apps", "Apps & Files");
    // This handle has to outlive the loop: collected and candidates are references into what it
    // holds.
    const auto kept = installed_candidates();
    const auto& collected = *kept;
    const auto& candidates = collected.apps;

    std::size_t published_kinds = 0;
    for (const auto& kind : declared_kinds(candidates)) {
        // The limit counts published items, not declared kinds: a kind without choices is skipped
        // before the counter moves and uses up no place.
        if (published_kinds >= kMaxItems) break;
        std::vector<std::string> choices;
        for (const AppCandidate* c : candidates_for(candidates, kind)) {
            if (choices.size() >= kMaxChoices) break;
            choices.push_back(option_label(*c));
        }
        if (choices.empty()) continue;
        ++published_kinds;

        std::string key = default_key(kind);
        // A missing key and an empty stored text are treated alike. With choices A and B, a stored
        // B gives B, while nothing stored gives A. The stored text is not checked against the
        // choices.
        std::string fallback = doc_text(doc, crdt::ROOT, key).value_or("");
        if (fallback.empty()) fallback = choices.front();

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
                                             kind_title(collected, kind))
                                        .with_action(std::move(spec)));
    }
    return r;
}

// The result depends on two things, and both are in the key: the candidate list, compared by
// pointer and not by content, and the revision of the document. Anything further the builder reads
// must join the key, or a stale resource could be returned.
vyrn_actions::Resource default_apps_section_resource(const SectionInputs& in) {
    struct Key {
        std::shared_ptr<const Candidates> candidates;
        DocumentRevision document;
        bool operator==(const Key&) const = default;
    };
    static KeptResource<Key> kept;
    return kept.get({installed_candidates(), document_revision(in.document)}, [&] {
        if (in.document) return default_apps_section_resource(*in.document);
        const crdt::Document empty;
        return default_apps_section_resource(empty);
    });
}

}  // namespace settings::sections::default_apps
