/*
 * Gives the tests a checked working directory, argument vectors, and a redirect of descriptor 1
 * that catches whatever the process writes there.
 */
#include "argmgr_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "runtime/logmgr.h"

void TempDirTest::SetUp() {
    static LogMgr closedLog;
    if (GlobalLog == nullptr) GlobalLog = &closedLog;
    ASSERT_TRUE(cwd_.ok()) << dir_.path();
}

void TempDirTest::TearDown() {
    EXPECT_TRUE(cwd_.Restore());
}

void TempDirTest::WriteFile(const std::string& name, const std::string& bytes) const {
    ASSERT_TRUE(testsupport::WriteFile(Path(name), bytes)) << name;
}

std::string TempDirTest::ReadFile(const std::string& name) const {
    if (!testsupport::FileExists(Path(name))) return "<missing>";
    return testsupport::ReadFile(Path(name));
}

Args::Args(std::initializer_list<std::string> texts) : texts_(texts) {
    // The pointers lead into the strings of texts_ itself, so texts_ must not change after this.
    for (std::string& text : texts_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
}

StdoutToFile::StdoutToFile(const std::string& path) {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        dup2(fd, STDOUT_FILENO);
        close(fd);
    }
}

void StdoutToFile::Restore() {
    if (saved_ < 0) return;
    // Text still buffered belongs to the file, so it goes out before the descriptor is switched
    // back.
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    // Makes a second Restore, such as the destructor's, do nothing.
    saved_ = -1;
}
