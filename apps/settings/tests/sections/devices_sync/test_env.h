// Identity material made in the test: a signing identity in a temporary VYRN_SIGNKEYS_DIR, this
// device's key pair under an absolute temporary VYRN_IDENTITY_ROOT, and certificates and
// revocations signed with real keys.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "records/records.h"
#include "sections/devices_sync/fleet.h"
#include "signkeys/signkeys.h"
#include "vyrn_user_identity/keys.h"
#include "vyrn_user_identity/verify.h"
#include "window_test_env.h"

namespace device_mesh_test {

namespace dm = settings::sections::devices_sync;

// Fixture under the device mesh tests: it points the two environment variables at fresh paths
// under root(), and its helpers fill those paths with real keys and signed records. Tests usually
// call make_identity first, then make_device_key and cert, and store the result with
// write_fleet_json.
class MeshEnv : public window_test::WindowEnv {
  protected:
    void SetUp() override {
        WindowEnv::SetUp();
        // Only the paths are set here. Nothing is created until a helper writes, so a test that
        // makes no identity runs as a device without one.
        identities = root() / "identities";
        identity_root = root() / "identity-root";
        set("VYRN_SIGNKEYS_DIR", identities);
        set("VYRN_IDENTITY_ROOT", identity_root);
    }

    // A new signing identity; the first one made is the active one.
    signkeys::IdentitySummary make_identity(const std::string& id) {
        // A failure is recorded with EXPECT, because ASSERT cannot be used in a function that
        // returns a value; the caller then gets an empty summary.
        auto made = signkeys::create_identity(identities, id, id + " key");
        EXPECT_TRUE(made) << made.error().message;
        return made ? *made : signkeys::IdentitySummary{};
    }
    // This device's key pair, written where the identity root keeps it.
    dm::PublicKey make_device_key() {
        auto pair = vyrn_user_identity::Ed25519KeyPair::generate();
        EXPECT_TRUE(pair);
        const auto paths = dm::identity_key_paths(identity_root);
        // The private half goes to disk and only the public half is returned, which is all a
        // certificate needs.
        EXPECT_TRUE(vyrn_user_identity::write_device_key(paths.device_key_pair, *pair));
        return pair->public_key();
    }
    // The private half is dropped at once, so this device can be certified or revoked but can
    // never sign.
    static dm::PublicKey other_device_key() {
        return vyrn_user_identity::Ed25519KeyPair::generate()->public_key();
    }

    // Reads the identity from disk on each call, so make_identity(id) must have run before.
    signkeys::SigningIdentity signer(const std::string& id) const {
        auto s = signkeys::load_from_path({identities, id});
        EXPECT_TRUE(s) << s.error().message;
        return std::move(*s);
    }
    // A certificate `issuer` signed for `device`.
    dm::DeviceCert cert(const std::string& issuer, const dm::PublicKey& device,
                        const std::string& label, bool host = false) const {
        const auto key = signer(issuer);
        dm::DeviceCert c;
        c.user_public_key = key.public_key();
        c.device_public_key = device;
        c.device_label = label;
        c.capabilities = dm::DeviceCapabilities{true, false, host, false};
        c.issued_at_ns = 1'750'000'000'000'000'000ull;
        // The digest is taken once the other fields are filled in; a field changed after this line
        // would no longer match the signature.
        auto digest = vyrn_user_identity::device_cert_signing_digest(c);
        EXPECT_TRUE(digest);
        c.signature = key.sign(*digest);
        return c;
    }
    dm::RevocationEntry revocation(const std::string& issuer, const dm::PublicKey& device) const {
        const auto key = signer(issuer);
        dm::RevocationEntry r;
        r.user_public_key = key.public_key();
        r.revoked_device_public_key = device;
        // 10,000,000 seconds after the issue time used in cert(), so a revocation is later than
        // the certificate it ends.
        r.revoked_at_ns = 1'760'000'000'000'000'000ull;
        r.reason = dm::RevocationReason::Lost;
        r.signature = key.sign(vyrn_user_identity::revocation_signing_digest(r));
        return r;
    }

    std::filesystem::path fleet_file(const std::string& id) const {
        return dm::fleet_path(identities, id);
    }
    void write_fleet_json(const std::string& id, const records::json& fleet) const {
        std::filesystem::create_directories(fleet_file(id).parent_path());
        // The stream is a temporary, so the file is flushed and closed when this statement ends
        // and can be read right after.
        std::ofstream(fleet_file(id), std::ios::binary) << fleet.dump(2);
    }
    // A missing file reads as an empty string, not as an error.
    static std::string read_file(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::filesystem::path identities;
    std::filesystem::path identity_root;
};

}  // namespace device_mesh_test
