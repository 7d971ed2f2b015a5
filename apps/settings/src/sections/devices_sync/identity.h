#pragma once
// The device's enrolment material: where the identity root is, the key files under it, this
// device's public key and the person's active signing identity. Nothing is cached: each call
// resolves its paths afresh.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "safewrite/safewrite.h"
#include "signkeys/signkeys.h"
#include "vyrn_user_identity/keys.h"

namespace settings::sections::devices_sync {

using PublicKey = std::array<std::uint8_t, 32>;

// Why an identity or fleet record could not be read or written. The pane shows the message;
// NotFound (no fleet yet, no active identity) is told apart from damage.
struct RecordError {
    enum class Kind { NotFound, InvalidData, Other };
    Kind kind = Kind::Other;
    std::string message;

    const std::string& what() const noexcept { return message; }
    static RecordError not_found(std::string text) { return {Kind::NotFound, std::move(text)}; }
    static RecordError invalid_data(std::string text) {
        return {Kind::InvalidData, std::move(text)};
    }
    static RecordError other(std::string text) { return {Kind::Other, std::move(text)}; }
    // A missing file is NotFound; every other failure keeps its text as Other.
    static RecordError from(const safewrite::IoError& error);
};

template <class T>
using RecordResult = std::expected<T, RecordError>;

// The absolute identity root: $VYRN_IDENTITY_ROOT when absolute, "/var/lib/vyrn" when
// "/var/lib/vyrn/device" is a directory, else <data dir>/vyrn; NotFound "the identity root is
// not set" without any of them.
RecordResult<std::filesystem::path> identity_root();

using vyrn_user_identity::identity_key_paths;
using vyrn_user_identity::IdentityKeyPaths;

// The public half of "device-private/keypair.bin" under the identity root. The secret half
// never leaves the call.
RecordResult<PublicKey> read_device_public_key();

struct ActiveIdentity {
    std::filesystem::path dir;  // the signing-identity directory
    signkeys::IdentitySummary summary;
};
// The first identity flagged active in the signing-identity directory; NotFound "no active
// identity" when none is.
RecordResult<ActiveIdentity> active_identity();

}  // namespace settings::sections::devices_sync
