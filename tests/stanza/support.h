// Helpers of the stanza tests: a temporary directory, whole-file reads and writes, a
// captured global log, and a scrambler that makes scrambled fixtures.
#pragma once

#include <string>

#include "sysmgr/logmgr.h"

namespace stanza_test {

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    // Names of the entries in the directory, sorted.
    std::string Listing() const;

  private:
    std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);

// Points GlobalLog at a logger on a file of its own while the object lives.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Everything logged so far.
    std::string Text();
    // Everything logged since the last Take (or since the start).
    std::string Take();

  private:
    TempDir dir_;
    LogMgr log_;
    LogMgr* previous_;
    std::size_t taken_ = 0;
};

// One log entry as the logger writes it.
inline std::string Entry(const std::string& text) {
    return "    " + text + "\n";
}

// Scrambles text (whose first byte is below 128) so that it descrambles back to it.
std::string Scramble(const std::string& text);

}  // namespace stanza_test
