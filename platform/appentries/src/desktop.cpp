/*
 * Turns desktop files into entries and walks the application directories to collect those to show.
 * parse() gathers the raw key values of the main group, then decodes them by kind: strings through
 * unescape(), lists through split_list(), booleans by direct comparison. scan_applications() feeds
 * it through read_file() and settles duplicate ids by directory order, so callers must pass
 * directories in precedence order, as application_dirs() returns them. The Exec helpers work on
 * the already unescaped value and are not needed for a scan.
 */
#include "appentries/desktop.h"

#include <safewrite/read.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <system_error>
#include <textutil/textutil.hpp>

#include "basedirs/basedirs.h"

namespace appentries::desktop {
namespace fs = std::filesystem;

namespace {

using textutil::trim;

// Escapes of string values: \s \n \t \r \\. With keep_semicolon_escape the
// "\;" of list values is left for the list split.
std::string unescape(std::string_view v, bool keep_semicolon_escape) {
    std::string out;
    out.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        char c = v[i];
        // A lone backslash at the very end has nothing to escape and is kept. An unknown pair such
        // as \q also keeps its backslash, while a\sb becomes "a b".
        if (c != '\\' || i + 1 == v.size()) {
            out += c;
            continue;
        }
        char n = v[++i];
        switch (n) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                // In list mode the pair must stay a pair, because split_list() removes one more
                // level. Reduced to a single backslash here, it would escape a semicolon that
                // follows it and join two items.
                out += keep_semicolon_escape ? "\\\\" : "\\";
                break;
            case ';':
                if (keep_semicolon_escape)
                    out += "\\;";
                else
                    out += ';';
                break;
            default:
                out += '\\';
                out += n;
                break;
        }
    }
    return out;
}

// Splits at unescaped semicolons and trims the items, dropping blank ones. The raw text a\;b;c;
// gives "a;b" and "c": the first semicolon is escaped, and the last one leaves only an empty item.
// Needs the value before unescape() has run in string mode, or escaped semicolons would look like
// separators.
std::vector<std::string> split_list(std::string_view raw) {
    std::string escaped = unescape(raw, true);
    std::vector<std::string> items;
    std::string cur;
    for (size_t i = 0; i < escaped.size(); ++i) {
        char c = escaped[i];
        // Takes the character after a backslash literally, so an escaped semicolon never reaches
        // the separator test below.
        if (c == '\\' && i + 1 < escaped.size()) {
            cur += escaped[++i];
        } else if (c == ';') {
            if (!trim(cur).empty()) items.emplace_back(trim(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    // The last item need not end in a semicolon.
    if (!trim(cur).empty()) items.emplace_back(trim(cur));
    return items;
}

// Exact and case-sensitive: "True" and "1" count as false.
bool is_true(std::string_view v) { return trim(v) == "true"; }

std::string env_or(const char* name, std::string_view fallback) {
    const char* v = std::getenv(name);
    // A variable set to the empty string is treated like an unset one.
    return (v && *v) ? std::string(v) : std::string(fallback);
}

}  // namespace

std::optional<DesktopEntry> parse(std::string_view text) {
    DesktopEntry e;
    std::map<std::string, std::string, std::less<>> keys;
    bool in_main = false;
    bool seen_main = false;
    size_t pos = 0;
    while (pos <= text.size()) {
        auto nl = text.find('\n', pos);
        std::string_view line =
            trim(text.substr(pos, nl == std::string_view::npos ? text.size() - pos : nl - pos));
        // Moved on before the continue statements below, so a skipped line cannot stall the loop.
        // Without a final newline, pos becomes size + 1, which ends the loop; size itself would
        // still pass the condition.
        pos = (nl == std::string_view::npos) ? text.size() + 1 : nl + 1;
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Only the first [Desktop Entry] group counts; actions and other groups do not.
            in_main = !seen_main && line == "[Desktop Entry]";
            if (in_main) seen_main = true;
            continue;
        }
        if (!in_main) continue;
        // Splits at the first '=' only, so "Exec=app --mode=x" keeps "app --mode=x" as its value.
        auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string key(trim(line.substr(0, eq)));
        if (key.empty() || key.find('[') != std::string::npos) continue;  // localised
        // The first of two equal keys wins, as try_emplace leaves an existing value alone. Values
        // are stored raw because strings and lists undo escapes differently.
        keys.try_emplace(std::move(key), std::string(trim(line.substr(eq + 1))));
    }
    if (!seen_main) return std::nullopt;
    auto get = [&](std::string_view k) -> std::optional<std::string> {
        auto it = keys.find(k);
        if (it == keys.end()) return std::nullopt;
        return unescape(it->second, false);
    };
    auto name = get("Name");
    if (!name || name->empty()) return std::nullopt;
    e.name = *name;
    e.type = get("Type").value_or("");
    e.exec = get("Exec");
    e.try_exec = get("TryExec");
    e.icon = get("Icon");
    e.startup_wm_class = get("StartupWMClass");
    e.vyrn_app_id = get("X-Vyrn-AppId");
    if (auto it = keys.find("NoDisplay"); it != keys.end()) e.no_display = is_true(it->second);
    if (auto it = keys.find("Hidden"); it != keys.end()) e.hidden = is_true(it->second);
    if (auto it = keys.find("Terminal"); it != keys.end()) e.terminal = is_true(it->second);
    if (auto it = keys.find("MimeType"); it != keys.end()) e.mime_types = split_list(it->second);
    if (auto it = keys.find("Categories"); it != keys.end()) e.categories = split_list(it->second);
    return e;
}

std::optional<DesktopEntry> read_file(const fs::path& path) {
    auto text = safewrite::read_file(path, std::size_t{1} << 20);
    if (!text) return std::nullopt;
    auto e = parse(*text);
    // The id stays empty here, since it depends on the directory being scanned;
    // scan_applications() fills it in.
    if (e) e->path = path;
    return e;
}

// One pass, one word per turn of the outer loop. For example, "my app" --x %f with the first word
// quoted gives my app, --x and %f. An empty pair of quotes gives an empty word, whereas a blank
// line gives an empty list, not a failure.
std::optional<std::vector<std::string>> exec_words(std::string_view exec) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (true) {
        while (i < exec.size() && (exec[i] == ' ' || exec[i] == '\t')) ++i;
        if (i == exec.size()) break;
        std::string word;
        if (exec[i] == '"') {
            bool closed = false;
            for (++i; i < exec.size(); ++i) {
                const char c = exec[i];
                // Before any other character the backslash is kept: within quotes, \$ becomes $
                // but \n stays as two characters.
                if (c == '\\' && i + 1 < exec.size() &&
                    std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos) {
                    word += exec[++i];
                } else if (c == '"') {
                    closed = true;
                    ++i;
                    break;
                } else {
                    word += c;
                }
            }
            // A quoted word ends at its closing quote and nothing may follow it directly.
            if (!closed || (i < exec.size() && exec[i] != ' ' && exec[i] != '\t'))
                return std::nullopt;
        } else {
            // Nothing runs through a shell, so other reserved characters are taken as they
            // stand; a quote inside a word leaves its meaning unclear.
            for (; i < exec.size() && exec[i] != ' ' && exec[i] != '\t'; ++i) {
                if (exec[i] == '"') return std::nullopt;
                word += exec[i];
            }
        }
        words.push_back(std::move(word));
    }
    return words;
}

std::optional<std::string> exec_program(std::string_view exec) {
    auto words = exec_words(exec);
    // A field code cannot be the program.
    if (!words || words->empty() || words->front().empty() || words->front().front() == '%')
        return std::nullopt;
    return std::move(words->front());
}

std::vector<fs::path> application_dirs() {
    std::vector<fs::path> dirs;
    if (auto data = basedirs::data_dir()) dirs.push_back(*data / "applications");
    std::string data_dirs = env_or("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
    std::string_view rest = data_dirs;
    while (!rest.empty()) {
        auto colon = rest.find(':');
        std::string_view item = rest.substr(0, colon);
        // When no colon is left the rest becomes empty, which ends the loop after this item.
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        fs::path p(item);
        if (item.empty() || !p.is_absolute()) continue;
        p /= "applications";
        // Keeps the first, higher-precedence position of a repeated directory. With
        // "/a::rel:/b:/a" only /a/applications and /b/applications are added, in that order.
        if (std::find(dirs.begin(), dirs.end(), p) == dirs.end()) dirs.push_back(p);
    }
    return dirs;
}

std::vector<DesktopEntry> scan_applications(const std::vector<fs::path>& dirs,
                                            std::vector<fs::path>* visited) {
    // Holds an id from the first file that carries it, shown or not. Being an ordered map, it also
    // gives the sorted result.
    std::map<std::string, std::optional<DesktopEntry>> by_id;  // nullopt: claimed, not shown
    for (const auto& dir : dirs) {
        std::error_code ec;
        fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
        // A directory that is missing or cannot be opened is passed over and not reported in
        // visited.
        if (ec) continue;
        if (visited) visited->push_back(dir);
        for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const auto& p = it->path();
            // The walk goes into real sub-directories only (not through links).
            std::error_code kind;
            if (visited && it->is_directory(kind) && !it->is_symlink(kind)) visited->push_back(p);
            if (p.extension() != ".desktop" || !it->is_regular_file(ec)) continue;
            // The id comes from the path below this root: kde/foo.desktop becomes kde-foo. It
            // therefore shares an id with a kde-foo.desktop beside the kde directory, and
            // whichever the walk meets first is kept.
            std::string rel = p.lexically_relative(dir).generic_string();
            std::replace(rel.begin(), rel.end(), '/', '-');
            std::string id = rel.substr(0, rel.size() - std::string_view(".desktop").size());
            if (id.empty() || by_id.contains(id)) continue;
            auto entry = read_file(p);
            if (entry && entry->type == "Application" && !entry->no_display && !entry->hidden) {
                entry->id = id;
                by_id.emplace(id, std::move(entry));
            } else {
                // Hidden, non-application and unparsable files still claim their id, so a later
                // directory cannot bring the entry back.
                by_id.emplace(id, std::nullopt);
            }
        }
    }
    std::vector<DesktopEntry> out;
    for (auto& [id, e] : by_id)
        if (e) out.push_back(std::move(*e));
    return out;
}

HandledTypes split_mime_types(const std::vector<std::string>& mime_types) {
    HandledTypes h;
    constexpr std::string_view prefix = "x-scheme-handler/";
    for (const auto& m : mime_types) {
        if (m.starts_with(prefix)) {
            // "x-scheme-handler/mailto" yields the scheme "mailto"; the bare prefix with no scheme
            // is dropped, as is an item below without a slash.
            if (m.size() > prefix.size()) h.schemes.push_back(m.substr(prefix.size()));
        } else if (m.find('/') != std::string::npos) {
            h.mime_types.push_back(m);
        }
    }
    return h;
}

}  // namespace appentries::desktop
