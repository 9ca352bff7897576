// The subcommands of tamrill-dump, their exit statuses and what they share.
#pragma once

#include <string>
#include <vector>

// Exit statuses.
inline constexpr int kOk = 0;
inline constexpr int kDiffer = 1;        // diff: the files do not agree
inline constexpr int kUsage = 2;         // a wrong call
inline constexpr int kUnreadable = 5;    // a file does not open or cannot be read
inline constexpr int kInconsistent = 7;  // a file is not what its counts say

// The arguments after the subcommand's name.
using Args = std::vector<std::string>;

// Each gives the exit status; kUsage after writing why to standard error.
int DumpProts(const Args& args);
int DumpMap(const Args& args);
int DumpRanks(const Args& args);
int Info(const Args& args, const char* program);
int Check(const Args& args, const char* program);
int Diff(const Args& args);

// Writes "tamrill-dump: <why>" to standard error and gives kUsage; main then adds the
// usage text.
int UsageError(const std::string& why);
// Writes "tamrill-dump: <message>" to standard error.
void Complain(const std::string& message);

class FileBytes;
// Loads path whole into bytes; when it does not open or cannot be read, says why and
// gives kUnreadable.
int LoadInput(const std::string& path, FileBytes& bytes);

// The options of a subcommand: "--name" flags and "--name VALUE" pairs, and the other
// arguments in order. False (after UsageError) for an unknown option or a missing value.
struct Parsed {
    std::vector<std::string> positional;
    bool json = false;
    std::vector<std::pair<std::string, std::string>> values;  // in the order given
};
bool ParseOptions(const Args& args, const std::vector<std::string>& flags,
                  const std::vector<std::string>& valued, Parsed& parsed);

// A non-negative decimal count; false when malformed or above max.
bool ParseCount(const std::string& text, unsigned long long max, unsigned long long& value);
