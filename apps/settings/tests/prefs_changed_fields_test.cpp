// Saving only what changed: the entries of a map and the fields of a record that changed
// between what was read and what is held go into what the file holds now; the rest stays.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "settings/prefs/changed_fields.h"

namespace {

struct Pair {
    int a = 0;
    int b = 0;
    bool operator==(const Pair&) const = default;
};

void put_pair(Pair& target, const Pair& before, const Pair& now) {
    settings::put_changed_fields(target, before, now, &Pair::a, &Pair::b);
}

TEST(ChangedFields, AMapTakesOnlyTheEntriesThatChanged) {
    using Map = std::map<std::string, Pair>;
    struct Case {
        const char* name;
        Map before, now, target, want;
    };
    const std::vector<Case> cases{
        {"an added entry", {}, {{"x", {1, 0}}}, {{"y", {5, 5}}}, {{"x", {1, 0}}, {"y", {5, 5}}}},
        {"an added entry the target holds already keeps its other field",
         {},
         {{"x", {1, 0}}},
         {{"x", {0, 7}}},
         {{"x", {1, 7}}}},
        {"a changed field", {{"x", {1, 2}}}, {{"x", {3, 2}}}, {{"x", {1, 9}}}, {{"x", {3, 9}}}},
        {"a removed entry", {{"x", {1, 2}}}, {}, {{"x", {1, 9}}, {"y", {4, 4}}}, {{"y", {4, 4}}}},
        {"an unchanged entry", {{"x", {1, 2}}}, {{"x", {1, 2}}}, {{"x", {8, 8}}}, {{"x", {8, 8}}}},
    };
    for (const auto& c : cases) {
        Map target = c.target;
        settings::put_changed_entries(target, c.before, c.now, put_pair);
        EXPECT_EQ(target, c.want) << c.name;
    }
}

// The list of fields names `a` only: a change of `b` is not lost, the whole record goes in.
TEST(ChangedFields, AFieldTheListMissesPutsTheWholeRecord) {
    struct Case {
        const char* name;
        Pair now, want;
    };
    const Pair before{1, 1};
    const std::vector<Case> cases{
        {"a listed field", {2, 1}, {2, 5}},
        {"a field the list misses", {1, 2}, {1, 2}},
        {"nothing changed", {1, 1}, {5, 5}},
    };
    for (const auto& c : cases) {
        Pair target{5, 5};
        settings::put_changed_record(
            target, before, c.now, [&](Pair& p) { settings::put_changed(p.a, before.a, c.now.a); });
        EXPECT_EQ(target, c.want) << c.name;
    }
}

}  // namespace
