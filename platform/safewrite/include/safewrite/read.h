// Reading a whole small file, with the errno of a failure kept in the error's code, so that a
// caller can tell a file that is not there (ENOENT) from one that is there but cannot be read
// (a directory, no permission, an I/O error) and never takes the second for the first.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "safewrite/safewrite.h"

namespace safewrite {

std::expected<std::string, IoError> read_file(const std::filesystem::path& path);

}  // namespace safewrite
