#pragma once
// File helpers of the hardware and desktop parts of the store (private).

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace prefbase::detail {

// $XDG_CONFIG_HOME when absolute, else $HOME/.config; none without either.
std::optional<std::filesystem::path> xdg_config_dir();

// <config dir>/vyrn/<name>.
std::optional<std::filesystem::path> vyrn_config_file(std::string_view name);

// Whole file as bytes; none when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// Temporary file in the same directory, fsync, rename, fsync of the directory. Missing parent
// directories are created (mode 0700). On failure the old file is untouched.
std::expected<void, std::string> write_atomic(const std::filesystem::path& path,
                                              std::string_view bytes, mode_t mode);

}  // namespace prefbase::detail
