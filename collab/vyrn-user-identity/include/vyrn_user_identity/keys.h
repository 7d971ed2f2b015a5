#pragma once
// The device's Ed25519 key pair and the identity root it lives under.
//
// Key pair file ("device-private/keypair.bin" under the identity root): the
// 32-byte private seed followed by the 32-byte public key, 64 bytes in all.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace vyrn_user_identity {

struct IdentityKeyPaths {
    std::filesystem::path user_public_key;   // user-identity/pubkey.bin
    std::filesystem::path user_private_key;  // user-identity/privkey.bin
    std::filesystem::path device_key_pair;   // device-private/keypair.bin
    std::filesystem::path device_cert;       // device/cert.bin
};
IdentityKeyPaths identity_key_paths(std::filesystem::path root);

struct PersistError {
    enum class Kind { NotFound, Io, Corrupt };
    Kind kind = Kind::Io;
    std::string message;
    const std::string& display() const { return message; }
};

// First match: $VYRN_IDENTITY_ROOT when it is an absolute path (an empty or
// relative value counts as unset); "/var/lib/vyrn" when "/var/lib/vyrn/device"
// is a directory; <data dir>/vyrn. Without a data directory: NotFound, "the
// identity root is not set". A root answered is always absolute.
std::expected<std::filesystem::path, PersistError> identity_root();

// An Ed25519 key pair. The seed is wiped when the object goes away.
class Ed25519KeyPair {
  public:
    using PublicKey = std::array<std::uint8_t, 32>;
    using Signature = std::array<std::uint8_t, 64>;

    static std::expected<Ed25519KeyPair, PersistError> generate();
    // Fails when the seed does not give a key pair.
    static std::expected<Ed25519KeyPair, PersistError> from_seed(
        std::span<const std::uint8_t, 32> seed);

    Ed25519KeyPair(const Ed25519KeyPair& other);
    Ed25519KeyPair& operator=(const Ed25519KeyPair& other);
    ~Ed25519KeyPair();

    const PublicKey& public_key() const { return public_; }
    Signature sign(std::span<const std::uint8_t> message) const;

  private:
    Ed25519KeyPair() = default;
    std::array<std::uint8_t, 32> seed_{};
    PublicKey public_{};
    friend std::expected<void, PersistError> write_device_key(const std::filesystem::path&,
                                                              const Ed25519KeyPair&);
};

// Reads a 64-byte key pair file (never through a link at the last component);
// the stored public half must match the one the seed gives.
std::expected<Ed25519KeyPair, PersistError> read_device_key(const std::filesystem::path& path);

// Writes the key pair file atomically with mode 0600, creating its parents.
std::expected<void, PersistError> write_device_key(const std::filesystem::path& path,
                                                   const Ed25519KeyPair& key);

}  // namespace vyrn_user_identity
