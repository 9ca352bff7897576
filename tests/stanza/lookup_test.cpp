// Lookup by name: Stanza::Get, Stanza::findstanza with its wrapping search, findtag and
// the "#" name escape.
#include <gtest/gtest.h>

#include "stanza/stanza.h"
#include "support.h"

namespace {

using stanza_test::Entry;

// Lookups read: the file is opened read-only unless a test says otherwise.
class StanzaLookup : public stanza_test::OpenStanzaTest {
  protected:
    void Open(const char* text, int mode = 0) { OpenStanzaTest::Open(text, mode); }
};

TEST_F(StanzaLookup, GetFindsValuesAndIsSilentWhenMissing) {
    Open("# h\nA:\n# note\nx = 1\nTrain Pgm State = Done\n\nB:\ny=\n\n# t\n");
    EXPECT_STREQ(s.Get("A", "x"), "1");
    EXPECT_STREQ(s.Get("A", "Train Pgm State"), "Done");
    EXPECT_STREQ(s.Get("B", "y"), "");
    EXPECT_EQ(s.Get("A", "y"), nullptr);
    EXPECT_EQ(s.Get("C", "x"), nullptr);
    EXPECT_EQ(s.Get("a", "x"), nullptr);       // names are case-sensitive
    EXPECT_EQ(s.Get("A", "# note"), nullptr);  // comment lines never match
    EXPECT_EQ(s.Get("", "x"), nullptr);
    EXPECT_EQ(s.Get("A", "Train"), nullptr);  // equal lengths only
    EXPECT_EQ(log.Text(), "");
}

TEST_F(StanzaLookup, GetOnWriteOnlyFileIsRefused) {
    Open("A:\nx=1\n", 1);
    EXPECT_EQ(s.Get("A", "x"), nullptr);
    EXPECT_EQ(log.Text(), Entry("ERROR: Stanza::Get trying to get a value from a writeonly file"));
}

TEST_F(StanzaLookup, SameNameStanzasFollowLastfound) {
    Open("A:\nx=1\n\nB:\ny=2\n\nA:\nx=3\n");
    int h = -1;
    EXPECT_EQ(s.findstanza("A", &h), s.stanzas[0]);
    EXPECT_EQ(h, 0);
    EXPECT_STREQ(s.Get("A", "x"), "1");
    // A lookup that ends between the two moves the start past the first.
    EXPECT_STREQ(s.Get("B", "y"), "2");
    EXPECT_EQ(s.lastfound, 1);
    EXPECT_STREQ(s.Get("A", "x"), "3");
    EXPECT_EQ(s.lastfound, 2);
    EXPECT_STREQ(s.Get("A", "x"), "3");
    // A failed lookup leaves lastfound where it was; the search wraps round.
    EXPECT_EQ(s.findstanza("Z", &h), nullptr);
    EXPECT_EQ(s.lastfound, 2);
    EXPECT_EQ(s.findstanza("B", &h), s.stanzas[1]);
    EXPECT_EQ(h, 1);
}

TEST_F(StanzaLookup, FindtagGivesTheSlot) {
    Open("A:\n# c\nx=1\ny=2\n");
    int slot = -1;
    tag_line* line = s.stanzas[0]->findtag("y", &slot);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(slot, 2);
    EXPECT_EQ(s.stanzas[0]->findtag("z", &slot), nullptr);
}

TEST_F(StanzaLookup, HashNamesAreEscapedWithBackslash) {
    Open("\\#x:\nt = 1\n\n  plain:\nt = 2\n");
    EXPECT_STREQ(s.Get("#x", "t"), "1");
    EXPECT_STREQ(s.Get(" \t#x", "t"), "1");
    EXPECT_EQ(s.findstanza("#x"), nullptr);  // findstanza takes the name as stored
    EXPECT_NE(s.findstanza("\\#x"), nullptr);
    // Leading blanks not followed by "#" are part of the name asked for.
    EXPECT_STREQ(s.Get("plain", "t"), "2");
    EXPECT_EQ(s.Get("  plain", "t"), nullptr);
}

}  // namespace
