// Failed allocations: every allocation of open, Set and save is made to fail in turn.
// Each failure gives its code and message and leaves the object usable; nothing leaks
// (run under valgrind or LeakSanitizer to see that).
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "stanza/stanza.h"
#include "stanza/stanza_seams.h"
#include "support.h"

namespace {

using stanza_test::Entry;
using stanza_test::Listing;
using stanza_test::OnDisk;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Two stanzas with comments before, within and after them, so a save that loses or moves a comment
// shows up in the comparison of the bytes.
const char kText[] = "# h\nA:\nx=1\n# c\n\nB:\ny=2\n\n# tail\n";

class StanzaAlloc : public stanza_test::StanzaFileTest {
  protected:
    // A failed ASSERT leaves a test early, perhaps with the failure still armed; disarming here
    // keeps it from hitting the next test.
    ~StanzaAlloc() override { stanza_seam::Disarm(); }
};

// For n = 1, 2, 3 and so on, a new object is opened with its nth allocation failing. The loop ends
// at the first n that open does not reach, so the sweep needs no count of allocations and adapts
// when the code makes more or fewer.
TEST_F(StanzaAlloc, OpenFailsCleanlyAtEveryAllocation) {
    WriteFile(Path(), kText);
    std::set<std::string> seen;
    const std::string messages[] = {
        "ERROR: Stanza::open failed to allocate buffer for " + Path(),
        "ERROR: Unable to allocate stanzas",
        "ERROR: Unable to allocate tag_lines",
        "ERROR: Unable to allocate a tag_line",
    };
    for (int mode : {0, 2}) {
        for (long n = 1;; ++n) {
            Stanza s;
            stanza_seam::FailAllocation(n);
            int rc = s.open(Path().c_str(), mode);
            // No failure took place: open made fewer than n allocations and must have succeeded.
            if (!stanza_seam::AllocationFailed()) {
                stanza_seam::Disarm();
                EXPECT_EQ(rc, 0);
                break;
            }
            SCOPED_TRACE(n);
            std::string entry = log.Take();
            bool known = false;
            // Comparing the whole log text also shows that one failure writes one entry.
            for (const auto& m : messages) known = known || entry == Entry(m);
            EXPECT_TRUE(known) << entry;
            seen.insert(entry);
            EXPECT_TRUE(rc == -6 || rc == -7 || rc == -8) << rc;
            EXPECT_EQ(s.buffer, nullptr);
            EXPECT_EQ(s.stanzas, nullptr);
            // Usable again at once.
            stanza_seam::Disarm();
            // The same object is opened again without a reset in between, so a failed open must
            // leave nothing behind that gets in the way.
            ASSERT_EQ(s.open(Path().c_str(), mode), 0);
            EXPECT_STREQ(s.Get("B", "y"), "2");
        }
    }
    // A set keeps each message once, so four entries mean that each of the four allocation sites
    // failed at least once over both modes.
    EXPECT_EQ(seen.size(), 4u);
}

TEST_F(StanzaAlloc, SetFailsCleanlyAtEveryAllocation) {
    struct Case {
        const char* what;
        const char* s;
        const char* t;
        const char* v;
        std::string after;  // the file after a successful Set and close
    };
    // The three ways Set can change the model. A changed value keeps the layout of its line ("x="
    // without blanks), a new line goes to the end of the stanza, after its comment, and a new
    // stanza goes to the end of the file.
    const Case cases[] = {
        {"grow a value", "A", "x", "a longer value",
         OnDisk("# h\nA:\nx=a longer value\n# c\n\nB:\ny=2\n\n# tail\n")},
        {"add a line", "A", "z", "3", OnDisk("# h\nA:\nx=1\n# c\n\tz = 3\n\nB:\ny=2\n\n# tail\n")},
        {"create a stanza", "C", "z", "3", kText + OnDisk("\nC:\n\tz = 3\n")},
    };
    const std::set<std::string> known = {
        Entry("ERROR: Unable to allocate space to grow tag value"),
        Entry("ERROR: Can't allocate newtag_lines"),
        Entry("ERROR: Unable to allocate storage for new stanza name"),
        Entry("ERROR: Unable to allocate storage for new tag line"),
    };
    std::set<int> codes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (long n = 1;; ++n) {
            // The file is written afresh for each n, since the close at the end of the round
            // before has changed it.
            WriteFile(Path(), kText);
            Stanza s;
            ASSERT_EQ(s.open(Path().c_str(), 2), 0);
            const int before = s.numstanzas;
            stanza_seam::FailAllocation(n);
            int rc = s.Set(c.s, c.t, c.v);
            const bool failed = stanza_seam::AllocationFailed();
            stanza_seam::Disarm();
            // Set got through without reaching its nth allocation, so this run gives the plain
            // result and ends the case.
            if (!failed) {
                ASSERT_EQ(rc, 0);
                ASSERT_EQ(s.close(), 0);
                EXPECT_EQ(ReadFile(Path()), c.after);
                break;
            }
            codes.insert(rc);
            EXPECT_EQ(known.count(log.Take()), 1u);
            // Nothing changed in the model.
            EXPECT_EQ(s.numstanzas, before);
            EXPECT_EQ(s.numnew, 0);
            EXPECT_STREQ(s.Get("A", "x"), "1");
            // The tag x was there before the failed Set and must still be found; z was not and
            // must not appear half made.
            EXPECT_EQ(s.Get(c.s, c.t) != nullptr, std::string(c.t) == "x");
            // A further Set works, and the save writes exactly what it asks.
            ASSERT_EQ(s.Set(c.s, c.t, c.v), 0);
            ASSERT_EQ(s.close(), 0);
            EXPECT_EQ(ReadFile(Path()), c.after);
        }
    }
    // All four codes have to turn up over the three cases, which proves that the sweep reached
    // each kind of failure and that no other code was returned.
    EXPECT_EQ(codes, (std::set<int>{-11, -12, -14, -15}));
}

TEST_F(StanzaAlloc, GrowingTheStanzaTableFails) {
    WriteFile(Path(), "");
    Stanza s;
    ASSERT_EQ(s.open(Path().c_str(), 2), 0);
    // Fills the table to its 256 places, so that the next new stanza has to make it larger, and
    // that growth is the first allocation of the call.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(s.Set(("N" + std::to_string(i)).c_str(), "t", "v"), 0);
    stanza_seam::FailAllocation(1);
    EXPECT_EQ(s.Set("Last", "t", "v"), -12);
    EXPECT_EQ(log.Take(), Entry("ERROR: Can't allocate newstanzas"));
    EXPECT_EQ(s.maxstanzas, 256);
    EXPECT_EQ(s.numstanzas, 256);
    // The failed call left the table as it was, so the same call now grows it to 512 places.
    ASSERT_EQ(s.Set("Last", "t", "v"), 0);
    EXPECT_EQ(s.maxstanzas, 512);
    s.reset();
}

TEST_F(StanzaAlloc, RewriteFailsCleanly) {
    SKIP_WHERE_HELD_FILES_REWRITE_IN_PLACE();  // the temporary name is what fails
    WriteFile(Path(), kText);
    Stanza s;
    ASSERT_EQ(s.open(Path().c_str(), 2), 0);
    ASSERT_EQ(s.Set("A", "x", "2"), 0);
    stanza_seam::FailAllocation(1);
    EXPECT_EQ(s.save(), -1);
    // Error 12 is ENOMEM: the failed allocation is reported like a failed system open.
    EXPECT_EQ(log.Take(), Entry("ERROR: Stanza::open called, but system open failed for " + Path() +
                                ", errno = 12"));
    EXPECT_EQ(ReadFile(Path()), kText);
    // The directory lists the file alone, so the failed save left no temporary file beside it.
    EXPECT_EQ(Listing(dir.path()), "f.stz\n");
    // The change is still pending after the failed save, and close writes it.
    ASSERT_EQ(s.close(), 0);
    EXPECT_EQ(ReadFile(Path()), OnDisk("# h\nA:\nx=2\n# c\n\nB:\ny=2\n\n# tail\n"));
}

// The whole life of an update, open, Set and save, with its nth allocation failing, for
// every n until none fails: each run ends in a failure's code and message, or in success;
// the object closes either way and the file holds the old text or the new, nothing else.
TEST_F(StanzaAlloc, OpenSetSaveSweep) {
    struct Case {
        const char* what;
        int mode;
        const char* s;
        const char* t;
        const char* v;
        std::string after;
    };
    const char kNormal[] = "# h\nA:\nx=1\n# c\n\nB:\ny=2\n\n# tail\n";
    // The modes are sums of flags: 258 is 256 (create) + 2 (read-write), and 0x202 is 512
    // (truncate) + 2. The truncating case starts from an empty model, so its result holds nothing
    // of the old text.
    const Case cases[] = {
        {"rewrite", 2, "A", "x", "a longer value",
         OnDisk("# h\nA:\nx=a longer value\n# c\n\nB:\ny=2\n\n# tail\n")},
        {"append", 258, "C", "z", "3", kNormal + OnDisk("\nC:\n\tz = 3\n")},
        {"truncate", 0x202, "A", "x", "2", OnDisk("A:\n\tx = 2\n")},
    };
    const std::set<int> openCodes = {-6, -7, -8};
    const std::set<int> setCodes = {-11, -12, -14, -15};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        long n = 1;
        for (;; ++n) {
            SCOPED_TRACE(n);
            WriteFile(Path(), kNormal);
            log.Take();
            Stanza s;
            // Armed once for all three steps, so n counts through open, Set and save together; a
            // larger n moves the failure into a later step.
            stanza_seam::FailAllocation(n);
            int rc = s.open(Path().c_str(), c.mode);
            // Names the last step that was started, which decides below which codes and which file
            // contents are right.
            const char* step = "open";
            if (rc == 0) {
                step = "Set";
                rc = s.Set(c.s, c.t, c.v);
            }
            if (rc == 0) {
                step = "save";
                rc = s.save();
            }
            const bool failed = stanza_seam::AllocationFailed();
            stanza_seam::Disarm();
            const std::string entry = log.Take();
            if (!failed) {
                EXPECT_EQ(rc, 0);
                EXPECT_EQ(entry, "");
                EXPECT_EQ(s.close(), 0);
                EXPECT_EQ(ReadFile(Path()), c.after);
                break;
            }
            // An allocation failed, so some step must have said so; a zero here would mean a
            // failure that was swallowed.
            ASSERT_NE(rc, 0) << step;
            EXPECT_EQ(entry.rfind("    ERROR: ", 0), 0u) << entry;
            EXPECT_EQ(std::count(entry.begin(), entry.end(), '\n'), 1) << entry;
            if (std::string(step) == "open") {
                EXPECT_EQ(openCodes.count(rc), 1u) << rc;
                EXPECT_EQ(s.buffer, nullptr);
                EXPECT_EQ(s.close(), 0);
                // A truncating open has already emptied the file when its allocation fails. The
                // other modes leave the text alone.
                EXPECT_EQ(ReadFile(Path()), c.mode == 0x202 ? "" : kNormal);
                continue;
            }
            if (std::string(step) == "Set") {
                EXPECT_EQ(setCodes.count(rc), 1u) << rc;
            } else {
                EXPECT_EQ(rc, -1);
                EXPECT_EQ(entry, Entry("ERROR: Stanza::open called, but system open failed for " +
                                       Path() + ", errno = 12"));
                // The failed save has not touched the file: it holds the old text, or nothing
                // where open truncated it.
                EXPECT_EQ(ReadFile(Path()), c.mode == 0x202 ? "" : kNormal);
            }
            // Still usable: the update goes through, and the close saves it.
            EXPECT_EQ(s.Set(c.s, c.t, c.v), 0);
            EXPECT_EQ(s.close(), 0);
            EXPECT_EQ(ReadFile(Path()), c.after);
            EXPECT_EQ(Listing(dir.path()), "f.stz\n");
        }
        // The loop stops at the first n without a failure, so n above 3 means that at least three
        // runs really failed.
        EXPECT_GT(n, 3);
    }
}

}  // namespace
