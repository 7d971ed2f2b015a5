#pragma once
// Small text helpers shared by the platform components (and, through its utility header, the
// app). All work on bytes: white space and letters are ASCII only, so UTF-8 text passes
// through unchanged.

#include <string>
#include <string_view>
#include <vector>

namespace textutil {

// Space, tab, line feed, vertical tab, form feed, carriage return.
bool is_space(char c);

// Without white space at both ends; a view into `text`.
std::string_view trim(std::string_view text);
// Without white space at the end.
std::string_view trim_end(std::string_view text);
// Nothing but white space (or nothing at all).
bool is_blank(std::string_view text);

// A-Z lower-cased; every other byte kept.
std::string ascii_lower(std::string_view text);

// The pieces between the separators, empty ones included, so fields keep their positions:
// "a::b" gives {"a", "", "b"}, "a:" gives {"a", ""}, "" gives {""}.
std::vector<std::string> split(std::string_view text, char separator);

// The bytes as UTF-8, each byte that does not begin a valid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// Whether the bytes are valid UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_utf8(std::string_view bytes);

}  // namespace textutil
