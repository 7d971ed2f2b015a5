/*
 * Checks the text helpers with tables of inputs and expected results, most of them edge cases at
 * the byte level. Bytes outside ASCII are mostly written as hex escapes, so the exact sequence is
 * visible. The decoder and the encoder are checked together: expected code points are compared
 * directly, then encoded with append_utf8 to give the text lossy_utf8 should return.
 */
#include <gtest/gtest.h>

#include <string>
#include <textutil/textutil.hpp>
#include <utility>
#include <vector>

namespace textutil {
namespace {

TEST(Text, Trimming) {
    struct Case {
        std::string_view in, both, end;
    };
    // The literals are split after \xA0 because a hex escape takes in every hex digit that
    // follows, and the "ca" of "caf" would be read as part of it. The last row gives its length so
    // that the NUL is included; it is not white space and stays.
    const Case cases[] = {
        {"", "", ""},
        {" \t\r\n\v\f", "", ""},
        {"  a b  ", "a b", "  a b"},
        {"\tvalue\r\n", "value", "\tvalue"},
        {"x", "x", "x"},
        // Bytes of UTF-8 text are never white space, even a no-break space.
        {"\xC2\xA0"
         "caf\xC3\xA9 ",
         "\xC2\xA0"
         "caf\xC3\xA9",
         "\xC2\xA0"
         "caf\xC3\xA9"},
        {std::string_view("a\0", 2), std::string_view("a\0", 2), std::string_view("a\0", 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.in));
        EXPECT_EQ(trim(c.in), c.both);
        EXPECT_EQ(trim_end(c.in), c.end);
        EXPECT_EQ(is_blank(c.in), c.both.empty());
    }
}

TEST(Text, SentenceEndsWithOneStop) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"the device rejected the pairing", "the device rejected the pairing."},
        {"no pairing is in progress.", "no pairing is in progress."},
        {"Really?", "Really?"},
        {"Stop!", "Stop!"},
        {"Waiting…", "Waiting…"},
        {"timed out \n", "timed out."},
        {"", ""},
        {"  ", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(sentence(in), out) << in;
}

TEST(Text, ArticleBeforeANumberFollowsHowItIsSaid) {
    // The larger values test the reduction by thousands: 80000000 comes down to 80.
    for (unsigned long long n : {8ull, 11ull, 18ull, 80ull, 85ull, 89ull, 800ull, 899ull, 8000ull,
                                 11000ull, 18500ull, 80000000ull})
        EXPECT_EQ(textutil::article_for(n), "an") << n;
    // 108 and 180 contain 8 or 18 but do not begin with a vowel sound, and 79999 is reduced to 79,
    // just below the range of the eighties.
    for (unsigned long long n : {0ull, 1ull, 7ull, 9ull, 10ull, 12ull, 19ull, 79ull, 90ull, 100ull,
                                 108ull, 180ull, 1000ull, 1800ull, 79999ull})
        EXPECT_EQ(textutil::article_for(n), "a") << n;
}

TEST(Text, LowerCasesAsciiOnly) {
    EXPECT_EQ(ascii_lower("HTTPS://Example.ORG"), "https://example.org");
    EXPECT_EQ(ascii_lower("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");  // "ÉTÉ": only the T
    EXPECT_EQ(ascii_lower("@[`{09"), "@[`{09");  // the bytes around the letters stay
}

TEST(Text, SplitKeepsEmptyFieldsInPlace) {
    using V = std::vector<std::string>;
    // Seven fields, with the repeated "root" and "0" each kept in its own place.
    EXPECT_EQ(split("root:x:0:0:root:/root:/bin/bash", ':'),
              (V{"root", "x", "0", "0", "root", "/root", "/bin/bash"}));
    EXPECT_EQ(split("a::b", ':'), (V{"a", "", "b"}));
    EXPECT_EQ(split("a,", ','), (V{"a", ""}));
    EXPECT_EQ(split(",a", ','), (V{"", "a"}));
    EXPECT_EQ(split("", ','), (V{""}));
    EXPECT_EQ(split("no separator", ','), (V{"no separator"}));
}

TEST(Text, LossyUtf8ReplacesEachBadSequenceOnce) {
    struct Case {
        std::string_view in;
        std::u32string code_points;
    };
    // The number of replacements is the point. E2 82 is a valid beginning and is replaced once as
    // a whole. In ED A0 80 the second byte is already out of bounds, so ED is replaced alone and
    // the two stray bytes follow, which makes three.
    const Case cases[] = {
        {"", U""},
        {"plain", U"plain"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", U"caf\u00E9 \u20AC \U0001F600"},
        {"a\xFF"
         "b",
         U"a\uFFFDb"},                                      // a byte that never starts a sequence
        {"a\xE2\x82", U"a\uFFFD"},                          // cut short at the end: one replacement
        {"\xE2\x82x", U"\uFFFDx"},                          // cut short before ASCII
        {"\xC0\xAF", U"\uFFFD\uFFFD"},                      // overlong form
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},            // a surrogate is not text
        {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.in));
        EXPECT_EQ(decode_utf8_lossy(c.in), c.code_points);
        std::string encoded;
        for (char32_t cp : c.code_points) append_utf8(encoded, cp);
        EXPECT_EQ(lossy_utf8(c.in), encoded);
    }
    // Decoding never yields a surrogate, so the encoder's own replacement is checked here, against
    // fixed bytes.
    std::string out;
    append_utf8(out, 0xD800);
    EXPECT_EQ(out, "\xEF\xBF\xBD");
}

TEST(Text, FirstCharactersCountCharactersNotBytes) {
    // Four characters here are five bytes, so counting bytes would cut the é in half.
    EXPECT_EQ(first_chars("caf\xC3\xA9s", 4), "caf\xC3\xA9");
    EXPECT_EQ(first_chars("ab", 5), "ab");
    EXPECT_EQ(first_chars("ab", 0), "");
}

}  // namespace
}  // namespace textutil

TEST(TextUtil, IsUtf8) {
    struct Case {
        std::string in;
        bool valid;
    };
    // The row with EF BF BD guards the method used by is_utf8: the replacement character in the
    // input must not be mistaken for a sign of damage.
    const Case cases[] = {
        {"", true},
        {"caf\xC3\xA9", true},
        {"\xEF\xBF\xBD", true},  // U+FFFD itself is text
        {"a\xFF", false},
        {"\xC3", false},          // cut short
        {"\xC0\xAF", false},      // overlong "/"
        {"\xED\xA0\x80", false},  // a surrogate
    };
    for (const auto& c : cases) EXPECT_EQ(textutil::is_utf8(c.in), c.valid) << c.in;
}
