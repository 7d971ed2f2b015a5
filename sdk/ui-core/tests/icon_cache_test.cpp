// The icon cache: what is drawn from which file, and how often files are parsed and drawn; and
// the window-sized surface whose pixels are first written on another thread.
#include <cairo.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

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
        icons::set_disk_cache({});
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
        fs::path d =
            root_ / "hicolor" / (std::to_string(size) + "x" + std::to_string(size)) / "actions";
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

// Pixels of `name` drawn at `px` in black.
std::vector<uint8_t> drawn_pixels(const std::string& name, int px) {
    Surface surf(px, px);
    {
        Scene s(surf, 1.0);
        icons::draw(s, name, Rect::from_xywh(0, 0, px, px), Color::hex(0));
    }
    return {surf.pixels(), surf.pixels() + size_t(surf.stride()) * size_t(px)};
}

TEST_F(IconCache, ShapesKeptOnDiskDrawALaterRunWithoutTheRenderer) {
    const fs::path kept = root_ / "kept";
    icons::set_disk_cache(kept.string());
    write_svg("disk-square-symbolic");
    const auto first = drawn_pixels("disk-square-symbolic", 18);
    EXPECT_EQ(icons::cache_stats().renders, 1u);
    EXPECT_EQ(icons::cache_stats().from_disk, 0u);
    EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all, fs::perms::owner_all);

    // A later run (everything in memory forgotten) takes the kept shape.
    reset();
    EXPECT_EQ(drawn_pixels("disk-square-symbolic", 18), first);
    EXPECT_EQ(icons::cache_stats().renders, 0u);
    EXPECT_EQ(icons::cache_stats().svg_parses, 0u);
    EXPECT_EQ(icons::cache_stats().from_disk, 1u);
    // Another size is another shape.
    drawn_pixels("disk-square-symbolic", 24);
    EXPECT_EQ(icons::cache_stats().renders, 1u);

    // The icon's file changed: its kept shapes no longer match it.
    write_svg("disk-square-symbolic", 100);
    drawn_pixels("disk-square-symbolic", 18);
    EXPECT_EQ(icons::cache_stats().renders, 1u);
    EXPECT_EQ(icons::cache_stats().from_disk, 0u);

    // Damaged kept files are drawn anew and written whole again.
    for (const auto& e : fs::directory_iterator(kept)) fs::resize_file(e.path(), 40);
    reset();
    EXPECT_EQ(drawn_pixels("disk-square-symbolic", 18), first);
    EXPECT_EQ(icons::cache_stats().renders, 1u);
    reset();
    drawn_pixels("disk-square-symbolic", 18);
    EXPECT_EQ(icons::cache_stats().from_disk, 1u);
    for (const auto& e : fs::directory_iterator(kept))
        EXPECT_EQ(e.path().extension(), ".shape") << "no temporary file is left behind";
}

TEST_F(IconCache, AFolderThatCannotBeWrittenOnlyCostsARender) {
    std::ofstream(root_ / "a-file") << "x";
    icons::set_disk_cache((root_ / "a-file" / "kept").string());
    write_svg("disk-nowhere-symbolic");
    EXPECT_FALSE(corner_covered("disk-nowhere-symbolic", 18));
    reset();
    EXPECT_FALSE(corner_covered("disk-nowhere-symbolic", 18));
    EXPECT_EQ(icons::cache_stats().renders, 1u);
}

// ---- window-sized surfaces ----

// Big enough for the pixels to be written on another thread first: drawing straight away must
// neither be lost to that write nor race it, and the rest stays transparent.
TEST(WindowSurface, DrawingRightAfterCreationKeepsItsPixels) {
    for (int round = 0; round < 3; ++round) {
        Surface surf(1280, 800);
        {
            Scene s(surf, 1.0);
            // The last rows: the ones the other thread would reach last.
            s.fill_rect(Rect::from_xywh(0, 792, 1280, 8), Color::hex(0x3584e4));
        }
        EXPECT_EQ(alpha_at(surf, 0, 792), 255) << round;
        EXPECT_EQ(alpha_at(surf, 1279, 799), 255) << round;
        EXPECT_EQ(alpha_at(surf, 640, 791), 0) << round;
        EXPECT_EQ(alpha_at(surf, 0, 0), 0) << round;
    }
}

// ---- the theme's icon-theme.cache ----

// Writes a cache the way the theme tools lay it out: big-endian header, hash table of chained
// icon entries, image lists naming a directory and the extensions present, directory list.
class CacheWriter {
  public:
    void add(const std::string& name, const std::string& dir, uint16_t flags) {
        size_t d = 0;
        while (d < dirs_.size() && dirs_[d] != dir) ++d;
        if (d == dirs_.size()) dirs_.push_back(dir);
        icons_[name].push_back({uint16_t(d), flags});
    }

    // `chain_loop` makes the first icon's chain point back at itself.
    std::string bytes(uint32_t buckets = 7, bool chain_loop = false) const {
        std::string out(12, '\0');
        size_t hash_at = out.size();
        put32(out, buckets);
        std::vector<size_t> bucket_at;
        for (uint32_t i = 0; i < buckets; ++i) {
            bucket_at.push_back(out.size());
            put32(out, 0xffffffff);
        }
        bool first = true;
        for (const auto& [name, images] : icons_) {
            uint32_t h = uint32_t(int32_t(static_cast<signed char>(name[0])));
            for (size_t i = 1; i < name.size(); ++i)
                h = h * 31 + uint32_t(int32_t(static_cast<signed char>(name[i])));
            size_t entry = out.size();
            uint32_t prev = get32(out, bucket_at[h % buckets]);
            put32(out, chain_loop && first ? uint32_t(entry) : prev);
            put32(out, uint32_t(entry + 12));
            size_t list_ref = out.size();
            put32(out, 0);
            out += name;
            out.push_back('\0');
            while (out.size() % 4) out.push_back('\0');
            set32(out, list_ref, uint32_t(out.size()));
            put32(out, uint32_t(images.size()));
            for (auto [dir, flags] : images) {
                put16(out, dir);
                put16(out, flags);
                put32(out, 0);
            }
            set32(out, bucket_at[h % buckets], uint32_t(entry));
            first = false;
        }
        size_t dirs_at = out.size();
        put32(out, uint32_t(dirs_.size()));
        std::vector<size_t> refs;
        for (size_t i = 0; i < dirs_.size(); ++i) {
            refs.push_back(out.size());
            put32(out, 0);
        }
        for (size_t i = 0; i < dirs_.size(); ++i) {
            set32(out, refs[i], uint32_t(out.size()));
            out += dirs_[i];
            out.push_back('\0');
        }
        out[1] = 1;  // version 1.0
        set32(out, 4, uint32_t(hash_at));
        set32(out, 8, uint32_t(dirs_at));
        return out;
    }

  private:
    static void put16(std::string& s, uint16_t v) {
        s.push_back(char(v >> 8));
        s.push_back(char(v));
    }
    static void put32(std::string& s, uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) s.push_back(char(v >> shift));
    }
    static void set32(std::string& s, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) s[at + i] = char(v >> (24 - 8 * i));
    }
    static uint32_t get32(const std::string& s, size_t at) {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | uint8_t(s[at + i]);
        return v;
    }

    std::vector<std::string> dirs_;
    std::map<std::string, std::vector<std::pair<uint16_t, uint16_t>>> icons_;
};

constexpr uint16_t kSvgFlag = 2, kPngFlag = 4;

// An Adwaita folder with two vector icons on disk, of which the cache lists only one.
class ThemeCacheTest : public IconCache {
  protected:
    void SetUp() override {
        IconCache::SetUp();
        theme_ = root_ / "Adwaita";
        fs::path d = theme_ / "scalable" / "actions";
        fs::create_directories(d);
        for (const char* name : {"listed-symbolic", "unlisted-symbolic"})
            std::ofstream(d / (std::string(name) + ".svg"))
                << R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16">)"
                   R"(<rect x="4" y="4" width="8" height="8" fill="#2e3436"/></svg>)";
        writer_.add("listed-symbolic", "scalable/actions", kSvgFlag);
    }

    // Writes the cache, dated `age` before (or after, when negative) the theme folder.
    void write_cache(const std::string& bytes,
                     std::chrono::seconds age = std::chrono::seconds(-5)) {
        std::ofstream(theme_ / "icon-theme.cache", std::ios::binary) << bytes;
        auto folder = fs::last_write_time(theme_);
        fs::last_write_time(theme_ / "icon-theme.cache", folder - age);
        reset();
    }

    fs::path theme_;
    CacheWriter writer_;
};

TEST_F(ThemeCacheTest, AFreshCacheAnswersInsteadOfWalkingTheTheme) {
    write_cache(writer_.bytes());
    EXPECT_TRUE(icons::available("listed-symbolic"));
    EXPECT_FALSE(corner_covered("listed-symbolic", 18)) << "drawn from the listed vector file";
    // Only what the cache lists is known, as with the theme tools' own readers.
    EXPECT_FALSE(icons::available("unlisted-symbolic"));
}

TEST_F(ThemeCacheTest, CachedBitmapsAndPreRenderedSymbolicBitmapsAreFound) {
    fs::path d = theme_ / "16x16" / "actions";
    fs::create_directories(d);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 16, 16);
    cairo_t* cr = cairo_create(s);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_write_to_png(s, (d / "listed-symbolic.symbolic.png").c_str());
    cairo_surface_write_to_png(s, (d / "full-colour.png").c_str());
    cairo_surface_destroy(s);
    writer_.add("listed-symbolic.symbolic", "16x16/actions", kPngFlag);
    writer_.add("full-colour", "16x16/actions", kPngFlag);
    write_cache(writer_.bytes());
    EXPECT_TRUE(corner_covered("listed-symbolic", 16)) << "the 16 px pre-rendered bitmap";
    EXPECT_FALSE(corner_covered("listed-symbolic", 18)) << "the vector file at other sizes";
    EXPECT_TRUE(corner_covered("full-colour", 16));
}

TEST_F(ThemeCacheTest, ACacheOlderThanItsFolderIsIgnored) {
    write_cache(writer_.bytes(), std::chrono::seconds(60));
    EXPECT_TRUE(icons::available("listed-symbolic"));
    EXPECT_TRUE(icons::available("unlisted-symbolic")) << "the folder was walked";
}

TEST_F(ThemeCacheTest, DamagedCachesNeitherCrashNorHang) {
    std::string good = writer_.bytes();
    struct Case {
        const char* what;
        std::string bytes;
        bool walked;  // the header was refused, so the folder is walked
    };
    std::string wrong_version = good;
    wrong_version[1] = 2;
    std::string hash_past_end = good;
    hash_past_end[4] = char(0x7f);
    std::string dirs_past_end = good;
    dirs_past_end[8] = char(0x7f);
    std::vector<Case> cases = {
        {"empty", "", true},
        {"header only", good.substr(0, 12), true},
        {"unknown version", wrong_version, true},
        {"hash table past the end", hash_past_end, true},
        {"directory list past the end", dirs_past_end, true},
        {"cut in the middle", good.substr(0, good.size() / 2), true},
        {"looping chain", writer_.bytes(7, true), false},
    };
    for (const Case& c : cases) {
        write_cache(c.bytes);
        EXPECT_EQ(icons::available("unlisted-symbolic"), c.walked) << c.what;
        // A name in the looping bucket that is not the looping entry ends its search.
        EXPECT_FALSE(icons::available("not-there-at-all")) << c.what;
        if (c.walked) {
            EXPECT_FALSE(corner_covered("listed-symbolic", 18)) << c.what;
        }
    }
}

}  // namespace
}  // namespace vyrn_ui
