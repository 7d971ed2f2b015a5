#pragma once
// The Apps & Files section without widgets: the candidate applications and the kinds of file
// or link they declare, the keys and labels the pane and the published actions share, and the
// section's settings, which keep the personal choices (default-apps.json) in step with the
// window's control document. A choice of a media type or link scheme for an application read
// from a desktop entry is also written to mimeapps.list, which programs outside Vyrn follow.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sessionrules/defaults.h"
#include "sessionrules/mime_info.h"
#include "settings/sections/installed_apps.h"
#include "settings/sections/section_settings.h"

namespace settings::sections::default_apps {

using sessionrules::defaults::AppCandidate;
using sessionrules::defaults::ResourceKind;

struct Candidates {
    // Sorted by name, then id, byte by byte.
    std::vector<AppCandidate> apps;
    // The desktop-file id of each candidate read from a desktop entry, by application id.
    std::map<std::string, std::string, std::less<>> desktop_ids;
    // What a person reads for a media type: the shared MIME database's comment.
    std::map<ResourceKind, std::string> titles;
};

// From the installed graphical applications and the kinds their manifests declare (a
// declaration the platform refuses is left out).
Candidates candidates_of(const std::vector<InstalledApp>& installed);
// The installed applications' candidates, with the titles of their media types from the
// machine's MIME database; kept until the applications change (a new type's description comes
// with the application that declares it).
std::shared_ptr<const Candidates> installed_candidates();
// A copy of installed_candidates().
Candidates collect_candidates();
// Titles for the media types among `kinds` from `database` ("JPEG image"); two types with one
// comment keep their type beside it so their rows stay apart.
std::map<ResourceKind, std::string> titles_of(const std::vector<ResourceKind>& kinds,
                                              const sessionrules::mime_info::Database& database);
// The title of a row: the kind's title when it has one, else ".pdf files", "irc links" or the
// media type.
std::string kind_title(const Candidates& candidates, const ResourceKind& kind);

// Every kind some candidate declares, in text order.
std::vector<ResourceKind> declared_kinds(const std::vector<AppCandidate>& apps);
// The candidates offered for a kind, in list order.
std::vector<const AppCandidate*> candidates_for(const std::vector<AppCandidate>& apps,
                                                const ResourceKind& kind);

// "default_apps." and the kind's text with its ":" as "." ("default_apps.mime.text/html").
std::string default_key(const ResourceKind& kind);
// The kind of a default key, or nothing.
std::optional<ResourceKind> kind_of_key(std::string_view key);
// "personal-default." and the kind's text, the id of the kind's dropdown.
std::string dropdown_id(const ResourceKind& kind);
// "Name — id", the text of a choice.
std::string option_label(const AppCandidate& app);
// What mimeapps.list calls the kind: the media type, "x-scheme-handler/<scheme>", or nothing
// for a file-name extension.
std::optional<std::string> media_type_of(const ResourceKind& kind);

// The personal choices: application id by kind text.
struct Choices {
    std::map<std::string, std::string> by_kind;
    bool operator==(const Choices&) const = default;
};

class DefaultAppSettings final : public SectionModel<Choices> {
  public:
    DefaultAppSettings();

    // The candidates, collected on first use.
    const Candidates& candidates() const;
    // Collects them again (the pane does when it opens: applications come and go).
    void refresh_candidates();

    // The label the record shows for a kind ("" without a usable choice).
    std::string choice_label(const ResourceKind& kind) const;

    // Why the last label taken from the document could not be stored, until one is.
    const std::optional<std::string>& last_refusal() const;

    struct State;

  private:
    explicit DefaultAppSettings(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

std::shared_ptr<DefaultAppSettings> default_app_settings();

}  // namespace settings::sections::default_apps
