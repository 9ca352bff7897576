// Stanza::save: the whole-file rewrite (through a temporary file renamed over the file)
// and the append of new stanzas, byte for byte, and what a failure at each step leaves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "stanza/stanza.h"
#include "stanza/stanza_seams.h"
#include "support.h"

namespace {

using stanza_seam::SaveStep;
using stanza_test::Entry;
using stanza_test::Listing;
using stanza_test::Writeall;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Runs of blank lines stand at the start, between the stanzas and before the last comment, with a
// remark after one name and blanks after one value. A rewrite and an append of this text therefore
// give visibly different bytes.
const char kFile[] =
    "\n\n# head\n\nA:  remark\n  x = 1  \n# inner\n\n\n\n"
    "# group\n\n  B:\ny=2\n\n\n# tail\n\n";

// A save step made to fail, with the code and log entry that the failure gives.
struct SaveFailure {
    SaveStep step;
    // Counts from 1 among the calls of that step within one save: Write with 3 lets two writes
    // through and fails the third.
    long nth;
    int code;
    std::string message;
};

class StanzaSave : public stanza_test::OpenStanzaTest {
  protected:
    // A test that stops early at a failed ASSERT may leave a step armed; without this the next
    // test's save would fail instead.
    ~StanzaSave() override { stanza_seam::Disarm(); }
    // The log entry of a failed open for writing, on a full disk.
    std::string OpenFailure() const {
        // 28 is ENOSPC on Linux.
        return "ERROR: Stanza::open called, but system open failed for " + Path() + ", errno = 28";
    }
};

// The change to A, a stanza read from the file, forces the rewrite, and the new C is written along
// with it after the closing comment. Replacing the value also removes the two blanks that followed
// the old one. The listing shows that the temporary file is gone after the rename.
TEST_F(StanzaSave, RewriteKeepsLinesHeadersAndTrailerDropsLooseBlankLines) {
    Open(kFile);
    ASSERT_EQ(s.Set("A", "x", "9"), 0);
    ASSERT_EQ(s.Set("C", "z", "3"), 0);
    ASSERT_EQ(s.save(), 0);
    EXPECT_EQ(ReadFile(Path()),
              "# head\n\nA:  remark\n  x = 9\n# inner\n\n"
              "# group\n\n  B:\ny=2\n\n# tail\n\n\nC:\n\tz = 3\n");
    EXPECT_EQ(s.Stanza_changed, 0);
    EXPECT_EQ(s.numnew, 0);
    EXPECT_EQ(Listing(dir.path()), "f.stz\n");
    EXPECT_EQ(log.Text(), "");
}

// With only new stanzas pending, the old bytes stay, loose blank lines included, and each new
// stanza follows after one blank line.
TEST_F(StanzaSave, AppendLeavesTheRestOfTheFileAsItIs) {
    Open(kFile);
    ASSERT_EQ(s.Set("C", "z", "3"), 0);
    ASSERT_EQ(s.Set("D", "w", "4"), 0);
    ASSERT_EQ(s.save(), 0);
    EXPECT_EQ(ReadFile(Path()), std::string(kFile) + "\nC:\n\tz = 3\n\nD:\n\tw = 4\n");
    // Saved: a further save writes nothing.
    WriteFile(Path(), "replaced");
    ASSERT_EQ(s.save(), 0);
    EXPECT_EQ(ReadFile(Path()), "replaced");
}

// The append has to write two line feeds here: one ends the line x=1, the other is the blank line
// before C. With only one, C would follow without a blank line.
TEST_F(StanzaSave, AppendAfterATextWithoutFinalLineFeed) {
    Open("A:\nx=1");
    ASSERT_EQ(s.Set("C", "z", "3"), 0);
    ASSERT_EQ(s.close(), 0);
    EXPECT_EQ(ReadFile(Path()), "A:\nx=1\n\nC:\n\tz = 3\n");
    Stanza again;
    ASSERT_EQ(again.open(Path().c_str(), 0), 0);
    EXPECT_STREQ(again.Get("A", "x"), "1");
    EXPECT_STREQ(again.Get("C", "z"), "3");
}

// The renamed temporary file is a new file, so the mode has to be carried over to it. 0604 is a
// mode that the usual umasks would not give by themselves.
TEST_F(StanzaSave, RewriteKeepsPermissionBits) {
    Open("A:\nx=1\n");
    ASSERT_EQ(::chmod(Path().c_str(), 0604), 0);
    ASSERT_EQ(s.Set("A", "x", "2"), 0);
    ASSERT_EQ(s.save(), 0);
    struct stat st;
    ASSERT_EQ(::stat(Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(ReadFile(Path()), "A:\nx=2\n");
}

// Renaming over the path itself would replace the link with a regular file, so the rename has to
// hit the link's target. lstat looks at the link, where stat would follow it.
TEST_F(StanzaSave, RewriteThroughASymbolicLinkKeepsTheLink) {
    WriteFile(dir / "real.stz", "A:\nx=1\n");
    ASSERT_EQ(::symlink("real.stz", Path().c_str()), 0);
    ASSERT_EQ(s.open(Path().c_str(), 2), 0);
    ASSERT_EQ(s.Set("A", "x", "2"), 0);
    ASSERT_EQ(s.close(), 0);
    struct stat st;
    ASSERT_EQ(::lstat(Path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFile(dir / "real.stz"), "A:\nx=2\n");
}

// The text comes from memory, so the save doesn't need the old file to be there.
TEST_F(StanzaSave, RewriteOfAFileThatWasRemovedCreatesIt) {
    Open("A:\nx=1\n");
    ASSERT_EQ(s.Set("A", "x", "2"), 0);
    ASSERT_EQ(::unlink(Path().c_str()), 0);
    ASSERT_EQ(s.close(), 0);
    EXPECT_EQ(ReadFile(Path()), "A:\nx=2\n");
}

// Each step of a rewrite that can fail: the file stays whole, no temporary file is
// left, the code and message are those of the step, and a later save succeeds.
TEST_F(StanzaSave, FailedRewriteLeavesTheFileWhole) {
    const char* text = "# h\nA:\nx=1\n\nB:\ny=2\n";
    // The writes of this text run in order: 1 the header, 2 the name A, 3 its tag line, 4 the
    // blank line, 5 the name B, 6 its tag line. So write 6 fails with the tag line code -4
    // although the first stanza went out whole.
    const SaveFailure cases[] = {
        {SaveStep::Open, 1, -1, OpenFailure()},
        {SaveStep::Write, 1, -1, "ERROR: Unable to write header"},
        {SaveStep::Write, 2, -2, "ERROR: Unable to write stanza name"},
        {SaveStep::Write, 3, -4, "ERROR: Unable to write tag line"},
        {SaveStep::Write, 4, -3, "ERROR: Unable to write blank line between stanzas"},
        {SaveStep::Write, 6, -4, "ERROR: Unable to write tag line"},
        {SaveStep::Flush, 1, -1, "ERROR: Stanza::save could not replace " + Path() + " (errno=28)"},
        {SaveStep::Close, 1, -1, "ERROR: Stanza::save could not replace " + Path() + " (errno=28)"},
        {SaveStep::Rename, 1, -1, "ERROR: Stanza::save could not replace " + Path() + " (errno=5)"},
    };
    for (const SaveFailure& c : cases) {
        SCOPED_TRACE(c.message);
        Open(text);
        ASSERT_EQ(s.Set("A", "x", "2"), 0);
        stanza_seam::FailSaveStep(c.step, c.nth);
        EXPECT_EQ(s.close(), c.code);
        // Proves that the armed step was reached, so the code doesn't come from some other
        // failure.
        EXPECT_TRUE(stanza_seam::SaveStepFailed());
        EXPECT_EQ(log.Take(), Entry(c.message));
        EXPECT_EQ(ReadFile(Path()), text);
        EXPECT_EQ(Listing(dir.path()), "f.stz\n");
        EXPECT_EQ(s.Stanza_changed, 1);
        EXPECT_STREQ(s.Get("A", "x"), "2");
        // The failed close left the model open with its change pending, and the seam fails just
        // once, so the same call now goes through without disarming.
        ASSERT_EQ(s.close(), 0);
        EXPECT_EQ(ReadFile(Path()), "# h\nA:\nx=2\n\nB:\ny=2\n");
    }
}

TEST_F(StanzaSave, FailedAppendIsCutBack) {
    const char* text = "A:\nx=1";
    // The text lacks a final line feed, so writes 1 and 2 are both line feeds and share code -3.
    // Then come 3 the name C, 4 its tag line, 5 a blank line and 6 the name D. At write 6 the
    // whole of C is already in the file and has to be cut off again.
    const SaveFailure cases[] = {
        {SaveStep::Open, 1, -1, OpenFailure()},
        {SaveStep::Write, 1, -3, "ERROR: Unable to write blank line between stanzas"},
        {SaveStep::Write, 2, -3, "ERROR: Unable to write blank line between stanzas"},
        {SaveStep::Write, 3, -2, "ERROR: Unable to write stanza name"},
        {SaveStep::Write, 4, -4, "ERROR: Unable to write tag line"},
        {SaveStep::Write, 6, -2, "ERROR: Unable to write stanza name"},
    };
    for (const SaveFailure& c : cases) {
        SCOPED_TRACE(c.message);
        Open(text);
        ASSERT_EQ(s.Set("C", "z", "3"), 0);
        ASSERT_EQ(s.Set("D", "w", "4"), 0);
        stanza_seam::FailSaveStep(c.step, c.nth);
        EXPECT_EQ(s.save(), c.code);
        EXPECT_EQ(log.Take(), Entry(c.message));
        EXPECT_EQ(ReadFile(Path()), text);
        // Both stanzas still count as new, which lets the retry append them both.
        EXPECT_EQ(s.numnew, 2);
        ASSERT_EQ(s.close(), 0);
        EXPECT_EQ(ReadFile(Path()), "A:\nx=1\n\nC:\n\tz = 3\n\nD:\n\tw = 4\n");
    }
}

// A device that refuses every write: the buffered rewrite fails at its final flush, the
// unbuffered append at its first write.
TEST_F(StanzaSave, RealWriteFailuresAreReported) {
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    ASSERT_EQ(s.open("/dev/full", 2), 0);
    ASSERT_EQ(s.Set("S", "t", "v"), 0);
    EXPECT_EQ(s.save(), -3);
    EXPECT_EQ(log.Take(), Entry("ERROR: Unable to write blank line between stanzas"));
    // Only a new stanza is pending, which gave the append above; setting the flag by hand sends
    // the next save down the rewrite path.
    s.Stanza_changed = 1;
    EXPECT_EQ(s.save(), -1);
    EXPECT_EQ(log.Take(), Entry("ERROR: Stanza::save could not replace /dev/full (errno=28)"));
    struct stat st;
    ASSERT_EQ(::stat("/dev/full", &st), 0);
    // The device node must still be there, not replaced by a regular file.
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    s.reset();
}

// No value is set here, so the blanks after x = 1 stay, unlike in the rewrite test above; only the
// loose blank lines go.
TEST_F(StanzaSave, WriteallShowsTheRewriteForm) {
    Open(kFile, 0);
    const std::string out = dir / "out";
    ASSERT_NO_FATAL_FAILURE(Writeall(s, out));
    EXPECT_EQ(ReadFile(out),
              "# head\n\nA:  remark\n  x = 1  \n# inner\n\n# group\n\n  B:\ny=2\n\n# tail\n\n");
}

}  // namespace
