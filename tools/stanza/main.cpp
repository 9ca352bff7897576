// stanza: reads and changes stanza files from the command line.
//
//   stanza [-m MODE] get FILE STANZA TAG
//   stanza [-m MODE] set FILE STANZA TAG VALUE
//   stanza [-m MODE] unset FILE STANZA TAG
//   stanza [-m MODE] cat FILE
//   stanza --help | --version
//
// The library's error entries go to standard error as log entries. A failed open first
// says why when the system refused the file or the text has a format error; a failed
// library call adds "stanza: <operation> returned <code>"; the exit status is then 2. A
// wrong call says what was wrong, then shows the usage.
#include <cstdio>
#include <cstring>

#include "runtime/logmgr.h"
#include "runtime/platform.h"
#include "stanza/stanza.h"

#ifndef STANZA_VERSION
#define STANZA_VERSION "unknown"
#endif

namespace {

constexpr int kDoneExit = 0;
constexpr int kNothingFoundExit = 1;
constexpr int kUsageExit = 2;
constexpr int kFailExit = 2;

const char kUsage[] =
    "stanza: reads and changes stanza files, the text configuration files of the\n"
    "training chain.\n"
    "\n"
    "usage: stanza [-m MODE] get FILE STANZA TAG\n"
    "       stanza [-m MODE] set FILE STANZA TAG VALUE\n"
    "       stanza [-m MODE] unset FILE STANZA TAG\n"
    "       stanza [-m MODE] cat FILE\n"
    "       stanza --help | --version\n"
    "\n"
    "  get    prints the value of TAG in STANZA, with a line feed after it\n"
    "  set    gives TAG in STANZA the value VALUE (adding the tag line, and the\n"
    "         stanza, when missing) and saves the file\n"
    "  unset  deletes the line of TAG in STANZA and saves the file\n"
    "  cat    prints the file as a whole-file save would write it\n"
    "\n"
    "MODE is the open mode word, decimal or 0x-hexadecimal, the sum of:\n"
    "  0 read-only, 1 write-only, 2 read-write, 8 append, 256 create,\n"
    "  512 truncate, 1024 exclusive, 32768 binary (ignored).\n"
    "Default: 0 for get and cat, 258 (read-write, create) for set and unset.\n"
    "An update (any mode but read-only) waits while another one holds the file.\n"
    "\n"
    "Exit status: 0 done, 1 get found nothing, 2 a wrong call or a failure.\n"
    "\n"
    "e.g.: stanza set run1.sta Status \"Train Pgm State\" Done\n";

// A wrong call: what was wrong, then the usage, on standard error.
int Usage(const char* what, const char* detail = "") {
    std::fprintf(stderr, "stanza: %s%s\n%s", what, detail, kUsage);
    return kUsageExit;
}

// A mode word: decimal digits, or 0x and hexadecimal digits; false when malformed.
bool ParseMode(const char* text, int& mode) {
    int base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    }
    if (!*text) return false;
    // 64 bits on every system (long has 32 on Windows): the check below sees every overflow.
    long long value = 0;
    for (; *text; ++text) {
        int digit;
        char c = *text;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return false;
        }
        value = value * base + digit;
        if (value > 0x7FFFFFFF) return false;
    }
    mode = static_cast<int>(value);
    return true;
}

int Failed(const char* operation, int rc) {
    std::fprintf(stderr, "stanza: %s returned %d\n", operation, rc);
    return kFailExit;
}

// Closes the file; after a failed close the object is emptied without saving again.
int Close(Stanza& file, int status) {
    int rc = file.close();
    if (rc != 0) {
        file.reset();
        return Failed("close", rc);
    }
    return status;
}

// The arguments each command takes after its name.
struct Command {
    const char* name;
    int args;
    const char* wrong;  // what a wrong count is told
};

const Command kCommands[] = {
    {"get", 3, "get takes FILE STANZA TAG"},
    {"set", 4, "set takes FILE STANZA TAG VALUE"},
    {"unset", 3, "unset takes FILE STANZA TAG"},
    {"cat", 1, "cat takes FILE"},
};

// Why an open failed, when there is more to say than its code.
void ExplainOpenFailure(const Stanza& file, const char* path) {
    if (file.failure.syserror != 0) {
        std::fprintf(stderr, "stanza: cannot open %s: %s\n", path,
                     std::strerror(file.failure.syserror));
    } else if (file.failure.offset >= 0) {
        std::fprintf(stderr, "stanza: %s: format error on line %ld\n", path, file.failure.line);
    }
}

// Writes text and a line feed to standard output, flushed; false when that fails.
bool WriteOutput(const char* text) {
    bool ok = std::fputs(text, stdout) != EOF && std::fputc('\n', stdout) != EOF;
    return std::fflush(stdout) == 0 && ok;
}

int CannotWriteOutput() {
    std::fputs("stanza: cannot write standard output\n", stderr);
    return kFailExit;
}

int Run(int argc, char** argv) {
    int arg = 1;
    if (arg < argc &&
        (std::strcmp(argv[arg], "--help") == 0 || std::strcmp(argv[arg], "--version") == 0)) {
        const bool help = argv[arg][2] == 'h';
        if (argc > 2) return Usage(argv[arg], " takes nothing more");
        if (help) {
            std::fputs(kUsage, stdout);
        } else {
            std::printf("stanza %s\n", STANZA_VERSION);
        }
        return std::fflush(stdout) == 0 ? kDoneExit : CannotWriteOutput();
    }
    int mode = -1;
    if (arg < argc && std::strcmp(argv[arg], "-m") == 0) {
        if (arg + 1 >= argc) return Usage("-m needs a MODE");
        if (!ParseMode(argv[arg + 1], mode)) {
            std::fprintf(stderr,
                         "stanza: bad MODE %s: a decimal or 0x-hexadecimal number up to "
                         "2147483647\n%s",
                         argv[arg + 1], kUsage);
            return kUsageExit;
        }
        arg += 2;
    }
    if (arg >= argc) return Usage("no command given");
    const char* name = argv[arg++];
    const int rest = argc - arg;
    char** args = argv + arg;

    const Command* command = nullptr;
    for (const Command& c : kCommands) {
        if (std::strcmp(name, c.name) == 0) command = &c;
    }
    if (!command) {
        return Usage(name[0] == '-' ? "unknown option: " : "unknown command: ", name);
    }
    if (rest != command->args) return Usage(command->wrong);
    const bool get = command == &kCommands[0];
    const bool set = command == &kCommands[1];
    const bool unset = command == &kCommands[2];
    const bool cat = command == &kCommands[3];
    if (mode < 0) mode = (set || unset) ? 258 : 0;

    Stanza file;
    int rc = file.open(args[0], mode);
    if (rc != 0) {
        ExplainOpenFailure(file, args[0]);
        return Failed("open", rc);
    }

    if (get) {
        const char* value = file.Get(args[1], args[2]);
        int status = value ? kDoneExit : kNothingFoundExit;
        if (value && !WriteOutput(value)) status = CannotWriteOutput();
        return Close(file, status);
    }
    if (cat) {
        rc = file.writeall(stdout);
        int status = kDoneExit;
        if (std::fflush(stdout) != 0 || rc != 0) status = CannotWriteOutput();
        return Close(file, status);
    }
    rc = file.Set(args[1], args[2], set ? args[3] : nullptr);
    if (rc != 0) {
        int status = Failed("Set", rc);
        return Close(file, status);
    }
    return Close(file, kDoneExit);
}

}  // namespace

int main(int argc, char** argv) {
    platform::SetProcessErrorMode();
    LogMgr log;
    log.UseStandardError();
    GlobalLog = &log;
    int status = Run(argc, argv);
    std::fflush(stdout);
    GlobalLog = nullptr;
    return status;
}
