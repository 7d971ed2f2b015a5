// The Accessibility section: its settings alone (what opening the section shows and keeps, and
// how each label a control sends reaches its stored value), what the device offers, and the
// pane over them.
#include "sections/accessibility/pane.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pane_test_env.h"
#include "sections/accessibility/test_env.h"
#include "settings/control_document.h"
#include "settings/prefs/prefs.h"
#include "settings/settings_action.h"
#include "vyrn_ui/frame.h"
#include "vyrn_ui/widget/display.h"
#include "vyrn_ui/widget/dropdown.h"
#include "vyrn_ui/widget/toggle.h"

namespace {

using namespace settings;
using namespace settings::sections::accessibility;
using vyrn_ui::Widget;

class AccessibilityPaneTest : public pane_test::PaneEnv {
  protected:
    static std::unique_ptr<AccessibilityPane> pane(Assistive assistive = {}) {
        return AccessibilityPane::new_(nullptr, std::move(assistive));
    }
    template <class T>
    static std::vector<T*> all_of(Widget& root) {
        std::vector<T*> out;
        walk(root, [&](Widget& w) {
            if (auto* t = dynamic_cast<T*>(&w)) out.push_back(t);
        });
        return out;
    }
    static bool has_text(Widget& root, std::string_view text) {
        bool found = false;
        walk(root, [&](Widget& w) {
            if (auto* t = dynamic_cast<vyrn_ui::widget::Text*>(&w); t && t->text() == text)
                found = true;
        });
        return found;
    }
};

// Opening the section shows every stored value as its label, or as itself between the labels,
// and keeps the stored values; then each label the handler writes reaches its field by the
// section's rules, in order (each row starts from what the rows before it left).
TEST_F(AccessibilityPaneTest, ValuesAndLabelsBothWaysAndOpeningChangesNothing) {
    Prefs stored = Prefs::defaults();
    stored.appearance.text_scale = 1.2;
    stored.accessibility.screen_reader_rate = 120;
    stored.accessibility.magnifier_zoom = 4;
    stored.accessibility.cursor_size = 30;
    stored.accessibility.switch_scan_ms = 1500;
    stored.accessibility.color_filter = ColorFilter::Grayscale;
    stored.accessibility.screen_reader_voice = ScreenReaderVoice::German;
    stored.accessibility.switch_key_pair = SwitchKeyPair::F9F10;
    stored.accessibility.sticky_keys = true;
    ASSERT_TRUE(stored.save().has_value());
    const std::string file_before = stored_text();

    auto p = pane();
    sync(*p);
    sync(*p);
    const std::vector<std::pair<std::string, std::string>> shown{
        {"a11y.text_size", "120%"},
        {"a11y.reader_rate", "120 words per minute"},
        {"a11y.magnifier", "4×"},
        {"a11y.cursor_size", "30 px"},
        {"a11y.switch_scan", "1.5 seconds"},
        {"a11y.color_filter", "Grayscale"},
        {"a11y.reader_voice", "German"},
        {"a11y.switch_keys", "F9 / F10"},
    };
    for (const auto& [key, label] : shown) EXPECT_EQ(text(key), label) << key;
    EXPECT_EQ(doc_bool(doc, crdt::ROOT, "a11y.sticky_keys"), true);
    EXPECT_EQ(doc_bool(doc, crdt::ROOT, "a11y.slow_keys"), false);
    EXPECT_EQ(p->record().a11y, stored.accessibility) << "opening adopts nothing";
    EXPECT_EQ(p->record().text_scale, 1.2);
    EXPECT_EQ(stored_text(), file_before) << "opening saves nothing";

    struct Row {
        const char* key;
        SettingValue value;
        std::function<bool(const AccessibilityRecord&)> holds;
    };
    const std::vector<Row> rows{
        // A label always names its own value, also over a value between the labels.
        {"a11y.reader_rate", std::string("Fast"),
         [](auto& r) { return r.a11y.screen_reader_rate == 140; }},
        {"a11y.magnifier", std::string("Off"), [](auto& r) { return r.a11y.magnifier_zoom == 1; }},
        {"a11y.cursor_size", std::string("Default"),
         [](auto& r) { return r.a11y.cursor_size == 24; }},
        {"a11y.switch_scan", std::string("Manual"),
         [](auto& r) { return r.a11y.switch_scan_ms == 0; }},
        {"a11y.text_size", std::string("Large"), [](auto& r) { return r.text_scale == 1.15; }},
        {"a11y.reader_rate", std::string("Slow"),
         [](auto& r) { return r.a11y.screen_reader_rate == 65; }},
        {"a11y.reader_rate", std::string("Very fast"),
         [](auto& r) { return r.a11y.screen_reader_rate == 185; }},
        // Any other text is the normal rate, no magnification, manual scanning.
        {"a11y.reader_rate", std::string("quick"),
         [](auto& r) { return r.a11y.screen_reader_rate == 100; }},
        {"a11y.magnifier", std::string("3×"), [](auto& r) { return r.a11y.magnifier_zoom == 3; }},
        {"a11y.magnifier", std::string("3x"), [](auto& r) { return r.a11y.magnifier_zoom == 1; }},
        {"a11y.switch_scan", std::string("2 seconds"),
         [](auto& r) { return r.a11y.switch_scan_ms == 2000; }},
        {"a11y.switch_scan", std::string("Manual"),
         [](auto& r) { return r.a11y.switch_scan_ms == 0; }},
        {"a11y.cursor_size", std::string("Largest"),
         [](auto& r) { return r.a11y.cursor_size == 64; }},
        {"a11y.cursor_size", std::string("Default"),
         [](auto& r) { return r.a11y.cursor_size == 24; }},
        // Exact labels only for the others: another spelling changes nothing.
        {"a11y.cursor_size", std::string("largest"),
         [](auto& r) { return r.a11y.cursor_size == 24; }},
        {"a11y.color_filter", std::string("inverted"),
         [](auto& r) { return r.a11y.color_filter == ColorFilter::Grayscale; }},
        {"a11y.color_filter", std::string("Grayscale + inverted"),
         [](auto& r) { return r.a11y.color_filter == ColorFilter::GrayscaleInverted; }},
        {"a11y.switch_keys", std::string("1 / 2"),
         [](auto& r) { return r.a11y.switch_key_pair == SwitchKeyPair::Digits12; }},
        {"a11y.reader_voice", std::string("English (UK)"),
         [](auto& r) { return r.a11y.screen_reader_voice == ScreenReaderVoice::EnglishGb; }},
        {"a11y.text_size", std::string("Larger"), [](auto& r) { return r.text_scale == 1.3; }},
        {"a11y.text_size", std::string("Huge"), [](auto& r) { return r.text_scale == 1.3; }},
        {"a11y.sticky_keys", false, [](auto& r) { return !r.a11y.sticky_keys; }},
        {"a11y.high_contrast", true, [](auto& r) { return r.high_contrast; }},
    };
    for (const Row& r : rows) {
        handler_writes(r.key, r.value);
        sync(*p);
        EXPECT_TRUE(r.holds(p->record())) << r.key;
        // What the pane holds is what is stored, the shared comforts in "appearance".
        const Prefs now = Prefs::load();
        EXPECT_EQ(now.accessibility, p->record().a11y) << r.key;
        EXPECT_EQ(now.appearance.text_scale, p->record().text_scale) << r.key;
        EXPECT_EQ(now.appearance.high_contrast, p->record().high_contrast) << r.key;
    }
}

// A value set while the section was hidden is in the document before the pane opens: the pane
// keeps it rather than showing the stored one over it.
TEST_F(AccessibilityPaneTest, AValueSetBeforeOpeningIsKept) {
    Prefs stored = Prefs::defaults();
    stored.accessibility.screen_reader_rate = 120;
    ASSERT_TRUE(stored.save().has_value());
    handler_writes("a11y.reader_rate", std::string("Slow"));
    handler_writes("a11y.slow_keys", true);
    auto p = pane();
    sync(*p);
    EXPECT_EQ(text("a11y.reader_rate"), "Slow");
    EXPECT_EQ(p->record().a11y.screen_reader_rate, 65);
    EXPECT_TRUE(p->record().a11y.slow_keys);
    EXPECT_EQ(Prefs::load().accessibility.screen_reader_rate, 65);
    EXPECT_TRUE(Prefs::load().accessibility.slow_keys);
}

// The speech engine on PATH (the first of the two that is there, a program file only) and the
// on-screen keyboard package (a service with a graphical program).
TEST_F(AccessibilityPaneTest, WhatTheDeviceOffers) {
    const auto bin = root() / "bin";
    struct Engines {
        std::vector<std::string> programs;
        bool engine_dir;
        std::optional<std::string> found;
    };
    const std::vector<Engines> engines{
        {{"speech-dispatcher", "espeak-ng"}, false, "Speech Dispatcher"},
        {{"espeak-ng"}, false, "eSpeak NG"},
        {{}, false, std::nullopt},
        {{}, true, std::nullopt},
    };
    for (const auto& e : engines) {
        std::filesystem::remove_all(bin);
        std::filesystem::create_directories(bin);
        for (const auto& program : e.programs) accessibility_test::install_program(bin, program);
        if (e.engine_dir) std::filesystem::create_directories(bin / "espeak-ng");
        set("PATH", bin);
        EXPECT_EQ(Assistive::probe().speech_engine, e.found)
            << ::testing::PrintToString(e.programs);
    }

    const auto data = root() / "data";
    struct Keyboard {
        const char* id;
        const char* manifest;
        bool offered;
    };
    const std::vector<Keyboard> keyboards{
        {"so.vyrn.osk", R"({"id": "so.vyrn.osk", "kind": "service"})", false},
        {"so.vyrn.osk",
         R"({"id": "so.vyrn.osk", "kind": "application", "entrypoint": {"gui_bin": "osk"}})",
         false},
        {"so.vyrn.osk2",
         R"({"id": "so.vyrn.osk2", "kind": "service", "entrypoint": {"gui_bin": "osk"}})", false},
        {"so.vyrn.osk", "not json", false},
        {"so.vyrn.osk",
         R"({"id": "so.vyrn.osk", "kind": "service", "entrypoint": {"gui_bin": "osk"}})", true},
    };
    for (const auto& k : keyboards) {
        std::filesystem::remove_all(data / "vyrn");
        accessibility_test::install_package(data, k.id, k.manifest);
        EXPECT_EQ(Assistive::probe().on_screen_keyboard, k.offered) << k.manifest;
    }
}

// Without a speech engine or the keyboard package their controls give way to a plain row; with
// them, every control is there and bound to the section's action of its setting.
TEST_F(AccessibilityPaneTest, ControlsFollowWhatTheDeviceOffers) {
    auto bare = pane({});
    vyrn_ui::testing::Harness h(std::move(bare));
    h.settle();
    Widget& without = h.root();
    EXPECT_TRUE(has_text(without, "Unavailable — install Speech Dispatcher or eSpeak NG"));
    EXPECT_TRUE(has_text(without, "Not installed — add the signed so.vyrn.osk system package"));
    EXPECT_EQ(all_of<vyrn_ui::widget::Toggle>(without).size(), 9u);
    EXPECT_EQ(all_of<vyrn_ui::widget::Dropdown>(without).size(), 6u);

    vyrn_ui::testing::Harness full(
        pane({.speech_engine = "eSpeak NG", .on_screen_keyboard = true}));
    full.settle();
    Widget& with = full.root();
    EXPECT_TRUE(has_text(with, "eSpeak NG"));
    EXPECT_FALSE(has_text(with, "Unavailable — install Speech Dispatcher or eSpeak NG"));
    const auto toggles = all_of<vyrn_ui::widget::Toggle>(with);
    const auto dropdowns = all_of<vyrn_ui::widget::Dropdown>(with);
    EXPECT_EQ(toggles.size() + dropdowns.size(), 19u);
    for (Widget* w : toggles)
        EXPECT_TRUE(w->has_action_control_bindings()) << w->widget_id().value_or("");
    for (Widget* w : dropdowns)
        EXPECT_TRUE(w->has_action_control_bindings()) << w->widget_id().value_or("");
}

}  // namespace
