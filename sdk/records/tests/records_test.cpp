/*
 * Runs JSON through the records library and compares the decoded values, the exact refusal texts
 * and the encoded output. The sample types are tied to their JSON shape by describe() overloads,
 * or for Plain by a Describe specialization, which decode and encode depend on. Most refusal tests
 * are tables of text and expected message, read through error_of. The later tests leave the sample
 * types aside and work on raw text: repeated keys, depth and size limits, and salvaging damaged
 * JSON. The descriptions are constant statics and the tests share no other state, so they can run
 * in any order.
 */
#include "records/records.h"

#include <gtest/gtest.h>

namespace sample {

// The member initializers are not what decoding falls back on: auto_brightness starts as false
// here, yet an object without it is refused. Only fields with defaults_to in the description may
// be left out.
struct Display {
    bool auto_brightness = false;
    bool night_light = false;
    std::uint32_t night_light_temperature = 3700;
    double scale = 1.0;
    // Lets a test compare a whole decoded record at once. The comparison of scale is exact, which
    // works because the values used, 1.0 and 2.0, have exact binary forms.
    bool operator==(const Display&) const = default;
};
// Found by argument-dependent lookup through the type inside records::tag, so it has to stay in
// the same namespace as Display. The order of the fields is part of the contract: it fixes the
// positions in the array form and the order in which members are written.
inline const records::Record<Display>& describe(records::tag<Display>) {
    // Built once, on the first call, and kept until the program ends, so the returned reference
    // stays valid for callers.
    static const records::Record<Display> r{
        "DisplayPrefs",
        records::lenient,
        {
            records::field("auto_brightness", &Display::auto_brightness),
            records::field("night_light", &Display::night_light),
            records::field("night_light_temperature", &Display::night_light_temperature)
                .defaults_to(3700),
            records::field("scale", &Display::scale).defaults_to(1.0),
        }};
    return r;
}

// Covers the scalar kinds Display lacks: an optional, a one-byte unsigned, a signed 64-bit integer
// and a float.
struct Caps {
    bool own = false;
    bool admit = false;
    std::optional<std::uint64_t> expires;
    std::uint8_t zoom = 1;
    std::int64_t when = 0;
    float balance = 0.5f;
};
// A strict record refuses a key it does not declare, where a lenient one passes over it. expires
// has no defaults_to and may still be absent, because its type is optional; own and admit must be
// given.
inline const records::Record<Caps>& describe(records::tag<Caps>) {
    static const records::Record<Caps> r{
        "Caps",
        records::strict,
        {
            records::field("own", &Caps::own),
            records::field("admit", &Caps::admit),
            records::field("expires", &Caps::expires),
            records::field("zoom", &Caps::zoom).defaults_to(1),
            records::field("when", &Caps::when).defaults_to(0),
            records::field("balance", &Caps::balance).defaults_to(0.5f),
        }};
    return r;
}

// These initial values differ from the ones given to defaults_from below, so a decoded Loose shows
// which of the two filled a missing field.
struct Loose {
    bool a = true;
    std::string b = "x";
    std::vector<std::string> list{"us"};
};
inline const records::Record<Loose>& describe(records::tag<Loose>) {
    // defaults_from gives every field a fallback at once, so no field needs its own defaults_to
    // and even an empty array decodes.
    static const records::Record<Loose> r = records::Record<Loose>{
        "Loose",
        records::lenient,
        {
            records::field("a", &Loose::a),
            records::field("b", &Loose::b),
            records::field("list", &Loose::list),
        }}.defaults_from(Loose{false, "d", {"de"}});
    return r;
}

enum class PowerAction { Suspend, Lock, Ignore };
// The names are matched with their case, so "Suspend" is refused. The order of this list is the
// order in which the refusal for an unknown name lists them.
inline const records::Enum<PowerAction>& describe(records::tag<PowerAction>) {
    static const records::Enum<PowerAction> e{"PowerAction",
                                              {{PowerAction::Suspend, "suspend"},
                                               {PowerAction::Lock, "lock"},
                                               {PowerAction::Ignore, "ignore"}}};
    return e;
}

// Besides carrying the integer, this type makes sample an associated namespace of Value, which is
// how describe() for that variant is found. A variant of built-in and standard types alone has no
// such link, as Plain shows.
struct Int {
    std::int64_t value = 0;
};
using Value = std::variant<bool, Int, std::string>;
// Each alternative is written as an object with one key, its name. Int is given a member pointer
// so that its number stands there directly: Int{-3} becomes {"Int":-3}, not a nested object.
inline const records::Tagged<Value>& describe(records::tag<Value>) {
    static const records::Tagged<Value> t{"SettingValue", records::newtype<bool>("Bool"),
                                          records::newtype<Int>("Int", &Int::value),
                                          records::newtype<std::string>("Text")};
    return t;
}

struct SetSetting {
    std::string key;
    Value value;
};
struct SetAutomatic {
    bool enabled = false;
};
// Carries no data, so it is written as the bare string "Reset"; reading also takes {"Reset":null}.
struct Reset {};
using Action = std::variant<SetSetting, SetAutomatic, Reset>;
// Holds the struct and unit kinds of variant, and through SetSetting a tagged value nested in
// another. The name given first shows up in refusals, as in SettingsAction::SetSetting, so
// renaming it changes the expected messages.
inline const records::Tagged<Action>& describe(records::tag<Action>) {
    static const records::Tagged<Action> t{
        "SettingsAction",
        records::struct_variant<SetSetting>(
            "SetSetting", records::lenient,
            {records::field("key", &SetSetting::key), records::field("value", &SetSetting::value)}),
        records::struct_variant<SetAutomatic>("SetAutomatic", records::lenient,
                                              {records::field("enabled", &SetAutomatic::enabled)}),
        records::unit<Reset>("Reset")};
    return t;
}

}  // namespace sample

using namespace sample;

// A variant of built-in types only: ADL cannot reach a describe() for it.
using Plain = std::variant<bool, std::string>;
// Has to stand before the first decode or encode of Plain, since a template may not be specialized
// after a use has already instantiated it.
template <>
struct records::Describe<Plain> {
    static const records::Tagged<Plain>& get() {
        static const records::Tagged<Plain> t{"Plain", records::newtype<bool>("Bool"),
                                              records::newtype<std::string>("Text")};
        return t;
    }
};

namespace {

// A text that is accepted gives "<ok>", so a missing refusal shows as an ordinary mismatch.
// Calling error() on a result that holds a value would be undefined.
template <class T>
std::string error_of(std::string_view text) {
    auto r = records::decode<T>(text);
    return r ? std::string("<ok>") : r.error().message;
}

}  // namespace

// The same gap reads differently in the two forms: an object names the missing field, while [true]
// stops at the second position, which has no default, and reports length 1. For a u32, -1 and
// 4294967296 (one past the largest) have the right type and a wrong value, whereas 1.5 already has
// the wrong type.
TEST(Records, RefusalTexts) {
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {R"({"night_light":true})", "missing field `auto_brightness`"},
        {R"({"auto_brightness":true,"night_light":false,"night_light":true})",
         "duplicate field `night_light`"},
        {R"([true])", "invalid length 1, expected struct DisplayPrefs with 4 elements"},
        {R"([true,false,3700,1.0,5])", "invalid length 5, expected fewer elements in array"},
        {"5", "invalid type: integer `5`, expected struct DisplayPrefs"},
        {R"("x")", "invalid type: string \"x\", expected struct DisplayPrefs"},
        {R"({"auto_brightness":1,"night_light":false})",
         "invalid type: integer `1`, expected a boolean"},
        {R"({"auto_brightness":true,"night_light":false,"night_light_temperature":-1})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"auto_brightness":true,"night_light":false,"night_light_temperature":1.5})",
         "invalid type: floating point `1.5`, expected u32"},
        {R"({"auto_brightness":true,"night_light":false,"night_light_temperature":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"auto_brightness":true,"night_light":false,"scale":"big"})",
         "invalid type: string \"big\", expected f64"},
    };
    // The text is added to the failure so that the row can be told, and EXPECT lets the remaining
    // rows run.
    for (const auto& c : cases) EXPECT_EQ(error_of<Display>(c.text), c.message) << c.text;
}

TEST(Records, ObjectAndArrayForms) {
    // An integer is accepted for a double, so 2 reads as 2.0. The undeclared key extra is passed
    // over, and the absent temperature comes from its default of 3700.
    auto d = records::decode<Display>(
        R"({"auto_brightness":true,"night_light":false,"scale":2,"extra":[1]})");
    ASSERT_TRUE(d) << d.error().message;
    EXPECT_EQ(*d, (Display{true, false, 3700, 2.0}));

    // Positions follow the description, and a short array is fine once every field without a
    // default is filled: two values suffice here, the last two fields take 3700 and 1.0.
    auto a = records::decode<Display>("[true,false]");
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, (Display{true, false, 3700, 1.0}));

    // Written in declaration order, whatever order it was read in.
    auto back =
        records::decode<Display>(R"({"scale":1.5,"night_light":true,"auto_brightness":false})");
    ASSERT_TRUE(back);
    EXPECT_EQ(
        records::encode(*back).dump(),
        R"({"auto_brightness":false,"night_light":true,"night_light_temperature":3700,"scale":1.5})");
}

TEST(Records, StrictRecordsAndScalarRanges) {
    EXPECT_EQ(error_of<Caps>(R"({"own":true,"admit":false,"fifth":1})"),
              "unknown field `fifth`, expected one of `own`, `admit`, `expires`, `zoom`, `when`, "
              "`balance`");
    // 256 is one past the largest u8; it is refused rather than wrapped to 0.
    EXPECT_EQ(error_of<Caps>(R"({"own":true,"admit":false,"zoom":256})"),
              "invalid value: integer `256`, expected u8");
    // This is 2 to the power 63, one past the largest i64. The message must show it unchanged, so
    // the number may not pass through a signed type on the way.
    EXPECT_EQ(error_of<Caps>(R"({"own":true,"admit":false,"when":9223372036854775808})"),
              "invalid value: integer `9223372036854775808`, expected i64");
    // An optional field: absent and null are both empty; in array form too.
    auto c =
        records::decode<Caps>(R"({"own":true,"admit":false,"expires":null,"when":-5,"balance":1})");
    // ASSERT ends the test here on a refusal, because the lines below dereference the result,
    // which is undefined when it holds an error.
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_FALSE(c->expires);
    EXPECT_EQ(c->when, -5);
    EXPECT_EQ(c->balance, 1.0f);
    // The array ends before the third position, which is expires; being optional it is left empty,
    // and the fields after it take their defaults.
    auto arr = records::decode<Caps>("[true,true]");
    ASSERT_TRUE(arr) << arr.error().message;
    EXPECT_FALSE(arr->expires);
    EXPECT_EQ(arr->zoom, 1);

    // 0.1f widened to double is about 0.10000000149, so the expected 0.1 holds only if a float is
    // written with the digits a float needs.
    Caps w;
    w.balance = 0.1f;
    w.expires = 7;
    EXPECT_EQ(records::encode(w).dump(),
              R"({"own":false,"admit":false,"expires":7,"zoom":1,"when":0,"balance":0.1})");
    w.expires.reset();
    EXPECT_TRUE(records::encode(w)["expires"].is_null());
}

TEST(Records, RecordWideDefault) {
    // Only b is given, so a and list must come from the record-wide default: false and "de", not
    // the initializers true and "us".
    auto l = records::decode<Loose>(R"({"b":"given"})");
    ASSERT_TRUE(l);
    EXPECT_FALSE(l->a);
    EXPECT_EQ(l->b, "given");
    EXPECT_EQ(l->list, std::vector<std::string>{"de"});
    auto shortarr = records::decode<Loose>("[]");
    ASSERT_TRUE(shortarr);
    EXPECT_EQ(shortarr->b, "d");
    // Defaults cover a short array, never a long one: the fourth element is refused although the
    // record is lenient.
    EXPECT_EQ(error_of<Loose>(R"([true,"a",[],4])"),
              "invalid length 4, expected fewer elements in array");
    EXPECT_EQ(error_of<Loose>(R"({"list":"us"})"),
              "invalid type: string \"us\", expected a sequence");
}

TEST(Records, UnitEnumerations) {
    // A unit value has two accepted spellings, the bare name and an object with that name as its
    // only key and null as its value.
    for (auto text : {R"("suspend")", R"({"suspend":null})"}) {
        auto p = records::decode<PowerAction>(text);
        ASSERT_TRUE(p) << text;
        EXPECT_EQ(*p, PowerAction::Suspend);
    }
    // Both keys are valid names, so it is their number that is refused.
    EXPECT_EQ(error_of<PowerAction>(R"({"suspend":null,"lock":null})"),
              "invalid value: map, expected map with a single key");
    EXPECT_EQ(error_of<PowerAction>("0"), "invalid type: integer `0`, expected string or map");
    EXPECT_EQ(error_of<PowerAction>(R"("Suspend")"),
              "unknown variant `Suspend`, expected one of `suspend`, `lock`, `ignore`");
    EXPECT_EQ(records::encode(PowerAction::Lock).dump(), R"("lock")");
}

TEST(Records, TaggedEnumerations) {
    auto a = records::decode<Action>(
        R"({"SetSetting":{"key":"appearance.theme","value":{"Text":"Dark"},"x":1}})");
    ASSERT_TRUE(a) << a.error().message;
    // Refers into the variant held by a, so it is good only while a lives and keeps this
    // alternative.
    auto& set = std::get<SetSetting>(*a);
    EXPECT_EQ(set.key, "appearance.theme");
    EXPECT_EQ(std::get<std::string>(set.value), "Dark");
    // The extra member x was passed over while reading and is not kept, so it does not come back
    // when the value is written.
    EXPECT_EQ(records::encode(*a).dump(),
              R"({"SetSetting":{"key":"appearance.theme","value":{"Text":"Dark"}}})");

    EXPECT_EQ(records::encode(Action{Reset{}}).dump(), R"("Reset")");
    EXPECT_EQ(records::encode(Plain{true}).dump(), R"({"Bool":true})");
    // value() throws when the text was refused, which gtest reports as a failure of this test.
    EXPECT_EQ(std::get<std::string>(records::decode<Plain>(R"({"Text":"a"})").value()), "a");
    EXPECT_EQ(records::encode(Value{Int{-3}}).dump(), R"({"Int":-3})");
    ASSERT_TRUE(records::decode<Action>(R"("Reset")"));
    ASSERT_TRUE(records::decode<Action>(R"({"Reset":null})"));

    // A bare name stands for a unit variant, so it is refused for a variant that carries data,
    // with the wanted kind in the message. SetAutomatic has one field without a default, so an
    // array of two is too long and an empty one too short.
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {R"({"SetSetting":{"key":"a","key":"b","value":{"Bool":true}}})", "duplicate field `key`"},
        {R"({"SetSetting":{"key":"a"}})", "missing field `value`"},
        {R"({"SetSetting":5})",
         "invalid type: integer `5`, expected struct variant SettingsAction::SetSetting"},
        {R"({"SetAutomatic":[true,false]})", "invalid length 2, expected fewer elements in array"},
        {R"({"SetAutomatic":[]})",
         "invalid length 0, expected struct variant SettingsAction::SetAutomatic with 1 element"},
        {R"("SetSetting")", "invalid type: unit variant, expected struct variant"},
        {R"({"SetSetting":{"key":"a","value":true}})",
         "invalid type: boolean `true`, expected string or map"},
        {R"({"SetSetting":{"key":"a","value":"Bool"}})",
         "invalid type: unit variant, expected newtype variant"},
        {R"({"Reset":1})", "invalid type: integer `1`, expected unit variant"},
        {R"("Nope")",
         "unknown variant `Nope`, expected one of `SetSetting`, `SetAutomatic`, `Reset`"},
        {R"({"SetSetting":)", "<parse>"},
    };
    for (const auto& c : cases) {
        auto msg = error_of<Action>(c.text);
        // "<parse>" is a marker, not a message: only the start of a syntax error is compared, so
        // the rest of its wording is free to differ.
        if (c.message == "<parse>")
            EXPECT_TRUE(msg.starts_with("parse error at line 1")) << msg;
        else
            EXPECT_EQ(msg, c.message) << c.text;
    }
}

// Reading into a value that already holds a variant: a refusal part-way through the new
// variant leaves the old one in place; a whole read replaces it.
TEST(Records, ATaggedValueChangesOnlyWhenItsNewVariantIsReadWhole) {
    // The description is used directly because decode gives back a new value, while read works on
    // one that already exists.
    const auto& tagged = describe(records::tag<Action>{});
    // enabled is true, unlike a newly made SetAutomatic, so the checks below can tell an untouched
    // value from one that was reset.
    Action target = SetAutomatic{true};
    // The key "a" is read before the 7 is refused, so the failure comes after part of the new
    // variant has been filled. Reading straight into target would have lost the old alternative by
    // then.
    auto refused =
        tagged.read(records::json::parse(R"({"SetSetting":{"key":"a","value":7}})"), target);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "invalid type: integer `7`, expected string or map");
    ASSERT_TRUE(std::holds_alternative<SetAutomatic>(target));
    EXPECT_TRUE(std::get<SetAutomatic>(target).enabled);
    EXPECT_EQ(tagged.name_of(target), "SetAutomatic");

    // A struct variant may also be given as an array: "k" goes to key and {"Int":4} to value, in
    // the order of the description.
    ASSERT_TRUE(tagged.read(records::json::parse(R"({"SetSetting":["k",{"Int":4}]})"), target));
    EXPECT_EQ(tagged.name_of(target), "SetSetting");
    EXPECT_EQ(std::get<SetSetting>(target).key, "k");
    EXPECT_EQ(std::get<Int>(std::get<SetSetting>(target).value).value, 4);
}

TEST(Records, ParseKeepsRepeatedKeysAndDumpRefusesBadUtf8) {
    // Both members named a must survive, in the order of the text; a tree that merged them would
    // leave refuse_repeated_keys nothing to find.
    auto j = records::parse(R"({"a":1,"b":{"c":[1,{"d":2}]},"a":2})");
    ASSERT_TRUE(j);
    EXPECT_EQ(j->dump(), R"({"a":1,"b":{"c":[1,{"d":2}]},"a":2})");
    // A parsed value (last key wins in nlohmann's own parser) reads normally.
    auto d = records::decode<Display>(records::json::parse(
        R"({"auto_brightness":true,"night_light":false,"auto_brightness":false})"));
    // The repeated key was already merged by the parser, so decoding sees one member with the last
    // value, false, and has no duplicate to refuse.
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->auto_brightness);

    // The byte 0xff cannot occur in UTF-8. nlohmann's own dump throws on such a string by default;
    // here the failure comes back as a result.
    EXPECT_FALSE(records::dump(records::json(std::string("\xff"))));
    EXPECT_EQ(records::dump(records::json::parse(R"({"a":[1]})"), 2).value(),
              "{\n  \"a\": [\n    1\n  ]\n}");
}

TEST(Records, RepeatedKeysAreFoundAtAnyDepth) {
    struct Case {
        std::string_view text;
        std::optional<std::string_view> refusal;
    };
    const Case cases[] = {
        {R"({"a":1,"b":2})", std::nullopt},
        {R"([{"a":1},{"a":2}])", std::nullopt},  // the same key in two objects is no repeat
        {R"({"a":1,"a":1})", "duplicate field `a`"},
        {R"({"x":{"y":[1,{"v":0.2,"v":0.9}]},"z":0})", "duplicate field `v`"},
        // The first repeat in the order of the text is the one named.
        {R"({"p":{"q":1,"q":2},"p":3})", "duplicate field `q`"},
    };
    for (const auto& c : cases) {
        // Parsing accepts repeats, and finding them is a separate step. records::parse is needed
        // here, since the usual json type would have merged the keys before the check.
        auto j = records::parse(c.text);
        ASSERT_TRUE(j) << c.text;
        auto checked = records::refuse_repeated_keys(*j);
        if (!c.refusal) {
            EXPECT_TRUE(checked) << c.text;
        } else {
            ASSERT_FALSE(checked) << c.text;
            EXPECT_EQ(checked.error().message, *c.refusal) << c.text;
        }
    }
}

TEST(Records, JsonFromOutsideIsBoundedInDepthAndSize) {
    // Gives brackets closed in balance, nested(3) being [[[]]], so depth is the only thing such a
    // text can be refused for.
    auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    struct Case {
        const char* name;
        std::string text;
        const char* refusal;  // empty: accepted
    };
    // 4 << 20 is 4194304 bytes. With the two quotes, a string of 4194302 letters is exactly at the
    // limit, and one letter more makes the 4194305 bytes the message names. The limits count the
    // whole text, quotes included.
    const Case cases[] = {
        {"at the depth limit", nested(64), ""},
        {"one level deeper", nested(65), "JSON nested deeper than 64 levels"},
        {"far deeper (would overflow a recursive copy)", nested(50000),
         "JSON nested deeper than 64 levels"},
        {"objects count like arrays",
         [] {
             std::string s;
             for (int i = 0; i < 65; ++i) s += "{\"a\":";
             return s + "1" + std::string(65, '}');
         }(),
         "JSON nested deeper than 64 levels"},
        {"brackets inside strings do not count", "[\"" + std::string(100, '[') + "\\\"[[\"]", ""},
        {"at the size limit", "\"" + std::string((std::size_t{4} << 20) - 2, 'x') + "\"", ""},
        {"one byte over the size limit", "\"" + std::string((std::size_t{4} << 20) - 1, 'x') + "\"",
         "JSON text of 4194305 bytes is larger than the limit of 4 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All three ways of parsing get the same text, because each has to apply the limits
        // itself; one that skipped them would show up only here.
        auto kept = records::parse(c.text);
        auto plain = records::parse_value<records::json>(c.text);
        auto ordered = records::parse_value<nlohmann::ordered_json>(c.text);
        if (std::string_view(c.refusal).empty()) {
            EXPECT_TRUE(kept) << kept.error().message;
            EXPECT_TRUE(plain);
            EXPECT_TRUE(ordered);
        } else {
            ASSERT_FALSE(kept);
            EXPECT_EQ(kept.error().message, c.refusal);
            ASSERT_FALSE(plain);
            EXPECT_EQ(plain.error().message, c.refusal);
            EXPECT_FALSE(ordered);
        }
    }
    // A smaller limit of the caller's own, and invalid text within the limits.
    EXPECT_EQ(records::check_limits("[[1]]", {.max_depth = 1}).error().message,
              "JSON nested deeper than 1 levels");
    // The message gives this limit in bytes, where the default one is given in MiB. The field not
    // named in the braces keeps its default.
    EXPECT_EQ(records::check_limits("12345", {.max_bytes = 4}).error().message,
              "JSON text of 5 bytes is larger than the limit of 4 bytes");
    // A syntax error gets this fixed text from parse_value, unlike decode, whose message gives the
    // position.
    EXPECT_EQ(records::parse_value<records::json>("{\"a\":").error().message, "not valid JSON");
}

// A damaged text keeps every value that was whole before the damage, never a half value.
TEST(Records, SalvageKeepsWhatWasWholeBeforeTheDamage) {
    struct Case {
        const char* name;
        std::string text;
        const char* kept;  // compact dump of the salvaged value
    };
    // A number counts as whole only when something follows it: 10 at the end of the text might
    // have been the start of 100 and is dropped, while 40 before a space is kept. A container is
    // kept once it has been opened, so the third list item, cut before its first value, stays as
    // {}.
    const std::vector<Case> cases = {
        {"sound text is kept whole", R"({"a":1,"b":[true,null],"c":{"d":"e"}})",
         R"({"a":1,"b":[true,null],"c":{"d":"e"}})"},
        {"cut inside a string", R"({"theme":"dark","accent":"bl)", R"({"theme":"dark"})"},
        {"cut after a key", R"({"theme":"dark","accent":)", R"({"theme":"dark"})"},
        {"cut inside a number", R"({"volume":4,"brightness":10)", R"({"volume":4})"},
        {"a number before garbage is whole", R"({"volume":40 ?})", R"({"volume":40})"},
        {"nested objects closed after their last whole member",
         R"({"a":{"x":1,"y":{"z":"w","v":tr)", R"({"a":{"x":1,"y":{"z":"w"}}})"},
        {"array cut after whole items", R"({"list":[{"id":"a"},{"id":"b"},{"id":)",
         R"({"list":[{"id":"a"},{"id":"b"},{}]})"},
        {"garbage in the middle", "{\"a\":\"b\",\x01\"c\":\"d\"}", R"({"a":"b"})"},
        {"nothing whole", "\xff\xfe", "null"},
        {"empty", "", "null"},
    };
    // salvage gives a value rather than a result that can fail; when nothing could be kept, that
    // value is null.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(records::salvage(c.text).dump(), c.kept);
    }
    // Within the limits of every JSON text: nesting is cut at the depth limit, and a text over
    // the size limit gives nothing.
    EXPECT_EQ(records::salvage(R"({"a":1,"b":[[[2]]]})", {.max_depth = 2}).dump(),
              R"({"a":1,"b":[]})");
    // The text has seven bytes and the limit is four, so it is not read even in part.
    EXPECT_TRUE(records::salvage(R"({"a":1})", {.max_bytes = 4}).is_null());
}
