/*
 * Keeps Ed25519 identities as directories on disk and turns them into signing objects. Callers'
 * ids pass is_valid_identity_id before they become paths, and files are read through read_small,
 * which does not follow a link in the last component. An identity is a key.bin with the seed plus
 * an identity.json describing it; a separate "active" file names the one in use. Creation writes
 * the key, then the record, then the mark if none exists, and loading checks the key against the
 * record. The functions share no state in memory, only these files.
 */
#include "signkeys/signkeys.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vyrn_rt/log.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <textutil/textutil.hpp>

#include "basedirs/basedirs.h"
#include "records/records.h"
#include "safewrite/read.h"

namespace signkeys {
namespace fs = std::filesystem;

namespace {

// identity.json
struct IdentityFile {
    std::string label;
    PublicKey public_key{};
    std::uint16_t first_count = 1;
    std::uint16_t second_count = 1;
    // Holds an IdentityProtection value as a plain number; the default 1 is PrivateSessionFile.
    std::uint8_t protection = 1;
};

const records::Record<IdentityFile>& describe(records::tag<IdentityFile>) {
    static const records::Record<IdentityFile> r{
        "IdentityFile",
        records::lenient,
        {
            records::field("label", &IdentityFile::label).defaults_to(std::string()),
            records::field("public_key", &IdentityFile::public_key),
            records::field("first_count", &IdentityFile::first_count).defaults_to(std::uint16_t{1}),
            records::field("second_count", &IdentityFile::second_count)
                .defaults_to(std::uint16_t{1}),
            records::field("protection", &IdentityFile::protection).defaults_to(std::uint8_t{1}),
        }};
    return r;
}

// These two names live beside the identity directories, so is_valid_identity_id refuses them as
// ids.
constexpr std::string_view kActiveFile = "active";
constexpr std::string_view kFleetsDir = "fleets";

Error invalid(std::string text) {
    return Error{std::make_error_code(std::errc::invalid_argument), std::move(text)};
}
Error not_found(std::string text) {
    return Error{std::make_error_code(std::errc::no_such_file_or_directory), std::move(text)};
}
Error from_ec(std::error_code ec, std::string_view action, const fs::path& p) {
    return Error{ec, std::string(action) + " " + p.string() + ": " + ec.message()};
}

std::expected<void, Error> check_id(std::string_view id) {
    if (!is_valid_identity_id(id))
        return std::unexpected(invalid("invalid identity id \"" + std::string(id) + "\""));
    return {};
}

// Reads a small file without following a link at its last component, and without waiting
// on a FIFO or a device put in its place. Key bytes are wiped from every buffer let go.
std::expected<std::string, Error> read_small(const fs::path& p, std::size_t limit) {
    auto text = safewrite::read_file(
        p, safewrite::ReadOptions{.limit = limit, .secret = true, .follow_links = false});
    if (text) return std::move(*text);
    // Size and file-type refusals become invalid_argument, while other failures keep their own
    // error number, such as the one for a missing file.
    if (text.error().code == safewrite::Refusal::TooLarge)
        return std::unexpected(invalid(p.string() + " is larger than expected"));
    if (safewrite::is_damaged(text.error()))
        return std::unexpected(invalid(p.string() + " is not a regular file"));
    return std::unexpected(Error::from_errno(text.error().code.value(), "open", p));
}

// The identity's own directory; refuses a link put in its place.
std::expected<fs::path, Error> identity_path(const fs::path& dir, std::string_view id) {
    // The id is checked before it is joined to dir, so something like "../x" never becomes part of
    // a path.
    if (auto c = check_id(id); !c) return std::unexpected(c.error());
    fs::path p = dir / std::string(id);
    std::error_code ec;
    // symlink_status looks at the entry itself. A link to a directory therefore has type symlink
    // and fails the is_directory test below.
    auto st = fs::symlink_status(p, ec);
    if (ec || !fs::exists(st))
        return std::unexpected(not_found("no identity \"" + std::string(id) + "\""));
    if (!fs::is_directory(st)) return std::unexpected(invalid(p.string() + " is not a directory"));
    return p;
}

std::expected<IdentityFile, Error> read_identity_file(const fs::path& idp) {
    auto text = read_small(idp / "identity.json", 64 * 1024);
    if (!text) return std::unexpected(text.error());
    auto rec = records::decode<IdentityFile>(std::string_view(*text));
    if (!rec)
        return std::unexpected(
            invalid((idp / "identity.json").string() + ": " + rec.error().message));
    return *rec;
}

std::expected<void, Error> write_identity_file(const fs::path& idp, const IdentityFile& f) {
    auto text = records::encode_text(f, 2);
    if (!text) return std::unexpected(invalid(text.error().message));
    return safewrite::write_with_mode(idp / "identity.json", *text + "\n", 0600);
}

// Yields the marked id without the newline that set_active_identity appends, so "work\n" gives
// "work". A file that is missing, unreadable, over 1024 bytes or holds an invalid id counts as no
// mark. Whether the identity still exists is not checked here; callers that need it use
// identity_path.
std::optional<std::string> read_active(const fs::path& dir) {
    auto t = read_small(dir / std::string(kActiveFile), 1024);
    if (!t) return std::nullopt;
    std::string id(textutil::trim_end(*t));
    if (!is_valid_identity_id(id)) return std::nullopt;
    return id;
}

struct PkeyDeleter {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// Gives a null pointer when OpenSSL rejects the seed, so callers test the result before using it.
// OpenSSL keeps its own copy of the bytes, which lets callers wipe theirs afterwards.
Pkey pkey_from_seed(std::span<const std::uint8_t> seed) {
    return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
}

std::optional<PublicKey> public_of(EVP_PKEY* k) {
    PublicKey pk{};
    // Passed in as the room available and set by OpenSSL to the length written; anything but 32 is
    // treated as failure.
    std::size_t len = pk.size();
    if (EVP_PKEY_get_raw_public_key(k, pk.data(), &len) != 1 || len != pk.size())
        return std::nullopt;
    return pk;
}

// Tells whether someone other than the owner could reach the key. The mask 0077 picks the group
// and other bits: 0600 leaves 0, while 0640 leaves 0040 and counts as loose. If either entry
// cannot be examined, the answer is also true, so doubt leads to a migration report.
bool loosely_protected(const fs::path& idp) {
    struct stat d {
    }, k{};
    if (::lstat(idp.c_str(), &d) != 0) return true;
    if (::lstat((idp / "key.bin").c_str(), &k) != 0) return true;
    return (d.st_mode & 0077) != 0 || (k.st_mode & 0077) != 0 || !S_ISREG(k.st_mode) ||
           k.st_uid != ::getuid();
}

std::expected<void, Error> ensure_dir(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(from_ec(ec, "create", dir));
    return {};
}

}  // namespace

// Refusing a leading dot rules out "." and "..", and the character set has no "/", so an accepted
// id is exactly one path component below the identity directory.
bool is_valid_identity_id(std::string_view id) {
    if (id.empty() || id.size() > 64 || id.front() == '.' || id == kFleetsDir || id == kActiveFile)
        return false;
    // Takes unsigned char because isalnum is undefined for negative values, which plain char can
    // hold for non-ASCII bytes.
    return std::all_of(id.begin(), id.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '_' || c == '-';
    });
}

std::expected<fs::path, Error> identity_dir_from_env() {
    // An empty variable counts as unset. A relative path is an error and does not fall back to the
    // data directory, so keys do not end up somewhere the user did not ask for.
    if (const char* env = std::getenv("VYRN_SIGNKEYS_DIR"); env && *env) {
        fs::path p(env);
        if (!p.is_absolute())
            return std::unexpected(invalid("VYRN_SIGNKEYS_DIR must be an absolute path"));
        return p;
    }
    auto data = basedirs::data_dir();
    if (!data) return std::unexpected(not_found("no user data directory for signing identities"));
    return *data / "vyrn" / "identities";
}

std::expected<std::vector<IdentitySummary>, Error> list_identities(const fs::path& dir) {
    std::vector<IdentitySummary> out;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(dir, ec))) return out;
    fs::directory_iterator it(dir, ec);
    if (ec) return std::unexpected(from_ec(ec, "read", dir));
    auto active = read_active(dir);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::unexpected(from_ec(ec, "read", dir));
        std::string id = it->path().filename().string();
        std::error_code e2;
        // is_directory follows links, so the separate is_symlink test is needed to leave out
        // linked directories. The error goes into e2, so trouble with one entry does not touch the
        // loop's own ec. The "active" file and "fleets" drop out by name.
        if (!is_valid_identity_id(id) || !it->is_directory(e2) || it->is_symlink(e2)) continue;
        auto f = read_identity_file(it->path());
        // One damaged record is logged and passed over, so it does not hide the other identities.
        if (!f) {
            vyrn_rt::log::warn("vyrn::signkeys", "skipping an identity",
                               {{"id", id}, {"error", f.error().message}});
            continue;
        }
        // active is an optional, and an empty one compares unequal to every id, so without a mark
        // no identity is flagged.
        IdentitySummary s{
            id,           f->label,     f->public_key, f->first_count, f->second_count,
            active == id, f->protection};
        // Only the reported value changes; identity.json keeps its 1 until secure_identity
        // rewrites it. Identities recorded with another protection are reported as they stand.
        if (f->protection == static_cast<std::uint8_t>(IdentityProtection::PrivateSessionFile) &&
            loosely_protected(it->path()))
            s.protection = static_cast<std::uint8_t>(IdentityProtection::MigrationRequired);
        out.push_back(std::move(s));
    }
    // Directory iteration has no defined order, so the order promised to callers is made here.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return out;
}

std::expected<IdentitySummary, Error> create_identity(const fs::path& dir, std::string_view id,
                                                      std::string_view label) {
    if (auto c = check_id(id); !c) return std::unexpected(c.error());
    fs::path idp = dir / std::string(id);
    std::error_code ec;
    // Looks at the entry itself, so even a dangling link makes the name count as taken.
    if (fs::exists(fs::symlink_status(idp, ec)))
        return std::unexpected(Error{std::make_error_code(std::errc::file_exists),
                                     "identity \"" + std::string(id) + "\" already exists"});
    if (auto d = ensure_dir(dir); !d) return std::unexpected(d.error());
    ::chmod(dir.c_str(), 0700);
    // mkdir fails if the directory has appeared since the check above, so two callers creating the
    // same id cannot both go on. The directory starts out as 0700, before any key is in it.
    if (::mkdir(idp.c_str(), 0700) != 0)
        return std::unexpected(Error::from_errno(errno, "create", idp));

    std::array<std::uint8_t, 32> seed{};
    if (RAND_priv_bytes(seed.data(), static_cast<int>(seed.size())) != 1)
        return std::unexpected(invalid("could not generate a key: no randomness"));
    Pkey key = pkey_from_seed(seed);
    auto pk = key ? public_of(key.get()) : std::nullopt;
    // Nothing is written unless the public key could be derived. Both kinds of failure end up in
    // written, so the seed is wiped at one place before the result is looked at.
    auto written =
        pk ? safewrite::write_with_mode(
                 idp / "key.bin",
                 std::string_view(reinterpret_cast<const char*>(seed.data()), seed.size()), 0600)
           : std::expected<void, Error>(
                 std::unexpected(invalid("could not derive the public key")));
    // Unlike a plain memset on a buffer about to go out of scope, this wipe is not optimised away.
    OPENSSL_cleanse(seed.data(), seed.size());
    if (!written) {
        // Takes the half-made directory away again, otherwise the id would be reported as existing
        // on the next attempt.
        fs::remove_all(idp, ec);
        return std::unexpected(written.error());
    }
    // Dereferencing pk is fine here: an empty pk has already returned through written.
    IdentityFile f{std::string(label), *pk, 1, 1,
                   static_cast<std::uint8_t>(IdentityProtection::PrivateSessionFile)};
    if (auto w = write_identity_file(idp, f); !w) {
        fs::remove_all(idp, ec);
        return std::unexpected(w.error());
    }
    // "First" means that no valid mark exists, not that the directory was empty. After the active
    // identity has been removed, the next one created becomes active even if others remain.
    bool first = !read_active(dir).has_value();
    if (first)
        if (auto a = set_active_identity(dir, id); !a) return std::unexpected(a.error());
    return IdentitySummary{std::string(id), f.label, f.public_key, 1, 1, first, f.protection};
}

std::expected<void, Error> set_active_identity(const fs::path& dir, std::string_view id) {
    auto idp = identity_path(dir, id);
    if (!idp) return std::unexpected(idp.error());
    // The record is read only to prove that it decodes, so an identity with a damaged
    // identity.json cannot be marked active.
    if (auto f = read_identity_file(*idp); !f) return std::unexpected(f.error());
    return safewrite::write_with_mode(dir / std::string(kActiveFile), std::string(id) + "\n", 0600);
}

std::expected<void, Error> remove_identity(const fs::path& dir, std::string_view id) {
    auto idp = identity_path(dir, id);
    if (!idp) return std::unexpected(idp.error());
    bool was_active = read_active(dir) == id;
    // Overwrite the seed before unlinking, so a plain undelete does not bring it back.
    if (int fd = ::open((*idp / "key.bin").c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC); fd >= 0) {
        // As long as the seed and written from offset 0 without truncating, so the zeros land on
        // the key bytes; fsync pushes them out before the unlink. O_NOFOLLOW keeps the write from
        // going through a link to another file. Removal continues if the key cannot be opened.
        std::array<char, 32> zeros{};
        (void)!::write(fd, zeros.data(), zeros.size());
        ::fsync(fd);
        ::close(fd);
    }
    std::error_code ec;
    fs::remove_all(*idp, ec);  // removes links inside as links
    if (ec) return std::unexpected(from_ec(ec, "remove", *idp));
    // The mark goes last, so a failed directory removal leaves it in place. A mark file that is
    // already gone is no error for fs::remove.
    if (was_active) {
        fs::remove(dir / std::string(kActiveFile), ec);
        if (ec) return std::unexpected(from_ec(ec, "remove", dir / std::string(kActiveFile)));
    }
    return {};
}

std::expected<IdentityProtection, Error> secure_identity(const fs::path& dir, std::string_view id) {
    auto idp = identity_path(dir, id);
    if (!idp) return std::unexpected(idp.error());
    auto f = read_identity_file(*idp);
    if (!f) return std::unexpected(f.error());
    // The limit of 64 is above the 32 bytes expected, so a slightly long file reaches the size
    // check below and gets its clearer message.
    auto seed = read_small(*idp / "key.bin", 64);
    if (!seed) return std::unexpected(seed.error());
    if (seed->size() != 32) {
        OPENSSL_cleanse(seed->data(), seed->size());
        return std::unexpected(invalid((*idp / "key.bin").string() + " is not a 32-byte key"));
    }
    // Both directories are closed to others before the key is rewritten, so the new file is never
    // placed in an open one.
    if (::chmod(dir.c_str(), 0700) != 0 || ::chmod(idp->c_str(), 0700) != 0)
        return std::unexpected(Error::from_errno(errno, "protect", *idp));
    auto w = safewrite::write_with_mode(*idp / "key.bin", *seed, 0600);
    OPENSSL_cleanse(seed->data(), seed->size());
    if (!w) return std::unexpected(w.error());
    // Recorded only after the key has been rewritten, so a failure before this point leaves the
    // old value in identity.json. The label, public key and counts carry over from the record just
    // read.
    f->protection = static_cast<std::uint8_t>(IdentityProtection::PrivateSessionFile);
    if (auto wf = write_identity_file(*idp, *f); !wf) return std::unexpected(wf.error());
    return IdentityProtection::PrivateSessionFile;
}

// A mark can outlive its directory, so identity_path confirms that the identity is still there.
// Every failure, including a bad environment variable, gives the same empty answer.
std::optional<IdentityLocator> resolve_active_identity() {
    auto dir = identity_dir_from_env();
    if (!dir) return std::nullopt;
    auto id = read_active(*dir);
    if (!id || !identity_path(*dir, *id)) return std::nullopt;
    return IdentityLocator{*dir, *id};
}

SigningIdentity::SigningIdentity(SigningIdentity&& o) noexcept
    : id_(std::move(o.id_)), public_key_(o.public_key_), pkey_(o.pkey_) {
    // Each EVP_PKEY has one owner. Without this reset both destructors would free the same key;
    // freeing null does nothing.
    o.pkey_ = nullptr;
}

SigningIdentity& SigningIdentity::operator=(SigningIdentity&& o) noexcept {
    // Self-assignment would otherwise free the key that the object is meant to keep.
    if (this != &o) {
        EVP_PKEY_free(static_cast<EVP_PKEY*>(pkey_));
        id_ = std::move(o.id_);
        public_key_ = o.public_key_;
        pkey_ = o.pkey_;
        o.pkey_ = nullptr;
    }
    return *this;
}

// OpenSSL clears the key material of an EVP_PKEY when it is freed.
SigningIdentity::~SigningIdentity() { EVP_PKEY_free(static_cast<EVP_PKEY*>(pkey_)); }

// Needs an object that still owns its key; a moved-from one has a null pkey_. The digest type is
// null because Ed25519 does its own hashing, which also requires the one-shot EVP_DigestSign
// instead of update and final calls.
Signature SigningIdentity::sign(std::span<const std::uint8_t, 32> digest) const {
    Signature sig{};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::size_t len = sig.size();
    bool ok =
        ctx &&
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(pkey_)) == 1 &&
        EVP_DigestSign(ctx, sig.data(), &len, digest.data(), digest.size()) == 1 &&
        len == sig.size();
    EVP_MD_CTX_free(ctx);
    // Signing with a loaded Ed25519 key only fails when memory runs out.
    if (!ok) std::abort();
    return sig;
}

// Returns a key only when key.bin and identity.json agree. The seed is wiped as soon as OpenSSL
// has its copy, before any of the checks that can return early.
std::expected<SigningIdentity, Error> load_from_path(const IdentityLocator& loc) {
    auto idp = identity_path(loc.dir, loc.id);
    if (!idp) return std::unexpected(idp.error());
    auto f = read_identity_file(*idp);
    if (!f) return std::unexpected(f.error());
    auto seed = read_small(*idp / "key.bin", 64);
    if (!seed) return std::unexpected(seed.error());
    Pkey key;
    if (seed->size() == 32)
        key = pkey_from_seed(std::span(reinterpret_cast<const std::uint8_t*>(seed->data()), 32));
    std::size_t size = seed->size();
    OPENSSL_cleanse(seed->data(), seed->size());
    if (size != 32)
        return std::unexpected(invalid((*idp / "key.bin").string() + " is not a 32-byte key"));
    auto pk = key ? public_of(key.get()) : std::nullopt;
    if (!pk) return std::unexpected(invalid("could not load the key of \"" + loc.id + "\""));
    // Catches a key.bin swapped or restored from another identity, whose signatures would not
    // verify under the public key shown by list_identities.
    if (*pk != f->public_key)
        return std::unexpected(
            invalid("the key of \"" + loc.id + "\" does not match its recorded public key"));
    SigningIdentity s;
    s.id_ = loc.id;
    s.public_key_ = *pk;
    // Ownership passes from the smart pointer to the object, whose destructor frees the key from
    // here on.
    s.pkey_ = key.release();
    return s;
}

namespace unix {

// Does not open key.bin, so the name and public key are available even when the private key is
// not. The public key is the recorded one and is not compared with the seed, as load_from_path
// does.
std::expected<LoadedIdentity, Error> load() {
    auto dir = identity_dir_from_env();
    if (!dir) return std::unexpected(dir.error());
    auto id = read_active(*dir);
    if (!id) return std::unexpected(not_found("no active identity"));
    auto idp = identity_path(*dir, *id);
    if (!idp) return std::unexpected(idp.error());
    auto f = read_identity_file(*idp);
    if (!f) return std::unexpected(f.error());
    return LoadedIdentity{f->label.empty() ? *id : f->label, f->public_key};
}

}  // namespace unix

}  // namespace signkeys
