// Declaring options, the command line (help, response file, plain) and the resolution of
// every option's value.

#include "argmgr/argmgr.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "argmgr/banner.h"
#include "runtime/platform.h"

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

// The base name of the program as it was started, for "--help", "--version" and the
// warnings (on Windows without ".exe"): a part of arg0, printed with "%.*s".
std::string_view ProgramName(const char* arg0) {
    if (arg0 == nullptr || arg0[0] == '\0') return "tamrill";
    const char* slash = nullptr;
    for (const char* c = arg0; *c != '\0'; ++c) {
        if (std::strchr(platform::kSeparators, *c) != nullptr) slash = c;
    }
    std::string_view name = slash != nullptr && slash[1] != '\0' ? slash + 1 : arg0;
#if defined(_WIN32)
    const size_t n = name.size();
    if (n > 4 && name[n - 4] == '.' && (name[n - 3] | 0x20) == 'e' && (name[n - 2] | 0x20) == 'x' &&
        (name[n - 1] | 0x20) == 'e') {
        name.remove_suffix(4);
    }
#endif
    return name;
}

int Width(std::string_view text) {
    return static_cast<int>(text.size());
}

// Writes text to standard output and ends the process at once with status 0, or 12 with
// "PROGRAM: standard output: cannot write: REASON" when standard output cannot take it:
// no exit routine runs, so nothing is logged or recorded.
[[noreturn]] void AnswerAndExit(const std::string& text, std::string_view program) {
    errno = 0;
    const bool written = std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
    if (!written) {
        const int error = errno != 0 ? errno : EIO;
        std::fprintf(stderr, "%.*s: standard output: cannot write: %s\n", Width(program),
                     program.data(), std::strerror(error));
        std::_Exit(12);
    }
    std::_Exit(0);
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

    // "--help" and "--version" come before everything else, from the command line alone.
    for (int i = 1; argv != nullptr && i < argc; ++i) {
        if (argv[i] == nullptr) continue;
        const std::string_view program = ProgramName(argv[0]);
        if (std::strcmp(argv[i], "--help") == 0) {
            AnswerAndExit(Usage(std::string(program).c_str()), program);
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            AnswerAndExit(std::string(program) + " " + HelpVersion() + "\n", program);
        }
    }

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
        // A response file that cannot be read leaves the command line in use; standard
        // error says so.
        errno = 0;
        const int read = ReadResponseFile(argCount_, argVector_, argv[1] + 2);
        if (read == 0) {
            filesRead_.push_back({argv[1] + 2, "the response file"});
        } else if (read == 5) {
            const std::string_view program = ProgramName(argv[0]);
            std::fprintf(stderr, "%.*s: response file %s: %s; the command line is used\n",
                         Width(program), program.data(), argv[1] + 2,
                         std::strerror(errno != 0 ? errno : EIO));
        }
    }
    WarnOfNonOptions();
    Resolve();
}

std::string ArgMgr::Usage(const char* program) const {
    std::string text = std::string("usage: ") + program + " [-0RESPONSE_FILE] [OPTION]...\n";
    if (description_ != nullptr) text += std::string(description_) + "\n";
    text +=
        "\nOptions: the flag and its value in one argument (-pPATH); the last one given\n"
        "counts. In brackets, the stanza tag that gives a value not on the command line.\n";
    for (const OptionDescriptor& option : options_) {
        const char* flag = option.flagAndDescription;
        if (flag == nullptr) continue;
        const size_t length = strnlen(flag, 2);
        std::string line = "  " + std::string(flag, length) + "  ";
        const char* rest = flag + length;
        while (*rest == ' ') ++rest;
        line += rest;
        if (option.stanzaTag != nullptr) {
            if (line.size() < 30) line.resize(30, ' ');
            line += std::string(" [") + option.stanzaTag + "]";
        }
        text += line + "\n";
    }
    text +=
        "\n"
        "-0FILE as the first argument: the arguments are read from FILE, one a line, in\n"
        "place of the command line.\n"
        "-1FILE, -2FILE: a speaker and a script stanza file; an option given nowhere else\n"
        "takes the value of its tag in the stanza \"Speaker\" of the first, then in the\n"
        "stanza \"Script\" of the second.\n"
        "$ in a value: $NAME (two letters or digits, then letters, digits or _) is the\n"
        "setting NAME from the settings store or the environment where there is one;\n"
        "else $x is the value of option -x.\n"
        "-h, -? or ? prints the banner. --version prints the version.\n";
    return text;
}

// An argument that is no option of the program is ignored; standard error says so, and
// guesses the option meant when the argument before it is a flag alone ("-p" "path").
// Empty arguments (a response file's empty lines) are passed over.
void ArgMgr::WarnOfNonOptions() const {
    const std::string_view program = ProgramName(argCount_ > 0 ? argVector_[0] : nullptr);
    auto declared = [&](const char* arg) {
        return arg[0] == '-' && arg[1] != '\0' &&
               (FindByLetter(arg[1]) >= 0 || arg[1] == '0' || arg[1] == '1' || arg[1] == '2');
    };
    for (int i = 1; i < argCount_; ++i) {
        const char* arg = argVector_[i];
        if (arg == nullptr || arg[0] == '\0' || declared(arg)) continue;
        const char* before = argVector_[i - 1];
        // A flag alone that takes a value: the argument was likely meant as its value.
        if (i > 1 && before != nullptr && before[0] == '-' && std::strlen(before) == 2 &&
            FindByLetter(before[1]) >= 0) {
            std::fprintf(stderr, "%.*s: %s: not an option, ignored; did you mean %s%s?\n",
                         Width(program), program.data(), arg, before, arg);
        } else {
            std::fprintf(stderr, "%.*s: %s: not an option, ignored\n", Width(program),
                         program.data(), arg);
        }
    }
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
