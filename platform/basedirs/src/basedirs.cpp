/*
 * Reads the user's directories and the system root from the environment afresh on each call, so a
 * changed variable takes effect at the next lookup. Every lookup goes through absolute_env, which
 * accepts only a non-empty absolute path; xdg adds the fallback under home_dir. The results are
 * paths only: whether a directory exists is not checked and none is created.
 */
#include "basedirs/basedirs.h"

#include <cstdlib>

namespace basedirs {

namespace fs = std::filesystem;

namespace {

// An unset, an empty and a relative value all give the same nullopt, so callers cannot tell them
// apart and simply move on to their fallback.
std::optional<fs::path> absolute_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    fs::path p(v);
    if (!p.is_absolute()) return std::nullopt;
    return p;
}

// The variable wins over $HOME, and nullopt comes back only when neither holds an absolute path.
// home_dir is defined further down but already declared in the header, so it can be called here.
std::optional<fs::path> xdg(const char* var, const char* under_home) {
    if (auto p = absolute_env(var)) return p;
    // under_home must be relative, since operator/ drops its left side when the right side is
    // absolute. With HOME=/home/ada and ".config" the result is /home/ada/.config.
    if (auto home = home_dir()) return *home / under_home;
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> home_dir() { return absolute_env("HOME"); }
std::optional<fs::path> config_dir() { return xdg("XDG_CONFIG_HOME", ".config"); }
std::optional<fs::path> data_dir() { return xdg("XDG_DATA_HOME", ".local/share"); }
std::optional<fs::path> state_dir() { return xdg("XDG_STATE_HOME", ".local/state"); }
std::optional<fs::path> cache_dir() { return xdg("XDG_CACHE_HOME", ".cache"); }
// Goes straight to absolute_env rather than xdg, so a set $HOME never stands in for a missing
// runtime directory.
std::optional<fs::path> runtime_dir() { return absolute_env("XDG_RUNTIME_DIR"); }

fs::path system_file(const fs::path& path) {
    auto root = absolute_env("VYRN_SYSTEM_ROOT");
    if (!root) return path;
    // relative_path strips the leading slash first; without that, operator/ would discard the root
    // and return the machine's own path. With the root /tmp/fixture, /etc/passwd becomes
    // etc/passwd and then /tmp/fixture/etc/passwd.
    return *root / path.relative_path();
}

}  // namespace basedirs
