// The settings store's document operations: where the settings document lives,
// reading one of its sections, and the one serialised writer through which every
// change to the document in this process goes.
#pragma once

#include <safewrite/safewrite.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace prefbase {

using IoError = safewrite::IoError;
using Status = std::expected<void, IoError>;

// <config dir>/vyrn/settings.json; none without a configuration directory.
std::optional<std::filesystem::path> settings_path();
// <config dir>/vyrn/<name>; none without a configuration directory.
std::optional<std::filesystem::path> config_path(std::string_view name);

// The named member of the settings document when it is an object; an empty object
// when the document or the member is missing, unreadable or of another type.
nlohmann::ordered_json load_section(std::string_view name);
// The document at `path` parsed as JSON.
std::expected<nlohmann::ordered_json, IoError> load_at(const std::filesystem::path& path);

// Merges the members of `object` into the named section key by key (other keys of
// the section, and every other member of the document, keep their place).
// "no config dir" without a settings path.
Status update_section(std::string_view name, const nlohmann::ordered_json& object);
// Replaces the named member of the document at `path` with `object`.
Status update_section_at(const std::filesystem::path& path, std::string_view name,
                         const nlohmann::ordered_json& object);

// The document writer. Under one process-wide lock: reads the current document (only a
// missing file counts as empty; a file that cannot be read for now is an error and nothing is
// written), keeps a damaged document (not a JSON object, cut short, too large, not a regular
// file) beside it under a numbered name ("<name>.bad", ".bad.1", …) and goes on with what can
// still be read of it (records::salvage), logging a warning; hands the object to `edit`,
// serialises it with a two-space indent and no trailing newline, and replaces the file
// atomically, making the missing parent directories when the write finds them missing. `edit`
// failing, or serialisation failing, writes nothing.
using DocumentEdit = std::function<Status(nlohmann::ordered_json& document)>;
Status edit_document_at(const std::filesystem::path& path, const DocumentEdit& edit);

// As edit_document_at, for an editor that keeps what it derived from its own writes: `written`
// is the writer's last write of `path` when the file holds its very bytes (the document handed
// to the edit is then a copy of it), null otherwise. Answers the document now kept as the last
// write (null when none is kept: a number its text cannot give back).
using WrittenEdit =
    std::function<Status(nlohmann::ordered_json& document,
                         const std::shared_ptr<const nlohmann::ordered_json>& written)>;
std::expected<std::shared_ptr<const nlohmann::ordered_json>, IoError> edit_written_document_at(
    const std::filesystem::path& path, const WrittenEdit& edit);

// What the writer last wrote in this process: the text and the document it was made from.
// A reader that finds these very bytes in the file takes the document instead of parsing
// them again; other bytes (another program's) are read as they are.
struct WrittenDocument {
    std::filesystem::path path;
    std::string text;
    std::shared_ptr<const nlohmann::ordered_json> document;
};
// The last write of `path`, when the writer's last write was of it (shared, not copied).
std::shared_ptr<const WrittenDocument> last_written(const std::filesystem::path& path);
// The document of that last write when `text` is its very bytes; null otherwise.
std::shared_ptr<const nlohmann::ordered_json> written_document(const std::filesystem::path& path,
                                                               std::string_view text);

// At start: a damaged document at `path` (not a JSON object within the JSON limits, cut
// short, too large, or something else than a regular file, such as a FIFO) is moved to
// "<name>.bad" (or ".bad.1", …, never over an earlier copy) without being read whole, the
// settings that can still be read of it are written back in its place, and the move is
// logged, so the program starts knowingly and says why. Answers where the damaged file went;
// nothing for a missing, empty or sound document.
std::expected<std::optional<std::filesystem::path>, IoError> set_aside_if_damaged(
    const std::filesystem::path& path);

}  // namespace prefbase
