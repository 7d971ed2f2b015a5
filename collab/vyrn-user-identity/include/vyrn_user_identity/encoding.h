// JSON form of the identity records. Records are written as objects with their
// fields in declaration order; keys and signatures as arrays of integers 0-255;
// an absent expiry as null; the revocation reason as its bare name.
//
// Reading is strict: an unknown key is refused ("unknown field `x`, expected ..."),
// as are repeated ("duplicate field `x`") and missing fields ("missing field `x`";
// only `expires_at_ns` may be absent). A record may also be an array of its fields
// ("invalid length 4, expected struct RevocationEntry with 5 elements"). A key must
// be an array of exactly 32 integers (a string is refused); a signature is an
// array of integers or a string whose bytes are taken, exactly 64 either way
// ("expected 64-byte signature, got 63").
#pragma once

#include <records/records.h>

#include <string_view>

#include "vyrn_user_identity/records.h"

namespace vyrn_user_identity {

// The signature reader and writer, usable on its own.
struct SignatureCodec {
    static records::Status read(const records::json& j, Signature& out);
    static records::json write(const Signature& s);
    static std::string expecting() { return "a 64-byte signature"; }
};

const records::Record<DeviceCapabilities>& describe(records::tag<DeviceCapabilities>);
const records::Record<DeviceCert>& describe(records::tag<DeviceCert>);
const records::Record<RevocationEntry>& describe(records::tag<RevocationEntry>);
const records::Enum<RevocationReason>& describe(records::tag<RevocationReason>);

// Writers: the JSON value; text is records::dump(value, indent).
records::json serialize(const DeviceCert& cert);
records::json serialize(const DeviceCapabilities& caps);
records::json serialize(const RevocationEntry& entry);

}  // namespace vyrn_user_identity
