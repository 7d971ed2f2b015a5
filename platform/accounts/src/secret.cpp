/*
 * Holds a secret text and overwrites its bytes when they are given up, through the shared wipe.
 * OPENSSL_cleanse does the work because a plain memset just before a free may be optimised away.
 */
#include "accounts/secret.hpp"

#include <openssl/crypto.h>

namespace accounts {

void wipe(std::string& text) {
    // capacity() bytes are the whole usable buffer (the short-string buffer included).
    if (text.capacity() > 0) OPENSSL_cleanse(text.data(), text.capacity());
    text.clear();
}

// A short string lives inside the string object, so moving it copies the bytes; the wipe clears
// those left behind.
SecretString::SecretString(std::string&& text) : text_(std::move(text)) { wipe(text); }
SecretString::SecretString(std::string_view text) : text_(text) {}
SecretString::SecretString(const SecretString& other) : text_(other.text_) {}
SecretString::SecretString(SecretString&& other) noexcept : text_(std::move(other.text_)) {
    wipe(other.text_);
}

SecretString& SecretString::operator=(const SecretString& other) {
    if (this != &other) {
        // Wiped before the assignment, which may free the old buffer with its bytes still in it.
        wipe(text_);
        text_.shrink_to_fit();
        text_ = other.text_;
    }
    return *this;
}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
    if (this != &other) {
        wipe(text_);
        text_ = std::move(other.text_);
        wipe(other.text_);
    }
    return *this;
}

SecretString::~SecretString() { wipe(text_); }

void SecretString::clear() { wipe(text_); }

bool operator==(const SecretString& a, const SecretString& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.text_.data(), b.text_.data(), a.size()) == 0;
}

}  // namespace accounts
