// Section table facts callers rely on, the section search test, and the search catalogue.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "settings/search.h"
#include "settings/sections.h"

using settings::Section;
using settings::SidebarGroup;

namespace {

std::vector<std::string> ids_matching(std::string_view q) {
    std::vector<std::string> out;
    for (Section s : Section::SIDEBAR_ORDER) {
        if (s.matches(q)) out.emplace_back(s.id());
    }
    return out;
}

TEST(ShellSections, TableIsComplete) {
    std::set<std::string_view> ids;
    std::set<uint8_t> values;
    size_t keywords = 0;
    for (Section s : Section::SIDEBAR_ORDER) {
        ids.insert(s.id());
        values.insert(s.value());
        keywords += s.keywords().size();
        for (auto k : s.keywords()) {
            EXPECT_TRUE(std::none_of(k.begin(), k.end(), [](char c) {
                return c >= 'A' && c <= 'Z';
            })) << k;
        }
        EXPECT_FALSE(s.title().empty());
        EXPECT_FALSE(s.description().empty());
    }
    EXPECT_EQ(ids.size(), 22u);
    EXPECT_EQ(values.size(), 22u);  // every section exactly once in the sidebar order
    EXPECT_EQ(keywords, 219u);
    EXPECT_EQ(Section(Section::DefaultApps).id(), "default-apps");
    EXPECT_EQ(Section(Section::Permissions).title(), "Device Privacy & Security");
    EXPECT_EQ(Section(Section::DevicesSync).icon(), Section(Section::ExternalAccounts).icon());
    EXPECT_FALSE(Section::from_value(22));
    EXPECT_FALSE(Section::from_value(Section::NONE));
}

TEST(ShellSections, GroupsInSidebarOrder) {
    std::vector<std::vector<std::string>> groups(SidebarGroup::COUNT);
    for (Section s : Section::SIDEBAR_ORDER) groups[s.group().value()].emplace_back(s.id());
    EXPECT_EQ(groups[0], (std::vector<std::string>{"network", "bluetooth"}));
    EXPECT_EQ(groups[1],
              (std::vector<std::string>{"devices_sync", "sound", "displays", "mouse_keyboard",
                                        "keyboard_shortcuts", "printers"}));
    EXPECT_EQ(groups[2], (std::vector<std::string>{"appearance", "accessibility", "notifications",
                                                   "default-apps", "storage", "power", "time_date",
                                                   "users", "region_formats"}));
    EXPECT_EQ(groups[3],
              (std::vector<std::string>{"external_accounts", "agent_models", "permissions"}));
    EXPECT_EQ(groups[4], (std::vector<std::string>{"updates", "about"}));
    EXPECT_EQ(SidebarGroup(SidebarGroup::AccountsPermissions).label(), "Accounts & Permissions");
}

TEST(ShellSections, FromIdIsExact) {
    EXPECT_EQ(Section::from_id("devices_sync"), Section(Section::DevicesSync));
    EXPECT_EQ(Section::from_id("default-apps"), Section(Section::DefaultApps));
    for (std::string_view bad : {"Devices_Sync", " devices_sync", "default_apps", "", "network "}) {
        EXPECT_FALSE(Section::from_id(bad)) << bad;
    }
}

TEST(ShellSections, Matches) {
    EXPECT_EQ(ids_matching("").size(), 22u);
    EXPECT_EQ(ids_matching("   ").size(), 22u);
    EXPECT_EQ(ids_matching("\u00A0\u3000\t").size(), 22u);  // Unicode spaces trim too
    EXPECT_TRUE(Section(Section::Network).matches("WI-FI"));
    EXPECT_TRUE(Section(Section::Network).matches("  Ethernet  "));
    // A query containing a keyword selects the section: "mouse" inside "bluetooth mouse".
    EXPECT_EQ(ids_matching("bluetooth mouse"), (std::vector<std::string>{"bluetooth"}));
    // "ai" is a keyword of Agent Models, so anything with those letters finds it.
    EXPECT_EQ(ids_matching("mail"),
              (std::vector<std::string>{"default-apps", "external_accounts", "agent_models"}));
    EXPECT_TRUE(ids_matching("zzzz-no-such").empty());
    // Only ASCII letters are lower-cased: the upper-case "É" does not find a lower-case "é".
    EXPECT_TRUE(ids_matching("CAF\u00C9ZZ").empty());
    EXPECT_TRUE(Section(Section::Permissions).matches("THIS DEVICE'S PRIVACY"));
    // Short keywords inside longer words count: "os" of About is in "crossing".
    EXPECT_EQ(ids_matching("crossing"), (std::vector<std::string>{"about"}));
}

TEST(ShellSearchCatalog, EntriesInSidebarOrder) {
    EXPECT_EQ(settings::section_search_text(Section::Network),
              "Network Wi-Fi, wired connections, and VPN wifi wi-fi wired ethernet vpn wireguard "
              "proxy internet connection");
    EXPECT_TRUE(
        settings::section_search_text(Section::DefaultApps)
            .starts_with("Apps & Files Your preferred apps for links and file types default app"));
    auto catalog = settings::build_search_catalog();
    EXPECT_EQ(catalog.stats().entries, 22u);
    auto all = catalog.query_page("", 0, 100, 100);
    ASSERT_EQ(all.hits.size(), 22u);
    EXPECT_EQ(all.hits.front().title, "Network");
    EXPECT_EQ(all.hits.back().title, "About");
    EXPECT_EQ(all.hits.front().group, "Personal Settings");
    EXPECT_EQ(all.hits.front().resource_id, "settings.section:network");
    EXPECT_EQ(all.hits.front().action_id, "open");

    auto hits = settings::SettingsSearchProvider(catalog).search("bluetooth");
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits.front().title, "Bluetooth");  // a title hit ranks first
}

TEST(ShellSearchCatalog, ProviderCapsAndPages) {
    vyrn_ui::SearchCatalog big("Personal Settings");
    for (int i = 0; i < 300; ++i) {
        big.add("g", "Item " + std::to_string(i), "common words",
                {"r:" + std::to_string(i), "open"}, 0);
    }
    settings::SettingsSearchProvider provider(big);
    EXPECT_EQ(provider.name(), "Personal Settings");
    EXPECT_EQ(provider.stats()->entries, 300u);
    EXPECT_EQ(provider.search_limited("common", 1000).size(), 256u);
    EXPECT_EQ(provider.search("common").size(), 256u);
    EXPECT_EQ(provider.search_limited("common", 3).size(), 3u);

    // Paging passes the caller's numbers through: 300 matches, limit 250, pages of 100.
    auto p1 = provider.query_page("common", 0, 100, 250);
    EXPECT_EQ(p1.total, 250u);
    ASSERT_EQ(p1.hits.size(), 100u);
    ASSERT_TRUE(p1.next);
    EXPECT_EQ(p1.next->offset, 100u);
    auto p3 = provider.query_page("common", 200, 100, 250);
    EXPECT_EQ(p3.hits.size(), 50u);
    EXPECT_FALSE(p3.next);
    EXPECT_EQ(p3.hits.front().title, "Item 200");  // equal scores keep the order of addition
    EXPECT_TRUE(provider.query_page("common", 400, 100, 250).hits.empty());

    EXPECT_TRUE(provider.cursor_is_current(*p1.next));
    big.add("g", "late", "text", {"r:late", "open"}, 0);  // a copy shares the index
    EXPECT_FALSE(provider.cursor_is_current(*p1.next));
    EXPECT_FALSE(settings::SettingsSearchProvider(settings::build_search_catalog())
                     .cursor_is_current(*p1.next));
}

TEST(ShellSearchCatalog, EveryWordMustOccur) {
    auto catalog = settings::build_search_catalog();
    auto hits = catalog.query_page("night light", 0, 256, 256).hits;
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].title, "Displays");
    EXPECT_TRUE(catalog.query_page("night zebra", 0, 256, 256).hits.empty());
}

TEST(ShellSearchCatalog, ResolveOnlyOpenOfKnownSections) {
    settings::SettingsSearchProvider provider(settings::build_search_catalog());
    vyrn_ui::SearchHit hit;
    hit.resource_id = "settings.section:network";
    hit.action_id = "open";
    auto r = provider.resolve(hit);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->id(), "settings.section:network");
    hit.action_id = "close";
    EXPECT_FALSE(provider.resolve(hit));
    hit.resource_id = "settings.section:nowhere";
    hit.action_id = "open";
    EXPECT_FALSE(provider.resolve(hit));
}

}  // namespace
