#include "input_set.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "argmgr/argmgr.h"
#include "runtime/logmgr.h"

namespace {

const char* KindOf(char letter) {
    switch (letter) {
        case 'p':
            return "level 3 priors file";
        case 'i':
            return "level 3 index file";
        case 'a':
            return "level 3 map";
        case 'b':
            return "level 4 map";
        case 'q':
            return "QPR map";
        case 'm':
            return "band means file";
        case 'v':
            return "band variance file";
        case 'c':
            return "ranks control file";
    }
    return "input";
}

}  // namespace

bool InputFile::GivenNowhere() const {
    return path == kNotAvailable;
}

void InputSet::Resolve(const Args& args, const char* program, bool quiet) {
    std::vector<std::string> texts(1, program);
    texts.insert(texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);

    // The stanza library's entries and the argument manager's severe entries go to
    // standard error alone: a check leaves no file behind.
    LogMgr log;
    log.UseStandardError();
    log.KeepSevereEntriesHere();
    LogMgr* const before = GlobalLog;
    GlobalLog = &log;
    // Standard output is standard error while the options are resolved, when asked.
    std::fflush(stdout);
    const int savedOut = quiet ? dup(STDOUT_FILENO) : -1;
    if (savedOut >= 0) dup2(STDERR_FILENO, STDOUT_FILENO);
    {
        ArgMgr manager;
        for (const ToolOption& option : kToolOptions) manager.Declare(option.flag, option.tag);
        manager.Parse(int(texts.size()), argv.data());
        std::fflush(stdout);
        if (savedOut >= 0) {
            dup2(savedOut, STDOUT_FILENO);
            close(savedOut);
        }
        files_ = std::vector<InputFile>(8);
        size_t n = 0;
        for (const ToolOption& option : kToolOptions) {
            if (!option.input) continue;
            InputFile& file = files_[n++];
            file.option = &option;
            file.kind = KindOf(option.flag[1]);
            file.path = manager.GetValue(option.flag);
        }
    }  // the stanza files close here
    GlobalLog = before;
    for (InputFile& file : files_) file.outcome = file.bytes.Load(file.path, file.error);
}

InputFile& InputSet::operator[](char letter) {
    for (InputFile& file : files_) {
        if (file.option->flag[1] == letter) return file;
    }
    return files_.front();
}

std::string GivenNowhereLine(const InputFile& file) {
    if (!file.GivenNowhere()) return "";
    return std::string(file.option->flag) + ": given nowhere (flag " +
           std::string(file.option->flag, 2) + ", stanza tag \"" + file.option->tag +
           "\"); its value is NA";
}

std::string UnreadableLine(const InputFile& file) {
    if (file.Read()) return "";
    return std::string(file.option->flag) + ": " +
           (file.outcome == FileBytes::Outcome::kNoOpen ? "cannot open " : "cannot read ") +
           file.path + ": " + file.error;
}
