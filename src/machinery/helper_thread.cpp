#include "machinery/helper_thread.h"

// The thread itself is the platform's (platform::StartThread): unlike std::thread, whose
// failure to start would end the process without exceptions, it says when none can be
// had, and the run goes on one thread.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/platform.h"
#include "runtime/platform_file.h"

namespace {

// How long a wait spins before it sleeps: long enough for the other thread to finish a
// step of a pass, short enough that a wait for the next job costs little processor
// time; other runs on a busy machine may need the processor.
constexpr int64_t kSpinNanoseconds = 50'000;

int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

template <typename Ready>
void HelperThread::Await(std::condition_variable& changed, Ready ready) {
    const int64_t until = Now() + kSpinNanoseconds;
    for (int spin = 1;; ++spin) {
        if (ready()) return;
        Pause();
        if (spin % 256 == 0 && Now() > until) break;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    changed.wait(lock, ready);
}

void HelperThread::Signal(std::condition_variable& changed) {
    // Taking the lock orders the change before a sleeper's last look at it.
    { std::lock_guard<std::mutex> lock(mutex_); }
    changed.notify_all();
}

bool RunnableBelow(const char* loadavg, long processors) {
    // The fourth field, "RUNNABLE/THREADS", counts the threads that run or wait to run.
    const char* field = loadavg;
    for (int k = 0; k < 3; ++k) {
        field = std::strchr(field, ' ');
        if (field == nullptr) return true;
        ++field;
    }
    char* end = nullptr;
    const long runnable = std::strtol(field, &end, 10);
    if (end == field || *end != '/') return true;
    return runnable < processors;
}

bool HelperThread::ACoreIsIdle() {
    const int processors = platform::UsableProcessors();
    if (processors == 0) return true;
    std::string text;
    return !platform::ReadLoadAverage(text) || RunnableBelow(text.c_str(), processors);
}

bool HelperThread::Start() {
    if (running_) return true;
    // A helper that cannot run beside the caller would only take its time.
    if (const int processors = platform::UsableProcessors(); processors != 0 && processors < 2) {
        return false;
    }
    stopping_.store(false);
    running_ = platform::StartThread(thread_, Run, this);
    return running_;
}

void HelperThread::Post(Fn fn, void* arg) {
    Wait();
    fn_ = fn;
    arg_ = arg;
    posted_.fetch_add(1, std::memory_order_release);
    Signal(postedChanged_);
}

void HelperThread::Wait() {
    if (!running_) return;
    const uint64_t job = posted_.load(std::memory_order_relaxed);
    Await(finishedChanged_, [&] { return finished_.load(std::memory_order_acquire) == job; });
}

void HelperThread::Stop() {
    if (!running_) return;
    Wait();
    stopping_.store(true, std::memory_order_release);
    Signal(postedChanged_);
    platform::JoinThread(thread_);
    running_ = false;
}

void* HelperThread::Run(void* self) {
    static_cast<HelperThread*>(self)->Loop();
    return nullptr;
}

void HelperThread::Loop() {
    uint64_t done = 0;
    for (;;) {
        Await(postedChanged_, [&] {
            return posted_.load(std::memory_order_acquire) != done ||
                   stopping_.load(std::memory_order_acquire);
        });
        if (posted_.load(std::memory_order_acquire) == done) return;  // stopping
        ++done;
        fn_(arg_);
        finished_.store(done, std::memory_order_release);
        Signal(finishedChanged_);
    }
}
