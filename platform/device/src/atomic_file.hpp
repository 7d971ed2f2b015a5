#pragma once
// Crash-safe replacement of a file: temp file in the same folder, fsync, rename,
// fsync of the folder. A crash leaves either the old or the new content.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace device {
std::expected<void, std::string> detail_write_atomic(const std::filesystem::path& path,
                                                     std::string_view bytes, mode_t mode);
}
