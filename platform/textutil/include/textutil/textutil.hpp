#pragma once
// Small text helpers shared by the platform components (and, through its utility header, the
// app). The byte helpers treat white space and letters as ASCII only, so UTF-8 text passes
// through them unchanged; the UTF-8 helpers below work on code points.

#include <cstddef>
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

// The text as a sentence, so another can follow it: trailing white space dropped and a full
// stop added unless it already ends with ".", "!", "?" or "…". Empty stays empty.
std::string sentence(std::string_view text);

// "a" or "an" before a whole number said in English: "an" for those said with a vowel first
// (8, 11, 18, 80 to 89, 800 to 899, 8 000, 11 000, …), "a" for the others.
std::string_view article_for(unsigned long long n);

// A-Z lower-cased; every other byte kept.
std::string ascii_lower(std::string_view text);

// The pieces between the separators, empty ones included, so fields keep their positions:
// "a::b" gives {"a", "", "b"}, "a:" gives {"a", ""}, "" gives {""}.
std::vector<std::string> split(std::string_view text, char separator);

// The code points of `bytes` read as UTF-8; each invalid sequence (its longest valid-looking
// prefix, at least one byte) becomes one U+FFFD, so text from another program always decodes.
std::u32string decode_utf8_lossy(std::string_view bytes);
// Appends `cp` encoded as UTF-8 (a surrogate or a value beyond U+10FFFF as U+FFFD).
void append_utf8(std::string& out, char32_t cp);
// decode_utf8_lossy encoded again: valid UTF-8 with the same replacements.
std::string lossy_utf8(std::string_view bytes);
// The first `n` characters of valid UTF-8 text.
std::string first_chars(std::string_view text, std::size_t n);
// Whether the bytes are valid UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_utf8(std::string_view bytes);

}  // namespace textutil
