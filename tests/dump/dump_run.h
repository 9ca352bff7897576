// Runs of tamrill-dump on model sets made by the tool's tests' fixtures, in the set's
// temporary directory.
#pragma once

#include <string>
#include <vector>

#include "test_support.h"
#include "tool_run.h"

namespace dumptest {

// tamrill-dump with args, in dir; its output and messages as text (testsupport::AsText).
testsupport::RunResult Dump(const std::string& dir, const std::vector<std::string>& args,
                            const std::vector<std::string>& env = {});

// The eight input options of a set written by ModelSet::Write, as the tool takes them.
std::vector<std::string> InputOptions();

// Writes set into run's directory and runs the tool on it; the outputs are out.*.
void RunTool(const ztrntest::ToolRun& run, const ztrntest::ModelSet& set);

// The names and bytes of every file below dir, as one text.
std::string Snapshot(const std::string& dir);

}  // namespace dumptest
