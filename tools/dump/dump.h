// The subcommands of tamrill-dump and what they share. Exit statuses and failures are
// the model layer's (model/outcome.h): a failure is written as "tamrill-dump: PATH:
// reason" on standard error.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/parse_count.h"
#include "model/file_load.h"
#include "model/outcome.h"

inline constexpr char kProgram[] = "tamrill-dump";

// The arguments after the subcommand's name.
using Args = std::vector<std::string>;

// Each gives the exit status; kExitUsage after writing why to standard error.
int DumpProts(const Args& args);
int DumpMap(const Args& args);
int DumpRanks(const Args& args);
int Info(const Args& args, const char* program);
int Check(const Args& args, const char* program);
int Diff(const Args& args);

// Writes the failure as "tamrill-dump: PATH: reason" (model/outcome.h) and gives its
// status. Standard output is flushed first, and the reason it cannot be written, if so,
// kept for main: the model layer's Report() flushes it too, but keeps no reason.
int ReportFailure(const Outcome& outcome);
// The reason (an errno) standard output could not be written at a ReportFailure; 0 for
// none.
int OutputError();

// Writes "tamrill-dump: <why>" to standard error and gives kExitUsage; main then adds
// the usage text.
int UsageError(const std::string& why);

// The options of a subcommand: "--name" flags and "--name VALUE" pairs, and the other
// arguments in order. False (after UsageError) for an unknown option or a missing value.
struct Parsed {
    std::vector<std::string> positional;
    bool json = false;
    bool strict = false;                                      // --strict
    std::vector<std::pair<std::string, std::string>> values;  // in the order given
};
bool ParseOptions(const Args& args, const std::vector<std::string>& flags,
                  const std::vector<std::string>& valued, Parsed& parsed);

// The size of a file of which the first bytes were read, as the loader found it. False
// for a file of unknown size that holds more than was read (a device, a pipe): size is
// then what was read.
bool KnownSize(const LoadedFile& file, uint64_t& size);
// "N bytes", or "more than N bytes" for a size that is not known.
std::string SizeText(const LoadedFile& file);

struct ProtsFile;
// Reads the records [first, first + count) of a prots file leniently (model/
// prots_file.h), as far as the file holds them. 5 or 7 (after the reason on standard
// error) when the file does not open, cannot be read or has no sound header; otherwise
// kExitOk, with missing set when the file lacks records of the range: the caller shows
// those it holds, then reports the rest with MissingRecords().
int ReadProtsRange(const std::string& path, uint64_t first, uint64_t count, ProtsFile& prots,
                   bool& missing);
