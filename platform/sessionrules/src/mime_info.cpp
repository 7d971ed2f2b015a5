/*
 * Looks up the readable comment for a media type in a list of MIME directories and remembers each
 * answer. A request is normalised, checked and looked up in the cache under one lock; on a miss,
 * the XML files are tried in directory order, and after that the type's alias target. The XML is
 * parsed with expat through callbacks that pick out one element's text. Both caches last as long
 * as the Database object, so later changes on disk are not noticed by it.
 */
#include "sessionrules/mime_info.h"

#include <expat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <textutil/textutil.hpp>

#include "basedirs/basedirs.h"

namespace sessionrules::mime_info {
namespace fs = std::filesystem;

namespace {

// A database file is a few kilobytes; anything much larger is not one.
constexpr std::uintmax_t kMaxFile = 1u << 20;

// Checks type and size before opening, so a directory or FIFO is turned away and a large file is
// not loaded. A file of exactly kMaxFile bytes is still accepted.
std::optional<std::string> read_small(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    auto size = fs::file_size(path, ec);
    if (ec || size > kMaxFile) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    // Copying through rdbuf leaves the state of the input stream alone, so what shows up here is a
    // failed open. An empty file yields an empty string.
    if (!in && !in.eof()) return std::nullopt;
    return ss.str();
}

// "media/subtype" of lower-case token characters only, so a type never names a path outside
// the database.
bool well_formed(std::string_view t) {
    // The result is used to build a file path, so the slash count and the dots matter: "../x" and
    // "image/.." are both refused by the leading-dot test below.
    auto slash = t.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 >= t.size() ||
        t.find('/', slash + 1) != std::string_view::npos || t.size() > 255)
        return false;
    if (t.starts_with(".") || t.substr(slash + 1).starts_with(".")) return false;
    return std::all_of(t.begin(), t.end(), [](char c) {
        return c == '/' || std::isalnum(static_cast<unsigned char>(c)) ||
               std::string_view("!#$&-^_.+").find(c) != std::string_view::npos;
    });
}

// The text of the first <comment> without an xml:lang attribute.
struct CommentReader {
    // Nesting level of the current element; the root element is level 1.
    int depth = 0;
    // Level of the comment being collected, or -1 when outside one.
    int comment_depth = -1;
    std::string text;
    bool done = false;

    static void start(void* data, const XML_Char* name, const XML_Char** attrs) {
        auto* r = static_cast<CommentReader*>(data);
        ++r->depth;
        // Level 2 means a direct child of the root, so a comment element nested deeper is ignored.
        // The depth was already raised above, as end lowers it for every element, including the
        // ignored ones.
        if (r->done || r->comment_depth >= 0 || r->depth != 2 ||
            std::string_view(name) != "comment")
            return;
        // expat passes attributes as name, value, name, value and a closing null, so stepping by
        // two visits the names only.
        for (int i = 0; attrs[i]; i += 2)
            if (std::string_view(attrs[i]) == "xml:lang") return;
        r->comment_depth = r->depth;
        r->text.clear();
    }
    static void end(void* data, const XML_Char*) {
        auto* r = static_cast<CommentReader*>(data);
        // Comparing levels makes sure that the end of an element nested inside the comment does
        // not finish it early.
        if (r->comment_depth == r->depth) {
            r->comment_depth = -1;
            r->done = true;
        }
        --r->depth;
    }
    static void chars(void* data, const XML_Char* s, int len) {
        auto* r = static_cast<CommentReader*>(data);
        // expat may deliver one run of text in several calls, so the pieces are appended.
        if (r->comment_depth >= 0 && !r->done) r->text.append(s, size_t(len));
    }
};

std::optional<std::string> comment_in(std::string_view xml) {
    XML_Parser p = XML_ParserCreate("UTF-8");
    if (!p) return std::nullopt;
    CommentReader r;
    XML_SetUserData(p, &r);
    XML_SetElementHandler(p, &CommentReader::start, &CommentReader::end);
    XML_SetCharacterDataHandler(p, &CommentReader::chars);
    // The whole document goes in as one final chunk; the int cast fits because read_small caps the
    // size. Malformed XML after the comment still makes the lookup fail.
    bool ok = XML_Parse(p, xml.data(), int(xml.size()), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(p);
    if (!ok || !r.done) return std::nullopt;
    std::string text(textutil::trim(r.text));
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

std::vector<fs::path> default_dirs() {
    std::vector<fs::path> out;
    if (auto home = basedirs::data_dir()) out.push_back(*home / "mime");
    std::string list = "/usr/local/share:/usr/share";
    // An empty variable counts as unset. Relative and empty entries are dropped below, so
    // "/opt/share:rel" yields only "/opt/share/mime".
    if (const char* d = std::getenv("XDG_DATA_DIRS"); d && *d) list = d;
    for (const auto& entry : textutil::split(list, ':')) {
        fs::path dir(entry);
        if (dir.is_absolute()) out.push_back(dir / "mime");
    }
    return out;
}

Database::Database(std::vector<fs::path> dirs) : dirs_(std::move(dirs)) {}

// Expects mutex_ to be held, since it fills aliases_ on first use. It follows one alias step and
// returns the type itself when there is none.
std::string Database::canonical(const std::string& type) const {
    if (!aliases_) {
        // Set before reading, so the files are not tried again when no directory has any aliases.
        aliases_.emplace();
        // The earlier directory wins, as it does for the types themselves.
        for (auto it = dirs_.rbegin(); it != dirs_.rend(); ++it) {
            auto text = read_small(*it / "aliases");
            if (!text) continue;
            std::istringstream lines(*text);
            std::string alias, target;
            while (lines >> alias >> target) (*aliases_)[alias] = target;
        }
    }
    auto it = aliases_->find(type);
    return it == aliases_->end() ? type : it->second;
}

std::optional<std::string> Database::read_comment(const std::string& type) const {
    // Checked again here because an alias target comes from a file and has not passed the check in
    // comment.
    if (!well_formed(type)) return std::nullopt;
    for (const auto& dir : dirs_) {
        auto text = read_small(dir / (type + ".xml"));
        if (!text) continue;
        // A file without a usable comment does not end the search; the next directory gets its
        // turn.
        if (auto c = comment_in(*text)) return c;
    }
    return std::nullopt;
}

std::optional<std::string> Database::comment(std::string_view type_text) const {
    std::string type = textutil::ascii_lower(textutil::trim(type_text));
    if (!well_formed(type)) return std::nullopt;
    std::lock_guard lock(mutex_);
    // A remembered miss is returned as well, so an unknown type does not touch the disk again.
    if (auto it = comments_.find(type); it != comments_.end()) return it->second;
    auto found = read_comment(type);
    if (!found) {
        std::string target = canonical(type);
        if (target != type) found = read_comment(target);
    }
    // Stored under the requested name, so an alias gets its own entry beside its target's.
    comments_.emplace(type, found);
    return found;
}

}  // namespace sessionrules::mime_info
