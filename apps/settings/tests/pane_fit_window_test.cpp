// Every pane through the whole window, for its look and its words: at 800×600 no control leaves
// its card or the window, a wide window centres each pane's column at a width that keeps labels
// near their controls, and no text speaks of how the program is built or shows a raw clock.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <regex>
#include <string>

#include "sections/updates/backend.h"
#include "settings/pane_factory.h"
#include "settings/sections.h"
#include "settings/settings_app.h"
#include "vyrn_ui/widget/app_shell.h"
#include "window_test_env.h"

namespace {

using settings::Section;
using vyrn_ui::Rect;
using vyrn_ui::Widget;
using vyrn_ui::testing::Window;

class PaneFit : public window_test::WindowEnv {
  protected:
    void SetUp() override {
        WindowEnv::SetUp();
        write_desktop_entries();
    }
    // Opens a section as its sidebar row does (a row below the list's fold cannot be clicked
    // without scrolling, which is not what these tests look at), and waits for the pane to have
    // read what it shows: a pane still reading its service offers no control yet.
    static void open(Window& w, Section s) {
        auto& app = static_cast<settings::SettingsApp&>(w.root());
        app.select_section(s);
        w.settle();
        ASSERT_EQ(app.selected(), s) << s.title();
        EXPECT_TRUE(
            w.run_until([&] { return offers_a_control(content(w)); }, std::chrono::seconds(15)))
            << s.title() << " shows no control";
        w.settle();
    }
    static Widget& content(Window& w) {
        return *static_cast<settings::SettingsApp&>(w.root()).shell()->content();
    }
    static bool offers_a_control(Widget& w);
};

bool has_area(const Rect& r) { return r.width() > 0.5 && r.height() > 0.5; }

bool PaneFit::offers_a_control(Widget& w) {
    if (w.is_focusable() && has_area(w.get_rect())) return true;
    for (Widget* c : w.children_mut())
        if (offers_a_control(*c)) return true;
    return false;
}

// Calls `visit` with each widget and the innermost card around it (nullptr outside any card).
void walk_cards(Widget& w, const Widget* card,
                const std::function<void(Widget&, const Widget*)>& visit) {
    visit(w, card);
    const Widget* inner = w.short_type_name() == "Card" ? &w : card;
    for (Widget* c : w.children_mut()) walk_cards(*c, inner, visit);
}

std::string name_of(const Widget& w) {
    if (auto a = w.accessibility(); a && !a->label.empty()) return a->label;
    if (auto id = w.widget_id()) return *id;
    return std::string(w.short_type_name());
}

TEST_F(PaneFit, NoControlLeavesItsCardOrTheWindowAt800x600) {
    Window w(settings::launch_descriptor(), {800, 600});
    w.settle();
    for (Section s : Section::SIDEBAR_ORDER) {
        SCOPED_TRACE(std::string(s.title()));
        open(w, s);
        int controls = 0;
        walk_cards(content(w), nullptr, [&](Widget& x, const Widget* card) {
            const Rect r = x.get_rect();
            if (!x.is_focusable() || !has_area(r)) return;
            ++controls;
            EXPECT_GE(r.x0, -0.5) << name_of(x) << " starts left of the window";
            EXPECT_LE(r.x1, 800.5) << name_of(x) << " runs past the window's edge";
            if (!card) return;
            const Rect c = card->get_rect();
            EXPECT_GE(r.x0, c.x0 - 0.5) << name_of(x) << " starts left of its card";
            EXPECT_LE(r.x1, c.x1 + 0.5)
                << name_of(x) << " runs past its card's edge by " << r.x1 - c.x1;
        });
        EXPECT_GT(controls, 0) << "the pane was walked";
    }
}

TEST_F(PaneFit, AWideWindowCentresEachPanesColumn) {
    Window w(settings::launch_descriptor(), {1280, 800});
    w.settle();
    for (Section s : Section::SIDEBAR_ORDER) {
        SCOPED_TRACE(std::string(s.title()));
        open(w, s);
        // The scroller holds the centring container, which holds the pane's column.
        Widget* scroller = nullptr;
        std::function<void(Widget&)> find = [&](Widget& x) {
            if (!scroller && x.short_type_name() == "Scrollable") scroller = &x;
            for (Widget* c : x.children_mut()) find(*c);
        };
        find(content(w));
        ASSERT_NE(scroller, nullptr);
        ASSERT_EQ(scroller->children_mut().size(), 1u);
        Widget* centring = scroller->children_mut()[0];
        ASSERT_EQ(centring->children_mut().size(), 1u);
        const Rect area = centring->get_rect();
        const Rect column = centring->children_mut()[0]->get_rect();
        EXPECT_LE(column.width(), settings::pane_max_width(s) + 0.5);
        EXPECT_LT(column.width(), area.width() - 100) << "the window is wider than the column";
        EXPECT_NEAR(column.x0 - area.x0, area.x1 - column.x1, 1.0) << "centred";
        // Every control sits within the column, so none is far from its label.
        walk_cards(*centring, nullptr, [&](Widget& x, const Widget*) {
            const Rect r = x.get_rect();
            if (!x.is_focusable() || !has_area(r)) return;
            EXPECT_LE(r.x1, column.x1 + 0.5) << name_of(x);
            EXPECT_GE(r.x0, column.x0 - 0.5) << name_of(x);
        });
    }
}

TEST_F(PaneFit, NoTextSpeaksAboutTheImplementation) {
    // Words about the machinery behind a setting, which a person neither knows nor needs.
    static constexpr const char* kInnerWords[] = {
        "nmcli",    "compositor",     "source of truth", "FUSE",       "bootc",
        "envelope", "tie-break",      "socket",          "journal",    "captive-portal",
        "PipeWire", "NetworkManager", "ModemManager",    "system bus", "shell surface"};
    // A bare Unix time: ten digits from 2001 on.
    const std::regex raw_clock(R"(\b1[0-9]{9}\b)");
    Window w(settings::launch_descriptor(), {1280, 800});
    w.settle();
    for (Section s : Section::SIDEBAR_ORDER) {
        SCOPED_TRACE(std::string(s.title()));
        open(w, s);
        int texts = 0;
        for (const auto& e : w.accessibility()) {
            const std::string& text = e.node.label;
            // The pane's texts, scrolled into view or not; the sidebar's are left aside.
            const double x = w.centre_of(e).x;
            if (text.empty() || x < content(w).get_rect().x0 || x > content(w).get_rect().x1)
                continue;
            ++texts;
            // The system's own name, as it calls itself, is not a caption of ours.
            if (text == settings::sections::updates::kDefaultOsName) continue;
            for (const char* word : kInnerWords)
                EXPECT_EQ(text.find(word), std::string::npos) << "\"" << word << "\" in: " << text;
            EXPECT_FALSE(std::regex_search(text, raw_clock)) << "a raw clock in: " << text;
        }
        EXPECT_GT(texts, 0) << "the pane's texts were read";
    }
}

}  // namespace
