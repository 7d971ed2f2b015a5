/*
 * Thin adapters that narrow the store's path lookup and safewrite's results to what the hardware
 * and desktop parts use: an optional, or an error reduced to its message text.
 */
#include "hw_files.hpp"

#include <safewrite/read.h>
#include <safewrite/safewrite.h>

#include "prefbase/settings_store.h"

namespace prefbase::detail {

namespace fs = std::filesystem;

std::optional<fs::path> vyrn_config_file(std::string_view name) {
    return prefbase::config_path(name);
}

std::optional<std::string> read_file(const fs::path& path) {
    auto text = safewrite::read_file(path);
    // The error is dropped, so callers cannot tell a missing file from an unreadable one.
    if (!text) return std::nullopt;
    return std::move(*text);
}

std::expected<void, std::string> write_atomic(const fs::path& path, std::string_view bytes,
                                              mode_t mode) {
    auto r = safewrite::write_creating_parent_with_mode(path, bytes, mode);
    if (!r) return std::unexpected(r.error().message);
    return {};
}

}  // namespace prefbase::detail
