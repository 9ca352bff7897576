// Every input of a small valid set cut at every length from empty to whole: each run
// ends as the expected-output script says (its status, its message on the console and
// in "error.log", the outputs as far as they were written), with the run recorded as
// failed or done, and never in a signal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model_set.h"
#include "tool_run.h"

namespace ztrntest {
namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// P = 3, A = 2, B = 2, D = 3, L = 2: a plain level 3 map, counted QPR and level 4 maps.
ModelSet Small() {
    ModelSet s = ModelSet::Make(3, 2, 2, 2, 41);
    s.qpr = Counted(s.qpr);
    s.level4 = Counted(s.level4);
    return s;
}

std::vector<std::string> ReferenceArguments() {
    return {"-nrun",
            std::string("-p") + kPriors,
            std::string("-i") + kIndex,
            std::string("-a") + kLevel3,
            std::string("-b") + kLevel4,
            std::string("-q") + kQpr,
            std::string("-m") + kMeans,
            std::string("-v") + kVars,
            std::string("-c") + kRanks,
            "-Oref.prots",
            "-Mref.map",
            "-Pref.mapp"};
}

// The script's status and printed line for each run directory, from one process.
std::vector<std::string> ReferenceBatch(const std::vector<const ToolRun*>& runs) {
    testsupport::TempDir batchDir;
    std::string batch;
    for (const ToolRun* run : runs) {
        batch += run->dir();
        for (const std::string& arg : ReferenceArguments()) batch += "\t" + arg;
        batch += "\n";
    }
    WriteFile(batchDir / "batch", batch);
    const std::string driver =
        std::string(ZTRN_REFERENCE).substr(0, std::string(ZTRN_REFERENCE).rfind('/')) +
        "/reference_batch.py";
    const testsupport::RunResult result =
        testsupport::Run({ZTRN_PYTHON, driver, batchDir / "batch"}, batchDir.path());
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < result.out.size()) {
        const size_t end = result.out.find('\n', at);
        lines.push_back(result.out.substr(at, end - at));
        at = end == std::string::npos ? result.out.size() : end + 1;
    }
    return lines;
}

class TruncationTest : public ::testing::TestWithParam<const char*> {};

TEST_P(TruncationTest, EveryLengthEndsAsExpected) {
    const std::string name = GetParam();
    const ModelSet set = Small();
    std::vector<std::unique_ptr<ToolRun>> runs;
    std::string whole;
    {
        ToolRun probe;
        set.Write(probe.dir());
        whole = ReadFile(probe / name);
    }
    for (size_t length = 0; length <= whole.size(); ++length) {
        runs.push_back(std::make_unique<ToolRun>());
        set.Write(runs.back()->dir());
        WriteFile(*runs.back() / name, whole.substr(0, length));
    }
    if (!ReferenceRuns()) {
        // Without the script: each run ends as a run of this tool may, done or quit with 5
        // or 7 and its report, and the whole file is done. (windows_same_bytes.py holds
        // these runs to the Linux build's.)
        for (size_t length = 0; length < runs.size(); ++length) {
            SCOPED_TRACE(name + " cut at " + std::to_string(length));
            const ToolRun& run = *runs[length];
            const testsupport::RunResult result = run.Tool();
            const std::string state = ReadText(run / "run.sta");
            if (result.status == 0) {
                EXPECT_NE(state.find("Train Pgm State = Done"), std::string::npos);
                continue;
            }
            EXPECT_LT(length, runs.size() - 1) << "the whole file is done";
            ASSERT_TRUE(result.status == 5 || result.status == 7) << result.status << result.out;
            const std::string label = "  Status: ", rc = " -- RC = ";
            const size_t from = result.out.find(label), to = result.out.find(rc);
            ASSERT_TRUE(from != std::string::npos && to != std::string::npos) << result.out;
            ExpectQuitReported(run, result, result.status,
                               result.out.substr(from + label.size(), to - from - label.size()));
            EXPECT_NE(state.find("Train Pgm State = Failed"), std::string::npos);
        }
        return;
    }
    std::vector<const ToolRun*> list;
    for (const auto& run : runs) list.push_back(run.get());
    const std::vector<std::string> expected = ReferenceBatch(list);
    ASSERT_EQ(expected.size(), runs.size());
    ASSERT_EQ(expected.back(), "0\tDONE");  // the whole file

    for (size_t length = 0; length < runs.size(); ++length) {
        SCOPED_TRACE(name + " cut at " + std::to_string(length));
        const ToolRun& run = *runs[length];
        const std::string& line = expected[length];
        const int rc = std::stoi(line.substr(0, line.find('\t')));
        const std::string printed = line.substr(line.find('\t') + 1);
        const testsupport::RunResult result = run.Tool();
        if (rc == 0) {
            EXPECT_EQ(result.status, 0) << result.out;
            EXPECT_NE(ReadFile(run / "run.sta").find("Train Pgm State = Done"), std::string::npos);
        } else {
            const std::string prefix = "QUIT " + std::to_string(rc) + " ";
            ASSERT_EQ(printed.rfind(prefix, 0), 0u) << printed;
            ExpectQuitReported(run, result, rc, printed.substr(prefix.size()));
            EXPECT_NE(ReadFile(run / "run.sta").find("Train Pgm State = Failed"),
                      std::string::npos);
        }
        ExpectSameOutputs(run);
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, TruncationTest,
                         ::testing::Values(kRanks, kMeans, kVars, kIndex, kLevel3, kPriors, kQpr,
                                           kLevel4),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name) {
                                 if (c == '.') c = '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace ztrntest
