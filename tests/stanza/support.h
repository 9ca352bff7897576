// Helpers of the stanza tests: a captured global log, fixtures on one stanza file in a
// fresh directory, a directory listing, writeall into a file, and a scrambler that makes
// scrambled fixtures.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/logmgr.h"
#include "runtime/platform_file.h"
#include "stanza/stanza.h"
#include "test_support.h"

namespace stanza_test {

// Names of the entries in the directory, sorted, one a line.
std::string Listing(const std::string& dir);

// The bytes that a text stream writes for text (a save's plain stanza file, standard
// output and error).
using testsupport::OnDisk;

// Makes the file read-only for everyone (on Windows: its read-only attribute), or
// writable by its owner again; a failure fails the test.
void SetReadOnly(const std::string& path, bool readOnly);

// Whether the tests run on Windows, for expectations that differ there.
#if defined(_WIN32)
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

// Whether a file held for its update lock is rewritten in place, where renames cannot
// replace an open file (Windows without POSIX renames, as under Wine): no temporary file,
// no rename, and a failure while writing leaves the file cut short.
inline bool HeldFilesRewriteInPlace() {
    return !platform::ReplacesOpenFiles();
}
#define SKIP_WHERE_HELD_FILES_REWRITE_IN_PLACE()                                           \
    do {                                                                                   \
        if (stanza_test::HeldFilesRewriteInPlace()) {                                      \
            GTEST_SKIP() << "this system renames over no open file (no POSIX renames): a " \
                            "held file is rewritten in place";                             \
        }                                                                                  \
    } while (false)

// Points GlobalLog at a logger on a file of its own while the object lives.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Everything logged so far (the log is a text file: on Windows its carriage returns
    // before line feeds are left out).
    std::string Text();
    // Everything logged since the last Take (or since the start).
    std::string Take();

  private:
    testsupport::TempDir dir_;
    LogMgr log_;
    LogMgr* previous_;
    std::size_t taken_ = 0;
};

// One log entry as the logger writes it.
inline std::string Entry(const std::string& text) {
    return "    " + text + "\n";
}

// Writes what s.writeall gives to a new file at path, through a binary stream (the bytes
// themselves on every system), expecting success.
void Writeall(Stanza& s, const std::string& path);

// Scrambles text (whose first byte is below 128) so that it descrambles back to it.
std::string Scramble(const std::string& text);

// A test on the file "f.stz" in a fresh directory, with the global log captured.
class StanzaFileTest : public ::testing::Test {
  protected:
    std::string Path() const { return dir / "f.stz"; }

    LogCapture log;
    testsupport::TempDir dir;
};

// The same with a Stanza object for the file.
class OpenStanzaTest : public StanzaFileTest {
  protected:
    // Writes text to the file and opens the object on it in mode.
    void Open(const char* text, int mode = 2) {
        testsupport::WriteFile(Path(), text);
        ASSERT_EQ(s.open(Path().c_str(), mode), 0);
    }

    Stanza s;
};

}  // namespace stanza_test
