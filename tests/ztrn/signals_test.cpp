// SIGINT, SIGTERM and SIGHUP end a run as a failure, wherever it is: the quit's report
// with "Run interrupted by signal N", "Failed" in the run status file (over the "Done"
// of the run before) and the exit status 128 + N. On Windows Ctrl+C is SIGINT.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "model_set.h"
#include "tool_run.h"

namespace ztrntest {
namespace {

// The run's records of an interrupted run: the quit's report, "Failed", the log's entry.
void ExpectInterrupted(const ToolRun& run, const testsupport::RunResult& result, int signal) {
    const std::string message = "Run interrupted by signal " + std::to_string(signal);
    ExpectQuitReported(run, result, 128 + signal, message);
    EXPECT_NE(ReadText(run / "run.sta").find("Train Pgm State = Failed"), std::string::npos);
    const std::string log = ReadText(run / "run/run.log");
    EXPECT_NE(log.find("Error Condition          " + message), std::string::npos) << log;
    EXPECT_NE(log.find("Return Code              " + std::to_string(128 + signal)),
              std::string::npos)
        << log;
}

#if defined(_WIN32)

// Ctrl+C while the tool waits for the priors from a named pipe that gives nothing: the
// run ends as SIGINT ends it on POSIX. (Ctrl+Break cannot be sent under Wine, nor can the
// console's close event be: SIGBREAK and SIGHUP have no test here.)
TEST(Interrupted, CtrlCWhileAnInputIsRead) {
    ToolRun run;
    ModelSet::Make(2000, 20, 5, 16, 7).Write(run.dir());
    ASSERT_EQ(run.Tool().status, 0);
    const std::string pipe = "\\\\.\\pipe\\tamrill-test-" + std::to_string(::GetCurrentProcessId());
    const HANDLE server = ::CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_OUTBOUND,
                                             PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE) << ::GetLastError();
    const std::unique_ptr<testsupport::Running> tool = run.Start({{'p', pipe}});
    // Connected once the tool has the pipe open to read it.
    auto connected = std::async(std::launch::async, [&] {
        return ::ConnectNamedPipe(server, nullptr) != 0 || ::GetLastError() == ERROR_PIPE_CONNECTED;
    });
    ASSERT_EQ(connected.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the tool opens the priors";
    ASSERT_TRUE(connected.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    tool->Signal(SIGINT);
    testsupport::RunResult result = tool->Wait();
    result.out = testsupport::AsLinuxText(result.out);
    ::CloseHandle(server);
    ExpectInterrupted(run, result, SIGINT);
}

#else

using testsupport::ReadFile;

enum class Where {
    kReadingAnInput,   // the priors file a pipe that gives nothing
    kWritingTheProts,  // the output prots file a pipe that no one reads
};

struct SignalCase {
    const char* name;
    int signal;
    Where where;
};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.name;
}

class Interrupted : public testing::TestWithParam<SignalCase> {};

TEST_P(Interrupted, EndsTheRunAsAFailure) {
    const SignalCase& c = GetParam();
    ToolRun run;
    // A prots output of about 140 KiB: more than a pipe holds.
    ModelSet::Make(2000, 20, 5, 16, 7).Write(run.dir());
    ASSERT_EQ(run.Tool().status, 0);
    ASSERT_NE(ReadFile(run / "run.sta").find("Train Pgm State = Done"), std::string::npos);

    const std::string fifo = run / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    Options options;
    int end = -1;  // the test's end of the pipe
    if (c.where == Where::kWritingTheProts) {
        end = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(end, 0);
        options['O'] = "fifo";
    } else {
        options['p'] = "fifo";
    }
    const std::unique_ptr<testsupport::Running> tool = run.Start(options);
    // Wait until the tool is where the case wants it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    if (c.where == Where::kWritingTheProts) {
        pollfd ready{end, POLLIN, 0};
        ASSERT_EQ(::poll(&ready, 1, 20000), 1) << "the tool writes the prots";
    } else {
        // The write end opens once the tool has the pipe open to read it.
        while (end < 0 && std::chrono::steady_clock::now() < deadline) {
            end = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (end < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_GE(end, 0) << "the tool opens the priors";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    tool->Signal(c.signal);
    const testsupport::RunResult result = tool->Wait();
    ::close(end);
    ExpectInterrupted(run, result, c.signal);
}

const SignalCase kCases[] = {
    {"TermWhileAnInputIsRead", SIGTERM, Where::kReadingAnInput},
    {"IntWhileAnInputIsRead", SIGINT, Where::kReadingAnInput},
    {"TermWhileTheProtsAreWritten", SIGTERM, Where::kWritingTheProts},
    {"HupWhileTheProtsAreWritten", SIGHUP, Where::kWritingTheProts},
};

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

#endif

}  // namespace
}  // namespace ztrntest
