// The pane control document getters, the one-shot flag, text-field seeding, hand-over and
// heads; the preference-pane record.
#include "settings/control_document.h"

#include <gtest/gtest.h>

#include "crdt/document.h"
#include "settings/preference_record.h"

namespace settings {
namespace {

using crdt::ROOT;

// Fixture with one root key for each kind of value the getters must tell apart: five scalars and a
// null, then a Text and a Map object. Each test builds its own, so writes in one test never reach
// another.
struct Doc {
    crdt::Document doc;
    crdt::ObjId text_obj;
    Doc() {
        EXPECT_TRUE(doc.put(ROOT, "bool", true));
        EXPECT_TRUE(doc.put(ROOT, "float", 1.0));
        // The braced types pick the stored kind, so the signed and the unsigned integer are two
        // separate cases.
        EXPECT_TRUE(doc.put(ROOT, "int", int64_t{1}));
        EXPECT_TRUE(doc.put(ROOT, "uint", uint64_t{1}));
        EXPECT_TRUE(doc.put(ROOT, "string", std::string("abc")));
        EXPECT_TRUE(doc.put(ROOT, "null", crdt::Null{}));
        // The id is kept so that a test can later check that this same object is still in use, not
        // merely one with equal text.
        text_obj = *doc.put_object(ROOT, "text", crdt::ObjType::Text);
        EXPECT_TRUE(doc.splice_text(text_obj, 0, 0, "typed"));
        EXPECT_TRUE(doc.put_object(ROOT, "map", crdt::ObjType::Map));
    }
};

// Each row gives what the five getters must answer for one key, an empty optional meaning no
// value. Only doc_text accepts two kinds: a plain string and a Text object.
TEST(ControlDocument, GettersByKind) {
    Doc d;
    struct Row {
        std::string key;
        std::optional<bool> b;
        std::optional<double> f;
        std::optional<std::string> s;
        std::optional<std::string> t;
        bool scalar;
    } rows[] = {
        {"bool", true, {}, {}, {}, true}, {"float", {}, 1.0, {}, {}, true},
        {"int", {}, {}, {}, {}, true},  // an integer is not a float
        {"uint", {}, {}, {}, {}, true},   {"string", {}, {}, "abc", "abc", true},
        {"null", {}, {}, {}, {}, true},   {"text", {}, {}, {}, "typed", false},
        {"map", {}, {}, {}, {}, false},   {"missing", {}, {}, {}, {}, false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(doc_bool(d.doc, ROOT, r.key), r.b) << r.key;
        EXPECT_EQ(doc_f64(d.doc, ROOT, r.key), r.f) << r.key;
        EXPECT_EQ(doc_string(d.doc, ROOT, r.key), r.s) << r.key;
        EXPECT_EQ(doc_text(d.doc, ROOT, r.key), r.t) << r.key;
        // Null counts as a scalar though no typed getter returns a value for it, so this getter
        // tells a stored null from a missing key.
        EXPECT_EQ(doc_scalar(d.doc, ROOT, r.key).has_value(), r.scalar) << r.key;
    }
    // The three ways of holding a key behave alike.
    std::string owned = "bool";
    const std::string& ref = owned;
    EXPECT_EQ(doc_bool(d.doc, ROOT, owned), true);
    EXPECT_EQ(doc_bool(d.doc, ROOT, ref), true);
    // The view covers "bool" but the next character in memory is '!', not a terminator. A getter
    // that ignored the view's length would look up "bool!" and find nothing.
    EXPECT_EQ(doc_bool(d.doc, ROOT, std::string_view("bool!").substr(0, 4)), true);
    // A library error (an object that is not there) reads as nothing.
    EXPECT_EQ(doc_bool(d.doc, crdt::ObjId{"9@ff"}, "bool"), std::nullopt);
    EXPECT_EQ(doc_text(d.doc, crdt::ObjId{"9@ff"}, "text"), std::nullopt);
}

// Taking a true flag writes false back, which is why the second call answers false.
TEST(ControlDocument, TakeDocFlagFiresOnce) {
    Doc d;
    EXPECT_TRUE(take_doc_flag(d.doc, ROOT, "bool"));
    EXPECT_EQ(doc_bool(d.doc, ROOT, "bool"), false);
    EXPECT_FALSE(take_doc_flag(d.doc, ROOT, "bool"));
    // Counted after the successful take, so the comparison below covers only the calls in the
    // loop.
    size_t n = d.doc.change_count();
    for (const char* key : {"string", "float", "missing", "text"})
        EXPECT_FALSE(take_doc_flag(d.doc, ROOT, key)) << key;
    EXPECT_EQ(d.doc.change_count(), n);  // nothing written for anything but true
}

// Seeding leaves a Text object under the key and returns its id. A string's characters carry over,
// while a missing key or a value of another kind starts empty.
TEST(ControlDocument, SeedTextField) {
    Doc d;
    auto from_string = seed_text_field(d.doc, ROOT, "string");
    EXPECT_EQ(doc_text(d.doc, ROOT, "string"), "abc");
    // This is the check that proves the conversion: doc_text would answer "abc" for the untouched
    // string as well.
    EXPECT_EQ(doc_string(d.doc, ROOT, "string"), std::nullopt);  // now a Text object
    EXPECT_EQ(*d.doc.text(from_string), "abc");

    auto from_missing = seed_text_field(d.doc, ROOT, "missing");
    EXPECT_EQ(doc_text(d.doc, ROOT, "missing"), "");
    EXPECT_EQ(*d.doc.text(from_missing), "");

    auto from_bool = seed_text_field(d.doc, ROOT, "bool");
    EXPECT_EQ(*d.doc.text(from_bool), "");

    size_t n = d.doc.change_count();
    // An existing Text must come back under the same id and with nothing written, or what was
    // already typed would be lost.
    EXPECT_EQ(seed_text_field(d.doc, ROOT, "text"), d.text_obj);
    EXPECT_EQ(d.doc.change_count(), n);
    EXPECT_EQ(doc_text(d.doc, ROOT, "text"), "typed");
}

TEST(ControlDocument, HandOverAndHeads) {
    Doc d;
    auto actor = d.doc.actor();
    auto heads = d.doc.heads();
    crdt::Document spare;
    const auto spare_actor = spare.actor();
    for (int sync = 0; sync < 2; ++sync) {
        // While this object lives, the document and the spare have changed places; leaving the
        // loop body swaps them back. The second pass therefore also checks that the first restored
        // everything.
        HeldDocument held(d.doc, spare);
        crdt::Document& taken = held.get();
        EXPECT_EQ(taken.actor(), actor);
        EXPECT_EQ(taken.heads(), heads);
        EXPECT_EQ(doc_bool(taken, ROOT, "bool"), true);
        // The place holds the same spare in every sync: no document is made for it.
        EXPECT_EQ(d.doc.change_count(), 0u);
        EXPECT_EQ(d.doc.actor(), spare_actor);
        // The spare has no keys, so the flag reads as nothing here.
        EXPECT_EQ(doc_bool(d.doc, ROOT, "bool"), std::nullopt);
    }
    EXPECT_EQ(d.doc.actor(), actor) << "back in its place";
    EXPECT_EQ(doc_bool(d.doc, ROOT, "bool"), true);

    EXPECT_TRUE(document_heads_hex({}).empty());
    auto hex = document_heads_hex(heads);
    ASSERT_EQ(hex.size(), heads.size());
    for (const auto& h : hex) {
        // A hash is 32 bytes at two digits each, hence 64.
        EXPECT_EQ(h.size(), 64u);
        EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
    crdt::ChangeHash fixed{};
    fixed[0] = 0xab;
    fixed[31] = 0x01;
    // The first byte gives "ab", the 30 zero bytes between give 60 zeros, and the last gives "01".
    // This pins the byte order and the leading zero of small bytes.
    EXPECT_EQ(document_heads_hex({fixed})[0], "ab" + std::string(60, '0') + "01");
}

TEST(PreferenceRecord, BuiltOnlyWhenChanged) {
    EXPECT_EQ(preference_pane_record(false, "power", "Power", "Change power preferences"),
              std::nullopt);
    auto r = preference_pane_record(true, "devices-sync", "Devices & Sync",
                                    "Change device mesh settings");
    // Stops the test here if there is no record, since the lines below dereference it.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->id, "settings.preference:devices-sync");
    EXPECT_EQ(r->kind, "settings.preference-pane");
    EXPECT_EQ(r->title, "Devices & Sync");
    EXPECT_EQ(r->summary, "Change device mesh settings");
    EXPECT_EQ(r->origin_app_id, "org.vyrn.Settings");
    EXPECT_EQ(r->origin_app_name, "Settings");
    // Empty texts still produce a record, its id being just the prefix: the flag decides, not the
    // content.
    EXPECT_EQ(preference_pane_record(true, "", "", "")->id, "settings.preference:");

    vyrn_ui::PreferencePaneRecord other;
    other.origin_app_id = "org.example";
    // An origin that is already set is replaced, not kept.
    EXPECT_EQ(with_origin_app(other).origin_app_id, "org.vyrn.Settings");
}

}  // namespace
}  // namespace settings
