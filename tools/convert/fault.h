// How the converter's steps report a failure: a message and the exit status it ends
// the command with, named as tamrill names its own.
#pragma once

#include <string>

inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 2;
// A file failed to open or read, or a folder to be listed or made.
inline constexpr int kExitRead = 5;
// A file's content is malformed or does not fit the other files.
inline constexpr int kExitData = 7;
// An output failed to be written.
inline constexpr int kExitWrite = 12;

struct Fault {
    int status = kExitOk;
    std::string message;
};

// Fills fault and returns false, for `return Fail(fault, ...)`.
inline bool Fail(Fault* fault, int status, std::string message) {
    fault->status = status;
    fault->message = std::move(message);
    return false;
}
