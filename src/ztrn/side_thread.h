// A second thread that runs one function while its owner goes on with other work.
#pragma once

#include <pthread.h>

class SideThread {
  public:
    using Fn = void (*)(void* arg);

    SideThread() = default;
    ~SideThread() { Join(); }
    SideThread(const SideThread&) = delete;
    SideThread& operator=(const SideThread&) = delete;

    // Starts fn(arg) on the thread; false when no thread can be had.
    bool Start(Fn fn, void* arg);
    // Waits until the function has returned, when it was started.
    void Join();

  private:
    static void* Run(void* self);

    pthread_t thread_{};
    bool running_ = false;
    Fn fn_ = nullptr;
    void* arg_ = nullptr;
};
