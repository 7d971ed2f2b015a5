/*
 * Finds the directory that holds identity files, and creates, stores, loads and uses Ed25519 key
 * pairs. Key pairs made by generate and read_device_key both go through from_seed, so the public
 * half is computed from the seed instead of being taken from the file. The key file is 64 bytes,
 * seed first and public key second; write_device_key lays it out and read_device_key checks it.
 * The functions overwrite their temporary seed buffers before returning, and failures come back as
 * PersistError, except in sign, which aborts.
 */
#include "vyrn_user_identity/keys.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "basedirs/basedirs.h"
#include "safewrite/read.h"
#include "safewrite/safewrite.h"

namespace vyrn_user_identity {
namespace fs = std::filesystem;

namespace {

std::unexpected<PersistError> fail(PersistError::Kind kind, std::string message) {
    return std::unexpected(PersistError{kind, std::move(message)});
}

// Frees the key on each way out of a function. EVP_PKEY_free accepts null, so a failed creation
// needs no separate path. A copy would free the same key twice, so keep it as a local.
struct Pkey {
    EVP_PKEY* p = nullptr;
    ~Pkey() { EVP_PKEY_free(p); }
};

}  // namespace

std::expected<fs::path, PersistError> identity_root() {
    // The root is handed to privileged helpers: an empty or relative value would be resolved
    // against whatever directory they run in, so only an absolute one counts.
    if (const char* env = std::getenv("VYRN_IDENTITY_ROOT")) {
        fs::path given(env);
        if (given.is_absolute()) return given;
    }
    // With the error_code overload, a missing or unreadable directory gives false instead of
    // throwing.
    std::error_code ec;
    // The test is on the device subdirectory but the answer is its parent, because
    // identity_key_paths appends "device/cert.bin" to the root itself.
    if (fs::is_directory("/var/lib/vyrn/device", ec)) return fs::path("/var/lib/vyrn");
    if (auto data = basedirs::data_dir()) return *data / "vyrn";
    return fail(PersistError::Kind::NotFound, "the identity root is not set");
}

// Only joins paths; nothing is created or checked on disk. A root of /srv/identity puts the device
// key pair at /srv/identity/device-private/keypair.bin.
IdentityKeyPaths identity_key_paths(fs::path root) {
    return IdentityKeyPaths{root / "user-identity/pubkey.bin", root / "user-identity/privkey.bin",
                            root / "device-private/keypair.bin", root / "device/cert.bin"};
}

std::expected<Ed25519KeyPair, PersistError> Ed25519KeyPair::from_seed(
    std::span<const std::uint8_t, 32> seed) {
    Pkey k{EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size())};
    Ed25519KeyPair kp;
    // Goes in as the buffer's capacity and comes back as the number of bytes written, so it is
    // compared again after the call.
    std::size_t len = kp.public_.size();
    if (!k.p || EVP_PKEY_get_raw_public_key(k.p, kp.public_.data(), &len) != 1 ||
        len != kp.public_.size())
        return fail(PersistError::Kind::Corrupt, "device key seed is not a valid Ed25519 key");
    std::memcpy(kp.seed_.data(), seed.data(), seed.size());
    return kp;
}

std::expected<Ed25519KeyPair, PersistError> Ed25519KeyPair::generate() {
    std::array<std::uint8_t, 32> seed{};
    if (RAND_priv_bytes(seed.data(), static_cast<int>(seed.size())) != 1)
        return fail(PersistError::Kind::Io, "no randomness for a new device key");
    // The key pair keeps its own copy of the seed, so the local one can be wiped whether or not
    // from_seed succeeded.
    auto kp = from_seed(seed);
    OPENSSL_cleanse(seed.data(), seed.size());
    return kp;
}

Ed25519KeyPair::Ed25519KeyPair(const Ed25519KeyPair& o) : seed_(o.seed_), public_(o.public_) {}

Ed25519KeyPair& Ed25519KeyPair::operator=(const Ed25519KeyPair& o) {
    seed_ = o.seed_;
    public_ = o.public_;
    return *this;
}

// A plain memset just before the object dies could be optimized away; OPENSSL_cleanse is not.
Ed25519KeyPair::~Ed25519KeyPair() { OPENSSL_cleanse(seed_.data(), seed_.size()); }

Ed25519KeyPair::Signature Ed25519KeyPair::sign(std::span<const std::uint8_t> message) const {
    Signature sig{};
    Pkey k{EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed_.data(), seed_.size())};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::size_t len = sig.size();
    // Ed25519 does its own hashing, so no digest type is given and the message must go through the
    // one-shot EVP_DigestSign.
    bool ok = k.p && ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, k.p) == 1 &&
              EVP_DigestSign(ctx, sig.data(), &len, message.data(), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    // A key that loaded once signs; failing here means memory ran out.
    if (!ok) std::abort();
    return sig;
}

std::expected<Ed25519KeyPair, PersistError> read_device_key(const fs::path& path) {
    // Not through a link, and never waiting on a FIFO or a device in the key's place.
    auto read = safewrite::read_file(
        path, safewrite::ReadOptions{.limit = 64, .secret = true, .follow_links = false});
    if (!read) {
        if (safewrite::is_damaged(read.error()))
            return fail(PersistError::Kind::Corrupt,
                        "device key " + path.string() + " is not a 64-byte key pair");
        auto kind = safewrite::is_missing(read.error()) ? PersistError::Kind::NotFound
                                                        : PersistError::Kind::Io;
        return fail(kind,
                    "cannot read device key " + path.string() + ": " + read.error().code.message());
    }
    std::array<std::uint8_t, 64> buf{};
    const std::size_t got = read->size();
    // The copy is capped at the buffer, while the real size stays in got, so a short file is still
    // refused after the wipe.
    std::copy_n(read->begin(), std::min(got, buf.size()), buf.begin());
    OPENSSL_cleanse(read->data(), read->size());
    if (got != 64) {
        OPENSSL_cleanse(buf.data(), buf.size());
        return fail(PersistError::Kind::Corrupt,
                    "device key " + path.string() + " is not a 64-byte key pair");
    }
    auto kp = Ed25519KeyPair::from_seed(std::span<const std::uint8_t, 32>(buf.data(), 32));
    // Bytes 0 to 31 are the seed and 32 to 63 the stored public key. The test of kp comes first
    // because public_key() may only be reached on success.
    bool match = kp && std::memcmp(kp->public_key().data(), buf.data() + 32, 32) == 0;
    // Has to follow the comparison, which reads buf, and precede the returns below, so that the
    // failure paths wipe it too.
    OPENSSL_cleanse(buf.data(), buf.size());
    if (!kp) return std::unexpected(kp.error());
    if (!match)
        return fail(PersistError::Kind::Corrupt,
                    "device key " + path.string() + " does not match its public key");
    return kp;
}

std::expected<void, PersistError> write_device_key(const fs::path& path,
                                                   const Ed25519KeyPair& key) {
    std::array<char, 64> bytes{};
    std::memcpy(bytes.data(), key.seed_.data(), 32);
    std::memcpy(bytes.data() + 32, key.public_.data(), 32);
    auto w = safewrite::write_creating_parent_with_mode(
        path, std::string_view(bytes.data(), bytes.size()), 0600);
    // Wiped before the result is looked at, so a failed write leaves no copy of the seed in this
    // buffer either.
    OPENSSL_cleanse(bytes.data(), bytes.size());
    if (!w) return fail(PersistError::Kind::Io, w.error().message);
    return {};
}

}  // namespace vyrn_user_identity
