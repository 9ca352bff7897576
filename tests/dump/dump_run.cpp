/*
 * Runs the dump command and the tool in a test's directory, and flattens a directory into one text
 * so that two states of it compare as strings.
 */
#include "dump_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace dumptest {

testsupport::RunResult Dump(const std::string& dir, const std::vector<std::string>& args,
                            const std::vector<std::string>& env) {
    std::vector<std::string> argv = {DUMP};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::AsText(testsupport::Run(argv, dir, env));
}

std::vector<std::string> InputOptions() {
    using namespace ztrntest;
    // The file name follows its letter without a space, so option[1] is the letter by which
    // SetOptions in fault_test.cpp replaces files.
    return {std::string("-p") + kPriors, std::string("-i") + kIndex, std::string("-a") + kLevel3,
            std::string("-b") + kLevel4, std::string("-q") + kQpr,   std::string("-m") + kMeans,
            std::string("-v") + kVars,   std::string("-c") + kRanks};
}

void RunTool(const ztrntest::ToolRun& run, const ztrntest::ModelSet& set) {
    set.Write(run.dir());
    const testsupport::RunResult result = run.Tool();
    // A fatal failure returns from this function only; the caller runs on unless it checks for it.
    ASSERT_EQ(result.status, 0) << result.out << result.err;
}

std::string Snapshot(const std::string& dir) {
    // Sorted by name, since the iterator's order is unspecified and equal trees must give equal
    // texts.
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        const std::string name = entry.path().lexically_relative(dir).string();
        files[name] = entry.is_regular_file() ? testsupport::ReadFile(entry.path().string()) : "/";
    }
    std::string text;
    for (const auto& [name, bytes] : files) text += name + "\n" + bytes + "\n";
    return text;
}

}  // namespace dumptest
