#include <gtest/gtest.h>

#include <string>
#include <textutil/textutil.hpp>
#include <vector>

namespace textutil {
namespace {

TEST(Text, Trimming) {
    struct Case {
        std::string_view in, both, end;
    };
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

TEST(Text, LowerCasesAsciiOnly) {
    EXPECT_EQ(ascii_lower("HTTPS://Example.ORG"), "https://example.org");
    EXPECT_EQ(ascii_lower("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");  // "ÉTÉ": only the T
    EXPECT_EQ(ascii_lower("@[`{09"), "@[`{09");  // the bytes around the letters stay
}

TEST(Text, SplitKeepsEmptyFieldsInPlace) {
    using V = std::vector<std::string>;
    EXPECT_EQ(split("root:x:0:0:root:/root:/bin/bash", ':'),
              (V{"root", "x", "0", "0", "root", "/root", "/bin/bash"}));
    EXPECT_EQ(split("a::b", ':'), (V{"a", "", "b"}));
    EXPECT_EQ(split("a,", ','), (V{"a", ""}));
    EXPECT_EQ(split(",a", ','), (V{"", "a"}));
    EXPECT_EQ(split("", ','), (V{""}));
    EXPECT_EQ(split("no separator", ','), (V{"no separator"}));
}

}  // namespace
}  // namespace textutil

TEST(TextUtil, LossyUtf8ReplacesEachBadByte) {
    struct Case {
        std::string in, out;
        bool valid;
    };
    const Case cases[] = {
        {"plain", "plain", true},
        {"caf\xC3\xA9", "caf\xC3\xA9", true},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b",
         false},
        {"\xC3", "\xEF\xBF\xBD", false},                                  // cut short
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", false},                  // overlong "/"
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},  // a surrogate
        {"\xEF\xBF\xBD", "\xEF\xBF\xBD", true},                           // U+FFFD itself is text
    };
    for (const auto& c : cases) {
        EXPECT_EQ(textutil::lossy_utf8(c.in), c.out);
        EXPECT_EQ(textutil::is_utf8(c.in), c.valid);
    }
}
