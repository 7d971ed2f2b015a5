// The user's XDG base directories. Each is the XDG variable when it holds an
// absolute path (relative values are ignored, as the XDG rules ask), else the
// usual place under $HOME, else none.
#pragma once

#include <filesystem>
#include <optional>

namespace basedirs {

std::optional<std::filesystem::path> config_dir();   // $XDG_CONFIG_HOME, ~/.config
std::optional<std::filesystem::path> data_dir();     // $XDG_DATA_HOME, ~/.local/share
std::optional<std::filesystem::path> state_dir();    // $XDG_STATE_HOME, ~/.local/state
std::optional<std::filesystem::path> cache_dir();    // $XDG_CACHE_HOME, ~/.cache
std::optional<std::filesystem::path> runtime_dir();  // $XDG_RUNTIME_DIR only
std::optional<std::filesystem::path> home_dir();     // $HOME when absolute

// A file of the machine's own configuration, given by its absolute path ("/etc/passwd"): the
// same path under $VYRN_SYSTEM_ROOT when that names an absolute directory (tests and
// demonstrations point it at a tree of their own), else the path itself.
std::filesystem::path system_file(const std::filesystem::path& path);

}  // namespace basedirs
