// The Appearance section: its settings alone (seeding the control document, taking values the
// settings handler wrote, from the pane's own controls or from another program, and writing
// them to the settings file), the theme tables and resolution, and the pane over them.
#include "sections/appearance/pane.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "prefs_test_env.h"
#include "settings/control_document.h"
#include "settings/prefs/prefs.h"
#include "settings/settings_action.h"
#include "settings/settings_app.h"
#include "vyrn_ui/frame.h"
#include "vyrn_ui/testing/harness.h"
#include "vyrn_ui/widget/display.h"
#include "vyrn_ui/widget/dropdown.h"
#include "vyrn_ui/widget/toggle.h"

namespace {

using namespace settings;
using namespace settings::sections::appearance;
using namespace settings::sections;
using settings::sections::state_key_of;
using vyrn_ui::Widget;

void walk(Widget& w, const std::function<void(Widget&)>& visit) {
    visit(w);
    for (Widget* c : w.children_mut()) walk(*c, visit);
}

template <class T>
T* find_by_id(Widget& root, std::string_view id) {
    T* found = nullptr;
    walk(root, [&](Widget& w) {
        if (auto* t = dynamic_cast<T*>(&w); t && w.widget_id() == id) found = t;
    });
    return found;
}

// What another program's invoke amounts to: the settings handler writes the applied key.
void handler_writes(crdt::Document& doc, std::string key, SettingValue value) {
    ASSERT_TRUE(
        apply_settings_action(SetSetting{std::move(key), std::move(value)}, doc).has_value());
}

class AppearancePaneTest : public prefs_test::ConfigDir {
  protected:
    crdt::Document doc;

    void store(const AppearancePrefs& a) {
        Prefs p;
        p.appearance = a;
        ASSERT_TRUE(p.save().has_value());
    }
    void sync(AppearancePane& pane) {
        vyrn_ui::SyncContext ctx;
        ctx.document = &doc;
        pane.sync(ctx);
    }
    std::optional<std::string> text(std::string_view key) { return doc_text(doc, crdt::ROOT, key); }
    // A sync after another key of the document changed (so the settings look again) that
    // writes nothing itself.
    bool writes_nothing(AppearancePane& pane) {
        EXPECT_TRUE(doc.put(crdt::ROOT, "test.unrelated", int64_t(++unrelated_)).has_value());
        const size_t before = doc.change_count();
        sync(pane);
        return doc.change_count() == before;
    }
    int64_t unrelated_ = 0;
    std::filesystem::path settings_file() const { return prefs_test::ConfigDir::doc(); }
};

TEST_F(AppearancePaneTest, FirstSyncSeedsTheStoredValuesAndQuietSyncsChangeNothing) {
    store({.theme = "Nord",
           .high_contrast = false,
           .reduce_motion = true,
           .text_scale = 1.2,
           .ui_scale = 1.25});
    auto pane = AppearancePane::new_();
    sync(*pane);
    EXPECT_EQ(text(kThemeKey), "Nord");
    // 1.2 lies between the labels: shown as itself and kept as it is.
    EXPECT_EQ(text(kTextSizeKey), "120%");
    EXPECT_EQ(text(kUiScaleKey), "125%");
    EXPECT_EQ(doc_bool(doc, crdt::ROOT, kHighContrastKey), false);
    EXPECT_EQ(doc_bool(doc, crdt::ROOT, kReduceMotionKey), true);
    const std::string file_before = read(settings_file());
    EXPECT_TRUE(writes_nothing(*pane)) << "nothing dispatched or written when nothing changed";
    EXPECT_TRUE(writes_nothing(*pane));
    EXPECT_EQ(pane->appearance().text_scale, 1.2);
    EXPECT_EQ(read(settings_file()), file_before);
}

TEST_F(AppearancePaneTest, AValueAnotherProgramSetIsAdoptedShownAndSaved) {
    auto pane = AppearancePane::new_();
    sync(*pane);
    handler_writes(doc, std::string(kThemeKey), std::string("Nord"));
    handler_writes(doc, std::string(kUiScaleKey), std::string("150%"));
    handler_writes(doc, std::string(kHighContrastKey), true);
    sync(*pane);
    EXPECT_EQ(pane->appearance().theme, "Nord");
    EXPECT_EQ(pane->appearance().ui_scale, 1.5);
    EXPECT_TRUE(pane->appearance().high_contrast);
    // The controls show what was adopted, and nothing is dispatched back on the next sync.
    EXPECT_EQ(text(state_key_of(kThemeKey)), "Nord");
    EXPECT_EQ(text(state_key_of(kUiScaleKey)), "150%");
    EXPECT_EQ(doc_bool(doc, crdt::ROOT, state_key_of(kHighContrastKey)), true);
    const Prefs saved = Prefs::load();
    EXPECT_EQ(saved.appearance.theme, "Nord");
    EXPECT_EQ(saved.appearance.ui_scale, 1.5);
    EXPECT_TRUE(saved.appearance.high_contrast);
    EXPECT_TRUE(writes_nothing(*pane));
}

TEST_F(AppearancePaneTest, AnEditIsDispatchedAdoptedAndSavedInTheSameSync) {
    auto pane = AppearancePane::new_();
    sync(*pane);
    ASSERT_TRUE(doc.put(crdt::ROOT, state_key_of(kThemeKey), std::string("Light")).has_value());
    ASSERT_TRUE(doc.put(crdt::ROOT, state_key_of(kReduceMotionKey), true).has_value());
    sync(*pane);
    EXPECT_EQ(text(kThemeKey), "Light") << "the handler wrote the applied key";
    EXPECT_EQ(doc_bool(doc, crdt::ROOT, kReduceMotionKey), true);
    EXPECT_EQ(Prefs::load().appearance.theme, "Light");
    EXPECT_TRUE(Prefs::load().appearance.reduce_motion);
}

// A text size between the labels shows as itself, so every label is another value and is taken,
// the one nearest to it too.
TEST_F(AppearancePaneTest, TextSizeBetweenEntriesShowsItselfAndAnyLabelIsTaken) {
    store({.text_scale = 1.2});
    auto pane = AppearancePane::new_();
    sync(*pane);
    EXPECT_EQ(text(kTextSizeKey), "120%");
    struct Step {
        const char* label;
        double scale;
    };
    for (const Step& s : {Step{"Large", 1.15}, Step{"Larger", 1.3}, Step{"Small", 0.85}}) {
        ASSERT_TRUE(
            doc.put(crdt::ROOT, state_key_of(kTextSizeKey), std::string(s.label)).has_value());
        sync(*pane);
        EXPECT_EQ(pane->appearance().text_scale, s.scale) << s.label;
        EXPECT_EQ(Prefs::load().appearance.text_scale, s.scale) << s.label;
    }
}

TEST_F(AppearancePaneTest, AnUnlistedThemeNameIsKeptUntilAListedOneIsPicked) {
    store({.theme = "custom:ocean"});
    auto pane = AppearancePane::new_();
    sync(*pane);
    // Published unchanged, and the stored name survives a sync.
    EXPECT_EQ(text(kThemeKey), "custom:ocean");
    sync(*pane);
    EXPECT_EQ(pane->appearance().theme, "custom:ocean");

    // A name outside the list that reaches the control key is shown but not taken.
    ASSERT_TRUE(doc.put(crdt::ROOT, std::string(kThemeKey), std::string("Purple")).has_value());
    sync(*pane);
    EXPECT_EQ(text(state_key_of(kThemeKey)), "Purple");
    EXPECT_EQ(pane->appearance().theme, "custom:ocean");
    EXPECT_EQ(Prefs::load().appearance.theme, "custom:ocean");
    // Once shown it is settled: later syncs neither write the document nor the file again.
    const std::string file_before = read(settings_file());
    EXPECT_TRUE(writes_nothing(*pane));
    EXPECT_EQ(read(settings_file()), file_before);

    ASSERT_TRUE(doc.put(crdt::ROOT, state_key_of(kThemeKey), std::string("Dracula")).has_value());
    sync(*pane);
    EXPECT_EQ(pane->appearance().theme, "Dracula");
    EXPECT_EQ(Prefs::load().appearance.theme, "Dracula");
}

TEST_F(AppearancePaneTest, ChoosingInTheDropdownReachesTheSettingsFile) {
    auto owned = AppearancePane::new_();
    AppearancePane& pane = *owned;
    vyrn_ui::testing::Harness h(std::move(owned));
    h.driver().set_document(&doc);
    h.settle();
    auto* theme = find_by_id<vyrn_ui::widget::Dropdown>(pane, kThemeKey);
    ASSERT_NE(theme, nullptr);
    const auto& options = theme->options();
    ASSERT_EQ(options, theme_names());
    const size_t nord = size_t(std::find(options.begin(), options.end(), "Nord") - options.begin());
    ASSERT_TRUE(theme->choose(nord));
    h.settle();
    EXPECT_EQ(text(kThemeKey), "Nord");
    EXPECT_EQ(pane.appearance().theme, "Nord");
    EXPECT_EQ(Prefs::load().appearance.theme, "Nord");

    auto* contrast = find_by_id<vyrn_ui::widget::Toggle>(pane, kHighContrastKey);
    ASSERT_NE(contrast, nullptr);
    EXPECT_FALSE(pane.editing_record().has_value());
    const auto r = contrast->get_rect();
    h.click({(r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2});
    h.settle();
    // The pane rebuilds its rows when the record changes: look the toggle up again.
    contrast = find_by_id<vyrn_ui::widget::Toggle>(pane, kHighContrastKey);
    ASSERT_NE(contrast, nullptr);
    EXPECT_TRUE(contrast->value());
    EXPECT_TRUE(Prefs::load().appearance.high_contrast);
    // A handled click is reported once as an edit of the appearance preferences.
    auto record = pane.editing_record();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->id, "settings.preference:appearance");
    EXPECT_EQ(record->title, "Appearance");
    EXPECT_FALSE(pane.editing_record().has_value());
    EXPECT_EQ(pane.appearance().theme, "Nord") << "high contrast leaves the chosen theme";
}

TEST_F(AppearancePaneTest, HighContrastAndMotionShowInTheAppliedThemeCard) {
    store({.theme = "Nord", .high_contrast = true, .reduce_motion = true, .ui_scale = 1.25});
    auto owned = AppearancePane::new_();
    AppearancePane& pane = *owned;
    vyrn_ui::testing::Harness h(std::move(owned));
    h.driver().set_document(&doc);
    h.settle();
    const std::string hc = vyrn_ui::Theme::high_contrast().name();
    ASSERT_NE(hc, "Nord");
    std::vector<std::string> texts;
    walk(pane, [&](Widget& w) {
        if (auto* t = dynamic_cast<vyrn_ui::widget::Text*>(&w)) texts.push_back(t->text());
    });
    auto has = [&](const std::string& s) {
        return std::find(texts.begin(), texts.end(), s) != texts.end();
    };
    EXPECT_TRUE(has(hc));
    EXPECT_TRUE(has("125%"));
    EXPECT_TRUE(has("On"));
    EXPECT_FALSE(has("Off"));
    EXPECT_EQ(pane.appearance().theme, "Nord");
    // The preview keeps the chosen theme and carries the flag for the toolkit.
    auto preview = pane.theme_override();
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->theme.name(), vyrn_ui::Theme::named("Nord")->name());
    EXPECT_TRUE(preview->high_contrast);
}

// What cannot be saved is not kept: the pane, the applied key and the control show the stored
// value again, and a later change tries again.
TEST_F(AppearancePaneTest, AFailedSavePutsTheStoredValueBack) {
    store({.theme = "Light"});
    auto pane = AppearancePane::new_();
    sync(*pane);
    // The settings file cannot be replaced: a directory stands where it belongs.
    std::filesystem::remove(settings_file());
    std::filesystem::create_directories(settings_file());
    ASSERT_TRUE(doc.put(crdt::ROOT, state_key_of(kThemeKey), std::string("Gruvbox")).has_value());
    sync(*pane);
    EXPECT_TRUE(pane->settings().last_save_failed());
    // Unreadable now, so what is stored reads as the defaults.
    EXPECT_EQ(pane->appearance().theme, "Dark");
    EXPECT_EQ(text(kThemeKey), "Dark");
    EXPECT_EQ(text(state_key_of(kThemeKey)), "Dark");
    EXPECT_TRUE(writes_nothing(*pane)) << "a put-back value is not taken as a new change";

    std::filesystem::remove(settings_file());
    ASSERT_TRUE(doc.put(crdt::ROOT, state_key_of(kThemeKey), std::string("Nord")).has_value());
    sync(*pane);
    EXPECT_FALSE(pane->settings().last_save_failed());
    EXPECT_EQ(Prefs::load().appearance.theme, "Nord");
}

// A value the handler refuses (an empty text) leaves the applied key as it was, and the
// control shows the applied value again: the choice is undone.
TEST_F(AppearancePaneTest, AnEditTheHandlerRefusesIsUndone) {
    store({.theme = "Nord"});
    auto pane = AppearancePane::new_();
    sync(*pane);
    ASSERT_TRUE(doc.put(crdt::ROOT, state_key_of(kThemeKey), std::string()).has_value());
    sync(*pane);
    EXPECT_EQ(text(kThemeKey), "Nord");
    EXPECT_EQ(text(state_key_of(kThemeKey)), "Nord");
    EXPECT_TRUE(writes_nothing(*pane));
    EXPECT_EQ(pane->appearance().theme, "Nord");
    EXPECT_EQ(Prefs::load().appearance.theme, "Nord");
}

TEST_F(AppearancePaneTest, TheFactoryBuildsThePaneForItsSection) {
    SettingsApp app;
    app.select_section(Section::Appearance);
    auto content = app.build_pane();
    int panes = 0;
    walk(*content, [&](Widget& w) { panes += w.short_type_name() == "AppearancePane"; });
    EXPECT_EQ(panes, 1);
}

TEST(AppearanceChoices, NearestLabelsLookupsAndThemeResolution) {
    const std::vector<std::string> themes{
        "Dark",    "Light", "Vyrn Blue", "Catppuccin Mocha", "Catppuccin Latte",
        "Dracula", "Nord",  "Gruvbox",   "Gruvbox Light",    "Solarized",
        "OLED",    "Beige"};
    EXPECT_EQ(theme_names(), themes);
    for (const auto& name : themes) EXPECT_EQ(resolve_theme(name).name(), name);
    EXPECT_EQ(text_size_labels(),
              (std::vector<std::string>{"Small", "Default", "Large", "Larger"}));
    EXPECT_EQ(ui_scale_labels(), (std::vector<std::string>{"90%", "100%", "110%", "125%", "150%"}));

    // A factor of no entry shows as itself.
    struct Near {
        double value;
        const char* text_size;
        const char* ui_scale;
    };
    for (const Near& n :
         {Near{1.075, "107.5%", "107.5%"}, Near{2.0, "200%", "200%"}, Near{0.5, "50%", "50%"},
          Near{1.2, "120%", "120%"}, Near{1.0, "Default", "100%"}, Near{1.15, "Large", "115%"},
          Near{1.25, "125%", "125%"}}) {
        EXPECT_EQ(text_size_label(n.value), n.text_size) << n.value;
        EXPECT_EQ(ui_scale_label(n.value), n.ui_scale) << n.value;
    }
    EXPECT_EQ(text_size_from_label("Large"), 1.15);
    EXPECT_EQ(text_size_from_label("large"), std::nullopt);
    EXPECT_EQ(ui_scale_from_label("125%"), 1.25);
    EXPECT_EQ(ui_scale_from_label("120%"), std::nullopt);

    EXPECT_EQ(resolve_theme("custom:").name(), vyrn_ui::Theme::configured().name());
    EXPECT_EQ(resolve_theme("custom:anything").name(), vyrn_ui::Theme::configured().name());
    EXPECT_EQ(resolve_theme("No such theme").name(), vyrn_ui::Theme::dark().name());
    // Only the lower-case prefix names the custom theme; anything else is a theme name.
    EXPECT_EQ(resolve_theme("Custom:x").name(), vyrn_ui::Theme::dark().name());
    EXPECT_EQ(resolve_theme("").name(), vyrn_ui::Theme::dark().name());
    EXPECT_EQ(resolve_theme("Nord").name(), vyrn_ui::Theme::named("Nord")->name());
    AppearancePrefs a{.theme = "Light",
                      .high_contrast = true,
                      .reduce_motion = true,
                      .text_scale = 1.3,
                      .ui_scale = 1.5};
    auto t = theme_from_appearance(a);
    EXPECT_EQ(t.name(), vyrn_ui::Theme::high_contrast().name());
    EXPECT_FLOAT_EQ(float(t.ui_scale()), 1.5f);
    EXPECT_FLOAT_EQ(float(t.text_scale()), 1.3f);
    EXPECT_TRUE(t.reduced_motion());
}

// The custom theme comes from its file; high contrast replaces the theme the window shows but
// not the one chosen, which the preview keeps for the toolkit to substitute.
TEST_F(AppearancePaneTest, TheWindowsThemeFollowsTheStoredChoices) {
    write(root / "config" / "vyrn" / "theme.json", R"({"base": "Nord", "name": "Ocean"})");
    store({.theme = "custom:ocean", .high_contrast = false, .text_scale = 1.15, .ui_scale = 1.25});
    AppearanceSettings settings;
    auto preview = settings.preview();
    EXPECT_EQ(preview.theme.name(), "Ocean");
    EXPECT_EQ(preview.theme.palette().window, vyrn_ui::Theme::named("Nord")->palette().window);
    EXPECT_FLOAT_EQ(float(preview.ui_scale), 1.25f);
    EXPECT_FLOAT_EQ(float(preview.text_scale), 1.15f);
    EXPECT_FALSE(preview.high_contrast);

    store({.theme = "Dracula", .high_contrast = true, .reduce_motion = true});
    AppearanceSettings contrast;
    preview = contrast.preview();
    EXPECT_EQ(preview.theme.name(), "Dracula");
    EXPECT_TRUE(preview.high_contrast);
    EXPECT_TRUE(preview.reduce_motion);
    EXPECT_EQ(contrast.applied_theme().name(), vyrn_ui::Theme::high_contrast().name());
    EXPECT_TRUE(contrast.applied_theme().reduced_motion());
}

}  // namespace
