// The root widget through the headless harness: sidebar pointer and keyboard, search, one
// pane at a time, narrow layout, structure-dirty handling, resource routing and the
// diagnostic snapshot; the sidebar's scroll position, the Tab order and the focus ring, and
// partial repaints of the scrolled sidebar.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <utility>

#include "backends/testing/process.hpp"
#include "crdt/document.h"
#include "sections/devices_sync/pane.h"
#include "sections/external_accounts/pane.h"
#include "sections/external_accounts/requests.h"
#include "sections/mouse_keyboard/pane.h"
#include "sections/region_formats/pane.h"
#include "settings/pane_factory.h"
#include "settings/settings_action.h"
#include "settings/settings_app.h"
#include "settings/sidebar.h"
#include "vyrn_rt/detached.h"
#include "vyrn_ui/testing/harness.h"
#include "vyrn_ui/widget/display.h"
#include "xvfb_test_env.h"

using settings::Section;
using settings::SettingsApp;
using vyrn_ui::Key;
using vyrn_ui::Widget;
using vyrn_ui::testing::Harness;

namespace {

// Keeps the tests away from the real settings document and account store.
class ShellApp : public ::testing::Test {
  protected:
    std::filesystem::path root;
    void SetUp() override {
        char tmpl[] = "/tmp/settings-shell-XXXXXX";
        root = ::mkdtemp(tmpl);
        ::setenv("HOME", root.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
        ::setenv("VYRN_DEVICE_STATE", (root / "device.json").c_str(), 1);
    }
    void TearDown() override {
        // A pane's platform call may still be writing under the temporary home (the simulated
        // device seeds its file on first use).
        vyrn_rt::wait_for_detached(std::chrono::seconds(10));
        std::filesystem::remove_all(root);
    }

    static SettingsApp& app(Harness& h) { return static_cast<SettingsApp&>(h.root()); }

    static void walk(Widget& w, const std::function<void(Widget&)>& visit) {
        visit(w);
        for (Widget* c : w.children_mut()) walk(*c, visit);
    }
    static int count_type(Harness& h, std::string_view type) {
        int n = 0;
        walk(h.root(), [&](Widget& w) { n += w.short_type_name() == type; });
        return n;
    }
    static std::vector<std::string> texts(Harness& h) {
        std::vector<std::string> out;
        walk(h.root(), [&](Widget& w) {
            if (auto* t = dynamic_cast<vyrn_ui::widget::Text*>(&w)) out.push_back(t->text());
        });
        return out;
    }
    static bool has_text(Harness& h, std::string_view text) {
        auto all = texts(h);
        return std::find(all.begin(), all.end(), text) != all.end();
    }
    static settings::SidebarRow* row(Harness& h, Section s) {
        settings::SidebarRow* found = nullptr;
        walk(h.root(), [&](Widget& w) {
            if (auto* r = dynamic_cast<settings::SidebarRow*>(&w); r && r->section() == s)
                found = r;
        });
        return found;
    }
    // The header of the sidebar group `s` starts, where the list names the group.
    static vyrn_ui::Rect header_of(Harness& h, Section s) {
        const settings::SidebarRow* r = row(h, s);
        return r && r->header() ? r->header()->get_rect() : vyrn_ui::Rect{};
    }
    static nlohmann::json snapshot(Harness& h) {
        return nlohmann::json::parse(*h.root().diagnostic_snapshot());
    }
    static std::unique_ptr<Harness> open(vyrn_ui::Size size = {1280, 800}) {
        auto h = std::make_unique<Harness>(std::make_unique<SettingsApp>(), size);
        h->settle();
        return h;
    }

    // Whether `r` lies wholly within `area` from top to bottom (what a scrolled list shows).
    static bool shown_in(const vyrn_ui::Rect& r, const vyrn_ui::Rect& area) {
        return r.y0 >= area.y0 && r.y1 <= area.y1 && r.height() > 0;
    }
    static vyrn_ui::Rect nav_area(Harness& h) { return app(h).shell()->nav()->get_rect(); }
    static std::string focused_id(Harness& h) {
        Widget* f = h.driver().focused();
        return f ? f->widget_id().value_or("?") : "";
    }
    static std::vector<uint8_t> pixels(Harness& h, const vyrn_ui::Rect& r) {
        vyrn_ui::Surface& s = h.surface();
        std::vector<uint8_t> out;
        for (int y = std::max(0, int(r.y0)); y < std::min(s.height(), int(r.y1)); ++y) {
            const uint8_t* line = s.pixels() + size_t(y) * size_t(s.stride());
            int x0 = std::max(0, int(r.x0)), x1 = std::min(s.width(), int(r.x1));
            if (x1 > x0) out.insert(out.end(), line + x0 * 4, line + x1 * 4);
        }
        return out;
    }
    // The largest difference of one colour channel; a step or two is anti-aliasing at the edge
    // of a clipped repaint.
    static int max_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        if (a.size() != b.size()) return 255;
        int worst = 0;
        for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
        return worst;
    }
};

TEST_F(ShellApp, BeforeTheFirstLayout) {
    SettingsApp a;
    EXPECT_TRUE(a.children().empty());
    EXPECT_FALSE(a.is_narrow());
    EXPECT_FALSE(a.needs_animation_frame());
    EXPECT_EQ(a.selected(), Section::Network);
    EXPECT_EQ(a.section_request().get(), Section::NONE);
    EXPECT_EQ(a.operation_types().size(), 17u);
    EXPECT_EQ(a.operation_types().front(), "settings.open-pane");
    EXPECT_EQ(a.operation_types().back(), "settings.agent-provider-operation");
    auto snap = nlohmann::json::parse(*a.diagnostic_snapshot());
    EXPECT_EQ(snap["ready"], false);
    EXPECT_EQ(snap["root_rect"], nlohmann::json({0.0, 0.0, 0.0, 0.0}));
    EXPECT_TRUE(snap["search_widget_text"].is_null());
    EXPECT_TRUE(snap["search_rect"].is_null());
    EXPECT_EQ(snap["sidebar_open"], false);
}

TEST_F(ShellApp, OpensOnNetworkWithOnePane) {
    auto h = open();
    auto net = h->find("Network");
    ASSERT_TRUE(net);
    EXPECT_TRUE(net->node.selected);
    EXPECT_EQ(net->node.role, vyrn_ui::AccessibilityRole::SidebarRow);
    EXPECT_EQ(net->node.default_action, "settings.section:network#open");
    EXPECT_EQ(count_type(*h, "SidebarRow"), 22);
    EXPECT_EQ(count_type(*h, "NetworkPane"), 1);
    for (auto caption :
         {"CONNECTIVITY", "DEVICES", "SYSTEM", "ACCOUNTS & PERMISSIONS", "MAINTENANCE"}) {
        EXPECT_TRUE(has_text(*h, caption)) << caption;
    }
    EXPECT_TRUE(has_text(*h, "Wi-Fi, wired connections, and VPN"));
}

TEST_F(ShellApp, ClickSwitchesThePane) {
    auto h = open();
    Widget* old_content = app(*h).shell()->content();
    auto sound = h->find("Sound");
    ASSERT_TRUE(sound);
    h->click(h->centre_of(*sound));
    h->settle();
    EXPECT_EQ(app(*h).selected(), Section::Sound);
    EXPECT_NE(app(*h).shell()->content(), old_content);
    EXPECT_EQ(count_type(*h, "AudioPane"), 1);
    EXPECT_TRUE(has_text(*h, "Output, input, volume, and system sounds"));
    EXPECT_TRUE(h->find("Sound")->node.selected);
    EXPECT_FALSE(h->find("Network")->node.selected);
    EXPECT_EQ(app(*h).section_request().get(), Section::NONE);

    // The row of the shown section: published again, nothing rebuilt.
    Widget* content = app(*h).shell()->content();
    h->click(h->centre_of(*h->find("Sound")));
    h->settle();
    EXPECT_EQ(app(*h).shell()->content(), content);
    EXPECT_EQ(app(*h).section_request().get(), Section::NONE);
}

TEST_F(ShellApp, PressThenLeaveDoesNotSelect) {
    auto h = open();
    auto power = h->find("Power");
    ASSERT_TRUE(power);
    auto p = h->centre_of(*power);
    h->move(p);
    h->press(p);
    EXPECT_TRUE(row(*h, Section::Power)->pressed());
    h->move({p.x + 600, p.y});
    h->release({p.x + 600, p.y});
    h->settle();
    EXPECT_EQ(app(*h).selected(), Section::Network);
    EXPECT_FALSE(row(*h, Section::Power)->pressed());
}

TEST_F(ShellApp, KeyboardEnterAndSpaceSelect) {
    auto h = open();
    h->driver().focus(row(*h, Section::Displays));
    h->key(Key::Enter);
    h->settle();
    EXPECT_EQ(app(*h).selected(), Section::Displays);
    // The selected row of the new column keeps the keyboard focus.
    ASSERT_TRUE(row(*h, Section::Displays)->is_focused());

    h->key(Key::Down);  // on to the next row
    h->settle();
    ASSERT_TRUE(row(*h, Section::MouseKeyboard)->is_focused());
    h->key(Key::Space);
    h->settle();
    EXPECT_EQ(app(*h).selected(), Section::MouseKeyboard);

    // Other keys do nothing; an unfocused row ignores Enter.
    h->key(Key::Character, {}, "a");
    h->settle();
    EXPECT_EQ(app(*h).selected(), Section::MouseKeyboard);
}

TEST_F(ShellApp, AccessibleDefaultActionSelects) {
    auto h = open();
    EXPECT_TRUE(row(*h, Section::About)->perform_action(vyrn_ui::AccessibilityAction::Default));
    EXPECT_FALSE(row(*h, Section::About)->perform_action(vyrn_ui::AccessibilityAction::Expand));
    h->settle();
    EXPECT_EQ(app(*h).selected(), Section::About);
    EXPECT_EQ(row(*h, Section::About)->get_state(), "active");
    EXPECT_EQ(row(*h, Section::Network)->get_state(), "inactive");
}

TEST_F(ShellApp, SearchNarrowsTheSidebarAndKeepsThePane) {
    auto h = open();
    Widget* content = app(*h).shell()->content();
    auto field = h->find("settings.search");
    ASSERT_TRUE(field);
    h->click(h->centre_of(*field));
    h->type("blue");
    h->settle();
    EXPECT_EQ(app(*h).search_query(), "blue");
    EXPECT_TRUE(has_text(*h, "RESULTS"));
    EXPECT_FALSE(has_text(*h, "CONNECTIVITY"));
    auto snap = snapshot(*h);
    EXPECT_EQ(snap["rendered_category_ids"], nlohmann::json({"bluetooth", "displays"}));
    EXPECT_EQ(snap["rendered_result_count"], 2);
    EXPECT_EQ(snap["search_widget_text"], "blue");
    EXPECT_EQ(snap["search_caret_byte"], 4);
    EXPECT_EQ(snap["search_focused"], true);
    EXPECT_EQ(app(*h).shell()->content(), content);  // the pane was not rebuilt

    app(*h).search_text().publish("  Qwxz Vj ");
    h->settle();
    EXPECT_EQ(count_type(*h, "SidebarRow"), 0);
    EXPECT_TRUE(has_text(*h, "No settings match \u201CQwxz Vj\u201D"));

    app(*h).search_text().publish("   ");  // blank: the groups come back
    h->settle();
    EXPECT_EQ(count_type(*h, "SidebarRow"), 22);
    EXPECT_FALSE(has_text(*h, "RESULTS"));
    EXPECT_EQ(app(*h).shell()->content(), content);
}

TEST_F(ShellApp, TypingAndEditingInTheField) {
    auto h = open();
    h->click(h->centre_of(*h->find("settings.search")));
    h->type("sound");
    h->key(Key::Backspace);
    h->settle();
    EXPECT_EQ(app(*h).search_query(), "soun");
    h->key(Key::Backspace);
    h->key(Key::Backspace);
    h->key(Key::Backspace);
    h->key(Key::Backspace);
    h->settle();
    EXPECT_EQ(app(*h).search_query(), "");
    EXPECT_EQ(count_type(*h, "SidebarRow"), 22);
}

TEST_F(ShellApp, NarrowLayout) {
    auto h = open({700, 800});
    EXPECT_TRUE(app(*h).is_narrow());
    auto snap = snapshot(*h);
    EXPECT_EQ(snap["narrow"], true);
    EXPECT_EQ(snap["sidebar_open"], false);
    // Open the navigation with the menu button, choose a section: it closes again.
    h->click({12 + 18, 8 + 18});
    h->settle();
    EXPECT_EQ(snapshot(*h)["sidebar_open"], true);
    h->click(h->centre_of(*h->find("Storage")));
    h->settle();
    EXPECT_EQ(app(*h).selected(), Section::Storage);
    EXPECT_EQ(snapshot(*h)["sidebar_open"], false);
}

TEST_F(ShellApp, StructureDirtyAndScaleChange) {
    auto h = open();
    SettingsApp& a = app(*h);
    EXPECT_FALSE(a.take_structure_dirty());
    a.select_section(Section::Printers);
    EXPECT_TRUE(a.take_structure_dirty());
    EXPECT_FALSE(a.take_structure_dirty());
    a.select_section(Section::Printers);
    EXPECT_FALSE(a.take_structure_dirty());
    h->settle();

    // The window's scale follows the appearance settings.
    Widget* content = a.shell()->content();
    crdt::Document doc;
    h->driver().set_document(&doc);
    ASSERT_TRUE(settings::apply_settings_action(
                    settings::SetSetting{"appearance.ui_scale", std::string("150%")}, doc)
                    .has_value());
    h->settle();
    EXPECT_EQ(a.ui_scale(), 1.5f);
    EXPECT_NE(a.shell()->content(), content);
    EXPECT_EQ(a.selected(), Section::Printers);
}

TEST_F(ShellApp, FactoryHandsEachPaneItsCells) {
    SettingsApp a;
    // Mouse & Keyboard has its own pane.
    a.select_section(Section::MouseKeyboard);
    {
        auto mk = a.build_pane();
        bool own = false;
        walk(*mk, [&](Widget& w) {
            own = own || dynamic_cast<settings::sections::mouse_keyboard::MouseKeyboardPane*>(&w) !=
                             nullptr;
        });
        EXPECT_TRUE(own);
    }
    // Devices & Sync has its own pane, holding the shell's inbox and the status.
    a.select_section(Section::DevicesSync);
    {
        auto content = a.build_pane();
        settings::sections::devices_sync::DeviceMeshPane* mesh = nullptr;
        walk(*content, [&](Widget& w) {
            if (auto* p = dynamic_cast<settings::sections::devices_sync::DeviceMeshPane*>(&w))
                mesh = p;
        });
        ASSERT_NE(mesh, nullptr);
        EXPECT_TRUE(mesh->model().inbox_attached());
        EXPECT_TRUE(mesh->model().status_attached());
    }
    // External Accounts has its own pane, sharing the shell's request cell and prober.
    a.select_section(Section::ExternalAccounts);
    {
        auto content = a.build_pane();
        settings::sections::external_accounts::AccountsPane* accounts = nullptr;
        walk(*content, [&](Widget& w) {
            if (auto* p = dynamic_cast<settings::sections::external_accounts::AccountsPane*>(&w))
                accounts = p;
        });
        ASSERT_NE(accounts, nullptr);
        EXPECT_TRUE(accounts->model().request_cell().same_cell(
            settings::sections::external_accounts::account_cells(a).request));
        EXPECT_EQ(accounts->model().prober(), a.account_prober());
    }
    // Region & Formats has its own pane, handed the content width when there is a shell.
    a.select_section(Section::RegionFormats);
    auto content = a.build_pane();
    settings::sections::region_formats::RegionPane* region = nullptr;
    walk(*content, [&](Widget& w) {
        if (auto* p = dynamic_cast<settings::sections::region_formats::RegionPane*>(&w)) region = p;
    });
    ASSERT_NE(region, nullptr);
    EXPECT_FALSE(region->stacked());  // no shell yet: labels beside the controls
    EXPECT_EQ(settings::region_available_width(264.0, 1064.0), 728.0f);
    EXPECT_EQ(settings::region_available_width(264.0, 300.0), 0.0f);
    EXPECT_FALSE(settings::region_available_width(264.0, 264.0));
}

// On a wide window a pane with few cards and one with many keep the same reading column (less
// the column's padding on both sides), so no label sits far from its control.
TEST_F(ShellApp, WidthLimitedColumns) {
    auto h = open({1600, 900});
    SettingsApp& a = app(*h);
    for (auto [section, pane] : {std::pair{Section::ExternalAccounts, "AccountsPane"},
                                 std::pair{Section::Network, "NetworkPane"}}) {
        a.select_section(section);
        h->settle();
        double width = 0;
        walk(*a.shell()->content(), [&](Widget& w) {
            if (w.short_type_name() == pane) width = w.get_rect().width();
        });
        EXPECT_GT(width, 0.0) << pane;
        EXPECT_LE(width, settings::pane_max_width(section) - 48.0) << pane;
    }
}

TEST_F(ShellApp, ResourceRouting) {
    using R = std::pair<std::string_view, std::optional<Section>>;
    for (auto [id, want] : {R{"settings.section:sound", Section::Sound},
                            R{"settings.section:default-apps", Section::DefaultApps},
                            R{"settings.audio-playback:anything", Section::Sound},
                            R{"settings.audio-playback:", Section::Sound},
                            R{"settings.print-job:7", Section::Printers},
                            R{"settings.agent-model-recommendation:x", Section::AgentModels},
                            R{"settings.device-mesh-workspace:3", Section::DevicesSync},
                            R{"settings.section:nowhere", std::nullopt},
                            R{"settings.unknown:1", std::nullopt}, R{"", std::nullopt}}) {
        EXPECT_EQ(SettingsApp::section_for_resource_id(id), want) << id;
    }
    SettingsApp a;
    vyrn_ui::SyncContext ctx;
    auto root = a.resource_by_id(ctx, "settings.root");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->title(), "Settings");
    ASSERT_EQ(root->children().size(), 22u);
    EXPECT_EQ(root->children()[0].id(), "settings.section:network");
    auto sound = a.resource_by_id(ctx, "settings.section:sound");
    ASSERT_TRUE(sound);
    EXPECT_EQ(sound->id(), "settings.section:sound");
    EXPECT_FALSE(a.resource_by_id(ctx, "settings.nothing"));
    EXPECT_EQ(a.search_providers().size(), 1u);
}

TEST_F(ShellApp, OpenPaneRequest) {
    SettingsApp a;
    vyrn_ui::ResourceOperationRequest req;
    req.effect = 2;
    req.operation_type = "settings.open-pane";
    req.payload = "\"time_date\"";
    EXPECT_EQ(a.execute_resource_operation(req), true);
    EXPECT_EQ(a.selected(), Section::TimeDate);
    req.payload = "\"gone\"";
    EXPECT_EQ(a.execute_resource_operation(req).error(), "Settings pane is no longer available");
    req.payload = "not json";
    EXPECT_FALSE(a.execute_resource_operation(req).has_value());
    EXPECT_EQ(a.selected(), Section::TimeDate);
}

TEST_F(ShellApp, SnapshotKeysInOrder) {
    auto h = open();
    auto snap = nlohmann::ordered_json::parse(*h->root().diagnostic_snapshot());
    std::vector<std::string> keys;
    for (auto& [k, v] : snap.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"app",
                                              "search_id",
                                              "ready",
                                              "local_search_text",
                                              "synchronized_search_query",
                                              "search_widget_text",
                                              "search_caret_byte",
                                              "search_focused",
                                              "search_rect",
                                              "root_rect",
                                              "selected_category",
                                              "rendered_result_count",
                                              "rendered_category_ids",
                                              "narrow",
                                              "sidebar_open",
                                              "document_root",
                                              "document_actor",
                                              "document_witness_kind",
                                              "effective_document_heads",
                                              "original_pending_ops"}));
    EXPECT_EQ(snap["ready"], true);
    EXPECT_EQ(snap["selected_category"], "network");
    EXPECT_EQ(snap["rendered_result_count"], 22);
    EXPECT_EQ(snap["root_rect"], nlohmann::ordered_json({0.0, 0.0, 1280.0, 800.0}));
    EXPECT_EQ(snap["sidebar_open"], true);
}

TEST_F(ShellApp, SnapshotReadsTheDocumentWithoutChangingIt) {
    crdt::Document doc;
    ASSERT_TRUE(doc.put(crdt::ROOT, "audio.volume", 0.5));
    auto h = std::make_unique<Harness>(std::make_unique<SettingsApp>());
    h->driver().set_document(&doc);
    h->settle();
    auto heads_before = doc.heads();
    auto snap = snapshot(*h);
    ASSERT_EQ(snap["effective_document_heads"].size(), 1u);
    EXPECT_EQ(snap["effective_document_heads"][0], crdt::hash_hex(heads_before[0]));
    EXPECT_EQ(snap["document_actor"].get<std::string>().size(), doc.actor().size() * 2);
    EXPECT_EQ(doc.heads(), heads_before);
}

// A row chosen below the fold: the list keeps its place, so the next click lands where the
// person aims; a section chosen from outside scrolls its row into view.
TEST_F(ShellApp, ChosenRowStaysInView) {
    auto h = open({1280, 400});
    vyrn_ui::Rect nav = nav_area(*h);
    auto region = h->find("Region & Formats");
    ASSERT_TRUE(region);
    ASSERT_FALSE(shown_in(region->rect, nav));
    h->wheel({nav.x0 + 100, nav.y0 + 100}, region->rect.y1 - nav.y1 + 60);
    h->settle();
    auto users = h->find("Users");
    region = h->find("Region & Formats");
    ASSERT_TRUE(shown_in(users->rect, nav) && shown_in(region->rect, nav));

    vyrn_ui::Point next = h->centre_of(*region);
    h->click(h->centre_of(*users));
    h->settle();
    EXPECT_EQ(app(*h).selected(), Section::Users);
    EXPECT_TRUE(shown_in(h->find("Users")->rect, nav));
    EXPECT_EQ(h->find("Region & Formats")->rect, region->rect);
    h->click(next);
    h->settle();
    EXPECT_EQ(app(*h).selected(), Section::RegionFormats);

    for (auto [id, section] : {std::pair{"network", Section(Section::Network)},
                               std::pair{"about", Section(Section::About)}}) {
        vyrn_ui::ResourceOperationRequest req;
        req.effect = 2;
        req.operation_type = "settings.open-pane";
        req.payload = std::string("\"") + id + "\"";
        ASSERT_EQ(app(*h).execute_resource_operation(req), true);
        h->settle();
        EXPECT_EQ(app(*h).selected(), section);
        EXPECT_TRUE(shown_in(h->find(section.title())->rect, nav)) << id;
        // A group's first row brought into view from below shows the group's header above it.
        if (section == Section::Network) {
            EXPECT_TRUE(shown_in(header_of(*h, section), nav));
        }
    }
}

// The sidebar is one Tab stop between the search field and the pane: the selected (or
// focused) row; the arrow keys move within it and every row they reach is shown.
TEST_F(ShellApp, SidebarIsOneTabStop) {
    auto h = open({1280, 400});
    app(*h).select_section(Section::Appearance);  // a pane with controls to Tab into
    h->settle();
    Widget* field = app(*h).shell()->search();
    h->click(h->centre_of(*h->find("settings.search")));
    auto press = [&](Key k, vyrn_ui::Modifiers m = {}) {
        h->key(k, m);
        h->settle();
        return focused_id(*h);
    };
    EXPECT_EQ(press(Key::Tab), "Appearance");  // not the list around the rows
    EXPECT_EQ(press(Key::Down), "Accessibility");
    EXPECT_EQ(press(Key::End), "About");
    EXPECT_TRUE(shown_in(row(*h, Section::About)->get_rect(), nav_area(*h)));
    EXPECT_EQ(press(Key::Home), "Network");
    EXPECT_TRUE(shown_in(row(*h, Section::Network)->get_rect(), nav_area(*h)));
    // The first group's header comes back with its first row, not half under the field.
    EXPECT_TRUE(shown_in(header_of(*h, Section::Network), nav_area(*h)));
    EXPECT_EQ(press(Key::Up), "settings.search");
    EXPECT_EQ(press(Key::Down), "Network");

    // Tab leaves for the pane; back with Shift+Tab, the column's stop is the selected row.
    Widget* content = app(*h).shell()->content();
    auto in_content = [&](Widget* w) {
        bool found = false;
        walk(*content, [&](Widget& c) { found = found || &c == w; });
        return found;
    };
    press(Key::Tab);
    ASSERT_TRUE(in_content(h->driver().focused()));
    EXPECT_EQ(press(Key::Tab, {true}), "Appearance");
    EXPECT_EQ(press(Key::Tab, {true}), "settings.search");

    // Onwards through the pane: each stop is a control of the pane, scrolled into view, until
    // the order comes round to the search field.
    press(Key::Tab);
    int stops = 0;
    while (press(Key::Tab) != "settings.search" && stops < 40) {
        Widget* f = h->driver().focused();
        ASSERT_TRUE(f && in_content(f)) << focused_id(*h);
        EXPECT_TRUE(shown_in(f->get_rect(), content->get_rect())) << focused_id(*h);
        ++stops;
    }
    EXPECT_GT(stops, 0);
    EXPECT_TRUE(field->is_focused());
}

// Escape clears the search and keeps the field focused; Enter opens the first result; Down
// goes on to the first result row.
TEST_F(ShellApp, SearchFieldKeys) {
    auto h = open();
    Widget* field = app(*h).shell()->search();
    h->click(h->centre_of(*h->find("settings.search")));
    struct Case {
        const char* query;
        std::optional<Section> opens;
    };
    // Enter opens the section whose title fits the text best, though sections listed earlier
    // match it by their keywords ("devices" is one of Bluetooth's); else the first listed.
    for (auto c : {Case{"blue", Section::Bluetooth}, Case{"Devices & Sync", Section::DevicesSync},
                   Case{"devices", Section::DevicesSync}, Case{"  time & DATE ", Section::TimeDate},
                   Case{"cups", Section::Printers}, Case{"qwxz", std::nullopt}}) {
        SCOPED_TRACE(c.query);
        Section before = app(*h).selected();
        h->type(c.query);
        h->key(Key::Enter);
        h->settle();
        EXPECT_EQ(app(*h).selected(), c.opens.value_or(before));
        EXPECT_EQ(app(*h).search_query(), c.query);
        EXPECT_TRUE(field->is_focused());

        h->key(Key::Escape);
        h->settle();
        EXPECT_EQ(app(*h).search_query(), "");
        EXPECT_EQ(snapshot(*h)["search_widget_text"], "");
        EXPECT_EQ(count_type(*h, "SidebarRow"), 22);
        EXPECT_TRUE(field->is_focused());
    }
    // In an empty field Escape changes nothing.
    h->key(Key::Escape);
    h->settle();
    EXPECT_EQ(app(*h).selected(), Section::Printers);
    EXPECT_TRUE(field->is_focused());

    h->type("blue");
    h->settle();
    h->key(Key::Down);
    h->settle();
    EXPECT_TRUE(row(*h, Section::Bluetooth)->is_focused());
}

// The ring shows after keyboard navigation and not after a click, which still moves the focus.
TEST_F(ShellApp, FocusRingShowsForTheKeyboardOnly) {
    auto h = open();
    vyrn_ui::Rect net = row(*h, Section::Network)->get_rect();
    vyrn_ui::Point away{900, 400};
    h->move(away);
    h->settle();
    auto plain = pixels(*h, net);

    h->click(h->centre_of(*h->find("settings.search")));
    h->key(Key::Tab);
    h->settle();
    ASSERT_TRUE(row(*h, Section::Network)->is_focused());
    EXPECT_GT(max_difference(pixels(*h, net), plain), 40);

    h->click({(net.x0 + net.x1) / 2, (net.y0 + net.y1) / 2});
    h->move(away);
    h->settle();
    ASSERT_TRUE(row(*h, Section::Network)->is_focused());
    EXPECT_LE(max_difference(pixels(*h, net), plain), 2);
}

// Each frame of a scrolled sidebar paints what a full repaint paints: the rows and the bar
// move together when the wheel, a reveal for the focus or a selection moves the list.
TEST_F(ShellApp, PartialRepaintsOfTheSidebarMatchAFullRepaint) {
    auto h = open({1280, 400});
    vyrn_ui::Rect nav = nav_area(*h);
    // The sidebar's whole column (search field, list and bar), not the pane: the open page
    // reads the system in the background, and its answer may arrive between the two frames
    // compared.
    vyrn_ui::Rect column{0, 0, app(*h).shell()->content()->get_rect().x0, 400};
    auto check = [&](const char* step, vyrn_ui::Rect area) {
        h->frame();
        auto partial = pixels(*h, area);
        h->frame(true);
        EXPECT_LE(max_difference(partial, pixels(*h, area)), 2) << step;
    };
    h->wheel({nav.x0 + 100, nav.y0 + 100}, 300);
    check("wheel", column);
    h->move({nav.x1 - 6, nav.y0 + 100});
    check("pointer on the bar", column);
    h->move({nav.x0 + 100, nav.y0 + 100});
    check("pointer off the bar", column);
    h->click(h->centre_of(*h->find("settings.search")));
    check("search field", column);
    for (Key k : {Key::Tab, Key::End, Key::Home, Key::Down, Key::End, Key::Up, Key::Up}) {
        h->key(k);
        check("key", column);
    }
    h->key(Key::Enter);
    check("selection", nav);
    h->frame();
    check("after the selection", nav);
}

// With no display answering, the program ends with a sentence saying so: SDL would otherwise
// fall back to drawing off screen, a window nobody sees and a program nobody can close.
TEST_F(ShellApp, TheExecutableEndsWithAClearMessageWhenNoDisplayAnswers) {
    const auto exe = xvfb_test::settings_executable();
    if (!std::filesystem::exists(exe))
        GTEST_SKIP() << "vyrn-settings is not built beside the tests";
    int unused = 900;
    while (unused < 1000 && std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(unused)))
        ++unused;
    auto env = backends::testing::environment_without(
        {"DISPLAY", "WAYLAND_DISPLAY", "VYRN_UI_HEADLESS", "VYRN_UI_SCREENSHOT", "SDL_VIDEODRIVER",
         "DBUS_SESSION_BUS_ADDRESS"},
        // No bus: with a display named and no bus address, libdbus would launch one of its own.
        {"DISPLAY=:" + std::to_string(unused), "XDG_RUNTIME_DIR=" + root.string(),
         "DBUS_SESSION_BUS_ADDRESS=disabled:"});
    auto r = backends::testing::run_bounded(env, {exe.string()}, std::chrono::seconds(60));
    ASSERT_FALSE(r.timed_out) << "the program kept running without a display";
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(
        r.err.find("so.vyrn.settings: cannot open a window: no display answered (set DISPLAY"),
        std::string::npos)
        << r.err;
}

TEST(ShellSidebarRow, MeasureLimits) {
    EXPECT_EQ(settings::SidebarRow::title_limit(100.0), 28.0);
    EXPECT_EQ(settings::SidebarRow::title_limit(50.0), 0.0);
    EXPECT_EQ(settings::SidebarRow::title_limit(std::nullopt), 184.0);
    vyrn_ui::TextRenderer text;
    settings::SidebarRow r(Section::Network, false, settings::SectionRequestCell(Section::NONE));
    auto indefinite = vyrn_ui::layout::AvailableSpace::max_content();
    auto s = r.measure_for(text, std::nullopt, std::nullopt, indefinite);
    EXPECT_EQ(s.width, 0.0);
    EXPECT_GE(s.height, 40.0);
    EXPECT_EQ(r.measure_for(text, 240.0, 12.0, indefinite).height, 12.0);
    EXPECT_EQ(r.measure_for(text, 240.0, std::nullopt, indefinite).width, 240.0);
}

}  // namespace

namespace {

// Renders the four looks of the window (wide and narrow, with and without a query). The PNGs
// go to $VYRN_SHOTS_DIR when set (see the README), else to a temporary directory.
TEST_F(ShellApp, Screenshots) {
    const std::filesystem::path dir = window_test::shots_dir().value_or(root / "shots");
    std::filesystem::create_directories(dir);
    for (auto [name, size] : {std::pair{"wide", vyrn_ui::Size{1280, 800}},
                              std::pair{"narrow", vyrn_ui::Size{700, 800}}}) {
        auto h = open(size);
        app(*h).select_section(Section::Sound);
        h->settle();
        std::string error;
        ASSERT_TRUE(h->screenshot((dir / (std::string(name) + ".png")).string(), &error)) << error;
        if (std::string_view(name) == "narrow") {
            h->click({30, 26});  // the menu button opens the navigation over the content
            h->settle();
            ASSERT_TRUE(h->screenshot((dir / "narrow-open.png").string(), &error)) << error;
        }
        auto field = h->find("settings.search");
        ASSERT_TRUE(field);
        h->click(h->centre_of(*field));
        h->type("light");
        h->settle();
        ASSERT_TRUE(h->screenshot((dir / (std::string(name) + "-search.png")).string(), &error))
            << error;
        app(*h).search_text().publish("qwxz");
        h->settle();
        ASSERT_TRUE(h->screenshot((dir / (std::string(name) + "-nomatch.png")).string(), &error))
            << error;
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "wide-search.png"));
}

}  // namespace
