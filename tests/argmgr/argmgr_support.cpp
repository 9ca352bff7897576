/*
 * Gives the argument manager tests a directory to work in, an argument vector, redirected standard
 * output and environment changes. The fixture settles its root directory and enters it on
 * construction, checks that in SetUp and goes back in TearDown. A redirection has to be restored
 * before its file is read, since restoring flushes the last text into it.
 */
#include "argmgr_support.h"

#include <cstdio>
#include <cstdlib>

#include "runtime/logmgr.h"
#include "runtime/platform_file.h"

namespace {

#if defined(_WIN32)
// The directory of the test that started a death test's process.
const char kDirVariable[] = "TAMRILL_ARGMGR_TEST_DIR";
#endif

}  // namespace

TempDirTest::TempDirTest() {
#if defined(_WIN32)
    if (::testing::internal::InDeathTestChild()) {
        if (const char* parent = std::getenv(kDirVariable)) root_ = parent;
    }
#endif
    if (root_.empty()) {
        dir_.emplace();
        root_ = dir_->path();
#if defined(_WIN32)
        SetEnvironment(kDirVariable, root_.c_str());
#endif
    }
    cwd_.emplace(root_);
}

void TempDirTest::SetUp() {
    // Static, because GlobalLog keeps pointing at it after this test ends.
    static LogMgr closedLog;
    if (GlobalLog == nullptr) GlobalLog = &closedLog;
    ASSERT_TRUE(cwd_->ok()) << root_;
}

void TempDirTest::TearDown() {
    EXPECT_TRUE(cwd_->Restore());
}

void TempDirTest::WriteFile(const std::string& name, const std::string& bytes) const {
    ASSERT_TRUE(testsupport::WriteFile(Path(name), bytes)) << name;
}

std::string TempDirTest::ReadFile(const std::string& name) const {
    if (!testsupport::FileExists(Path(name))) return "<missing>";
    return testsupport::AsLinuxText(testsupport::ReadFile(Path(name)));
}

Args::Args(std::initializer_list<std::string> texts) : texts_(texts) {
    // Pointers are taken only once texts_ is complete; growing the vector could move the
    // characters of short strings.
    for (std::string& text : texts_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
}

StdoutToFile::StdoutToFile(const std::string& path) {
    std::fflush(stdout);
    saved_ = platform::Duplicate(1);
    int fd = platform::Open(path,
                            platform::kOpenWrite | platform::kOpenCreate | platform::kOpenTruncate);
    if (fd >= 0) {
        platform::DuplicateOnto(fd, 1);
        platform::Close(fd);
    }
}

void StdoutToFile::Restore() {
    if (saved_ < 0) return;
    // Flushed while descriptor 1 is still the file, or buffered text would come out on the
    // restored output.
    std::fflush(stdout);
    platform::DuplicateOnto(saved_, 1);
    platform::Close(saved_);
    saved_ = -1;
}

void SetEnvironment(const char* name, const char* value) {
#if defined(_WIN32)
    _putenv_s(name, value != nullptr ? value : "");
#else
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
#endif
}
