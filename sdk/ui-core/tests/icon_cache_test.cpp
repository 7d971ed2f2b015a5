// The icon cache: what is drawn from which file, and how often files are parsed and drawn.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "vyrn_ui/icons.h"
#include "vyrn_ui/scene.h"

namespace vyrn_ui {
namespace {

namespace fs = std::filesystem;

uint8_t alpha_at(const Surface& s, int x, int y) {
    uint32_t v;
    std::memcpy(&v, s.pixels() + y * s.stride() + x * 4, 4);
    return uint8_t(v >> 24);
}

// A theme folder with a vector square in the middle half of the icon and, where asked, bitmaps
// of the same name that fill the whole icon, so the pixels tell which file was drawn.
class IconCache : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vyrn-icon-cache-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        icons::set_search_path({root_.string()});
    }
    void TearDown() override {
        icons::set_search_path({});
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // `padding` bytes of comment make the file as heavy as an icon carrying a picture.
    void write_svg(const std::string& name, size_t padding = 0) {
        fs::path d = root_ / "hicolor" / "scalable" / "actions";
        fs::create_directories(d);
        std::ofstream(d / (name + ".svg"))
            << R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16">)"
            << "<!--" << std::string(padding, 'x') << "-->"
            << R"(<rect x="4" y="4" width="8" height="8" fill="#2e3436"/></svg>)";
        reset();
    }

    void write_bitmap(const std::string& name, int size) {
        fs::path d = root_ / "hicolor" / (std::to_string(size) + "x" + std::to_string(size)) / "actions";
        fs::create_directories(d);
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
        cairo_t* cr = cairo_create(s);
        cairo_set_source_rgba(cr, 0.2, 0.2, 0.2, 1.0);
        cairo_paint(cr);
        cairo_destroy(cr);
        // The theme's pre-rendered symbolic bitmaps carry this double extension.
        cairo_surface_write_to_png(s, (d / (name + ".symbolic.png")).c_str());
        cairo_surface_destroy(s);
        reset();
    }

    // The search path is read once; setting it again forgets the index and the cache.
    void reset() { icons::set_search_path({root_.string()}); }

    // Draws `name` at `px` device pixels in black and says whether the corner is covered
    // (a bitmap was drawn) or empty (the vector square was drawn).
    bool corner_covered(const std::string& name, int px, uint32_t colour = 0x000000) {
        Surface surf(px, px);
        {
            Scene s(surf, 1.0);
            icons::draw(s, name, Rect::from_xywh(0, 0, px, px), Color::hex(colour));
        }
        EXPECT_GT(alpha_at(surf, px / 2, px / 2), 0) << name << " at " << px << " px drew nothing";
        return alpha_at(surf, 1, 1) > 0;
    }

    fs::path root_;
};

TEST_F(IconCache, EachShapeIsDrawnOnceAndEachFileParsedOnce) {
    write_svg("cache-square-symbolic");
    EXPECT_FALSE(corner_covered("cache-square-symbolic", 18));
    EXPECT_FALSE(corner_covered("cache-square-symbolic", 18));
    EXPECT_EQ(icons::cache_stats().renders, 1u);
    // A new colour recolours the cached shape.
    EXPECT_FALSE(corner_covered("cache-square-symbolic", 18, 0x3584e4));
    EXPECT_EQ(icons::cache_stats().renders, 1u);
    // A new size draws a new shape from the same parse.
    EXPECT_FALSE(corner_covered("cache-square-symbolic", 28));
    EXPECT_EQ(icons::cache_stats().renders, 2u);
    EXPECT_EQ(icons::cache_stats().svg_parses, 1u);
}

TEST_F(IconCache, TheBitmapMadeForTheSizeIsDrawnInsteadOfTheVectorImage) {
    write_svg("cache-exact-symbolic");
    write_bitmap("cache-exact-symbolic", 16);
    EXPECT_TRUE(corner_covered("cache-exact-symbolic", 16)) << "the 16 px bitmap";
    EXPECT_EQ(icons::cache_stats().svg_parses, 0u);
    EXPECT_FALSE(corner_covered("cache-exact-symbolic", 18)) << "no 18 px bitmap: the vector";
    EXPECT_FALSE(corner_covered("cache-exact-symbolic", 32)) << "no 32 px bitmap: the vector";
}

TEST_F(IconCache, AHeavyVectorFileGivesWayToABitmapOfAnotherSize) {
    write_svg("cache-heavy-symbolic", 20 * 1024);
    write_bitmap("cache-heavy-symbolic", 24);
    EXPECT_TRUE(corner_covered("cache-heavy-symbolic", 18)) << "scaled from the 24 px bitmap";
    EXPECT_EQ(icons::cache_stats().svg_parses, 0u);
    // Light vector files are still drawn at every size.
    write_svg("cache-light-symbolic", 1024);
    write_bitmap("cache-light-symbolic", 24);
    EXPECT_FALSE(corner_covered("cache-light-symbolic", 18));
}

TEST_F(IconCache, AHeavyVectorFileWithoutABitmapIsStillDrawn) {
    write_svg("cache-heavy-alone-symbolic", 20 * 1024);
    EXPECT_FALSE(corner_covered("cache-heavy-alone-symbolic", 18));
    EXPECT_EQ(icons::cache_stats().svg_parses, 1u);
}

TEST_F(IconCache, AnUnreadableFileIsTriedOnceAndDrawsThePlaceholder) {
    fs::path d = root_ / "hicolor" / "scalable" / "actions";
    fs::create_directories(d);
    std::ofstream(d / "cache-broken-symbolic.svg") << "<svg this is not xml";
    reset();
    for (int px : {18, 18, 28}) {
        Surface surf(px, px);
        {
            Scene s(surf, 1.0);
            icons::draw(s, "cache-broken-symbolic", Rect::from_xywh(0, 0, px, px), Color::hex(0));
        }
        EXPECT_GT(alpha_at(surf, px / 2, px / 2), 0) << "the placeholder's dot";
    }
    EXPECT_EQ(icons::cache_stats().svg_parses, 1u);
}

}  // namespace
}  // namespace vyrn_ui
