/*
 * Decides whether a text may serve as an id, testing its length and then its bytes, and answers
 * with the first rule broken, worded with the caller's own name for the value.
 */
#include "accounts/ids.hpp"

#include <fmt/format.h>

namespace accounts {

std::expected<void, std::string> check_id(std::string_view id, std::string_view what) {
    auto refuse = [&](std::string_view why) {
        return std::unexpected(fmt::format("invalid {}: {}", what, why));
    };
    if (id.empty()) return refuse("it is empty");
    if (id.size() > 255) return refuse("it is longer than 255 bytes");
    if (id.find('\0') != std::string_view::npos) return refuse("it contains a NUL character");
    if (id.find_first_of("/\\") != std::string_view::npos)
        return refuse("it contains a path separator");
    if (id == "." || id.find("..") != std::string_view::npos) return refuse("it contains \"..\"");
    // Read as unsigned, the bytes of UTF-8 letters (0x80 and up) pass; as signed chars they would
    // fall below 0x20.
    for (unsigned char c : id)
        if (c < 0x20 || c == 0x7f) return refuse("it contains a control character");
    return {};
}

}  // namespace accounts
