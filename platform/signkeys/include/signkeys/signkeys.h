#pragma once
// The person's local signing identities (Ed25519).
//
// Layout of the identity directory ($VYRN_SIGNKEYS_DIR, else
// <data dir>/vyrn/identities, mode 0700):
//   <id>/identity.json   {"label","public_key":[32
//   bytes],"first_count","second_count","protection"} <id>/key.bin         the 32-byte private
//   seed, mode 0600, written atomically active               the id of the active identity (one
//   line) fleets/              device fleets, kept by the settings program
// Ids are one path component of [A-Za-z0-9._-], 1-64 bytes, not starting with
// "." and not "fleets" or "active"; every operation that takes an id checks it
// before touching a path.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "safewrite/safewrite.h"

// GNU dialects predefine `unix`; the namespace below needs the name.
#ifdef unix
#undef unix
#endif

namespace signkeys {

using Error = safewrite::IoError;
using PublicKey = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, 64>;

enum class IdentityProtection : std::uint8_t {
    SecretService = 0,
    PrivateSessionFile = 1,
    HardwareBacked = 2,
    MigrationRequired = 3,
};

struct IdentitySummary {
    std::string id;
    std::string label;
    PublicKey key{};
    std::uint16_t first_count = 1;
    std::uint16_t second_count = 1;
    bool active = false;
    std::uint8_t protection = static_cast<std::uint8_t>(IdentityProtection::PrivateSessionFile);
};

struct IdentityLocator {
    std::filesystem::path dir;
    std::string id;
};

bool is_valid_identity_id(std::string_view id);

// $VYRN_SIGNKEYS_DIR when set (must be absolute), else <data dir>/vyrn/identities.
std::expected<std::filesystem::path, Error> identity_dir_from_env();

// Every readable identity, sorted by id. A directory that does not exist yet
// holds no identities; one that cannot be read is an error. An identity whose
// key file or directory is readable by others is reported MigrationRequired.
std::expected<std::vector<IdentitySummary>, Error> list_identities(
    const std::filesystem::path& dir);

// Generates a new identity; the first one created becomes active.
std::expected<IdentitySummary, Error> create_identity(const std::filesystem::path& dir,
                                                      std::string_view id, std::string_view label);

std::expected<void, Error> set_active_identity(const std::filesystem::path& dir,
                                               std::string_view id);
// Removes the identity's directory (never following a link) and, when it was
// active, the active mark.
std::expected<void, Error> remove_identity(const std::filesystem::path& dir, std::string_view id);
// Moves the identity to protected storage: directory 0700, key rewritten
// atomically with mode 0600, recorded as PrivateSessionFile. Answers the new
// protection.
std::expected<IdentityProtection, Error> secure_identity(const std::filesystem::path& dir,
                                                         std::string_view id);

// The active identity of the environment's identity directory, if any.
std::optional<IdentityLocator> resolve_active_identity();

// A loaded private key. The secret is wiped when the object goes away.
class SigningIdentity {
  public:
    SigningIdentity(const SigningIdentity&) = delete;
    SigningIdentity& operator=(const SigningIdentity&) = delete;
    SigningIdentity(SigningIdentity&& other) noexcept;
    SigningIdentity& operator=(SigningIdentity&& other) noexcept;
    ~SigningIdentity();

    const std::string& id() const { return id_; }
    const PublicKey& public_key() const { return public_key_; }
    // Ed25519 signature of a 32-byte digest.
    Signature sign(std::span<const std::uint8_t, 32> digest) const;

  private:
    friend std::expected<SigningIdentity, Error> load_from_path(const IdentityLocator&);
    SigningIdentity() = default;
    std::string id_;
    PublicKey public_key_{};
    void* pkey_ = nullptr;  // EVP_PKEY*
};

// Loads the private key of an identity; fails when the key file is missing,
// is a link, is not 32 bytes, or does not match the recorded public key.
std::expected<SigningIdentity, Error> load_from_path(const IdentityLocator& locator);

namespace unix {

struct LoadedIdentity {
    std::string name;  // label, else id
    PublicKey public_key{};
};

// The active identity's name and public key.
std::expected<LoadedIdentity, Error> load();

}  // namespace unix

}  // namespace signkeys
