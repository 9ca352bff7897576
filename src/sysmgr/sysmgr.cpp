/*
 * Carries a run from start-up to its final state, in the log and in the status file. StartUp comes
 * first, since it blanks the name and version that SetIdentity fills. Start then opens the log
 * under that name and applies the trace levels to the routines added so far. Quit records "Failed"
 * and exits, while Complete records "Done" unless a final state has already been written.
 */
#include "sysmgr/sysmgr.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/dspmgr.h"
#include "runtime/logmgr.h"

namespace {

const char kStars[] =
    "************************************************************************";  // 72

}  // namespace

void SysMgr::StartUp() {
    name = " ";
    version = " ";
    startTime = " ";
    finishTime = " ";
    routineCount = 0;
    for (TraceRecord*& r : routines) r = nullptr;
    startTime = AscTimeNow();
    completionLogged = false;
    statusWritten = false;
}

int SysMgr::SetIdentity(const char* runName, const char* runVersion, const char* programName,
                        const char* programDescription) {
    name = runName;
    version = runVersion;
    program = programName;
    description = programDescription;
    return 0;
}

void SysMgr::AddRoutine(TraceRecord* record) {
    // A full list ignores further records, which keeps the index inside routines.
    if (routineCount >= kMaxRoutines) return;
    routines[routineCount++] = record;
}

void SysMgr::Start() {
    OpenRunLog(log_, *this, program.c_str());
    ApplyTraceLevels(routines, routineCount, log_);
}

// A line of 72 asterisks written straight to the log, when it has a stream.
void SysMgr::StarLine(const char* tail) {
    if (log_.Stream() == nullptr) return;
    std::fputs(kStars, log_.Stream());
    std::fputs(tail, log_.Stream());
}

// The finish time, then a title line and the "Started" and "Finished" entries.
void SysMgr::LogRunTimes(const char* title, const char* finishedFormat) {
    finishTime = AscTimeNow();
    log_.Header(title);
    log_.Log("%-24s %.24s", "Started", startTime.c_str());
    log_.Flush();
    log_.Log(finishedFormat, "Finished", finishTime.c_str());
    log_.Flush();
}

void SysMgr::Warn(int /*rc*/, const char* message) {
    std::string text = std::string("*** ") + message;
    DspMgr::Show(DspMgr::Status, text.c_str());
    StarLine("\n");
    log_.Log("%-24s %s", "Warning", message);
    log_.Flush();
    StarLine("\n\n");
}

void SysMgr::Quit(int rc, const char* message) {
    bits_.Report(log_);
    const int16_t code16 = static_cast<int16_t>(rc);
    std::string text = std::string(message) + " -- RC = " + std::to_string(code16);
    DspMgr::Show(DspMgr::Sequence, "SysMgr_Quit");
    DspMgr::Show(DspMgr::Status, text.c_str());
    LogRunTimes("Quitting - Error Detected", "%-24s %.24s");
    log_.Blank(1);
    StarLine("\n");
    UpdateRunStatus("Failed");
    // Must be set before std::exit, whose exit routines call Complete; that call would otherwise
    // replace "Failed" with "Done".
    statusWritten = true;
    // Negated as an int, because 32768 does not fit in int16_t. An rc of -5 exits with status 5.
    const int exitCode = code16 < 0 ? -static_cast<int>(code16) : code16;
    log_.Severe("%-24s %s", "Error Condition", message);
    log_.Flush();
    log_.Severe("%-24s %d", "Return Code", exitCode);
    log_.Flush();
    StarLine("\n");
    std::exit(exitCode);
}

void SysMgr::Complete() {
    bits_.Report(log_);
    // Complete is called by Epilogue and again at exit; this flag and statusWritten keep the
    // second call from logging the completion or saving the status twice.
    if (log_.Stream() != nullptr && !completionLogged) {
        LogRunTimes("Normal Completion", "%-24s %.24s\n");
        completionLogged = true;
    }
    if (statusWritten) return;
    UpdateRunStatus("Done");
    statusWritten = true;
}
