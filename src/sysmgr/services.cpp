#include "sysmgr/services.h"

#include <cstdlib>
#include <new>

#include "runtime/platform_file.h"

namespace {

bool servicesReady = false;

// The C++ allocator has no failure result in this code (it has no exceptions), and the
// frame's texts and tables (option values, the run's identity, log lines) come from it:
// a failed allocation ends the run as a stage's failed allocation does, with status 1,
// its message and the run recorded as failed. Before the services are set up, or when
// the quit itself finds no memory, the message goes to standard error and the process
// ends at once with the same status.
void OutOfMemory() {
    static const char kMessage[] = "Unable to allocate memory!";
    static bool quitting = false;
    if (!servicesReady || quitting) {
        platform::WriteStandardError(kMessage, sizeof kMessage - 1);
        platform::WriteStandardError("\n", 1);
        std::_Exit(1);
    }
    quitting = true;
    Sys().Quit(1, kMessage);
}

struct Runtime {
    LogMgr log;
    BitMgr bits;
    SysMgr sys{log, bits};

    // The one place where the services are set up, in this order. Exit routines run
    // in the reverse order of their setting, so the log is closed before the
    // completion hook runs.
    Runtime() {
        std::set_new_handler(OutOfMemory);
        sys.StartUp();
        std::atexit([] { Sys().Complete(); });
        // The display has nothing to set up and nothing to do at exit.
        std::atexit([] { TrainingLog().Close(); });
        // Registered last, run first: from an exit on, an ending signal changes nothing.
        std::atexit([] { Sys().HoldEnd(); });
        GlobalLog = &log;
        bits.StartUp();
    }
};

// The services live for the whole process, exit routines included, so they are built
// in static storage and never destroyed.
alignas(Runtime) unsigned char storage[sizeof(Runtime)];

Runtime& Services() {
    static Runtime* const services = [] {
        Runtime* made = new (storage) Runtime;
        servicesReady = true;
        return made;
    }();
    return *services;
}

// Sets the services up during static initialisation, before main runs.
[[maybe_unused]] const bool startedUp = (Services(), true);

}  // namespace

SysMgr& Sys() {
    return Services().sys;
}
LogMgr& TrainingLog() {
    return Services().log;
}
BitMgr& Bits() {
    return Services().bits;
}
