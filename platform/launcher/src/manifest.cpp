/*
 * Turns a file on disk into one Manifest, whether it holds JSON or a desktop entry. read_manifest
 * picks the reader by file extension. Desktop entries are parsed and converted by
 * from_desktop_entry, which can also take an entry that is already parsed. JSON is read under a
 * size cap and then taken apart by small lambdas that note the first member of the wrong type.
 * Read and parse failures come back as a ManifestError whose text starts with the path.
 */
#include "launcher/manifest.h"

#include <safewrite/read.h>

#include <nlohmann/json.hpp>

#include "appentries/desktop.h"

namespace launcher::manifest {
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

// This is 1048576 bytes; the "larger than 1 MiB" message in read_manifest repeats the limit in
// words, so the two must change together.
constexpr std::uintmax_t kMaxManifestBytes = 1 << 20;

std::unexpected<ManifestError> fail(const fs::path& path, std::string_view why) {
    return std::unexpected(ManifestError{path.string() + ": " + std::string(why)});
}

std::expected<Manifest, ManifestError> from_desktop(const fs::path& path) {
    auto entry = appentries::desktop::read_file(path);
    if (!entry) return fail(path, "not a readable desktop entry");
    return from_desktop_entry(*entry);
}

}  // namespace

Manifest from_desktop_entry(const appentries::desktop::DesktopEntry& entry) {
    Manifest m;
    // The same application id the desktop entry cache gives, so the two
    // sources name one application alike.
    if (entry.vyrn_app_id && !entry.vyrn_app_id->empty())
        m.id = *entry.vyrn_app_id;
    else if (entry.startup_wm_class && !entry.startup_wm_class->empty())
        m.id = *entry.startup_wm_class;
    else
        m.id = entry.path.stem().string();
    m.display_name = entry.name;
    m.kind = "application";
    m.icon = entry.icon;
    // An entry of another type, or one without Exec, still gives a manifest, but with no program
    // to start.
    if (entry.type == "Application" && entry.exec)
        m.entrypoint.gui_program = appentries::desktop::exec_program(*entry.exec);
    auto handled = appentries::desktop::split_mime_types(entry.mime_types);
    m.schemes = std::move(handled.schemes);
    m.mime_types = std::move(handled.mime_types);
    return m;
}

std::expected<Manifest, ManifestError> read_manifest(const fs::path& path) {
    if (path.extension() == ".desktop") return from_desktop(path);
    auto bytes = safewrite::read_file(path, kMaxManifestBytes);
    if (!bytes) {
        if (bytes.error().code == safewrite::Refusal::TooLarge)
            return fail(path, "manifest is larger than 1 MiB");
        return fail(path, bytes.error().code.message());
    }
    // The null callback and the false turn exceptions off, so bad JSON yields a discarded value
    // that has to be tested before any lookup.
    json j = json::parse(*bytes, nullptr, false);
    if (j.is_discarded()) return fail(path, "manifest is not valid JSON");
    if (!j.is_object()) return fail(path, "manifest is not a JSON object");

    Manifest m;
    std::string error;
    // Keeps only the first mismatch and lets reading go on, so {"id":3} ends as: member "id" must
    // be a string.
    auto bad = [&](std::string_view key, std::string_view want) {
        if (error.empty())
            error = "member \"" + std::string(key) + "\" must be " + std::string(want);
    };
    // An absent member and a null one both count as not given. The type test must come before get,
    // which throws on a value that is not a string.
    auto text = [&](const json& obj, const char* key) -> std::optional<std::string> {
        auto it = obj.find(key);
        if (it == obj.end() || it->is_null()) return std::nullopt;
        if (!it->is_string()) {
            bad(key, "a string");
            return std::nullopt;
        }
        return it->get<std::string>();
    };
    // One wrong element drops the whole list: ["a",1] records an error and returns nothing, not
    // "a" alone.
    auto list = [&](const char* key) {
        std::vector<std::string> out;
        auto it = j.find(key);
        if (it == j.end() || it->is_null()) return out;
        if (!it->is_array()) {
            bad(key, "an array of strings");
            return out;
        }
        for (const auto& v : *it) {
            if (!v.is_string()) {
                bad(key, "an array of strings");
                return std::vector<std::string>{};
            }
            out.push_back(v.get<std::string>());
        }
        return out;
    };
    m.id = text(j, "id").value_or("");
    m.display_name = text(j, "display_name");
    // An empty name is treated as absent, so a caller testing display_name can fall back to
    // another source.
    if (m.display_name && m.display_name->empty()) m.display_name.reset();
    m.kind = text(j, "kind").value_or("application");
    m.icon = text(j, "icon");
    if (auto it = j.find("entrypoint"); it != j.end() && !it->is_null()) {
        if (!it->is_object()) {
            bad("entrypoint", "an object");
        } else {
            m.entrypoint.gui_program = text(*it, "gui_bin");
            if (m.entrypoint.gui_program && m.entrypoint.gui_program->empty())
                m.entrypoint.gui_program.reset();
        }
    }
    m.extensions = list("extensions");
    m.schemes = list("schemes");
    m.mime_types = list("mime_types");
    // Tested once, after the members have been read; a manifest with a mismatch is refused whole
    // and never returned half filled.
    if (!error.empty()) return fail(path, error);
    return m;
}

}  // namespace launcher::manifest
