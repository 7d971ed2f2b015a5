#pragma once
// File helpers of the hardware and desktop parts of the store (private).

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace prefbase::detail {

// <config dir>/vyrn/<name>; none without a config directory.
std::optional<std::filesystem::path> vyrn_config_file(std::string_view name);

// Whole file as bytes; none when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// Atomic replacement through safewrite, creating missing parent directories.
std::expected<void, std::string> write_atomic(const std::filesystem::path& path,
                                              std::string_view bytes, mode_t mode);

}  // namespace prefbase::detail
