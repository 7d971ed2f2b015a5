/*
 * Turns text into validated resource kinds (file extension, link scheme or media type) and keeps a
 * JSON store that maps each kind to an app id. A kind has a single canonical text, which serves as
 * the key in the saved file and is checked again on loading. Choices change in memory through set
 * and reach the disk only through save. The resolver combines a workspace store, a personal store
 * and a system default, and passes over a choice that no current candidate declares. A store file
 * that could not be understood is moved aside by the next save instead of being overwritten.
 */
#include "sessionrules/defaults.h"

#include <vyrn_rt/log.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <textutil/textutil.hpp>

#include "basedirs/basedirs.h"
#include "safewrite/read.h"
#include "safewrite/safewrite.h"

namespace sessionrules::defaults {
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

// The cast to unsigned char matters because isalnum is undefined for negative values, which bytes
// above 0x7f have where char is signed.
bool token_char(char c) {
    // Characters of a MIME type token (RFC 6838 restricted names).
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("!#$&-^_.+").find(c) != std::string_view::npos;
}

// Quotes the caller's original text, not the trimmed and lowercased form, so the message shows
// what was typed.
std::unexpected<KindError> refuse(std::string_view what, std::string_view text) {
    return std::unexpected(
        KindError{"not a valid " + std::string(what) + ": \"" + std::string(text) + "\""});
}

constexpr std::string_view kFileName = "default-apps.json";

}  // namespace

// Takes the value as already normalised and checked. The prefixes written here must match those
// that parse strips, or saved keys would no longer read back.
ResourceKind::ResourceKind(Category c, std::string value) : category_(c), value_(std::move(value)) {
    switch (c) {
        case Category::Extension:
            text_ = "ext:" + value_;
            break;
        case Category::Scheme:
            text_ = "scheme:" + value_;
            break;
        case Category::Mime:
            text_ = "mime:" + value_;
            break;
    }
}

std::expected<ResourceKind, KindError> ResourceKind::extension(std::string_view text) {
    // Normalises before checking: ".PNG" becomes "png" and "tar.gz" stays whole. Just one leading
    // dot is dropped, so "..a" still starts with a dot and is refused, as are "a." and values over
    // 32 bytes.
    std::string v = textutil::ascii_lower(textutil::trim(text));
    if (!v.empty() && v.front() == '.') v.erase(0, 1);
    bool ok = !v.empty() && v.size() <= 32 && v.front() != '.' && v.back() != '.' &&
              std::all_of(v.begin(), v.end(), [](char c) {
                  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '_' ||
                         c == '-' || c == '.';
              });
    if (!ok) return refuse("file extension", text);
    return ResourceKind(Category::Extension, v);
}

std::expected<ResourceKind, KindError> ResourceKind::scheme(std::string_view text) {
    std::string v = textutil::ascii_lower(textutil::trim(text));
    // A scheme has to start with a letter, so "7z" is refused while "svn+ssh" passes. The empty
    // test comes first because front() needs at least one character.
    bool ok =
        !v.empty() && v.size() <= 64 && std::isalpha(static_cast<unsigned char>(v.front())) &&
        std::all_of(v.begin(), v.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        });
    if (!ok) return refuse("link scheme", text);
    return ResourceKind(Category::Scheme, v);
}

std::expected<ResourceKind, KindError> ResourceKind::mime(std::string_view text) {
    std::string v = textutil::ascii_lower(textutil::trim(text));
    auto slash = v.find('/');
    // Requires exactly one slash with text on both sides: "image/png" passes, while "/png",
    // "image/" and "a/b/c" do not. Parameters fail too, since ";" and "=" are not token
    // characters.
    bool ok = slash != std::string::npos && slash > 0 && slash + 1 < v.size() && v.size() <= 255 &&
              v.find('/', slash + 1) == std::string::npos &&
              std::all_of(v.begin(), v.end(), [](char c) { return c == '/' || token_char(c); });
    if (!ok) return refuse("media type", text);
    return ResourceKind(Category::Mime, v);
}

std::expected<ResourceKind, KindError> ResourceKind::parse(std::string_view t) {
    // Starts as a refusal, so text without a known prefix falls through the chain as an error.
    std::expected<ResourceKind, KindError> k = refuse("resource kind", t);
    if (t.starts_with("ext:"))
        k = extension(t.substr(4));
    else if (t.starts_with("scheme:"))
        k = scheme(t.substr(7));
    else if (t.starts_with("mime:"))
        k = mime(t.substr(5));
    // Only the canonical form reads back, so one kind has one text.
    if (k && k->text() != t) return refuse("resource kind", t);
    // By now the text is canonical or the result is an error. "ext:.PNG" would normalise to
    // "ext:png", which differs from the input and was turned down above.
    return k;
}

std::string ResourceKind::display_label(const ResourceKind& k) {
    // Gives ".png files" for an extension and "https links" for a scheme. A media type leaves the
    // switch and is shown as it is.
    switch (k.category_) {
        case Category::Extension:
            return "." + k.value_ + " files";
        case Category::Scheme:
            return k.value_ + " links";
        case Category::Mime:
            break;
    }
    return k.value_;
}

bool AppCandidate::handles(const AppCandidate& c, const ResourceKind& kind) {
    // An exact match on declared kinds: an app that declares only "mime:image/png" does not handle
    // "ext:png".
    return c.declared_kinds.contains(kind);
}

std::optional<fs::path> PersonalDefaults::default_path() {
    auto dir = basedirs::config_dir();
    if (!dir) return std::nullopt;
    return *dir / "vyrn" / std::string(kFileName);
}

PersonalDefaults PersonalDefaults::load() {
    auto p = default_path();
    // Without a config directory the store starts empty and has no path; save looks for one again.
    if (!p) return PersonalDefaults{};
    return load_from(*p);
}

PersonalDefaults PersonalDefaults::load_from(const fs::path& path) {
    PersonalDefaults d;
    d.path_ = path;
    // Too large, a FIFO or a device in its place, or unreadable: all the same as unparsable.
    // (Asked of the reader, not of the disk: a write of this program not yet synced counts.)
    auto read = safewrite::read_file(path, std::size_t{1} << 20);
    // A file that does not exist is the ordinary empty store, so it gives no warning and does not
    // set the flag that makes save move a file aside.
    if (!read && safewrite::is_missing(read.error())) return d;
    // Other read errors become empty text, which is not valid JSON and so takes the unreadable
    // branch below.
    std::string text = read.value_or("");
    // The false argument makes the parser return a discarded value instead of throwing.
    json j = json::parse(text, nullptr, false);
    auto it = j.is_object() ? j.find("defaults") : j.end();
    if (j.is_discarded() || !j.is_object() || it == j.end() || !it->is_object()) {
        vyrn_rt::log::warn("vyrn::sessionrules",
                           "personal defaults are unreadable; starting with none",
                           {{"path", path.string()}});
        // Remembers that the file holds something this code could not read, so that save keeps it
        // before writing a new one.
        d.keep_unreadable_ = true;
        return d;
    }
    for (const auto& [key, value] : it->items()) {
        // One bad entry costs only itself: the remaining entries still load. The dropped ones are
        // gone from the file after the next save.
        auto kind = ResourceKind::parse(key);
        if (!kind || !value.is_string() || value.get<std::string>().empty())
            continue;  // drop what we cannot use
        d.entries_.insert_or_assign(*kind, value.get<std::string>());
    }
    return d;
}

std::optional<std::string> PersonalDefaults::lookup(const ResourceKind& kind) const {
    // Returns the stored id without asking whether the app still exists;
    // DefaultAppResolver::resolve makes that check.
    auto it = entries_.find(kind);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

std::expected<void, DefaultsError> PersonalDefaults::set(
    PersonalDefaults& d, const ResourceKind& kind, std::string_view app_id,
    const std::vector<AppCandidate>& candidates) {
    // The same candidate must have both the id and the kind. On failure the earlier choice for the
    // kind stays as it was.
    bool ok = std::any_of(candidates.begin(), candidates.end(), [&](const AppCandidate& c) {
        return c.id == app_id && AppCandidate::handles(c, kind);
    });
    if (!ok)
        return std::unexpected(DefaultsError{"\"" + std::string(app_id) + "\" does not open " +
                                             ResourceKind::display_label(kind)});
    d.entries_.insert_or_assign(kind, std::string(app_id));
    return {};
}

std::expected<void, DefaultsError> PersonalDefaults::save(PersonalDefaults& d) {
    // Retries the lookup for a store that was loaded when no config directory was known.
    if (!d.path_) d.path_ = default_path();
    if (!d.path_) return std::unexpected(DefaultsError{"no configuration directory"});
    if (d.keep_unreadable_) {
        // The old file must be out of the way before the write below replaces it. If it has
        // vanished in the meantime there is nothing to keep, so that error is let through.
        auto aside = safewrite::move_aside(*d.path_);
        if (!aside && aside.error().code != std::errc::no_such_file_or_directory)
            return std::unexpected(DefaultsError{"could not keep the unreadable " +
                                                 d.path_->string() +
                                                 " aside: " + aside.error().message});
        // Cleared only after the move succeeded, so a failed move is tried again and a later save
        // does not move the newly written file aside.
        d.keep_unreadable_ = false;
    }
    json j{{"version", 1}, {"defaults", json::object()}};
    for (const auto& [kind, id] : d.entries_) j["defaults"][kind.text()] = id;
    std::string text;
    // dump throws on strings that are not valid UTF-8, which an app id could contain; the
    // exception is turned into an ordinary error here.
    try {
        text = j.dump(2) + "\n";
    } catch (const json::exception& e) {
        return std::unexpected(
            DefaultsError{std::string("could not encode defaults: ") + e.what()});
    }
    auto w = safewrite::write_creating_parent_with_mode(*d.path_, text, 0600);
    if (!w) return std::unexpected(DefaultsError{w.error().message});
    return {};
}

std::optional<Resolution> DefaultAppResolver::resolve(
    const std::vector<AppCandidate>& candidates, const ResourceKind& kind, bool use_personal,
    const PersonalDefaults* workspace, const PersonalDefaults* personal,
    std::optional<std::string_view> system_default) {
    // A stored id counts only while a candidate with that id declares the kind. This keeps a
    // choice for a removed app from being returned.
    auto usable = [&](std::string_view id) {
        return std::any_of(candidates.begin(), candidates.end(), [&](const AppCandidate& c) {
            return c.id == id && AppCandidate::handles(c, kind);
        });
    };
    // The workspace store comes first and does not depend on use_personal. If it names an app that
    // is no longer a candidate, the search goes on to the personal store and then to the system
    // default.
    if (workspace)
        if (auto id = workspace->lookup(kind); id && usable(*id)) return Resolution{*id};
    if (use_personal && personal)
        if (auto id = personal->lookup(kind); id && usable(*id)) return Resolution{*id};
    if (system_default && usable(*system_default)) return Resolution{std::string(*system_default)};
    return std::nullopt;
}

}  // namespace sessionrules::defaults
