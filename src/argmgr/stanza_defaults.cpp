// Option defaults from the speaker stanza file ("-1<path>", stanza "Speaker") and the
// script stanza file ("-2<path>", stanza "Script"), and the reserved digit flags.

#include <cstdio>
#include <cstdlib>

#include "argmgr/argmgr.h"
#include "runtime/logmgr.h"

namespace {

constexpr int kStanzaExit = 100;

// Writes message to standard output with a line end and as a severe entry, then ends the
// process through the ordinary exit so that the exit routines run.
[[noreturn]] void FailStanzaUse(const char* format, const char* argument) {
    std::printf(format, argument);
    std::fputc('\n', stdout);
    if (GlobalLog != nullptr) {
        GlobalLog->Severe(format, argument);
        GlobalLog->Flush();
    }
    std::fflush(stdout);
    std::exit(kStanzaExit);
}

}  // namespace

void ArgMgr::OpenStanzaFiles() {
    for (int i = 1; i < argCount_; ++i) {
        const char* arg = argVector_[i];
        if (arg == nullptr || arg[0] != '-') continue;
        Stanza* file = nullptr;
        const char* announce = nullptr;
        const char* failure = nullptr;
        const char* what = nullptr;
        if (arg[1] == '1') {
            file = &speaker_;
            what = "the speaker stanza file";
            announce = "Using %s as Speaker Stanza\n";
            failure = "ERROR: Unable to open speaker stanza file %s";
        } else if (arg[1] == '2') {
            file = &script_;
            what = "the script stanza file";
            announce = "Using %s as Script Stanza\n";
            failure = "ERROR: Unable to open script stanza file %s";
        } else {
            continue;
        }
        const char* path = arg + 2;
        std::printf(announce, path);
        std::fflush(stdout);
        // A later file opens on the same object again: the one opened last is consulted.
        if (file->open(path, 0) != 0) FailStanzaUse(failure, path);
        filesRead_.push_back({path, what});
    }
}

void ArgMgr::CheckNotReserved(const OptionDescriptor& option) const {
    const char* flag = option.flagAndDescription;
    if (flag[0] == '-' && flag[1] >= '0' && flag[1] <= '9') {
        FailStanzaUse("%s", "ERROR: Cannot use a digit as parameter, reserved for stanzas");
    }
}

const char* ArgMgr::StanzaDefault(const char* tag) {
    if (const char* value = speaker_.Get("Speaker", tag)) return value;
    return script_.Get("Script", tag);
}
