/*
 * Exercises the document through its public interface: typed values and lookup failures, text
 * splicing by byte position, and the hash chain with its copies. Expected failures are read from
 * the result, since the calls report errors by value.
 */
#include "crdt/document.h"

#include <gtest/gtest.h>

using namespace crdt;

TEST(Document, PutGetAndKinds) {
    Document d;
    ASSERT_TRUE(d.put(ROOT, "audio.volume", 0.5));
    ASSERT_TRUE(d.put(ROOT, "bluetooth.enabled", true));
    ASSERT_TRUE(d.put(ROOT, "count", int64_t(3)));
    auto v = d.get(ROOT, "audio.volume");
    // Two checks: the lookup succeeded, and the key was present.
    ASSERT_TRUE(v && *v);
    EXPECT_EQ(std::get<double>(std::get<ScalarValue>(**v)), 0.5);
    auto c = d.get(ROOT, "count");
    EXPECT_TRUE(std::holds_alternative<int64_t>(std::get<ScalarValue>(**c)));
    auto missing = d.get(ROOT, "nope");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
    EXPECT_FALSE(d.get(ObjId{"9@ff"}, "x"));
}

TEST(Document, TextObjectsSpliceOnCharacterBoundaries) {
    Document d;
    auto id = d.put_object(ROOT, "network.hotspot.ssid", ObjType::Text);
    ASSERT_TRUE(id);
    ASSERT_TRUE(d.splice_text(*id, 0, 0, "héllo"));
    ASSERT_TRUE(d.splice_text(*id, 2, 0, "X"));  // inside "é": goes before it
    EXPECT_EQ(*d.text(*id), "hXéllo");
    // The text is 7 bytes long here, so a deletion of 100 is cut to 7 and replaces everything.
    ASSERT_TRUE(d.splice_text(*id, 0, 100, "new"));
    EXPECT_EQ(*d.text(*id), "new");
    EXPECT_FALSE(d.splice_text(ROOT, 0, 0, "x"));  // the root is a map
}

TEST(Document, HeadsAreSha256OfEachChangeAndCloneKeepsThem) {
    Document d(ActorId{1, 2, 3});
    // Creating the root map is not a change.
    EXPECT_TRUE(d.heads().empty());
    ASSERT_TRUE(d.put(ROOT, "a", true));
    auto h1 = d.heads();
    ASSERT_EQ(h1.size(), 1u);
    EXPECT_EQ(hash_hex(h1[0]).size(), 64u);
    ASSERT_TRUE(d.put(ROOT, "a", false));
    EXPECT_NE(d.heads(), h1);

    Document copy = d.clone();
    EXPECT_EQ(copy.heads(), d.heads());
    EXPECT_EQ(copy.actor(), d.actor());
    ASSERT_TRUE(copy.put(ROOT, "c", 1.0));
    EXPECT_FALSE(*d.get(ROOT, "c"));  // a clone is a separate document
    Document forked = d.fork();
    EXPECT_NE(forked.actor(), d.actor());
    ASSERT_TRUE(forked.put(ROOT, "b", true));
    EXPECT_FALSE(*d.get(ROOT, "b"));  // the original is untouched

    // Same actor, same edits: same hashes (deterministic history).
    Document e(ActorId{1, 2, 3});
    // The match needs the fixed actor id, as a random one would enter the hash. It also shows that
    // the edits to the clone and the fork left d at its two changes.
    ASSERT_TRUE(e.put(ROOT, "a", true));
    ASSERT_TRUE(e.put(ROOT, "a", false));
    EXPECT_EQ(e.heads(), d.heads());
}
