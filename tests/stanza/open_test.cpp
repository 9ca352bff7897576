// Stanza::open in each mode, the write probe, line ends, reset, close, destruction and
// open on an object that is already open.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <cerrno>
#include <string>

#include "runtime/platform_file.h"
#include "stanza/stanza.h"
#include "stanza/stanza_seams.h"
#include "support.h"

namespace {

using stanza_test::Entry;
using stanza_test::Listing;
using stanza_test::OnDisk;
using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::WriteFile;

using StanzaOpen = stanza_test::StanzaFileTest;

// The return value is the only sign of a missing file here: a read-only open logs nothing for it.
// The second mode, 0x8000, counts as mode 0 because that bit is dropped.
TEST_F(StanzaOpen, ReadOnlyOpenOfMissingFileIsSilent) {
    Stanza s;
    EXPECT_EQ(s.open(Path().c_str(), 0), -1);
    EXPECT_EQ(s.open(Path().c_str(), 0x8000), -1);
    EXPECT_EQ(log.Text(), "");
    EXPECT_EQ(s.buffer, nullptr);
}

TEST_F(StanzaOpen, WritableOpenOfMissingFileWithoutCreateFails) {
    Stanza s;
    EXPECT_EQ(s.open(Path().c_str(), 2), -1);
    // Code -1, not the -3 of a refused probe: the probe accepts a missing file in a writable
    // folder, and the open after it fails with errno 2 (ENOENT) because mode 2 lacks the create
    // bit, 256.
    EXPECT_EQ(log.Text(), Entry("ERROR: Stanza::open failed for " + Path() + "  (mode=2 errno=2)"));
    // The write probe leaves nothing behind.
    EXPECT_EQ(Listing(dir.path()), "");
}

TEST_F(StanzaOpen, CreateMakesAnEmptyFile) {
    Stanza s;
    ASSERT_EQ(s.open(Path().c_str(), 258), 0);
    platform::FileInfo info;
    ASSERT_EQ(platform::InfoOfPath(Path(), info), 0);
    EXPECT_EQ(info.kind, platform::Kind::kRegular);
    EXPECT_EQ(info.size, 0);
#if !defined(_WIN32)
    struct stat st;
    ASSERT_EQ(::stat(Path().c_str(), &st), 0);
    // umask can only be read by setting it, so it is set to 0 and put back at once. With a mask of
    // 022 the file must come out as 0666 & ~022 = 0644.
    mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
#endif
    // A writable open makes room for 256 stanzas beyond those it read: 0 + 256 here, 1 + 256 = 257
    // for a file with one stanza.
    EXPECT_EQ(s.maxstanzas, 256);
    EXPECT_EQ(s.mode, 258);
    EXPECT_STREQ(s.path, Path().c_str());
    // Nothing changed: closing leaves the empty file as it is.
    EXPECT_EQ(s.close(), 0);
    EXPECT_EQ(ReadFile(Path()), "");
}

TEST_F(StanzaOpen, IncompatibleModesAreRefused) {
    WriteFile(Path(), "A:\nx=1\n");
    // 512 asks for truncation without write access; 10 and 9 join bit 8 to access 2 and 1. The
    // last mode shows that 0x8000 goes before the check, so the message names 512.
    for (int mode : {512, 10, 9, 0x8000 | 512}) {
        Stanza s;
        EXPECT_EQ(s.open(Path().c_str(), mode), -12);
        EXPECT_EQ(log.Take(),
                  Entry("ERROR: Stanza::open of " + Path() + " with incompatible mode flags (" +
                        std::to_string(mode & ~0x8000) + ")"));
        EXPECT_EQ(s.mode, 0);
    }
    EXPECT_EQ(ReadFile(Path()), "A:\nx=1\n");
}

TEST_F(StanzaOpen, NoFilename) {
    Stanza s;
    EXPECT_EQ(s.open("", 0), -3);
    EXPECT_EQ(s.open(nullptr, 0), -3);
    // The null and the empty name each log the same entry, and Text still holds both.
    EXPECT_EQ(log.Text(), Entry("ERROR: Stanza::open with no filename") +
                              Entry("ERROR: Stanza::open with no filename"));
}

TEST_F(StanzaOpen, UncreatableFileIsRefusedByTheProbe) {
    const std::string path = dir / "no/such/dir.stz";
    // The probe's own code, -2 for a file that cannot be created, reaches the log as rc, while
    // open returns -3 for a refused probe.
    EXPECT_EQ(canwrite(path.c_str()), -2);
    Stanza s;
    EXPECT_EQ(s.open(path.c_str(), 258), -3);
    EXPECT_EQ(log.Text(), Entry("ERROR: Stanza::open cannot write file " + path + " (rc=-2)"));
    EXPECT_EQ(canwrite(Path().c_str()), 0);
    EXPECT_FALSE(FileExists(Path()));
}

TEST_F(StanzaOpen, SystemOpenFailuresCarryMode) {
    WriteFile(Path(), "A:\nx=1\n");
    Stanza s;
    // Access 3 has no meaning.
    EXPECT_EQ(s.open(Path().c_str(), 3), -1);
    EXPECT_EQ(log.Take(),
              Entry("ERROR: Stanza::open failed for " + Path() + "  (mode=3 errno=22)"));
    // Exclusive create of a file that exists.
    EXPECT_EQ(s.open(Path().c_str(), 1024 + 256 + 2), -1);
    // 1282 is 1024 + 256 + 2, and errno 17 is EEXIST. The object that failed the open before is
    // used again without a reset.
    EXPECT_EQ(log.Take(),
              Entry("ERROR: Stanza::open failed for " + Path() + "  (mode=1282 errno=17)"));
}

TEST_F(StanzaOpen, DirectoryIsNoFile) {
    Stanza s;
    // POSIX lets a folder be opened for reading, so in mode 0 errno 21 (EISDIR) has to come from a
    // check besides the system's open.
    for (int mode : {0, 2}) {
        EXPECT_EQ(s.open(dir.path().c_str(), mode), -1);
        EXPECT_EQ(log.Take(), Entry("ERROR: Stanza::open failed for " + dir.path() +
                                    "  (mode=" + std::to_string(mode) + " errno=21)"));
        EXPECT_EQ(s.buffer, nullptr);
    }
}

TEST_F(StanzaOpen, UnseekableFileIsAReadFailure) {
#if defined(_WIN32)
    GTEST_SKIP() << "named pipes in a folder (mkfifo) are POSIX's";
#else
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    Stanza s;
    // Read-write, so that the open does not wait for a writer.
    EXPECT_EQ(s.open(fifo.c_str(), 2), -5);
    // The open itself succeeds; errno 29 (ESPIPE) comes from seeking in a pipe, hence -5 and the
    // read message.
    EXPECT_EQ(log.Take(), Entry("ERROR: Stanza::open read failed for " + fifo + "  (errno=29)"));
#endif
}

TEST_F(StanzaOpen, BinaryBitIsIgnored) {
    WriteFile(Path(), "A:\nx=1\n");
    Stanza s;
    ASSERT_EQ(s.open(Path().c_str(), 0x8000), 0);
    EXPECT_EQ(s.mode, 0);
    // A read-only object gets no spare room: one stanza read, one slot. Set then refuses with -1.
    EXPECT_EQ(s.maxstanzas, 1);
    EXPECT_EQ(s.Set("A", "x", "2"), -1);
    // 0x8102 is 0x8000 + 256 + 2, so 258 remains once the high bit is dropped.
    ASSERT_EQ(s.open(Path().c_str(), 0x8102), 0);
    EXPECT_EQ(s.mode, 258);
}

TEST_F(StanzaOpen, WriteOnlyStillParsesTheFile) {
    WriteFile(Path(), "A:\nx=1\n");
    Stanza s;
    ASSERT_EQ(s.open(Path().c_str(), 1), 0);
    EXPECT_EQ(s.numstanzas, 1);
    EXPECT_EQ(s.maxstanzas, 257);
    // Write-only access bars Get but not Set, which needs the parsed text to find x and replace
    // its value.
    ASSERT_EQ(s.Set("A", "x", "2"), 0);
    EXPECT_EQ(s.close(), 0);
    EXPECT_EQ(ReadFile(Path()), OnDisk("A:\nx=2\n"));
}

TEST_F(StanzaOpen, TruncateEmptiesAtOpenAndRewritesAtClose) {
    WriteFile(Path(), "A:\nx=1\n");
    Stanza s;
    ASSERT_EQ(s.open(Path().c_str(), 0x202), 0);
    EXPECT_EQ(ReadFile(Path()), "");
    // The object counts as changed before any Set, and the old stanza is not read: truncation
    // comes before parsing.
    EXPECT_EQ(s.Stanza_changed, 1);
    EXPECT_EQ(s.numstanzas, 0);
    ASSERT_EQ(s.Set("B", "y", "2"), 0);
    EXPECT_EQ(s.close(), 0);
    // A rewrite: no blank line before the first stanza.
    EXPECT_EQ(ReadFile(Path()), OnDisk("B:\n\ty = 2\n"));
}

TEST_F(StanzaOpen, CarriageReturnsBeforeLineFeedsAreDropped) {
    WriteFile(Path(), "# c\r\nA:\r\nx = 1\r\ny = a\rb\r\n\r\n");
    Stanza s;
    ASSERT_EQ(s.open(Path().c_str(), 2), 0);
    // The text has 27 bytes, five of them carriage returns right before a line feed: 27 - 5 = 22.
    // The one inside "a\rb" is part of the value and stays.
    EXPECT_EQ(s.length, 22u);
    EXPECT_STREQ(s.Get("A", "x"), "1");
    EXPECT_STREQ(s.Get("A", "y"), "a\rb");
    ASSERT_EQ(s.Set("A", "x", "2"), 0);
    EXPECT_EQ(s.close(), 0);
    // The rewrite keeps the comment and the spacing around "=", but drops the blank line at the
    // end.
    EXPECT_EQ(ReadFile(Path()), OnDisk("# c\nA:\nx = 2\ny = a\rb\n"));
}

TEST_F(StanzaOpen, ResetAndCloseReturnToClosed) {
    WriteFile(Path(), "A:\nx=1\n");
    Stanza s;
    ASSERT_EQ(s.open(Path().c_str(), 2), 0);
    ASSERT_EQ(s.Set("A", "y", "2"), 0);
    // Unlike close, reset throws pending changes away: y never reaches the file.
    s.reset();
    EXPECT_EQ(s.buffer, nullptr);
    EXPECT_EQ(s.stanzas, nullptr);
    EXPECT_EQ(s.length, 0u);
    EXPECT_EQ(s.mode, 0);
    EXPECT_EQ(s.numstanzas, 0);
    EXPECT_EQ(s.maxstanzas, 0);
    EXPECT_EQ(s.lastfound, 0);
    EXPECT_EQ(s.Stanza_changed, 0);
    EXPECT_EQ(s.numnew, 0);
    // The closed state has 1 here, not 0 like the counters around it.
    EXPECT_EQ(s.plain, 1u);
    // On a closed object save and close succeed and do nothing.
    EXPECT_EQ(s.save(), 0);
    EXPECT_EQ(s.close(), 0);
    EXPECT_EQ(ReadFile(Path()), "A:\nx=1\n");
}

TEST_F(StanzaOpen, DestructionSaves) {
    WriteFile(Path(), "A:\nx=1\n");
    {
        Stanza s;
        ASSERT_EQ(s.open(Path().c_str(), 2), 0);
        ASSERT_EQ(s.Set("B", "y", "2"), 0);
    }
    // A new stanza is appended, so the old text stays byte for byte.
    EXPECT_EQ(ReadFile(Path()), "A:\nx=1\n" + OnDisk("\nB:\n\ty = 2\n"));
}

TEST_F(StanzaOpen, ReadOnlySaveAndCloseWriteNothing) {
    WriteFile(Path(), "A:\nx=1\n\n\n");
    stanza_test::SetReadOnly(Path(), true);
    Stanza s;
    // A read-only open succeeds on a file that may not be written, so it must not depend on the
    // write probe's answer.
    ASSERT_EQ(s.open(Path().c_str(), 0), 0);
    EXPECT_EQ(s.save(), 0);
    EXPECT_EQ(s.close(), 0);
    EXPECT_EQ(ReadFile(Path()), "A:\nx=1\n\n\n");
    EXPECT_EQ(log.Text(), "");
    stanza_test::SetReadOnly(Path(), false);
}

// A file that may not be written (a read-only attribute on Windows) is refused by the
// write probe, and stays as it was.
TEST_F(StanzaOpen, ReadOnlyFileIsRefusedForUpdate) {
    WriteFile(Path(), "A:\nx=1\n");
    stanza_test::SetReadOnly(Path(), true);
    if (platform::Writable(Path())) GTEST_SKIP() << "this user may write a read-only file (root)";
    Stanza s;
    EXPECT_EQ(s.open(Path().c_str(), 2), -3);
    // The cause is kept in failure, since the return value says only that the probe refused. Its
    // rc is -1 for this existing file, against -2 for one that cannot be created.
    EXPECT_EQ(s.failure.syserror, EACCES);
    EXPECT_EQ(log.Take(), Entry("ERROR: Stanza::open cannot write file " + Path() + " (rc=-1)"));
    EXPECT_EQ(s.buffer, nullptr);
    EXPECT_EQ(ReadFile(Path()), "A:\nx=1\n");
    stanza_test::SetReadOnly(Path(), false);
    ASSERT_EQ(s.open(Path().c_str(), 2), 0);
}

TEST_F(StanzaOpen, OpenOnAnOpenObjectClosesItFirst) {
    SKIP_WHERE_HELD_FILES_REWRITE_IN_PLACE();
    const std::string other = dir / "g.stz";
    WriteFile(Path(), "A:\nx=1\n");
    WriteFile(other, "G:\ng=1\n");
    Stanza s;
    ASSERT_EQ(s.open(Path().c_str(), 2), 0);
    ASSERT_EQ(s.Set("A", "x", "2"), 0);
    // The pending change is saved to the first file even though the new open is read-only and
    // names another file.
    ASSERT_EQ(s.open(other.c_str(), 0), 0);
    EXPECT_EQ(ReadFile(Path()), OnDisk("A:\nx=2\n"));
    EXPECT_STREQ(s.Get("G", "g"), "1");
    EXPECT_EQ(s.Get("A", "x"), nullptr);

    // When that save fails, the object stays open on the first file, changes pending.
    ASSERT_EQ(s.open(Path().c_str(), 2), 0);
    ASSERT_EQ(s.Set("A", "x", "3"), 0);
    // The armed failure is used up by one save: the open below fails, and the later close succeeds
    // without a Disarm.
    stanza_seam::FailSaveStep(stanza_seam::SaveStep::Rename);
    log.Take();
    EXPECT_EQ(s.open(other.c_str(), 0), -1);
    EXPECT_EQ(log.Take(), Entry("ERROR: Stanza::save could not replace " + Path() + " (errno=5)"));
    EXPECT_STREQ(s.path, Path().c_str());
    // Memory and disk differ after the failed save: Get sees 3 while the file still has 2. The
    // change stays pending, so close can try again.
    EXPECT_STREQ(s.Get("A", "x"), "3");
    EXPECT_EQ(s.Stanza_changed, 1);
    EXPECT_EQ(ReadFile(Path()), OnDisk("A:\nx=2\n"));
    EXPECT_EQ(s.close(), 0);
    EXPECT_EQ(ReadFile(Path()), OnDisk("A:\nx=3\n"));
}

TEST_F(StanzaOpen, ReopeningTheSamePath) {
    WriteFile(Path(), "A:\nx=1\n");
    Stanza s;
    ASSERT_EQ(s.open(Path().c_str(), 2), 0);
    ASSERT_EQ(s.Set("A", "x", "2"), 0);
    // The name passed is the object's own path, so open must still have it after closing the first
    // file. The save also has to come before the new read, or Get would give 1.
    ASSERT_EQ(s.open(s.path, 0), 0);
    EXPECT_STREQ(s.Get("A", "x"), "2");
}

}  // namespace
