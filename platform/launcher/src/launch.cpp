/*
 * Turns a desktop id into a running, detached process. launch() finds the entry, checks its
 * terminal flag and TryExec, builds the argument list with command_line() and resolves the program
 * before it spawns anything, so the usual failures get a message that names the cause. startable()
 * makes the same kind of checks without starting anything. Words are split first and field codes
 * expanded afterwards, within each word, so a name with spaces stays a single argument.
 */
#include "launcher/launch.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "launcher/registry.h"
#include "timedexec/timedexec.hpp"

// POSIX leaves this declaration to the program. Through it the application gets the caller's
// environment.
extern char** environ;

namespace launcher::launch {

namespace fs = std::filesystem;
using appentries::desktop::DesktopEntry;

namespace {

std::unexpected<LaunchError> error(std::string message) {
    return std::unexpected(LaunchError{std::move(message)});
}

// One word with its field codes expanded into `out`; a code that stands for a list (or for
// nothing) only counts as a word of its own.
std::expected<void, LaunchError> expand(const std::string& word, const DesktopEntry& entry,
                                        std::vector<std::string>& out) {
    // A word that is just a list code adds no argument at all, where the loop below would add an
    // empty one. %c, %k and %% fall through to that loop even when they stand alone.
    if (word.size() == 2 && word.front() == '%') {
        switch (word[1]) {
            case 'f':
            case 'F':
            case 'u':
            case 'U':
            case 'd':
            case 'D':
            case 'n':
            case 'N':
            case 'v':
            case 'm':
                return {};
            case 'i':
                if (entry.icon && !entry.icon->empty()) {
                    out.push_back("--icon");
                    out.push_back(*entry.icon);
                }
                return {};
            default:
                break;
        }
    }
    // For codes inside a longer word: with the name "My Tool", "--title=%c" becomes the one
    // argument "--title=My Tool", "100%%" becomes "100%" and "--file=%f" becomes "--file=".
    std::string expanded;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (word[i] != '%') {
            expanded += word[i];
            continue;
        }
        // Tested before the index moves on, so the read of the code stays inside the word.
        if (i + 1 == word.size()) return error("the Exec line ends in a lone '%'");
        const char code = word[++i];
        switch (code) {
            case '%':
                expanded += '%';
                break;
            case 'c':
                expanded += entry.name;
                break;
            case 'k':
                expanded += entry.path.string();
                break;
            case 'f':
            case 'u':
            case 'd':
            case 'n':
            case 'v':
            case 'm':
                break;
            // %F, %U, %D, %N and %i also end here when they are part of a longer word, as they are
            // accepted only as whole words.
            default:
                return error(std::string("the Exec line holds the unknown field code %") + code);
        }
    }
    // An empty word is kept as an empty argument, since it may have been quoted on purpose.
    out.push_back(std::move(expanded));
    return {};
}

// The package id rule lets no '/' through and no leading '.', so an id joined to a folder cannot
// point outside it.
bool valid_id(std::string_view id) { return registry::is_valid_package_id(id); }

}  // namespace

std::expected<std::vector<std::string>, LaunchError> command_line(
    const DesktopEntry& entry, const std::vector<std::string>& args) {
    if (!entry.exec || entry.exec->empty()) return error(entry.id + " has no Exec line");
    auto words = appentries::desktop::exec_words(*entry.exec);
    if (!words) return error("the Exec line of " + entry.id + " does not parse");
    std::vector<std::string> out;
    for (const auto& w : *words)
        if (auto r = expand(w, entry, out); !r) return std::unexpected(r.error());
    // An Exec line of just "%U" expands to nothing. Callers rely on this test when they take
    // front() of the result.
    if (out.empty() || out.front().empty()) return error(entry.id + " names no program");
    // Added after the expansion, so a '%' in the caller's arguments is passed on as it is.
    out.insert(out.end(), args.begin(), args.end());
    return out;
}

std::optional<DesktopEntry> find_entry(std::string_view desktop_id) {
    if (!valid_id(desktop_id)) return std::nullopt;
    const auto dirs = appentries::desktop::application_dirs();
    const std::string file = std::string(desktop_id) + ".desktop";
    for (const auto& dir : dirs) {
        std::error_code ec;
        // A folder that cannot be looked at counts as not having the file, and the search goes on.
        if (!fs::exists(dir / file, ec)) continue;
        auto entry = appentries::desktop::read_file(dir / file);
        // The first folder with the file decides. If the entry there is hidden, unreadable or no
        // application, the search stops and neither later folders nor the scan below are tried.
        if (!entry || entry->type != "Application" || entry->hidden) return std::nullopt;
        entry->id = std::string(desktop_id);
        return entry;
    }
    // An id made from a subfolder ("kde-partitionmanager" for kde/partitionmanager.desktop).
    for (auto& e : appentries::desktop::scan_applications(dirs))
        if (e.id == desktop_id) return std::move(e);
    return std::nullopt;
}

bool startable(const DesktopEntry& entry) {
    if (entry.type != "Application" || entry.hidden || entry.terminal) return false;
    if (entry.try_exec && !timedexec::find_program(*entry.try_exec)) return false;
    // Built without extra arguments, as they do not affect which program is run. A line that does
    // not parse makes the entry not startable.
    auto line = command_line(entry);
    return line && timedexec::find_program(line->front()).has_value();
}

std::expected<void, LaunchError> launch(std::string_view desktop_id,
                                        const std::vector<std::string>& args) {
    auto entry = find_entry(desktop_id);
    if (!entry) return error(std::string(desktop_id) + " is not installed");
    if (entry->terminal) return error(entry->name + " runs in a terminal");
    if (entry->try_exec && !timedexec::find_program(*entry->try_exec))
        return error(entry->name + " is not installed: " + *entry->try_exec + " was not found");
    auto argv = command_line(*entry, args);
    if (!argv) return std::unexpected(argv.error());
    // posix_spawn() does not search PATH, so it needs the path found here; argv[0] stays as the
    // Exec line gave it.
    const auto program = timedexec::find_program(argv->front());
    if (!program)
        return error(entry->name + " is not installed: " + argv->front() + " was not found");

    std::vector<char*> cargv;
    // These pointers lead into the strings of `argv`, which must stay unchanged until the spawn.
    // The null after them marks the end of the list.
    for (auto& a : *argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    // File actions take effect in the child, so the caller keeps its own standard streams.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_init(&attr);
    // A session of its own: the application outlives its caller and gets none of its signals.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program->c_str(), &actions, &attr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn() returns the error number itself, so the message is made from `rc` and not from
    // errno.
    if (rc != 0) return error("could not start " + entry->name + ": " + std::strerror(rc));
    // Reaped whenever it ends, so no zombie stays behind.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

}  // namespace launcher::launch
