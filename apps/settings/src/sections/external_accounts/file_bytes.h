#pragma once
// Reading a whole small file with its errno, so that callers can tell a file that is not there
// from one that is there but cannot be read (a directory, no permission, an I/O error).

#include <expected>
#include <filesystem>
#include <string>

namespace settings::account_files {

// The bytes, or the errno of the failed open or read (ENOENT when there is no file).
std::expected<std::string, int> read_bytes(const std::filesystem::path& path);

}  // namespace settings::account_files
