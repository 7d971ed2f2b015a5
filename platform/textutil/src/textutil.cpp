/*
 * Implements ASCII helpers that work byte by byte and UTF-8 helpers that share one decoder. Every
 * byte of a multi-byte character is 0x80 or above, so the ASCII tests cannot match inside one.
 * next_code_point reads one character or replaces an invalid sequence; decode_utf8_lossy repeats
 * it to the end, lossy_utf8 encodes the result again, and is_utf8 compares that with the input.
 * Nothing is kept between calls, but the trim functions return views, so the caller's text must
 * outlive them.
 */
#include "textutil/textutil.hpp"

#include <algorithm>

namespace textutil {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trim_end(std::string_view text) {
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    return trim_end(text);
}

bool is_blank(std::string_view text) { return trim_end(text).empty(); }

std::string sentence(std::string_view text) {
    std::string out(trim_end(text));
    if (out.empty()) return out;
    const char last = out.back();
    // The ellipsis takes several bytes in UTF-8, so it is compared as a string and not through the
    // last byte.
    if (last != '.' && last != '!' && last != '?' && !out.ends_with("…")) out += '.';
    return out;
}

std::string_view article_for(unsigned long long n) {
    // Said group by group of thousands, so the leading group decides.
    while (n >= 1000) n /= 1000;
    // 18500 is reduced to 18 and gets "an", while 1800 is reduced to 1 and gets "a".
    const bool vowel =
        n == 8 || n == 11 || n == 18 || (n >= 80 && n <= 89) || (n >= 800 && n <= 899);
    return vowel ? "an" : "a";
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> out;
    while (true) {
        const auto at = text.find(separator);
        // Without a separator, `at` is npos and substr takes all that is left. This is why ""
        // gives one empty piece and "a," ends with one.
        out.emplace_back(text.substr(0, at));
        if (at == std::string_view::npos) return out;
        text.remove_prefix(at + 1);
    }
}

namespace {

// One code point of `bytes` from `i`, advancing `i`; an invalid sequence gives U+FFFD and
// moves past its longest valid prefix (at least one byte).
char32_t next_code_point(std::string_view bytes, std::size_t& i) {
    // The caller must ensure that i is inside the text. The cast matters because plain char may be
    // signed, which would make bytes from 0x80 up negative.
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    // Bounds for the second byte only. The narrower values below shut out overlong forms (E0, F0),
    // surrogates (ED) and values past U+10FFFF (F4).
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        ++i;
        return 0xFFFD;
    }
    std::size_t k = 1;
    for (; k < len; ++k) {
        if (i + k >= bytes.size()) break;
        const auto b = static_cast<unsigned char>(bytes[i + k]);
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) break;
        cp = (cp << 6) | (b & 0x3F);
    }
    // After a break, k counts just the bytes accepted, so the offending one is read again as a new
    // start: E2 82 'x' gives one U+FFFD and then 'x'.
    i += k;
    return k == len ? cp : 0xFFFD;
}

}  // namespace

void append_utf8(std::string& out, char32_t cp) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::u32string decode_utf8_lossy(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) out.push_back(next_code_point(bytes, i));
    return out;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char32_t cp : decode_utf8_lossy(bytes)) append_utf8(out, cp);
    return out;
}

std::string first_chars(std::string_view s, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t count = 0; i < s.size() && count < n; ++count) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The length comes from the lead byte alone, which is why the text must be valid UTF-8;
        // the min below covers a last character that is cut short.
        i += c < 0x80 ? 1 : (c >= 0xF0 ? 4 : (c >= 0xE0 ? 3 : 2));
    }
    return std::string(s.substr(0, std::min(i, s.size())));
}

// A replacement is written as EF BF BD, which differs from the invalid bytes it stands for, while
// a genuine U+FFFD comes back unchanged.
bool is_utf8(std::string_view bytes) { return lossy_utf8(bytes) == bytes; }

}  // namespace textutil
