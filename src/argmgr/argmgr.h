// The argument manager: a tool declares its options, Parse resolves them from the
// command line or a response file and, where they are missing, from the speaker and
// script stanza files; GetValue then gives each value with its "$" references replaced.
#pragma once

#include <string>
#include <vector>

#include "argmgr/response_vector.h"
#include "stanza/stanza.h"

// One declared option. The first two characters of the flag-and-description text are the
// option's flag ("-p"); the rest is for people. Neither text is owned.
struct OptionDescriptor {
    const char* flagAndDescription = nullptr;
    const char* stanzaTag = nullptr;  // tag of the stanza default, or null for none
};

// A file the arguments were read from, and what it is: "the response file", "the speaker
// stanza file" or "the script stanza file".
struct ArgFile {
    std::string path;
    const char* what = nullptr;
};

// The value of an option that was given nowhere, and of an option never declared.
inline constexpr const char* kNotAvailable = "NA";

class ArgMgr {
  public:
    ArgMgr() = default;
    ArgMgr(const ArgMgr&) = delete;
    ArgMgr& operator=(const ArgMgr&) = delete;
    // Closes the script stanza file, then the speaker stanza file.
    ~ArgMgr();

    // Declares an option; all options are declared before Parse. stanzaTag may be null.
    void Declare(const char* flagAndDescription, const char* stanzaTag);
    // The program's one-line description, for the usage that "--help" prints.
    void Describe(const char* description) { description_ = description; }

    // Answers an argument that is exactly "--help" (the usage on standard output) or
    // "--version" (the program's name and version), the first of them that the command
    // line holds, by ending the process with status 0 at once: nothing is opened,
    // created or recorded. Then handles help (writes the banner and ends the process
    // with status 1), reads the response file named by a first argument "-0<path>", and
    // resolves every option.
    // Ends the process with status 100 when a stanza file cannot be opened or an option's
    // flag is a hyphen and a digit. The vector must outlive the manager: values refer
    // into it.
    void Parse(int argc, char** argv);

    // Reads the response file at path, one argument per line. On success replaces argc
    // and argv by the response-file vector (owned by the manager) and gives 0; gives 5
    // when the file cannot be opened or read and 1 when memory runs out, leaving argc and
    // argv untouched.
    int ReadResponseFile(int& argc, char**& argv, const char* path);

    // The value of the first option whose flag is the first two characters of flag, with
    // its "$" references replaced; "NA" when there is no such option or it has no value.
    std::string GetValue(const char* flag) const;

    // The argument vector in use after Parse (the response-file vector after a response
    // file was read).
    int ArgCount() const { return argCount_; }
    char** ArgVector() const { return argVector_; }

    // The files Parse read the arguments and their defaults from: the response file, and
    // every speaker and script stanza file it opened, in the order they were read.
    const std::vector<ArgFile>& FilesRead() const { return filesRead_; }

  private:
    // The usage that "--help" prints, for the program named program.
    std::string Usage(const char* program) const;
    void Resolve();
    void WarnOfNonOptions() const;
    void OpenStanzaFiles();
    void CheckNotReserved(const OptionDescriptor& option) const;
    const char* StanzaDefault(const char* tag);
    // The first option whose flag is a hyphen followed by letter, or -1.
    int FindByLetter(char letter) const;
    // The first option whose flag matches the first two characters of flag, or -1.
    int FindByFlag(const char* flag) const;
    // Appends the replacement of a "$" at text[at] to out; gives the index where
    // scanning goes on.
    size_t Substitute(const std::string& text, size_t at, std::string& out) const;

    int argCount_ = 0;
    char** argVector_ = nullptr;
    const char* description_ = nullptr;
    std::vector<OptionDescriptor> options_;
    std::vector<const char*> values_;  // one per option; null: no value found
    Stanza speaker_;
    Stanza script_;
    ResponseVector response_;
    std::vector<ArgFile> filesRead_;
};
