#include <prefbase/settings_store.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "prefs_test_env.h"
#include "sections/mouse_keyboard/operation.h"
#include "sections/region_formats/model.h"
#include "sections/time_date/operation.h"
#include "settings/control_document.h"
#include "settings/prefs/locale.h"
#include "settings/prefs/prefs.h"

using namespace settings;
using json = nlohmann::ordered_json;

namespace {

class PrefsDocument : public prefs_test::ConfigDir {};

std::vector<std::string> keys(const json& j) {
    std::vector<std::string> out;
    for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
    return out;
}

using Keys = std::vector<std::string>;

// Runs `save` while another writer of this process holds the document. That writer puts
// `other` into the document only after `save` has started, so a save that read the document
// before it held the writer writes its older reading back over `other`.
bool save_while_another_writer_holds(const std::function<bool()>& save,
                                     const std::function<void(json&)>& other) {
    std::promise<void> held, go;
    std::thread writer([&] {
        EXPECT_TRUE(prefbase::edit_document_at(*prefbase::settings_path(),
                                               [&](json& doc) -> prefbase::Status {
                                                   held.set_value();
                                                   go.get_future().wait();
                                                   other(doc);
                                                   return {};
                                               }));
    });
    held.get_future().wait();
    auto saving = std::async(std::launch::async, save);
    EXPECT_EQ(saving.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
        << "the save writes while another writer holds the document";
    go.set_value();
    writer.join();
    return saving.get();
}

const std::vector<LayoutEntry> kLayoutCatalog{{"us", "English (US)"}, {"de", "German"}};

}  // namespace

TEST_F(PrefsDocument, LoadWithoutFileOrWithUnusableText) {
    EXPECT_EQ(Prefs::load(), Prefs::defaults());
    EXPECT_EQ(Prefs::load().input.keyboard_layouts, Keys{"us"});
    for (std::string text : {"", "[1,2]", "{\"audio\": {\"event_sounds\": fal", "null"}) {
        write(doc(), text);
        Prefs p = Prefs::load();
        EXPECT_EQ(p, Prefs::defaults())
            << text;  // the normaliser turns the emptied list back into ["us"]
        EXPECT_EQ(read(doc()), text) << "loading never rewrites the file";
    }
}

// Loads follow every change of the document, also one rewritten in place at once with text
// of the same length, and one whose time says it was written long ago (a kept reading is
// trusted only for such a file).
TEST_F(PrefsDocument, EachLoadSeesTheDocumentAsItIsNow) {
    const std::string on = R"({"audio":{"event_sounds":true ,"chat_join":true,"chat_leave":true}})";
    const std::string off =
        R"({"audio":{"event_sounds":false,"chat_join":true,"chat_leave":true}})";
    ASSERT_EQ(on.size(), off.size());
    auto at = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    for (bool aged : {false, true}) {
        for (const std::string& text : {on, off, off, on, std::string("[]"), on}) {
            // Past the file system clock's tick, as a real edit is.
            if (aged) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            write(doc(), text);
            if (aged) std::filesystem::last_write_time(doc(), at += std::chrono::seconds(1));
            EXPECT_EQ(Prefs::load().audio.event_sounds, text != off) << text << " aged " << aged;
            EXPECT_EQ(Prefs::load().audio.event_sounds, text != off) << "again";
        }
    }
    std::error_code ec;
    std::filesystem::remove(doc(), ec);
    EXPECT_EQ(Prefs::load(), Prefs::defaults()) << "a removed document gives the defaults";
}

// After its own save the program reads back what it wrote without parsing it again; bytes another
// program wrote since (the same length, or with a member of its own) are read as they are, and
// the next save changes their document, not the one this program wrote last.
TEST_F(PrefsDocument, AfterItsOwnSaveEachLoadStillSeesAnotherProgramsWrite) {
    auto replaced = [](std::string text, std::string_view from, std::string_view to) {
        const auto at = text.find(from);
        if (at != std::string::npos) text.replace(at, from.size(), to);
        return text;
    };
    struct Case {
        const char* name;
        // What the other program makes of the text this program saved.
        std::function<std::string(const std::string&)> rewrite;
        bool event_sounds;
        double ui_scale;
        bool foreign;
    };
    const std::vector<Case> cases = {
        {"untouched", [](const std::string& t) { return t; }, false, 1.0, false},
        {"same length, another value",
         [&](const std::string& t) {
             return replaced(t, "\"ui_scale\": 1.0", "\"ui_scale\": 2.0");
         },
         false, 2.0, false},
        {"same length, the saved value undone",
         [&](const std::string& t) {
             return replaced(t, "\"event_sounds\": false", "\"event_sounds\": true ");
         },
         true, 1.0, false},
        {"a member of its own",
         [](const std::string& t) { return "{\"foreign\": 7," + t.substr(1); }, false, 1.0, true},
    };
    for (const auto& c : cases) {
        write(doc(), "{}");
        ASSERT_TRUE(Prefs::update([](Prefs& p) { p.audio.event_sounds = false; })) << c.name;
        EXPECT_FALSE(Prefs::load().audio.event_sounds) << c.name << ": its own save read back";
        const std::string ours = read(doc());
        const std::string theirs = c.rewrite(ours);
        ASSERT_EQ(theirs == ours, c.name == std::string("untouched")) << c.name;
        write(doc(), theirs);
        const Prefs loaded = Prefs::load();
        EXPECT_EQ(loaded.audio.event_sounds, c.event_sounds) << c.name;
        EXPECT_EQ(loaded.appearance.ui_scale, c.ui_scale) << c.name;
        // The next save edits what the other program left.
        ASSERT_TRUE(Prefs::update([](Prefs& p) { p.power.lid_close_action = PowerAction::Lock; }))
            << c.name;
        const json after = json::parse(read(doc()));
        EXPECT_EQ(after.contains("foreign"), c.foreign) << c.name;
        EXPECT_EQ(after["audio"]["event_sounds"], c.event_sounds) << c.name;
        EXPECT_EQ(after["appearance"]["ui_scale"], c.ui_scale) << c.name;
        EXPECT_EQ(Prefs::load().power.lid_close_action, PowerAction::Lock) << c.name;
    }
}

TEST_F(PrefsDocument, NaturalScrollMigration) {
    struct Case {
        std::string input;
        bool natural, touchpad, mouse;
    } cases[] = {
        {R"({"natural_scroll": true})", true, true, true},
        {R"({"natural_scroll": false, "touchpad_natural_scroll": true})", false, true, false},
        {R"({})", false, true, false},
        {R"({"touchpad_natural_scroll": null, "mouse_natural_scroll": true})", false, true, true},
        {R"({"natural_scroll": true, "touchpad_natural_scroll": false})", true, false, true},
    };
    for (const auto& c : cases) {
        auto in = Prefs::parse(R"({"input": )" + c.input + "}").input;
        EXPECT_EQ(in.natural_scroll, c.natural) << c.input;
        EXPECT_EQ(in.touchpad_natural_scroll, std::optional<bool>(c.touchpad)) << c.input;
        EXPECT_EQ(in.mouse_natural_scroll, std::optional<bool>(c.mouse)) << c.input;
    }
}

TEST_F(PrefsDocument, LayoutListMigrationAndNormalisation) {
    struct Case {
        std::string doc;
        std::string primary;
        Keys list;
    } cases[] = {
        // Legacy "layouts" only: not emptied, not read either.
        {R"({"input": {"keyboard_layout": "us", "layouts": ["de"]}})", "us", {"us"}},
        // No stored list: emptied, then the normaliser puts the primary in.
        {R"({"input": {"keyboard_layout": "fr"}})", "fr", {"fr"}},
        {R"({"input": {"keyboard_layout": "de", "keyboard_layouts": ["us", "de", "us", "bad id"]}})",
         "de",
         {"us", "de"}},
        {R"({"input": {"keyboard_layout": "", "keyboard_layouts": ["gb:extd"]}})",
         "gb:extd",
         {"gb:extd"}},
        // An input array is never read by position.
        {R"({"input": [true]})", "us", {"us"}},
    };
    for (const auto& c : cases) {
        auto in = Prefs::parse(c.doc).input;
        EXPECT_EQ(in.keyboard_layout, c.primary) << c.doc;
        EXPECT_EQ(in.keyboard_layouts, c.list) << c.doc;
    }
}

// A field named twice fails its section, which then reads as its defaults; the other sections
// and the locale are read as written.
TEST_F(PrefsDocument, AFieldNamedTwiceFailsItsSection) {
    auto p = Prefs::parse(
        R"({"display": {"auto_brightness": true, "night_light": false, "auto_brightness": true},)"
        R"( "notifications": {"do_not_disturb": true, "do_not_disturb": true},)"
        R"( "audio": {"event_sounds": false, "chat_join": true, "chat_leave": true}})");
    EXPECT_EQ(p.display, Prefs::defaults().display);
    EXPECT_EQ(p.notifications, Prefs::defaults().notifications);
    EXPECT_FALSE(p.audio.event_sounds);

    // Also one level down, in a notification rule of an application.
    auto rule = Prefs::parse(
        R"({"notifications": {"do_not_disturb": true, "per_app": {"org.a": {"priority": true,)"
        R"( "priority": true}}}})");
    EXPECT_EQ(rule.notifications, Prefs::defaults().notifications);

    write(doc(), R"({"locale": {"date_format": "Long", "date_format": "Long"}})");
    EXPECT_EQ(load_locale(), Locale{});
    write(doc(), R"({"locale": {"date_format": "Long"}})");
    EXPECT_EQ(load_locale().date_format, DateFormat::Long);
}

TEST_F(PrefsDocument, SaveOrderAndForeignKeys) {
    write(doc(), R"({"audio": {"event_sounds": true}})");
    ASSERT_TRUE(Prefs::defaults().save());
    std::string text = read(doc());
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(text.substr(0, 14), "{\n  \"audio\": {");
    EXPECT_EQ(keys(json::parse(text)),
              (Keys{"audio", "version", "display", "input", "power", "updates", "appearance",
                    "notifications", "accessibility"}));

    write(doc(), R"({"zzz": [1], "appearance": {"accent": "teal", "theme": "Light"}, "version": 7,
                   "locale": {"currency": "EUR"}, "continuity": {"x": 1}, "text_assistance": {"spell": true}})");
    Prefs p;
    p.appearance.theme = "Dark";
    ASSERT_TRUE(p.save());
    json saved = json::parse(read(doc()));
    EXPECT_EQ(keys(saved), (Keys{"zzz", "appearance", "version", "locale", "continuity",
                                 "text_assistance", "audio", "display", "input", "power", "updates",
                                 "notifications", "accessibility"}));
    EXPECT_EQ(keys(saved["appearance"]), (Keys{"accent", "theme", "high_contrast", "reduce_motion",
                                               "text_scale", "ui_scale"}));
    EXPECT_EQ(saved["appearance"]["theme"], "Dark");
    EXPECT_EQ(saved["version"], 1);
    EXPECT_EQ(saved["locale"], json::parse(R"({"currency": "EUR"})"));
    EXPECT_EQ(saved["text_assistance"], json::parse(R"({"spell": true})"));

    write(doc(), R"({"appearance": 5})");
    ASSERT_TRUE(p.save());
    EXPECT_EQ(keys(json::parse(read(doc()))["appearance"]),
              (Keys{"theme", "high_contrast", "reduce_motion", "text_scale", "ui_scale"}));
}

// A run of the program's own saves, each starting from the one before: only the sections a save
// changed are written again, yet the bytes are those a whole merge of the same settings into the
// file gives (members of other programs kept, in their places), and each load reads what the file
// holds. Between two of them another writer of the document (its section update) changes
// members this program reads; the next save starts from that document, not from its own last one.
TEST_F(PrefsDocument, ARunOfOwnSavesWritesWhatAWholeMergeWrites) {
    write(doc(), R"({"zzz": [1], "appearance": {"accent": "teal", "theme": "Light"},
                   "locale": {"currency": "EUR"}})");
    struct Step {
        const char* name;
        std::function<void(Prefs&)> change;
        // Instead of an update: the document writer's own section update.
        const char* section = nullptr;
        json members{};
    };
    const std::vector<Step> steps = {
        {"the theme", [](Prefs& p) { p.appearance.theme = "Dark"; }},
        {"the theme again", [](Prefs& p) { p.appearance.theme = "Nord"; }},
        {"nothing", [](Prefs&) {}},
        // Reads as the settings this program saved last, in other bytes.
        {"another writer: a value audio refuses", {}, "audio", {{"event_sounds", "loud"}}},
        {"after it, accessibility", [](Prefs& p) { p.accessibility.sticky_keys = true; }},
        {"two sections",
         [](Prefs& p) {
             p.audio.event_sounds = false;
             p.power.lid_close_action = PowerAction::Lock;
         }},
        {"the layouts, normalised",
         [](Prefs& p) {
             p.input.keyboard_layouts = {"de", "de", "us"};
         }},
        {"another writer: an appearance member", {}, "appearance", {{"accent", "red"}}},
        {"after it, the notifications",
         [](Prefs& p) { p.notifications.per_app["mail"].muted_until = 99; }},
        {"another writer: the theme", {}, "appearance", {{"theme", "Dracula"}}},
        {"after it, the ui scale", [](Prefs& p) { p.appearance.ui_scale = 1.5; }},
    };
    for (const auto& step : steps) {
        const std::string before = read(doc());
        if (step.section) {
            ASSERT_TRUE(prefbase::update_section(step.section, step.members)) << step.name;
        } else {
            Prefs expected = Prefs::parse(before);
            step.change(expected);
            ASSERT_TRUE(Prefs::update(step.change)) << step.name;
            EXPECT_EQ(read(doc()), Prefs::to_document_text(before, expected).value()) << step.name;
        }
        const std::string text = read(doc());
        EXPECT_EQ(Prefs::load(), Prefs::parse(text)) << step.name;
        EXPECT_EQ(*Prefs::load_shared(), Prefs::parse(text)) << step.name;
    }
    const json last = json::parse(read(doc()));
    EXPECT_EQ(keys(last).front(), "zzz");
    EXPECT_EQ(last["locale"], json::parse(R"({"currency": "EUR"})"));
    EXPECT_EQ(last["appearance"]["accent"], "red");
    EXPECT_EQ(last["appearance"]["theme"], "Dracula");
    EXPECT_EQ(last["appearance"]["ui_scale"], 1.5);
    EXPECT_EQ(last["audio"]["event_sounds"], false);
    EXPECT_EQ(Prefs::load().power.lid_close_action, PowerAction::Lock);
    EXPECT_EQ(last["accessibility"]["sticky_keys"], true);
}

TEST_F(PrefsDocument, SaveCreatesTheFileAndReadsBack) {
    Prefs p;
    p.audio.balance = 0.25f;
    p.power.lid_close_action = PowerAction::Lock;
    p.notifications.per_app["mail"].muted_until = 99;
    auto path = p.save();
    ASSERT_TRUE(path) << path.error().message;
    EXPECT_EQ(*path, doc());
    EXPECT_EQ(keys(json::parse(read(doc()))).front(), "version");
    EXPECT_EQ(Prefs::load(), p);
    // Pretty form with a two-space indent, as to_document_text gives it.
    EXPECT_EQ(read(doc()), Prefs::to_document_text("", p).value());
}

TEST_F(PrefsDocument, SaveFailures) {
    ::unsetenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    std::string saved_home = home ? home : "";
    ::unsetenv("HOME");
    auto none = Prefs::defaults().save();
    if (home) ::setenv("HOME", saved_home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "no config dir");

    // A read failure other than "not found" writes nothing.
    std::filesystem::create_directories(doc());
    EXPECT_FALSE(Prefs::defaults().save());
    EXPECT_TRUE(std::filesystem::is_directory(doc()));
    std::filesystem::remove(doc());

    // A string that cannot be serialised fails the save; the file is untouched.
    write(doc(), R"({"keep": 1})");
    Prefs bad;
    bad.audio.output_device = std::string("\xff\xfe");
    EXPECT_FALSE(bad.save());
    EXPECT_FALSE(Prefs::to_document_text("{}", bad));
    EXPECT_EQ(read(doc()), R"({"keep": 1})");
}

TEST_F(PrefsDocument, NonObjectDocumentIsKeptAsideOnSave) {
    write(doc(), "[\"not\", \"an object\"]");
    ASSERT_TRUE(Prefs::defaults().save());
    EXPECT_EQ(read(doc().string() + ".bad"), "[\"not\", \"an object\"]");
    EXPECT_TRUE(json::parse(read(doc())).is_object());
}

TEST_F(PrefsDocument, SaveThatFailsMidwayLeavesTheOldFile) {
    Prefs old;
    old.display.night_light = true;
    ASSERT_TRUE(old.save());
    const std::string before = read(doc());

    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit small = saved;
    small.rlim_cur = 64;  // the document is far larger: the write stops partway
    ::setrlimit(RLIMIT_FSIZE, &small);
    auto r = Prefs::defaults().save();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(r);
    EXPECT_EQ(read(doc()), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(doc().parent_path()), {}), 1)
        << "no temporary file is left beside the document";
}

TEST_F(PrefsDocument, ConcurrentUpdatesAreAllKept) {
    ASSERT_TRUE(Prefs::defaults().save());
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([i] {
            for (int k = 0; k < 5; ++k) {
                auto r = Prefs::update([&](Prefs& p) {
                    p.notifications.per_app["app" + std::to_string(i)].priority = true;
                });
                ASSERT_TRUE(r);
            }
        });
    }
    std::thread locale_writer([] {
        Locale l;
        l.currency = CurrencyCode::GBP;
        ASSERT_TRUE(save_locale(l));
    });
    for (auto& t : threads) t.join();
    locale_writer.join();
    auto p = Prefs::load();
    EXPECT_EQ(p.notifications.per_app.size(), 8u);
    EXPECT_EQ(load_locale().currency, CurrencyCode::GBP);
}

TEST_F(PrefsDocument, LocaleReadAndWrite) {
    EXPECT_EQ(load_locale(), Locale{});
    write(
        doc(),
        R"({"audio": {"event_sounds": false, "chat_join": true, "chat_leave": true}, "locale": {"currency": "eur"}})");
    EXPECT_EQ(load_locale(), Locale{}) << "an unknown name gives the default locale";
    Locale l;
    l.date_format = DateFormat::Long;
    l.first_day_of_week = FirstDayOfWeek::Sunday;
    ASSERT_TRUE(save_locale(l));
    EXPECT_EQ(load_locale(), l);
    json saved = json::parse(read(doc()));
    EXPECT_EQ(keys(saved), (Keys{"audio", "locale", "version"}));
    EXPECT_FALSE(Prefs::load().audio.event_sounds);
}

// Saves that read the settings document and write it back do both in one edit under the
// document's writer: another writer's change made while a save runs stays, and the save's own
// change is written too.
TEST_F(PrefsDocument, AnotherWritersChangeWhileASaveRunsStays) {
    namespace mk = sections::mouse_keyboard;
    namespace td = sections::time_date;
    namespace rf = sections::region_formats;
    struct Case {
        const char* name;
        std::function<void(json& doc)> other;
        std::function<bool()> save;
        std::function<void()> check;
    };
    // The region section reads the stored locale (the default) before its save.
    crdt::Document region_doc;
    auto region_settings = rf::region_settings();
    region_settings->seed(region_doc);
    ASSERT_TRUE(region_settings->sync(region_doc));
    const std::vector<Case> cases{
        {"an input operation and another section",
         [](json& doc) { doc["audio"]["mono_output"] = true; },
         [] {
             return mk::apply_input_operation(mk::InputOperation::SetTapToClick{false},
                                              kLayoutCatalog)
                 .has_value();
         },
         [] {
             EXPECT_TRUE(Prefs::load().audio.mono_output);
             EXPECT_FALSE(Prefs::load().input.tap_to_click);
         }},
        {"an input operation and another input field",
         [](json& doc) { doc["input"]["left_handed"] = true; },
         [] {
             return mk::apply_input_operation(mk::InputOperation::SetMiddleEmulation{false},
                                              kLayoutCatalog)
                 .has_value();
         },
         [] {
             EXPECT_TRUE(Prefs::load().input.left_handed);
             EXPECT_FALSE(Prefs::load().input.middle_emulation);
         }},
        {"a keyboard source added and another section",
         [](json& doc) { doc["display"]["night_light"] = true; },
         [] {
             return mk::apply_keyboard_source_operation(mk::KeyboardSourceOperation::Add{"German"},
                                                        kLayoutCatalog)
                 .has_value();
         },
         [] {
             EXPECT_TRUE(Prefs::load().display.night_light);
             EXPECT_EQ(Prefs::load().input.keyboard_layouts,
                       (std::vector<std::string>{"us", "de"}));
         }},
        {"the hour cycle and another locale field",
         [](json& doc) { doc["locale"]["currency"] = "EUR"; },
         [] {
             return td::apply_time_date_operation(td::TimeDateOperation::SetHourCycle{false})
                 .has_value();
         },
         [] {
             EXPECT_EQ(load_locale().currency, CurrencyCode::EUR);
             EXPECT_EQ(load_locale().time_format, TimeFormat::H12);
         }},
        {"a region choice and the hour cycle",
         [](json& doc) { doc["locale"]["time_format"] = "H12"; },
         [&] {
             const auto saves = region_settings->saves();
             EXPECT_TRUE(region_doc.put(crdt::ROOT, sections::state_key_of(rf::kCurrencyKey),
                                        std::string("GBP")));
             return region_settings->sync(region_doc) && region_settings->saves() == saves + 1;
         },
         [] {
             EXPECT_EQ(load_locale().currency, CurrencyCode::GBP);
             EXPECT_EQ(load_locale().time_format, TimeFormat::H12);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Prefs::update([](Prefs&) {}));
        ASSERT_TRUE(save_locale(Locale{}));
        EXPECT_TRUE(save_while_another_writer_holds(c.save, c.other));
        c.check();
        std::filesystem::remove(doc());
    }
}

// A refused change leaves the document's bytes as they were, also where the input section is
// not yet in the normalised form a write would give it.
TEST_F(PrefsDocument, ARefusedInputChangeWritesNothing) {
    namespace mk = sections::mouse_keyboard;
    const std::string text =
        R"({"input":{"keyboard_layouts":["us","us","de"],"keyboard_layout":"us"}})";
    write(doc(), text);
    EXPECT_FALSE(mk::apply_keyboard_source_operation(mk::KeyboardSourceOperation::Add{"Elvish"},
                                                     kLayoutCatalog));
    EXPECT_FALSE(mk::apply_input_operation(mk::InputOperation::SetAccelerationProfile{"Sideways"},
                                           kLayoutCatalog));
    EXPECT_EQ(read(doc()), text);
}
