#pragma once
// The device fleet of the active signing identity: its signed device certificates and
// revocations, kept in "<identity dir>/fleets/<id>.json". Reading is strict (a member not
// known at any level refuses the whole file) and verifies every signature; the list of the
// person's devices is derived from it. Changes are written whole, atomically, mode 0600.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.h"
#include "sections/devices_sync/identity.h"
#include "vyrn_user_identity/encoding.h"
#include "vyrn_user_identity/records.h"

namespace settings::sections::devices_sync {

using vyrn_user_identity::DeviceCapabilities;
using vyrn_user_identity::DeviceCert;
using vyrn_user_identity::RevocationEntry;
using vyrn_user_identity::RevocationReason;

struct StoredFleet {
    std::uint32_t schema_version = 1;
    std::string identity_id;
    std::vector<DeviceCert> certificates;
    std::vector<RevocationEntry> revocations;
    bool operator==(const StoredFleet&) const = default;
};
const records::Record<StoredFleet>& describe(records::tag<StoredFleet>);

inline constexpr std::uint32_t kFleetSchemaVersion = 1;

// One row of the person's device list.
struct PersonalDevice {
    std::string label;
    std::string fingerprint;  // "AB CD EF 01 23 45": the first six bytes of the key
    PublicKey device_public_key{};
    bool this_device = false;
    bool revoked = false;
    bool can_act_as_host = false;
    bool operator==(const PersonalDevice&) const = default;
};

std::string fingerprint(const PublicKey& key);

std::filesystem::path fleet_path(const std::filesystem::path& identity_dir,
                                 std::string_view identity_id);

// Reads and verifies the fleet. A read failure comes back as it is (NotFound when the identity
// has no fleet yet); bad JSON or an unknown member is InvalidData with the parser's text; a
// schema other than 1 or another identity's file is InvalidData "device fleet identity/schema
// mismatch"; a record failing its signature check is InvalidData with the check's text.
RecordResult<StoredFleet> load_fleet(const std::filesystem::path& identity_dir,
                                     std::string_view identity_id);

// The active identity's devices in certificate order, revoked ones marked. Fails as a whole:
// a record of another identity key gives "device fleet contains another identity", an
// unreadable device key pair its own error.
RecordResult<std::vector<PersonalDevice>> load_personal_devices();

// What the pane shows: the devices, or none and why. A fleet that does not exist yet is no
// error, only an empty list.
struct PersonalDeviceList {
    std::vector<PersonalDevice> devices;
    std::optional<std::string> error;
};
PersonalDeviceList personal_device_list();

// Pretty JSON (two-space indent), members in record order, mode 0600, replaced atomically.
RecordResult<void> write_fleet(const std::filesystem::path& path, const StoredFleet& fleet);

// "Lost", "Stolen" and "Compromised" name themselves; anything else is Retired.
RevocationReason revocation_reason_from_text(std::string_view text);

enum class RevokeOutcome { Written, AlreadyRevoked };

// Signs a revocation of `device` with the active identity, checks it, appends it to the fleet
// and writes the fleet. This device cannot be revoked from here; a device already revoked
// writes nothing.
RecordResult<RevokeOutcome> revoke_personal_device(
    const PublicKey& device, RevocationReason reason,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace settings::sections::devices_sync
