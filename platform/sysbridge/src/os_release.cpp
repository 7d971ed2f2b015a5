/*
 * Finds the os-release file and takes the PRETTY_NAME value out of its text. system_file only
 * picks a path. read_pretty_name reads at most kMaxBytes from the path it is given and hands the
 * text to pretty_name, which does the parsing without touching the disk.
 */
#include <basedirs/basedirs.h>
#include <safewrite/read.h>

#include <iterator>
#include <sysbridge/os_release.hpp>
#include <system_error>
#include <textutil/textutil.hpp>

namespace sysbridge::os_release {

namespace {

// An os-release file is a few hundred bytes; a larger one is read this far only.
constexpr std::size_t kMaxBytes = 64 * 1024;

std::string_view strip_all(std::string_view s, char quote) {
    while (!s.empty() && s.front() == quote) s.remove_prefix(1);
    while (!s.empty() && s.back() == quote) s.remove_suffix(1);
    return s;
}

}  // namespace

std::filesystem::path system_file() {
    const auto etc = basedirs::system_file("/etc/os-release");
    std::error_code ec;
    if (std::filesystem::exists(etc, ec)) return etc;
    const auto lib = basedirs::system_file("/usr/lib/os-release");
    if (std::filesystem::exists(lib, ec)) return lib;
    // With neither file there, the /etc path still comes back.
    return etc;
}

std::optional<std::string> pretty_name(std::string_view text) {
    constexpr std::string_view kKey = "PRETTY_NAME=";
    for (const auto& raw : textutil::split(text, '\n')) {
        const std::string_view line = textutil::trim(raw);
        if (!line.starts_with(kKey)) continue;
        // Double quotes come off first, so "'X'" gives X while '"X"' keeps its double quotes.
        const std::string_view value = strip_all(strip_all(line.substr(kKey.size()), '"'), '\'');
        // An empty value does not end the search: a later PRETTY_NAME line may still supply one.
        if (!value.empty()) return textutil::lossy_utf8(value);
    }
    return std::nullopt;
}

std::optional<std::string> read_pretty_name(const std::filesystem::path& file) {
    auto text = safewrite::read_file(file, kMaxBytes);
    if (!text) return std::nullopt;
    return pretty_name(*text);
}

}  // namespace sysbridge::os_release
