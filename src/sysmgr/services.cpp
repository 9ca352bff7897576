#include "sysmgr/services.h"

#include <cstdlib>
#include <new>

namespace {

struct Runtime {
    LogMgr log;
    BitMgr bits;
    SysMgr sys{log, bits};

    // The one place where the services are set up, in this order. Exit routines run
    // in the reverse order of their setting, so the log is closed before the
    // completion hook runs.
    Runtime() {
        sys.StartUp();
        std::atexit([] { Sys().Complete(); });
        // The display has nothing to set up and nothing to do at exit.
        std::atexit([] { TrainingLog().Close(); });
        GlobalLog = &log;
        bits.StartUp();
    }
};

// The services live for the whole process, exit routines included, so they are built
// in static storage and never destroyed.
alignas(Runtime) unsigned char storage[sizeof(Runtime)];

Runtime& Services() {
    static Runtime* const services = new (storage) Runtime;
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
