#pragma once
// A text holding a secret (password, API key). Its memory is overwritten when it is dropped,
// replaced or moved from, so the secret does not linger in freed heap blocks.

#include <string>
#include <string_view>

namespace accounts {

class SecretString {
  public:
    SecretString() = default;
    // Takes the buffer over and wipes what is left in the source.
    explicit SecretString(std::string&& text);
    explicit SecretString(std::string_view text);
    explicit SecretString(const char* text) : SecretString(std::string_view(text)) {}
    SecretString(const SecretString& other);
    SecretString(SecretString&& other) noexcept;
    SecretString& operator=(const SecretString& other);
    SecretString& operator=(SecretString&& other) noexcept;
    ~SecretString();

    std::string_view view() const { return text_; }
    const char* c_str() const { return text_.c_str(); }
    std::size_t size() const { return text_.size(); }
    bool empty() const { return text_.empty(); }
    void clear();

    // Constant-time comparison of the bytes (the length is not hidden).
    friend bool operator==(const SecretString& a, const SecretString& b);

  private:
    std::string text_;
};

// Overwrites a string's whole buffer with zeros and empties it.
void wipe(std::string& text);

}  // namespace accounts
