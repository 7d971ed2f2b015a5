// Scene drawing, PNG output and icons, checked on real pixels.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "vyrn_ui/icons.h"
#include "vyrn_ui/scene.h"

namespace vyrn_ui {
namespace {

namespace fs = std::filesystem;

struct Px {
    int a, r, g, b;
    friend bool operator==(const Px&, const Px&) = default;
};

// Reads the pixel as one native-endian 32-bit word with alpha in the top byte, so 0xff3b6fe0
// becomes {255, 0x3b, 0x6f, 0xe0}. There is no bounds check: x and y must lie inside the surface.
Px pixel(const Surface& s, int x, int y) {
    const uint8_t* row = s.pixels() + y * s.stride();
    uint32_t v;
    std::memcpy(&v, row + x * 4, 4);
    return {int(v >> 24), int((v >> 16) & 0xff), int((v >> 8) & 0xff), int(v & 0xff)};
}

// Lets a failed EXPECT_EQ print the channels; GoogleTest finds it by argument-dependent lookup, so
// it has to stay in the namespace of Px.
std::ostream& operator<<(std::ostream& os, const Px& p) {
    return os << "argb(" << p.a << "," << p.r << "," << p.g << "," << p.b << ")";
}

// The upper bounds are exclusive, and any alpha above 0 counts, so faint anti-aliased edge pixels
// are included.
int opaque_count(const Surface& s, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) n += pixel(s, x, y).a > 0;
    return n;
}

class TempDir {
  public:
    TempDir() {
        // mkdtemp overwrites the X's in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/vyrn-render-test-XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

TEST(Scene, FillsInLogicalPixelsAtTheDeviceScale) {
    Surface surf(40, 40);
    {
        // The inner block destroys the scene before any pixel is read; the other drawing tests do
        // the same.
        Scene s(surf, 2.0);
        s.fill_rect(Rect::from_xywh(5, 5, 10, 10), Color::hex(0x3b6fe0));
    }
    // Logical (5,5)-(15,15) covers device pixels 10..29.
    EXPECT_EQ(pixel(surf, 10, 10), (Px{255, 0x3b, 0x6f, 0xe0}));
    EXPECT_EQ(pixel(surf, 29, 29), (Px{255, 0x3b, 0x6f, 0xe0}));
    EXPECT_EQ(pixel(surf, 9, 20).a, 0);
    EXPECT_EQ(pixel(surf, 30, 20).a, 0);
}

TEST(Scene, RoundedCornersClipsAndAlphaGroups) {
    Surface surf(60, 60);
    {
        Scene s(surf, 1.0);
        s.clear(Color::hex(0xffffff));
        s.fill_rounded(Rect::from_xywh(0, 0, 30, 30), 10, Color::hex(0x000000));
        // Clipped fill: only the clip rectangle changes.
        s.save();
        s.clip(Rect::from_xywh(40, 40, 10, 10));
        s.fill_rect(Rect::from_xywh(30, 30, 30, 30), Color::hex(0xff0000));
        // Has to come before the group below: its fills at x 0 to 20 lie wholly outside the clip
        // and would vanish.
        s.restore();
        // Two overlapping opaque fills in a group at half opacity blend once, not twice.
        s.push_alpha();
        s.fill_rect(Rect::from_xywh(0, 40, 20, 20), Color::hex(0x0000ff));
        s.fill_rect(Rect::from_xywh(0, 40, 20, 20), Color::hex(0x0000ff));
        s.pop_alpha(0.5);
    }
    // With radius 10 the corner's centre is (10,10). The middle of this pixel, (1.5,1.5), is about
    // 12 away, so the white background stays.
    EXPECT_EQ(pixel(surf, 1, 1), (Px{255, 255, 255, 255})) << "corner outside the radius";
    EXPECT_EQ(pixel(surf, 15, 15), (Px{255, 0, 0, 0}));
    EXPECT_EQ(pixel(surf, 45, 45), (Px{255, 255, 0, 0}));
    EXPECT_EQ(pixel(surf, 35, 35), (Px{255, 255, 255, 255})) << "outside the clip";
    // Blue over white at one half leaves red at about 128 and blue at 255. Blending each fill
    // separately would bring red down to about 64.
    Px blended = pixel(surf, 10, 50);
    EXPECT_NEAR(blended.r, 128, 2);
    EXPECT_NEAR(blended.b, 255, 1);
}

TEST(Scene, StrokesLinesAndCirclesLandWhereAsked) {
    Surface surf(40, 40);
    {
        Scene s(surf, 1.0);
        // Centred on 10.5 with width 1, the line fills exactly row 10. At a whole y it would
        // straddle two rows at half coverage each, and the exact checks below would fail.
        s.line({0, 10.5}, {40, 10.5}, Color::hex(0x00ff00), {.width = 1.0, .round = false});
        s.fill_circle({30, 30}, 5, Color::hex(0x0000ff));
        // Width 2 around x = 2 covers columns 1 and 2 completely.
        s.polyline({{2, 20}, {2, 38}}, Color::hex(0xff0000), {.width = 2.0, .round = false});
    }
    EXPECT_EQ(pixel(surf, 20, 10), (Px{255, 0, 255, 0}));
    EXPECT_EQ(pixel(surf, 20, 9).a, 0);
    EXPECT_EQ(pixel(surf, 20, 11).a, 0);
    EXPECT_EQ(pixel(surf, 30, 30), (Px{255, 0, 0, 255}));
    EXPECT_EQ(pixel(surf, 30, 37).a, 0);
    EXPECT_EQ(pixel(surf, 1, 30), (Px{255, 255, 0, 0}));
}

TEST(Scene, SnapAlignsEdgesToDevicePixels) {
    Surface surf(100, 100);
    Scene s(surf, 1.5);
    s.translate(0.3, 0.0);
    EXPECT_DOUBLE_EQ(s.hairline(), 1.0 / 1.5);
    Rect r = s.snap(Rect::from_xywh(10.1, 10.1, 20.2, 5.0));
    // Edges are whole numbers only in device space, so the 0.3 translation is added back to x
    // before scaling; y was not translated.
    for (double v : {(r.x0 + 0.3) * 1.5, (r.x1 + 0.3) * 1.5, r.y0 * 1.5, r.y1 * 1.5})
        EXPECT_NEAR(v, std::round(v), 1e-9);
    // Rounding to the nearest device pixel moves an edge by at most half of one, 0.333 logical
    // units at scale 1.5. The left edge, for instance, sits at (10.1 + 0.3) * 1.5 = 15.6 and goes
    // to 16. The width depends on two edges, hence twice that tolerance.
    EXPECT_NEAR(r.x0, 10.1, 0.34);
    EXPECT_NEAR(r.width(), 20.2, 0.67);
}

TEST(Scene, ShadowFadesOutsideTheCardOnly) {
    Surface surf(100, 100);
    Rect card = Rect::from_xywh(20, 20, 60, 40);
    {
        Scene s(surf, 1.0);
        s.shadow(card, 8, 12, Color::hex(0x000000, 0.3));
    }
    // The card ends at y = 60, so the samples lie 2, 10 and 35 pixels below it. Full strength
    // would be 0.3 * 255, about 77, which gives the limit of 80.
    int near_edge = pixel(surf, 50, 62).a;
    int further = pixel(surf, 50, 70).a;
    EXPECT_GT(near_edge, 0);
    EXPECT_GT(near_edge, further);
    EXPECT_LE(near_edge, 80);  // about 0.3 at the edge, never a hard black line
    EXPECT_EQ(pixel(surf, 50, 95).a, 0);
    EXPECT_EQ(pixel(surf, 2, 2).a, 0);
}

TEST(Surface, WritesAPngThatReadsBackWithTheSameSizeAndPixels) {
    TempDir dir;
    std::string file = (dir.path() / "shot.png").string();
    Surface surf(33, 21);
    {
        Scene s(surf, 1.0);
        s.clear(Color::hex(0x123456));
    }
    std::string error;
    ASSERT_TRUE(surf.write_png(file, &error)) << error;
    cairo_surface_t* back = cairo_image_surface_create_from_png(file.c_str());
    ASSERT_EQ(cairo_surface_status(back), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(back), 33);
    EXPECT_EQ(cairo_image_surface_get_height(back), 21);
    uint32_t v;
    // Samples row 5, column 7. The colour is opaque, so converting between PNG's straight alpha
    // and cairo's premultiplied alpha loses nothing and the match can be exact.
    std::memcpy(
        &v, cairo_image_surface_get_data(back) + 5 * cairo_image_surface_get_stride(back) + 7 * 4,
        4);
    EXPECT_EQ(v, 0xff123456u);
    cairo_surface_destroy(back);

    // The directory "missing" is never created, so the file cannot be opened; the call has to
    // report that through both its result and the error text.
    EXPECT_FALSE(surf.write_png((dir.path() / "missing" / "shot.png").string(), &error));
    EXPECT_FALSE(error.empty());
}

// ---- icons ----

class IconFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::path sym = dir_.path() / "hicolor" / "scalable" / "actions";
        fs::create_directories(sym);
        // A filled square in the middle half, drawn in the usual symbolic grey.
        std::ofstream(sym / "test-square-symbolic.svg")
            << R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16">)"
               R"(<rect x="4" y="4" width="8" height="8" fill="#2e3436"/></svg>)";
        // Each temporary stream closes at the end of its statement, so the files are complete on
        // disk before the search path is set.
        std::ofstream(sym / "broken-symbolic.svg") << "<svg this is not xml";
        // The 16 px bitmap is blue and the 32 px one green.
        write_png(16, 0xff0000ff);
        write_png(32, 0xff00ff00);
        icons::set_search_path({dir_.path().string()});
    }
    // The search path outlives the fixture, so it is cleared before dir_ is destroyed and its
    // directory removed.
    void TearDown() override { icons::set_search_path({}); }

    // Same name in two bitmap sizes with different colours, to see which one is chosen.
    void write_png(int size, uint32_t argb, const char* theme = "hicolor",
                   const char* name = "test-bitmap") {
        // Builds paths such as hicolor/16x16/apps/test-bitmap.png.
        fs::path d =
            dir_.path() / theme / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
        fs::create_directories(d);
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
        cairo_t* cr = cairo_create(s);
        // The alpha byte of argb is ignored: the bitmap is always opaque.
        cairo_set_source_rgba(cr, ((argb >> 16) & 0xff) / 255.0, ((argb >> 8) & 0xff) / 255.0,
                              (argb & 0xff) / 255.0, 1.0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_write_to_png(s, (d / (std::string(name) + ".png")).c_str());
        cairo_surface_destroy(s);
    }

    TempDir dir_;
};

TEST_F(IconFixture, SymbolicIconsTakeTheRequestedColour) {
    EXPECT_TRUE(icons::available("test-square-symbolic"));
    Surface surf(64, 64);
    {
        Scene s(surf, 2.0);
        // 32 logical pixels at scale 2 are 64 device pixels for the SVG's 16 units, so one unit is
        // 4 device pixels and the square from 4 to 12 starts at 16 and ends at 48.
        icons::draw(s, "test-square-symbolic", Rect::from_xywh(0, 0, 32, 32), Color::hex(0xe01b24));
    }
    EXPECT_EQ(pixel(surf, 32, 32), (Px{255, 0xe0, 0x1b, 0x24}));
    EXPECT_EQ(pixel(surf, 4, 4).a, 0);
    // Drawn at the device size: the square covers device pixels 16..47.
    EXPECT_EQ(pixel(surf, 16, 16).a, 255);
    EXPECT_EQ(pixel(surf, 15, 32).a, 0);
}

TEST_F(IconFixture, LandsInPlaceUnderTransformsClipsAndGroups) {
    Surface surf(64, 64);
    {
        Scene s(surf, 2.0);
        s.translate(8, 4);
        s.save();
        s.clip(Rect::from_xywh(0, 0, 8, 32));  // left half of the icon only
        s.push_alpha();
        icons::draw(s, "test-square-symbolic", Rect::from_xywh(0, 0, 16, 16), Color::hex(0x000000));
        // The group was pushed inside the save, so it is popped before the restore. Opacity 1.0
        // leaves the alpha at 255 for the exact checks.
        s.pop_alpha(1.0);
        s.restore();
    }
    // Square at logical 4..12 of the icon, translated by (8, 4), at scale 2: device x 24..39,
    // y 16..31; the clip keeps device x below 32.
    EXPECT_EQ(pixel(surf, 24, 16).a, 255);
    EXPECT_EQ(pixel(surf, 31, 31).a, 255);
    EXPECT_EQ(pixel(surf, 23, 20).a, 0);
    EXPECT_EQ(pixel(surf, 28, 15).a, 0);
    // The square reaches x = 39, so only the clip, ending at (8 + 8) * 2 = 32, can leave this
    // pixel empty.
    EXPECT_EQ(pixel(surf, 33, 20).a, 0) << "clipped";
}

TEST_F(IconFixture, CacheKeepsColoursApart) {
    Surface surf(32, 16);
    {
        Scene s(surf, 1.0);
        // Both draws share name and size and differ only in colour, so a cache that ignored the
        // colour would paint the second icon red too.
        icons::draw(s, "test-square-symbolic", Rect::from_xywh(0, 0, 16, 16), Color::hex(0xff0000));
        icons::draw(s, "test-square-symbolic", Rect::from_xywh(16, 0, 16, 16),
                    Color::hex(0x0000ff));
    }
    EXPECT_EQ(pixel(surf, 8, 8), (Px{255, 255, 0, 0}));
    EXPECT_EQ(pixel(surf, 24, 8), (Px{255, 0, 0, 255}));
}

TEST_F(IconFixture, BitmapsPickTheSmallestSizeThatIsLargeEnough) {
    Surface surf(48, 24);
    {
        Scene s(surf, 1.0);
        // The names here do not end in -symbolic, so the black passed in has no effect and the
        // bitmap's own colour tells which file was used.
        icons::draw(s, "test-bitmap", Rect::from_xywh(0, 0, 24, 24), Color::hex(0x000000));
        icons::draw(s, "test-bitmap", Rect::from_xywh(24, 4, 16, 16), Color::hex(0x000000));
    }
    EXPECT_EQ(pixel(surf, 12, 12), (Px{255, 0, 255, 0})) << "24 px drawn from the 32 px bitmap";
    EXPECT_EQ(pixel(surf, 32, 12), (Px{255, 0, 0, 255})) << "16 px drawn from the 16 px bitmap";
}

TEST_F(IconFixture, ThemesAreSearchedInOrderAndSymbolicNamesFallBackToFullColour) {
    // Adwaita's bitmap wins over hicolor's vector image of the same name.
    write_png(16, 0xff00ff00, "Adwaita", "test-square-symbolic");
    // Only a full-colour icon exists for this name.
    write_png(16, 0xffff00ff, "hicolor", "test-colour");
    // Repeated after the extra bitmaps are written, so the lookups below do not depend on anything
    // remembered from the call in SetUp.
    icons::set_search_path({dir_.path().string()});
    Surface surf(32, 16);
    {
        Scene s(surf, 1.0);
        icons::draw(s, "test-square-symbolic", Rect::from_xywh(0, 0, 16, 16), Color::hex(0xff0000));
        icons::draw(s, "test-colour-symbolic", Rect::from_xywh(16, 0, 16, 16),
                    Color::hex(0x000000));
    }
    EXPECT_EQ(pixel(surf, 1, 1), (Px{255, 255, 0, 0}))
        << "whole bitmap recoloured, not the svg square";
    // No file is called test-colour-symbolic; the lookup drops the suffix and finds test-colour,
    // whose magenta stays although black was requested.
    EXPECT_EQ(pixel(surf, 24, 8), (Px{255, 255, 0, 255})) << "full-colour icon keeps its colours";
}

TEST_F(IconFixture, MissingAndBrokenIconsDrawTheFallbackGlyph) {
    EXPECT_FALSE(icons::available("surely-not-an-icon-symbolic"));
    // Dropping the "detail" part leads to test-square-symbolic, which exists.
    EXPECT_TRUE(icons::available("test-square-detail-symbolic")) << "generic fallback by dashes";
    // The first name has no file at all, while the second has one that cannot be parsed, so the
    // glyph is reached both from a failed lookup and from a failed load.
    for (const char* name : {"surely-not-an-icon-symbolic", "broken-symbolic"}) {
        Surface surf(48, 48);
        {
            Scene s(surf, 1.0);
            icons::draw(s, name, Rect::from_xywh(0, 0, 48, 48), Color::hex(0x808080));
            // Second frame: same result from the cache, no crash.
            icons::draw(s, name, Rect::from_xywh(0, 0, 48, 48), Color::hex(0x808080));
        }
        EXPECT_GT(pixel(surf, 24, 24).a, 200) << name << ": the dot";
        EXPECT_EQ(pixel(surf, 15, 24).a, 0) << name << ": between dot and outline";
        EXPECT_GT(opaque_count(surf, 0, 0, 48, 10), 0) << name << ": the outline";
    }
}

TEST(Icons, InstalledThemeHasTheNamesThePanesUse) {
    // With an empty list the installed system themes are expected to be found, so this test
    // depends on the machine and skips itself where Adwaita is absent.
    icons::set_search_path({});
    if (!fs::exists("/usr/share/icons/Adwaita")) GTEST_SKIP() << "Adwaita icon theme not installed";
    namespace n = icons::names;
    for (std::string_view name : {n::network,
                                  n::wifi,
                                  n::wired,
                                  n::bluetooth,
                                  n::sound,
                                  n::speakers,
                                  n::headphones,
                                  n::microphone,
                                  n::muted,
                                  n::display,
                                  n::brightness,
                                  n::power,
                                  n::battery,
                                  n::mouse,
                                  n::touchpad,
                                  n::keyboard,
                                  n::shortcuts,
                                  n::printer,
                                  n::appearance,
                                  n::wallpaper,
                                  n::accessibility,
                                  n::notifications,
                                  n::applications,
                                  n::storage,
                                  n::time,
                                  n::users,
                                  n::user,
                                  n::region,
                                  n::online_accounts,
                                  n::model,
                                  n::privacy,
                                  n::security,
                                  n::sharing,
                                  n::multitasking,
                                  n::updates,
                                  n::about,
                                  n::search,
                                  n::go_next,
                                  n::menu}) {
        EXPECT_TRUE(icons::available(name)) << name;
        // By its own name, not through the generic fallback.
        bool exact = false;
        // The theme sorts its icons into context directories, so each one is tried for a file with
        // exactly this name.
        for (const auto& ctx : fs::directory_iterator("/usr/share/icons/Adwaita/scalable"))
            exact = exact || fs::exists(ctx.path() / (std::string(name) + ".svg"));
        EXPECT_TRUE(exact) << name;
    }

    Surface surf(24, 24);
    {
        Scene s(surf, 1.0);
        icons::draw(s, "network-wireless-symbolic", Rect::from_xywh(4, 4, 16, 16),
                    Color::hex(0x1f2329));
    }
    // The artwork belongs to the installed theme, so the bounds are loose: something visible
    // inside the 16 px box, and nothing in the top three rows above it.
    EXPECT_GT(opaque_count(surf, 4, 4, 20, 20), 20);
    EXPECT_EQ(opaque_count(surf, 0, 0, 24, 3), 0);
}

}  // namespace
}  // namespace vyrn_ui
