// Running the tool and the independent expected-output script on a model set, in a
// temporary directory that is also the run's training directory.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model_set.h"
#include "test_support.h"

namespace ztrntest {

// Option values by flag; a flag mapped to "" is left off the command line.
using Options = std::map<char, std::string>;

class ToolRun {
  public:
    ToolRun();

    const std::string& dir() const { return dir_.path(); }
    std::string operator/(const std::string& name) const { return dir_ / name; }

    // The tool with the set's files, outputs "out.prots", "out.map", "out.mapp", run
    // name "run"; changes replace or remove options. env is added to SPCH_TRN.
    testsupport::RunResult Tool(const Options& changes = {},
                                const std::vector<std::string>& env = {}) const;
    // The same, started by launcher (a command that runs the program and arguments
    // that follow it) in the run's directory.
    testsupport::RunResult ToolVia(const std::vector<std::string>& launcher,
                                   const Options& changes = {}) const;
    // The tool as Tool runs it, started and not waited for.
    std::unique_ptr<testsupport::Running> Start(const Options& changes = {}) const;
    // The expected-output script with the same inputs, outputs "ref.*".
    testsupport::RunResult Reference(const Options& changes = {}) const;

  private:
    std::vector<std::string> Arguments(const std::string& program, const std::string& outputs,
                                       const Options& changes) const;
    testsupport::TempDir dir_;
};

// Whether the expected-output script runs here. A Windows program under Wine cannot start
// the build machine's Python and wait for it: there the tests check the runs without the
// script's bytes, and windows_same_bytes.py compares the runs with the Linux build's.
bool ReferenceRuns();

// A text file of the run (its log, its status file, "error.log") as Linux writes it: on
// Windows, where text is written with a carriage return before each line feed, with those
// dropped.
std::string ReadText(const std::string& path);

// A device that takes no byte: every write fails with ENOSPC. Under Wine the Linux one is
// there by its path on drive Z:, and a write to it fails as one to a full disk does.
#if defined(_WIN32)
inline const std::string kFullDevice = "Z:\\dev\\full";
#else
inline const std::string kFullDevice = "/dev/full";
#endif
// Whether kFullDevice opens for writing here.
bool FullDeviceHere();

// The three outputs, in the order of "out.*" and "ref.*" names.
inline const std::vector<std::string> kOutputs = {"prots", "map", "mapp"};

// The console and "error.log" show a quit with rc and message.
void ExpectQuitReported(const ToolRun& run, const testsupport::RunResult& result, int rc,
                        const std::string& message);
// Each output exists for the tool exactly when it does for the script, with the same
// bytes.
void ExpectSameOutputs(const ToolRun& run);

}  // namespace ztrntest
