// The committer: the steps of the writes made on the window's thread (see safewrite.h).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "safewrite/safewrite.h"

namespace safewrite::detail {

// Follows symbolic links at `path` so that the link's target is replaced, not the link.
std::expected<std::filesystem::path, IoError> resolve_links(std::filesystem::path path);

// A new temporary file beside `target` in `dir` (".<name>.tmp-<pid>-<n>", the pattern
// remove_stale_temporaries knows) holding `bytes`, synced and closed, with the mode its
// replacement keeps (`exact`: exactly `mode`; otherwise `mode` less the umask). Failures name
// `target` (the file the writer knows) and leave no temporary file.
std::expected<std::filesystem::path, IoError> write_temporary(const std::filesystem::path& target,
                                                              const std::filesystem::path& dir,
                                                              std::string_view bytes, mode_t mode,
                                                              bool exact);

// What a file must still hold when a write replaces it: the bytes the writer's change was made
// on, or nothing (the file was missing). Wiped when let go: they may be secret.
struct Unchanged {
    std::optional<std::string> text;
    explicit Unchanged(std::optional<std::string> t) : text(std::move(t)) {}
    ~Unchanged();
    Unchanged(const Unchanged&) = delete;
    Unchanged& operator=(const Unchanged&) = delete;
};

// Renames the prepared `tmp` over `target`, with `expected` only while `target` still holds it
// (otherwise an error that says another program changed it). On failure `tmp` is removed and
// `target` left as it is.
Status rename_into_place(const std::filesystem::path& tmp, const std::filesystem::path& target,
                         const Unchanged* expected);

class Commit;

// Hands a write over whole: the committer makes the temporary file in `dir`, writes and syncs
// it, renames it over `target` and syncs `dir`, renaming after every write handed over before.
// Until then read_file of `target` gives `bytes`. With `expected`, the rename happens only while
// the file still holds it (checked just before; the write fails otherwise).
std::shared_ptr<Commit> hand_over(std::filesystem::path target, std::filesystem::path dir,
                                  std::string bytes, mode_t mode, bool exact,
                                  std::shared_ptr<const Unchanged> expected = nullptr);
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
