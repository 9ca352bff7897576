// The C++ heap while an object holds its file's update lock. In a tool, a failed
// allocation of the C++ heap runs the new-handler, which ends the run through a run
// status update: an open of the run status file for update, which waits for that file's
// lock. So nothing may come from the C++ heap while the library holds a lock (an
// object's lock, or the write probe's), or a failed allocation there waits for ever.
// This test binary's operator new fails the allocation it is told to, and its handler
// looks whether the file is locked at that moment.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>

#include "runtime/platform_file.h"
#include "stanza/stanza.h"
#include "support.h"

namespace {

long failAt = 0;  // the operator new call that fails, counted down; 0: none
bool failed = false;

}  // namespace

void* operator new(std::size_t n) {
    for (;;) {
        if (failAt > 0 && --failAt == 0) {
            failed = true;
        } else if (void* p = std::malloc(n != 0 ? n : 1)) {
            return p;
        }
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) std::abort();
        handler();
    }
}

// The blocks of this operator new come from malloc: free gives them back (which the
// compiler, seeing the two calls paired by name, would warn of).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace {

using stanza_test::OnDisk;
using testsupport::ReadFile;
using testsupport::WriteFile;

std::string lockedPath;  // the file the handler looks at
bool lockedInHandler = false;

// Whether another open of the file finds its lock taken.
bool Locked(const std::string& path) {
    const int fd = platform::Open(path, platform::kOpenRead);
    if (fd < 0) return false;
    const bool locked = platform::Lock(fd, /*wait=*/false) != 0 && errno == EWOULDBLOCK;
    platform::Close(fd);
    return locked;
}

void LookAtTheLock() {
    if (Locked(lockedPath)) lockedInHandler = true;
}

class StanzaHeap : public stanza_test::StanzaFileTest {
  protected:
    void SetUp() override {
        // Longer than a string's own small buffer, so that a copy of it takes the heap.
        ASSERT_GT(Path().size(), 15u);
        lockedPath = Path();
        previous_ = std::set_new_handler(LookAtTheLock);
    }
    void TearDown() override {
        failAt = 0;
        std::set_new_handler(previous_);
    }

    std::new_handler previous_ = nullptr;
};

// Every operator new call of an update in turn fails: an update that creates the file
// (through the write probe), one that rewrites it and one that appends to it. No failure
// comes while the file is locked, and each update ends as it would have.
TEST_F(StanzaHeap, NoAllocationFailsWhileTheFileIsLocked) {
    struct Case {
        const char* what;
        const char* before;  // null: no file
        const char* stanza;
        std::string after;
    };
    const Case cases[] = {
        {"create", nullptr, "A", OnDisk("\nA:\n\tx = 2\n")},
        {"rewrite", "A:\nx=1\n", "A", OnDisk("A:\nx=2\n")},
        {"append", "A:\nx=1\n", "B", "A:\nx=1\n" + OnDisk("\nB:\n\tx = 2\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (long n = 1;; ++n) {
            SCOPED_TRACE(n);
            platform::Remove(Path());
            if (c.before != nullptr) WriteFile(Path(), c.before);
            lockedInHandler = false;
            failed = false;
            failAt = n;
            {
                Stanza s;
                ASSERT_EQ(s.open(Path().c_str(), 258), 0);
                ASSERT_EQ(s.Set(c.stanza, "x", "2"), 0);
                ASSERT_EQ(s.close(), 0);
            }
            failAt = 0;
            EXPECT_FALSE(lockedInHandler);
            EXPECT_EQ(ReadFile(Path()), c.after);
            if (!failed) break;
        }
    }
}

}  // namespace
