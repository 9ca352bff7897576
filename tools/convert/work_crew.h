// Threads for the quantizer: a crew that runs groups of tasks, a group started from
// within a task of another (a band's starts from within the band) served first. Which
// thread runs a task never changes what it computes: each task writes its own place,
// and the caller combines the places in a fixed order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The threads the quantizer uses: the processors the process may run on (its affinity
// mask), no more than TAMRILL_THREADS when that is a positive number.
int32_t QuantizeThreads();

class Crew {
  public:
    // threads in all, the caller of ForEach among them; 1 or less runs every task on the
    // caller.
    explicit Crew(int32_t threads);
    ~Crew();
    Crew(const Crew&) = delete;
    Crew& operator=(const Crew&) = delete;

    // Runs task(0) ... task(n - 1), on the calling thread and on any member that is
    // free, and returns when each has run.
    void ForEach(int32_t n, const std::function<void(int32_t)>& task);

  private:
    struct Group {
        const std::function<void(int32_t)>* task = nullptr;
        int32_t n = 0;
        int32_t next = 0;  // the first task not yet claimed
        int32_t done = 0;
    };
    // Claims the next task of group (the lock held), and drops the group from the
    // waiting ones when it was the last.
    int32_t Claim(Group* group);
    void Finish(Group* group);
    void Serve();

    std::mutex mutex_;
    std::condition_variable work_, finished_;
    std::deque<Group*> waiting_;  // groups with tasks unclaimed, the newest first
    bool closing_ = false;
    std::vector<std::thread> members_;
};
