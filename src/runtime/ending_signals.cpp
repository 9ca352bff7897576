#include "runtime/ending_signals.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>

namespace {

std::atomic<void (*)(int)> current{nullptr};

sigset_t EndingSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

void* TakeSignals(void*) {
    const sigset_t set = EndingSignals();
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) == 0) current.load()(signal);
    }
}

}  // namespace

bool HandleEndingSignals(void (*handler)(int signal)) {
    if (current.exchange(handler) != nullptr) return true;
    const sigset_t set = EndingSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    pthread_attr_t attributes;
    pthread_t thread;
    bool started = pthread_attr_init(&attributes) == 0;
    if (started) {
        pthread_attr_setstacksize(&attributes, 1024 * 1024);
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        started = pthread_create(&thread, &attributes, TakeSignals, nullptr) == 0;
        pthread_attr_destroy(&attributes);
    }
    if (!started) {
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        current = nullptr;
    }
    return started;
}
