// The system manager: the run's identity and routine list, the run log, warnings, the
// fatal end of a run (Quit) and its normal completion (Complete, once).
#pragma once

#include <cstdint>
#include <string>

#include "runtime/trace.h"

class LogMgr;

class BitMgr {
  public:
    void StartUp();
    // Logs the memory counters when the BitMgr record's log level is 2 or more.
    void Report(LogMgr& log) const;

    int32_t reserved = 0;
    int32_t current = 0;
    int32_t peak = 0;
    int32_t total = 0;
};

class SysMgr {
  public:
    static constexpr int kMaxRoutines = 50;

    SysMgr(LogMgr& log, BitMgr& bits) : log_(log), bits_(bits) {}

    // Start-up: identity texts to one blank, empty routine list, the start time.
    void StartUp();

    int SetIdentity(const char* name, const char* version, const char* program,
                    const char* description);
    void AddRoutine(TraceRecord* record);
    void Start();
    void Warn(int rc, const char* message);
    [[noreturn]] void Quit(int rc, const char* message);
    // Quit for a failure over a file: standard error also gets "PROGRAM: PATH: REASON"
    // after the failure's display lines and before the run status is recorded (an empty
    // path shows as ""). The log and "error.log" are as Quit's.
    [[noreturn]] void Quit(int rc, const char* message, const char* path, const char* reason);
    void Complete();
    // From here on SIGINT, SIGTERM and SIGHUP end the run as a failure, as Quit does with
    // "Run interrupted by signal N" and the exit status 128 + N, unless the run has
    // already ended (a Quit, its completion or the process's exit under way). Called
    // before any other thread starts.
    void EndRunOnSignals();
    // Marks the run as ended, for an exit that is neither Quit nor Complete: an ending
    // signal then changes nothing. Held until the process ends.
    void HoldEnd();
    // The run log "TRN/RUN/RUN.log" and the run status file "TRN/RUN.sta" of the run,
    // under the training directory.
    std::string RunLogPath() const;
    std::string RunStatusPath() const;
    // Records state ("Done" or "Failed") in the run status file of the training
    // directory; failures are reported as warnings.
    void UpdateRunStatus(const char* state);

    std::string name = " ";
    std::string version = " ";
    std::string program;
    std::string description;
    int16_t routineCount = 0;
    bool completionLogged = false;
    bool statusWritten = false;
    TraceRecord* routines[kMaxRoutines] = {};
    std::string startTime = " ";
    std::string finishTime = " ";
    std::string statusPath;

  private:
    // Quit's report: the display, the log, "Failed" and "error.log"; gives the exit
    // status.
    int Fail(int rc, const char* message, const char* path = nullptr, const char* reason = nullptr);
    void Interrupt(int signal);
    void StarLine(const char* tail);
    void LogRunTimes(const char* title, const char* finishedFormat);

    LogMgr& log_;
    BitMgr& bits_;
    bool ended_ = false;
};

// Opens the run log "%s/%s/%s.log" under the training directory and writes firstLine
// straight into it when it opened.
void OpenRunLog(LogMgr& log, const SysMgr& mgr, const char* firstLine);
