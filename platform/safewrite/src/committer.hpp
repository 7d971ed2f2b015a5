// The committer: the last steps of the writes made on the window's thread (see safewrite.h).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "safewrite/safewrite.h"

namespace safewrite::detail {

// Follows symbolic links at `path` so that the link's target is replaced, not the link.
std::expected<std::filesystem::path, IoError> resolve_links(std::filesystem::path path);

class Commit;

// Hands over a temporary file whose bytes are written (`fd` still open on it): the committer
// syncs and closes it, renames it over `target` and syncs `dir`, after every write handed over
// before. Until then read_file of `target` gives `bytes`.
std::shared_ptr<Commit> hand_over(int fd, std::filesystem::path tmp, std::filesystem::path target,
                                  std::filesystem::path dir, std::string bytes);
// Waits until the commit ended; its outcome.
Status wait(const Commit& commit);

// Whether a CommitLater lives on this thread.
bool committing_later();
// Waits until no write of `target` is left with the committer.
void wait_for_target(const std::filesystem::path& target);

// The bytes of a write to `path` not yet committed, if there is one.
std::optional<std::string> pending_bytes(const std::filesystem::path& path);
// Whether a write to `path` is still waiting for its commit.
bool has_pending(const std::filesystem::path& path);

}  // namespace safewrite::detail
