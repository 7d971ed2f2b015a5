#pragma once
// Signature checks of device certificates and revocations.
//
// What is signed: SHA-256 over a domain text and the record's compact JSON
// without its "signature" member (members in their declared order, the expiry
// written as null when absent):
//   certificate: "vyrn-device-cert-v1\0" ‖ JSON
//   revocation:  "vyrn-revocation-v1\0"  ‖ JSON
// The Ed25519 signature of the issuing identity (user_public_key) is over those
// 32 bytes.

#include <array>
#include <cstdint>
#include <expected>
#include <string>

#include "vyrn_user_identity/keys.h"
#include "vyrn_user_identity/records.h"

namespace vyrn_user_identity {

using Digest = std::array<std::uint8_t, 32>;

// CanonicalError and RevocationError come from records.h.

struct DeviceCertError {
    enum class Kind { InvalidUserPublicKey, BadSignature, Expired, Canonical };
    Kind kind = Kind::BadSignature;
    CanonicalError canonical;  // for Kind::Canonical
    // "InvalidUserPublicKey", "BadSignature", "Expired", "Canonical(<inner>)"
    std::string diagnostic() const;
    std::string display() const { return diagnostic(); }
};

std::expected<Digest, CanonicalError> device_cert_signing_digest(const DeviceCert& cert);
Digest revocation_signing_digest(const RevocationEntry& entry);

// Checks the signature and that the certificate has not expired (now taken
// from the system clock, or given).
std::expected<void, DeviceCertError> verify_device_cert(const DeviceCert& cert);
std::expected<void, DeviceCertError> verify_device_cert_at(const DeviceCert& cert,
                                                           std::uint64_t now_ns);
std::expected<void, RevocationError> verify_revocation_entry(const RevocationEntry& entry);

// Fill in the signature with the identity's key pair (whose public key must be
// the record's user_public_key for the result to verify).
std::expected<void, CanonicalError> sign_device_cert(DeviceCert& cert,
                                                     const Ed25519KeyPair& identity);
void sign_revocation_entry(RevocationEntry& entry, const Ed25519KeyPair& identity);

}  // namespace vyrn_user_identity
