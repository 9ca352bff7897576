/*
 * Builds the command lines of the tool and of the expected-output script, runs both in one
 * temporary directory and checks what they leave there. Tool, ToolVia, Start and Reference share
 * Arguments, which names the outputs after "out" or "ref", so the results of both programs can lie
 * side by side. That directory is each child's working directory and, through SPCH_TRN, the tool's
 * training directory. ExpectSameOutputs compares files already on disk, so the tool and the script
 * must both have finished on the same ToolRun before it.
 */
#include "tool_run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "runtime/platform_file.h"

namespace ztrntest {

using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::RunResult;

namespace {

// With ZTRN_SAVE_SETS=DIR each run of the tool that Tool makes is saved first, for
// windows_same_bytes.py to run again with another build: DIR/N/files holds the run's
// folder as it is then, DIR/N/args the arguments after the program and DIR/N/env the
// environment added to SPCH_TRN and TAMRILL_THREADS, one a line, DIR/N/test the test.
// A run with an allocator preloaded is not saved: its failures are this build's own.
void SaveRun(const std::string& dir, const std::vector<std::string>& argv,
             const std::vector<std::string>& env) {
    const char* saved = std::getenv("ZTRN_SAVE_SETS");
    if (saved == nullptr || *saved == '\0') return;
    for (const std::string& entry : env) {
        if (entry.rfind("LD_PRELOAD=", 0) == 0) return;
    }
    namespace fs = std::filesystem;
    // Errors go into this code instead of being thrown, so a save that fails does not stop the
    // test's own run.
    std::error_code error;
    fs::create_directories(saved, error);
    for (int n = 0;; ++n) {
        // The first number free is taken, by one process alone.
        const fs::path to = fs::path(saved) / std::to_string(n);
        // False without an error means the number is taken: with 0 and 1 present, the run is saved
        // in 2. A real error has to end the loop, which would otherwise try numbers forever.
        if (!fs::create_directory(to, error)) {
            if (error) return;
            continue;
        }
        fs::copy(dir, to / "files", fs::copy_options::recursive | fs::copy_options::copy_symlinks,
                 error);
        std::ofstream args(to / "args", std::ios::binary);
        for (size_t k = 1; k < argv.size(); ++k) args << argv[k] << "\n";
        std::ofstream added(to / "env", std::ios::binary);
        for (const std::string& entry : env) added << entry << "\n";
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        std::ofstream name(to / "test", std::ios::binary);
        if (test != nullptr) name << test->test_suite_name() << "." << test->name() << "\n";
        return;
    }
}

}  // namespace

bool ReferenceRuns() {
    return std::string(ZTRN_PYTHON) != "";
}

// Opens and closes the device without writing to it; a failed open short-circuits, so Close never
// gets a negative descriptor.
bool FullDeviceHere() {
    const int fd = platform::Open(kFullDevice, platform::kOpenWrite);
    return fd >= 0 && platform::Close(fd) == 0;
}

std::string ReadText(const std::string& path) {
    return testsupport::AsLinuxText(ReadFile(path));
}

ToolRun::ToolRun() {
    std::error_code ignored;
    // Named as the default -n value: the tool puts its log in run/run.log, and without the folder
    // it logs to the console.
    std::filesystem::create_directory(dir_ / "run", ignored);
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
    // The map gives one argument for each flag, in character order, capitals first. A change {'p',
    // "fifo"} becomes "-pfifo", and {'p', ""} drops -p altogether.
    for (const auto& [flag, value] : values) {
        if (!value.empty()) argv.push_back(std::string("-") + flag + value);
    }
    return argv;
}

RunResult ToolRun::Tool(const Options& changes, const std::vector<std::string>& env) const {
    // A large set takes its second thread however busy the machine running the tests.
    std::vector<std::string> environment = {"SPCH_TRN=" + dir(), "TAMRILL_THREADS=2"};
    environment.insert(environment.end(), env.begin(), env.end());
    const std::vector<std::string> argv = Arguments(ZTRN_TOOL, "out", changes);
    // Saved before the run, so that the copy holds the folder as the tool finds it; env goes
    // without the two defaults above.
    SaveRun(dir(), argv, env);
    return testsupport::AsLinuxText(testsupport::Run(argv, dir(), environment));
}

// Unlike Tool, this neither saves the run nor sets TAMRILL_THREADS, and the output is not passed
// through AsLinuxText: a caller that compares text on Windows does that after Wait.
std::unique_ptr<testsupport::Running> ToolRun::Start(const Options& changes) const {
    return std::make_unique<testsupport::Running>(Arguments(ZTRN_TOOL, "out", changes), dir(),
                                                  std::vector<std::string>{"SPCH_TRN=" + dir()});
}

RunResult ToolRun::ToolVia(const std::vector<std::string>& launcher, const Options& changes) const {
    std::vector<std::string> argv = launcher;
    const std::vector<std::string> tool = Arguments(ZTRN_TOOL, "out", changes);
    argv.insert(argv.end(), tool.begin(), tool.end());
    return testsupport::AsLinuxText(testsupport::Run(
        argv, dir(), {"SPCH_TRN=" + dir(), "PATH=/usr/bin:/bin", "TAMRILL_THREADS=2"}));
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
    // For rc 130 and "Run interrupted by signal 2" this is "  Status: Run interrupted by signal 2
    // -- RC = 130", which must directly follow the Sequence line.
    const std::string status = "  Status: " + message + " -- RC = " + std::to_string(rc) + "\n";
    EXPECT_NE(result.out.find("Sequence: SysMgr_Quit\n" + status), std::string::npos) << result.out;
    const std::string entry = "    Error Condition          " + message + "\n";
    EXPECT_NE(ReadText(run / "error.log").find(entry), std::string::npos) << message;
}

void ExpectSameOutputs(const ToolRun& run) {
    for (const std::string& kind : kOutputs) {
        const std::string tool = run / ("out." + kind), reference = run / ("ref." + kind);
        // A failed ASSERT leaves only this helper, not the calling test. An output missing on both
        // sides counts as agreement.
        ASSERT_EQ(FileExists(tool), FileExists(reference)) << kind;
        if (!FileExists(reference)) continue;
        const std::string got = ReadFile(tool), want = ReadFile(reference);
        EXPECT_EQ(got.size(), want.size()) << kind;
        // Compared inside EXPECT_TRUE so that a mismatch does not print the binary contents.
        EXPECT_TRUE(got == want) << kind << " differs";
    }
}

}  // namespace ztrntest
