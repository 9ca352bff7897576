/*
 * Keeps one handler, which Dispatch looks up at each signal, so a later call can swap it.
 */
#include "runtime/ending_signals.h"

#include <atomic>

#include "runtime/platform.h"

namespace {

std::atomic<void (*)(int)> current{nullptr};

void Dispatch(int signal) {
    current.load()(signal);
}

}  // namespace

bool HandleEndingSignals(void (*handler)(int signal)) {
    // Stored before the events start, so Dispatch finds it set.
    if (current.exchange(handler) != nullptr) return true;
    if (platform::StartEndingEvents(Dispatch)) return true;
    current = nullptr;
    return false;
}
