#include "prefbase/settings_store.h"

#include <basedirs/basedirs.h>
#include <records/records.h>
#include <safewrite/kept_aside.h>
#include <safewrite/read.h>
#include <safewrite/stamp.h>
#include <vyrn_rt/log.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <textutil/textutil.hpp>

namespace prefbase {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

std::mutex& writer_lock() {
    static std::mutex m;
    return m;
}

// The document this process wrote last, as text and parsed: the next read that finds those
// very bytes (the program's own save a moment ago) takes the parsed copy instead of parsing
// them again. Bytes another program wrote differ and are parsed.
std::mutex& written_lock() {
    static std::mutex m;
    return m;
}
std::shared_ptr<const WrittenDocument>& last_written_slot() {
    static std::shared_ptr<const WrittenDocument> w;
    return w;
}

std::shared_ptr<const WrittenDocument> keep_written(const fs::path& path, std::string text,
                                                    std::shared_ptr<const json> doc) {
    auto w = std::make_shared<const WrittenDocument>(
        WrittenDocument{path, std::move(text), std::move(doc)});
    std::lock_guard lock(written_lock());
    last_written_slot() = w;
    return w;
}

void forget_written() {
    std::lock_guard lock(written_lock());
    last_written_slot().reset();
}

// The members of a damaged document that can still be read.
json salvaged(std::string_view text) {
    json kept = records::salvage(text);
    return kept.is_object() ? kept : json::object();
}

// Whether `doc` holds a number its text cannot give back (NaN, an infinity: written as null).
bool has_unwritable_number(const json& doc) {
    if (doc.is_number_float()) return !std::isfinite(doc.get<double>());
    if (doc.is_structured())
        for (const auto& v : doc)
            if (has_unwritable_number(v)) return true;
    return false;
}

void report_damage(const fs::path& path, const std::string& error, const fs::path& aside,
                   const json& kept) {
    vyrn_rt::log::warn("vyrn::prefbase",
                       kept.empty() ? "settings document is damaged; kept aside and started from "
                                      "the defaults"
                                    : "settings document is damaged; kept aside and went on with "
                                      "the settings that could still be read",
                       {{"path", path.string()},
                        {"error", error},
                        {"kept_as", aside.string()},
                        {"sections_read", kept.size()}});
}

}  // namespace

std::optional<fs::path> settings_path() {
    // Asked several times for every change: made again only when a variable the configuration
    // directory comes from changes.
    struct Kept {
        bool made = false;
        std::string config_home, home;
        std::optional<fs::path> path;
    };
    thread_local Kept kept;
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    const std::string_view c = config_home ? config_home : "";
    const std::string_view h = home ? home : "";
    if (!kept.made || kept.config_home != c || kept.home != h)
        kept = Kept{true, std::string(c), std::string(h), config_path("settings.json")};
    return kept.path;
}

std::optional<fs::path> config_path(std::string_view name) {
    auto dir = basedirs::config_dir();
    if (!dir) return std::nullopt;
    return *dir / "vyrn" / fs::path(name);
}

std::expected<json, IoError> load_at(const fs::path& path) {
    auto text = safewrite::read_file(path);
    if (!text) return std::unexpected(text.error());
    auto value = records::parse_value<json>(*text);
    if (!value)
        return std::unexpected(IoError::other(path.string() + ": " + value.error().message));
    return std::move(*value);
}

json load_section(std::string_view name) {
    auto path = settings_path();
    if (!path) return json::object();
    // Sections are read again and again (each look at the resource tree): the parsed document
    // is kept while the file's stamp stands.
    // A stamp not trusted (a file written a moment ago) reads the file again, but the same
    // bytes are not parsed again.
    struct Kept {
        fs::path path;
        safewrite::FileStamp stamp;
        std::string text;
        std::shared_ptr<const json> doc;
    };
    static std::mutex m;
    static Kept kept;
    const safewrite::FileStamp stamp = safewrite::file_stamp(*path);
    std::shared_ptr<const json> doc;
    {
        std::lock_guard lock(m);
        if (kept.doc && kept.path == *path && safewrite::still_current(kept.stamp, stamp))
            doc = kept.doc;
    }
    if (!doc) {
        auto text = safewrite::read_file(*path);
        if (!text) return json::object();
        {
            std::lock_guard lock(m);
            if (kept.doc && kept.path == *path && kept.text == *text) {
                kept.stamp = stamp;
                doc = kept.doc;
            }
        }
        if (!doc) {
            doc = written_document(*path, *text);
            if (!doc) {
                auto parsed = records::parse_value<json>(*text);
                if (!parsed || !parsed->is_object()) return json::object();
                doc = std::make_shared<const json>(std::move(*parsed));
            }
            std::lock_guard lock(m);
            kept = Kept{*path, stamp, std::move(*text), doc};
        }
    }
    auto it = doc->find(std::string(name));
    if (it == doc->end() || !it->is_object()) return json::object();
    return *it;
}

namespace {

// The file replaced by `text`, only while it still holds `base` (nothing: missing), what the
// change was made on: another program's change made meanwhile is not overwritten. The directory
// is made only when the write finds it missing, so a save into a directory that stands costs no
// more calls.
Status write_document(const fs::path& path, std::string_view text,
                      const std::optional<std::string>& base) {
    auto written = safewrite::write_if_unchanged(path, text, base);
    if (written || written.error().code != std::errc::no_such_file_or_directory) return written;
    if (auto s = safewrite::create_parent_dirs(path.parent_path()); !s) return s;
    return safewrite::write_if_unchanged(path, text, base);
}

}  // namespace

std::expected<std::shared_ptr<const json>, IoError> edit_written_document_at(
    const fs::path& path, const WrittenEdit& edit) {
    std::lock_guard lock(writer_lock());

    json doc = json::object();
    auto text = safewrite::read_file(path);
    // What this change is made on: the file must still hold it when the change replaces it.
    std::optional<std::string> base;
    if (text) base = *text;
    auto written = text ? written_document(path, *text) : nullptr;
    if (written) {
        doc = *written;
    } else if (text) {
        auto parsed = records::parse_value<json>(*text);
        if (parsed && parsed->is_object()) {
            doc = std::move(*parsed);
        } else if (!textutil::is_blank(*text)) {
            // The damaged bytes are kept as they are; what can still be read of them carries
            // on, so a change does not put the defaults over every other setting.
            auto aside = safewrite::aside_path(path);
            if (auto s = safewrite::write_with_mode(aside, *text, 0600); !s)
                return std::unexpected(s.error());
            safewrite::note_kept_aside(path, aside);
            doc = salvaged(*text);
            report_damage(path, parsed ? std::string("not a JSON object") : parsed.error().message,
                          aside, doc);
        }
    } else if (safewrite::is_damaged(text.error())) {
        auto aside = safewrite::move_aside(path);
        if (!aside) return std::unexpected(aside.error());
        report_damage(path, text.error().message, *aside, doc);
    } else if (!safewrite::is_missing(text.error())) {
        return std::unexpected(text.error());
    }

    if (auto s = edit(doc, written); !s) return std::unexpected(s.error());

    std::string out;
    try {
        out = doc.dump(2, ' ', false, json::error_handler_t::strict);
    } catch (const std::exception& e) {
        return std::unexpected(
            IoError::other(std::string("could not serialise the settings document: ") + e.what()));
    }
    // Kept only when reading `out` back gives this very document: a number that does not
    // survive the text (not finite) would read back otherwise.
    // Kept before the write: whoever finds these bytes in the file (a watch of it, woken by the
    // rename) knows them as this program's from the first moment they can be read.
    const bool exact = !has_unwritable_number(doc);
    auto kept = exact ? std::make_shared<const json>(std::move(doc)) : nullptr;
    // The text is written from where it is kept, not copied for it.
    std::shared_ptr<const WrittenDocument> own;
    if (kept)
        own = keep_written(path, std::move(out), kept);
    else
        forget_written();
    if (auto s = write_document(path, own ? std::string_view(own->text) : out, base); !s) {
        forget_written();
        return std::unexpected(s.error());
    }
    return kept;
}

Status edit_document_at(const fs::path& path, const DocumentEdit& edit) {
    auto edited = edit_written_document_at(
        path, [&](json& doc, const std::shared_ptr<const json>&) { return edit(doc); });
    if (!edited) return std::unexpected(edited.error());
    return {};
}

std::shared_ptr<const json> written_document(const fs::path& path, std::string_view text) {
    std::lock_guard lock(written_lock());
    const auto& w = last_written_slot();
    if (w && w->path == path && w->text == text) return w->document;
    return nullptr;
}

std::shared_ptr<const WrittenDocument> last_written(const fs::path& path) {
    std::lock_guard lock(written_lock());
    const auto& w = last_written_slot();
    if (w && w->path == path) return w;
    return nullptr;
}

std::expected<std::optional<fs::path>, IoError> set_aside_if_damaged(const fs::path& path) {
    std::lock_guard lock(writer_lock());
    auto text = safewrite::read_file(path);
    if (!text) {
        if (safewrite::is_missing(text.error())) return std::optional<fs::path>{};
        if (!safewrite::is_damaged(text.error())) return std::unexpected(text.error());
        auto aside = safewrite::move_aside(path);
        if (!aside) return std::unexpected(aside.error());
        report_damage(path, text.error().message, *aside, json::object());
        return std::optional<fs::path>(*aside);
    }
    if (textutil::is_blank(*text)) return std::optional<fs::path>{};
    auto parsed = records::parse_value<json>(*text);
    if (parsed && parsed->is_object()) return std::optional<fs::path>{};
    auto aside = safewrite::move_aside(path);
    if (!aside) return std::unexpected(aside.error());
    const json kept = salvaged(*text);
    report_damage(path, parsed ? std::string("not a JSON object") : parsed.error().message, *aside,
                  kept);
    if (!kept.empty()) {
        auto out = records::dump(kept, 2);
        if (!out) return std::unexpected(IoError::other(out.error().message));
        if (auto s = safewrite::write(path, *out); !s) return std::unexpected(s.error());
    }
    return std::optional<fs::path>(*aside);
}

Status update_section(std::string_view name, const json& object) {
    auto path = settings_path();
    if (!path) return std::unexpected(IoError::other("no config dir"));
    return edit_document_at(*path, [&](json& doc) -> Status {
        json& section = doc[std::string(name)];
        if (!section.is_object()) section = json::object();
        if (object.is_object())
            for (auto it = object.begin(); it != object.end(); ++it) section[it.key()] = it.value();
        return {};
    });
}

Status update_section_at(const fs::path& path, std::string_view name, const json& object) {
    return edit_document_at(path, [&](json& doc) -> Status {
        doc[std::string(name)] = object;
        return {};
    });
}

}  // namespace prefbase
