// The Training Logger: indented entries, 80-column title lines, blank lines, a console
// fallback, and severe entries that are also appended to the shared "error.log".
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

enum class LogState { File = 0, Console = 1, Closed = 3 };

class LogMgr {
  public:
    LogMgr() = default;
    LogMgr(const LogMgr&) = delete;
    LogMgr& operator=(const LogMgr&) = delete;
    ~LogMgr();

    int Open(const char* path, const char* mode);
    void Close();
    int ToConsole();
    int Flush();
    int Header(const char* title);
    int Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int VLog(const char* format, va_list args);
    int Blank(int count);
    int Severe(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Console state without the switch notice: for commands whose log is standard
    // error from the start.
    void UseStandardError();
    // Severe entries stay in this log and are not appended to "error.log": for
    // commands that leave no files behind.
    void KeepSevereEntriesHere() { severeHereOnly_ = true; }

    LogState State() const { return state_; }
    // The open stream (the log file, or standard error on the console), or null.
    FILE* Stream() const { return stream_; }
    bool HasName() const { return hasName_; }
    const std::string& Name() const { return logName_; }

  private:
    void Release();

    std::string logName_;
    bool hasName_ = false;
    std::string openedPath_;  // the file the log was last opened on
    FILE* stream_ = nullptr;
    LogState state_ = LogState::Closed;
    bool severeHereOnly_ = false;
};

// The logger through which the stanza library writes its error entries; it points at
// the Training Logger once the run-time services are set up.
extern LogMgr* GlobalLog;

// The 20-character date text of title lines and "error.log" entries: the current local
// time in asctime form without the weekday and the newline.
std::string DateText();
// The current local time as asctime text (24 characters and a newline).
std::string AscTimeNow();
