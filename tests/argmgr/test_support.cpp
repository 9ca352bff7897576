/*
 * Gives tests a scratch directory as their working directory, byte-exact file helpers, a
 * null-terminated argv and a redirection of stdout. SetUp records what TearDown has to undo. The
 * redirection works on the descriptor itself, and its constructor and Restore share the saved
 * copy.
 */
#include "test_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sysmgr/logmgr.h"

void TempDirTest::SetUp() {
    static LogMgr closedLog;
    if (GlobalLog == nullptr) GlobalLog = &closedLog;

    char pattern[] = "/tmp/argmgr_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // Read before chdir; it stays empty when mkdtemp fails, so TearDown then changes nothing.
    oldCwd_ = std::filesystem::current_path().string();
    ASSERT_EQ(chdir(dir_.c_str()), 0);
}

void TempDirTest::TearDown() {
    if (!oldCwd_.empty()) {
        EXPECT_EQ(chdir(oldCwd_.c_str()), 0);
    }
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

void TempDirTest::WriteFile(const std::string& name, const std::string& bytes) const {
    std::ofstream out(Path(name), std::ios::binary);
    out << bytes;
    ASSERT_TRUE(out.good()) << name;
}

std::string TempDirTest::ReadFile(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    if (!in) return "<missing>";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Args::Args(std::initializer_list<std::string> texts) : texts_(texts) {
    // The pointers aim into the strings of texts_, so texts_ must not change after this.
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
    // Pushes buffered text into the file before the descriptor goes back to the old stdout.
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
}
