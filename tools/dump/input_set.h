// The eight input files of a run, named by the tool's own options: resolved as the tool
// resolves them (command line, response file, stanza defaults, "$" references), then
// read through the model layer as far as the ranks control header's counts ask, and no
// further.
#pragma once

#include <string>
#include <vector>

#include "dump.h"
#include "model/file_load.h"
#include "model/map_file.h"
#include "model/ranks_header.h"
#include "model/tool_options.h"

// Of a band table, whose values check and info only look through for doubtful ones, at
// most this many bytes are read: a table of a regular file is sized by the file system
// beyond them, one of a device or a pipe that holds more counts as whole.
inline constexpr uint64_t kTableReadLimit = uint64_t{64} << 20;

struct InputFile {
    const ToolOption* option = nullptr;  // its flag, description and stanza tag
    const char* kind = nullptr;          // "level 3 map", ...
    std::string path;                    // the option's value; "NA" when given nowhere
    Outcome read;                        // failed: it does not open or cannot be read
    uint64_t needed = 0;                 // the bytes its counts ask for
    bool isMap = false;
    LoadedFile bytes;  // the ranks control file, band tables, index and priors
    MapFile map;       // the maps: their form and the entries they hold

    bool GivenNowhere() const;
    bool Read() const { return read.ok(); }
    const LoadedFile& loaded() const { return isMap ? map.file : bytes; }
    const unsigned char* data() const { return loaded().data(); }
    uint64_t size() const { return loaded().size(); }  // the bytes read
    // The file's size as far as it is known ("more than" the bytes read otherwise), and
    // whether the file holds fewer bytes than its counts ask.
    std::string SizeText() const;
    uint64_t ShownSize() const;
    bool Short() const;
};

// One of the tool's three output options: what check compares with the inputs.
struct OutputName {
    const ToolOption* option = nullptr;  // null for a file of the run that is no option's
    std::string path;                    // "NA" when given nowhere
    std::string what;                    // for a file of the run: what it is
};

class InputSet {
  public:
    // Resolves the tool's options from args (program is argument 0, for the argument
    // manager). The argument manager may end the process: with status 100 for a stanza
    // file that does not open. Nothing is written but standard output and standard
    // error; with quiet, the argument manager's lines on standard output ("Using ... as
    // Speaker Stanza") go to standard error instead, so that standard output holds only
    // what the caller prints.
    void Resolve(const Args& args, const char* program, bool quiet = false);
    // Reads the ranks control header (100 bytes), then every other input as far as its
    // counts ask. Without a whole header each is opened and read for its first bytes
    // only, to tell whether it can be read.
    void Read();

    // The header's counts; HasCounts() is false when the header is not whole.
    bool HasCounts() const { return hasCounts_; }
    const Counts& counts() const { return counts_; }

    // The input with flag letter ('c', 'm', 'v', 'i', 'a', 'p', 'q', 'b').
    InputFile& operator[](char letter);
    std::vector<InputFile>& files() { return files_; }
    const std::vector<OutputName>& outputs() const { return outputs_; }
    // The other files the tool's run reads or writes, which no output may be: the
    // response file and stanza files the options came from, the run's log, its run
    // status file and "error.log", each with what it is.
    const std::vector<OutputName>& runFiles() const { return runFiles_; }

  private:
    std::vector<InputFile> files_;
    std::vector<OutputName> outputs_;
    std::vector<OutputName> runFiles_;
    bool hasCounts_ = false;
    Counts counts_;
};

// The line that names an input given nowhere, and the one of an input that does not
// open or cannot be read ("FLAG DESCRIPTION: PATH: reason"); empty when there is none.
std::string GivenNowhereLine(const InputFile& file);
std::string UnreadableLine(const InputFile& file);
// What a short input holds against what the counts ask, e.g. "76 bytes, D x L = 5 x 4
// float32 need 80"; empty for an input that is not short.
std::string ShortText(const InputFile& file, const Counts& counts);
// Each way the counts fail the count rule, e.g. "B = 21, allowed 0 ... 20".
std::vector<std::string> CountFaultTexts(const Counts& counts);
// Each output that is another output or an input, as the tool refuses it ("-O Output
// Prots File: PATH is also -i L3 Index File"). Outputs given nowhere all name "NA": two
// or three of them are the same file, as the tool finds.
std::vector<std::string> OutputClashTexts(InputSet& inputs);
