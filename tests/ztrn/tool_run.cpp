#include "tool_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace ztrntest {

using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::RunResult;

ToolRun::ToolRun() {
    mkdir((dir_ / "run").c_str(), 0777);
}

std::vector<std::string> ToolRun::Arguments(const std::string& program, const std::string& outputs,
                                            const Options& changes) const {
    Options values = {{'n', "run"},
                      {'p', kPriors},
                      {'i', kIndex},
                      {'a', kLevel3},
                      {'b', kLevel4},
                      {'q', kQpr},
                      {'m', kMeans},
                      {'v', kVars},
                      {'c', kRanks},
                      {'O', outputs + ".prots"},
                      {'M', outputs + ".map"},
                      {'P', outputs + ".mapp"}};
    for (const auto& [flag, value] : changes) values[flag] = value;
    std::vector<std::string> argv = {program};
    for (const auto& [flag, value] : values) {
        if (!value.empty()) argv.push_back(std::string("-") + flag + value);
    }
    return argv;
}

RunResult ToolRun::Tool(const Options& changes, const std::vector<std::string>& env) const {
    // A large set takes its second thread however busy the machine running the tests.
    std::vector<std::string> environment = {"SPCH_TRN=" + dir(), "TAMRILL_THREADS=2"};
    environment.insert(environment.end(), env.begin(), env.end());
    return testsupport::Run(Arguments(ZTRN_TOOL, "out", changes), dir(), environment);
}

std::unique_ptr<testsupport::Running> ToolRun::Start(const Options& changes) const {
    return std::make_unique<testsupport::Running>(Arguments(ZTRN_TOOL, "out", changes), dir(),
                                                  std::vector<std::string>{"SPCH_TRN=" + dir()});
}

RunResult ToolRun::ToolVia(const std::vector<std::string>& launcher, const Options& changes) const {
    std::vector<std::string> argv = launcher;
    const std::vector<std::string> tool = Arguments(ZTRN_TOOL, "out", changes);
    argv.insert(argv.end(), tool.begin(), tool.end());
    return testsupport::Run(argv, dir(),
                            {"SPCH_TRN=" + dir(), "PATH=/usr/bin:/bin", "TAMRILL_THREADS=2"});
}

RunResult ToolRun::Reference(const Options& changes) const {
    Options referenceChanges;
    for (const auto& [flag, value] : changes) {
        // Output paths that name a device stay the tool's own.
        if ((flag == 'O' || flag == 'M' || flag == 'P') && value.rfind("/dev/", 0) == 0) continue;
        referenceChanges[flag] = value;
    }
    std::vector<std::string> argv = Arguments(ZTRN_REFERENCE, "ref", referenceChanges);
    argv.insert(argv.begin(), ZTRN_PYTHON);
    return testsupport::Run(argv, dir(), {});
}

void ExpectQuitReported(const ToolRun& run, const RunResult& result, int rc,
                        const std::string& message) {
    EXPECT_EQ(result.status, rc) << message;
    const std::string status = "  Status: " + message + " -- RC = " + std::to_string(rc) + "\n";
    EXPECT_NE(result.out.find("Sequence: SysMgr_Quit\n" + status), std::string::npos) << result.out;
    const std::string entry = "    Error Condition          " + message + "\n";
    EXPECT_NE(ReadFile(run / "error.log").find(entry), std::string::npos) << message;
}

void ExpectSameOutputs(const ToolRun& run) {
    for (const std::string& kind : kOutputs) {
        const std::string tool = run / ("out." + kind), reference = run / ("ref." + kind);
        ASSERT_EQ(FileExists(tool), FileExists(reference)) << kind;
        if (!FileExists(reference)) continue;
        const std::string got = ReadFile(tool), want = ReadFile(reference);
        EXPECT_EQ(got.size(), want.size()) << kind;
        EXPECT_TRUE(got == want) << kind << " differs";
    }
}

}  // namespace ztrntest
