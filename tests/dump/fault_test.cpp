// Faults of tamrill-dump, each reproduced by a command run in a model set's directory:
// files cut short (before and while they are read), devices given as model files,
// counts whose sizes pass 2^63, a standard output that cannot be written, and memory
// that runs out.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <algorithm>
#include <cstring>
#include <map>

#include "common/parse_count.h"
#include "dump_run.h"

namespace {

using testsupport::ReadFile;
using testsupport::RunResult;
using testsupport::WriteFile;
using ztrntest::ModelSet;

// The eight input options of the set, with some of them replaced, as one shell text.
std::string SetOptions(const std::map<char, std::string>& replaced = {}) {
    std::string text;
    for (const std::string& option : dumptest::InputOptions()) {
        const auto other = replaced.find(option[1]);
        text += " " + (other == replaced.end() ? option
                                               : "-" + std::string(1, option[1]) + other->second);
    }
    return text;
}

// The outputs of a run, which check compares with the inputs and with each other.
const std::string kOutputOptions = " -Ocheck.prots -Mcheck.map -Pcheck.mapp";

std::string RanksWith(ModelSet set, int32_t D, int32_t L) {
    set.D() = D;
    set.L() = L;
    return ztrntest::Bytes(std::vector<int32_t>(set.header.begin(), set.header.end()));
}

// A set of 12 prototypes (B = 2, D = 3, L = 4) run through the tool, and broken copies
// of its files.
class Faults : public ::testing::Test {
  protected:
    void SetUp() override {
        set_ = ModelSet::Make(12, 3, 2, 4, 5);
        dumptest::RunTool(run_, set_);
        const std::string prots = ReadFile(run_ / "out.prots");
        ASSERT_EQ(prots.size(), 8u + 12 * 28);
        // 5 whole records of 28 bytes and 10 bytes of the sixth.
        ASSERT_TRUE(WriteFile(run_ / "cut.prots", prots.substr(0, 8 + 5 * 28 + 10)));
        ASSERT_TRUE(WriteFile(run_ / "cut2.prots", prots.substr(0, 8 + 5 * 28 + 10)));
        ASSERT_TRUE(WriteFile(run_ / "short.bnd", ReadFile(run_ / ztrntest::kMeans).substr(0, 44)));
        ASSERT_TRUE(WriteFile(run_ / "noL.lci", RanksWith(set_, 3, 0)));
        ASSERT_TRUE(WriteFile(run_ / "huge.lci", RanksWith(set_, INT32_MAX, INT32_MAX)));
        // A header whose records would take 8 + 4 x (2^62 - 1) bytes, 4 more than 2^64.
        ASSERT_TRUE(WriteFile(run_ / "huge.prots",
                              ztrntest::Bytes(std::vector<int32_t>{INT32_MAX, 1 << 30})));
#if !defined(_WIN32)
        ASSERT_EQ(::symlink("/dev/zero", (run_ / "zero.bnd").c_str()), 0);
#endif
    }
    // The shell command with $DUMP for tamrill-dump, in the set's directory. On Windows
    // a command of words alone (no redirection, device or ulimit) runs without a shell.
    RunResult Shell(const std::string& command) const {
#if defined(_WIN32)
        std::vector<std::string> argv;
        for (size_t at = 0; at < command.size();) {
            const size_t end = std::min(command.find(' ', at), command.size());
            if (end > at) argv.push_back(command.substr(at, end - at));
            at = end + 1;
        }
        if (!argv.empty() && argv[0] == "$DUMP") argv[0] = DUMP;
        return testsupport::AsText(testsupport::Run(argv, run_.dir()));
#else
        return testsupport::Run({"/bin/sh", "-c", command}, run_.dir(),
                                {std::string("DUMP=") + DUMP, "PATH=/usr/bin:/bin"});
#endif
    }
    // Whether a command needs what only a POSIX shell and system give.
    static bool NeedsPosix(const std::string& command) {
        return command.find_first_of(">|;&") != std::string::npos ||
               command.find("/dev/") != std::string::npos ||
               command.find("ulimit") != std::string::npos ||
               command.find("zero.bnd") != std::string::npos;
    }
    ztrntest::ToolRun run_;
    ModelSet set_;
};

struct Reproduction {
    const char* name;
    std::string command;
    int status;
    std::string err;  // standard error, whole
    std::string out;  // a line standard output holds (empty: none asked for)
};

void PrintTo(const Reproduction& r, std::ostream* os) {
    *os << r.name;
}

const std::string kCutRecords = ": holds 5 of its 12 records (158 bytes; 28 per record after 8)\n";
const std::string kNoSpace =
    "tamrill-dump: standard output: cannot write: No space left on device\n";

const Reproduction kReproductions[] = {
    // diff said "0 differences", exit 0, of two files cut short alike.
    {"DiffOfTwoFilesCutShortAlike", "$DUMP diff cut.prots cut2.prots", 7,
     "tamrill-dump: cut.prots" + kCutRecords + "tamrill-dump: cut2.prots" + kCutRecords,
     "0 differences"},
    {"DiffOfAFileCutShort", "$DUMP diff out.prots cut.prots", 7,
     "tamrill-dump: cut.prots" + kCutRecords, "records: 12 vs 5"},
    // info of a set exited 0 with a band table short or an input that does not open.
    {"InfoOfAShortBandTable", "$DUMP info" + SetOptions({{'m', "short.bnd"}}), 7,
     "tamrill-dump: short.bnd: 44 bytes, D x L = 3 x 4 float32 need 48\n",
     "-m band means file               44 bytes, needs 48  short.bnd"},
    {"InfoOfAMissingPriorsFile", "$DUMP info" + SetOptions({{'p', "none.p3i"}}), 5,
     "tamrill-dump: none.p3i: cannot open: No such file or directory\n",
     "-p L3 Priors File: none.p3i: cannot open: No such file or directory"},
    {"InfoOfCountsThatFailTheRule", "$DUMP info --json" + SetOptions({{'c', "noL.lci"}}), 7,
     "tamrill-dump: noL.lci: L = 0 with P = 12, allowed 1 or more\n", ""},
    {"InfoOfACutProtsFile", "$DUMP info cut.prots", 7, "tamrill-dump: cut.prots" + kCutRecords,
     "records 5 of 12, 158 bytes"},
    // A failed write of standard output was "cannot be read", exit 5.
    {"ProtsToAFullDevice", "$DUMP prots out.prots > /dev/full", 12, kNoSpace, ""},
    {"DiffToAFullDevice", "$DUMP diff out.prots cut.prots --max 0 > /dev/full", 7,
     "tamrill-dump: cut.prots" + kCutRecords + kNoSpace, ""},
    {"CheckToAFullDevice", "$DUMP check" + SetOptions() + kOutputOptions + " > /dev/full", 12,
     kNoSpace, ""},
    // check printed "need -17179869180" for D = L = 2^31 - 1.
    {"CheckOfTablesOfMoreThan2To63Bytes",
     "$DUMP check" + SetOptions({{'c', "huge.lci"}}) + kOutputOptions, 7, "",
     "band means file: 48 bytes, D x L = 2147483647 x 2147483647 float32 need "
     "18446744056529682436"},
    // A header whose records pass 2^64 bytes: no size wraps.
    {"ProtsOfRecordsBeyond2To64Bytes", "$DUMP prots huge.prots", 7,
     "tamrill-dump: huge.prots: holds 0 of its 2147483647 records (8 bytes; 8589934596 per "
     "record after 8)\n",
     "P 2147483647 D 1073741824"},
    // /dev/zero, or a link to it, as a model file is read as far as the counts ask.
    {"RanksOfDevZero", "$DUMP ranks /dev/zero", 0, "", "word 20           0  L, levels"},
    {"CheckWithDevZeroMeans", "$DUMP check" + SetOptions({{'m', "/dev/zero"}}) + kOutputOptions, 0,
     "", "0 inconsistencies found"},
    {"InfoWithALinkToDevZero", "$DUMP info" + SetOptions({{'m', "zero.bnd"}}), 0, "",
     "-m band means file     more than 48 bytes, needs 48  zero.bnd"},
    {"CheckOfHugeTablesWithDevZero",
     "ulimit -v 1000000; $DUMP check" + SetOptions({{'c', "huge.lci"}, {'v', "zero.bnd"}}) +
         kOutputOptions,
     7, "", "2 inconsistencies found"},
};

class Reproduce : public Faults, public ::testing::WithParamInterface<Reproduction> {};

TEST_P(Reproduce, IsMended) {
    const Reproduction& c = GetParam();
    if (testsupport::kAddressSanitizer && c.command.find("ulimit") != std::string::npos)
        GTEST_SKIP() << "an address-space cap stops the sanitizer";
#if defined(_WIN32)
    if (NeedsPosix(c.command))
        GTEST_SKIP() << "a shell's redirection, a device, a link or ulimit: POSIX's";
#endif
    const RunResult r = Shell(c.command);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(r.err, c.err);
    if (!c.out.empty()) {
        EXPECT_NE(r.out.find(c.out + "\n"), std::string::npos) << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, Reproduce, ::testing::ValuesIn(kReproductions),
                         [](const auto& info) { return std::string(info.param.name); });

// A prots file cut short again and again while it is dumped, as a run that is started
// again does to its output: the dump shows the records it read and ends with 0 or 7,
// never with a signal (a mapped file that shrinks ends its reader with SIGBUS).
TEST_F(Faults, FileCutShortWhileItIsReadEndsTheDumpInOrder) {
#if defined(_WIN32)
    GTEST_SKIP() << "a POSIX shell script cuts the file (truncate, sleep)";
#endif
    // 20000 records of 39 dimensions: 6.3 MB, some 20 MB of text.
    std::string big = ztrntest::Bytes(std::vector<int32_t>{20000, 39});
    big.resize(8 + 20000 * (8 * 39 + 4), '\0');
    ASSERT_TRUE(WriteFile(run_ / "big.prots", big));
    const RunResult r = Shell(
        "for delay in 0 0.01 0.02 0.05 0.1 0.2; do cp big.prots t.prots;"
        " (sleep $delay; for size in 4000000 1000000 100000 20; do truncate -s $size t.prots;"
        " done) & $DUMP prots t.prots > /dev/null 2>&1; echo $?; wait; done");
    ASSERT_EQ(r.status, 0) << r.err;
    for (size_t at = 0; at < r.out.size(); at = r.out.find('\n', at) + 1) {
        const std::string status = r.out.substr(at, r.out.find('\n', at) - at);
        EXPECT_TRUE(status == "0" || status == "7") << r.out;
    }
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 6) << r.out;
}

// A map whose count asks for more memory than there is, from a device that never ends:
// the dump says it is out of memory and exits 1 (it aborted before).
TEST_F(Faults, FailedAllocationSaysOutOfMemory) {
    if (testsupport::kAddressSanitizer) GTEST_SKIP() << "the address space is not capped";
#if defined(_WIN32)
    GTEST_SKIP() << "an address-space cap (ulimit) and an endless device are POSIX's";
#endif
    const RunResult r = Shell("ulimit -v 400000; $DUMP map /dev/zero 2147483647");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "tamrill-dump: out of memory\n");
    EXPECT_EQ(r.out, "");
}

// The one parser of counts of the companion commands.
TEST(ParseCount, TakesDecimalDigitsUpToTheLargestValue) {
    const std::pair<const char*, unsigned long long> taken[] = {
        {"0", 0},
        {"4", 4},
        {"007", 7},
        {"2147483647", 2147483647},
        {"18446744073709551615", UINT64_MAX}};
    for (const auto& [text, expected] : taken) {
        unsigned long long value = 99;
        EXPECT_TRUE(ParseCount(text, UINT64_MAX, value)) << text;
        EXPECT_EQ(value, expected) << text;
    }
    for (const char* text : {"", " 4", "4 ", "+4", "-4", "4x", "0x10", "1e3", "4.0",
                             "18446744073709551616", "99999999999999999999999"}) {
        unsigned long long value = 99;
        EXPECT_FALSE(ParseCount(text, UINT64_MAX, value)) << text;
        EXPECT_EQ(value, 99u) << text;
    }
    unsigned long long value = 0;
    EXPECT_TRUE(ParseCount("2147483647", INT32_MAX, value));
    EXPECT_FALSE(ParseCount("2147483648", INT32_MAX, value));
    EXPECT_FALSE(ParseCount("10", 9, value));
    EXPECT_FALSE(ParseCount("1", 0, value));
    EXPECT_TRUE(ParseCount("0", 0, value));
}

}  // namespace
