/*
 * Tests signing and verifying of certificates and revocations, the device key file, and the choice
 * of the identity root. Signed makes fresh keys and correctly signed records, which the tests then
 * alter one member at a time to show that the signature covers it. The key file tests work in a
 * directory of their own for each test, and the root test changes environment variables through
 * EnvScope, which restores them. Expected roots depend on whether the machine has a system
 * enrolment directory.
 */
#include "vyrn_user_identity/verify.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "vyrn_user_identity/encoding.h"
#include "vyrn_user_identity/keys.h"

namespace fs = std::filesystem;
using namespace vyrn_user_identity;

namespace {

// A user identity and a device with new random keys for each instance, so two instances stand for
// unrelated users. The helpers fill in every signed member first and sign last, since a later
// change would break the signature.
struct Signed {
    Ed25519KeyPair identity = *Ed25519KeyPair::generate();
    Ed25519KeyPair device = *Ed25519KeyPair::generate();

    DeviceCert cert(std::optional<std::uint64_t> expires = std::nullopt) {
        DeviceCert c{};
        c.user_public_key = identity.public_key();
        c.device_public_key = device.public_key();
        // The characters outside ASCII put multi-byte UTF-8 into the text that is hashed.
        c.device_label = "Laptop «work»";
        c.capabilities = DeviceCapabilities{true, false, true, false};
        c.issued_at_ns = 1'700'000'000'000'000'000ull;
        c.expires_at_ns = expires;
        EXPECT_TRUE(sign_device_cert(c, identity));
        return c;
    }
    RevocationEntry revocation(RevocationReason reason = RevocationReason::Lost) {
        RevocationEntry r{};
        r.user_public_key = identity.public_key();
        r.revoked_device_public_key = device.public_key();
        r.revoked_at_ns = 1'700'000'100'000'000'000ull;
        r.reason = reason;
        sign_revocation_entry(r, identity);
        return r;
    }
};

}  // namespace

TEST(VerifyDeviceCert, PassesWhatTheIdentitySignedAndNothingElse) {
    Signed s;
    auto good = s.cert();
    EXPECT_TRUE(verify_device_cert(good));
    // The largest possible expiry lies beyond the clock's reach, so this shows that a certificate
    // with an expiry passes while it is still valid.
    EXPECT_TRUE(verify_device_cert(s.cert(UINT64_MAX)));

    // Each copy below changes one thing and keeps the old signature, so the recomputed digest, or
    // for the last copy the signature itself, no longer fits.
    auto label = good;
    label.device_label = "Laptop (work)";
    auto caps = good;
    caps.capabilities.can_read_all_workspaces = true;
    auto device = good;
    device.device_public_key[0] ^= 1;
    auto expiry = good;
    expiry.expires_at_ns = UINT64_MAX;  // adding an expiry changes what was signed
    auto sig = good;
    sig.signature[10] ^= 0x40;
    for (const auto* c : {&label, &caps, &device, &expiry, &sig}) {
        auto r = verify_device_cert(*c);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().diagnostic(), "BadSignature");
    }

    // Signed by another key, claiming this identity.
    Signed other;
    // The signature is sound under the other key, but user_public_key still names the first
    // identity, and that is the key it is checked against.
    auto forged = good;
    ASSERT_TRUE(sign_device_cert(forged, other.identity));
    EXPECT_FALSE(verify_device_cert(forged));

    // The changed key alters the digest too, but the key is examined before the signature, so the
    // error names the key.
    auto zero = good;
    zero.user_public_key.fill(0);
    ASSERT_FALSE(verify_device_cert(zero));
    EXPECT_EQ(verify_device_cert(zero).error().diagnostic(), "InvalidUserPublicKey");
}

TEST(VerifyDeviceCert, ExpiryIsChecked) {
    Signed s;
    // The expiry is 2000 nanoseconds after the epoch. One nanosecond earlier still passes, and the
    // exact moment is already too late.
    auto c = s.cert(2'000);
    EXPECT_TRUE(verify_device_cert_at(c, 1'999));
    auto at = verify_device_cert_at(c, 2'000);
    ASSERT_FALSE(at);
    EXPECT_EQ(at.error().kind, DeviceCertError::Kind::Expired);
    EXPECT_FALSE(verify_device_cert(c));  // long past
}

// A revocation has no expiry, so its outcome rests on the key and signature alone, and no time has
// to be supplied.
TEST(VerifyRevocation, SignatureCoversEveryMember) {
    Signed s;
    auto r = s.revocation();
    EXPECT_TRUE(verify_revocation_entry(r));

    auto reason = r;
    reason.reason = RevocationReason::Retired;
    auto when = r;
    when.revoked_at_ns += 1;
    auto which = r;
    // Touches the last byte of the key, so a digest that dropped the end of the array would be
    // noticed.
    which.revoked_device_public_key[31] ^= 1;
    for (const auto* e : {&reason, &when, &which}) {
        auto v = verify_revocation_entry(*e);
        ASSERT_FALSE(v);
        EXPECT_EQ(v.error().diagnostic(), "BadSignature");
    }
    EXPECT_NE(revocation_signing_digest(r), revocation_signing_digest(reason));
    // The second entry is built from the same keys, fixed time and reason, so an equal digest
    // shows that nothing random or clock-based enters it.
    EXPECT_EQ(revocation_signing_digest(r), revocation_signing_digest(s.revocation()));

    auto zero = r;
    zero.user_public_key.fill(0);
    EXPECT_EQ(verify_revocation_entry(zero).error().diagnostic(), "InvalidUserPublicKey");
}

TEST(VerifyRevocation, SigningTheDigestWithAnyEd25519SignerVerifies) {
    // The settings program signs revocation_signing_digest with a signkeys
    // identity; a plain Ed25519 signature of the 32 bytes is what must pass.
    Signed s;
    RevocationEntry r{};
    r.user_public_key = s.identity.public_key();
    r.revoked_device_public_key = s.device.public_key();
    r.revoked_at_ns = 5;
    r.reason = RevocationReason::Compromised;
    // Taken while the signature is still all zeros. It remains valid once the signature is stored,
    // because that member is left out of the digest.
    auto digest = revocation_signing_digest(r);
    r.signature = s.identity.sign(digest);
    EXPECT_TRUE(verify_revocation_entry(r));
}

// Gives each test an empty directory. The process id and the test name in the path keep tests
// running at the same time apart.
class DeviceKey : public ::testing::Test {
  protected:
    void SetUp() override {
        root = fs::temp_directory_path() /
               ("identity-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted earlier run with the same process id may have left.
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
};

TEST_F(DeviceKey, WriteAndReadBack) {
    auto paths = identity_key_paths(root);
    EXPECT_EQ(paths.device_key_pair, root / "device-private/keypair.bin");
    EXPECT_EQ(paths.device_cert, root / "device/cert.bin");
    EXPECT_EQ(paths.user_public_key, root / "user-identity/pubkey.bin");
    EXPECT_EQ(paths.user_private_key, root / "user-identity/privkey.bin");

    // Nothing has been written yet, and an absent key must be told apart from a damaged one or a
    // failed read.
    auto missing = read_device_key(paths.device_key_pair);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, PersistError::Kind::NotFound);

    auto kp = Ed25519KeyPair::generate();
    ASSERT_TRUE(kp);
    // The device-private directory does not exist at this point, so the write has to create it.
    ASSERT_TRUE(write_device_key(paths.device_key_pair, *kp));
    // The mask leaves only the read, write and execute bits. Exactly owner read and write must
    // remain, with nothing for group or others.
    EXPECT_EQ(fs::status(paths.device_key_pair).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    auto back = read_device_key(paths.device_key_pair);
    ASSERT_TRUE(back) << back.error().message;
    // Comparing public keys is enough to cover the seed: reading derives the public key from the
    // stored seed again.
    EXPECT_EQ(back->public_key(), kp->public_key());
}

TEST_F(DeviceKey, RefusesDamagedFilesAndLinks) {
    auto kp = *Ed25519KeyPair::generate();
    fs::path p = root / "keypair.bin";
    ASSERT_TRUE(write_device_key(p, kp));
    std::string bytes;
    {
        std::ifstream in(p, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Replaces the key file with the given bytes. The stream is a temporary, so it is flushed and
    // closed at the end of its statement and the following read sees the whole content.
    auto put = [&](const std::string& b) {
        fs::remove(p);
        std::ofstream(p, std::ios::binary) << b;
    };
    put(bytes.substr(0, 63));
    EXPECT_EQ(read_device_key(p).error().kind, PersistError::Kind::Corrupt);
    // One byte too many, 65 in all. It has to be refused as damaged instead of being cut down to
    // the first 64.
    put(bytes + "x");
    EXPECT_EQ(read_device_key(p).error().kind, PersistError::Kind::Corrupt);
    std::string flipped = bytes;
    // Offset 40 lies in the second half, which runs from 32 to 63. The seed is intact and the
    // length is right, so only the comparison with the derived key can catch this.
    flipped[40] ^= 1;  // public half no longer the seed's
    put(flipped);
    EXPECT_EQ(read_device_key(p).error().kind, PersistError::Kind::Corrupt);

    // The good bytes go back first, so that the link is the only reason left for a refusal. The
    // direct read at the end confirms that the file itself is valid.
    put(bytes);
    fs::create_symlink(p, root / "link.bin");
    EXPECT_FALSE(read_device_key(root / "link.bin"));
    EXPECT_TRUE(read_device_key(p));
}

namespace {

// Sets or unsets variables for one scope and puts the old values back.
class EnvScope {
  public:
    void set(const char* name, const char* value) {
        // Only the first change of a name records the old value. A second set would otherwise save
        // the test's own value and restore that.
        if (!saved_.contains(name)) {
            const char* old = std::getenv(name);
            // Copied into a string because the pointer from getenv may stop being valid once the
            // variable is changed. An empty optional records that it was unset, which differs from
            // being set to an empty string.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // Variables that did not exist before are removed again, not left behind as empty ones.
    ~EnvScope() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

  private:
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace

TEST(IdentityRoot, OnlyAnAbsoluteRootIsAnswered) {
    // With the error_code, a machine without this directory simply gives false.
    std::error_code ec;
    // The machine's own enrolment directory takes precedence over the data directory.
    const bool system_root = fs::is_directory("/var/lib/vyrn/device", ec);
    // What an unusable VYRN_IDENTITY_ROOT leads to when the data directory is known: the system
    // root if the machine has one, otherwise "vyrn" under XDG_DATA_HOME.
    const fs::path fallback = system_root ? fs::path("/var/lib/vyrn") : "/tmp/vyrn-data-home/vyrn";
    struct Case {
        const char* root;              // VYRN_IDENTITY_ROOT, nullptr: unset
        const char* data;              // XDG_DATA_HOME, nullptr: unset
        const char* home;              // HOME, nullptr: unset
        std::optional<fs::path> want;  // none: refused
    };
    // The rows go from a usable root, through roots that are skipped, to no usable source at all.
    // With only HOME set, the answer is .local/share/vyrn beneath it. In the last row all three
    // values are empty or relative, so the call is refused unless the system directory exists.
    const Case cases[] = {
        {"/srv/identity", "/tmp/vyrn-data-home", "/home/x", fs::path("/srv/identity")},
        {"/srv/identity", nullptr, nullptr, fs::path("/srv/identity")},
        {nullptr, "/tmp/vyrn-data-home", "/home/x", fallback},
        {"", "/tmp/vyrn-data-home", "/home/x", fallback},  // empty counts as unset
        {"relative/root", "/tmp/vyrn-data-home", nullptr, fallback},
        {"./x", nullptr, "/tmp/vyrn-home",
         system_root ? fallback : "/tmp/vyrn-home/.local/share/vyrn"},
        {nullptr, nullptr, nullptr, system_root ? std::optional<fs::path>(fallback) : std::nullopt},
        {"", "relative-data", "relative-home",
         system_root ? std::optional<fs::path>(fallback) : std::nullopt},
    };
    for (const auto& c : cases) {
        // Declared inside the loop, so the environment is restored before the next row and no case
        // sees the values of the one before.
        EnvScope env;
        env.set("VYRN_IDENTITY_ROOT", c.root);
        env.set("XDG_DATA_HOME", c.data);
        env.set("HOME", c.home);
        auto got = identity_root();
        // Names the row in failure messages. The null checks are needed because a std::string
        // cannot be built from a null pointer.
        SCOPED_TRACE(std::string("root=") + (c.root ? c.root : "(unset)") +
                     " data=" + (c.data ? c.data : "(unset)"));
        if (c.want) {
            ASSERT_TRUE(got) << got.error().message;
            EXPECT_EQ(*got, *c.want);
            EXPECT_TRUE(got->is_absolute());
        } else {
            ASSERT_FALSE(got) << *got;
            EXPECT_EQ(got.error().message, "the identity root is not set");
        }
    }
}

TEST(VerifyDeviceCert, SurvivesTheFleetFileRoundTrip) {
    Signed s;
    auto cert = s.cert();
    // The file is indented while the digest is taken over text dumped without an indent.
    // Verification still passes because the digest is recomputed from the members, not from the
    // text that was read.
    auto text = records::dump(serialize(cert), 2);
    ASSERT_TRUE(text);
    auto back = DeviceCert::deserialize(*text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_TRUE(verify_device_cert(*back));

    // The same trip for a revocation, with a reason other than the helper's default, so the reason
    // must survive as text for the signature to hold.
    auto rev = s.revocation(RevocationReason::Stolen);
    auto rtext = records::dump(serialize(rev));
    ASSERT_TRUE(rtext);
    auto rback = RevocationEntry::deserialize(*rtext);
    ASSERT_TRUE(rback);
    EXPECT_TRUE(verify_revocation_entry(*rback));
}
