// The signed records by which the user's devices prove their membership of the
// user's fleet. Their JSON form is in encoding.h.
#pragma once

#include <records/records.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vyrn_user_identity {

using PublicKey = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, 64>;

struct DeviceCapabilities {
    bool can_own_workspaces = false;
    bool can_admit_devices = false;
    bool can_act_as_host = false;
    bool can_read_all_workspaces = false;
    bool operator==(const DeviceCapabilities&) const = default;

    // Strict readers (encoding.h gives the rules).
    static records::Result<DeviceCapabilities> deserialize(const records::json& j);
    static records::Result<DeviceCapabilities> deserialize(std::string_view text);
    static records::Result<DeviceCapabilities> deserialize(const std::string& text) {
        return deserialize(std::string_view(text));
    }
    static records::Result<DeviceCapabilities> deserialize(const char* text) {
        return deserialize(std::string_view(text));
    }
};

struct DeviceCert {
    PublicKey user_public_key{};
    PublicKey device_public_key{};
    std::string device_label;
    DeviceCapabilities capabilities;
    std::uint64_t issued_at_ns = 0;              // nanoseconds since the Unix epoch
    std::optional<std::uint64_t> expires_at_ns;  // none: does not expire
    Signature signature{};
    bool operator==(const DeviceCert&) const = default;

    static records::Result<DeviceCert> deserialize(const records::json& j);
    static records::Result<DeviceCert> deserialize(std::string_view text);
    static records::Result<DeviceCert> deserialize(const std::string& text) {
        return deserialize(std::string_view(text));
    }
    static records::Result<DeviceCert> deserialize(const char* text) {
        return deserialize(std::string_view(text));
    }
};

enum class RevocationReason { Lost, Stolen, Retired, Compromised };

struct RevocationEntry {
    PublicKey user_public_key{};
    PublicKey revoked_device_public_key{};
    std::uint64_t revoked_at_ns = 0;
    RevocationReason reason = RevocationReason::Lost;
    Signature signature{};
    bool operator==(const RevocationEntry&) const = default;

    static records::Result<RevocationEntry> deserialize(const records::json& j);
    static records::Result<RevocationEntry> deserialize(std::string_view text);
    static records::Result<RevocationEntry> deserialize(const std::string& text) {
        return deserialize(std::string_view(text));
    }
    static records::Result<RevocationEntry> deserialize(const char* text) {
        return deserialize(std::string_view(text));
    }
};

// Why a record's canonical signing form could not be built.
struct CanonicalError {
    std::string message;
    // Diagnostic text: the message as it stands.
    const std::string& diagnostic() const { return message; }
};

// Failure of revocation checking.
struct RevocationError {
    struct InvalidUserPublicKey {};
    struct BadSignature {};
    struct Canonical {
        CanonicalError error;
    };
    std::variant<InvalidUserPublicKey, BadSignature, Canonical> kind;

    // "InvalidUserPublicKey", "BadSignature" or "Canonical(<diagnostic>)".
    std::string diagnostic() const;
};

}  // namespace vyrn_user_identity
