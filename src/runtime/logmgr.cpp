/*
 * Writes a log to one C stream, which is a file or standard error; stream_ and state_ change
 * together, and while the state is Closed the output calls write nothing to the log. A piece whose
 * write fails moves the log to standard error through ToConsole and is written there again, so
 * callers can go on logging after an error result. Severe entries also go to "error.log" unless
 * that is switched off, even when no log is open.
 */
#include "runtime/logmgr.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "runtime/platform.h"

LogMgr* GlobalLog = nullptr;

namespace {

// Where an "error.log" line needs a log name before any log was opened: the name the
// program was started under.
const char* ProgramName() {
    return platform::ProgramName();
}

// The tested write of a piece: its own result, or an error left on the stream by the
// writes of the piece before it.
bool WriteFailed(int result, FILE* stream) {
    // The stream's error flag stays set until cleared, so this also catches writes whose own
    // results nobody looked at, such as the indent and text in VLog.
    bool failed = result < 0 || std::ferror(stream);
    // Without this, one failure would make each later piece on the same stream count as failed
    // too.
    std::clearerr(stream);
    return failed;
}

}  // namespace

std::string AscTimeNow() {
    return platform::AscTime(std::time(nullptr));
}

std::string DateText() {
    // Skips the weekday and its blank and stops before the newline: "Thu Jan  1 00:00:00 1970\n"
    // gives "Jan  1 00:00:00 1970".
    return AscTimeNow().substr(4, 20);
}

LogMgr::~LogMgr() {
    Close();
}

void LogMgr::Release() {
    // Standard error belongs to the whole process, so it is let go but not closed.
    if (stream_ != nullptr && stream_ != stderr) std::fclose(stream_);
    stream_ = nullptr;
    state_ = LogState::Closed;
}

void LogMgr::UseStandardError() {
    Release();
    stream_ = stderr;
    state_ = LogState::Console;
}

int LogMgr::Open(const char* path, const char* mode) {
    if (state_ != LogState::Closed) Release();
    // The first path opened names the log for good, even if that open fails; the name ends at the
    // first dot, so "train.log" gives "train".
    if (!hasName_) {
        const char* dot = std::strchr(path, '.');
        logName_.assign(path, dot != nullptr ? static_cast<size_t>(dot - path) : std::strlen(path));
        hasName_ = true;
    }
    FILE* file = std::fopen(path, mode);
    if (file != nullptr) {
        stream_ = file;
        state_ = LogState::File;
        openedPath_ = path;
        return 0;
    }
    // The switch notice shows openedPath_, which still holds the previously opened file or
    // nothing, so the entry after it names the path that failed.
    ToConsole();
    Log("Logfile: Unable to open logging file [%s]\n", path);
    Flush();
    return -1;
}

void LogMgr::Close() {
    if (state_ == LogState::Closed) return;
    Release();
}

int LogMgr::ToConsole() {
    if (state_ == LogState::Console) return 0;
    if (state_ != LogState::Closed) Release();
    // Stream and state are set before the notice is logged: if that write fails too, VLog sees
    // Console and does not call back into here.
    stream_ = stderr;
    state_ = LogState::Console;
    Log("Logfile: changed logging to console [%s]\n", openedPath_.c_str());
    Flush();
    return 0;
}

int LogMgr::Flush() {
    if (state_ == LogState::Closed) return 0;
    int rc = std::fflush(stream_);
    if (rc == 0) return 0;
    if (state_ != LogState::Console) ToConsole();
    std::fflush(stream_);
    // The failure is reported even though the log now continues on the console.
    return rc;
}

int LogMgr::Header(const char* title) {
    if (state_ == LogState::Closed) return 0;
    // Title, a blank and dashes up to column 57; columns 58 to 80 are " [date]".
    size_t len = std::strlen(title);
    // For "SEVERE ERROR", 12 characters, a blank and 56 - 12 = 44 dashes fill 57 columns; the date
    // part adds 2 + 20 + 1 = 23, which makes 80. A title of 57 or more is cut to 57 and gets
    // neither blank nor dashes.
    std::string line(title, std::min<size_t>(len, 57));
    if (len < 57) {
        line += ' ';
        line.append(56 - std::min<size_t>(len, 56), '-');
    }
    line += " [" + DateText() + "]\n";
    int rc = WriteFailed(std::fputs(line.c_str(), stream_), stream_)
                 ? -1
                 : static_cast<int>(line.size());
    if (rc < 0) {
        if (state_ != LogState::Console) ToConsole();
        std::fputs(line.c_str(), stream_);
    }
    return rc;
}

int LogMgr::VLog(const char* format, va_list args) {
    if (state_ == LogState::Closed) return 0;
    va_list again;
    // The first vfprintf uses up args, so the repeat on the console needs a copy taken beforehand.
    va_copy(again, args);
    std::fputs("    ", stream_);
    std::vfprintf(stream_, format, args);
    int rc = WriteFailed(std::fputs("\n", stream_), stream_) ? -1 : 1;
    if (rc < 0) {
        if (state_ != LogState::Console) ToConsole();
        std::fputs("    ", stream_);
        std::vfprintf(stream_, format, again);
        std::fputs("\n", stream_);
    }
    va_end(again);
    return rc;
}

int LogMgr::Log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int rc = VLog(format, args);
    va_end(args);
    return rc;
}

int LogMgr::Blank(int count) {
    if (state_ == LogState::Closed) return 0;
    int rc = 0;
    // Only the last result is kept; an earlier failure shows in the stream's error flag. A count
    // of zero or less writes nothing.
    for (int i = 0; i < count; ++i) rc = std::fputs("\n", stream_);
    if (WriteFailed(rc, stream_)) {
        if (state_ != LogState::Console) ToConsole();
        for (int i = 0; i < count; ++i) std::fputs("\n", stream_);
    }
    return 0;
}

int LogMgr::Severe(const char* format, ...) {
    va_list args;
    if (state_ != LogState::Closed) {
        Blank(1);
        Header("SEVERE ERROR");
        std::fputs("    ", stream_);
        va_start(args, format);
        std::vfprintf(stream_, format, args);
        va_end(args);
        std::fputs("\n", stream_);
    }
    if (severeHereOnly_) return 0;
    // Opened for appending and closed again for each entry, so the file is not held between
    // entries.
    FILE* errorLog = std::fopen("error.log", "a");
    if (errorLog == nullptr) {
        std::fputs("ERROR: failed to open error.log\n", stderr);
        errorLog = stderr;
    }
    std::fprintf(errorLog, "\n%s  ===================================  [%s]\n",
                 hasName_ ? logName_.c_str() : ProgramName(), DateText().c_str());
    std::fputs("    ", errorLog);
    // The list is started afresh because the log's own copy of the entry has already consumed it.
    va_start(args, format);
    std::vfprintf(errorLog, format, args);
    va_end(args);
    std::fputs("\n", errorLog);
    if (errorLog != stderr) std::fclose(errorLog);
    return 0;
}
