// Text measuring, wrapping, ellipsis, carets and the measurement cache.
#include "vyrn_ui/text.h"

#include <dlfcn.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "vyrn_ui/scene.h"
#include "vyrn_ui/widget/text_styles.h"

// Pango matches each font description new to it on threads of its own named after the match;
// counting them tells how many descriptions a renderer's texts cost.
namespace {
std::atomic<int> font_matches{0};
}

extern "C" GThread* g_thread_new(const gchar* name, GThreadFunc func, gpointer data) {
    using Start = GThread* (*)(const gchar*, GThreadFunc, gpointer);
    static const auto start = reinterpret_cast<Start>(dlsym(RTLD_NEXT, "g_thread_new"));
    if (name && std::strcmp(name, "[pango] FcFontSetMatch") == 0) ++font_matches;
    return start(name, func, data);
}

namespace vyrn_ui {
namespace {

constexpr const char* kLong =
    "Automatic brightness follows the ambient light sensor and adjusts the display gradually "
    "so that changes are never distracting";

// Leftmost and rightmost columns with any ink.
std::pair<int, int> ink_columns(const Surface& s) {
    int lo = s.width(), hi = -1;
    for (int y = 0; y < s.height(); ++y) {
        const uint8_t* row = s.pixels() + y * s.stride();
        for (int x = 0; x < s.width(); ++x) {
            uint32_t v;
            std::memcpy(&v, row + x * 4, 4);
            if (v >> 24) {
                lo = std::min(lo, x);
                hi = std::max(hi, x);
            }
        }
    }
    return {lo, hi};
}

TEST(Text, MeasureGrowsWithLengthAndUsesTheLineHeight) {
    TextRenderer tr;
    TextStyle st;  // 14 px
    TextMetrics a = tr.measure("Sound", st);
    TextMetrics b = tr.measure("Sound and video", st);
    EXPECT_GT(a.size.width, 20.0);
    EXPECT_GT(b.size.width, a.size.width * 2);
    EXPECT_NEAR(a.size.height, 17.5, 0.05);  // 1.25 × 14
    EXPECT_GT(a.baseline, 8.0);
    EXPECT_LT(a.baseline, 17.5);
    EXPECT_EQ(a.lines, 1);
    EXPECT_FALSE(a.ellipsized);

    st.size = 28.0;
    TextMetrics big = tr.measure("Sound", st);
    EXPECT_NEAR(big.size.width, a.size.width * 2, 1.0);
    EXPECT_NEAR(big.size.height, 35.0, 0.05);

    TextMetrics empty = tr.measure("", TextStyle{});
    EXPECT_EQ(empty.size.width, 0.0);
    EXPECT_NEAR(empty.size.height, 17.5, 0.05) << "an empty field keeps its line";
}

TEST(Text, WrapsUnderAWidthLimitAndLimitsLines) {
    TextRenderer tr;
    TextStyle st;
    st.wrap = true;
    TextMetrics free = tr.measure(kLong, st);
    EXPECT_EQ(free.lines, 1);
    TextMetrics wrapped = tr.measure(kLong, st, 160.0);
    EXPECT_GT(wrapped.lines, 3);
    EXPECT_LE(wrapped.size.width, 160.0);
    EXPECT_NEAR(wrapped.size.height, wrapped.lines * 17.5, 0.1);
    EXPECT_FALSE(wrapped.ellipsized);

    st.max_lines = 2;
    TextMetrics two = tr.measure(kLong, st, 160.0);
    EXPECT_EQ(two.lines, 2);
    EXPECT_TRUE(two.ellipsized);
    EXPECT_NEAR(two.size.height, 35.0, 0.1);

    // Explicit line breaks count when wrapping, and the line limit is for the whole text,
    // with or without a width limit.
    EXPECT_EQ(tr.measure("one\ntwo\nthree", TextStyle{.wrap = true}).lines, 3);
    for (std::optional<double> limit : {std::optional<double>(160.0), std::optional<double>()}) {
        TextMetrics m = tr.measure("one\ntwo\nthree\nfour", st, limit);
        EXPECT_EQ(m.lines, 2);
        EXPECT_TRUE(m.ellipsized);
        EXPECT_NEAR(m.size.height, 35.0, 0.1);
        TextMetrics fits = tr.measure("one\ntwo\n", st, limit);
        EXPECT_FALSE(fits.ellipsized);
    }
}

// Wrapped text breaks between words. A single word wider than the line (a printer's name) stays
// whole on one line, ellipsized; running text with such a word still keeps within the width.
TEST(Text, WrappingKeepsWordsWhole) {
    TextRenderer tr;
    TextStyle st{.wrap = true};
    const double name_width = tr.measure("Home_Inkjet", st).size.width;
    TextMetrics name = tr.measure("Home_Inkjet", st, name_width * 0.6);
    EXPECT_EQ(name.lines, 1) << "not broken inside";
    EXPECT_TRUE(name.ellipsized);
    EXPECT_LE(name.size.width, name_width * 0.6 + 0.5);
    EXPECT_FALSE(tr.measure("Home_Inkjet", st, name_width + 1).ellipsized);

    // Two words, each fitting a line of its own: two lines, each holding a whole word.
    TextMetrics two = tr.measure("Home_Inkjet Home_Inkjet", st, name_width + 4);
    EXPECT_EQ(two.lines, 2);
    EXPECT_FALSE(two.ellipsized);

    const std::string running = "Open https://printers.example.org/queues/Home_Inkjet/settings now";
    TextMetrics long_word = tr.measure(running, st, 120.0);
    EXPECT_LE(long_word.size.width, 120.5) << "an overlong word in running text still wraps";
    EXPECT_GT(long_word.lines, 2);
}

TEST(Text, SingleLineEllipsizesAtTheEndOnlyWhenTooLong) {
    TextRenderer tr;
    TextStyle st;
    TextMetrics full = tr.measure("Bluetooth headphones", st);
    TextMetrics narrow = tr.measure("Bluetooth headphones", st, 60.0);
    EXPECT_TRUE(narrow.ellipsized);
    EXPECT_LE(narrow.size.width, 60.0);
    EXPECT_EQ(narrow.lines, 1);
    TextMetrics roomy = tr.measure("Bluetooth headphones", st, full.size.width + 10.0);
    EXPECT_FALSE(roomy.ellipsized);
    EXPECT_NEAR(roomy.size.width, full.size.width, 0.01);
    // A line break does not start a second line in single-line text.
    EXPECT_EQ(tr.measure("one\ntwo", st).lines, 1);
}

TEST(Text, WeightAndMonospace) {
    TextRenderer tr;
    TextStyle regular;
    TextStyle bold;
    bold.weight = FontWeight::Bold;
    EXPECT_GT(tr.measure("Appearance", bold).size.width,
              tr.measure("Appearance", regular).size.width);
    TextStyle mono;
    mono.monospace = true;
    EXPECT_NEAR(tr.measure("iiiiii", mono).size.width, tr.measure("MMMMMM", mono).size.width, 0.01);
    EXPECT_LT(tr.measure("iiiiii", regular).size.width, tr.measure("MMMMMM", regular).size.width);
}

TEST(Text, CaretPositionsRoundTripOverMultiByteText) {
    TextRenderer tr;
    TextStyle st;
    const std::string text = "Caf\xc3\xa9 \xe2\x9c\x93 Wi-Fi";  // "Café ✓ Wi-Fi"
    double prev = -1.0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        double x = tr.x_for_index(text, st, i);
        EXPECT_GT(x, prev) << "caret " << i;
        EXPECT_EQ(tr.index_for_x(text, st, x), i) << "caret " << i << " at " << x;
        // A click a little right of the caret still lands on it.
        EXPECT_EQ(tr.index_for_x(text, st, x + 0.8), i) << "caret " << i;
        prev = x;
    }
    EXPECT_EQ(tr.x_for_index(text, st, 0), 0.0);
    // An index inside "é" is placed at the start of that character.
    EXPECT_EQ(tr.x_for_index(text, st, 4), tr.x_for_index(text, st, 3));
    EXPECT_NEAR(tr.x_for_index(text, st, text.size() + 50), tr.measure(text, st).size.width, 0.01);
    EXPECT_EQ(tr.index_for_x(text, st, -10.0), 0u);
    EXPECT_EQ(tr.index_for_x(text, st, 10000.0), text.size());
    EXPECT_EQ(tr.index_for_x("", st, 5.0), 0u);
}

TEST(Text, CacheServesRepeatsAndKeysOnEverythingThatChangesTheResult) {
    TextRenderer tr;
    TextStyle st;
    tr.measure("Displays", st);
    uint64_t after_first = tr.cache_misses();
    EXPECT_EQ(after_first, 1u);
    for (int i = 0; i < 5; ++i) tr.measure("Displays", st);
    EXPECT_EQ(tr.cache_misses(), after_first);
    tr.measure("Displays", st, 30.0);
    EXPECT_EQ(tr.cache_misses(), after_first + 1);
    TextStyle semibold = st;
    semibold.weight = FontWeight::Semibold;
    tr.measure("Displays", semibold);
    EXPECT_EQ(tr.cache_misses(), after_first + 2);

    // A width the label fits in needs no second layout.
    uint64_t before = tr.cache_misses();
    for (double limit = 200.0; limit < 300.0; limit += 7.0) tr.measure("Displays", st, limit);
    EXPECT_EQ(tr.cache_misses(), before);

    double w = tr.measure("Displays", st).size.width;
    tr.set_text_scale(1.5);
    EXPECT_NEAR(tr.measure("Displays", st).size.width, w * 1.5, 0.6);
    EXPECT_NEAR(tr.measure("Displays", st).size.height, 17.5 * 1.5, 0.05);
    tr.set_text_scale(1.0);
    EXPECT_NEAR(tr.measure("Displays", st).size.width, w, 0.01);

    // Many distinct labels: the cache stays bounded and old entries still measure right.
    for (int i = 0; i < 5000; ++i) tr.measure("Label " + std::to_string(i), st);
    EXPECT_NEAR(tr.measure("Displays", st).size.width, w, 0.01);
}

TEST(Text, FontFamilyFallsBackAndInvalidUtf8IsRepaired) {
    TextRenderer tr;
    EXPECT_EQ(tr.font_family(), "Inter, Cantarell, DejaVu Sans, sans-serif");
    double inter = tr.measure("Keyboard", TextStyle{}).size.width;
    tr.set_font_family("DejaVu Sans");
    EXPECT_NE(tr.measure("Keyboard", TextStyle{}).size.width, inter);
    tr.set_font_family("");
    EXPECT_EQ(tr.font_family(), "Inter, Cantarell, DejaVu Sans, sans-serif");
    TextMetrics bad = tr.measure(std::string("ab\xff\xfe"
                                             "cd"),
                                 TextStyle{});
    EXPECT_GT(bad.size.width, 10.0);
}

// Pango measures each font through a description of that font alone; texts described the same
// way share its match, so a style costs one match whether its text is empty or not.
TEST(Text, EachStyleCostsOneFontMatch) {
    std::vector<TextStyle> styles = widget::text_styles::all();
    TextStyle mono;
    mono.monospace = true;
    styles.push_back(mono);
    TextRenderer tr;
    int before = font_matches;
    for (const TextStyle& s : styles) {
        EXPECT_GT(tr.measure("Settings", s).size.width, 0.0);
        EXPECT_GT(tr.measure("", s).size.height, 0.0);
    }
    // One for each style and one for each family list (the body text's and the monospaced).
    EXPECT_LE(font_matches - before, int(styles.size()) + 2);
}

TEST(Text, DrawsWithAlignmentInsideTheLimitAtTheDeviceScale) {
    TextRenderer tr;
    TextStyle st;
    double w = tr.measure("Hi", st).size.width;
    auto draw = [&](TextAlign align) {
        Surface surf(400, 60);
        {
            Scene s(surf, 2.0);
            TextStyle a = st;
            a.align = align;
            TextMetrics m = tr.draw_text(s, "Hi", a, {0, 0}, Color::hex(0x000000), 200.0);
            EXPECT_NEAR(m.size.width, w, 0.01);
        }
        return ink_columns(surf);
    };
    auto [start_lo, start_hi] = draw(TextAlign::Start);
    auto [centre_lo, centre_hi] = draw(TextAlign::Center);
    auto [end_lo, end_hi] = draw(TextAlign::End);
    ASSERT_GE(start_hi, 0) << "text drew no pixels";
    EXPECT_LT(start_lo, 6);
    EXPECT_NEAR(start_hi - start_lo, w * 2, 6);  // device pixels at scale 2
    EXPECT_NEAR((centre_lo + centre_hi) / 2.0, 200.0, 4.0);
    EXPECT_GT(end_hi, 392);
    EXPECT_LE(end_hi, 400);
}

}  // namespace
}  // namespace vyrn_ui
