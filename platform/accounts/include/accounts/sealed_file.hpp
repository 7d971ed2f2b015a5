#pragma once
// A small file sealed with AES-256-GCM: magic, a fresh random 96-bit nonce per write, the
// ciphertext and the 128-bit tag (the magic is authenticated as additional data). The 256-bit
// key lives in its own file (mode 0600), created exclusively and fsynced on the first write,
// before anything is sealed with it. The sealed file is replaced atomically (mode 0600). Key
// bytes never appear in a message or a log.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/secret.hpp"

namespace accounts::sealed {

inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;

struct Location {
    std::filesystem::path file;  // the sealed file
    std::filesystem::path key;   // its key file
};

// The plaintext; none when the sealed file does not exist (nothing saved yet). An error when it
// exists but cannot be read or opened (missing or wrong key, damaged file): never "absent".
std::expected<std::optional<SecretString>, std::string> open(const Location& at,
                                                             std::string_view magic);

// Seals `plaintext` and replaces the file atomically. The key is created when it is missing (or
// damaged) and no sealed file exists yet; a sealed file whose key is missing or damaged is
// never overwritten under a new key.
std::expected<void, std::string> seal(const Location& at, std::string_view magic,
                                      std::string_view plaintext);

// Creates `dir` (and missing parents) and makes the last component owner-only (0700).
std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir);

}  // namespace accounts::sealed
