/*
 * Pins the text that DspMgr::Show and ShowStage put on standard output, by capturing the stream
 * around each call, and the levels that ApplyTraceLevels leaves in the trace records. Those
 * records are shared globals, so the last test gives several of them other values first and then
 * looks for zeros.
 */
#include <gtest/gtest.h>

#include "runtime/dspmgr.h"
#include "runtime/logmgr.h"
#include "runtime/trace.h"

namespace {

// Begins and ends the capture within one call, because gtest allows one capture of standard output
// at a time.
std::string Shown(unsigned kind, const char* text) {
    testing::internal::CaptureStdout();
    DspMgr::Show(kind, text);
    return testing::internal::GetCapturedStdout();
}

// The labels are padded on the left to eight columns, so that the colons line up; Plain has no
// label at all.
TEST(DspMgrShow, EachKindHasItsFormat) {
    struct Case {
        unsigned kind;
        const char* expected;
    };
    const Case cases[] = {
        {DspMgr::Version, " Version: x\n"},  {DspMgr::Step, "    Step: x\n"},
        {DspMgr::Sequence, "Sequence: x\n"}, {DspMgr::Process, " Process: x\n"},
        {DspMgr::Status, "  Status: x\n"},   {DspMgr::Plain, "x\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(Shown(c.kind, "x"), c.expected) << c.kind;
}

TEST(DspMgrShow, KindsAboveFiveAndNegativeKindsPrintNothing) {
    EXPECT_EQ(Shown(6, "x"), "");
    // Converted to unsigned, -1 becomes the largest value, so it lies above five like the 6 before
    // it.
    EXPECT_EQ(Shown(static_cast<unsigned>(-1), "x"), "");
}

TEST(DspMgrShow, TextIsNeverAFormat) {
    // Were the text used as a format, %s and %d would read arguments that nobody passed.
    EXPECT_EQ(Shown(DspMgr::Status, "100% %s %d"), "  Status: 100% %s %d\n");
}

TEST(ShowStage, ShowsSequenceThenProcessOnlyWhenLevelExceedsThreshold) {
    testing::internal::CaptureStdout();
    ShowStage(1, 0, "TamRill -> Initialize", "Reading Files");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Sequence: TamRill -> Initialize\n Process: Reading Files\n");
    // Level 0 equals the threshold and must already be silent: the comparison is strict.
    for (int level : {0, -1}) {
        testing::internal::CaptureStdout();
        ShowStage(level, 0, "s", "p");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << level;
    }
}

TEST(TraceLevels, StartSetsEveryTouchedRecordToTheRunLevels) {
    TraceRecord tool = {"Tamrill", 1, 1, 0};
    TraceRecord* routines[] = {&tool};
    SysMgrTrace = {"SysMgr", 1, 1, 0};
    DspMgrTrace = {"DspMgr", 5, 5, 5};
    ArgMgrTrace = {"ArgMgr", 0, 0, 0};
    LogMgr log;  // closed: the trace table would be dropped anyway
    ApplyTraceLevels(routines, 1, log);
    for (const TraceRecord* r : {&tool, &SysMgrTrace, &DspMgrTrace, &FioMgrTrace, &BitMgrTrace}) {
        EXPECT_EQ(r->display, 0) << r->name;
        EXPECT_EQ(r->log, 0) << r->name;
        EXPECT_EQ(r->debug, 0) << r->name;
    }
    // An empty routine list still sets the frame's records.
    DspMgrTrace.display = 3;
    ApplyTraceLevels(nullptr, 0, log);
    EXPECT_EQ(DspMgrTrace.display, 0);
}

}  // namespace
