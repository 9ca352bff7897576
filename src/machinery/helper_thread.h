// A second thread kept at hand for a run's large passes, to which the caller hands one
// job at a time. Between jobs the helper, and the caller waiting for a job, spin for
// a while before they sleep: a processor that has gone to sleep can take milliseconds
// to wake on a virtual machine, far longer than a pass takes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "runtime/platform.h"

class HelperThread {
  public:
    using Fn = void (*)(void* arg);

    HelperThread() = default;
    ~HelperThread() { Stop(); }
    HelperThread(const HelperThread&) = delete;
    HelperThread& operator=(const HelperThread&) = delete;

    // Starts the thread; false when none can be had, or when the process may run on
    // one processor only.
    bool Start();
    // Whether fewer threads run or wait to run on the machine than there are
    // processors this process may use: a second thread would find a core of its own.
    // True when the machine does not tell.
    static bool ACoreIsIdle();
    bool Running() const { return running_; }
    // Hands fn(arg) to the helper, which must be running, once its last job is done.
    void Post(Fn fn, void* arg);
    // Waits until the last job handed over has returned.
    void Wait();
    // Ends the thread once its job is done.
    void Stop();

  private:
    static void* Run(void* self);
    void Loop();
    // Spins, then sleeps, until ready() holds.
    template <typename Ready>
    void Await(std::condition_variable& changed, Ready ready);
    void Signal(std::condition_variable& changed);

    platform::Thread thread_;  // while running_
    bool running_ = false;
    Fn fn_ = nullptr;
    void* arg_ = nullptr;
    std::atomic<uint64_t> posted_{0};
    std::atomic<uint64_t> finished_{0};
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable postedChanged_;
    std::condition_variable finishedChanged_;
};

// Whether the runnable threads that a load average text ("/proc/loadavg": three
// averages, then RUNNABLE/THREADS) counts, the caller among them, are fewer than
// processors. True for a text of another form.
bool RunnableBelow(const char* loadavg, long processors);
