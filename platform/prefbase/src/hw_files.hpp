#pragma once
// File helpers of the hardware and desktop parts of the store (private).

#include <safewrite/stored.h>
#include <sys/types.h>
#include <vyrn_rt/log.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace prefbase::detail {

// <config dir>/vyrn/<name>; none without a config directory.
std::optional<std::filesystem::path> vyrn_config_file(std::string_view name);

// Whole file as bytes; none when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// Before a store writes its file over: a file damaged since it was read is kept aside (and
// said so), never written over. A file that cannot be read for now is an error.
template <class T, class Decode>
std::expected<void, std::string> keep_damage_aside(const std::filesystem::path& path,
                                                   Decode&& decode, std::string_view what) {
    auto found = safewrite::read_stored<T>(path, std::forward<Decode>(decode));
    if (!found) return std::unexpected(found.error().message);
    if (const auto& damage = found->damage)
        vyrn_rt::log::warn("vyrn::prefbase", std::string(what) + " is damaged; kept aside",
                           {{"path", path.string()},
                            {"error", damage->reason},
                            {"kept_as", damage->kept_as.string()}});
    return {};
}

// Atomic replacement through safewrite, creating missing parent directories.
std::expected<void, std::string> write_atomic(const std::filesystem::path& path,
                                              std::string_view bytes, mode_t mode);

}  // namespace prefbase::detail
