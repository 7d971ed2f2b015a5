// Reading, verifying and writing the device fleet.
#include "sections/devices_sync/fleet.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "prefbase/settings_store.h"
#include "safewrite/read.h"
#include "safewrite/safewrite.h"
#include "vyrn_user_identity/verify.h"

namespace settings::sections::devices_sync {

namespace fs = std::filesystem;
using records::field;

// Built on the first call and returned by reference afterwards. The order of the fields is the
// order in the written file, and since the record is strict, a new member must be listed here
// before a file containing it can be read.
const records::Record<StoredFleet>& describe(records::tag<StoredFleet>) {
    static const records::Record<StoredFleet> r{
        "StoredFleet",
        records::strict,
        {
            field("schema_version", &StoredFleet::schema_version),
            field("identity_id", &StoredFleet::identity_id),
            field("certificates", &StoredFleet::certificates),
            field("revocations", &StoredFleet::revocations),
        }};
    return r;
}

std::string fingerprint(const PublicKey& key) {
    std::string out;
    // Six bytes of two digits and five spaces between them: 12 + 5 = 17 characters.
    out.reserve(17);
    for (std::size_t i = 0; i < 6; ++i) {
        // Two hex digits and the terminating zero that snprintf adds. The zero is left out of the
        // result by appending just two characters; a byte of 10 gives "0A", so the width stays
        // fixed.
        char byte[3];
        std::snprintf(byte, sizeof byte, "%02X", key[i]);
        if (i) out.push_back(' ');
        out.append(byte, 2);
    }
    return out;
}

// Joins the id as it is, without checking it. Callers need an id that has passed
// is_valid_identity_id; revoke_personal_device has this from its earlier load_fleet call with the
// same id.
fs::path fleet_path(const fs::path& identity_dir, std::string_view identity_id) {
    return identity_dir / "fleets" / (std::string(identity_id) + ".json");
}

RecordResult<StoredFleet> load_fleet(const fs::path& identity_dir, std::string_view identity_id) {
    // The id becomes a file name: one that could leave the fleets directory is refused.
    if (!signkeys::is_valid_identity_id(identity_id))
        return std::unexpected(RecordError::invalid_data("invalid identity id"));
    auto text = safewrite::read_file(fleet_path(identity_dir, identity_id));
    if (!text) return std::unexpected(RecordError::from(text.error()));
    auto fleet = records::decode<StoredFleet>(std::string_view(*text));
    if (!fleet) return std::unexpected(RecordError::invalid_data(fleet.error().message));
    // The file name alone does not prove whose fleet this is, so the id stored inside has to agree
    // too. A file copied under another identity's name is refused here.
    if (fleet->schema_version != kFleetSchemaVersion || fleet->identity_id != identity_id)
        return std::unexpected(RecordError::invalid_data("device fleet identity/schema mismatch"));
    // One record that fails refuses the whole fleet. Skipping it instead would quietly drop a
    // device or, in the next loop, a revocation, and a revoked device would look trusted again.
    for (const auto& cert : fleet->certificates)
        if (auto ok = vyrn_user_identity::verify_device_cert(cert); !ok)
            return std::unexpected(RecordError::invalid_data(ok.error().display()));
    for (const auto& entry : fleet->revocations)
        if (auto ok = vyrn_user_identity::verify_revocation_entry(entry); !ok)
            return std::unexpected(RecordError::invalid_data(ok.error().diagnostic()));
    return std::move(*fleet);
}

namespace {

// Tells whether every record names this identity key. load_fleet gets just the id and cannot
// compare keys, so callers that know the key do it afterwards. An empty fleet passes.
bool all_issued_by(const StoredFleet& fleet, const PublicKey& identity_key) {
    return std::all_of(fleet.certificates.begin(), fleet.certificates.end(),
                       [&](const DeviceCert& c) { return c.user_public_key == identity_key; }) &&
           std::all_of(fleet.revocations.begin(), fleet.revocations.end(),
                       [&](const RevocationEntry& r) { return r.user_public_key == identity_key; });
}

// One matching entry is enough, whatever its reason or time; nothing here lifts a revocation
// again.
bool is_revoked(const StoredFleet& fleet, const PublicKey& device) {
    return std::any_of(
        fleet.revocations.begin(), fleet.revocations.end(),
        [&](const RevocationEntry& r) { return r.revoked_device_public_key == device; });
}

// Nanoseconds since 1970, held within the range of the type: a time before 1970 gives 0, one too
// late for 64 bits gives the largest value.
std::uint64_t unix_nanos(std::chrono::system_clock::time_point now) {
    const auto since = now.time_since_epoch();
    if (since.count() < 0) return 0;
    using std::chrono::nanoseconds;
    // Split into whole seconds and the rest, so that the multiplication can be checked before it
    // is done. 1.5 s becomes 1 and 500000000, then 1500000000.
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
    const auto rest = std::chrono::duration_cast<nanoseconds>(since - secs).count();
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    const auto s = static_cast<std::uint64_t>(secs.count());
    // Rearranged from s * 1e9 + rest > kMax, which would itself wrap around. With a rest of 0 the
    // last second that fits is 18446744073.
    if (s > (kMax - static_cast<std::uint64_t>(rest)) / 1'000'000'000ull) return kMax;
    return s * 1'000'000'000ull + static_cast<std::uint64_t>(rest);
}

}  // namespace

RecordResult<std::vector<PersonalDevice>> load_personal_devices() {
    auto identity = active_identity();
    if (!identity) return std::unexpected(identity.error());
    auto fleet = load_fleet(identity->dir, identity->summary.id);
    if (!fleet) return std::unexpected(fleet.error());
    // Checked before any row is built, so a foreign record makes the call fail instead of
    // appearing as one of the person's devices.
    if (!all_issued_by(*fleet, identity->summary.key))
        return std::unexpected(RecordError::invalid_data("device fleet contains another identity"));
    // Needed to mark the row of this device. Without it the pane could offer to revoke the device
    // in use, so failing to read it fails the call.
    auto own = read_device_public_key();
    if (!own) return std::unexpected(own.error());

    std::vector<PersonalDevice> out;
    out.reserve(fleet->certificates.size());
    // One row per certificate, revoked ones included, without merging: two certificates for the
    // same device key give two rows.
    for (const auto& cert : fleet->certificates)
        out.push_back(PersonalDevice{cert.device_label, fingerprint(cert.device_public_key),
                                     cert.device_public_key, cert.device_public_key == *own,
                                     is_revoked(*fleet, cert.device_public_key),
                                     cert.capabilities.can_act_as_host});
    return out;
}

PersonalDeviceList personal_device_list() {
    auto devices = load_personal_devices();
    if (devices) return {std::move(*devices), std::nullopt};
    // The kind is passed through unchanged by load_personal_devices, so NotFound from any of its
    // reads ends here as an empty list without an error. Damaged or mismatched files are
    // InvalidData and do get reported.
    if (devices.error().kind == RecordError::Kind::NotFound) return {};
    return {{}, devices.error().message};
}

RecordResult<void> write_fleet(const fs::path& path, const StoredFleet& fleet) {
    // The text is complete before the file is touched, so a failure to encode leaves the old fleet
    // in place.
    auto text = records::dump(records::encode(fleet), 2);
    if (!text) return std::unexpected(RecordError::other(text.error().message));
    if (auto w = safewrite::write_with_mode(path, *text, 0600); !w)
        return std::unexpected(RecordError::from(w.error()));
    return {};
}

// The comparison is exact, including case: "Stolen" gives Stolen, "stolen" gives Retired.
RevocationReason revocation_reason_from_text(std::string_view text) {
    if (text == "Lost") return RevocationReason::Lost;
    if (text == "Stolen") return RevocationReason::Stolen;
    if (text == "Compromised") return RevocationReason::Compromised;
    return RevocationReason::Retired;
}

// Runs the refusals first, then signs, checks and writes. Until write_fleet nothing on disk
// changes, so each earlier return leaves the fleet as it was.
RecordResult<RevokeOutcome> revoke_personal_device(const PublicKey& device, RevocationReason reason,
                                                   std::chrono::system_clock::time_point now) {
    auto identity = active_identity();
    if (!identity) return std::unexpected(identity.error());
    auto own = read_device_public_key();
    if (!own) return std::unexpected(own.error());
    if (device == *own)
        return std::unexpected(
            RecordError::other("use another trusted device to revoke the device you are using"));
    auto fleet = load_fleet(identity->dir, identity->summary.id);
    if (!fleet) return std::unexpected(fleet.error());
    // A revocation is accepted just for a device that has a certificate in this fleet, so the file
    // does not collect entries for unknown keys.
    const bool enrolled =
        std::any_of(fleet->certificates.begin(), fleet->certificates.end(),
                    [&](const DeviceCert& c) { return c.device_public_key == device; });
    if (!enrolled) return std::unexpected(RecordError::other("device is not enrolled"));
    // Answered before the signing key is loaded, so repeating a revocation succeeds even when that
    // key is unavailable, and no second entry is added.
    if (is_revoked(*fleet, device)) return RevokeOutcome::AlreadyRevoked;

    auto locator = signkeys::resolve_active_identity();
    if (!locator) return std::unexpected(RecordError::other("active identity is unavailable"));
    auto signer = signkeys::load_from_path(*locator);
    if (!signer) return std::unexpected(RecordError::from(signer.error()));
    // The entry is signed with this key: it must be the key of the fleet's own records, or the
    // fleet would end up holding two identities.
    if (signer->public_key() != identity->summary.key ||
        !all_issued_by(*fleet, signer->public_key()))
        return std::unexpected(
            RecordError::other("active signing identity does not match its device fleet"));

    RevocationEntry entry;
    entry.user_public_key = signer->public_key();
    entry.revoked_device_public_key = device;
    entry.revoked_at_ns = unix_nanos(now);
    entry.reason = reason;
    // The digest is taken once key, device, time and reason are all set. Changing one of them
    // after this line would leave a signature that no longer fits the entry.
    const auto digest = vyrn_user_identity::revocation_signing_digest(entry);
    entry.signature = signer->sign(digest);
    // load_fleet refuses the whole file for a single bad revocation, so an entry that does not
    // verify must not get as far as the file.
    if (auto ok = vyrn_user_identity::verify_revocation_entry(entry); !ok)
        return std::unexpected(RecordError::other(ok.error().diagnostic()));

    // Changes the copy in memory. If the write fails, that copy is dropped with the error and the
    // file keeps its previous content.
    fleet->revocations.push_back(entry);
    if (auto w = write_fleet(fleet_path(identity->dir, identity->summary.id), *fleet); !w)
        return std::unexpected(w.error());
    return RevokeOutcome::Written;
}

}  // namespace settings::sections::devices_sync
