/*
 * Feeds handwritten XML rules files to the keyboard layout loader and compares the id and label
 * pairs that come back. The fixture tests write their files under a temporary root and pass the
 * paths in order of preference, which shows which candidate the loader settles on. One test reads
 * the rules installed on the machine and is skipped where there are none. The lowercase helper
 * that checks the sort order there has a test of its own at the end.
 */
#include <algorithm>
#include <unordered_set>

#include "prefs_test_env.h"
#include "settings/prefs/keyboard_layouts.h"

using namespace settings;
namespace fs = std::filesystem;

namespace {

class LayoutCatalogue : public prefs_test::ConfigDir {
  protected:
    // Returns the path so that a candidate list can be built in one expression. Writing the same
    // name again in one test replaces the earlier content.
    fs::path file(const std::string& name, const std::string& body) {
        auto p = root / name;
        write(p, body);
        return p;
    }
};

// The names in the model and option lists must not come out as layouts. A name with a space is
// rejected, and a rejected layout takes its variants with it, so "v" is not expected either.
const char* kRules = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE xkbConfigRegistry SYSTEM "xkb.dtd">
<xkbConfigRegistry version="1.1">
  <modelList><model><configItem><name>pc105</name><description>Generic 105</description></configItem></model></modelList>
  <layoutList>
    <layout>
      <configItem><name>zz</name><description>  Zed &amp; Co &#x00C9;  </description></configItem>
      <variantList>
        <variant><configItem><name>alt</name><description>Alternative</description></configItem></variant>
        <variant><configItem><name>plain</name></configItem></variant>
        <variant><configItem><description>nameless</description></configItem></variant>
        <variant><configItem><name>bad name</name><description>Rejected</description></configItem></variant>
      </variantList>
    </layout>
    <layout><configItem><name>nodesc</name></configItem></layout>
    <layout>
      <configItem><name>bad layout</name><description>Broken</description></configItem>
      <variantList><variant><configItem><name>v</name><description>V</description></configItem></variant></variantList>
    </layout>
    <layout><configItem><name>aa</name><description>apple</description></configItem></layout>
    <layout><configItem><name>bb</name><description>Banana</description></configItem></layout>
    <layout><configItem><name>cc</name><description>Banana</description></configItem></layout>
    <layout><configItem><name>aa</name><description>Second aa is dropped</description></configItem></layout>
  </layoutList>
  <optionList><group><option><configItem><name>grp:toggle</name></configItem></option></group></optionList>
</xkbConfigRegistry>)";

}  // namespace

TEST_F(LayoutCatalogue, ReadsLayoutsAndVariants) {
    const fs::path files[] = {file("rules.xml", kRules)};
    auto got = load_keyboard_layout_catalog_from(files);
    // Order is by label without regard to case: "apple" sorts before "Banana". Two layouts share
    // the label "Banana", so each gets its id appended, and an entry without a description is
    // labelled with its name.
    std::vector<LayoutEntry> want = {
        {"aa", "apple"},
        {"bb", "Banana · bb"},
        {"cc", "Banana · cc"},
        {"nodesc", "nodesc"},
        {"zz", "Zed & Co É"},
        {"zz:alt", "Zed & Co É — Alternative"},
        {"zz:plain", "Zed & Co É — plain"},
    };
    EXPECT_EQ(got, want);
}

TEST_F(LayoutCatalogue, FallbackChain) {
    const std::string good =
        R"(<xkbConfigRegistry><layoutList><layout><configItem><name>de</name><description>German</description></configItem></layout></layoutList></xkbConfigRegistry>)";
    // The 200 well-formed layouts before the mismatched tag mean that entries have already gone by
    // when the error appears. A loader that kept them would return "l0" and its followers instead
    // of going on to the next file.
    std::string broken = "<xkbConfigRegistry><layoutList>";
    for (int i = 0; i < 200; ++i)
        broken += "<layout><configItem><name>l" + std::to_string(i) +
                  "</name><description>L</description></configItem></layout>";
    broken += "<layout><oops></layout>";
    const std::string empty = "<xkbConfigRegistry><layoutList/></xkbConfigRegistry>";

    const std::vector<LayoutEntry> german = {{"de", "German"}};
    {
        const fs::path files[] = {file("broken.xml", broken), file("good.xml", good)};
        EXPECT_EQ(load_keyboard_layout_catalog_from(files), german)
            << "an XML error discards the whole file";
    }
    {
        // A well-formed file without layouts does not end the search either.
        const fs::path files[] = {file("empty.xml", empty), file("good.xml", good)};
        EXPECT_EQ(load_keyboard_layout_catalog_from(files), german);
    }
    {
        const fs::path files[] = {root / "missing.xml", file("good.xml", good)};
        EXPECT_EQ(load_keyboard_layout_catalog_from(files), german);
    }
    {
        // With no usable candidate the built-in list is returned. It is not sorted by label:
        // "Danish" comes last.
        const fs::path files[] = {root / "missing.xml", file("broken.xml", broken)};
        auto builtin = load_keyboard_layout_catalog_from(files);
        ASSERT_EQ(builtin.size(), 16u);
        EXPECT_EQ(builtin.front(), (LayoutEntry{"us", "English (US)"}));
        EXPECT_EQ(builtin[2], (LayoutEntry{"us:colemak", "English (US) — Colemak"}));
        EXPECT_EQ(builtin.back(), (LayoutEntry{"dk", "Danish"}));
    }
}

TEST_F(LayoutCatalogue, ReadsTheSystemRules) {
    if (!fs::exists(kEvdevRules)) GTEST_SKIP() << "xkb-data is not installed";
    auto got = load_keyboard_layout_catalog();
    // A lower bound, since the exact number depends on the installed data.
    ASSERT_GT(got.size(), 200u);
    EXPECT_NE(std::find(got.begin(), got.end(), LayoutEntry{"us", "English (US)"}), got.end());
    std::unordered_set<std::string> ids;
    for (std::size_t i = 0; i < got.size(); ++i) {
        // insert() reports false for an id that is already in the set, so this catches duplicates.
        EXPECT_TRUE(ids.insert(got[i].first).second) << got[i].first;
        if (i) {
            // Equal neighbours are allowed, as two labels may differ only in case.
            EXPECT_LE(lowercase_utf8(got[i - 1].second), lowercase_utf8(got[i].second));
        }
    }
}

TEST_F(LayoutCatalogue, UnknownEntityAddsNothing) {
    // Only the unknown reference disappears: "Ger&unknown;man" becomes "German", while the known
    // references after it decode to "<A>". The root element here is "r", so its name does not
    // matter to the loader.
    const fs::path files[] = {file(
        "ent.xml",
        R"(<r><layout><configItem><name>de</name><description>Ger&unknown;man &lt;&#65;&gt;</description></configItem></layout></r>)")};
    EXPECT_EQ(load_keyboard_layout_catalog_from(files),
              (std::vector<LayoutEntry>{{"de", "German <A>"}}));
}

TEST(LayoutLabels, LowercaseIsUnicodeAware) {
    EXPECT_EQ(lowercase_utf8("ÉCOLE Straße ÅÄÖ ДОМ"), "école straße åäö дом");
    // The byte 0xFF cannot occur in UTF-8; it passes through unchanged while the letter before it
    // is still lowered.
    EXPECT_EQ(lowercase_utf8("A\xff"), "a\xff");
}
