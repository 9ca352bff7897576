// Declaring options, the command line (help, response file, plain) and the resolution of
// every option's value.

#include "argmgr/argmgr.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "argmgr/banner.h"

namespace {

enum class ParseMode { Help, ResponseFile, Plain };

bool StartsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool AsksForHelp(const char* arg) {
    return StartsWith(arg, "-h") || StartsWith(arg, "-?") || arg[0] == '?';
}

[[noreturn]] void ShowHelpAndExit() {
    std::fputs("\n", stdout);
    std::fputs(HelpBanner(), stdout);
    std::fflush(stdout);
    std::exit(1);
}

// The text after the first two characters of arg, or its terminator when it is shorter.
const char* AfterFlag(const char* arg) {
    return arg + strnlen(arg, 2);
}

}  // namespace

ArgMgr::~ArgMgr() {
    // Both files are read-only: closing writes nothing.
    script_.close();
    speaker_.close();
}

void ArgMgr::Declare(const char* flagAndDescription, const char* stanzaTag) {
    options_.push_back({flagAndDescription, stanzaTag});
    values_.push_back(nullptr);
}

void ArgMgr::Parse(int argc, char** argv) {
    argCount_ = argc;
    argVector_ = argv;

    ParseMode mode = ParseMode::Plain;
    if (argc < 2 || argv == nullptr) {
        mode = ParseMode::Help;
    } else if (argv[1] != nullptr && StartsWith(argv[1], "-0")) {
        mode = ParseMode::ResponseFile;
    }
    // Only the command line passed in can ask for help, never a response file's lines.
    for (int i = 1; argv != nullptr && i < argc; ++i) {
        if (argv[i] != nullptr && AsksForHelp(argv[i])) mode = ParseMode::Help;
    }

    if (mode == ParseMode::Help) ShowHelpAndExit();
    if (mode == ParseMode::ResponseFile) {
        // A response file that cannot be read leaves the command line in use, silently.
        ReadResponseFile(argCount_, argVector_, argv[1] + 2);
    }
    Resolve();
}

void ArgMgr::Resolve() {
    OpenStanzaFiles();
    for (size_t n = 0; n < options_.size(); ++n) {
        const OptionDescriptor& option = options_[n];
        if (option.flagAndDescription == nullptr) continue;
        CheckNotReserved(option);
        // Every matching argument sets the value, so the last one wins.
        for (int i = 1; i < argCount_; ++i) {
            const char* arg = argVector_[i];
            if (arg == nullptr) continue;
            if (std::strncmp(arg, option.flagAndDescription, 2) == 0) values_[n] = AfterFlag(arg);
        }
        if (values_[n] == nullptr && option.stanzaTag != nullptr) {
            values_[n] = StanzaDefault(option.stanzaTag);
        }
    }
}

int ArgMgr::FindByFlag(const char* flag) const {
    if (flag == nullptr) return -1;
    for (size_t n = 0; n < options_.size(); ++n) {
        const char* text = options_[n].flagAndDescription;
        if (text != nullptr && std::strncmp(text, flag, 2) == 0) return static_cast<int>(n);
    }
    return -1;
}

int ArgMgr::FindByLetter(char letter) const {
    for (size_t n = 0; n < options_.size(); ++n) {
        const char* text = options_[n].flagAndDescription;
        if (text != nullptr && text[0] == '-' && text[1] == letter) return static_cast<int>(n);
    }
    return -1;
}
