// The "settings.action" handler: which key/value pairs it accepts, what it writes, what it
// refuses (document untouched), its JSON form and decoding refusals, and a pane's dispatch.
#include "settings/settings_action.h"

#include <gtest/gtest.h>

#include <string>

#include "crdt/document.h"
#include "settings/control_document.h"
#include "vyrn_actions/executor.h"
#include "vyrn_ui/action_host.h"
#include "vyrn_ui/action_registry.h"
#include "vyrn_ui/testing/harness.h"
#include "vyrn_ui/widget/containers.h"
#include "vyrn_ui/widget/dropdown.h"
#include "vyrn_ui/widget/toggle.h"

namespace settings {
namespace {

// Every refusal is this prefix followed by the offending key, and the table test compares the
// whole message, so a change of wording has to be made here too. As a string_view it must be
// turned into a std::string before the key can be appended.
constexpr std::string_view kRefusal =
    "settings target is stale, unknown, or has an invalid value: ";

// Callers write std::string("..."), int64_t{...} or a plain bool or double, so the variant
// alternative under test is visible at the call. The kind matters as much as the value: "true" as
// text and true as a boolean get different verdicts.
SettingsAction set(std::string key, SettingValue value) {
    return SetSetting{std::move(key), std::move(value)};
}

// One row of the table. The accepted flag is the expected verdict of both apply_settings_action()
// and the handler's check().
struct Case {
    std::string key;
    SettingValue value;
    bool accepted;
};

// Runs each row through both roads, applying to a document and checking without one, and expects
// the same verdict from each. Many keys appear twice with different value kinds, so that a refusal
// can be pinned on the value and not on the key.
TEST(SettingsAction, KeyAndValueTable) {
    // These strings sit on either side of two limits: an application id of 160 characters passes
    // and 161 is refused, and a text value of 1024 passes where 1025 is refused.
    std::string app160(160, 'a');
    std::string app161(161, 'a');
    std::string text1024(1024, 'x');
    std::string text1025(1025, 'x');
    const Case cases[] = {
        // Exact text keys.
        {"appearance.theme", std::string("dark"), true},
        {"appearance.theme", true, false},
        {"appearance.theme", std::string(), false},
        {"appearance.theme", text1024, true},
        {"appearance.theme", text1025, false},
        {"region.first_day", std::string("monday"), true},
        {"a11y.cursor_size", int64_t{48}, false},
        {"a11y.reader_rate", 1.5, false},
        {"a11y.reader_rate", std::string("1.5"), true},
        {"notifications.focus.days", std::string("Mon,Tue"), true},
        // Exact boolean keys.
        {"appearance.high_contrast", true, true},
        {"appearance.high_contrast", std::string("true"), false},
        {"a11y.sticky_keys", false, true},
        {"shortcuts.vim_mode", true, true},
        {"text.auto_correct", int64_t{1}, false},
        {"notifications.focus.enabled", true, true},
        // Built-in shortcuts take the chord text.
        {"shortcuts.search", std::string("Super+Space"), true},
        {"shortcuts.search", true, false},
        // Default applications.
        {"default_apps.text/html", std::string("firefox.desktop"), true},
        {"default_apps.text/html.edit", std::string("firefox.desktop"), false},
        {"default_apps.text/html.error", std::string("x"), false},
        {"default_apps.x-scheme-handler/mailto", false, false},
        // Per-application notification rules: the field is after the last dot.
        {"notifications.app.org.gnome.Maps.banners", true, true},
        {"notifications.app.org.gnome.Maps.priority_contacts", false, true},
        {"notifications.app.org.gnome.Maps.banners", std::string("yes"), false},
        {"notifications.app.org.gnome.Maps.mute", std::string("until-tomorrow"), true},
        {"notifications.app.org.gnome.Maps.mute", true, false},
        {"notifications.app.org.gnome.Maps.mute", std::string(), false},
        {"notifications.app." + app160 + ".sounds", true, true},
        {"notifications.app." + app161 + ".sounds", true, false},
        {"notifications.app.my app.sounds", true, false},
        {"notifications.app.my/app.sounds", true, false},
        {"notifications.app.ünïcode.sounds", true, false},
        {"notifications.app..sounds", true, false},
        {"notifications.app.org.app.volume", true, false},
        {"notifications.app.banners", true, false},
        // Unknown keys and near misses.
        {"appearance.accent", std::string("blue"), false},
        {"Appearance.theme", std::string("dark"), false},
        {"appearance.theme ", std::string("dark"), false},
        {"", std::string("x"), false},
        {"audio.volume", 0.5, false},
    };
    for (const auto& c : cases) {
        // A fresh document per row keeps an earlier accepted write from showing up in a later
        // row's change count or stored value.
        crdt::Document doc;
        size_t before = doc.change_count();
        auto r = apply_settings_action(set(c.key, c.value), doc);
        EXPECT_EQ(r.has_value(), c.accepted) << c.key;
        // A change that a later one replaced is not applied but judged alike, by the one key
        // it sets.
        auto handler = make_settings_action_handler(set(c.key, c.value));
        // check() gets no document, so its verdict can rest only on the key and value held by the
        // handler.
        auto checked = handler->check();
        EXPECT_EQ(checked.has_value(), c.accepted) << c.key;
        // error() may be read only on a result that holds no value, so the messages are compared
        // just when both roads refused.
        if (!checked && !r) {
            EXPECT_EQ(checked.error(), r.error()) << c.key;
        }
        // The key is reported for refused rows as well. For the empty key the result is an
        // optional holding "", not an empty optional.
        EXPECT_EQ(handler->sets_only(), std::optional<std::string>(c.key));
        if (c.accepted) {
            // The dotted key is looked up whole, directly under the root: "a11y.sticky_keys" is
            // one flat entry, not a path through nested maps.
            auto stored = doc_scalar(doc, crdt::ROOT, c.key);
            ASSERT_TRUE(stored) << c.key;
            // Visiting builds the expected scalar from the alternative's own type, so the
            // comparison covers the stored kind as well as the value.
            std::visit([&](const auto& v) { EXPECT_EQ(*stored, crdt::ScalarValue(v)) << c.key; },
                       c.value);
        } else {
            // For the empty key the expected message is the bare prefix.
            EXPECT_EQ(r.error(), std::string(kRefusal) + c.key);
            EXPECT_EQ(doc.change_count(), before) << c.key;
        }
    }
}

// Setting a value that is already stored succeeds without recording a change, so a successful
// result does not mean the document's change count moved.
TEST(SettingsAction, EqualValuesAreWrittenOnce) {
    crdt::Document doc;
    ASSERT_TRUE(apply_settings_action(set("appearance.theme", std::string("dark")), doc));
    size_t after_first = doc.change_count();
    ASSERT_TRUE(apply_settings_action(set("appearance.theme", std::string("dark")), doc));
    EXPECT_EQ(doc.change_count(), after_first);

    // A stored value of another kind is replaced.
    ASSERT_TRUE(doc.put(crdt::ROOT, "notifications.app.x.banners", 1.0));
    // Counted after the direct put of 1.0, so the difference of one below belongs to the action
    // alone.
    size_t n = doc.change_count();
    ASSERT_TRUE(apply_settings_action(set("notifications.app.x.banners", true), doc));
    EXPECT_EQ(doc.change_count(), n + 1);  // another kind: overwritten
    EXPECT_EQ(doc_bool(doc, crdt::ROOT, "notifications.app.x.banners"), true);
}

// Fixes the wire format in both directions. Decoding looks at the shape only: keys such as "a" and
// "k" decode without being held to the key table, which is applied by the check and apply steps.
TEST(SettingsAction, JsonFormAndDecodeRefusals) {
    auto enc = settings_action_payload(set("appearance.theme", std::string("dark")));
    EXPECT_EQ(enc.action_type, "settings.action");
    EXPECT_EQ(enc.payload, R"({"SetSetting":{"key":"appearance.theme","value":{"Text":"dark"}}})");
    // The caller's action type does not enter the payload; here "x.y" goes with the same record
    // layout as above.
    EXPECT_EQ(encode_settings_action("x.y", set("a", int64_t{3})).payload,
              R"({"SetSetting":{"key":"a","value":{"Int":3}}})");

    // The fragment is searched for inside the message. An empty fragment is found in any string,
    // so the last two rows require a decode error but leave its text open.
    struct Bad {
        std::string payload;
        std::string fragment;
    } bads[] = {
        {R"({"SetSetting":{"key":"appearance.theme"}})", "missing field `value`"},
        {R"({"SetSetting":{"value":{"Bool":true}}})", "missing field `key`"},
        {R"({"SetSetting":{"key":"a","key":"b","value":{"Bool":true}}})", "duplicate field `key`"},
        {R"({"SetSetting":["a"]})",
         "invalid length 1, expected struct variant SettingsAction::SetSetting with 2 elements"},
        {R"({"Other":{}})", "unknown variant"},
        {R"({"SetSetting":{"key":"a","value":{"Str":"x"}}})", "unknown variant"},
        {R"(not json)", ""},
        {"", ""},
    };
    for (const auto& b : bads) {
        auto d = decode_settings_action("settings.action", b.payload);
        ASSERT_FALSE(d) << b.payload;
        EXPECT_EQ(d.error().kind, vyrn_actions::ActionError::Kind::Decode);
        EXPECT_EQ(d.error().handler, "settings.action");
        EXPECT_NE(d.error().message.find(b.fragment), std::string::npos) << d.error().message;
    }
    // An unknown field inside the record is ignored; the array form is accepted.
    EXPECT_TRUE(decode_settings_action(
        "settings.action", R"({"SetSetting":{"key":"a","extra":1,"value":{"Bool":true}}})"));
    // In the array form position replaces the names: key first, then value. Both elements are
    // required, which is why the one-element array above is refused.
    auto arr =
        decode_settings_action("settings.action", R"({"SetSetting":["a.b",{"Bool":false}]})");
    ASSERT_TRUE(arr);
    EXPECT_EQ((*arr)->debug_string(), "SetSetting { key: \"a.b\", value: Bool(false) }");
    EXPECT_FALSE((*arr)->is_destructive());
    auto f = decode_settings_action("settings.action",
                                    R"({"SetSetting":{"key":"k","value":{"Float":0.5}}})");
    // The decoded result holds a pointer to the action, so it must be known to have a value before
    // the double dereference below.
    ASSERT_TRUE(f);
    EXPECT_EQ((*f)->debug_string(), "SetSetting { key: \"k\", value: Float(0.5) }");
    EXPECT_TRUE((*arr)->changes_document());
}

// Covers the full outside path: the action is encoded to JSON, looked up by type in the registry,
// decoded and applied to the document.
TEST(SettingsAction, RegistryDispatchMatchesAControlWrite) {
    vyrn_ui::ActionRegistry registry;
    // A stub that always fails stands in first. Had registration kept it, the dispatch below would
    // fail with "old"; a size of one shows the entry was replaced and not added beside it.
    registry.insert("settings.action", [](std::string_view, std::string_view) {
        return std::expected<std::unique_ptr<vyrn_actions::TypedAction>, vyrn_actions::ActionError>(
            std::unexpected(vyrn_actions::ActionError::apply("old")));
    });
    register_settings_action_handler(registry);  // replaces the earlier one
    ASSERT_EQ(registry.size(), 1u);
    crdt::Document doc;
    vyrn_actions::LocalTransport transport;
    auto ok = registry.dispatch(doc, settings_action_payload(set("a11y.sticky_keys", true)),
                                transport, {});
    ASSERT_TRUE(ok) << ok.error().display_string();
    EXPECT_EQ(doc_bool(doc, crdt::ROOT, "a11y.sticky_keys"), true);

    size_t n = doc.change_count();
    // Text for a boolean key is well-formed JSON and decodes, so this refusal comes from the value
    // rule and not from the decoder.
    auto refused = registry.dispatch(
        doc, settings_action_payload(set("a11y.sticky_keys", std::string("on"))), transport, {});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().display_string().find("settings target is stale"), std::string::npos);
    EXPECT_EQ(doc.change_count(), n);
}

// Both roads must leave the same scalar under the same key, so that other readers of the document
// cannot tell a click from an action.
TEST(SettingsAction, ReachesTheDocumentExactlyAsTheControlWould) {
    // The window road: a toggle and a dropdown keyed by the setting keys.
    crdt::Document by_click;
    auto toggle = vyrn_ui::widget::Toggle::new_("Sticky keys");
    toggle->with_id("a11y.sticky_keys");
    auto dropdown = vyrn_ui::widget::Dropdown::new_({"Light", "Dark"});
    dropdown->with_id("appearance.theme");
    // The raw pointers are taken before ownership moves into the column. They stay usable because
    // the widgets themselves do not move and the harness keeps the column alive to the end of the
    // test.
    auto* t = toggle.get();
    auto* d = dropdown.get();
    auto col = std::make_unique<vyrn_ui::widget::Column>();
    col->push(std::move(toggle)).push(std::move(dropdown));
    vyrn_ui::testing::Harness h(std::move(col), {400, 200});
    // The driver is handed a pointer, so the document must outlive the harness; by_click is
    // declared first and is therefore destroyed last.
    h.driver().set_document(&by_click);
    h.settle();
    ASSERT_TRUE(t->activate());
    // Choices count from zero, so 1 picks "Dark". The label itself is what gets stored, hence the
    // capital D in the action below.
    ASSERT_TRUE(d->choose(1));
    h.frame();

    // The outside road.
    crdt::Document by_action;
    ASSERT_TRUE(apply_settings_action(set("a11y.sticky_keys", true), by_action));
    ASSERT_TRUE(apply_settings_action(set("appearance.theme", std::string("Dark")), by_action));

    for (const char* key : {"a11y.sticky_keys", "appearance.theme"}) {
        EXPECT_EQ(doc_scalar(by_click, crdt::ROOT, key), doc_scalar(by_action, crdt::ROOT, key))
            << key;
    }
    // And the control shows a change that arrived as an action.
    ASSERT_TRUE(apply_settings_action(set("a11y.sticky_keys", false), by_click));
    // The click left the toggle on, so after this frame a value of false can only have come from
    // the document.
    h.frame();
    EXPECT_FALSE(t->value());
}

// A dispatch from a pane has to reach both the document and the host's record of the last action,
// and a refused one must alter neither.
TEST(SettingsAction, InvocationContextAndPaneDispatch) {
    auto ctx = set_setting_invocation("org.vyrn.Settings", "Settings",
                                      set("appearance.theme", std::string("dark")));
    EXPECT_EQ(ctx.label, "Set setting");
    EXPECT_EQ(ctx.origin_app_id, "org.vyrn.Settings");
    EXPECT_EQ(ctx.origin_app_name, "Settings");
    EXPECT_FALSE(ctx.caller);

    crdt::Document doc;
    vyrn_ui::ActionHost host;
    dispatch_settings_action(host, doc, "settings.action",
                             set("appearance.theme", std::string("dark")), ctx);
    EXPECT_EQ(doc_string(doc, crdt::ROOT, "appearance.theme"), "dark");
    ASSERT_TRUE(host.last_action());
    EXPECT_EQ(host.last_action()->action_type, "settings.action");
    EXPECT_TRUE(host.last_used_context());
    // A refused action is logged and leaves the host and the document alone.
    size_t n = doc.change_count();
    dispatch_settings_action(host, doc, "settings.action",
                             set("appearance.nope", std::string("x")));
    EXPECT_EQ(doc.change_count(), n);
    EXPECT_EQ(host.last_action()->payload,
              settings_action_payload(set("appearance.theme", std::string("dark"))).payload);
}

}  // namespace
}  // namespace settings
