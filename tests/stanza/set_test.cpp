// Stanza::Set: replace in place, grow, add lines, create stanzas, delete lines, and
// every refusal, with what the next save writes.
#include <gtest/gtest.h>

#include <string>

#include "stanza/stanza.h"
#include "support.h"

namespace {

using stanza_test::Entry;
using stanza_test::OnDisk;
using testsupport::ReadFile;

// Adds Closed, which closes before it reads because the close is what writes the changes still
// pending. Two members tell how they are written: Stanza_changed asks for the whole file to be
// written anew from the model, while numnew alone leaves the old bytes and appends the new
// stanzas.
class StanzaSet : public stanza_test::OpenStanzaTest {
  protected:
    std::string Closed() {
        EXPECT_EQ(s.close(), 0);
        return ReadFile(Path());
    }
};

TEST_F(StanzaSet, CreatesStatusInEmptyFileAndReplacesInPlace) {
    ASSERT_EQ(s.open(Path().c_str(), 258), 0);
    ASSERT_EQ(s.Set("Status", "Train Pgm State", "Done"), 0);
    EXPECT_EQ(s.numstanzas, 1);
    EXPECT_EQ(s.numnew, 1);
    EXPECT_EQ(s.Stanza_changed, 0);
    const StanzaData* r = s.stanzas[0];
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->text, "Status:");
    EXPECT_EQ(r->flags, FL_STANZA | FL_OWNED);
    EXPECT_EQ(r->maxlines, 8);
    const tag_line* line = r->tag_lines[0];
    EXPECT_STREQ(line->text, "\tTrain Pgm State = Done");
    EXPECT_EQ(line->flags, FL_TAG | FL_OWNED);
    // The line is a tab, the 15 characters of the name and then " = ", so the name starts at 1 and
    // the value at 1 + 15 + 3 = 19.
    EXPECT_EQ(line->namepos, 1);
    EXPECT_EQ(line->namelen, 15);
    EXPECT_EQ(line->valuepos, 19);
    EXPECT_EQ(line->valueroom, 4);

    ASSERT_EQ(s.Set("Status", "Train Pgm State", "Fail"), 0);
    EXPECT_EQ(r->tag_lines[0], line);
    EXPECT_STREQ(line->text, "\tTrain Pgm State = Fail");
    EXPECT_EQ(s.Stanza_changed, 0);
    EXPECT_EQ(Closed(), OnDisk("\nStatus:\n\tTrain Pgm State = Fail\n"));
    EXPECT_EQ(log.Text(), "");
}

TEST_F(StanzaSet, ReplacingAReadValueRewritesTheFile) {
    Open("# run\nStatus:\nTrain Pgm State = Failed\nother = 1\n\n\nZ:\nz=1\n");
    ASSERT_EQ(s.Set("Status", "Train Pgm State", "Done"), 0);
    EXPECT_EQ(s.Stanza_changed, 1);
    // The rewrite comes from the model, which does not hold the blank lines between stanzas, so
    // the two before Z come out as one. The comment at the top is held and survives.
    EXPECT_EQ(Closed(), OnDisk("# run\nStatus:\nTrain Pgm State = Done\nother = 1\n\nZ:\nz=1\n"));
}

TEST_F(StanzaSet, ValueRoomGrowsOnlyWhenNeeded) {
    Open("A:\n  x =  abcdef\n");
    tag_line* line = s.stanzas[0]->tag_lines[0];
    char* original = line->text;
    ASSERT_EQ(s.Set("A", "x", "wxyz"), 0);
    EXPECT_EQ(line->text, original);
    // valueroom is the capacity, not the current length: with the four characters of "wxyz" in
    // place it is still 6, so "123456" fits next without a new buffer.
    EXPECT_EQ(line->valueroom, 6);
    ASSERT_EQ(s.Set("A", "x", "123456"), 0);
    EXPECT_EQ(line->text, original);
    EXPECT_FALSE(line->flags & FL_OWNED);
    // Eight characters exceed the room of 6, so the line gets a text of its own, and original
    // serves only for comparing addresses.
    ASSERT_EQ(s.Set("A", "x", "12345678"), 0);
    EXPECT_NE(line->text, original);
    EXPECT_TRUE(line->flags & FL_OWNED);
    EXPECT_EQ(line->valueroom, 8);
    // The start of the line stays as it was read.
    EXPECT_STREQ(line->text, "  x =  12345678");
    ASSERT_EQ(s.Set("A", "x", "0123456789"), 0);
    EXPECT_EQ(line->valueroom, 10);
    EXPECT_EQ(Closed(), OnDisk("A:\n  x =  0123456789\n"));
}

TEST_F(StanzaSet, ValueMayComeFromTheModel) {
    Open("A:\nx = short\ny = a much longer value\n");
    // Get hands out a pointer into the model's own text, so Set must not release or overwrite that
    // text before it has taken the value. In the second call the source starts two characters into
    // the very value being replaced, so the two ranges overlap; the third sets a value to itself.
    ASSERT_EQ(s.Set("A", "x", s.Get("A", "y")), 0);
    ASSERT_EQ(s.Set("A", "y", s.Get("A", "y") + 2), 0);
    ASSERT_EQ(s.Set("A", "x", s.Get("A", "x")), 0);
    EXPECT_EQ(Closed(), OnDisk("A:\nx = a much longer value\ny = much longer value\n"));
}

TEST_F(StanzaSet, DeleteFreesTheSlotThatTheNextLineTakes) {
    Open("A:\nx=1\ny=2\nz=3\n\nB:\nb=1\n");
    ASSERT_EQ(s.Set("A", "y", nullptr), 0);
    EXPECT_EQ(s.Stanza_changed, 1);
    // numlines counts the lines held, not the last slot in use: x and z stay in slots 0 and 2 with
    // a null between them, so a walk over the lines has to step over holes.
    EXPECT_EQ(s.stanzas[0]->numlines, 2);
    EXPECT_EQ(s.stanzas[0]->tag_lines[1], nullptr);
    EXPECT_EQ(s.Get("A", "y"), nullptr);
    ASSERT_EQ(s.Set("A", "w", "4"), 0);
    EXPECT_NE(s.stanzas[0]->tag_lines[1], nullptr);
    // Lines are written in slot order, so w, which took slot 1, comes out between x and z and not
    // at the end.
    EXPECT_EQ(Closed(), OnDisk("A:\nx=1\n\tw = 4\nz=3\n\nB:\nb=1\n"));
}

TEST_F(StanzaSet, NewLinesAndStanzasAreAppended) {
    Open("A:\nx=1\n\n\n# keep\n");
    ASSERT_EQ(s.Set("New", "t", "v"), 0);
    ASSERT_EQ(s.Set("New", "u", ""), 0);
    EXPECT_STREQ(s.Get("New", "u"), "");
    // Lines of a stanza created since the last save change nothing already written.
    ASSERT_EQ(s.Set("New", "t", "longer value"), 0);
    ASSERT_EQ(s.Set("New", "u", nullptr), 0);
    EXPECT_EQ(s.Stanza_changed, 0);
    EXPECT_EQ(s.numnew, 1);
    // The old part is expected byte for byte, with both blank lines and the trailing comment,
    // because the save only appends; a rewrite would have left one blank line.
    EXPECT_EQ(Closed(), "A:\nx=1\n\n\n# keep\n" + OnDisk("\nNew:\n\tt = longer value\n"));
}

TEST_F(StanzaSet, EmptyValueEndsTheLineWithTheSeparator) {
    Open("A:\nx=1\n");
    ASSERT_EQ(s.Set("A", "e", ""), 0);
    EXPECT_STREQ(s.Get("A", "e"), "");
    EXPECT_EQ(Closed(), OnDisk("A:\nx=1\n\te = \n"));
    // Reading the file back shows that an empty value stays distinct from a missing tag, for which
    // Get returns null.
    Stanza again;
    ASSERT_EQ(again.open(Path().c_str(), 0), 0);
    EXPECT_STREQ(again.Get("A", "e"), "");
}

TEST_F(StanzaSet, AddingALineToAReadStanzaRewrites) {
    Open("A:\nx=1\n");
    ASSERT_EQ(s.Set("A", "y", "2"), 0);
    // A is the last stanza in the file, yet a line added to it still needs a rewrite: only whole
    // new stanzas are appended.
    EXPECT_EQ(s.Stanza_changed, 1);
    EXPECT_EQ(Closed(), OnDisk("A:\nx=1\n\ty = 2\n"));
}

TEST_F(StanzaSet, ASavedNewStanzaIsRewrittenWhenChangedAgain) {
    ASSERT_EQ(s.open(Path().c_str(), 258), 0);
    ASSERT_EQ(s.Set("A", "x", "1"), 0);
    ASSERT_EQ(s.save(), 0);
    EXPECT_EQ(ReadFile(Path()), OnDisk("\nA:\n\tx = 1\n"));
    EXPECT_EQ(s.numnew, 0);
    ASSERT_EQ(s.Set("A", "x", "2"), 0);
    // The save has set numnew back to 0, so A counts as written and even a value of the same
    // length needs a rewrite.
    EXPECT_EQ(s.Stanza_changed, 1);
    ASSERT_EQ(s.Set("B", "y", "3"), 0);
    // B is new but goes out with the rewrite that A needs. The blank line that preceded A when it
    // was appended is gone, as the rewrite puts one between the stanzas and none before the first.
    EXPECT_EQ(Closed(), OnDisk("A:\n\tx = 2\n\nB:\n\ty = 3\n"));
}

TEST_F(StanzaSet, HashNamesAndLeadingBlanks) {
    Open("A:\nx=1\n");
    ASSERT_EQ(s.Set("  #x", "t", "1"), 0);
    // The blanks before a # are dropped and the # gets a backslash, without which the line would
    // read back as a comment. Lookups use the name without the backslash.
    EXPECT_STREQ(s.stanzas[1]->text, "\\#x:");
    EXPECT_STREQ(s.Get("#x", "t"), "1");
    ASSERT_EQ(s.Set(" S", "t", "2"), 0);
    EXPECT_STREQ(s.stanzas[2]->text, " S:");
    EXPECT_EQ(s.Get("S", "t"), nullptr);
    EXPECT_STREQ(s.Get(" S", "t"), "2");
    EXPECT_EQ(Closed(), "A:\nx=1\n" + OnDisk("\n\\#x:\n\tt = 1\n\n S:\n\tt = 2\n"));
    Stanza again;
    ASSERT_EQ(again.open(Path().c_str(), 0), 0);
    EXPECT_STREQ(again.Get("#x", "t"), "1");
}

TEST_F(StanzaSet, TagLineTableGrowsByEight) {
    Open("A:\nt1=1\nt2=2\nt3=3\nt4=4\nt5=5\nt6=6\nt7=7\nt8=8\nt9=9\n");
    // Nine lines do not fit in eight slots, so the read leaves 16. The loop fills these up to t16,
    // and t17 forces the step to 24.
    EXPECT_EQ(s.stanzas[0]->maxlines, 16);
    for (int i = 10; i <= 16; ++i) {
        ASSERT_EQ(s.Set("A", ("t" + std::to_string(i)).c_str(), "v"), 0);
    }
    EXPECT_EQ(s.stanzas[0]->maxlines, 16);
    ASSERT_EQ(s.Set("A", "t17", "v"), 0);
    EXPECT_EQ(s.stanzas[0]->maxlines, 24);
    EXPECT_EQ(s.stanzas[0]->numlines, 17);
    EXPECT_STREQ(s.Get("A", "t17"), "v");
}

TEST_F(StanzaSet, StanzaTableGrowsBy256) {
    Open("A:\nx=1\n");
    // One stanza read plus 256 spare slots. The loop uses up the spares exactly, so "Last" is what
    // grows the table, to 257 + 256 = 513, and it takes index 257.
    ASSERT_EQ(s.maxstanzas, 257);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(s.Set(("N" + std::to_string(i)).c_str(), "t", "v"), 0);
    }
    EXPECT_EQ(s.numstanzas, 257);
    EXPECT_EQ(s.maxstanzas, 257);
    int h = -1;
    ASSERT_EQ(s.Set("Last", "t", "v"), 0);
    EXPECT_EQ(s.maxstanzas, 513);
    EXPECT_NE(s.findstanza("Last", &h), nullptr);
    EXPECT_EQ(h, 257);
    EXPECT_EQ(s.numnew, 257);
}

TEST_F(StanzaSet, RefusalsChangeNothing) {
    struct Case {
        const char* s;
        const char* t;
        const char* v;
        int code;
        const char* message;  // null: no entry
    };
    // Some rows also fix the order of the checks: an empty stanza name with a null tag gives -3,
    // so the stanza is looked at first, and a line feed in the tag gives -6 even for a delete of a
    // line that does not exist.
    const Case cases[] = {
        {nullptr, "t", "v", -3,
         "ERROR: Stanza::Set trying to set a value in stanza with tag t without giving a stanza "
         "name"},
        {"", nullptr, "v", -3,
         "ERROR: Stanza::Set trying to set a value in stanza with tag (null) without giving a "
         "stanza name"},
        {" \t", "t", "v", -3,
         "ERROR: Stanza::Set trying to set a value in stanza with tag t without giving a stanza "
         "name"},
        {"A", nullptr, "v", -4,
         "ERROR: Stanza::Set trying to set a value in stanza with stanza A without giving a tag "
         "name"},
        {"A", "", "v", -4,
         "ERROR: Stanza::Set trying to set a value in stanza with stanza A without giving a tag "
         "name"},
        {"A", "  ", "v", -4,
         "ERROR: Stanza::Set trying to set a value in stanza with stanza A without giving a tag "
         "name"},
        {"A\nB", "x", "v", -6,
         "ERROR: Stanza::Set stanza, tag, or value contains a \\n, for s=A\nB, t=x, v=v"},
        {"A", "x\n", nullptr, -6,
         "ERROR: Stanza::Set stanza, tag, or value contains a \\n, for s=A, t=x\n, v=(null)"},
        {"A", "x", "1\n2", -6,
         "ERROR: Stanza::Set stanza, tag, or value contains a \\n, for s=A, t=x, v=1\n2"},
        {"A", "a:b", "v", -9, "ERROR: Stanza::Set tag contains a : or = for s=A, t=a:b"},
        {"A", "a=b", "v", -9, "ERROR: Stanza::Set tag contains a : or = for s=A, t=a=b"},
        {"A", "#t", "v", -8, nullptr},
        {"A", " \t#t", "v", -8, nullptr},
        {"A", "y", nullptr, -5,
         "ERROR: Stanza::Set no value given, and tag line does not exist for s=A, t=y"},
        {"C", "y", nullptr, -5,
         "ERROR: Stanza::Set no value given, and tag line does not exist for s=C, t=y"},
        {" #C", "y", nullptr, -5,
         "ERROR: Stanza::Set no value given, and tag line does not exist for s=\\#C, t=y"},
    };
    const char* text = "A:\nx=1\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Open(text);
        EXPECT_EQ(s.Set(c.s, c.t, c.v), c.code);
        EXPECT_EQ(log.Take(), c.message ? Entry(c.message) : "");
        EXPECT_EQ(s.Stanza_changed, 0);
        EXPECT_EQ(s.numnew, 0);
        EXPECT_EQ(s.numstanzas, 1);
        EXPECT_EQ(Closed(), text);
    }
}

TEST_F(StanzaSet, ReadOnlyFileIsRefused) {
    Open("A:\nx=1\n", 0);
    EXPECT_EQ(s.Set("A", "x", "2"), -1);
    EXPECT_EQ(log.Text(), Entry("ERROR: Stanza::Set trying to set a value in a readonly file"));
    EXPECT_STREQ(s.Get("A", "x"), "1");
    Stanza closed;
    EXPECT_EQ(closed.Set("A", "x", "2"), -1);
}

// Tables whose counts disagree with their slots are refused, not overrun.
TEST_F(StanzaSet, InconsistentTablesAreRefused) {
    Open("A:\nx=1\n\nB:\ny=2\n");
    // A hole below numstanzas while nothing is pending.
    s.stanzas[2] = s.stanzas[1];
    // The slots now hold A, null, B while numstanzas is 2. The first free slot is 1, but with no
    // rewrite pending a new stanza has to land at index numstanzas, hence the refusal.
    s.stanzas[1] = nullptr;
    EXPECT_EQ(s.Set("C", "t", "v"), -16);
    EXPECT_EQ(log.Take(),
              Entry("ERROR: Inconsistant stanza file.  Stanza_changed == 0 but shandle != "
                    "numstanzas."));
    // With a rewrite pending the hole is used.
    s.Stanza_changed = 1;
    EXPECT_EQ(s.Set("C", "t", "v"), 0);
    int h = -1;
    EXPECT_NE(s.findstanza("C", &h), nullptr);
    EXPECT_EQ(h, 1);

    // Every slot taken although the count says otherwise.
    const int saved = s.numstanzas;
    for (int i = saved; i < s.maxstanzas; ++i) s.stanzas[i] = s.stanzas[0];
    // The count claims one free slot, so the table is not grown, and the search for that slot
    // finds none.
    s.numstanzas = s.maxstanzas - 1;
    EXPECT_EQ(s.Set("D", "t", "v"), -13);
    EXPECT_EQ(log.Take(),
              Entry("ERROR: Unable to find stanza handle in order to create a new stanza"));
    for (int i = saved; i < s.maxstanzas; ++i) s.stanzas[i] = nullptr;
    s.numstanzas = saved;

    StanzaData* a = s.findstanza("A");
    ASSERT_NE(a, nullptr);
    tag_line* only = a->tag_lines[0];
    for (int i = 1; i < a->maxlines; ++i) a->tag_lines[i] = only;
    // The same one level down: by the count there is room for another line, though every slot
    // points to the one line.
    a->numlines = 1;
    EXPECT_EQ(s.Set("A", "z", "v"), -14);
    EXPECT_EQ(log.Take(),
              Entry("ERROR: Unable to find tag handle in order to create a new tag line"));
    for (int i = 1; i < a->maxlines; ++i) a->tag_lines[i] = nullptr;
    s.reset();
}

}  // namespace
