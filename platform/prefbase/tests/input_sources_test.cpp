#include "prefbase/input_sources.h"

#include <gtest/gtest.h>

using prefbase::hardware::KeyboardInputSource;
using prefbase::hardware::RichInputConfig;

TEST(InputSources, ParseAcceptsLayoutAndVariant) {
    struct Case {
        const char* text;
        const char* id;  // nullptr: refused
    } cases[] = {
        {"us", "us"},
        {" us:colemak ", "us:colemak"},
        {"jp:OADG109A", "jp:OADG109A"},
        {"us : intl", "us:intl"},
        {"", nullptr},
        {"us:", nullptr},
        {":colemak", nullptr},
        {"us:a:b", nullptr},
        {"de(neo)", nullptr},
        {"u s", nullptr},
    };
    for (const auto& c : cases) {
        auto r = KeyboardInputSource::parse(c.text);
        if (c.id) {
            ASSERT_TRUE(r) << c.text;
            EXPECT_EQ(r->id(), c.id);
        } else {
            EXPECT_FALSE(r) << c.text;
        }
    }
    EXPECT_FALSE(KeyboardInputSource::parse(std::string(65, 'a')));
}

TEST(InputSources, NormaliseSources) {
    using V = std::vector<std::string>;
    struct Case {
        std::string primary;
        V list;
        std::string want_primary;
        V want_list;
    } cases[] = {
        {"us", {"us"}, "us", {"us"}},
        {"us", {}, "us", {"us"}},
        {"bad layout", {}, "us", {"us"}},
        {"de", {"us", " fr ", "us", "x y"}, "de", {"de", "us", "fr"}},
        {"!", {"fr", "de"}, "fr", {"fr", "de"}},
        {"se", {"us", "de", "fr", "it", "es"}, "se", {"se", "us", "de", "fr"}},
        {"de", {"us", "de"}, "de", {"us", "de"}},
    };
    for (const auto& c : cases) {
        RichInputConfig cfg;
        cfg.keyboard_layout = c.primary;
        cfg.keyboard_layouts = c.list;
        cfg.normalise_sources();
        EXPECT_EQ(cfg.keyboard_layout, c.want_primary) << c.primary;
        EXPECT_EQ(cfg.keyboard_layouts, c.want_list) << c.primary;
    }
}
