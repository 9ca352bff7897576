// tamrill-dump diff on equal, nearly equal and different prots files.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "dump_run.h"

namespace {

using dumptest::Dump;
using testsupport::ReadFile;
using testsupport::RunResult;
using testsupport::WriteFile;

class Diff : public ::testing::Test {
  protected:
    void SetUp() override {
        dumptest::RunTool(run_, ztrntest::ModelSet::Make(8, 3, 2, 4, 9));
        prots_ = ReadFile(run_ / "out.prots");
    }
    // A copy of the output with the float at byte offset at changed by change.
    void WriteChanged(const std::string& name, std::vector<std::pair<size_t, uint32_t>> changes) {
        std::string bytes = prots_;
        for (const auto& [at, bits] : changes) std::memcpy(bytes.data() + at, &bits, 4);
        ASSERT_TRUE(WriteFile(run_ / name, bytes));
    }
    uint32_t BitsAt(size_t at) const {
        uint32_t bits;
        std::memcpy(&bits, prots_.data() + at, 4);
        return bits;
    }
    RunResult DiffWith(const std::string& name, std::vector<std::string> options = {}) {
        std::vector<std::string> args = {"diff", "out.prots", name};
        args.insert(args.end(), options.begin(), options.end());
        return Dump(run_.dir(), args);
    }
    ztrntest::ToolRun run_;
    std::string prots_;
};

// Records are 8 x 3 + 4 = 28 bytes after the 8-byte header.
constexpr size_t Means(size_t j, size_t d) {
    return 8 + 28 * j + 4 * d;
}
constexpr size_t Prior(size_t j) {
    return 8 + 28 * j + 24;
}

TEST_F(Diff, EqualFilesAgree) {
    ASSERT_TRUE(WriteFile(run_ / "copy.prots", prots_));
    const RunResult r = DiffWith("copy.prots");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0 differences\n");
}

// One ulp off: a difference without a tolerance, none within one ulp or an absolute
// tolerance that covers it.
TEST_F(Diff, NearlyEqualFilesAgreeWithinATolerance) {
    WriteChanged("near.prots", {{Means(5, 1), BitsAt(Means(5, 1)) + 1}});
    RunResult r = DiffWith("near.prots");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("record 5 means[1]: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(", 1 ulp)\n1 differences\n"), std::string::npos) << r.out;
    EXPECT_EQ(DiffWith("near.prots", {"--tolerance", "1ulp"}).status, 0);
    EXPECT_EQ(DiffWith("near.prots", {"--tolerance", "0ulp"}).status, 1);
    EXPECT_EQ(DiffWith("near.prots", {"--tolerance", "1e-3"}).status, 0);
    EXPECT_EQ(DiffWith("near.prots", {"--tolerance", "0"}).status, 1);
}

// Different files: each difference with record, field and both values, the first
// --max of them shown, all counted; NaNs with their bits, equal within a tolerance.
TEST_F(Diff, DifferentFilesListTheirDifferences) {
    WriteChanged("other.prots", {{Means(0, 0), std::bit_cast<uint32_t>(2.5f)},
                                 {Prior(3), 0x7FC00001u},
                                 {Prior(4), 0xFFC00000u},
                                 {Prior(7), std::bit_cast<uint32_t>(-0.0f)}});
    ASSERT_TRUE(WriteFile(run_ / "nan.prots", ReadFile(run_ / "other.prots")));
    RunResult r = DiffWith("other.prots");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("record 0 means[0]: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" vs 2.5 (difference "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("record 3 prior: "), std::string::npos);
    EXPECT_NE(r.out.find(" vs nan (0x7fc00001)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" vs -nan (0xffc00000)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("record 7 prior: "), std::string::npos);
    EXPECT_EQ(r.out.substr(r.out.size() - 14), "4 differences\n");

    r = DiffWith("other.prots", {"--max", "1"});
    EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), "4 differences\n");

    // NaNs of different payloads agree within a tolerance; a NaN and a number do not.
    WriteChanged("nan2.prots", {{Prior(3), 0x7FC0FFFFu}, {Prior(4), 0x7FC00000u}});
    WriteChanged("nan1.prots", {{Prior(3), 0x7FC00001u}, {Prior(4), 0xFFC00000u}});
    EXPECT_EQ(Dump(run_.dir(), {"diff", "nan1.prots", "nan2.prots"}).status, 1);
    EXPECT_EQ(Dump(run_.dir(), {"diff", "--tolerance", "0ulp", "nan1.prots", "nan2.prots"}).status,
              0);
    EXPECT_EQ(DiffWith("nan1.prots", {"--tolerance", "1e30"}).status, 1);
}

TEST_F(Diff, DifferentHeadersAreDifferences) {
    std::string other = prots_.substr(0, 8 + 28 * 6);
    const int32_t six = 6;
    std::memcpy(other.data(), &six, 4);
    ASSERT_TRUE(WriteFile(run_ / "fewer.prots", other));
    RunResult r = DiffWith("fewer.prots");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "header P: 8 vs 6\nrecords: 8 vs 6\n2 differences\n");

    const int32_t five = 5;
    std::memcpy(other.data() + 4, &five, 4);
    ASSERT_TRUE(WriteFile(run_ / "wider.prots", other));
    r = DiffWith("wider.prots");
    // Its 6 records of 5 dimensions would take 272 bytes: it is cut short, so no count
    // of differences answers.
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.err,
              "tamrill-dump: wider.prots: holds 3 of its 6 records (176 bytes; 44 per record "
              "after 8)\n");
    EXPECT_NE(r.out.find("header D: 3 vs 5; the records are not compared\n"), std::string::npos)
        << r.out;
}

}  // namespace
