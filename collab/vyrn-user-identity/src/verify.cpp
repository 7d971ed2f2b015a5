/*
 * Signs and verifies device certificates and revocation entries. Both kinds go through digest_of,
 * which serializes the record without its signature and hashes a per-type prefix plus the JSON
 * text; the Ed25519 signature covers the resulting 32 bytes. The digest is recomputed from the
 * fields on both sides, so a change to the serialized form, key order included, invalidates
 * signatures already made. Verification uses the public key inside the record, so success means
 * that key signed it, not that the key is the one a caller expects.
 */
#include "vyrn_user_identity/verify.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <string_view>

#include "records/records.h"
#include "vyrn_user_identity/encoding.h"

namespace vyrn_user_identity {

namespace {

// The explicit length keeps the closing zero byte in the prefix: 19 characters plus the zero make
// 20. Without it the view would stop before the zero, and the digests would change. Text and count
// must be changed together.
constexpr std::string_view kCertDomain{"vyrn-device-cert-v1\0", 20};
constexpr std::string_view kRevocationDomain{"vyrn-revocation-v1\0", 19};

template <class T>
std::expected<Digest, CanonicalError> digest_of(const T& record, std::string_view domain) {
    records::json j = serialize(record);
    // A signature cannot cover itself. Dropping the member makes the digest the same before
    // signing and after, whatever the field holds.
    j.erase("signature");
    auto text = records::dump(j);
    if (!text) return std::unexpected(CanonicalError{text.error().message});
    std::string message(domain);
    message += *text;
    Digest d{};
    unsigned int len = 0;
    if (EVP_Digest(message.data(), message.size(), d.data(), &len, EVP_sha256(), nullptr) != 1 ||
        len != d.size())
        return std::unexpected(CanonicalError{"SHA-256 is unavailable"});
    return d;
}

enum class Check { Ok, InvalidKey, BadSignature };

Check ed25519_verify(const std::array<std::uint8_t, 32>& key, const Digest& digest,
                     const std::array<std::uint8_t, 64>& sig) {
    // The all-zero encoding is a point of small order: nothing it "signs" means anything.
    if (std::all_of(key.begin(), key.end(), [](auto b) { return b == 0; }))
        return Check::InvalidKey;
    EVP_PKEY* k = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
    if (!k) return Check::InvalidKey;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // EVP_DigestVerify gives 0 for a mismatch and may give a negative value for other errors, so
    // only exactly 1 passes. A context that could not be allocated is therefore also reported as
    // BadSignature.
    bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, k) == 1 &&
              EVP_DigestVerify(ctx, sig.data(), sig.size(), digest.data(), digest.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(k);
    return ok ? Check::Ok : Check::BadSignature;
}

std::uint64_t now_ns() {
    auto t = std::chrono::system_clock::now().time_since_epoch();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t).count();
    // A clock set before 1970 gives a negative count, which would turn into a huge unsigned time
    // and make certificates with an expiry look expired.
    return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

}  // namespace

std::string DeviceCertError::diagnostic() const {
    switch (kind) {
        case Kind::InvalidUserPublicKey:
            return "InvalidUserPublicKey";
        case Kind::Expired:
            return "Expired";
        case Kind::Canonical:
            return "Canonical(" + canonical.message + ")";
        case Kind::BadSignature:
            break;
    }
    return "BadSignature";
}

std::expected<Digest, CanonicalError> device_cert_signing_digest(const DeviceCert& cert) {
    return digest_of(cert, kCertDomain);
}

Digest revocation_signing_digest(const RevocationEntry& entry) {
    // Keys, times and a reason name are always valid JSON text.
    return *digest_of(entry, kRevocationDomain);
}

// Takes the time as an argument so that expiry can be judged at a chosen moment. The signature is
// checked first, so Expired is only reported for a certificate whose contents were really signed.
std::expected<void, DeviceCertError> verify_device_cert_at(const DeviceCert& cert,
                                                           std::uint64_t now) {
    auto d = device_cert_signing_digest(cert);
    if (!d) return std::unexpected(DeviceCertError{DeviceCertError::Kind::Canonical, d.error()});
    switch (ed25519_verify(cert.user_public_key, *d, cert.signature)) {
        case Check::InvalidKey:
            return std::unexpected(
                DeviceCertError{DeviceCertError::Kind::InvalidUserPublicKey, {}});
        case Check::BadSignature:
            return std::unexpected(DeviceCertError{DeviceCertError::Kind::BadSignature, {}});
        case Check::Ok:
            break;
    }
    // The expiry is the first moment at which the certificate no longer holds: with 2000 it passes
    // at 1999 and fails at 2000. A certificate without one does not expire.
    if (cert.expires_at_ns && *cert.expires_at_ns <= now)
        return std::unexpected(DeviceCertError{DeviceCertError::Kind::Expired, {}});
    return {};
}

std::expected<void, DeviceCertError> verify_device_cert(const DeviceCert& cert) {
    return verify_device_cert_at(cert, now_ns());
}

std::expected<void, RevocationError> verify_revocation_entry(const RevocationEntry& entry) {
    // Calls digest_of directly instead of revocation_signing_digest, so that a failure can be
    // returned as a Canonical error.
    auto d = digest_of(entry, kRevocationDomain);
    if (!d) return std::unexpected(RevocationError{RevocationError::Canonical{d.error()}});
    switch (ed25519_verify(entry.user_public_key, *d, entry.signature)) {
        case Check::InvalidKey:
            return std::unexpected(RevocationError{RevocationError::InvalidUserPublicKey{}});
        case Check::BadSignature:
            return std::unexpected(RevocationError{RevocationError::BadSignature{}});
        case Check::Ok:
            break;
    }
    return {};
}

// All other fields must be final before this call, user_public_key included: it is part of the
// digest and is also the key the verifier uses. It is not filled in from the identity here. On
// failure the old signature is left in place.
std::expected<void, CanonicalError> sign_device_cert(DeviceCert& cert,
                                                     const Ed25519KeyPair& identity) {
    auto d = device_cert_signing_digest(cert);
    if (!d) return std::unexpected(d.error());
    cert.signature = identity.sign(*d);
    return {};
}

void sign_revocation_entry(RevocationEntry& entry, const Ed25519KeyPair& identity) {
    entry.signature = identity.sign(revocation_signing_digest(entry));
}

}  // namespace vyrn_user_identity
