/*
 * Turns installed applications into candidates for opening kinds of file or link, and loads, edits
 * and saves the personal choices among them. The settings object and its key and save callbacks
 * share one State, which holds the candidates and the last refusal. A label from the document is
 * resolved to a candidate, checked against the platform's rules and put in the Choices record;
 * saving then compares that record with the stored one and writes the differences. Keys, labels
 * and ids are all derived from a kind's text, so both directions of each conversion have to stay
 * in step.
 */
#include "sections/default_apps/model.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sessionrules/mimeapps.h"

namespace settings::sections::default_apps {

using sessionrules::defaults::PersonalDefaults;

namespace {

constexpr std::string_view kKeyPrefix = "default_apps.";

// The id breaks ties, so applications sharing a name keep a fixed order.
bool by_name_then_id(const AppCandidate& a, const AppCandidate& b) {
    if (a.name != b.name) return a.name < b.name;
    return a.id < b.id;
}

}  // namespace

Candidates candidates_of(const std::vector<InstalledApp>& installed) {
    Candidates out;
    for (const auto& app : installed) {
        AppCandidate c{app.id, app.name, {}};
        // Each declaration is parsed separately, so a refused one is dropped without losing the
        // application or its other kinds.
        for (const auto& e : app.manifest.extensions)
            if (auto k = ResourceKind::extension(e)) c.declared_kinds.insert(*k);
        for (const auto& s : app.manifest.schemes)
            if (auto k = ResourceKind::scheme(s)) c.declared_kinds.insert(*k);
        for (const auto& m : app.manifest.mime_types)
            if (auto k = ResourceKind::mime(m)) c.declared_kinds.insert(*k);
        // Only applications with a desktop id get an entry; save_choices relies on that to decide
        // what goes to mimeapps.list.
        if (app.desktop_id) out.desktop_ids.emplace(app.id, *app.desktop_id);
        out.apps.push_back(std::move(c));
    }
    std::stable_sort(out.apps.begin(), out.apps.end(), by_name_then_id);
    return out;
}

// The function-local static keeps one result for all callers. Titles are filled in after
// candidates_of because they depend on the kinds the candidates declare.
std::shared_ptr<const Candidates> installed_candidates() {
    static PerInstalledApps<Candidates> kept;
    return kept.get([](const std::vector<InstalledApp>& installed) {
        Candidates c = candidates_of(installed);
        c.titles = titles_of(declared_kinds(c.apps),
                             sessionrules::mime_info::Database::from_environment());
        return c;
    });
}

Candidates collect_candidates() { return *installed_candidates(); }

// Works in two passes, since a shared comment is known only after all kinds are counted. If
// text/x-a and text/x-b both have the comment "Source", its count is 2 and the titles become
// "Source (text/x-a)" and "Source (text/x-b)". Each kind should appear once in kinds, because a
// repeat would raise the count and add a needless suffix.
std::map<ResourceKind, std::string> titles_of(const std::vector<ResourceKind>& kinds,
                                              const sessionrules::mime_info::Database& database) {
    std::map<ResourceKind, std::string> titles;
    std::map<std::string, int> uses;
    for (const auto& kind : kinds) {
        if (kind.category() != ResourceKind::Category::Mime) continue;
        if (auto comment = database.comment(kind.value())) {
            // Counted before the move below empties the comment.
            ++uses[*comment];
            titles.emplace(kind, std::move(*comment));
        }
    }
    for (auto& [kind, title] : titles)
        if (uses[title] > 1) title += " (" + kind.value() + ")";
    return titles;
}

std::string kind_title(const Candidates& candidates, const ResourceKind& kind) {
    if (auto it = candidates.titles.find(kind); it != candidates.titles.end()) return it->second;
    return ResourceKind::display_label(kind);
}

// The set both merges kinds that several applications declare and puts them in order.
std::vector<ResourceKind> declared_kinds(const std::vector<AppCandidate>& apps) {
    std::set<ResourceKind> kinds;
    for (const auto& c : apps) kinds.insert(c.declared_kinds.begin(), c.declared_kinds.end());
    return {kinds.begin(), kinds.end()};
}

// The pointers refer into apps, so the vector has to outlive the result and stay unmodified while
// it is used.
std::vector<const AppCandidate*> candidates_for(const std::vector<AppCandidate>& apps,
                                                const ResourceKind& kind) {
    std::vector<const AppCandidate*> out;
    for (const auto& c : apps)
        if (AppCandidate::handles(c, kind)) out.push_back(&c);
    return out;
}

std::string default_key(const ResourceKind& kind) {
    std::string key = std::string(kKeyPrefix) + kind.text();
    std::replace(key.begin(), key.end(), ':', '.');
    return key;
}

// Reverses default_key. For "default_apps.mime.application/vnd.ms-excel" the text after the prefix
// has its first dot at index 4, giving "mime:application/vnd.ms-excel"; the later dot is left
// alone. A wrong prefix, a missing dot or a text that parse refuses gives nothing.
std::optional<ResourceKind> kind_of_key(std::string_view key) {
    if (!key.starts_with(kKeyPrefix)) return std::nullopt;
    std::string text(key.substr(kKeyPrefix.size()));
    // The category has no dot and no kind's value holds a colon, so the first dot is the colon.
    auto dot = text.find('.');
    if (dot == std::string::npos) return std::nullopt;
    text[dot] = ':';
    auto kind = ResourceKind::parse(text);
    if (!kind) return std::nullopt;
    return *kind;
}

std::string dropdown_id(const ResourceKind& kind) { return "personal-default." + kind.text(); }

std::string option_label(const AppCandidate& app) { return app.name + " \u2014 " + app.id; }

std::optional<std::string> media_type_of(const ResourceKind& kind) {
    switch (kind.category()) {
        case ResourceKind::Category::Mime:
            return kind.value();
        case ResourceKind::Category::Scheme:
            return "x-scheme-handler/" + kind.value();
        case ResourceKind::Category::Extension:
            break;
    }
    // File-name extensions end here, so a choice for one is kept in default-apps.json alone.
    return std::nullopt;
}

// Held through a shared_ptr by the settings object and by the callbacks given to its base, so the
// callbacks need no pointer to the settings object.
struct DefaultAppSettings::State {
    std::optional<Candidates> candidates;
    std::optional<std::string> refusal;

    const Candidates& get() {
        if (!candidates) candidates = collect_candidates();
        return *candidates;
    }
    // Matches the whole label; the id in it tells apart applications with the same name. The
    // pointer is good until the candidates are collected again.
    const AppCandidate* by_label(std::string_view label) {
        for (const auto& c : get().apps)
            if (option_label(c) == label) return &c;
        return nullptr;
    }
    // Gives an empty label when no choice is recorded, and also when the chosen application is
    // gone or no longer handles the kind. The record keeps the id in those cases.
    std::string label_for(const Choices& r, const ResourceKind& kind) {
        auto it = r.by_kind.find(kind.text());
        if (it == r.by_kind.end()) return {};
        for (const AppCandidate* c : candidates_for(get().apps, kind))
            if (c->id == it->second) return option_label(*c);
        return {};
    }
};

namespace {

// One family entry serves every "default_apps." key, as the set of kinds depends on what is
// installed. The member test has to accept a key before shown or take sees it, because both
// dereference kind_of_key without checking.
std::vector<SettingKey<Choices>> choice_keys(std::shared_ptr<DefaultAppSettings::State> state) {
    return {{
        .key = std::string(kKeyPrefix),
        .kind = KeyKind::Text,
        .state_key = true,
        .family = true,
        .member = [](std::string_view key) { return kind_of_key(key).has_value(); },
        .shown = [state](const Choices& r, std::string_view key) -> SettingValue {
            return state->label_for(r, *kind_of_key(key));
        },
        // A label that names no application is shown and changes nothing; one naming an
        // application that does not open the kind is refused and put back.
        .take =
            [state](Choices& r, std::string_view key, const SettingValue& v) {
                const ResourceKind kind = *kind_of_key(key);
                const AppCandidate* app = state->by_label(std::get<std::string>(v));
                if (!app) return Taken::Ignored;
                // A scratch object: set is called on it purely to learn whether the platform
                // accepts this application for the kind. Nothing reaches the record until that
                // succeeds.
                PersonalDefaults probe;
                if (auto set = PersonalDefaults::set(probe, kind, app->id, state->get().apps);
                    !set) {
                    state->refusal = set.error().message;
                    return Taken::Refused;
                }
                // Cleared on success only, so an ignored label leaves an earlier refusal in place.
                state->refusal.reset();
                r.by_kind[kind.text()] = app->id;
                return Taken::Adopted;
            },
    }};
}

Choices load_choices() {
    Choices c;
    const PersonalDefaults stored = PersonalDefaults::load();
    for (const auto& [kind, id] : stored.entries()) c.by_kind[kind.text()] = id;
    return c;
}

// A write's error naming the file it was for.
std::string naming(const std::filesystem::path& file, std::string message) {
    // Avoids naming the path twice when the message already contains it.
    if (message.find(file.string()) != std::string::npos) return message;
    return file.string() + ": " + message;
}

// default-apps.json first; then mimeapps.list for the media types and link schemes of
// applications from desktop entries. The two change together: when mimeapps.list cannot be
// written default-apps.json is put back, and a put-back that fails is said too.
std::expected<void, std::string> save_choices(
    const std::shared_ptr<DefaultAppSettings::State>& state, const Choices& stored,
    const Choices& next) {
    // Read from disk again rather than rebuilt from stored, so entries this change does not touch
    // are carried over. The untouched copy is what gets put back if the second write fails.
    const PersonalDefaults before = PersonalDefaults::load();
    PersonalDefaults after = before;
    std::vector<std::pair<ResourceKind, std::string>> changed;
    // Collects new or altered choices. With stored {mime:text/html: a} and next {mime:text/html:
    // a, mime:text/plain: b}, only text/plain is changed. Walking next is enough because take adds
    // or replaces entries and does not erase them.
    for (const auto& [text, id] : next.by_kind) {
        auto it = stored.by_kind.find(text);
        if (it != stored.by_kind.end() && it->second == id) continue;
        auto kind = ResourceKind::parse(text);
        if (!kind) continue;
        // Refusals surface here, before either file has been written.
        if (auto set = PersonalDefaults::set(after, *kind, id, state->get().apps); !set)
            return std::unexpected(set.error().message);
        changed.emplace_back(*kind, id);
    }
    const auto defaults_file = PersonalDefaults::default_path();
    if (auto saved = PersonalDefaults::save(after); !saved)
        return std::unexpected(defaults_file ? naming(*defaults_file, saved.error().message)
                                             : saved.error().message);
    // Every choice of the change in one write of mimeapps.list, so it is never left half done.
    std::vector<std::pair<std::string, std::string>> choices;
    for (const auto& [kind, id] : changed) {
        auto type = media_type_of(kind);
        auto desktop = state->get().desktop_ids.find(id);
        // Skips extensions, which have no media type, and applications that have no desktop id to
        // write.
        if (!type || desktop == state->get().desktop_ids.end()) continue;
        choices.emplace_back(std::string(*type), desktop->second);
    }
    // With nothing for mimeapps.list, the first write completes the save.
    if (choices.empty()) return {};
    const auto file = sessionrules::mimeapps::default_path();
    std::expected<void, std::string> written =
        file ? sessionrules::mimeapps::set_defaults(*file, choices)
             : std::unexpected(std::string("no configuration directory"));
    if (written) return {};
    std::string message =
        file ? naming(*file, written.error()) : "mimeapps.list: " + written.error();
    // Reached only after default-apps.json was saved with the new choices, so that write has to be
    // undone.
    PersonalDefaults restore = before;
    if (auto put_back = PersonalDefaults::save(restore); !put_back)
        message += "; putting back " +
                   (defaults_file ? defaults_file->string() : std::string("default-apps.json")) +
                   " also failed: " + put_back.error().message;
    return std::unexpected(std::move(message));
}

}  // namespace

DefaultAppSettings::DefaultAppSettings() : DefaultAppSettings(std::make_shared<State>()) {}

// The base is initialised before state_, so both callbacks copy the pointer before the move
// empties the parameter. Moving it any earlier would leave them with a null State.
DefaultAppSettings::DefaultAppSettings(std::shared_ptr<State> state)
    : SectionModel(
          Section::DefaultApps, choice_keys(state),
          {
              .load = load_choices,
              .save = [state](const Choices& stored,
                              const Choices& next) { return save_choices(state, stored, next); },
              .failure = "failed to persist default applications",
              .op = "default_apps_save",
          }),
      state_(std::move(state)) {}

const Candidates& DefaultAppSettings::candidates() const { return state_->get(); }

// Replaces the stored candidates, so references from candidates() and pointers to its entries
// should not be kept across this call.
void DefaultAppSettings::refresh_candidates() { state_->candidates = collect_candidates(); }

std::string DefaultAppSettings::choice_label(const ResourceKind& kind) const {
    return state_->label_for(record(), kind);
}

const std::optional<std::string>& DefaultAppSettings::last_refusal() const {
    return state_->refusal;
}

// Each call makes separate settings with their own State, so candidates and refusals are not
// shared between results.
std::shared_ptr<DefaultAppSettings> default_app_settings() {
    return std::make_shared<DefaultAppSettings>();
}

}  // namespace settings::sections::default_apps
