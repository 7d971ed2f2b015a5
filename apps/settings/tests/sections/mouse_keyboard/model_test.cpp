// What the Mouse & Keyboard pane shows, from the stored input section and the layout catalogue:
// the effective pointer values, the key-repeat slider and text, the input-source rows and the
// add picker, and the spelling options read from and written to their section.
#include "sections/mouse_keyboard/model.h"

#include <gtest/gtest.h>
#include <prefbase/settings_store.h>

#include <filesystem>
#include <memory>

#include "settings/control_document.h"
#include "settings/sections/section_settings.h"
#include "settings/settings_action.h"
#include "window_test_env.h"

namespace {

using namespace settings::sections::mouse_keyboard;
using settings::InputPrefs;
using settings::LayoutEntry;

// The model takes its catalogue as a shared pointer to a const vector, so the entries are moved
// into one here. The same catalogue can then serve several cases without being copied or changed
// by any of them.
std::shared_ptr<const std::vector<LayoutEntry>> catalog_of(std::vector<LayoutEntry> entries) {
    return std::make_shared<const std::vector<LayoutEntry>>(std::move(entries));
}

// The explicit rate and delay count only as a pair: with either one unset, both the slider and the
// text fall back to the shared `key_repeat` speed. The text gives the stored rate even where the
// slider has run out of travel, so 90 a second still reads as 90 with the slider at its right end.
TEST(MouseKeyboardModel, KeyRepeatShowsTheExplicitRateOrTheSharedSpeed) {
    struct Case {
        std::optional<uint32_t> rate;
        std::optional<uint32_t> delay;
        double value;
        const char* description;
    };
    // The slider covers 10 to 50 keys per second linearly and is clamped at both ends. A rate of
    // 30 gives (30 - 10) / (50 - 10) = 0.5, while 5 and 90 give 0.0 and 1.0. A rate of 0 has its
    // own text, although its slider position is the same as for 5 and 10.
    const Case cases[] = {
        {0, 400, 0.0, "Repeat is off — move the slider to turn it on"},
        // Below 10 a second the slider sits at the left end, not wrapped round to the right.
        {5, 400, 0.0, "5 keys per second · starts after 400 ms"},
        {10, 250, 0.0, "10 keys per second · starts after 250 ms"},
        {30, 250, 0.5, "30 keys per second · starts after 250 ms"},
        {50, 200, 1.0, "50 keys per second · starts after 200 ms"},
        {90, 200, 1.0, "90 keys per second · starts after 200 ms"},
        // Either explicit value missing: the shared speed.
        {30, std::nullopt, 0.3, "Faster repeat starts sooner"},
        {std::nullopt, 250, 0.3, "Faster repeat starts sooner"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        InputPrefs in;
        // Set in every case and different from each explicit result, so a row that picks the wrong
        // source cannot pass by chance.
        in.key_repeat = 0.3;
        in.key_repeat_rate_hz = c.rate;
        in.key_repeat_delay_ms = c.delay;
        const KeyRepeatShown shown = key_repeat_shown(in);
        EXPECT_DOUBLE_EQ(shown.value, c.value);
        EXPECT_EQ(shown.description, c.description);
    }
}

// A per-device value wins whenever it is set, and an unset one follows the shared value. The first
// half leaves the per-device values unset, the second sets some of them on a copy.
TEST(MouseKeyboardModel, EffectiveValuesPreferThePerDeviceOnes) {
    InputPrefs shared;
    shared.pointer_speed = 0.2;
    shared.natural_scroll = true;
    shared.touchpad_natural_scroll.reset();
    shared.mouse_natural_scroll.reset();
    EXPECT_DOUBLE_EQ(touchpad_speed(shared), 0.2);
    EXPECT_DOUBLE_EQ(mouse_speed(shared), 0.2);
    EXPECT_TRUE(touchpad_natural_scroll(shared));
    EXPECT_TRUE(mouse_natural_scroll(shared));

    InputPrefs own = shared;
    own.touchpad_pointer_speed = 0.9;
    // Zero is a real speed, not a sign of "unset": falling back on a zero value would give 0.2
    // here. The explicit `false` below makes the same point for a flag whose shared value is true.
    own.mouse_pointer_speed = 0.0;
    own.touchpad_natural_scroll = false;
    EXPECT_DOUBLE_EQ(touchpad_speed(own), 0.9);
    EXPECT_DOUBLE_EQ(mouse_speed(own), 0.0);
    EXPECT_FALSE(touchpad_natural_scroll(own));
    EXPECT_TRUE(mouse_natural_scroll(own)) << "the mouse still follows the shared flag";

    // Exact, case-sensitive labels.
    EXPECT_EQ(acceleration_label("flat"), "Flat");
    // A near miss in case gets the fallback label, as "RALT" does for the compose key below.
    EXPECT_EQ(acceleration_label("Flat"), "Adaptive");
    EXPECT_EQ(acceleration_label("adaptive"), "Adaptive");
    EXPECT_EQ(compose_label(std::nullopt), "Disabled");
    EXPECT_EQ(compose_label(std::string("ralt")), "Right Alt");
    EXPECT_EQ(compose_label(std::string("lwin")), "Left Super");
    EXPECT_EQ(compose_label(std::string("RALT")), "Disabled");
    EXPECT_EQ(compose_label(std::string("hyper")), "Disabled");
}

TEST(MouseKeyboardModel, SourceRowsAndTheAddPicker) {
    const auto five = catalog_of({{"us", "English (US)"},
                                  {"de", "German"},
                                  {"fr", "French"},
                                  {"es", "Spanish"},
                                  {"it", "Italian"}});
    // The expected state of one row. The first row cannot move up, the last cannot move down, and
    // a row can be removed only while another source remains. Being the active source blocks none
    // of these.
    struct Row {
        const char* name;
        bool active, up, down, remove;
    };
    // `offers_add` and `addable` are separate answers. With four sources the picker is withheld
    // although Italian is still addable; with the catalogue exhausted it is withheld because
    // nothing is left to add.
    struct Case {
        const char* what;
        std::vector<std::string> sources;
        std::string active;
        std::shared_ptr<const std::vector<LayoutEntry>> catalog;
        std::vector<Row> rows;
        bool offers_add;
        std::vector<std::string> addable;
    };
    const Case cases[] = {
        {"one source: nothing moves or goes",
         {"us"},
         "us",
         five,
         {{"English (US)", true, false, false, false}},
         true,
         {"German", "French", "Spanish", "Italian"}},
        {"two sources",
         {"us", "de"},
         "de",
         five,
         {{"English (US)", false, false, true, true}, {"German", true, true, false, true}},
         true,
         {"French", "Spanish", "Italian"}},
        {"four sources: the caption instead of the picker",
         {"us", "de", "fr", "es"},
         "fr",
         five,
         {{"English (US)", false, false, true, true},
          {"German", false, true, true, true},
          {"French", true, true, true, true},
          {"Spanish", false, true, false, true}},
         false,
         {"Italian"}},
        {"catalogue exhausted",
         {"us", "de"},
         "us",
         catalog_of({{"us", "English (US)"}, {"de", "German"}}),
         {{"English (US)", true, false, true, true}, {"German", false, true, false, true}},
         false,
         {}},
        {"a label the catalogue lacks is listed as itself",
         {"us", "xx"},
         "us",
         five,
         {{"English (US)", true, false, true, true}, {"xx", false, true, false, true}},
         true,
         {"German", "French", "Spanish", "Italian"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InputPrefs in;
        in.keyboard_layouts = c.sources;
        in.keyboard_layout = c.active;
        const MouseKeyboardModel model(in, c.catalog);
        // Checked before the rows, so that a list altered on its way into the model is reported as
        // such and not as a puzzling row mismatch. It also shows that "xx", which is not in the
        // catalogue, is kept.
        ASSERT_EQ(model.input().keyboard_layouts, c.sources) << "the store kept the list";
        const auto rows = model.source_rows();
        // This has to stop the test on a mismatch, because the loop below indexes `c.rows` by the
        // model's row count.
        ASSERT_EQ(rows.size(), c.rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(c.rows[i].name);
            EXPECT_EQ(rows[i].index, i);
            EXPECT_EQ(rows[i].name, c.rows[i].name);
            EXPECT_EQ(rows[i].active, c.rows[i].active);
            EXPECT_EQ(rows[i].can_move_up, c.rows[i].up);
            EXPECT_EQ(rows[i].can_move_down, c.rows[i].down);
            EXPECT_EQ(rows[i].can_remove, c.rows[i].remove);
        }
        EXPECT_EQ(model.offers_add(), c.offers_add);
        EXPECT_EQ(model.addable_sources(), c.addable);
        std::vector<std::string> names;
        for (const auto& r : c.rows) names.emplace_back(r.name);
        // The options must match the rows in both text and order, including the raw "xx" for a
        // label without a catalogue name.
        EXPECT_EQ(model.source_names(), names) << "the active-source options";
    }
}

// The "text_assistance" section: read with its defaults, written one changed option at a time
// with the section's other keys kept, and put back when it cannot be written.
class Spelling : public window_test::WindowEnv {
  protected:
    // Replaces the whole settings file, with `section` inserted as raw JSON so that a case can
    // also supply a wrong type such as `[]` or `null`. The directory is made first because a file
    // stream does not create one, and the temporary stream is closed at the end of the statement,
    // so the text is on disk before anything reads it.
    void store(const std::string& section) {
        std::filesystem::create_directories(settings_file().parent_path());
        std::ofstream(settings_file()) << R"({"version":1,"text_assistance":)" << section << "}";
    }
};

TEST_F(Spelling, TheSectionIsReadWithItsDefaults) {
    struct Case {
        const char* section;
        bool check, correct;
    };
    // Both options default to true, so the number 0 must not be taken for false, and a section
    // that is not an object behaves like an empty one.
    const Case cases[] = {
        {"{}", true, true},
        {R"({"check_spelling":false})", false, true},
        {R"({"auto_correct":false,"check_spelling":true})", true, false},
        // Anything but a boolean reads as the default.
        {R"({"check_spelling":"no","auto_correct":0})", true, true},
        {"[]", true, true},
        {"null", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        store(c.section);
        auto settings = settings::sections::mouse_keyboard::text_assistance_settings();
        crdt::Document doc;
        settings->seed(doc);
        EXPECT_EQ(settings::doc_bool(doc, crdt::ROOT, "text.check_spelling"), c.check);
        EXPECT_EQ(settings::doc_bool(doc, crdt::ROOT, "text.auto_correct"), c.correct);
    }
}

TEST_F(Spelling, AChangeWritesOnlyItsOptionAndAFailedSaveIsPutBack) {
    // `auto_correct` is left out, so it starts from its default of true and the first change below
    // is a real one. `dictionary` stands for a key that neither option owns.
    store(R"({"check_spelling":true,"dictionary":"en-GB"})");
    auto settings = settings::sections::mouse_keyboard::text_assistance_settings();
    crdt::Document doc;
    settings->seed(doc);
    settings->sync(doc);
    EXPECT_EQ(settings->saves(), 0u) << "seeding saves nothing";

    using settings::SetSetting;
    ASSERT_TRUE(settings::apply_settings_action(SetSetting{"text.auto_correct", false}, doc));
    settings->sync(doc);
    EXPECT_EQ(settings->saves(), 1u);
    auto section = prefbase::load_section("text_assistance");
    // The fallbacks passed to `value` here and on the next two lines are the opposite of, or
    // differ from, what is expected, so a missing key fails the check instead of passing through
    // its default.
    EXPECT_EQ(section.value("auto_correct", true), false);
    EXPECT_EQ(section.value("check_spelling", false), true);
    EXPECT_EQ(section.value("dictionary", ""), "en-GB") << "other keys stay";

    // The value it already has: no write.
    ASSERT_TRUE(settings::apply_settings_action(SetSetting{"text.auto_correct", false}, doc));
    // The document already agrees with the stored value, so the count stays at 1.
    settings->sync(doc);
    EXPECT_EQ(settings->saves(), 1u);
    EXPECT_FALSE(settings->last_save_failed());

    // A directory where the settings file belongs: the change is not kept.
    std::filesystem::remove(settings_file());
    // The regular file has to be removed first, since a directory cannot be created over it. With
    // the directory in its place, the next save has no file it can write.
    std::filesystem::create_directories(settings_file());
    ASSERT_TRUE(settings::apply_settings_action(SetSetting{"text.check_spelling", false}, doc));
    settings->sync(doc);
    EXPECT_TRUE(settings->last_save_failed());
    // The failed sync overwrites the requested false with the earlier true, so the document does
    // not go on showing a choice that was never stored.
    EXPECT_EQ(settings::doc_bool(doc, crdt::ROOT, "text.check_spelling"), true)
        << "the stored choice is shown again";
}

}  // namespace
