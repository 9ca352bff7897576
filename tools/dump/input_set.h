// The eight input files of a run, named by the tool's own options: resolved as the tool
// resolves them (command line, response file, stanza defaults, "$" references), then
// read whole.
#pragma once

#include <string>
#include <vector>

#include "dump.h"
#include "file_bytes.h"
#include "model/tool_options.h"

struct InputFile {
    const ToolOption* option = nullptr;  // its flag, description and stanza tag
    const char* kind = nullptr;          // "level 3 map", ...
    std::string path;                    // the option's value; "NA" when given nowhere
    FileBytes bytes;
    FileBytes::Outcome outcome = FileBytes::Outcome::kNoOpen;
    std::string error;  // why it did not open or could not be read

    bool GivenNowhere() const;
    bool Read() const { return outcome == FileBytes::Outcome::kRead; }
    const unsigned char* data() const { return bytes.data(); }
    uint64_t size() const { return bytes.size(); }
};

class InputSet {
  public:
    // Resolves the tool's options from args (program is argument 0, for the argument
    // manager) and reads every input. The argument manager may end the process: with
    // status 100 for a stanza file that does not open. Nothing is written but standard
    // output and standard error; with quiet, the argument manager's lines on standard
    // output ("Using ... as Speaker Stanza") go to standard error instead, so that
    // standard output holds only what the caller prints.
    void Resolve(const Args& args, const char* program, bool quiet = false);

    // The input with flag letter ('c', 'm', 'v', 'i', 'a', 'p', 'q', 'b').
    InputFile& operator[](char letter);
    std::vector<InputFile>& files() { return files_; }

  private:
    std::vector<InputFile> files_;
};

// The line that names an input given nowhere, and the one of an input that does not
// open or cannot be read; empty when there is none.
std::string GivenNowhereLine(const InputFile& file);
std::string UnreadableLine(const InputFile& file);
