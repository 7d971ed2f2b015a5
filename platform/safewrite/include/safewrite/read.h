// The one reader of whole files: every stored file (settings, device state, accounts, sealed
// secrets, shortcuts, providers, …) and every small system file is read through it, so none
// can hang a start or fill the memory.
//
// - Nothing that is not a regular file is opened for reading: the path is looked at first
//   (following links) and the open itself does not wait (O_NONBLOCK), so a FIFO, a device or a
//   directory put in a file's place is refused at once, never waited on. A directory is an
//   error of its own (EISDIR): it may hold anything and is left where it is.
// - At most `limit` + 1 bytes are ever held: a file whose size is over the limit is refused
//   before a byte is read, and one that grows past it while being read is refused too.
// The errno of a failure is kept in the error's code, so a caller can tell a file that is not
// there (ENOENT) from one that is there but cannot be read (no permission, an I/O error), and
// both from one that can never be read as a stored file (`is_damaged`).
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "safewrite/safewrite.h"

namespace safewrite {

// The bound of a stored file: the largest JSON text the program reads (records::kLimits).
inline constexpr std::size_t kStoredFileLimit = std::size_t{4} << 20;

// Why a file that is there is refused without being read.
enum class Refusal { TooLarge = 1, NotAFile = 2 };
const std::error_category& refusal_category();
std::error_code make_error_code(Refusal refusal);

struct ReadOptions {
    std::size_t limit = kStoredFileLimit;
    // A secret's bytes are never left behind in memory given back: a buffer is wiped before it
    // is replaced by a larger one, and on every failure.
    bool secret = false;
    // false: a link at the last component is refused (ELOOP), as for key files.
    bool follow_links = true;
};

std::expected<std::string, IoError> read_file(const std::filesystem::path& path,
                                              const ReadOptions& options);
inline std::expected<std::string, IoError> read_file(const std::filesystem::path& path,
                                                     std::size_t limit = kStoredFileLimit) {
    return read_file(path, ReadOptions{.limit = limit});
}
inline std::expected<std::string, IoError> read_secret_file(const std::filesystem::path& path,
                                                            std::size_t limit) {
    return read_file(path, ReadOptions{.limit = limit, .secret = true});
}

// Nothing is there (ENOENT).
bool is_missing(const IoError& error);
// What is there can never be read as the stored file (larger than its limit, or a FIFO, a
// socket, a device): a store keeps it aside and reports it, as it does a file that does not
// parse, rather than failing at every start.
bool is_damaged(const IoError& error);

}  // namespace safewrite

template <>
struct std::is_error_code_enum<safewrite::Refusal> : std::true_type {};
