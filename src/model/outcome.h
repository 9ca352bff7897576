// How a companion command's step ends: an exit status from one table and, for a
// failure, the path it concerns and the reason. One formatter writes every failure as
// "PROGRAM: PATH: reason", so that all commands report alike.
#pragma once

#include <string>

// The exit statuses of the companion commands, the tool's own where they mean the same.
inline constexpr int kExitOk = 0;
inline constexpr int kExitDiffer = 1;       // diff: the files do not agree
inline constexpr int kExitNoMemory = 1;     // an allocation failed, as in the tool
inline constexpr int kExitUsage = 2;        // a wrong call, or a call refused before any write
inline constexpr int kExitUnreadable = 5;   // a file does not open or cannot be read
inline constexpr int kExitMalformed = 7;    // a file is malformed or disagrees with its counts
inline constexpr int kExitUnwritable = 12;  // an output cannot be written

struct Outcome {
    int status = kExitOk;
    std::string path;    // the file or folder concerned; empty for none
    std::string reason;  // what went wrong

    bool ok() const { return status == kExitOk; }
};

inline Outcome Succeeded() {
    return Outcome{};
}
inline Outcome Failed(int status, std::string path, std::string reason) {
    return Outcome{status, std::move(path), std::move(reason)};
}
// The reason of a failed system call: what was tried and the system's message for errno.
std::string SystemReason(const char* what, int error);

// "PROGRAM: PATH: reason" (or "PROGRAM: reason" without a path), no line feed.
std::string OutcomeText(const char* program, const Outcome& outcome);
// Writes the failure's line to standard error (standard output flushed first) and gives
// its status; writes nothing and gives 0 for success.
int Report(const char* program, const Outcome& outcome);

// From here on, a failed allocation writes "PROGRAM: out of memory" to standard error
// and ends the process with exit status 1, as the tool ends such a run.
void EndOnFailedAllocation(const char* program);

// Ends the process as a failed allocation ends it, through the new-handler (the message
// of EndOnFailedAllocation, or the tool's): for a size that no allocation can meet, such
// as one beyond what a 32-bit process addresses, which the C++ library would refuse with
// an abort. Without a handler that ends the process, it aborts.
[[noreturn]] void EndAsOutOfMemory();
