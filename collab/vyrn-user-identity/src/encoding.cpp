/*
 * Turns the identity records into JSON and back by way of one table per type, which pairs each key
 * with a member. The deserialize and serialize functions only hand over to the records library;
 * the rules about names, order and strictness sit in the tables. Signatures take their own path
 * through SignatureCodec, since they may be read in two shapes. The tables also fix the bytes that
 * get signed, as the digests described in verify.h cover the compact JSON in declared order, so
 * renaming or reordering a field invalidates signatures already issued.
 */
#include "vyrn_user_identity/encoding.h"

namespace vyrn_user_identity {

using records::field;
using records::json;

// Gathers the bytes from either shape first and then applies one length check to both. The output
// is written only after that check, so a failed read leaves it as it was.
records::Status SignatureCodec::read(const json& j, Signature& out) {
    std::string bytes;
    if (j.is_string()) {
        // The string's bytes are taken as they stand, with no hex or base64 decoding: a signature
        // spelled as 128 hex digits is refused with "got 128".
        bytes = j.get_ref<const std::string&>();
    } else if (j.is_array()) {
        bytes.reserve(j.size());
        for (const auto& e : j) {
            std::uint8_t b = 0;
            // The first bad element ends the read with its own error, before the length is looked
            // at.
            if (auto s = records::Codec<std::uint8_t>::read(e, b); !s) return s;
            bytes.push_back(static_cast<char>(b));
        }
    } else {
        return std::unexpected(
            records::invalid_type(j, "a 64-byte signature as a byte array or string"));
    }
    if (bytes.size() != out.size())
        return std::unexpected(
            records::custom("expected 64-byte signature, got " + std::to_string(bytes.size())));
    // Undoes the cast to char made above: where char is signed, 200 is held as -56 and comes back
    // as 200.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(bytes[i]);
    return {};
}

// Writes through the library's codec for the array type, so a signature that was read from a
// string does not go back out as one.
json SignatureCodec::write(const Signature& s) { return records::Codec<Signature>::write(s); }

const records::Record<DeviceCapabilities>& describe(records::tag<DeviceCapabilities>) {
    static const records::Record<DeviceCapabilities> r{
        "DeviceCapabilities",
        records::strict,
        {
            field("can_own_workspaces", &DeviceCapabilities::can_own_workspaces),
            field("can_admit_devices", &DeviceCapabilities::can_admit_devices),
            field("can_act_as_host", &DeviceCapabilities::can_act_as_host),
            field("can_read_all_workspaces", &DeviceCapabilities::can_read_all_workspaces),
        }};
    return r;
}

// The signature names its codec explicitly, while the two keys use the library's own and so do not
// accept a string. The table is built at the first call and lives until exit, so the returned
// reference stays valid.
const records::Record<DeviceCert>& describe(records::tag<DeviceCert>) {
    static const records::Record<DeviceCert> r{
        "DeviceCert",
        records::strict,
        {
            field("user_public_key", &DeviceCert::user_public_key),
            field("device_public_key", &DeviceCert::device_public_key),
            field("device_label", &DeviceCert::device_label),
            field("capabilities", &DeviceCert::capabilities),
            field("issued_at_ns", &DeviceCert::issued_at_ns),
            field("expires_at_ns", &DeviceCert::expires_at_ns),
            field<SignatureCodec>("signature", &DeviceCert::signature),
        }};
    return r;
}

// The order matters to readers too: a record given as a bare array has no keys, so its five
// elements are matched by position.
const records::Record<RevocationEntry>& describe(records::tag<RevocationEntry>) {
    static const records::Record<RevocationEntry> r{
        "RevocationEntry",
        records::strict,
        {
            field("user_public_key", &RevocationEntry::user_public_key),
            field("revoked_device_public_key", &RevocationEntry::revoked_device_public_key),
            field("revoked_at_ns", &RevocationEntry::revoked_at_ns),
            field("reason", &RevocationEntry::reason),
            field<SignatureCodec>("signature", &RevocationEntry::signature),
        }};
    return r;
}

// The texts, not the enumerators, are what is stored and signed. A new reason needs a pair here as
// well as in the enum.
const records::Enum<RevocationReason>& describe(records::tag<RevocationReason>) {
    static const records::Enum<RevocationReason> e{
        "RevocationReason",
        {{RevocationReason::Lost, "Lost"},
         {RevocationReason::Stolen, "Stolen"},
         {RevocationReason::Retired, "Retired"},
         {RevocationReason::Compromised, "Compromised"}}};
    return e;
}

records::Result<DeviceCapabilities> DeviceCapabilities::deserialize(const json& j) {
    return records::decode<DeviceCapabilities>(j);
}
// The std::string and const char* forms in records.h end up here, so a char pointer must not be
// null. Reading calls no signature check; that is left to the functions of verify.h.
records::Result<DeviceCapabilities> DeviceCapabilities::deserialize(std::string_view text) {
    return records::decode<DeviceCapabilities>(text);
}
records::Result<DeviceCert> DeviceCert::deserialize(const json& j) {
    return records::decode<DeviceCert>(j);
}
records::Result<DeviceCert> DeviceCert::deserialize(std::string_view text) {
    return records::decode<DeviceCert>(text);
}
records::Result<RevocationEntry> RevocationEntry::deserialize(const json& j) {
    return records::decode<RevocationEntry>(j);
}
records::Result<RevocationEntry> RevocationEntry::deserialize(std::string_view text) {
    return records::decode<RevocationEntry>(text);
}

// Encoding does not sign: the signature goes out as the record holds it, all zeros if it was never
// filled in.
json serialize(const DeviceCert& cert) { return records::encode(cert); }
json serialize(const DeviceCapabilities& caps) { return records::encode(caps); }
json serialize(const RevocationEntry& entry) { return records::encode(entry); }

}  // namespace vyrn_user_identity
