// Inputs that come other than as whole regular files: every reader of a prots file
// taking a pipe as it takes the file, and the generator's sets of no prototype, whose
// maps were files of no byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>
#if defined(_WIN32)
#include <windows.h>

#include <filesystem>
#include <thread>
#endif

#include "dump_run.h"

namespace {

using dumptest::Dump;
using dumptest::InputOptions;
using testsupport::ReadFile;
using testsupport::RunResult;
using testsupport::WriteFile;

// A command given the file and the same command reading it from a pipe give the same
// output, the same messages (the path aside) and the same status; quantize writes the same
// files. The readers opened the path twice, and the second open of a pipe found its first
// bytes gone: "changed while it was read", 7. On POSIX the pipe is /dev/stdin, fed by
// cat; on Windows a named pipe of one instance, which a second open cannot open at all.
struct PipeCase {
    const char* name;
    std::vector<std::string> command;  // $DUMP, $CONVERT and $FILE, the prots file
    const char* file;
    bool quantizes = false;  // writes q.*, which are compared too
};

void PrintTo(const PipeCase& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<std::string> kQuantize = {"$CONVERT", "quantize", "--levels", "4",
                                            "$FILE",    "out.map",  "q"};

const PipeCase kPipeCases[] = {
    {"Prots", {"$DUMP", "prots", "$FILE"}, "out.prots"},
    {"ProtsRangeAsJson",
     {"$DUMP", "prots", "--json", "--first", "3", "--count", "4", "$FILE"},
     "out.prots"},
    {"ProtsCutShort", {"$DUMP", "prots", "--first", "2", "$FILE"}, "cut.prots"},
    {"ProtsLongerThanItsCounts", {"$DUMP", "prots", "--first", "11", "$FILE"}, "long.prots"},
    {"ProtsOfNoHeader", {"$DUMP", "prots", "$FILE"}, "short.prots"},
    {"ProtsOfRecordsBeyond2To64Bytes", {"$DUMP", "prots", "$FILE"}, "huge.prots"},
    {"ProtsOfMoreThanAPipeHolds",
     {"$DUMP", "prots", "--first", "19000", "--count", "500", "$FILE"},
     "big.prots"},
    {"Info", {"$DUMP", "info", "$FILE"}, "out.prots"},
    {"InfoCutShort", {"$DUMP", "info", "--json", "$FILE"}, "cut.prots"},
    {"InfoOfMoreThanAPipeHolds", {"$DUMP", "info", "$FILE"}, "big.prots"},
    {"DiffFirst", {"$DUMP", "diff", "$FILE", "cut.prots"}, "out.prots"},
    {"DiffSecond", {"$DUMP", "diff", "out.prots", "$FILE"}, "long.prots"},
    {"Quantize", kQuantize, "out.prots", true},
    {"QuantizeCutShort", kQuantize, "cut.prots", true},
    {"QuantizeLongerThanItsCounts", kQuantize, "long.prots", true},
};

// The output of a run of 12 prototypes (B = 2, D = 3, L = 4) and copies of it cut short,
// made longer, cut before its header's end; a header whose records pass 2^64 bytes, and
// a file of more records than a pipe holds at once.
class PipeInput : public ::testing::TestWithParam<PipeCase> {
  protected:
    void SetUp() override {
        dumptest::RunTool(run_, ztrntest::ModelSet::Make(12, 3, 2, 4, 5));
        const std::string prots = ReadFile(run_ / "out.prots");
        ASSERT_EQ(prots.size(), 8u + 12 * 28);
        ASSERT_TRUE(WriteFile(run_ / "cut.prots", prots.substr(0, 8 + 5 * 28 + 10)));
        ASSERT_TRUE(WriteFile(run_ / "long.prots", prots + "more"));
        ASSERT_TRUE(WriteFile(run_ / "short.prots", prots.substr(0, 5)));
        ASSERT_TRUE(WriteFile(run_ / "huge.prots",
                              ztrntest::Bytes(std::vector<int32_t>{INT32_MAX, 1 << 30})));
        // 20000 records of 3 dimensions, 560 KB.
        std::string big = ztrntest::Bytes(std::vector<int32_t>{20000, 3});
        for (int32_t i = 0; i < 20000 * 7; ++i) {
            const float value = float(i % 1000) * 0.25f - 100.0f;
            big.append(reinterpret_cast<const char*>(&value), sizeof value);
        }
        ASSERT_TRUE(WriteFile(run_ / "big.prots", big));
    }
    // The case's command with $FILE named file: its result, and what quantize wrote.
    struct Outcome {
        RunResult result;
        std::string written;
    };
#if defined(_WIN32)
    Outcome RunCase(const PipeCase& c, const std::string& file) const {
        for (const auto& entry : std::filesystem::directory_iterator(run_.dir())) {
            if (entry.path().filename().string().rfind("q.", 0) == 0) {
                std::filesystem::remove(entry.path());
            }
        }
        std::vector<std::string> argv;
        for (const std::string& word : c.command) {
            argv.push_back(word == "$DUMP"      ? DUMP
                           : word == "$CONVERT" ? CONVERT
                           : word == "$FILE"    ? file
                                                : word);
        }
        Outcome outcome{testsupport::Run(argv, run_.dir()), ""};
        if (c.quantizes) outcome.written = dumptest::Snapshot(run_.dir());
        return outcome;
    }
#else
    Outcome RunCase(const PipeCase& c, const std::string& file, bool piped) const {
        std::string command;
        for (const std::string& word : c.command) command += (command.empty() ? "" : " ") + word;
        if (c.quantizes) command = "rm -f q.*; " + command + " && cat q.* | cksum";
        command = piped ? "FILE=/dev/stdin; cat " + file + " | { " + command + "; }"
                        : "FILE=" + file + "; " + command;
        return {testsupport::Run({"/bin/sh", "-c", command}, run_.dir(),
                                 {std::string("DUMP=") + DUMP, std::string("CONVERT=") + CONVERT,
                                  "PATH=/usr/bin:/bin"}),
                ""};
    }
#endif
    ztrntest::ToolRun run_;
};

#if defined(_WIN32)
// Serves a file's bytes once through a named pipe of one instance (name(), of this test
// process and the purpose given), on a thread, while it lives, then closes its end as a
// writer that is done does: the reader reads what is left and then the pipe's end. A
// reader that never came is let go at the end.
class PipeServer {
  public:
    PipeServer(const std::string& purpose, std::string bytes)
        : name_("\\\\.\\pipe\\tamrill-" + purpose + "-" + std::to_string(::GetCurrentProcessId())) {
        const HANDLE pipe =
            ::CreateNamedPipeA(name_.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                               4096, 4096, 0, nullptr);
        if (pipe == INVALID_HANDLE_VALUE) return;
        ok_ = true;
        serving_ = std::thread([pipe, bytes = std::move(bytes)] {
            if (::ConnectNamedPipe(pipe, nullptr) != 0 ||
                ::GetLastError() == ERROR_PIPE_CONNECTED) {
                for (size_t at = 0; at < bytes.size();) {
                    DWORD wrote = 0;
                    const DWORD size = DWORD(std::min<size_t>(bytes.size() - at, 1 << 16));
                    if (::WriteFile(pipe, bytes.data() + at, size, &wrote, nullptr) == 0) break;
                    at += wrote;
                }
            }
            ::CloseHandle(pipe);
        });
    }
    ~PipeServer() {
        if (!ok_) return;
        // A connection of our own ends a wait for a reader that never came, and a write
        // to it fails at once, since it is closed unread.
        const HANDLE self =
            ::CreateFileA(name_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (self != INVALID_HANDLE_VALUE) ::CloseHandle(self);
        serving_.join();
    }
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;
    bool ok() const { return ok_; }
    const std::string& name() const { return name_; }

  private:
    std::string name_;
    bool ok_ = false;
    std::thread serving_;
};
#endif

TEST_P(PipeInput, ReadsAsTheFileDoes) {
    const PipeCase& c = GetParam();
    const std::string file = c.file;
#if defined(_WIN32)
    const Outcome regular = RunCase(c, file);
    std::string pipe;
    Outcome piped;
    {
        PipeServer server("pipe-input", ReadFile(run_ / file));
        ASSERT_TRUE(server.ok()) << ::GetLastError();
        pipe = server.name();
        piped = RunCase(c, pipe);
    }
#else
    const Outcome regular = RunCase(c, file, false);
    const std::string pipe = "/dev/stdin";
    Outcome piped = RunCase(c, file, true);
#endif
    std::string& err = piped.result.err;
    for (size_t at; (at = err.find(pipe)) != std::string::npos;) err.replace(at, pipe.size(), file);
    EXPECT_EQ(piped.result.status, regular.result.status) << err;
    EXPECT_EQ(piped.result.out, regular.result.out);
    EXPECT_EQ(err, regular.result.err);
    EXPECT_EQ(err.find("changed while it was read"), std::string::npos);
    EXPECT_EQ(piped.written, regular.written);
}

INSTANTIATE_TEST_SUITE_P(Readers, PipeInput, ::testing::ValuesIn(kPipeCases),
                         [](const auto& info) { return std::string(info.param.name); });

#if defined(_WIN32)
// The tool takes its priors from a named pipe as from the file: the same outputs. (On
// POSIX the contract gives it its priors by /dev/stdin.)
TEST(PipeInputTool, PriorsFromANamedPipeGiveTheFilesOutputs) {
    ztrntest::ToolRun run;
    dumptest::RunTool(run, ztrntest::ModelSet::Make(12, 3, 2, 4, 5));
    RunResult piped;
    {
        PipeServer server("pipe-priors", ReadFile(run / ztrntest::kPriors));
        ASSERT_TRUE(server.ok()) << ::GetLastError();
        piped = run.Tool(
            {{'p', server.name()}, {'O', "piped.prots"}, {'M', "piped.map"}, {'P', "piped.mapp"}});
    }
    ASSERT_EQ(piped.status, 0) << piped.out << piped.err;
    for (const char* output : {"prots", "map", "mapp"}) {
        EXPECT_EQ(ReadFile(run / (std::string("piped.") + output)),
                  ReadFile(run / (std::string("out.") + output)))
            << output;
    }
}
#endif

// A generated set of no prototype, in either map form and with alloarcs or none: each of
// its maps holds one word (they were files of no byte, which check and the tool refuse),
// check passes the set and the tool expands it into a prots file of its header alone.
TEST(GeneratedSet, OfNoPrototypePassesTheCheckAndExpands) {
    for (const char* form : {"plain", "counted"}) {
        for (const char* A : {"3", "0"}) {
            SCOPED_TRACE(std::string(form) + ", A = " + A);
            ztrntest::ToolRun run;
            const RunResult made = testsupport::Run(
                {MODELGEN, "-o", run.dir(), "-P", "0", "-A", A, "-B", "2", "-L", "4", "-f", form},
                run.dir());
            ASSERT_EQ(made.status, 0) << made.err;
            for (const char* map : {ztrntest::kLevel3, ztrntest::kQpr})
                EXPECT_EQ(ReadFile(run / map), std::string(4, '\0')) << map;
            EXPECT_GE(ReadFile(run / ztrntest::kLevel4).size(), 4u);
            std::vector<std::string> args = {"check"};
            for (const std::string& option : InputOptions()) args.push_back(option);
            args.insert(args.end(), {"-Oout.prots", "-Mout.map", "-Pout.mapp"});
            const RunResult checked = Dump(run.dir(), args);
            EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
            EXPECT_EQ(checked.out, "0 inconsistencies found\n");
            const RunResult tool = run.Tool();
            EXPECT_EQ(tool.status, 0) << tool.out << tool.err;
            EXPECT_EQ(ReadFile(run / "out.prots"), ztrntest::Bytes(std::vector<int32_t>{0, 3}));
        }
    }
}

}  // namespace
