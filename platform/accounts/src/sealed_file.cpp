/*
 * Encrypts a text with AES-256-GCM into a file and reads it back, with the key in a file of its
 * own. A sealed file is the magic, a nonce, the ciphertext and the tag, in that order; seal writes
 * this layout and open takes it apart, so the two must change together. seal makes the directories
 * private, then loads or creates the key, and writes the sealed file last. open never creates a
 * key, and reports a missing sealed file as an empty result, not as an error.
 */
#include "accounts/sealed_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <safewrite/read.h>
#include <safewrite/safewrite.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vyrn_rt/log.h>

#include <array>
#include <cerrno>
#include <memory>
#include <system_error>

namespace accounts::sealed {
namespace {

namespace fs = std::filesystem;

// Key material that wipes itself.
struct Key {
    std::array<unsigned char, kKeyBytes> bytes{};
    ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Missing is kept apart from failed because callers act on it: open takes a missing file as
// nothing saved yet, and seal may create a missing key.
enum class ReadState { ok, missing, failed };

// Reads a whole file into a wiping buffer, bounded and without waiting on what is there (a
// FIFO or a device in the file's place fails, it never hangs).
ReadState read_file(const fs::path& path, SecretString& out, std::string& error) {
    auto read = safewrite::read_secret_file(path, safewrite::kStoredFileLimit);
    if (read) {
        out = SecretString(std::move(*read));
        return ReadState::ok;
    }
    if (safewrite::is_missing(read.error())) return ReadState::missing;
    error = read.error().message;
    return ReadState::failed;
}

// Sets missing to true only when there is no key file; a read error or a wrong length also fails
// but leaves it false. seal uses the difference to choose between creating a key and dealing with
// the one that is there.
std::expected<void, std::string> load_key(const fs::path& path, Key& key, bool& missing) {
    SecretString raw;
    std::string error;
    missing = false;
    switch (read_file(path, raw, error)) {
        case ReadState::missing:
            missing = true;
            return std::unexpected(fmt::format("its key {} is missing", path.string()));
        case ReadState::failed:
            return std::unexpected(error);
        case ReadState::ok:
            break;
    }
    // The length must match exactly: a 9-byte file left by a crash is damaged, and so is one that
    // is too long. The copy below relies on it to fit the fixed array.
    if (raw.size() != kKeyBytes)
        return std::unexpected(fmt::format("its key {} is damaged", path.string()));
    std::copy(raw.view().begin(), raw.view().end(), key.bytes.begin());
    // A key readable by others is tightened back to owner-only.
    struct stat st {};
    // 077 picks the bits of group and others: 0644 leaves 044 and is restricted, 0600 leaves 0 and
    // is not touched.
    if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
        vyrn_rt::log::warn("vyrn::accounts",
                           "key file was readable by others; restricting it to its owner",
                           {{"path", path.string()}});
        ::chmod(path.c_str(), 0600);
    }
    return {};
}

// Creates the key file exclusively (two first writers cannot each seal with their own key):
// the loser reads the winner's key. The key is on disk (fsynced) before anything is sealed
// with it, so a crash can leave a short key but never a sealed file without its key.
std::expected<void, std::string> create_key(const fs::path& path, Key& key) {
    if (RAND_priv_bytes(key.bytes.data(), kKeyBytes) != 1)
        return std::unexpected("could not generate a key");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) {
            bool missing = false;
            return load_key(path, key, missing);
        }
        return std::unexpected(
            fmt::format("could not create {}: {}", path.string(), errno_text(errno)));
    }
    std::size_t done = 0;
    // write may take fewer bytes than asked, so the loop goes on from done: after 10 of 32 bytes
    // it asks for the other 22. An interrupted call is repeated, and any other failure leaves done
    // short.
    while (done < kKeyBytes) {
        ssize_t n = ::write(fd, key.bytes.data() + done, kKeyBytes - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    bool ok = done == kKeyBytes && ::fsync(fd) == 0;
    // Saved before close and unlink, which may change errno.
    int err = errno;
    ::close(fd);
    // A partial key must not stay: the next attempt would meet EEXIST and then a key of the wrong
    // length.
    if (!ok) {
        ::unlink(path.c_str());
        return std::unexpected(
            fmt::format("could not write {}: {}", path.string(), errno_text(err)));
    }
    // Syncing the file covers its contents; syncing the directory covers its new name, so that the
    // key can still be found after a crash.
    int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

// Parents get default permissions and only the last directory is made with 0700. EEXIST is
// accepted, as another process may create it between the check and the mkdir.
std::expected<void, std::string> ensure_private_dir(const fs::path& dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            return std::unexpected(
                fmt::format("could not create {}: {}", dir.string(), errno_text(errno)));
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0)
        return std::unexpected(
            fmt::format("could not use {}: {}", dir.string(), errno_text(errno)));
    // An existing directory is tightened as well: 0755 & 077 gives 055, so it becomes 0700.
    if ((st.st_mode & 077) != 0) ::chmod(dir.c_str(), 0700);
    return {};
}

// Gives three answers: no value when the file is missing, an error when it is there but cannot be
// opened, and the text otherwise. The key is read only once the file looks sealed, so a damaged
// key with no sealed file beside it is no error here.
std::expected<std::optional<SecretString>, std::string> open(const Location& at,
                                                             std::string_view magic) {
    SecretString sealed;
    std::string error;
    switch (read_file(at.file, sealed, error)) {
        case ReadState::missing:
            return std::optional<SecretString>{};
        case ReadState::failed:
            return std::unexpected(error);
        case ReadState::ok:
            break;
    }
    std::string_view data = sealed.view();
    // The length test comes before the slicing below, whose subtraction would wrap around for a
    // shorter file. A file of exactly this length passes and has an empty body.
    if (data.size() < magic.size() + kNonceBytes + kTagBytes || !data.starts_with(magic))
        return std::unexpected(
            fmt::format("{} is not a sealed file of this kind", at.file.string()));
    Key key;
    bool key_missing = false;
    if (auto k = load_key(at.key, key, key_missing); !k) return std::unexpected(k.error());

    auto u = [](std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); };
    std::string_view nonce = data.substr(magic.size(), kNonceBytes);
    std::string_view body = data.substr(magic.size() + kNonceBytes,
                                        data.size() - magic.size() - kNonceBytes - kTagBytes);
    std::string_view tag = data.substr(data.size() - kTagBytes);

    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    // GCM output is as long as its input; the 16 extra bytes are slack, cut off by the resize at
    // the end.
    std::string plain(body.size() + 16, '\0');
    int len = 0, total = 0;
    // The nonce length must be set before the key and the nonce go in. The call with a null output
    // feeds the magic as associated data: it is not encrypted, but the tag covers it. The len it
    // sets is overwritten by the next call, so total counts only the body.
    bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), u(nonce)) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, u(magic), static_cast<int>(magic.size())) ==
            1 &&
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, u(body),
                          static_cast<int>(body.size())) == 1;
    total = len;
    // The tag is set before the final call, because that call checks it. Until it succeeds, the
    // bytes in plain are unproven and must not leave this function.
    ok = ok &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes,
                             const_cast<char*>(tag.data())) == 1 &&
         EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + total,
                             &len) == 1;
    if (!ok) {
        // The buffer may already hold decrypted bytes although the tag did not match.
        wipe(plain);
        return std::unexpected(
            fmt::format("{} could not be decrypted (wrong key or damaged file)", at.file.string()));
    }
    plain.resize(static_cast<std::size_t>(total + len));
    return std::optional<SecretString>(SecretString(std::move(plain)));
}

// Replaces the file with a newly encrypted one. The directories, the key, the nonce and the
// encryption all come before the write, so a failure in one of them leaves the sealed file as it
// was.
std::expected<void, std::string> seal(const Location& at, std::string_view magic,
                                      std::string_view plaintext) {
    if (auto d = ensure_private_dir(at.file.parent_path()); !d) return std::unexpected(d.error());
    if (at.key.parent_path() != at.file.parent_path())
        if (auto d = ensure_private_dir(at.key.parent_path()); !d)
            return std::unexpected(d.error());

    Key key;
    bool key_missing = false;
    if (auto k = load_key(at.key, key, key_missing); !k) {
        std::error_code ec;
        // An error from exists counts as existing: in doubt, no new key is made.
        if (fs::exists(at.file, ec) || ec)
            // The sealed file was written with a key that is gone or damaged; a fresh key
            // would bury it for good.
            return std::unexpected(fmt::format("{} exists but {}", at.file.string(), k.error()));
        if (!key_missing) {
            // A damaged key with nothing sealed under it (a crash while it was first written):
            // kept aside under a numbered name, as every damaged file is, and replaced.
            auto kept = safewrite::move_aside(at.key);
            if (!kept)
                return std::unexpected(fmt::format("its key {} is damaged and {}", at.key.string(),
                                                   kept.error().message));
            vyrn_rt::log::warn("vyrn::accounts",
                               "replacing a damaged key file; nothing was sealed with it",
                               {{"path", at.key.string()}, {"kept_as", kept->string()}});
        }
        if (auto made = create_key(at.key, key); !made) return std::unexpected(made.error());
    }

    // Drawn anew on each call: the key is reused, and GCM loses its protection when a pair of key
    // and nonce repeats.
    std::array<unsigned char, kNonceBytes> nonce{};
    if (RAND_bytes(nonce.data(), kNonceBytes) != 1)
        return std::unexpected("could not generate a nonce");
    std::string out;
    out.reserve(magic.size() + kNonceBytes + plaintext.size() + kTagBytes + 16);
    out.append(magic);
    out.append(reinterpret_cast<const char*>(nonce.data()), kNonceBytes);
    std::string body(plaintext.size() + 16, '\0');
    std::array<unsigned char, kTagBytes> tag{};
    int len = 0, total = 0;
    auto u = [](std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); };
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    bool ok =
        ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce.data()) == 1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, u(magic), static_cast<int>(magic.size())) ==
            1 &&
        EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(body.data()), &len,
                          u(plaintext), static_cast<int>(plaintext.size())) == 1;
    total = len;
    // The tag exists only after the final call, so it is fetched last.
    ok = ok &&
         EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(body.data()) + total,
                             &len) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, tag.data()) == 1;
    if (!ok) return std::unexpected("could not encrypt");
    body.resize(static_cast<std::size_t>(total + len));
    out.append(body);
    out.append(reinterpret_cast<const char*>(tag.data()), kTagBytes);
    auto w = safewrite::write_creating_parent_with_mode(at.file, out, 0600);
    if (!w) return std::unexpected(w.error().what());
    return {};
}

}  // namespace accounts::sealed
