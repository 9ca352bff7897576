// stanza: reads and changes stanza files from the command line.
//
//   stanza [-m MODE] get FILE STANZA TAG
//   stanza [-m MODE] set FILE STANZA TAG VALUE
//   stanza [-m MODE] unset FILE STANZA TAG
//   stanza [-m MODE] cat FILE
//   stanza --help | --version
//
// The library's error entries go to standard error as log entries. A failed library call
// adds "stanza: <operation> returned <code>"; the exit status is then 2.
#include <cstdio>
#include <cstring>

#include "runtime/logmgr.h"
#include "stanza/stanza.h"

namespace {

constexpr int kUsageExit = 2;
constexpr int kFailExit = 2;

const char kUsageText[] =
    "usage: stanza [-m MODE] get FILE STANZA TAG\n"
    "       stanza [-m MODE] set FILE STANZA TAG VALUE\n"
    "       stanza [-m MODE] unset FILE STANZA TAG\n"
    "       stanza [-m MODE] cat FILE\n"
    "       stanza --help | --version\n"
    "Reads and changes stanza files.\n"
    "MODE is the open mode word, decimal or 0x-hexadecimal\n"
    "(default 0 for get and cat, 258 for set and unset).\n"
    "e.g. stanza get trn/run.sta Status \"Train Pgm State\"\n";

int Usage() {
    std::fputs(kUsageText, stderr);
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
    long value = 0;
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

int Run(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsageText, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("stanza %s\n", TAMRILL_VERSION);
        return 0;
    }
    int arg = 1;
    int mode = -1;
    if (arg < argc && std::strcmp(argv[arg], "-m") == 0) {
        if (arg + 1 >= argc || !ParseMode(argv[arg + 1], mode)) return Usage();
        arg += 2;
    }
    if (arg >= argc) return Usage();
    const char* command = argv[arg++];
    const int rest = argc - arg;
    char** args = argv + arg;

    bool get = std::strcmp(command, "get") == 0;
    bool set = std::strcmp(command, "set") == 0;
    bool unset = std::strcmp(command, "unset") == 0;
    bool cat = std::strcmp(command, "cat") == 0;
    if ((get && rest != 3) || (set && rest != 4) || (unset && rest != 3) || (cat && rest != 1) ||
        !(get || set || unset || cat)) {
        return Usage();
    }
    if (mode < 0) mode = (set || unset) ? 258 : 0;

    Stanza file;
    int rc = file.open(args[0], mode);
    if (rc != 0) return Failed("open", rc);

    if (get) {
        const char* value = file.Get(args[1], args[2]);
        if (value) std::printf("%s\n", value);
        return Close(file, value ? 0 : 1);
    }
    if (cat) {
        rc = file.writeall(stdout);
        int status = 0;
        if (std::fflush(stdout) != 0 || rc != 0) {
            std::fputs("stanza: cannot write standard output\n", stderr);
            status = kFailExit;
        }
        return Close(file, status);
    }
    rc = file.Set(args[1], args[2], set ? args[3] : nullptr);
    if (rc != 0) {
        int status = Failed("Set", rc);
        return Close(file, status);
    }
    return Close(file, 0);
}

}  // namespace

int main(int argc, char** argv) {
    LogMgr log;
    log.UseStandardError();
    GlobalLog = &log;
    int status = Run(argc, argv);
    std::fflush(stdout);
    GlobalLog = nullptr;
    return status;
}
