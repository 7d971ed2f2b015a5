/*
 * Checks the identity store from outside: the tests create, list, activate, secure, load and
 * remove signing identities in a scratch directory, then look at the results both through the API
 * and on disk. The Keys fixture gives each test its own tree and points VYRN_SIGNKEYS_DIR into it,
 * so calls that take no directory see the same store as calls that get dir. Signatures are checked
 * with OpenSSL rather than with the code under test.
 */
#include "signkeys/signkeys.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace signkeys;

namespace {

class Keys : public ::testing::Test {
  protected:
    // The process id and test name keep runs in parallel processes apart, and remove_all clears
    // what a crashed run with the same id left behind. Only root is created: dir stays missing, so
    // the first create_identity in a test also has to make the directory.
    void SetUp() override {
        root = fs::temp_directory_path() /
               ("signkeys-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
        dir = root / "identities";
        setenv("VYRN_SIGNKEYS_DIR", dir.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path root, dir;
};

// Permission bits only, so 0600 compares directly. lstat reports on a symlink itself instead of
// its target, and a missing path gives 0 because st starts zeroed, which fails the comparison.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 0777;
}

bool verifies(const PublicKey& pk, std::span<const std::uint8_t> msg, const Signature& sig) {
    EVP_PKEY* k = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pk.data(), pk.size());
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 does its own hashing, so the digest type must be null and the message goes in with
    // one call. Comparing with 1 matters because OpenSSL can report errors as negative values,
    // which would count as true.
    bool ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, k) == 1 &&
              EVP_DigestVerify(ctx, sig.data(), sig.size(), msg.data(), msg.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(k);
    return ok;
}

}  // namespace

TEST_F(Keys, CreateListActivateSign) {
    EXPECT_TRUE(list_identities(dir)->empty());  // no directory yet: no identities
    EXPECT_FALSE(resolve_active_identity());

    auto work = create_identity(dir, "work", "Work key");
    ASSERT_TRUE(work) << work.error().message;
    auto home = create_identity(dir, "home", "");
    ASSERT_TRUE(home);
    EXPECT_TRUE(work->active);  // the first identity becomes active
    EXPECT_FALSE(home->active);
    EXPECT_NE(work->key, home->key);
    EXPECT_EQ(mode_of(dir / "work/key.bin"), 0600u);
    EXPECT_EQ(mode_of(dir / "work"), 0700u);
    EXPECT_FALSE(create_identity(dir, "work", "again"));

    // Listing is ordered by id, not by creation: home was created second but comes at index 0, and
    // work, still active, at index 1.
    auto list = list_identities(dir);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].id, "home");
    EXPECT_EQ((*list)[1].label, "Work key");
    EXPECT_TRUE((*list)[1].active);
    EXPECT_EQ((*list)[1].protection,
              static_cast<std::uint8_t>(IdentityProtection::PrivateSessionFile));

    ASSERT_TRUE(set_active_identity(dir, "home"));
    auto loc = resolve_active_identity();
    ASSERT_TRUE(loc);
    EXPECT_EQ(loc->id, "home");
    // Takes no directory, so it finds home through the environment variable and the active mark
    // set just above.
    auto who = unix::load();
    ASSERT_TRUE(who);
    EXPECT_EQ(who->name, "home");  // empty label: the id
    EXPECT_EQ(who->public_key, home->key);

    auto signer = load_from_path(*loc);
    ASSERT_TRUE(signer) << signer.error().message;
    EXPECT_EQ(signer->public_key(), home->key);
    std::array<std::uint8_t, 32> digest{};
    digest[0] = 7;
    auto sig = signer->sign(digest);
    EXPECT_TRUE(verifies(home->key, digest, sig));
    // One changed byte, 7 to 8, must invalidate the signature made over the earlier digest.
    digest[0] = 8;
    EXPECT_FALSE(verifies(home->key, digest, sig));

    ASSERT_TRUE(remove_identity(dir, "home"));
    EXPECT_FALSE(fs::exists(dir / "home"));
    // Removing the active identity leaves none active; work still exists but is not promoted in
    // its place.
    EXPECT_FALSE(resolve_active_identity());
    EXPECT_EQ(list_identities(dir)->size(), 1u);
    EXPECT_FALSE(remove_identity(dir, "home"));
}

TEST_F(Keys, IdsNeverEscapeTheDirectory) {
    ASSERT_TRUE(create_identity(dir, "ok", "x"));
    // A real directory beside dir, so an id of ../victim that got past the check would have
    // something to hit. Its identity.json must survive the removal attempts below.
    fs::create_directories(root / "victim");
    std::ofstream(root / "victim/identity.json") << "{}";
    // Covers parent and nested paths, the empty id, a hidden name, an overlong one, and active,
    // which is also the file holding the active mark. The explicit length 3 keeps the NUL inside
    // the last id; without it the string would end at x and be a harmless name.
    for (std::string id :
         std::vector<std::string>{"../victim", "..", ".", "a/b", "", "fleets", "active", ".hidden",
                                  std::string(65, 'a'), std::string("x\0y", 3)}) {
        EXPECT_FALSE(is_valid_identity_id(id)) << id;
        EXPECT_FALSE(create_identity(dir, id, "x")) << id;
        EXPECT_FALSE(set_active_identity(dir, id)) << id;
        EXPECT_FALSE(remove_identity(dir, id)) << id;
        EXPECT_FALSE(secure_identity(dir, id)) << id;
        EXPECT_FALSE(load_from_path({dir, id})) << id;
    }
    EXPECT_TRUE(fs::exists(root / "victim/identity.json"));
    EXPECT_FALSE(fs::exists(root / "escape"));

    // An active mark naming a path is ignored.
    std::ofstream(dir / "active") << "../victim\n";
    EXPECT_FALSE(resolve_active_identity());
}

TEST_F(Keys, LooseKeysNeedMigrationUntilSecured) {
    ASSERT_TRUE(create_identity(dir, "a", ""));
    // Opens the key to group and others; listing must report this but leave the repair to
    // secure_identity.
    fs::permissions(dir / "a/key.bin", fs::perms(0644));
    auto list = list_identities(dir);
    ASSERT_TRUE(list);
    EXPECT_EQ((*list)[0].protection,
              static_cast<std::uint8_t>(IdentityProtection::MigrationRequired));

    auto secured = secure_identity(dir, "a");
    ASSERT_TRUE(secured);
    EXPECT_EQ(*secured, IdentityProtection::PrivateSessionFile);
    EXPECT_EQ(mode_of(dir / "a/key.bin"), 0600u);
    EXPECT_EQ(list_identities(dir)->at(0).protection,
              static_cast<std::uint8_t>(IdentityProtection::PrivateSessionFile));
    EXPECT_TRUE(load_from_path({dir, "a"}));  // same key after the rewrite
}

TEST_F(Keys, RefusesKeysThatDoNotMatchOrAreLinks) {
    ASSERT_TRUE(create_identity(dir, "a", ""));
    ASSERT_TRUE(create_identity(dir, "b", ""));
    // a's key file swapped for b's: the recorded public key no longer matches.
    fs::copy_file(dir / "b/key.bin", dir / "a/key.bin", fs::copy_options::overwrite_existing);
    auto swapped = load_from_path({dir, "a"});
    ASSERT_FALSE(swapped);
    // Checks the reason too, so a refusal for some unrelated cause does not pass as the mismatch
    // being caught.
    EXPECT_NE(swapped.error().message.find("does not match"), std::string::npos);

    fs::remove(dir / "b/key.bin");
    fs::create_symlink(root / "elsewhere.bin", dir / "b/key.bin");
    EXPECT_FALSE(load_from_path({dir, "b"}));

    // Opening key.bin itself would write through the symlink, so the five-byte file is made beside
    // it and renamed into place once the link is gone.
    std::ofstream(dir / "b/key.bin.short", std::ios::binary) << "short";
    fs::remove(dir / "b/key.bin");
    fs::rename(dir / "b/key.bin.short", dir / "b/key.bin");
    EXPECT_FALSE(load_from_path({dir, "b"}));
}

TEST_F(Keys, DirectoryFromEnvironment) {
    EXPECT_EQ(*identity_dir_from_env(), dir);
    // A relative value is an error, not a reason to fall back to the default; the data home is
    // used only once the variable is unset.
    setenv("VYRN_SIGNKEYS_DIR", "relative/dir", 1);
    EXPECT_FALSE(identity_dir_from_env());
    unsetenv("VYRN_SIGNKEYS_DIR");
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    EXPECT_EQ(*identity_dir_from_env(), root / "data/vyrn/identities");
}
