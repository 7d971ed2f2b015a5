#pragma once
// The operating system's own description of itself, os-release(5): read where the system keeps
// it, with no service asked.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sysbridge::os_release {

// The machine's file: /etc/os-release, else /usr/lib/os-release as os-release(5) asks (each
// under $VYRN_SYSTEM_ROOT when that is set); the first when neither exists.
std::filesystem::path system_file();

// PRETTY_NAME of an os-release text: the first line, trimmed, that starts with "PRETTY_NAME="
// and whose value is not empty once every leading and trailing double quote and then every
// single quote is taken off; made valid UTF-8.
std::optional<std::string> pretty_name(std::string_view text);

// PRETTY_NAME of `file` (default: the machine's); none when it cannot be read or has none.
std::optional<std::string> read_pretty_name(const std::filesystem::path& file = system_file());

}  // namespace sysbridge::os_release
