// The Region & Formats section: its settings alone (what each text under a key reads back as,
// and what is saved), the preview, the row form by width, and the pane through the window.
#include "sections/region_formats/pane.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pane_test_env.h"
#include "settings/control_document.h"
#include "settings/entry.h"
#include "settings/prefs/labels.h"
#include "settings/prefs/locale.h"
#include "settings/settings_action.h"
#include "vyrn_ui/frame.h"
#include "vyrn_ui/testing/harness.h"
#include "vyrn_ui/widget/dropdown.h"
#include "xvfb_test_env.h"

namespace {

using namespace settings;
using namespace settings::sections::region_formats;
using settings::sections::state_key_of;
using vyrn_ui::AccessibilityRole;
using vyrn_ui::Key;
using vyrn_ui::Widget;
using vyrn_ui::testing::Window;

class RegionPaneTest : public pane_test::PaneEnv {};

// A text the handler writes under a key (another program's invoke, or the pane's own choice
// published) reads back by the section's rules; each row starts from what the rows before it
// left, and what the pane holds is what is stored.
TEST_F(RegionPaneTest, WhatEachTextReadsBackAs) {
    auto pane = RegionPane::new_();
    sync(*pane);
    sync(*pane);
    EXPECT_EQ(text(kCurrencyKey), "USD");
    EXPECT_EQ(text(kDateFormatKey), "ISO (2023-03-15)");
    EXPECT_FALSE(std::filesystem::exists(settings_file())) << "opening writes nothing";

    struct Row {
        std::string_view key;
        const char* text;
        std::function<bool(const Locale&)> holds;
        bool saved;
    };
    const std::vector<Row> rows{
        {kCurrencyKey, "EUR", [](auto& l) { return l.currency == CurrencyCode::EUR; }, true},
        // The code in any case.
        {kCurrencyKey, "chf", [](auto& l) { return l.currency == CurrencyCode::CHF; }, true},
        // Not a code: shown, neither adopted nor saved.
        {kCurrencyKey, "XYZ", [](auto& l) { return l.currency == CurrencyCode::CHF; }, false},
        {kTimeFormatKey, "12-hour (2:05 PM)",
         [](auto& l) { return l.time_format == TimeFormat::H12; }, true},
        // The other fields take their exact labels only.
        {kTimeFormatKey, "24-hour", [](auto& l) { return l.time_format == TimeFormat::H12; },
         false},
        {kDateFormatKey, "Long (15 Mar 2023)",
         [](auto& l) { return l.date_format == DateFormat::Long; }, true},
        {kDateFormatKey, "ISO", [](auto& l) { return l.date_format == DateFormat::Long; }, false},
        {kMeasurementKey, "Imperial (°F, mi, lb)",
         [](auto& l) { return l.measurement == MeasurementSystem::Imperial; }, true},
        {kNumberStyleKey, "1.234.567,89",
         [](auto& l) { return l.number_style == NumberStyle::DecimalComma; }, true},
        {kFirstDayKey, "sunday",
         [](auto& l) { return l.first_day_of_week == FirstDayOfWeek::Monday; }, false},
        {kFirstDayKey, "Saturday",
         [](auto& l) { return l.first_day_of_week == FirstDayOfWeek::Saturday; }, true},
    };
    for (const Row& r : rows) {
        const std::string before = stored_text();
        handler_writes(r.key, std::string(r.text));
        sync(*pane);
        sync(*pane);
        EXPECT_TRUE(r.holds(pane->locale())) << r.key << " = " << r.text;
        EXPECT_EQ(load_locale(), pane->locale()) << r.key << " = " << r.text;
        EXPECT_EQ(stored_text() != before, r.saved) << r.key << " = " << r.text;
        // The dropdown shows the text, adopted or not.
        EXPECT_EQ(text(state_key_of(r.key)), r.text);
    }
    // Other members of the settings document are kept.
    auto doc_json = settings_json();
    doc_json["audio"] = {{"volume", 0.5}};
    std::ofstream(settings_file()) << doc_json.dump(2);
    handler_writes(kCurrencyKey, std::string("GBP"));
    sync(*pane);
    EXPECT_EQ(settings_json()["audio"]["volume"], 0.5);
    EXPECT_EQ(settings_json()["locale"]["currency"], "GBP");
}

// Another writer of the locale (Time & Date sets the hour cycle) changed the file after the pane
// read it: a change made here writes only its own field and keeps the other's.
TEST_F(RegionPaneTest, AFieldWrittenBesideThePaneIsKept) {
    auto pane = RegionPane::new_();
    sync(*pane);
    Locale other = load_locale();
    other.time_format = TimeFormat::H12;
    ASSERT_TRUE(save_locale(other).has_value());
    handler_writes(kCurrencyKey, std::string("EUR"));
    sync(*pane);
    EXPECT_EQ(load_locale().currency, CurrencyCode::EUR);
    EXPECT_EQ(load_locale().time_format, TimeFormat::H12);
}

TEST_F(RegionPaneTest, PreviewTexts) {
    EXPECT_EQ(amount_example(NumberStyle::DecimalComma, CurrencyCode::EUR), "€1.234.567,89");
    EXPECT_EQ(amount_example(NumberStyle::DecimalPoint, CurrencyCode::CHF), "CHF1,234,567.89");
    EXPECT_EQ(amount_example(NumberStyle::DecimalPoint, CurrencyCode::INR), "₹1,234,567.89");

    Locale l;
    l.currency = CurrencyCode::JPY;
    l.date_format = DateFormat::EU;
    l.time_format = TimeFormat::H12;
    l.measurement = MeasurementSystem::Imperial;
    l.first_day_of_week = FirstDayOfWeek::Sunday;
    ASSERT_TRUE(save_locale(l).has_value());
    vyrn_ui::testing::Harness h(RegionPane::new_());
    h.settle();
    for (const char* shown : {"¥1,234,567.89", "15/03/2023", "2:05 PM", "70 °F", "Sunday"})
        EXPECT_TRUE(h.find(shown)) << shown;
}

// Below 356 pixels each label stands above its control; from 356, beside it. Before the first
// layout the width the factory hands over decides, and without one the labels stand beside.
TEST_F(RegionPaneTest, RowsStackWhenNarrow) {
    EXPECT_TRUE(RegionPane().with_available_width(300.0f).stacked());
    EXPECT_FALSE(RegionPane().with_available_width(356.0f).stacked());
    EXPECT_FALSE(RegionPane().stacked());

    auto label_above = [](vyrn_ui::testing::Harness& h) {
        auto label = h.find("Currency");
        auto control = h.find(kCurrencyKey);
        EXPECT_TRUE(label && control);
        return label && control && label->rect.y1 <= control->rect.y0;
    };
    vyrn_ui::testing::Harness narrow(RegionPane::new_(), {340, 900});
    narrow.settle();
    EXPECT_TRUE(label_above(narrow));
    vyrn_ui::testing::Harness wide(RegionPane::new_(), {600, 900});
    wide.settle();
    EXPECT_FALSE(label_above(wide));
}

// Through the window: a choice made in a dropdown is previewed and saved, and the 12-hour clock
// is what Time & Date reads next.
TEST_F(RegionPaneTest, ChoosingInTheWindowIsPreviewedAndSaved) {
    // Tall enough that the section's row, low in the sidebar, is on screen.
    auto w = std::make_unique<Window>(settings::launch_descriptor(), vyrn_ui::Size{1280, 1000});
    w->settle();
    ASSERT_TRUE(w->click("Region & Formats", AccessibilityRole::SidebarRow));
    w->settle();
    auto choose = [&](std::string_view id, int downs) {
        auto* d = find<vyrn_ui::widget::Dropdown>(*w, id);
        ASSERT_NE(d, nullptr) << id;
        w->driver().focus(d);
        w->key(Key::Enter);
        for (int i = 0; i < downs; ++i) w->key(Key::Down);
        w->key(Key::Enter);
        w->settle();
    };
    choose("region.time", 1);
    choose(kCurrencyKey, 1);
    choose(kNumberStyleKey, 1);
    EXPECT_EQ(load_locale().time_format, TimeFormat::H12);
    EXPECT_EQ(load_locale().currency, CurrencyCode::EUR);
    EXPECT_EQ(settings_json()["locale"]["time_format"], "H12");
    EXPECT_TRUE(w->find("2:05 PM", AccessibilityRole::Label));
    EXPECT_TRUE(w->find("€1.234.567,89", AccessibilityRole::Label));
    auto time = w->find("region.time", AccessibilityRole::ComboBox);
    ASSERT_TRUE(time);
    EXPECT_EQ(time->node.value, "12-hour (2:05 PM)");
}

// The real executable under Xvfb: the section found by typing in the search field, then the
// time format chosen from the keyboard on its dropdown, all with real X events.
TEST_F(RegionPaneTest, TheExecutableUnderXvfbChoosesFromTheKeyboard) {
    if (auto why = xvfb_test::missing()) GTEST_SKIP() << *why;
    vyrn_ui::Point search_at{}, time_at{};
    {
        Window w(settings::launch_descriptor(), {1280, 800});
        w.settle();
        auto at = xvfb_test::open_by_search(w, "Region");
        ASSERT_TRUE(at);
        search_at = *at;
        auto time = w.find("region.time", AccessibilityRole::ComboBox);
        ASSERT_TRUE(time) << "the search opened the section";
        time_at = Window::centre_of(*time);
    }
    xvfb_test::Program program(root() / "vyrn-settings.log");
    if (!program.started()) GTEST_SKIP() << "Xvfb did not start on " << program.display();
    auto twelve = [] { return load_locale().time_format == TimeFormat::H12; };
    bool chosen = false;
    if (program.mapped() && program.click(search_at) && program.type("Region") &&
        program.keys({"Return"})) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // Opens the list, moves to the 12-hour clock, chooses it.
        chosen = program.click(time_at) && program.keys({"Down", "Return"}) &&
                 xvfb_test::within(std::chrono::seconds(6), twelve);
    }
    program.stop();
    ASSERT_TRUE(program.mapped()) << "the Settings window never mapped on " << program.display();
    EXPECT_TRUE(chosen) << "search at " << search_at.x << "," << search_at.y << ", time at "
                        << time_at.x << "," << time_at.y << "; the program said:\n"
                        << program.log();
}

}  // namespace
