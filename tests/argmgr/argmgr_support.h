// Shared pieces of the argument manager tests: a temporary working directory, an
// argument vector that outlives the manager, and standard output sent to a file.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "test_support.h"

// Each test runs in a fresh temporary directory that is also the working directory, so
// that "error.log" lands there. GlobalLog points at a closed logger when nothing else set
// it, so severe entries reach "error.log" alone.
class TempDirTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::string Path(const std::string& name) const { return dir_ / name; }
    void WriteFile(const std::string& name, const std::string& bytes) const;
    // The file's bytes, or "<missing>" when there is no such file.
    std::string ReadFile(const std::string& name) const;

    testsupport::TempDir dir_;

  private:
    testsupport::ScopedCwd cwd_{dir_.path()};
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
