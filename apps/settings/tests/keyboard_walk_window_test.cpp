// Every section by keyboard alone, through the whole window over the simulated device: opened
// from the sidebar with the arrow keys, walked with Tab to its end and back with Shift-Tab,
// every stop in view; and in the sections where a person changes something, that change
// carried out to its end with Tab, Enter, Space, Escape, the arrows and typing.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "device/json.hpp"
#include "device/store.hpp"
#include "device_window_env.h"
#include "keyboard_test_util.h"
#include "settings/search.h"
#include "settings/sections.h"
#include "settings/settings_app.h"
#include "vyrn_ui/widget/dropdown.h"
#include "xvfb_test_env.h"

namespace {

using keyboard_test::focused;
using keyboard_test::focused_is;
using keyboard_test::open_section;
using keyboard_test::press;
using keyboard_test::tab_to;
using settings::Section;
using vyrn_ui::AccessibilityRole;
using vyrn_ui::Key;
using vyrn_ui::testing::Window;

class KeyboardWalk : public device_window_test::DeviceWindowEnv {
  protected:
    static device::Json device_json() {
        auto d = device::store().read([](const device::Json& j) { return j; });
        return d ? *d : device::Json();
    }
};

// Whether the focused widget belongs to the shell (the search field, the sidebar) rather than
// the pane.
bool on_shell(Window& w) {
    vyrn_ui::Widget* f = w.driver().focused();
    if (!f) return false;
    if (f->widget_id() == settings::kSearchFieldId) return true;
    auto n = f->accessibility();
    return n && n->role == AccessibilityRole::SidebarRow;
}

// Whether something of the pane takes the keyboard yet (a pane may still be reading).
bool pane_has_stop(vyrn_ui::Widget& w) {
    if (w.is_focusable() && w.is_enabled() && w.get_rect().area() > 0 &&
        w.widget_id() != settings::kSearchFieldId) {
        auto n = w.accessibility();
        if (!n || n->role != AccessibilityRole::SidebarRow) return true;
    }
    for (vyrn_ui::Widget* c : w.children_mut())
        if (pane_has_stop(*c)) return true;
    return false;
}

// A stop of the walk: which control, and where it was when it had the focus.
struct Stop {
    std::string name;
    const vyrn_ui::Widget* widget;
};

// Tab (or Shift-Tab) from the sidebar through the pane until the focus is back on the shell;
// the stops in order. Fails the test when the walk never gets back (a trap) or a stop is not
// in view.
std::vector<Stop> walk(Window& w, bool backwards, vyrn_ui::Size window) {
    std::vector<Stop> stops;
    for (int i = 0; i < 600; ++i) {
        press(w, Key::Tab, backwards);
        if (on_shell(w)) return stops;
        vyrn_ui::Widget* f = w.driver().focused();
        if (!f) {
            ADD_FAILURE() << "after " << stops.size() << " stops nothing has the focus";
            return stops;
        }
        const vyrn_ui::Rect r = f->get_rect();
        // The scroller brings the focused control into view.
        EXPECT_TRUE(r.y1 > 0 && r.y0 < window.height && r.x1 > 0 && r.x0 < window.width)
            << focused(w) << " has the focus out of view, at (" << r.x0 << ", " << r.y0 << ")-("
            << r.x1 << ", " << r.y1 << ")";
        stops.push_back({focused(w), f});
    }
    ADD_FAILURE() << "the focus never came back to the sidebar or the search field";
    return stops;
}

TEST_F(KeyboardWalk, EverySectionOpensAndIsWalkedToItsEndAndBack) {
    for (const vyrn_ui::Size size : {vyrn_ui::Size{1280, 800}, vyrn_ui::Size{800, 600}}) {
        auto w = std::make_unique<Window>(settings::launch_descriptor(), size);
        w->settle();
        for (Section s : Section::SIDEBAR_ORDER) {
            const std::string title(s.title());
            SCOPED_TRACE(title + " at " + std::to_string(int(size.width)));
            ASSERT_TRUE(open_section(*w, title)) << "the focus is on " << focused(*w);
            w->settle();
            ASSERT_TRUE(focused_is(*w, title)) << "opening moved the focus to " << focused(*w);
            ASSERT_TRUE(
                w->run_until([&] { return pane_has_stop(w->root()); }, std::chrono::seconds(30)))
                << "nothing in the pane takes the keyboard";
            auto names = [](const std::vector<Stop>& stops) {
                std::vector<std::string> out;
                for (const auto& stop : stops) out.push_back(stop.name);
                return out;
            };
            // What a pane reads as it opens may still arrive between two walks: the walks are
            // taken again until the way forward and, by Shift-Tab from the shell, the way back
            // meet the same stops. A pane whose ways never agree fails.
            std::vector<Stop> forward;
            std::vector<std::string> back;
            for (int again = 0; again < 8; ++again) {
                ASSERT_TRUE(tab_to(*w, title));
                forward = walk(*w, false, size);
                ASSERT_TRUE(tab_to(*w, title));
                press(*w, Key::Tab, true);  // from the sidebar back to the search field
                back = names(walk(*w, true, size));
                std::reverse(back.begin(), back.end());
                if (back == names(forward)) break;
            }
            ASSERT_FALSE(forward.empty()) << "nothing in the pane takes the keyboard";
            EXPECT_EQ(back, names(forward));
            // Every stop once: no control is passed twice before the walk ends.
            std::set<const vyrn_ui::Widget*> seen;
            for (const auto& stop : forward)
                EXPECT_TRUE(seen.insert(stop.widget).second) << stop.name << " is reached twice";
            // Escape with nothing open takes nothing back and keeps the focus.
            ASSERT_TRUE(tab_to(*w, title));
            press(*w, Key::Tab);
            const std::string first = focused(*w);
            press(*w, Key::Escape);
            EXPECT_EQ(focused(*w), first);
        }
    }
}

// A step of a flow: what it does, and whether it got there.
struct Step {
    const char* what;
    std::function<bool(Window&)> run;
};

// Whether a control named `name` (its label, identifier or id) takes the keyboard.
bool has_stop(vyrn_ui::Widget& w, const std::string& name) {
    if (w.is_focusable() && w.is_enabled() && w.get_rect().area() > 0) {
        if (w.widget_id() == name) return true;
        if (auto n = w.accessibility(); n && (n->label == name || n->identifier == name))
            return true;
    }
    for (vyrn_ui::Widget* c : w.children_mut())
        if (has_stop(*c, name)) return true;
    return false;
}

// A control a change brings (the networks a scan lists once Wi-Fi is back on) may come some
// turns later: it is waited for before the Tabs look for it.
Step tab(std::string name) {
    return {"Tab to a control", [name](Window& w) {
                return w.run_until([&] { return has_stop(w.root(), name); },
                                   std::chrono::seconds(30)) &&
                       tab_to(w, name);
            }};
}
Step key(Key k) {
    return {"a key", [k](Window& w) {
                press(w, k);
                return true;
            }};
}
Step type(std::string text) {
    return {"typing", [text](Window& w) {
                w.type(text);
                w.settle();
                return true;
            }};
}
Step until(const char* what, std::function<bool(Window&)> done) {
    return {what, [done](Window& w) {
                return w.run_until([&] { return done(w); }, std::chrono::seconds(30));
            }};
}
Step focus_on(std::string name) {
    return until("the focus goes on", [name](Window& w) { return focused_is(w, name); });
}

TEST_F(KeyboardWalk, EachChangeIsCarriedOutToItsEndByKeyboard) {
    auto dj = [] { return device_json(); };
    struct Flow {
        const char* section;
        std::vector<Step> steps;
    };
    const std::vector<Flow> flows = {
        {"Network",
         {tab("Wi-Fi"), key(Key::Space),
          until("Wi-Fi is off",
                [&](Window&) { return dj()["network"]["wifi"]["enabled"] == false; }),
          key(Key::Space),
          until("Wi-Fi is on", [&](Window&) { return dj()["network"]["wifi"]["enabled"] == true; }),
          tab("settings.network.connect.[Harbor Home 5G]"), key(Key::Enter),
          focus_on("Password for Harbor Home 5G"), type("lighthouse-42"), key(Key::Enter),
          until("joined",
                [&](Window&) {
                    const auto d = dj();
                    for (const auto& n : d["network"]["wifi"]["networks"])
                        if (n["ssid"] == "Harbor Home 5G") return n["connected"] == true;
                    return false;
                })}},
        {"Bluetooth",
         {tab("bluetooth.toggle"), key(Key::Space),
          until("the adapter is off",
                [&](Window&) { return dj()["bluetooth"]["adapter"]["powered"] == false; }),
          key(Key::Space),
          until("the adapter is on",
                [&](Window&) { return dj()["bluetooth"]["adapter"]["powered"] == true; })}},
        {"Sound",
         {tab("Mute output"), key(Key::Space),
          until("the speakers are muted",
                [&](Window&) { return dj()["audio"]["sinks"][0]["muted"] == true; })}},
        {"Displays",
         {tab("display.output.[HDMI-A-1].scale"), key(Key::Enter), key(Key::Down), key(Key::Enter),
          tab("settings.display.apply"), key(Key::Enter), focus_on("settings.display.keep"),
          key(Key::Enter),
          until("the layout is kept",
                [&](Window&) {
                    const auto tx = dj()["displays"]["transaction"];
                    return tx.is_object() && tx.value("state", -1) == 4;
                })}},
        {"Time & Date",
         {tab("Time zone"), key(Key::Enter), type("tokyo"), key(Key::Enter),
          until("the zone is set",
                [&](Window&) { return dj()["time"]["timezone"] == "Asia/Tokyo"; })}},
        {"Users",
         {tab("settings.users.add"), key(Key::Enter), focus_on("users.form.full_name"),
          type("Nia Nox"), key(Key::Tab), type("nia"), key(Key::Tab), type("Tr0ub4dor&3-long"),
          key(Key::Enter),
          until("the account exists",
                [&](Window&) {
                    const auto d = dj();
                    for (const auto& a : d["users"]["accounts"])
                        if (a["login"] == "nia") return true;
                    return false;
                })}},
        {"Appearance",
         {tab("appearance.theme"), key(Key::Enter), key(Key::End), key(Key::Enter),
          until("the last theme is chosen",
                [&](Window& w) {
                    auto* d = sound_test::widget_of<vyrn_ui::widget::Dropdown>(w.root(),
                                                                               "appearance.theme");
                    return d && d->selected() == d->options().back();
                })}},
    };
    auto w = std::make_unique<Window>(settings::launch_descriptor(), vyrn_ui::Size{1280, 800});
    w->settle();
    for (const auto& flow : flows) {
        SCOPED_TRACE(flow.section);
        ASSERT_TRUE(open_section(*w, flow.section));
        w->settle();
        for (size_t i = 0; i < flow.steps.size(); ++i) {
            ASSERT_TRUE(flow.steps[i].run(*w))
                << "step " << i + 1 << " (" << flow.steps[i].what
                << ") did not finish; the focus is on " << focused(*w);
        }
    }
}

// The dropdowns of a pane, in tree order.
void dropdowns_in(vyrn_ui::Widget& w, std::vector<vyrn_ui::widget::Dropdown*>& out) {
    if (auto* d = dynamic_cast<vyrn_ui::widget::Dropdown*>(&w)) out.push_back(d);
    for (vyrn_ui::Widget* c : w.children_mut()) dropdowns_in(*c, out);
}

// The name Tab looks a dropdown up by: its own id, else its accessible label.
std::string list_name(vyrn_ui::widget::Dropdown& d) {
    if (auto id = d.widget_id(); id && *id != "dropdown") return *id;
    auto n = d.accessibility();
    return n ? n->label : std::string();
}

vyrn_ui::widget::Dropdown* dropdown_named(Window& w, const std::string& name) {
    std::vector<vyrn_ui::widget::Dropdown*> all;
    dropdowns_in(w.root(), all);
    for (auto* d : all)
        if (list_name(*d) == name) return d;
    return nullptr;
}

// In every list longer than it shows at once, in every section, a person types part of an
// option's name on the focused field and Enter chooses it: the last option, which the list
// does not show when it opens.
TEST_F(KeyboardWalk, TypingFindsAnOptionInEveryLongList) {
    constexpr size_t kShownAtOnce = 10;
    auto w = std::make_unique<Window>(settings::launch_descriptor(), vyrn_ui::Size{1280, 800});
    w->settle();
    std::set<std::string> with_long_lists;
    for (Section s : Section::SIDEBAR_ORDER) {
        const std::string title(s.title());
        SCOPED_TRACE(title);
        ASSERT_TRUE(open_section(*w, title)) << "the focus is on " << focused(*w);
        ASSERT_TRUE(
            w->run_until([&] { return pane_has_stop(w->root()); }, std::chrono::seconds(30)));
        w->settle();
        std::vector<vyrn_ui::widget::Dropdown*> all;
        dropdowns_in(w->root(), all);
        std::vector<std::string> names;
        for (auto* d : all)
            if (d->is_enabled() && d->options().size() > kShownAtOnce)
                names.push_back(list_name(*d));
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            with_long_lists.insert(title);
            auto* d = dropdown_named(*w, name);
            ASSERT_TRUE(d);
            const std::string target = d->options().back();
            ASSERT_NE(d->selected(), target) << "the last option is chosen already";
            ASSERT_TRUE(tab_to(*w, name)) << "the focus is on " << focused(*w);
            // Letter by letter, as far as it takes to reach the option.
            std::string typed;
            for (char c : target) {
                // A key press, as the keyboard gives it: the key, then the text it makes.
                const std::string letter(1, c);
                w->key(Key::Character, {}, letter);
                w->type(letter);
                w->settle();
                typed += c;
                d = dropdown_named(*w, name);
                ASSERT_TRUE(d);
                ASSERT_TRUE(d->is_open())
                    << "typing \"" << typed << "\" on the field opens its list to find " << target;
                if (d->highlighted() && d->options()[*d->highlighted()] == target) break;
            }
            ASSERT_TRUE(d->highlighted() && d->options()[*d->highlighted()] == target)
                << "typing \"" << typed << "\" does not find " << target;
            press(*w, Key::Enter);
            // The choice shows in the field; a picker that adds what it offers (the input
            // sources) offers it no more and the pane lists it.
            EXPECT_TRUE(w->run_until(
                [&] {
                    auto* now = dropdown_named(*w, name);
                    if (!now || now->is_open()) return false;
                    if (now->selected() == target) return true;
                    const auto& offered = now->options();
                    return std::find(offered.begin(), offered.end(), target) == offered.end() &&
                           w->find(target).has_value();
                },
                std::chrono::seconds(30)))
                << "Enter after \"" << typed << "\" did not choose " << target;
        }
    }
    // The walk met the long lists every machine has (the languages and the applications offered
    // depend on what the machine has installed).
    for (const char* section : {"Appearance", "Time & Date", "Mouse & Keyboard"})
        EXPECT_TRUE(with_long_lists.contains(section)) << section << " has no long list";
}

// The real executable under Xvfb, driven by X key presses alone: the sidebar, the Appearance
// section, its long theme list to its end, the choice stored.
TEST_F(KeyboardWalk, TheExecutableUnderXvfbChoosesTheLastThemeByKeysAlone) {
    if (auto why = xvfb_test::missing()) GTEST_SKIP() << *why;
    // The keys, found by doing the same on the window built in-process at the same size over
    // the same files: to the Appearance row and into the pane, then down the theme list.
    std::vector<std::string> opening, choosing;
    std::string last;
    {
        Window w(settings::launch_descriptor(), {1280, 800});
        w.settle();
        auto send = [&](std::vector<std::string>& keys, Key k, const char* name) {
            press(w, k);
            keys.push_back(name);
        };
        auto on_row = [&] {
            auto* f = w.driver().focused();
            auto n = f ? f->accessibility() : std::nullopt;
            return n && n->role == AccessibilityRole::SidebarRow;
        };
        for (int i = 0; i < 20 && !on_row(); ++i) send(opening, Key::Tab, "Tab");
        ASSERT_TRUE(on_row());
        send(opening, Key::Home, "Home");
        for (int i = 0; i < 30 && !focused_is(w, "Appearance"); ++i)
            send(opening, Key::Down, "Down");
        ASSERT_TRUE(focused_is(w, "Appearance"));
        send(opening, Key::Enter, "Return");
        w.settle();
        for (int i = 0; i < 40 && !focused_is(w, "appearance.theme"); ++i)
            send(choosing, Key::Tab, "Tab");
        ASSERT_TRUE(focused_is(w, "appearance.theme"));
        auto* d = sound_test::widget_of<vyrn_ui::widget::Dropdown>(w.root(), "appearance.theme");
        ASSERT_TRUE(d);
        last = d->options().back();
        for (auto [k, name] : {std::pair{Key::Enter, "Return"}, std::pair{Key::End, "End"},
                               std::pair{Key::Enter, "Return"}})
            send(choosing, k, name);
        ASSERT_EQ(d->selected(), last) << "in-process the keys choose the last theme";
    }
    // The in-process window stored the choice: start the program from the stored default.
    std::filesystem::remove(root() / "config" / "vyrn" / "settings.json");
    auto stored = [&] {
        std::ifstream in(root() / "config" / "vyrn" / "settings.json");
        auto doc = nlohmann::json::parse(in, nullptr, false);
        if (doc.is_discarded() || !doc.is_object()) return std::string();
        return doc.value("appearance", nlohmann::json::object()).value("theme", std::string());
    };
    xvfb_test::Program program(root() / "xvfb.log");
    ASSERT_TRUE(program.started()) << "Xvfb did not start";
    ASSERT_TRUE(program.mapped()) << program.log();
    const auto before = program.screen();
    ASSERT_TRUE(before);
    ASSERT_TRUE(program.keys(opening));
    // The pane opens on the next frames: its theme list is there before the keys go on.
    ASSERT_TRUE(program.drawn_since(*before, std::chrono::seconds(20))) << program.log();
    ASSERT_TRUE(program.keys(choosing));
    EXPECT_TRUE(xvfb_test::within(std::chrono::seconds(10), [&] { return stored() == last; }))
        << "stored: " << stored() << "\n"
        << program.log();
}

}  // namespace
