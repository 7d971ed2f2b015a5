#pragma once
// What the freedesktop shared MIME database (shared-mime-info) says about a media type: the
// comment a person reads for it ("JPEG image" for image/jpeg). Read from the compiled database
// (<dir>/<media>/<subtype>.xml and <dir>/aliases) that update-mime-database writes.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sessionrules::mime_info {

// The MIME directories, most important first: $XDG_DATA_HOME/mime (default
// ~/.local/share/mime), then each absolute entry of $XDG_DATA_DIRS (default
// /usr/local/share:/usr/share) with /mime.
std::vector<std::filesystem::path> default_dirs();

class Database {
  public:
    explicit Database(std::vector<std::filesystem::path> dirs);
    // Over default_dirs().
    static Database from_environment() { return Database(default_dirs()); }

    // The untranslated comment of a media type, or of the type it is an alias of; the first
    // directory that describes the type wins. Nothing for a malformed type or one no directory
    // describes. Files are read once and remembered.
    std::optional<std::string> comment(std::string_view type) const;

  private:
    std::optional<std::string> read_comment(const std::string& type) const;
    std::string canonical(const std::string& type) const;

    std::vector<std::filesystem::path> dirs_;
    mutable std::mutex mutex_;
    mutable std::optional<std::map<std::string, std::string, std::less<>>> aliases_;
    mutable std::map<std::string, std::optional<std::string>, std::less<>> comments_;
};

}  // namespace sessionrules::mime_info
