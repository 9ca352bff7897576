// Shared pieces of the argument manager tests: a temporary working directory, an
// argument vector that outlives the manager, and standard output sent to a file.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

// Each test runs in a fresh temporary directory that is also the working directory, so
// that "error.log" lands there. GlobalLog points at a closed logger when nothing else set
// it, so severe entries reach "error.log" alone.
//
// On Windows the statement of a death test runs in a new process that runs the test from
// its start; that process works in the directory of the test that started it, so that
// the files it leaves are where the test looks for them.
class TempDirTest : public ::testing::Test {
  protected:
    TempDirTest();
    void SetUp() override;
    void TearDown() override;

    const std::string& Dir() const { return root_; }
    std::string Path(const std::string& name) const { return root_ + "/" + name; }
    void WriteFile(const std::string& name, const std::string& bytes) const;
    // The file's text, or "<missing>" when there is no such file. The files read are text
    // files (standard output, "error.log"): on Windows a carriage return before a line
    // feed is left out.
    std::string ReadFile(const std::string& name) const;

  private:
    std::optional<testsupport::TempDir> dir_;  // none in a death test's process (Windows)
    std::string root_;
    std::optional<testsupport::ScopedCwd> cwd_;
};

// An argument vector (with its null entry at the end) that lives as long as the object.
class Args {
  public:
    Args(std::initializer_list<std::string> texts);
    int argc() const { return static_cast<int>(texts_.size()); }
    char** argv() { return pointers_.data(); }

  private:
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
};

// Sends standard output to the file at path until Restore (or destruction).
class StdoutToFile {
  public:
    explicit StdoutToFile(const std::string& path);
    ~StdoutToFile() { Restore(); }
    void Restore();

  private:
    int saved_ = -1;
};

// Sets (or, with value null, removes) an environment variable of this process.
void SetEnvironment(const char* name, const char* value);
