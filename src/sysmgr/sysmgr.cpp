#include "sysmgr/sysmgr.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>

#include "runtime/dspmgr.h"
#include "runtime/ending_signals.h"
#include "runtime/logmgr.h"
#include "runtime/platform.h"

namespace {

const char kStars[] =
    "************************************************************************";  // 72

// A run ends once. Quit, Complete and the exit routines hold this from their start (a
// Quit until the process ends), so that an ending signal, taken on a thread of its own,
// either ends the run before them or finds it ended. Recursive: a Quit's exit runs the
// completion hook on the same thread.
// Made in static storage, not from the heap: a failed allocation quits, and so takes it.
// Never destroyed, as a Quit holds it while the exit routines run.
std::recursive_mutex& EndMutex() {
    alignas(std::recursive_mutex) static unsigned char storage[sizeof(std::recursive_mutex)];
    static std::recursive_mutex* const mutex = new (storage) std::recursive_mutex;
    return *mutex;
}

SysMgr* interrupted = nullptr;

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
    EndMutex().lock();
    ended_ = true;
    std::exit(Fail(rc, message));
}

void SysMgr::Quit(int rc, const char* message, const char* path, const char* reason) {
    EndMutex().lock();
    ended_ = true;
    std::exit(Fail(rc, message, path, reason));
}

void SysMgr::HoldEnd() {
    EndMutex().lock();
    ended_ = true;
}

void SysMgr::EndRunOnSignals() {
    interrupted = this;
    HandleEndingSignals([](int signal) { interrupted->Interrupt(signal); });
}

// On the signals' own thread, while the run's own thread goes on: the report is Quit's,
// and the process then ends at once, without the exit routines, whose clean-up would
// pull the run's tables from under that thread. The log is closed first, so its lines
// are on disk.
void SysMgr::Interrupt(int signal) {
    std::unique_lock<std::recursive_mutex> hold(EndMutex());
    if (ended_) return;
    ended_ = true;
    char message[48];
    std::snprintf(message, sizeof message, "Run interrupted by signal %d", signal);
    const int status = Fail(SignalExitStatus(signal), message);
    log_.Close();
    std::fflush(nullptr);
    std::_Exit(status);
}

int SysMgr::Fail(int rc, const char* message, const char* path, const char* reason) {
    bits_.Report(log_);
    const int16_t code16 = static_cast<int16_t>(rc);
    std::string text = std::string(message) + " -- RC = " + std::to_string(code16);
    DspMgr::Show(DspMgr::Sequence, "SysMgr_Quit");
    DspMgr::Show(DspMgr::Status, text.c_str());
    LogRunTimes("Quitting - Error Detected", "%-24s %.24s");
    log_.Blank(1);
    StarLine("\n");
    if (path != nullptr) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s: %s\n", platform::ProgramName(),
                     path[0] != '\0' ? path : "\"\"", reason);
    }
    UpdateRunStatus("Failed");
    statusWritten = true;
    const int exitCode = code16 < 0 ? -static_cast<int>(code16) : code16;
    log_.Severe("%-24s %s", "Error Condition", message);
    log_.Flush();
    log_.Severe("%-24s %d", "Return Code", exitCode);
    log_.Flush();
    StarLine("\n");
    return exitCode;
}

void SysMgr::Complete() {
    std::lock_guard<std::recursive_mutex> hold(EndMutex());
    ended_ = true;
    bits_.Report(log_);
    if (log_.Stream() != nullptr && !completionLogged) {
        LogRunTimes("Normal Completion", "%-24s %.24s\n");
        completionLogged = true;
    }
    if (statusWritten) return;
    UpdateRunStatus("Done");
    statusWritten = true;
}
