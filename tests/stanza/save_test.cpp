// Stanza::save: the whole-file rewrite (through a temporary file renamed over the file)
// and the append of new stanzas, byte for byte, and what a failure at each step leaves.
#include <gtest/gtest.h>
#if defined(_WIN32)
#include <windows.h>
#endif

#include <filesystem>
#include <string>

#include "runtime/platform.h"
#include "runtime/platform_file.h"
#include "stanza/stanza.h"
#include "stanza/stanza_seams.h"
#include "support.h"

namespace {

using stanza_seam::SaveStep;
using stanza_test::Entry;
using stanza_test::Listing;
using stanza_test::OnDisk;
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

TEST_F(StanzaSave, RewriteKeepsLinesHeadersAndTrailerDropsLooseBlankLines) {
    Open(kFile);
    ASSERT_EQ(s.Set("A", "x", "9"), 0);
    ASSERT_EQ(s.Set("C", "z", "3"), 0);
    ASSERT_EQ(s.save(), 0);
    EXPECT_EQ(ReadFile(Path()), OnDisk("# head\n\nA:  remark\n  x = 9\n# inner\n\n"
                                       "# group\n\n  B:\ny=2\n\n# tail\n\n\nC:\n\tz = 3\n"));
    EXPECT_EQ(s.Stanza_changed, 0);
    EXPECT_EQ(s.numnew, 0);
    EXPECT_EQ(Listing(dir.path()), "f.stz\n");
    EXPECT_EQ(log.Text(), "");
}

TEST_F(StanzaSave, AppendLeavesTheRestOfTheFileAsItIs) {
    Open(kFile);
    ASSERT_EQ(s.Set("C", "z", "3"), 0);
    ASSERT_EQ(s.Set("D", "w", "4"), 0);
    ASSERT_EQ(s.save(), 0);
    EXPECT_EQ(ReadFile(Path()), kFile + OnDisk("\nC:\n\tz = 3\n\nD:\n\tw = 4\n"));
    // Saved: a further save writes nothing.
    WriteFile(Path(), "replaced");
    ASSERT_EQ(s.save(), 0);
    EXPECT_EQ(ReadFile(Path()), "replaced");
}

TEST_F(StanzaSave, AppendAfterATextWithoutFinalLineFeed) {
    Open("A:\nx=1");
    ASSERT_EQ(s.Set("C", "z", "3"), 0);
    ASSERT_EQ(s.close(), 0);
    EXPECT_EQ(ReadFile(Path()), "A:\nx=1" + OnDisk("\n\nC:\n\tz = 3\n"));
    Stanza again;
    ASSERT_EQ(again.open(Path().c_str(), 0), 0);
    EXPECT_STREQ(again.Get("A", "x"), "1");
    EXPECT_STREQ(again.Get("C", "z"), "3");
}

TEST_F(StanzaSave, RewriteKeepsPermissionBits) {
    if (stanza_test::kWindows) GTEST_SKIP() << "permission bits are POSIX's";
    namespace fs = std::filesystem;
    Open("A:\nx=1\n");
    std::error_code error;
    fs::permissions(Path(), fs::perms(0604), error);
    ASSERT_FALSE(error) << error.message();
    ASSERT_EQ(s.Set("A", "x", "2"), 0);
    ASSERT_EQ(s.save(), 0);
    EXPECT_EQ(fs::status(Path(), error).permissions() & fs::perms::mask, fs::perms(0604));
    EXPECT_EQ(ReadFile(Path()), "A:\nx=2\n");
}

TEST_F(StanzaSave, RewriteThroughASymbolicLinkKeepsTheLink) {
    if (stanza_test::kWindows) GTEST_SKIP() << "symbolic links need a privilege on Windows";
    WriteFile(dir / "real.stz", "A:\nx=1\n");
    std::error_code error;
    std::filesystem::create_symlink("real.stz", Path(), error);
    ASSERT_FALSE(error) << error.message();
    ASSERT_EQ(s.open(Path().c_str(), 2), 0);
    ASSERT_EQ(s.Set("A", "x", "2"), 0);
    ASSERT_EQ(s.close(), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(Path(), error)));
    EXPECT_EQ(ReadFile(dir / "real.stz"), "A:\nx=2\n");
}

TEST_F(StanzaSave, RewriteOfAFileThatWasRemovedCreatesIt) {
    SKIP_WHERE_HELD_FILES_REWRITE_IN_PLACE();
    Open("A:\nx=1\n");
    ASSERT_EQ(s.Set("A", "x", "2"), 0);
    ASSERT_EQ(platform::Remove(Path()), 0);
    ASSERT_EQ(s.close(), 0);
    EXPECT_EQ(ReadFile(Path()), OnDisk("A:\nx=2\n"));
}

// Each step of a rewrite that can fail: the file stays whole, no temporary file is
// left, the code and message are those of the step, and a later save succeeds.
TEST_F(StanzaSave, FailedRewriteLeavesTheFileWhole) {
    SKIP_WHERE_HELD_FILES_REWRITE_IN_PLACE();
    const char* text = "# h\nA:\nx=1\n\nB:\ny=2\n";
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
        EXPECT_TRUE(stanza_seam::SaveStepFailed());
        EXPECT_EQ(log.Take(), Entry(c.message));
        EXPECT_EQ(ReadFile(Path()), text);
        EXPECT_EQ(Listing(dir.path()), "f.stz\n");
        EXPECT_EQ(s.Stanza_changed, 1);
        EXPECT_STREQ(s.Get("A", "x"), "2");
        ASSERT_EQ(s.close(), 0);
        EXPECT_EQ(ReadFile(Path()), OnDisk("# h\nA:\nx=2\n\nB:\ny=2\n"));
    }
}

TEST_F(StanzaSave, FailedAppendIsCutBack) {
    const char* text = "A:\nx=1";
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
        EXPECT_EQ(s.numnew, 2);
        ASSERT_EQ(s.close(), 0);
        EXPECT_EQ(ReadFile(Path()), "A:\nx=1" + OnDisk("\n\nC:\n\tz = 3\n\nD:\n\tw = 4\n"));
    }
}

// A device that refuses every write: the buffered rewrite fails at its final flush, the
// unbuffered append at its first write.
TEST_F(StanzaSave, RealWriteFailuresAreReported) {
    if (!platform::Writable("/dev/full")) GTEST_SKIP() << "no /dev/full";
    ASSERT_EQ(s.open("/dev/full", 2), 0);
    ASSERT_EQ(s.Set("S", "t", "v"), 0);
    EXPECT_EQ(s.save(), -3);
    EXPECT_EQ(log.Take(), Entry("ERROR: Unable to write blank line between stanzas"));
    s.Stanza_changed = 1;
    EXPECT_EQ(s.save(), -1);
    EXPECT_EQ(log.Take(), Entry("ERROR: Stanza::save could not replace /dev/full (errno=28)"));
    std::error_code error;
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/full", error));
    s.reset();
}

// A plain file is text: in this system's line ends on disk (on Windows a carriage return
// before every line feed), one line feed a line in memory. A rewrite writes it so, an
// append finds the last line ended and adds lines ended the same way, and a failed append
// is cut back to the bytes on disk before it.
TEST_F(StanzaSave, PlainFileIsTextOnDiskAndReadsBackTheSame) {
    const std::string text = "# h\nA:\nx=1\n\nB:\ny=2\n";
    WriteFile(Path(), OnDisk(text));
    ASSERT_EQ(s.open(Path().c_str(), 2), 0);
    EXPECT_EQ(s.length, text.size());
    ASSERT_EQ(s.Set("A", "x", "3"), 0);
    ASSERT_EQ(s.save(), 0);
    EXPECT_EQ(ReadFile(Path()), OnDisk("# h\nA:\nx=3\n\nB:\ny=2\n"));
    ASSERT_EQ(s.Set("C", "z", "4"), 0);
    ASSERT_EQ(s.save(), 0);
    const std::string saved = "# h\nA:\nx=3\n\nB:\ny=2\n\nC:\n\tz = 4\n";
    EXPECT_EQ(ReadFile(Path()), OnDisk(saved));
    ASSERT_EQ(s.close(), 0);

    Stanza again;
    ASSERT_EQ(again.open(Path().c_str(), 2), 0);
    EXPECT_EQ(again.length, saved.size());
    EXPECT_STREQ(again.Get("A", "x"), "3");
    EXPECT_STREQ(again.Get("C", "z"), "4");
    ASSERT_EQ(again.Set("D", "w", "5"), 0);
    stanza_seam::FailSaveStep(SaveStep::Write, 3);  // its tag line
    EXPECT_EQ(again.save(), -4);
    EXPECT_EQ(log.Take(), Entry("ERROR: Unable to write tag line"));
    EXPECT_EQ(ReadFile(Path()), OnDisk(saved));
    ASSERT_EQ(again.close(), 0);
    EXPECT_EQ(ReadFile(Path()), OnDisk(saved + "\nD:\n\tw = 5\n"));
}

#if defined(_WIN32)
// Another program holds the file open without letting it be deleted (no
// FILE_SHARE_DELETE): the rename over it waits in vain, and the save rewrites the file in
// place instead, under its lock, as when the folder takes no new file. It stays the same
// file, with the new text; once the other program lets go, a rewrite replaces it again.
TEST_F(StanzaSave, FileHeldWithoutDeleteSharingIsRewrittenInPlace) {
    Open("A:\nx=1\n\nB:\ny=2\n");
    platform::FileId before;
    ASSERT_EQ(platform::IdentityOfPath(Path(), before), platform::Probe::kFound);
    HANDLE held = ::CreateFileA(Path().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    for (const char* value : {"a longer value", "3"}) {
        SCOPED_TRACE(value);
        ASSERT_EQ(s.Set("A", "x", value), 0);
        EXPECT_EQ(s.save(), 0);
        EXPECT_EQ(log.Take(), "");
        EXPECT_EQ(ReadFile(Path()), OnDisk("A:\nx=" + std::string(value) + "\n\nB:\ny=2\n"));
        platform::FileId after;
        ASSERT_EQ(platform::IdentityOfPath(Path(), after), platform::Probe::kFound);
        EXPECT_EQ(after.index, before.index);
        EXPECT_EQ(Listing(dir.path()), "f.stz\n");
    }
    ::CloseHandle(held);
    ASSERT_EQ(s.Set("A", "x", "4"), 0);
    EXPECT_EQ(s.save(), 0);
    EXPECT_EQ(ReadFile(Path()), OnDisk("A:\nx=4\n\nB:\ny=2\n"));
    platform::FileId replaced;
    ASSERT_EQ(platform::IdentityOfPath(Path(), replaced), platform::Probe::kFound);
    // Once nobody else holds it, a save replaces the file again, where a rename can
    // replace a file held open for its lock.
    if (!stanza_test::HeldFilesRewriteInPlace()) {
        EXPECT_NE(replaced.index, before.index);
    }
    EXPECT_EQ(Listing(dir.path()), "f.stz\n");
}
#endif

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
